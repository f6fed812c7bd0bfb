#include "consolewriter.h"

#include <QStringEncoder>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <climits>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// What may wait for a console that has stopped reading: some seconds of a
// busy debug log. Each waiting text also counts a little for its keeping.
constexpr qsizetype kWaitingBytes = 512 * 1024;
constexpr qsizetype kEntryCost = 64;
// Texts wait in blocks of up to what a pipe takes in one piece: small texts
// share one, which keeps their keeping cheap, and the writer writes them
// with one call.
constexpr qsizetype kBlockBytes = PIPE_BUF;

struct Block
{
    QByteArray bytes;
    std::vector<int> ends; // where each of its texts ends
    qint64 lines = 0;
    qsizetype cost = 0;    // what it counts towards kWaitingBytes
};

// Where the text goes; only the writer thread looks at it. A pipe or a
// terminal gets a description of its own, opened non-blocking, so that the
// writer waits for room in poll() and the notice of lines dropped meanwhile
// goes out first; standard output's own description, which the shell shares,
// keeps its flags.
struct Target
{
    int fd = -1;          // -1: no standard output, text is dropped
    bool own = false;     // fd is our description, closed when the target changes
    bool regular = false; // a regular file, where a cut line is taken back
    bool socket = false;  // written with send(), non-blocking per call
    bool ready = false;   // a file or block device: poll() would not tell
    bool known = false;
    dev_t dev = 0;
    ino_t ino = 0;
    mode_t type = 0;
};

struct Console
{
    // Held for the queue's own work only, never across a system call that
    // may wait: callers and the exit take it at once.
    std::mutex mutex;
    std::condition_variable work;
    std::condition_variable idle;
    std::deque<Block> waiting;
    qsizetype waitingCost = 0;
    qint64 droppedLines = 0;
    bool writing = false; // the writer thread has a text out of the lock
    bool writerStarted = false;
};

// Never destroyed: threads that still log while the process exits find it intact.
Console &console()
{
    static Console *const c = new Console;
    return *c;
}

bool idleLocked(const Console &c)
{
    return c.waiting.empty() && !c.writing && c.droppedLines == 0;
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
        t.regular = S_ISREG(st.st_mode);
        t.ready = true;
    } else if (S_ISSOCK(st.st_mode)) {
        t.socket = true;
    } else {
        const int fd = ::open("/proc/self/fd/1", O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd >= 0) {
            t.fd = fd;
            t.own = true;
        }
        // Else the writer writes on standard output itself, and may wait in write().
    }
}

// A write that got part of the text into a regular file and then failed would
// leave a cut line: take the part back out, unless someone else has written
// to the file since (then the file does not end where this write did).
void undoPartialWrite(int fd, qsizetype written)
{
    struct stat st;
    const off_t end = lseek(fd, 0, SEEK_CUR);
    if (end < off_t(written) || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != end)
        return;
    // Back to the end of the file, in append mode too: the next write's
    // starting point is read from the offset.
    const off_t before = end - off_t(written);
    if (ftruncate(fd, before) == 0)
        lseek(fd, before, SEEK_SET);
}

struct Written
{
    qsizetype bytes = 0;
    bool failed = false; // the text is to be dropped
};

// Writes as much as the target takes without waiting for room (on a blocking
// standard output, as much as one write takes).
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
        // A file says nothing of room: there, not now is never.
        if (!(n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) || t.ready)
            w.failed = true;
        break;
    }
    return w;
}

void waitWritable(int fd)
{
    pollfd p = {fd, POLLOUT, 0};
    while (poll(&p, 1, -1) < 0 && errno == EINTR) {
    }
}

qint64 lineCount(const char *data, qsizetype size)
{
    return qMax<qint64>(1, QByteArray::fromRawData(data, size).count('\n'));
}

qsizetype blockCost(const Block &b)
{
    return b.bytes.capacity() + qsizetype(b.ends.capacity() * sizeof(int)) + kEntryCost;
}

