#include "posixserialport.h"

#include <QElapsedTimer>
#include <QtGlobal>

#include <cerrno>
#include <vector>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace {

// How long a write may wait for the line to take more of its bytes before the
// port counts as failed.
constexpr int kWriteStallMs = 1000;

void signalEvent(int fd)
{
    const uint64_t one = 1;
    if (fd >= 0)
        (void)!::write(fd, &one, sizeof one);
}

} // namespace

PosixSerialPort::PosixSerialPort()
{
    wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

PosixSerialPort::~PosixSerialPort()
{
    close();
    if (wakeFd >= 0)
        ::close(wakeFd);
}

QString PosixSerialPort::devicePath(const QString &name)
{
    return name.contains(QLatin1Char('/')) ? name : QStringLiteral("/dev/") + name;
}

QString PosixSerialPort::openFailureReason(const QString &name, int errorCode)
{
    QString reason = qt_error_string(errorCode);
    struct stat node;
    if (errorCode != EACCES || ::stat(devicePath(name).toLocal8Bit().constData(), &node) != 0)
        return reason;
    // Only a group that may read and write the port is worth joining.
    if ((node.st_mode & (S_IRGRP | S_IWGRP)) != (S_IRGRP | S_IWGRP))
        return reason;
    std::vector<char> buffer(16384);
    group entry;
    group *found = nullptr;
    if (getgrgid_r(node.st_gid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return reason;
    return reason + QStringLiteral(" (add your user to the group ") + QString::fromLocal8Bit(found->gr_name)
           + QStringLiteral(", then log in again)");
}

QuixPort::OpenResult PosixSerialPort::open(const QString &name, int *errorCode)
{
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [this] { return !closing; });
    if (fd.load() >= 0) {
        *errorCode = EBUSY;
        return CannotOpen;
    }
    const QByteArray path = devicePath(name).toLocal8Bit();
    const int d = ::open(path.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (d < 0) {
        *errorCode = errno;
        return CannotOpen;
    }
    // Exclusive: another program (or another Tarnwick) holding the port keeps it.
    if (flock(d, LOCK_EX | LOCK_NB) != 0) {
        *errorCode = errno == EWOULDBLOCK ? EBUSY : errno; // held, not "try again"
        ::close(d);
        return CannotOpen;
    }
    termios tio;
    if (!isatty(d) || tcgetattr(d, &tio) != 0) {
        *errorCode = errno ? errno : ENOTTY;
        ::close(d);
        return CannotSetParameters;
    }
    ioctl(d, TIOCEXCL);
    cfmakeraw(&tio);
    tio.c_cflag &= ~(CSTOPB | PARENB | CSIZE | CRTSCTS);
    tio.c_cflag |= CS8 | CLOCAL | CREAD;
    tio.c_iflag &= ~(IXON | IXOFF | IXANY);
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    if (cfsetispeed(&tio, B230400) != 0 || cfsetospeed(&tio, B230400) != 0
        || tcsetattr(d, TCSANOW, &tio) != 0) {
        *errorCode = errno;
        ::close(d);
        return CannotSetParameters;
    }
    // What the device sent while nobody had the port open belongs to no session.
    tcflush(d, TCIOFLUSH);
    hungUp = false;
    fd = d;
    return Opened;
}

void PosixSerialPort::close()
{
    std::unique_lock<std::mutex> lock(mutex);
    if (closing || fd.load() < 0)
        return;
    closing = true;
    signalEvent(wakeFd);
    changed.wait(lock, [this] { return users == 0; });
    const int d = fd.exchange(-1);
    ioctl(d, TIOCNXCL); // the terminal may outlive us (a pseudo-terminal does)
    flock(d, LOCK_UN);
    ::close(d);
    uint64_t drained;
    if (wakeFd >= 0)
        (void)!::read(wakeFd, &drained, sizeof drained);
    hungUp = false;
    closing = false;
    changed.notify_all();
}

int PosixSerialPort::acquire()
{
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [this] { return !closing; });
    const int d = fd.load();
    if (d < 0 || hungUp)
        return -1;
    ++users;
    return d;
}

void PosixSerialPort::release()
{
    std::lock_guard<std::mutex> lock(mutex);
    if (--users == 0 && closing)
        changed.notify_all();
}

void PosixSerialPort::markHungUp()
{
    if (!hungUp.exchange(true))
        signalEvent(wakeFd);
}

int PosixSerialPort::read(void *buffer, int maxLength, int waitMs)
{
    const int d = acquire();
    if (d < 0)
        return -1;
    int result = 0;
    const int waits = wakeFd >= 0 ? 2 : 1;
    pollfd fds[2] = {{d, POLLIN, 0}, {wakeFd, POLLIN, 0}};
    const int ready = maxLength > 0 && waitMs > 0 ? ::poll(fds, waits, waitMs) : 1;
    if (maxLength <= 0 || ready == 0 || (ready < 0 && errno == EINTR)) {
        result = 0;
    } else if (ready < 0) {
        markHungUp();
        result = -1;
    } else if (waitMs > 0 && (fds[1].revents & POLLIN)) {
        result = hungUp ? -1 : 0; // closing, or a writer found the line dead
    } else if (waitMs > 0 && (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL))) {
        markHungUp();
        result = -1;
    } else {
        const ssize_t n = ::read(d, buffer, size_t(maxLength));
        if (n > 0) {
            result = int(n);
        } else if (n == 0 && waitMs <= 0) {
            result = 0; // a raw terminal with nothing waiting
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            result = 0;
        } else {
            // An I/O error, or end of file where poll saw the line readable.
            markHungUp();
            result = -1;
        }
    }
    release();
    return result;
}

int PosixSerialPort::write(const void *data, int length)
{
    const int d = acquire();
    if (d < 0)
        return -1;
    const char *p = static_cast<const char *>(data);
    int done = 0;
    QElapsedTimer stalled;
    stalled.start();
    // A short write is finished, not dropped: the device reads whole messages.
    while (done < length) {
        const ssize_t n = ::write(d, p + done, size_t(length - done));
        if (n > 0) {
            done += int(n);
            stalled.restart();
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN) {
            markHungUp(); // EIO, EPIPE: the far end is gone
            break;
        }
        const int left = kWriteStallMs - int(stalled.elapsed());
        if (left <= 0) {
            // A frame cut short must not be followed by more bytes: the port is failed.
            markHungUp();
            break;
        }
        pollfd fds[2] = {{d, POLLOUT, 0}, {wakeFd, POLLIN, 0}};
        const int ready = ::poll(fds, wakeFd >= 0 ? 2 : 1, left);
        if (ready < 0 && errno != EINTR) {
            markHungUp();
            break;
        }
        if (ready > 0 && (fds[1].revents & POLLIN))
            break; // closing, or already failed
        if (ready > 0 && (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL))) {
            markHungUp();
            break;
        }
    }
    release();
    return done;
}
