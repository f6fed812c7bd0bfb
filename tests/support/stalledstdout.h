#ifndef TARNWICK_STALLEDSTDOUT_H
#define TARNWICK_STALLEDSTDOUT_H

#include <QByteArray>

// Standard output on a real pipe that nobody reads while the object lives:
// the console of a terminal stopped with Ctrl-S, or of a reader that has
// stopped reading. The pipe is made one page small and filled at the start,
// so any further write would have to wait. SIGPIPE is ignored from then on,
// as the program ignores it.
class StalledStdout
{
public:
    StalledStdout();
    // Puts standard output back and reads out what is left.
    ~StalledStdout();
    StalledStdout(const StalledStdout &) = delete;
    StalledStdout &operator=(const StalledStdout &) = delete;

    // The filler bytes at the head of the pipe.
    static QByteArray filler();
    // The pipe is read from now on: returns what came through it, the filler
    // included, up to and with the line `lastLine`, or all that came within
    // timeoutMs.
    QByteArray readUntil(const QByteArray &lastLine, int timeoutMs = 30000);

    bool ok = false;

private:
    int savedFd = -1;
    int readFd = -1;
};

// Bytes the process holds on the heap now.
qint64 liveHeapBytes();

#endif
