#ifndef TARNWICK_APPLOGFILE_H
#define TARNWICK_APPLOGFILE_H

#include <QFile>
#include <QMutex>
#include <QString>

// The process's log handle. It is never opened: it only carries the lock that
// keeps each log message whole on the console.
class AppLogFile : public QFile
{
    Q_OBJECT
public:
    AppLogFile() = default;
    ~AppLogFile() override = default;

    QMutex logMutex;
};

// Hands message to the console (consolewriter.h) under logFile's lock, so it
// is never mixed with another message, and leaves message empty so the
// caller's string and stream can compose the next line. It never waits for
// standard output.
void logMessage(AppLogFile *logFile, QString &message, bool unused = true);

// One line of text (a newline is added) through logMessage.
void logLine(AppLogFile *logFile, const QString &line);

// Console dumps; they go to the console line by line, outside the log lock.
void hexDump(const unsigned char *data, int length);
void bitDump(const unsigned char *data, int count, bool msbFirst);

// Milliseconds since the previous call, printed with message (nothing printed
// on the first call or for an empty message).
int printElapsed(const QString &message);

// Returns after at least ms milliseconds without processing events.
int waitMilliseconds(int ms);

#endif
