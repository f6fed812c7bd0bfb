// Returns from main while another thread logs, as the program does at exit
// while the device reader runs on. With "burst N": logs N lines into a
// one-page pipe as standard output, says "ending" on standard error, and
// returns at once; with "burst N end", ends through the program's own end of
// process instead, as File > Exit and a worker that outlives the window do.
// With "crash N abort|segv|overflow": sets up the program's crash handlers,
// logs N lines and ends by abort(), a real fault or a stack overflow. With
// "qt N": routes Qt's messages as the program does, logs N lines, a qWarning
// and N lines more, and ends.
// With "stalled WHAT abort|segv": standard output is a one-page pipe read only
// once "crashing" is on standard error; the crash handlers are set up, and
// WHAT is logged before the crash: "two", 4 threads log 1000 lines each and
// two of them crash at once, one by a fault, one by abort() (the second
// argument is left unread); "busy", another thread logs without pause all
// along while this one logs 10 lines and crashes; "halfout", one text of
// 100 lines, more than the pipe takes, is half out when 20 lines more follow;
// "stall", 6000 lines, more than may wait; "changer", 200 lines, then
// another thread that has logged a line is held inside the queue's work, where
// it crashes by HOW; "writer", 200 lines while the console thread is held
// inside its work, at its first write, where it crashes by HOW (abort: as it
// holds the crash signals off there, a fault ends the process at once). In
// these two this thread crashes first, by a fault, and the held one once that
// crash's write has begun; that write says on standard error how long it
// waited before it wrote: "crash write waited N ms".
// With "spin": the crash handlers are set up and 3 threads log without pause
// until a signal ends the process.
// With "frozen": the crash handlers are set up, standard output is a regular
// file that takes 100 bytes more (its file-size limit); says "ready" and, once
// a byte comes on standard input, logs a line of 1000 bytes and waits for a
// signal to end the process.
// With "fsize": standard output is a regular file that takes no more (its
// file-size limit), Qt's messages go to standard error; 10 lines are logged,
// then a qWarning, and the program ends.
#include "applogfile.h"
#include "consolewriter.h"
#include "startup.h"

#include <QByteArray>
#include <QtGlobal>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <time.h>
#include <unistd.h>

QString numberedLine(const char *prefix, int i)
{
    return QStringLiteral("%1 %2 ").arg(QLatin1String(prefix)).arg(i, 4, 10, QLatin1Char('0'))
        + QString(90, QLatin1Char('x'));
}

void logLines(const char *prefix, int from, int count)
{
    static AppLogFile *const log = new AppLogFile;
    for (int i = from; i < from + count; ++i)
        logLine(log, numberedLine(prefix, i));
}

// Recurses until the stack runs out.
int deeper(int depth)
{
    volatile char frame[1024];
    frame[0] = char(depth);
    if (depth == INT_MAX)
        return 0;
    return deeper(depth + 1) + frame[0];
}

[[noreturn]] void crashBy(const char *how)
{
    if (std::strcmp(how, "abort") == 0)
        std::abort();
    volatile int *volatile nowhere = nullptr;
    *nowhere = 1;
    std::abort();
}

void say(const char *text)
{
    if (write(2, text, std::strlen(text)) < 0)
        std::abort();
}

// Hooks on the calls the console's code makes (the link wraps them): a thread
// held for real inside the console's work, and the first crash's write seen
// from its own thread. Each is armed for one call and async-signal-safe.
extern "C" void *__real__Znwm(std::size_t size);
extern "C" ssize_t __real_write(int fd, const void *data, size_t size);
extern "C" int __real_clock_gettime(clockid_t clock, timespec *now);

