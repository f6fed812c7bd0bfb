/*
 * Installs handlers for three termination signals that write each signal's number as one byte to a
 * non-blocking pipe. A socket notifier on the pipe's read end runs readSignals in the GUI thread,
 * which drains the pipe, logs each signal and closes all windows. The pipe is made at most once
 * per process, and the destructor restores default handling before closing it.
 */
#include "signalshutdown.h"

#include "applogfile.h"

#include <QApplication>
#include <QSocketNotifier>
#include <QString>

#include <cerrno>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

namespace {

const int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

// The pipe's ends; the write end is all the handler touches.
int signalPipe[2] = {-1, -1};

extern "C" void onSignal(int number)
{
    // The handler runs between any two instructions of the interrupted code, so write must not
    // leave errno changed for it.
    const int savedErrno = errno;
    const unsigned char byte = static_cast<unsigned char>(number);
    // Non-blocking: with the pipe full a signal is pending already.
    (void)!::write(signalPipe[1], &byte, 1);
    errno = savedErrno;
}

} // namespace

SignalShutdown::SignalShutdown(QObject *parent) : QObject(parent)
{
    // A pipe already open counts as failure, so only one object installs handlers; on failure
    // notifier stays null and the destructor does nothing.
    if (signalPipe[0] >= 0 || ::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        logLine(logFile, QStringLiteral("No signal pipe: signals end the program at once"));
        return;
    }
    notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &SignalShutdown::readSignals);

    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESTART makes calls the signal interrupts resume instead of failing with EINTR.
    action.sa_flags = SA_RESTART;
    for (int number : kSignals) {
        struct sigaction old = {};
        if (::sigaction(number, nullptr, &old) == 0 && old.sa_handler == SIG_IGN)
            continue;
        ::sigaction(number, &action, nullptr);
    }
}

SignalShutdown::~SignalShutdown()
{
    if (!notifier)
        return;
    // The handlers go first: none may write to a closed pipe.
    struct sigaction action = {};
    for (int number : kSignals) {
        struct sigaction current = {};
        // A handler replaced since by other code is left as it is.
        if (::sigaction(number, nullptr, &current) == 0 && current.sa_handler == onSignal) {
            action.sa_handler = SIG_DFL;
            ::sigaction(number, &action, nullptr);
        }
    }
    delete notifier;
    ::close(signalPipe[0]);
    ::close(signalPipe[1]);
    signalPipe[0] = signalPipe[1] = -1;
}

void SignalShutdown::readSignals()
{
    unsigned char numbers[16];
    ssize_t n;
    // The read end is non-blocking: once the pipe is empty, read returns -1 and the loop ends
    // without blocking the GUI thread.
    while ((n = ::read(signalPipe[0], numbers, sizeof numbers)) > 0) {
        for (ssize_t i = 0; i < n; ++i) {
            const int number = numbers[i];
            // Only the three numbers in kSignals are ever written, so anything else is SIGHUP.
            const char *const name = number == SIGTERM ? "SIGTERM"
                                     : number == SIGINT ? "SIGINT"
                                                        : "SIGHUP";
            logLine(logFile, QStringLiteral("Received ") + QLatin1String(name)
                                 + QStringLiteral(": closing the window"));
        }
    }
    // A message box open over the window closes as well, as its Ok would.
    QApplication::closeAllWindows();
}
