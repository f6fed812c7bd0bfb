#include "consolewriter.h"

#include <QStringEncoder>

#include <atomic>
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
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <time.h>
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

enum Stream { Out, Err };

struct Block
{
    QByteArray bytes;
    std::vector<int> ends; // where each of its texts ends
    qint64 lines = 0;
    qsizetype cost = 0;    // what it counts towards kWaitingBytes
    Stream stream = Out;
    qint64 noticeLines = 0; // its first text is the notice of this many lines dropped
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
    // The notice failed with the texts it went with: it waits for the next
    // text, as writing it alone now would fail again.
    bool noticeFailed = false;
    bool writing = false; // the writer thread has a text out of the lock
    bool writerStarted = false;

    // For the write at a crash, which reads the queue without the lock (the
    // crashing thread may hold it). Whoever changes the queue or writes marks
    // it here, and stops for good once a crash is under way.
    std::atomic<bool> crashing{false};
    std::atomic<bool> crashReady{false};
    std::atomic<pid_t> queueChanger{0}; // the thread inside the queue's work
    std::atomic<bool> writerActive{false};
    std::atomic<pid_t> writerTid{0};
    std::atomic<const Block *> inflight{nullptr}; // the writer's block
    std::atomic<qsizetype> inflightDone{0};       // how much of it is out
    std::atomic<qint64> inflightDropped{0};       // the lines of its texts that failed
    int crashWake = -1; // an eventfd: a thread has stopped for the crash
    // The signals whose handlers write at a crash: the writer holds them off
    // while it works (see beginWriterWork). Set before crashReady.
    sigset_t crashSignals;
    sigset_t writerMask;        // the writer's own mask, while it holds them off
    bool writerHolds = false;   // only the writer thread looks at these two

    // The first crash's write: its thread, when its time is up, and whether it
    // has ended. A later crash waits for it, and threads that crash inside the
    // queue's or the writer's work say here that they have stopped there.
    std::atomic<pid_t> crashTid{0};
    std::atomic<qint64> crashDeadline{0}; // nanoseconds of the monotonic clock
    std::atomic<bool> crashWritten{false};
    std::atomic<pid_t> changerStopped{0};
    std::atomic<bool> writerStopped{false};
    int crashOver = -1; // an eventfd, readable once the first crash's write has ended
};

// Never destroyed: threads that still log while the process exits find it intact.
Console &console()
{
    static Console *const c = new Console;
    return *c;
}

bool idleLocked(const Console &c)
{
    return c.waiting.empty() && !c.writing && (c.droppedLines == 0 || c.noticeFailed);
}

pid_t threadId()
{
    static thread_local pid_t tid = pid_t(::gettid());
    return tid;
}

// A thread that sees a crash under way stops where it is, touching nothing
// the crash's write reads, until the process ends.
[[noreturn]] void stopForCrash(Console &c)
{
    if (c.crashWake >= 0) {
        const uint64_t one = 1;
        (void)!::write(c.crashWake, &one, sizeof one);
    }
    for (;;)
        ::pause();
}

// The queue is changed only between these, under the lock.
bool beginQueueWork(Console &c)
{
    c.queueChanger.store(threadId());
    if (!c.crashing.load())
        return true;
    c.queueChanger.store(0);
    return false;
}

void endQueueWork(Console &c)
{
    c.queueChanger.store(0);
    if (c.crashing.load() && c.crashWake >= 0) {
        const uint64_t one = 1;
        (void)!::write(c.crashWake, &one, sizeof one);
    }
}

