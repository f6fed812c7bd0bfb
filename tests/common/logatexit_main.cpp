// Returns from main while another thread logs, as the program does at exit
// while the device reader runs on.
#include "applogfile.h"

#include <chrono>
#include <thread>

int main()
{
    static AppLogFile *log = new AppLogFile;
    std::thread([] {
        for (;;)
            logLine(log, QStringLiteral("still running"));
    }).detach();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return 0;
}
