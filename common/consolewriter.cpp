#include "consolewriter.h"

#include <QStringEncoder>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// What may wait for a console that has stopped reading: some seconds of a
// busy debug log. Each waiting text also counts a little for its keeping.
constexpr qsizetype kWaitingBytes = 512 * 1024;
constexpr qsizetype kEntryCost = 64;

// Where the text goes. A pipe or a terminal gets a description of its own,
// opened non-blocking: a write through it can never wait, while standard
// output's own description, which the shell shares, keeps its flags.
struct Target
{
    int fd = -1;          // -1: no standard output, text is dropped
    bool own = false;     // fd is our description, closed when the target changes
    bool direct = false;  // a caller may write: it never waits
    bool regular = false; // a regular file, where a cut line is taken back
    bool socket = false;  // written with send(), non-blocking per call
    bool known = false;
    dev_t dev = 0;
    ino_t ino = 0;
    mode_t type = 0;
};

struct Console
{
    std::mutex mutex; // held for a non-blocking write at most
    std::condition_variable work;
    std::condition_variable idle;
    std::deque<QByteArray> waiting;
    qsizetype waitingCost = 0;
    qint64 droppedLines = 0;
    QByteArray rest;     // what is left of a text already partly out
    bool writing = false; // the writer thread has a text out of the lock
    bool writerStarted = false;
    Target target;
};

// Never destroyed: threads that still log while the process exits find it intact.
Console &console()
{
    static Console *const c = new Console;
    return *c;
}

bool idleLocked(const Console &c)
{
    return c.waiting.empty() && c.rest.isEmpty() && !c.writing && c.droppedLines == 0;
}

void closeTarget(Target &t)
{
    if (t.own)
        ::close(t.fd);
    t = Target();
}

// Follows standard output to whatever it is now. Only called when nothing
// waits, so what was queued for the old target goes there.
void refreshTarget(Target &t)
{
    struct stat st;
    if (fstat(STDOUT_FILENO, &st) != 0) {
        closeTarget(t);
        return;
    }
    const mode_t type = st.st_mode & S_IFMT;
    if (t.known && t.dev == st.st_dev && t.ino == st.st_ino && t.type == type)
        return;
    closeTarget(t);
    t.known = true;
    t.dev = st.st_dev;
    t.ino = st.st_ino;
    t.type = type;
    t.fd = STDOUT_FILENO;
    if (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode)) {
        t.direct = true;
        t.regular = S_ISREG(st.st_mode);
    } else if (S_ISSOCK(st.st_mode)) {
        t.direct = true;
        t.socket = true;
    } else {
        const int fd = ::open("/proc/self/fd/1", O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd >= 0) {
            t.fd = fd;
            t.own = true;
            t.direct = true;
        }
        // Else only the writer thread writes, on standard output itself.
    }
}

// A write that got part of the text into a regular file and then failed would
// leave a cut line: take the part back out, unless someone else has written
// to the file since.
void undoPartialWrite(int fd, off_t before, qsizetype written)
{
    struct stat st;
    if (before < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != before + off_t(written))
        return;
    // Back to the end of the file, in append mode too: the next write's
    // starting point is read from the offset.
    if (ftruncate(fd, before) == 0)
        lseek(fd, before, SEEK_SET);
}

struct Written
{
    qsizetype bytes = 0;
    bool failed = false; // the text is to be dropped
};

// Writes as much as the target takes without waiting (on a blocking standard
// output, as much as one write takes).
Written writeSome(const Target &t, const char *data, qsizetype size)
{
    Written w;
    while (w.bytes < size) {
        const ssize_t n = t.socket
            ? ::send(t.fd, data + w.bytes, size_t(size - w.bytes), MSG_DONTWAIT | MSG_NOSIGNAL)
            : ::write(t.fd, data + w.bytes, size_t(size - w.bytes));
        if (n > 0) {
            w.bytes += n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (!(n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)))
            w.failed = true;
        break;
    }
    return w;
}

qint64 lineCount(const QByteArray &text)
{
    return qMax<qint64>(1, text.count('\n'));
}