// The writer changes what the crash's write reads (the targets, its block and
// how far it is, the lines dropped) and writes only between these. It stops
// at either end once a crash is under way; lock is unlocked first so the
// crashing thread's peers do not wait on it.
// Meanwhile it holds off the crash signals: a kill of the process goes to
// another thread, one sent to this thread comes once it is through. So a
// crash's write that runs on this thread finds all it reads as recorded, never
// a write whose bytes are out but not yet counted, which it would write again.
// A fault of the writer's own in here (a corrupted heap) still ends the
// process: at once by the kernel's default action, or, for an abort(),
// through the handler.
void beginWriterWork(Console &c, std::unique_lock<std::mutex> *lock = nullptr)
{
    if (!c.writerHolds && c.crashReady.load())
        c.writerHolds = pthread_sigmask(SIG_BLOCK, &c.crashSignals, &c.writerMask) == 0;
    c.writerActive.store(true);
    if (!c.crashing.load())
        return;
    c.writerActive.store(false);
    if (lock && lock->owns_lock())
        lock->unlock();
    stopForCrash(c);
}

void endWriterWork(Console &c, std::unique_lock<std::mutex> *lock = nullptr)
{
    c.writerActive.store(false);
    if (!c.crashing.load()) {
        if (c.writerHolds) {
            c.writerHolds = false;
            pthread_sigmask(SIG_SETMASK, &c.writerMask, nullptr);
        }
        return;
    }
    if (lock && lock->owns_lock())
        lock->unlock();
    stopForCrash(c);
}

void closeTarget(Target &t)
{
    if (t.own)
        ::close(t.fd);
    t = Target();
}

