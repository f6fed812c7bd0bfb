#include "posixserialport.h"

#include <QElapsedTimer>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace {

// How long a write may wait for the line to take its bytes before it fails.
constexpr int kWriteTimeoutMs = 1000;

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

QuixPort::OpenResult PosixSerialPort::open(const QString &name, int *errorCode)
{
    QWriteLocker locker(&lock);
    if (fd.load() >= 0)
        return CannotOpen;
    const QByteArray path = devicePath(name).toLocal8Bit();
    const int d = ::open(path.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (d < 0) {
        *errorCode = errno;
        return CannotOpen;
    }
    // Exclusive: another program (or another Tarnwick) holding the port keeps it.
    if (flock(d, LOCK_EX | LOCK_NB) != 0) {
        *errorCode = errno;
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
    tcflush(d, TCIOFLUSH);
    hungUp = false;
    fd = d;
    return Opened;
}

void PosixSerialPort::close()
{
    if (fd.load() < 0)
        return;
    // Wake a read that waits on the line, then wait for it to let go.
    const uint64_t one = 1;
    if (wakeFd >= 0)
        (void)!::write(wakeFd, &one, sizeof one);
    QWriteLocker locker(&lock);
    const int d = fd.exchange(-1);
    if (d >= 0) {
        ioctl(d, TIOCNXCL); // the terminal may outlive us (a pseudo-terminal does)
        flock(d, LOCK_UN);
        ::close(d);
    }
    uint64_t drained;
    if (wakeFd >= 0)
        (void)!::read(wakeFd, &drained, sizeof drained);
    hungUp = false;
}

int PosixSerialPort::read(void *buffer, int maxLength, int waitMs)
{
    QReadLocker locker(&lock);
    const int d = fd.load();
    if (d < 0 || hungUp)
        return -1;
    if (maxLength <= 0)
        return 0;
    if (waitMs > 0) {
        pollfd fds[2] = {{d, POLLIN, 0}, {wakeFd, POLLIN, 0}};
        const int ready = ::poll(fds, wakeFd >= 0 ? 2 : 1, waitMs);
        if (ready <= 0)
            return 0;
        if (fds[1].revents & POLLIN)
            return 0; // closing
        if ((fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) && !(fds[0].revents & POLLIN)) {
            hungUp = true;
            return -1;
        }
    }
    const ssize_t n = ::read(d, buffer, size_t(maxLength));
    if (n > 0)
        return int(n);
    if (n < 0 && (errno == EAGAIN || errno == EINTR))
        return 0;
    // End of file or an I/O error on a terminal: the far end is gone.
    hungUp = true;
    return -1;
}

int PosixSerialPort::write(const void *data, int length)
{
    QReadLocker locker(&lock);
    const int d = fd.load();
    if (d < 0 || hungUp)
        return -1;
    const char *p = static_cast<const char *>(data);
    int done = 0;
    QElapsedTimer timer;
    timer.start();
    // A short write is finished, not dropped: the device reads whole messages.
    while (done < length) {
        const ssize_t n = ::write(d, p + done, size_t(length - done));
        if (n > 0) {
            done += int(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN) {
            const int left = kWriteTimeoutMs - int(timer.elapsed());
            if (left <= 0)
                break;
            pollfd pfd = {d, POLLOUT, 0};
            if (::poll(&pfd, 1, left) <= 0)
                break;
            if (pfd.revents & (POLLHUP | POLLERR | POLLNVAL)) {
                hungUp = true;
                break;
            }
            continue;
        }
        if (n < 0 && (errno == EIO || errno == EPIPE))
            hungUp = true;
        break;
    }
    return done;
}
