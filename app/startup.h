#ifndef TARNWICK_STARTUP_H
#define TARNWICK_STARTUP_H

class AppLogFile;
class QSettings;

// Start-up pieces that main() and the tests share.
namespace Startup {

// The organisation, its domain and the application name, which together name
// the per-user settings store: on Linux $XDG_CONFIG_HOME/Tarnwick/Tarnwick.conf.
void setApplicationNames();

// Registers the eight built-in fonts; a failed registration is ignored.
void registerFonts();

// Ends the process at once with code: writes what settings still holds,
// finishes the log line being written and skips the static destructors,
// which would race the threads that still run (the device reader thread is
// never stopped).
[[noreturn]] void endProcess(AppLogFile *logFile, QSettings *settings, int code);

} // namespace Startup

#endif