void queueText(Console &c, const char *data, qsizetype size)
{
    const qint64 lines = lineCount(data, size);
    if (size + kEntryCost > kWaitingBytes) {
        c.droppedLines += lines;
        return;
    }
    if (c.waiting.empty() || c.waiting.back().bytes.size() + size > kBlockBytes) {
        // A whole block only behind a backlog, where more texts will join it:
        // while the console keeps up, each text goes out alone.
        const bool backlog = !c.waiting.empty();
        c.waiting.emplace_back();
        if (backlog && size < kBlockBytes)
            c.waiting.back().bytes.reserve(kBlockBytes);
    }
    Block &b = c.waiting.back();
    c.waitingCost -= b.cost;
    b.bytes.append(data, size);
    b.ends.push_back(int(b.bytes.size()));
    b.lines += lines;
    b.cost = blockCost(b);
    c.waitingCost += b.cost;
    // The oldest make room.
    while (c.waiting.size() > 1 && c.waitingCost > kWaitingBytes) {
        c.droppedLines += c.waiting.front().lines;
        c.waitingCost -= c.waiting.front().cost;
        c.waiting.pop_front();
    }
}

// Writes the texts of a block in order, each whole or, when writing fails,
// not at all; the text after a failed one tries again.
void writeBlock(const Target &t, const Block &b)
{
    const qsizetype size = b.bytes.size();
    qsizetype done = 0;
    size_t next = 0; // the first text not yet out whole
    while (t.fd >= 0 && done < size) {
        const Written w = writeSome(t, b.bytes.constData() + done, size - done);
        done += w.bytes;
        while (next < b.ends.size() && b.ends[next] <= done)
            ++next;
        if (w.failed) {
            if (next == b.ends.size())
                break;
            const qsizetype start = next == 0 ? 0 : b.ends[next - 1];
            if (t.regular && done > start)
                undoPartialWrite(t.fd, done - start);
            done = b.ends[next++];
            continue;
        }
        if (done < size)
            waitWritable(t.fd);
    }
}

QByteArray droppedNotice(qint64 lines)
{
    return QByteArray::number(lines) + (lines == 1 ? " log line dropped\n" : " log lines dropped\n");
}

void drainAtExit()
{
    flushConsole(kConsoleExitWaitMs);
}

// Writes what waits, in order, each text whole, as fast as the console takes
// it. It alone writes: however long a write takes (a stalled disk, a reader
// that has stopped), callers only queue.
void writerLoop(Console &c)
{
    pthread_setname_np(pthread_self(), "console");
    Target t;
    bool fresh = true; // nothing waited before: standard output may have changed
    Block block;
    std::unique_lock<std::mutex> lock(c.mutex);
    for (;;) {
        c.work.wait(lock, [&] { return !idleLocked(c); });
        lock.unlock();
        if (fresh)
            refreshTarget(t);
        // Room first: lines dropped until then are all in the one notice.
        if (t.fd >= 0 && !t.ready)
            waitWritable(t.fd);
        lock.lock();
        if (c.droppedLines > 0) {
            block.bytes = droppedNotice(c.droppedLines);
            block.ends.push_back(int(block.bytes.size()));
            c.droppedLines = 0;
        } else {
            block = std::move(c.waiting.front());
            c.waiting.pop_front();
            c.waitingCost -= block.cost;
        }
        c.writing = true;
        lock.unlock();
        writeBlock(t, block);
        block = Block();
        lock.lock();
        c.writing = false;
        fresh = idleLocked(c);
        if (fresh)
            c.idle.notify_all();
    }
}

void wakeWriter(Console &c)
{
    if (!c.writerStarted) {
        try {
            std::thread([&c] { writerLoop(c); }).detach();
        } catch (...) {
            // No thread: what waits stays bounded and is dropped as it ages;
            // the next text tries again.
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
    // The time counts from the call: the lock is only ever held briefly.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    Console &c = console();
    std::unique_lock<std::mutex> lock(c.mutex);
    return c.idle.wait_until(lock, deadline, [&] { return idleLocked(c); });
}
