#include "startup.h"

#include "applogfile.h"

#include <QCoreApplication>
#include <QFontDatabase>
#include <QSettings>
#include <QString>

#include <cstdio>

#include <unistd.h>

namespace Startup {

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
    std::fflush(stdout);
    std::fflush(stderr);
    ::_exit(code);
}

} // namespace Startup
