// Returns from main while another thread logs, as the program does at exit
// while the device reader runs on. With "burst N": logs N lines into a
// one-page pipe as standard output, says "ending" on standard error, and
// returns at once; with "burst N end", ends through the program's own end of
// process instead, as File > Exit and a worker that outlives the window do.
// With "crash N abort|segv|overflow": sets up the program's crash handlers,
// logs N lines and ends by abort(), a real fault or a stack overflow. With
// "qt N": routes Qt's messages as the program does, logs N lines, a qWarning
// and N lines more, and ends.
#include "applogfile.h"
#include "startup.h"

#include <QtGlobal>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <thread>
#include <unistd.h>

void logLines(const char *prefix, int from, int count)
{
    static AppLogFile *const log = new AppLogFile;
    for (int i = from; i < from + count; ++i)
        logLine(log, QStringLiteral("%1 %2 ").arg(QLatin1String(prefix)).arg(i, 4, 10, QLatin1Char('0'))
                         + QString(90, QLatin1Char('x')));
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
        if (std::strcmp(argv[3], "abort") == 0)
            std::abort();
        volatile int *volatile nowhere = nullptr;
        *nowhere = 1;
        return 0;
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