void queueText(Console &c, const char *data, qsizetype size)
{
    const qsizetype cost = size + kEntryCost;
    if (cost > kWaitingBytes) {
        c.droppedLines += lineCount(QByteArray::fromRawData(data, size));
        return;
    }
    // The oldest make room.
    while (!c.waiting.empty() && c.waitingCost + cost > kWaitingBytes) {
        c.droppedLines += lineCount(c.waiting.front());
        c.waitingCost -= c.waiting.front().size() + kEntryCost;
        c.waiting.pop_front();
    }
    c.waiting.emplace_back(data, size);
    c.waitingCost += cost;
}

QByteArray droppedNotice(qint64 lines)
{
    return QByteArray::number(lines) + (lines == 1 ? " log line dropped\n" : " log lines dropped\n");
}

void drainAtExit()
{
    flushConsole(kConsoleExitWaitMs);
}

void waitWritable(int fd)
{
    pollfd p = {fd, POLLOUT, 0};
    while (poll(&p, 1, -1) < 0 && errno == EINTR) {
    }
}

// Writes what waits, in order, each text whole, as fast as the console takes it.
void writerLoop(Console &c)
{
    pthread_setname_np(pthread_self(), "console");
    std::unique_lock<std::mutex> lock(c.mutex);
    for (;;) {
        c.work.wait(lock, [&] { return !idleLocked(c); });
        const Target t = c.target;
        // Room first: lines dropped until then are all in the one notice.
        lock.unlock();
        if (t.fd >= 0)
            waitWritable(t.fd);
        lock.lock();
        QByteArray text;
        if (!c.rest.isEmpty()) {
            text = std::exchange(c.rest, QByteArray());
        } else if (c.droppedLines > 0) {
            text = droppedNotice(c.droppedLines);
            c.droppedLines = 0;
        } else if (!c.waiting.empty()) {
            text = std::move(c.waiting.front());
            c.waiting.pop_front();
            c.waitingCost -= text.size() + kEntryCost;
        }
        c.writing = true;
        lock.unlock();
        const off_t before = t.regular ? lseek(t.fd, 0, SEEK_CUR) : -1;
        qsizetype done = 0;
        while (t.fd >= 0 && done < text.size()) {
            const Written w = writeSome(t, text.constData() + done, text.size() - done);
            done += w.bytes;
            if (w.failed) {
                if (t.regular && done > 0)
                    undoPartialWrite(t.fd, before, done);
                break;
            }
            if (done < text.size())
                waitWritable(t.fd);
        }
        lock.lock();
        c.writing = false;
        if (idleLocked(c))
            c.idle.notify_all();
    }
}

void wakeWriter(Console &c)
{
    if (!c.writerStarted) {
        try {
            std::thread([&c] { writerLoop(c); }).detach();
        } catch (...) {
            // No thread: what waits stays bounded and is dropped as it ages.
            return;
        }
        c.writerStarted = true;
        std::atexit(drainAtExit);
    }
    c.work.notify_one();
}

} // namespace

void writeConsole(const char *data, qsizetype size)
{
    if (!data || size <= 0)
        return;
    Console &c = console();
    std::lock_guard<std::mutex> lock(c.mutex);
    // Straight out when nothing waits before this text and the target cannot
    // make the caller wait.
    if (idleLocked(c)) {
        refreshTarget(c.target);
        const Target &t = c.target;
        if (t.fd < 0)
            return;
        if (t.direct) {
            const off_t before = t.regular ? lseek(t.fd, 0, SEEK_CUR) : -1;
            const Written w = writeSome(t, data, size);
            if (w.failed) {
                // Dropped, and nothing of it kept; the next call tries again.
                if (t.regular && w.bytes > 0)
                    undoPartialWrite(t.fd, before, w.bytes);
                return;
            }
            if (w.bytes == size)
                return;
            // The console is full: the rest goes out first when it has room.
            c.rest = QByteArray(data + w.bytes, size - w.bytes);
            wakeWriter(c);
            return;
        }
    }
    queueText(c, data, size);
    wakeWriter(c);
}

void writeConsole(const QString &text)
{
    if (text.isEmpty())
        return;
    // Each text on its own: a stray surrogate at the end of one is not held
    // over to the next.
    QStringEncoder toUtf8(QStringEncoder::Utf8, QStringConverter::Flag::Stateless);
    const QByteArray bytes = toUtf8(text);
    writeConsole(bytes.constData(), bytes.size());
}

bool flushConsole(int timeoutMs)
{
    Console &c = console();
    std::unique_lock<std::mutex> lock(c.mutex);
    return c.idle.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return idleLocked(c); });
}
