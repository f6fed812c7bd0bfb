#ifndef TARNWICK_SIGNALSHUTDOWN_H
#define TARNWICK_SIGNALSHUTDOWN_H

#include <QObject>

class AppLogFile;
class QSocketNotifier;

// SIGTERM (a service manager), SIGINT (Ctrl-C) and SIGHUP (the terminal gone)
// end the program as closing its window does, so that the device is closed
// and the settings are saved. The handler only writes the signal's number to
// a pipe; the GUI thread reads it through a socket notifier and closes the
// windows, and the last one closed ends the event loop. A signal that was
// ignored when the program started (nohup, a background job) stays ignored.
class SignalShutdown : public QObject
{
    Q_OBJECT
public:
    explicit SignalShutdown(QObject *parent = nullptr);
    ~SignalShutdown() override;

    // Where the signal is logged; the process's log once there is one.
    void setLogFile(AppLogFile *file) { logFile = file; }

private:
    void readSignals();

    QSocketNotifier *notifier = nullptr;
    AppLogFile *logFile = nullptr;
};

#endif
