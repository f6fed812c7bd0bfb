#ifndef TARNWICK_STARTUP_H
#define TARNWICK_STARTUP_H

class AppLogFile;
class QSettings;

// Start-up pieces that main() and the tests share.
namespace Startup {

// Points any of standard input, output and error that is closed at /dev/null,
// so that the first file the program opens cannot take its number (and get
// the log text). Called first thing, before anything opens a descriptor.
void openClosedStandardDescriptors();

// Writes that cannot go on fail instead of ending the program: a console
// reader that goes away (tarnwick | head) with EPIPE, a file-size limit
// (ulimit -f, a service's LimitFSIZE) on the log or a recording with EFBIG.
// The log then drops the text, a recording stops with its reason.
void ignoreWriteSignals();

// On a fatal signal (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT) the lines still
// waiting for the console are written out first, on an alternate stack; then
// the signal's earlier handler runs, or its default action (core, status).
// Another thread that crashes meanwhile waits for that write: the process
// ends with the first crash's signal.
void writeLogOnCrash();

// Qt's own messages (qWarning and the like) go to standard error through the
// console, in order with the log's lines, their text as Qt formats it.
void routeQtMessages();

// The organisation, its domain and the application name, which together name
// the per-user settings store: on Linux $XDG_CONFIG_HOME/Tarnwick/Tarnwick.conf.
void setApplicationNames();

// Registers the eight built-in fonts; a failed registration is ignored.
void registerFonts();

// Writes what settings holds to its file, and logs it when the file does not
// hold it afterwards; every way out of the program does this once.
void syncSettings(AppLogFile *logFile, QSettings &settings);

// Ends the process at once with code: writes what settings still holds,
// finishes the log line being written, gives the console a moment to take
// the lines still waiting for it, and skips the static destructors,
// which would race the threads that still run (the device reader thread is
// never stopped).
[[noreturn]] void endProcess(AppLogFile *logFile, QSettings *settings, int code);

} // namespace Startup

#endif
