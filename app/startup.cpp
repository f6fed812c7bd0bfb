#include "startup.h"

#include "applogfile.h"
#include "consolewriter.h"

#include <QCoreApplication>
#include <QFontDatabase>
#include <QSettings>
#include <QString>

#include <cerrno>
#include <csignal>
#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

namespace Startup {

void openClosedStandardDescriptors()
{
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        // The lowest free number: fd itself, as the lower ones are open by now.
        const int null = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (null >= 0 && null != fd) {
            dup2(null, fd);
            ::close(null);
        }
    }
}

void ignoreBrokenPipe()
{
    std::signal(SIGPIPE, SIG_IGN);
}

void setApplicationNames()
{
    QCoreApplication::setOrganizationName(QStringLiteral("Tarnwick"));
    QCoreApplication::setOrganizationDomain(QStringLiteral("tarnwick.local"));
    QCoreApplication::setApplicationName(QStringLiteral("Tarnwick"));
}

void registerFonts()
{
    static const char *const files[] = {"Vera.ttf",     "VeraBd.ttf",   "VeraBI.ttf",   "VeraIt.ttf",
                                        "VeraMono.ttf", "VeraMoBd.ttf", "VeraMoBI.ttf", "VeraMoIt.ttf"};
    for (const char *file : files)
        QFontDatabase::addApplicationFont(QStringLiteral(":/tarnwickresources/fonts/")
                                          + QLatin1String(file));
}

void endProcess(AppLogFile *logFile, QSettings *settings, int code)
{
    if (settings) {
        settings->sync();
        if (settings->status() != QSettings::NoError)
            logLine(logFile, QStringLiteral("Unable to write the settings to ") + settings->fileName());
    }
    // Held until the end: a message another thread is writing is finished
    // first, and none starts after it.
    if (logFile)
        logFile->logMutex.lock();
    flushConsole(kConsoleExitWaitMs);
    std::fflush(stdout);
    std::fflush(stderr);
    ::_exit(code);
}

} // namespace Startup
