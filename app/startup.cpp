#include "startup.h"

#include "applogfile.h"
#include "consolewriter.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QFontDatabase>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

namespace {

// Whether the settings file holds what settings hold. The status keeps the
// first error met, so a file that was malformed when it was read reports
// FormatError after a write that worked, and a failed write after it shows
// nowhere: the file itself tells. It is read from a copy, as another QSettings
// on the same file would share this one's cache and never look at the disk.
bool settingsWritten(const QSettings &settings)
{
    if (settings.status() == QSettings::NoError)
        return true;
    QTemporaryDir dir;
    const QString copy = dir.filePath(QStringLiteral("settings.conf"));
    if (!dir.isValid() || !QFile::copy(settings.fileName(), copy))
        return false;
    const QSettings onDisk(copy, settings.format());
    const QStringList keys = settings.allKeys();
    return std::all_of(keys.begin(), keys.end(), [&](const QString &key) {
        return onDisk.value(key).toString() == settings.value(key).toString();
    });
}

} // namespace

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

void ignoreWriteSignals()
{
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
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

void syncSettings(AppLogFile *logFile, QSettings &settings)
{
    settings.sync();
    if (!settingsWritten(settings))
        logLine(logFile, QStringLiteral("Unable to write the settings to ") + settings.fileName());
}

void endProcess(AppLogFile *logFile, QSettings *settings, int code)
{
    if (settings)
        syncSettings(logFile, *settings);
    // Held until the end: a message another thread is writing is finished
    // first, and none starts after it. A logging thread holds the lock only
    // while it queues its text, never while the console writes, and the
    // whole wait, lock and console together, stays within its time.
    QDeadlineTimer deadline(kConsoleExitWaitMs);
    if (logFile)
        logFile->logMutex.tryLock(int(deadline.remainingTime()));
    flushConsole(int(deadline.remainingTime()));
    std::fflush(stdout);
    std::fflush(stderr);
    ::_exit(code);
}

} // namespace Startup