// Follows the stream (standard output or error) to whatever it is now. Only
// called when nothing waits, so what was queued for the old target goes
// there. Async-signal-safe: the crash's write makes its own targets with it.
void refreshTarget(Target &t, int streamFd)
{
    struct stat st;
    if (fstat(streamFd, &st) != 0) {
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
    t.fd = streamFd;
    if (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode)) {
        t.regular = S_ISREG(st.st_mode);
        t.ready = true;
    } else if (S_ISSOCK(st.st_mode)) {
        t.socket = true;
    } else {
        const char *const path = streamFd == STDERR_FILENO ? "/proc/self/fd/2" : "/proc/self/fd/1";
        const int fd = ::open(path, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd >= 0) {
            t.fd = fd;
            t.own = true;
        }
        // Else the writer writes on the stream itself, and may wait in write().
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

void queueText(Console &c, Stream stream, const char *data, qsizetype size)
{
    const qint64 lines = lineCount(data, size);
    if (size + kEntryCost > kWaitingBytes) {
        c.droppedLines += lines;
        return;
    }
    if (c.waiting.empty() || c.waiting.back().stream != stream
        || c.waiting.back().bytes.size() + size > kBlockBytes) {
        // A whole block only behind a backlog, where more texts will join it:
        // while the console keeps up, each text goes out alone.
        const bool backlog = !c.waiting.empty();
        c.waiting.emplace_back();
        c.waiting.back().stream = stream;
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

// The lines text i of b stands for.
qint64 textLines(const Block &b, size_t i)
{
    if (i == 0 && b.noticeLines > 0)
        return b.noticeLines;
    const int start = i == 0 ? 0 : b.ends[i - 1];
    return lineCount(b.bytes.constData() + start, b.ends[i] - start);
}

// Writes the texts of a block in order, each whole or, when writing fails,
// not at all; the text after a failed one tries again. Returns the lines of
// the texts it dropped.
qint64 writeBlock(Console &c, const Target &t, const Block &b)
{
    const qsizetype size = b.bytes.size();
    qsizetype done = 0;
    size_t next = 0; // the first text not yet out whole
    qint64 dropped = 0;
    while (t.fd >= 0 && done < size) {
        beginWriterWork(c);
        const Written w = writeSome(t, b.bytes.constData() + done, size - done);
        done += w.bytes;
        while (next < b.ends.size() && b.ends[next] <= done)
            ++next;
        if (w.failed && next < b.ends.size()) {
            const qsizetype start = next == 0 ? 0 : b.ends[next - 1];
            if (t.regular && done > start)
                undoPartialWrite(t.fd, done - start);
            dropped += textLines(b, next);
            done = b.ends[next++];
        }
        c.inflightDone.store(done);
        c.inflightDropped.store(dropped);
        endWriterWork(c);
        if (w.failed)
            continue;
        if (done < size)
            waitWritable(t.fd);
    }
    return dropped;
}

QByteArray droppedNotice(qint64 lines)
{
    return QByteArray::number(lines) + (lines == 1 ? " log line dropped\n" : " log lines dropped\n");
}

// The notice of lines dropped goes out in front of the next text, so that it
// stands where they would have been.
void addNotice(Block &b, qint64 lines)
{
    const QByteArray notice = droppedNotice(lines);
    b.bytes.prepend(notice);
    for (int &end : b.ends)
        end += int(notice.size());
    b.ends.insert(b.ends.begin(), int(notice.size()));
    b.noticeLines = lines;
    b.lines += lines;
}

// The notice goes out by itself when no text for standard output is next to
// carry it, unless it has just failed: then the next text goes first.
bool noticeAlone(const Console &c)
{
    return c.droppedLines > 0 && !c.noticeFailed && (c.waiting.empty() || c.waiting.front().stream != Out);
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
    c.writerTid.store(threadId());
    Target targets[2];
    bool fresh = true; // nothing waited before: the streams may have changed
    Block block;
    std::unique_lock<std::mutex> lock(c.mutex);
    for (;;) {
        c.work.wait(lock, [&] { return !idleLocked(c); });
        const Stream next = noticeAlone(c) ? Out : c.waiting.front().stream;
        lock.unlock();
        if (fresh) {
            beginWriterWork(c);
            refreshTarget(targets[Out], STDOUT_FILENO);
            refreshTarget(targets[Err], STDERR_FILENO);
            endWriterWork(c);
        }
        // Room first: lines dropped until then are all in the one notice.
        if (targets[next].fd >= 0 && !targets[next].ready)
            waitWritable(targets[next].fd);
        lock.lock();
        beginWriterWork(c, &lock);
        if (noticeAlone(c)) {
            block.bytes = droppedNotice(c.droppedLines);
            block.ends.push_back(int(block.bytes.size()));
            block.lines = block.noticeLines = c.droppedLines;
            c.droppedLines = 0;
        } else {
            block = std::move(c.waiting.front());
            c.waiting.pop_front();
            c.waitingCost -= block.cost;
            if (c.droppedLines > 0 && block.stream == Out) {
                addNotice(block, c.droppedLines);
                c.droppedLines = 0;
            }
        }
        c.writing = true;
        c.inflightDone.store(0);
        c.inflightDropped.store(0);
        c.inflight.store(&block);
        endWriterWork(c, &lock);
        lock.unlock();
        const qint64 dropped = writeBlock(c, targets[block.stream], block);
        lock.lock();
        // The block's failed lines move to the count in the same step as the
        // block leaves: the crash's write counts them once, either way.
        beginWriterWork(c, &lock);
        c.inflight.store(nullptr);
        c.inflightDropped.store(0);
        c.droppedLines += dropped;
        c.noticeFailed = dropped > 0;
        endWriterWork(c, &lock);
        block = Block();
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

// An alternate signal stack for each thread that logs, once the crash's write
// is set up: a crash by stack overflow still gets its lines out.
struct CrashStack
{
    void *stack = nullptr;
    static constexpr size_t kSize = 64 * 1024;

    void give()
    {
        stack_t current = {};
        if (sigaltstack(nullptr, &current) != 0 || !(current.ss_flags & SS_DISABLE))
            return; // one is there already (the sanitizers set their own)
        void *const p = mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED)
            return;
        stack_t s = {};
        s.ss_sp = p;
        s.ss_size = kSize;
        if (sigaltstack(&s, nullptr) != 0) {
            munmap(p, kSize);
            return;
        }
        stack = p;
    }
    ~CrashStack()
    {
        if (!stack)
            return;
        stack_t off = {};
        off.ss_flags = SS_DISABLE;
        if (sigaltstack(&off, nullptr) == 0)
            munmap(stack, kSize);
    }
};

void giveCrashStack()
{
    static thread_local CrashStack stack;
    static thread_local bool given = false;
    if (!given) {
        given = true;
        stack.give();
    }
}

void queue(Stream stream, const char *data, qsizetype size)
{
    if (!data || size <= 0)
        return;
    Console &c = console();
    if (c.crashReady.load(std::memory_order_relaxed))
        giveCrashStack();
    std::lock_guard<std::mutex> lock(c.mutex);
    if (!beginQueueWork(c))
        return;
    queueText(c, stream, data, size);
    endQueueWork(c);
    wakeWriter(c);
}

QByteArray utf8(const QString &text)
{
    // Each text on its own: a stray surrogate at the end of one is not held
    // over to the next.
    QStringEncoder toUtf8(QStringEncoder::Utf8, QStringConverter::Flag::Stateless);
    return toUtf8(text);
}

// What the crash's write may take in all: a console that has stopped reading
// must not hold the crash's own end up.
constexpr int kCrashWriteMs = kConsoleExitWaitMs;
// How long a later crash gives the first one, once its write has ended, to
// end the process: it does so at once.
constexpr int kCrashHandOverMs = 100;

// Deadlines in nanoseconds of the monotonic clock.
qint64 nowNs()
{
    timespec now = {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

qint64 msLeft(qint64 deadline)
{
    return (deadline - nowNs()) / 1000000;
}

// Waits for the thread changing the queue and the writer to stop where they
// are, unless it is this thread itself or one that has crashed there as well
// (then it is stopped already).
bool waitForCrashStops(Console &c, qint64 deadline)
{
    const pid_t self = pid_t(::gettid());
    for (;;) {
        const pid_t changer = c.queueChanger.load();
        const bool writer = c.writerActive.load() && c.writerTid.load() != self && !c.writerStopped.load();
        if ((changer == 0 || changer == self || changer == c.changerStopped.load()) && !writer)
            return true;
        const qint64 left = msLeft(deadline);
        if (left <= 0 || c.crashWake < 0)
            return false;
        pollfd p = {c.crashWake, POLLIN, 0};
        if (poll(&p, 1, int(left)) > 0) {
            uint64_t n;
            (void)!::read(c.crashWake, &n, sizeof n);
        }
    }
}

// Writes one text, or its rest, waiting for room no longer than the
// deadline; a text that fails is taken back out of a regular file when this
// write began it. False once time is up.
bool crashWriteText(const Target &t, const char *data, qsizetype size, bool whole, qint64 deadline)
{
    qsizetype done = 0;
    while (done < size) {
        const Written w = writeSome(t, data + done, size - done);
        done += w.bytes;
        if (w.failed) {
            if (t.regular && whole && done > 0)
                undoPartialWrite(t.fd, done);
            return true;
        }
        if (done < size) {
            const qint64 left = msLeft(deadline);
            pollfd p = {t.fd, POLLOUT, 0};
            if (left <= 0 || poll(&p, 1, int(left)) <= 0)
                return false;
        }
    }
    return true;
}

// A crash while the first one writes: the process must not end under that
// write, so this one waits for it, no longer than the first one's time. Then
// it gives the first one a moment to end the process with its own signal.
// The first one's own thread, crashing again on its way out (a sanitizer's
// abort()), goes on at once.
void awaitFirstCrash(Console &c)
{
    const pid_t self = pid_t(::gettid());
    if (c.crashTid.load() == self)
        return;
    // This thread stays here: the first one's write need not wait for it to
    // leave the queue's or the writer's work.
    bool stopped = false;
    if (c.queueChanger.load() == self) {
        c.changerStopped.store(self);
        stopped = true;
    }
    if (c.writerActive.load() && c.writerTid.load() == self) {
        c.writerStopped.store(true);
        stopped = true;
    }
    if (stopped && c.crashWake >= 0) {
        const uint64_t one = 1;
        (void)!::write(c.crashWake, &one, sizeof one);
    }
    const qint64 first = c.crashDeadline.load();
    const qint64 deadline = first != 0 ? first : nowNs() + qint64(kCrashWriteMs) * 1000000;
    while (!c.crashWritten.load()) {
        const qint64 left = msLeft(deadline);
        if (left <= 0)
            break;
        pollfd p = {c.crashOver, POLLIN, 0};
        // With no eventfd, this sleeps to the deadline.
        poll(&p, c.crashOver >= 0 ? 1 : 0, int(left) + 1);
    }
    if (c.crashWritten.load())
        poll(nullptr, 0, kCrashHandOverMs);
}

// The texts of a block from `from` on, as the writer writes them.
bool crashWriteBlock(const Target &t, const Block &b, qsizetype from, qint64 deadline)
{
    if (t.fd < 0)
        return true;
    for (size_t i = 0; i < b.ends.size(); ++i) {
        const qsizetype start = qMax<qsizetype>(i == 0 ? 0 : b.ends[i - 1], from);
        const qsizetype end = b.ends[i];
        if (end > start && !crashWriteText(t, b.bytes.constData() + start, end - start,
                                           start == (i == 0 ? 0 : b.ends[i - 1]), deadline))
            return false;
    }
    return true;
}

} // namespace

void writeConsole(const char *data, qsizetype size)
{
    queue(Out, data, size);
}

void writeConsole(const QString &text)
{
    if (text.isEmpty())
        return;
    const QByteArray bytes = utf8(text);
    queue(Out, bytes.constData(), bytes.size());
}

void writeConsoleError(const QString &text)
{
    if (text.isEmpty())
        return;
    const QByteArray bytes = utf8(text);
    queue(Err, bytes.constData(), bytes.size());
}

bool flushConsole(int timeoutMs)
{
    // The time counts from the call: the lock is only ever held briefly.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    Console &c = console();
    std::unique_lock<std::mutex> lock(c.mutex);
    return c.idle.wait_until(lock, deadline, [&] { return idleLocked(c); });
}

void prepareConsoleCrashWrite(const sigset_t &crashSignals)
{
    Console &c = console();
    if (c.crashReady.load())
        return;
    c.crashWake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    c.crashOver = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    c.crashSignals = crashSignals;
    giveCrashStack();
    c.crashReady.store(true);
}

void writeConsoleAtCrash()
{
    Console &c = console();
    if (!c.crashReady.load())
        return;
    const int savedErrno = errno;
    if (c.crashing.exchange(true)) {
        awaitFirstCrash(c);
        errno = savedErrno;
        return;
    }
    c.crashTid.store(pid_t(::gettid()));
    const qint64 deadline = nowNs() + qint64(kCrashWriteMs) * 1000000;
    c.crashDeadline.store(deadline);
    // A writer stuck in a write (a stalled disk) would hold this one up as
    // well: then the lines stay where they are.
    if (waitForCrashStops(c, deadline)) {
        Target targets[2];
        refreshTarget(targets[Out], STDOUT_FILENO);
        refreshTarget(targets[Err], STDERR_FILENO);
        bool inTime = true;
        qint64 dropped = c.droppedLines;
        if (const Block *b = c.inflight.load()) {
            dropped += c.inflightDropped.load();
            inTime = crashWriteBlock(targets[b->stream], *b, c.inflightDone.load(), deadline);
        }
        if (inTime && dropped > 0 && targets[Out].fd >= 0) {
            // The notice, made without the heap.
            char notice[64];
            char digits[24];
            int n = 0;
            for (qint64 v = dropped; v > 0 && n < 20; v /= 10)
                digits[n++] = char('0' + v % 10);
            int len = 0;
            while (n > 0)
                notice[len++] = digits[--n];
            const char *const tail = dropped == 1 ? " log line dropped\n" : " log lines dropped\n";
            for (const char *p = tail; *p; ++p)
                notice[len++] = *p;
            inTime = crashWriteText(targets[Out], notice, len, true, deadline);
        }
        for (auto it = c.waiting.cbegin(); inTime && it != c.waiting.cend(); ++it)
            inTime = crashWriteBlock(targets[it->stream], *it, 0, deadline);
    }
    c.crashWritten.store(true);
    if (c.crashOver >= 0) {
        const uint64_t one = 1;
        (void)!::write(c.crashOver, &one, sizeof one);
    }
    errno = savedErrno;
}
