// Returns from main while another thread logs, as the program does at exit
// while the device reader runs on. With "burst N": logs N lines into a
// one-page pipe as standard output, says "ending" on standard error, and
// returns at once; with "burst N end", ends through the program's own end of
// process instead, as File > Exit and a worker that outlives the window do.
#include "applogfile.h"
#include "startup.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

int main(int argc, char **argv)
{
    static AppLogFile *log = new AppLogFile;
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
