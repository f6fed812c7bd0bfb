// Returns from main while another thread logs, as the program does at exit
// while the device reader runs on. With "burst": logs a burst of lines into a
// one-page pipe as standard output, and returns at once.
#include "applogfile.h"

#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <thread>

int main(int argc, char **argv)
{
    static AppLogFile *log = new AppLogFile;
    if (argc > 1 && std::strcmp(argv[1], "burst") == 0) {
        fcntl(1, F_SETPIPE_SZ, 4096);
        for (int i = 0; i < 1000; ++i)
            logLine(log, QStringLiteral("line %1 ").arg(i, 4, 10, QLatin1Char('0')) + QString(90, QLatin1Char('x')));
        return 0;
    }
    std::thread([] {
        for (;;)
            logLine(log, QStringLiteral("still running"));
    }).detach();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return 0;
}