namespace Hold {
// The thread held says so on `held`, and crashes by `how` once `go` comes.
int held[2] = {-1, -1};
int go[2] = {-1, -1};
const char *how = "segv";
thread_local bool atNextNew = false;       // this thread, at its next allocation
std::atomic<bool> consoleAtNextWrite{false}; // the console thread, at its next write
// On the thread that crashes first: its handler's first clock reading starts
// the crash's write and lets the held thread go; its first write after it says
// how long it waited.
thread_local bool crashStartsAtNextClock = false;
thread_local qint64 crashStartNs = 0;

[[noreturn]] void here()
{
    const char byte = 0;
    if (__real_write(held[1], &byte, 1) != 1)
        std::abort();
    char got;
    while (read(go[0], &got, 1) < 0 && errno == EINTR) {
    }
    crashBy(how);
}

bool onConsoleThread()
{
    char name[17] = {};
    return prctl(PR_GET_NAME, name) == 0 && std::strcmp(name, "console") == 0;
}

qint64 ns(const timespec &t)
{
    return qint64(t.tv_sec) * 1000000000 + t.tv_nsec;
}

void tellWait()
{
    timespec now = {};
    __real_clock_gettime(CLOCK_MONOTONIC, &now);
    char text[64] = "crash write waited ";
    size_t len = std::strlen(text);
    char digits[20];
    int n = 0;
    for (qint64 ms = (ns(now) - crashStartNs) / 1000000; n == 0 || ms > 0; ms /= 10)
        digits[n++] = char('0' + ms % 10);
    while (n > 0)
        text[len++] = digits[--n];
    for (const char *p = " ms\n"; *p; ++p)
        text[len++] = *p;
    (void)!__real_write(2, text, len);
}

// Sets up the pipes; false when they cannot be had.
bool prepare(const char *crash)
{
    how = crash;
    return pipe(held) == 0 && pipe(go) == 0;
}

// Waits for the held thread to be there.
void waitHeld()
{
    char got;
    while (read(held[0], &got, 1) < 0 && errno == EINTR) {
    }
}
} // namespace Hold

extern "C" void *__wrap__Znwm(std::size_t size)
{
    if (Hold::atNextNew) {
        Hold::atNextNew = false;
        Hold::here();
    }
    return __real__Znwm(size);
}

extern "C" ssize_t __wrap_write(int fd, const void *data, size_t size)
{
    if (Hold::consoleAtNextWrite.load(std::memory_order_relaxed) && Hold::onConsoleThread()
        && Hold::consoleAtNextWrite.exchange(false))
        Hold::here();
    if (Hold::crashStartNs != 0) {
        Hold::tellWait();
        Hold::crashStartNs = 0;
    }
    return __real_write(fd, data, size);
}

extern "C" int __wrap_clock_gettime(clockid_t clock, timespec *now)
{
    const int result = __real_clock_gettime(clock, now);
    if (Hold::crashStartsAtNextClock) {
        Hold::crashStartsAtNextClock = false;
        Hold::crashStartNs = Hold::ns(*now);
        const char byte = 0;
        (void)!__real_write(Hold::go[1], &byte, 1);
    }
    return result;
}

