#include "stdoutcapture.h"

#include "consolewriter.h"

#include <QRegularExpression>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace {

// The pipe is emptied all the while, so the console keeps up: this is long.
constexpr int kCaptureFlushMs = 10000;

} // namespace

StdoutCapture::StdoutCapture()
{
    std::fflush(stdout);
    // What was logged before belongs to the output before.
    flushConsole(kCaptureFlushMs);
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0 || pipe2(wakeFds, O_CLOEXEC | O_NONBLOCK) != 0)
        std::abort();
    readFd = fds[0];
    fcntl(readFd, F_SETFL, fcntl(readFd, F_GETFL) | O_NONBLOCK);
    savedFd = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
    if (savedFd < 0 || dup2(fds[1], STDOUT_FILENO) < 0)
        std::abort();
    close(fds[1]);
    reader = std::thread([this] { readLoop(); });
}

StdoutCapture::~StdoutCapture()
{
    stop();
    close(readFd);
    close(wakeFds[0]);
    close(wakeFds[1]);
}

void StdoutCapture::readLoop()
{
    for (;;) {
        pollfd fds[2] = {{readFd, POLLIN, 0}, {wakeFds[0], POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (fds[1].revents)
            return;
        std::lock_guard<std::mutex> lock(mutex);
        drainLocked();
        // Every writer gone (only after stop): nothing more will come.
        if ((fds[0].revents & POLLHUP) && !(fds[0].revents & POLLIN))
            return;
    }
}

void StdoutCapture::drainLocked()
{
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(readFd, buffer, sizeof buffer);
        if (n > 0)
            captured.append(buffer, int(n));
        else if (n < 0 && errno == EINTR)
            continue;
        else
            return;
    }
}

void StdoutCapture::stop()
{
    if (savedFd < 0)
        return;
    std::fflush(stdout);
    // Lines that wait for the console are this capture's too.
    flushConsole(kCaptureFlushMs);
    dup2(savedFd, STDOUT_FILENO);
    close(savedFd);
    savedFd = -1;
    const char wake = 1;
    while (write(wakeFds[1], &wake, 1) < 0 && errno == EINTR) {
    }
    reader.join();
    // What was written before the descriptor went back is in the pipe.
    std::lock_guard<std::mutex> lock(mutex);
    drainLocked();
}

QByteArray StdoutCapture::text()
{
    if (savedFd >= 0) {
        std::fflush(stdout);
        flushConsole(kCaptureFlushMs);
    }
    std::lock_guard<std::mutex> lock(mutex);
    drainLocked();
    return captured.mid(int(consumed));
}

QStringList StdoutCapture::lines()
{
    QString all = QString::fromLatin1(text());
    if (all.endsWith(QLatin1Char('\n')))
        all.chop(1);
    if (all.isEmpty())
        return {};
    QStringList lines = all.split(QLatin1Char('\n'));
    // A test run whose log goes to standard output adds its own message lines
    // (QWARN and the like); they are not the program's.
    static const QRegularExpression testLogLine(QStringLiteral("^Q(DEBUG|INFO|WARN|CRITICAL|FATAL|SYSTEM) *: "));
    lines.removeIf([](const QString &line) { return testLogLine.match(line).hasMatch(); });
    return lines;
}

QByteArray StdoutCapture::take()
{
    const QByteArray t = text();
    consumed += t.size();
    return t;
}

QByteArray StdoutCapture::of(const std::function<void()> &fn)
{
    StdoutCapture capture;
    fn();
    return capture.text();
}
