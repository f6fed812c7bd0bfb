// Returns from main while another thread logs, as the program does at exit
// while the device reader runs on. With "burst N": logs N lines into a
// one-page pipe as standard output, says "ending" on standard error, and
// returns at once; with "burst N end", ends through the program's own end of
// process instead, as File > Exit and a worker that outlives the window do.
// With "crash N abort|segv": sets up the program's crash handlers, logs N
// lines and ends by abort() or a real fault. With "qt N": routes Qt's messages
// as the program does, logs N lines, a qWarning and N lines more, and ends.
#include "applogfile.h"
#include "startup.h"

#include <QtGlobal>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

int main(int argc, char **argv)
{
    static AppLogFile *log = new AppLogFile;
    auto logLines = [](const char *prefix, int from, int count) {
        for (int i = from; i < from + count; ++i)
            logLine(log, QStringLiteral("%1 %2 ").arg(QLatin1String(prefix)).arg(i, 4, 10, QLatin1Char('0'))
                             + QString(90, QLatin1Char('x')));
    };
    if (argc > 3 && std::strcmp(argv[1], "crash") == 0) {
        Startup::writeLogOnCrash();
        logLines("line", 0, std::atoi(argv[2]));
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