// Standard output, a regular file, takes `more` bytes more from now on; a
// write past that fails (SIGXFSZ ignored, as the program does).
bool limitStandardOutput(qint64 more)
{
    Startup::ignoreWriteSignals();
    struct stat st;
    struct rlimit limit;
    if (fstat(STDOUT_FILENO, &st) != 0 || getrlimit(RLIMIT_FSIZE, &limit) != 0)
        return false;
    limit.rlim_cur = rlim_t(st.st_size + more);
    return setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

// Waits, a millisecond at a time, until done() holds; at most 20 s.
template<typename Done>
void waitUntil(Done done)
{
    for (int i = 0; i < 20000 && !done(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// What "stalled" logs before it says "crashing" and crashes.
[[noreturn]] void crashStalled(const char *what, const char *how)
{
    if (std::strcmp(what, "two") == 0) {
        static pthread_barrier_t barrier;
        pthread_barrier_init(&barrier, nullptr, 3);
        static const char *const prefixes[] = {"t0", "t1", "t2", "t3"};
        std::thread threads[4];
        for (int t = 0; t < 4; ++t) {
            threads[t] = std::thread([t] {
                logLines(prefixes[t], 0, 1000);
                if (t >= 2)
                    return;
                // Both logged; then both crash at the same moment.
                pthread_barrier_wait(&barrier);
                pthread_barrier_wait(&barrier);
                crashBy(t == 0 ? "segv" : "abort");
            });
        }
        threads[2].join();
        threads[3].join();
        pthread_barrier_wait(&barrier);
        say("crashing\n");
        pthread_barrier_wait(&barrier);
        for (;;)
            pause();
    }
    if (std::strcmp(what, "changer") == 0 || std::strcmp(what, "writer") == 0) {
        if (!Hold::prepare(how))
            std::abort();
        const bool writer = std::strcmp(what, "writer") == 0;
        Hold::consoleAtNextWrite.store(writer);
        logLines("line", 0, 200);
        if (!writer) {
            std::thread([] {
                logLines("changer", 0, 1);
                // More than a block takes: a block of its own, whose
                // allocation comes inside the queue's work.
                const QByteArray text = QByteArray(2 * PIPE_BUF, 'z') + '\n';
                Hold::atNextNew = true;
                writeConsole(text.constData(), text.size());
            }).detach();
        }
        Hold::waitHeld();
        Hold::crashStartsAtNextClock = true;
        say("crashing\n");
        crashBy("segv");
    }
    if (std::strcmp(what, "busy") == 0) {
        static std::atomic<int> logged{0};
        std::thread([] {
            for (int i = 0;; ++i) {
                logLines("busy", i, 1);
                logged.store(i + 1);
            }
        }).detach();
        // Far more than may wait: the oldest are being dropped.
        waitUntil([] { return logged.load() >= 6000; });
        logLines("main", 0, 10);
    } else if (std::strcmp(what, "halfout") == 0) {
        QString text;
        for (int i = 0; i < 100; ++i)
            text += numberedLine("big", i) + QLatin1Char('\n');
        writeConsole(text);
        // Its first page is out, the rest waits for room.
        waitUntil([] {
            int queued = 0;
            return ioctl(STDOUT_FILENO, FIONREAD, &queued) == 0 && queued == 4096;
        });
        logLines("after", 0, 20);
    } else {
        logLines("line", 0, 6000);
    }
    say("crashing\n");
    crashBy(how);
}

int main(int argc, char **argv)
{
    static AppLogFile *log = new AppLogFile;
    if (argc > 3 && std::strcmp(argv[1], "crash") == 0) {
        Startup::writeLogOnCrash();
        const int lines = std::atoi(argv[2]);
        if (std::strcmp(argv[3], "overflow") == 0) {
            // In a thread of its own with a small stack, as a worker thread.
            pthread_attr_t attr;
            pthread_attr_init(&attr);
            pthread_attr_setstacksize(&attr, 256 * 1024);
            static int count = lines;
            pthread_t thread;
            pthread_create(&thread, &attr, [](void *) -> void * {
                logLines("line", 0, count);
                deeper(1);
                return nullptr;
            }, nullptr);
            pthread_join(thread, nullptr);
            return 0;
        }
        logLines("line", 0, lines);
        crashBy(argv[3]);
    }
    if (argc > 3 && std::strcmp(argv[1], "stalled") == 0) {
        fcntl(1, F_SETPIPE_SZ, 4096);
        Startup::writeLogOnCrash();
        crashStalled(argv[2], argv[3]);
    }
    if (argc > 1 && std::strcmp(argv[1], "spin") == 0) {
        Startup::writeLogOnCrash();
        static const char *const prefixes[] = {"a", "b", "c"};
        for (const char *prefix : prefixes) {
            std::thread([prefix] {
                for (int i = 0;; ++i)
                    logLines(prefix, i, 1);
            }).detach();
        }
        for (;;)
            pause();
    }
    if (argc > 1 && std::strcmp(argv[1], "frozen") == 0) {
        Startup::writeLogOnCrash();
        if (!limitStandardOutput(100))
            return 1;
        say("ready\n");
        char go;
        if (read(STDIN_FILENO, &go, 1) != 1)
            return 1;
        logLine(log, QString(999, QLatin1Char('y')));
        for (;;)
            pause();
    }
    if (argc > 1 && std::strcmp(argv[1], "fsize") == 0) {
        if (!limitStandardOutput(0))
            return 1;
        Startup::routeQtMessages();
        logLines("line", 0, 10);
        // They have failed: the notice of them waits for a text to go with.
        flushConsole(10000);
        qWarning("a warning from Qt");
        Startup::endProcess(log, nullptr, 0);
    }
    if (argc > 2 && std::strcmp(argv[1], "qt") == 0) {
        fcntl(1, F_SETPIPE_SZ, 4096);
        Startup::routeQtMessages();
        const int lines = std::atoi(argv[2]);
        logLines("before", 0, lines);
        qWarning("a warning from Qt");
        logLines("after", 0, lines);
        Startup::endProcess(log, nullptr, 0);
    }
    if (argc > 1 && std::strcmp(argv[1], "burst") == 0) {
        fcntl(1, F_SETPIPE_SZ, 4096);
        const int lines = argc > 2 ? std::atoi(argv[2]) : 1000;
        for (int i = 0; i < lines; ++i)
            logLine(log, QStringLiteral("line %1 ").arg(i, 4, 10, QLatin1Char('0')) + QString(90, QLatin1Char('x')));
        if (write(2, "ending\n", 7) < 0)
            return 1;
        if (argc > 3 && std::strcmp(argv[3], "end") == 0)
            Startup::endProcess(log, nullptr, 0);
        return 0;
    }
    std::thread([] {
        for (;;)
            logLine(log, QStringLiteral("still running"));
    }).detach();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return 0;
}
