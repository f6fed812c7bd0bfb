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

// Writes message to standard output under logFile's lock, flushes, and leaves
// message empty so the caller's string and stream can compose the next line.
void logMessage(AppLogFile *logFile, QString &message, bool unused = true);

// One line of text (a newline is added) through logMessage.
void logLine(AppLogFile *logFile, const QString &line);

// Console dumps; they write straight to standard output, outside the log lock.
void hexDump(const unsigned char *data, int length);
void bitDump(const unsigned char *data, int count, bool msbFirst);

// Milliseconds since the previous call, printed with message (nothing printed
// on the first call or for an empty message).
int printElapsed(const QString &message);

// Returns after at least ms milliseconds without processing events.
int waitMilliseconds(int ms);

#endif
