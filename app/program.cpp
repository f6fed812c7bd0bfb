#include "program.h"

#include "mainwindow.h"
#include "signalshutdown.h"
#include "startup.h"

#include <QApplication>

int runTarnwick(int argc, char **argv)
{
    Startup::openClosedStandardDescriptors();
    Startup::ignoreWriteSignals();
    Startup::writeLogOnCrash();
    Startup::routeQtMessages();
    // The program's own colours and fonts, not the desktop's.
    QApplication::setDesktopSettingsAware(false);
    QApplication::setStyle(QStringLiteral("windows"));
    QApplication app(argc, argv);
    // Never destroyed: the process ends in Startup::endProcess.
    SignalShutdown signalShutdown;
    Startup::registerFonts();
    // Before the window: it opens the settings store in its constructor.
    Startup::setApplicationNames();

    auto *window = new MainWindow(nullptr);
    signalShutdown.setLogFile(window->appLogFile());
    window->show();
    window->processCommandLine(argc, argv);
    const int result = app.exec();

    AppLogFile *const logFile = window->appLogFile();
    delete window;
    Startup::endProcess(logFile, nullptr, result);
}
