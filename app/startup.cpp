#include "startup.h"

#include "applogfile.h"
#include "consolewriter.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QFontDatabase>
#include <QMessageLogContext>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

namespace {

const int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
struct sigaction earlierActions[sizeof kCrashSignals / sizeof kCrashSignals[0]];

extern "C" void onCrash(int number, siginfo_t *info, void *context)
{
    writeConsoleAtCrash();
    size_t i = 0;
    while (kCrashSignals[i] != number)
        ++i;
    const struct sigaction &earlier = earlierActions[i];
    ::sigaction(number, &earlier, nullptr);
    if ((earlier.sa_flags & SA_SIGINFO) && earlier.sa_sigaction) {
        earlier.sa_sigaction(number, info, context);
        return;
    }
    if (earlier.sa_handler != SIG_DFL && earlier.sa_handler != SIG_IGN) {
        earlier.sa_handler(number);
        return;
    }
    // The default action, once this handler returns: a fault would come
    // again as well, abort() and kill() not.
    struct sigaction fallback = {};
    fallback.sa_handler = SIG_DFL;
    ::sigaction(number, &fallback, nullptr);
    ::raise(number);
}

void qtMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    const QString text = qFormatLogMessage(type, context, message);
    if (text.isNull())
        return;
    writeConsoleError(text + QLatin1Char('\n'));
}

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

void writeLogOnCrash()
{
    sigset_t crashSignals;
    sigemptyset(&crashSignals);
    for (int number : kCrashSignals)
        sigaddset(&crashSignals, number);
    prepareConsoleCrashWrite(crashSignals);
    struct sigaction action = {};
    action.sa_sigaction = onCrash;
    sigfillset(&action.sa_mask);
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    for (size_t i = 0; i < sizeof kCrashSignals / sizeof kCrashSignals[0]; ++i)
        ::sigaction(kCrashSignals[i], &action, &earlierActions[i]);
}

void routeQtMessages()
{
    qInstallMessageHandler(qtMessage);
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
