#ifndef TARNWICK_STDOUTCAPTURE_H
#define TARNWICK_STDOUTCAPTURE_H

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <mutex>
#include <thread>

// Redirects the process's standard output descriptor into a pipe for the life
// of the object, so a test reads what the program really printed. Output from
// every thread is captured while it lives. A thread of its own empties the
// pipe as it fills, so the capture is the same whatever the real standard
// output is (terminal, pipe or file) and no file-size limit applies to it.
class StdoutCapture
{
public:
    StdoutCapture();
    ~StdoutCapture();
    StdoutCapture(const StdoutCapture &) = delete;
    StdoutCapture &operator=(const StdoutCapture &) = delete;

    // Everything written since the capture started (or since the last take());
    // lines() leaves out the test log's own message lines.
    QByteArray text();
    QStringList lines();
    // Returns the text and starts over with an empty capture.
    QByteArray take();
    // Stops capturing; later output goes to the real standard output again.
    void stop();

    // Runs fn and returns what it printed.
    static QByteArray of(const std::function<void()> &fn);

private:
    // Takes what the pipe holds now; the caller holds mutex.
    void drainLocked();
    void readLoop();

    int savedFd = -1;
    int readFd = -1;
    int wakeFds[2] = {-1, -1};
    std::thread reader;
    std::mutex mutex;
    QByteArray captured;
    qint64 consumed = 0;
};

#endif
