/*
 * Puts a pipe that is already full under standard output, so that writes to it block, and reads it
 * back when asked. The constructor fills a one-page pipe with filler() before the dup2. The
 * destructor restores the saved descriptor and drains what is left without blocking. liveHeapBytes
 * reports heap use from the sanitizer's allocator or from glibc's mallinfo2.
 */
#include "stalledstdout.h"

#include "consolewriter.h"

#include <QElapsedTimer>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#define TARNWICK_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TARNWICK_TEST_ASAN 1
#endif
#endif
#ifdef TARNWICK_TEST_ASAN
#include <sanitizer/allocator_interface.h>
#else
#include <malloc.h>
#endif

qint64 liveHeapBytes()
{
#ifdef TARNWICK_TEST_ASAN
    return qint64(__sanitizer_get_current_allocated_bytes());
#else
    const struct mallinfo2 m = mallinfo2();
    // uordblks counts bytes in use from the arena, and hblkhd those in mmapped blocks.
    return qint64(m.uordblks + m.hblkhd);
#endif
}

QByteArray StalledStdout::filler()
{
    // 64 lines of 64 bytes: one page.
    QByteArray out;
    for (int i = 0; i < 64; ++i)
        out += QByteArray("filler ") + QByteArray::number(i).rightJustified(2, '0') + QByteArray(54, '.') + '\n';
    return out;
}

StalledStdout::StalledStdout()
{
    std::signal(SIGPIPE, SIG_IGN);
    std::fflush(stdout);
    // What was logged before belongs to the output before.
    flushConsole(10000);
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return;
    readFd = fds[0];
    const QByteArray fill = filler();
    // Blocking and empty: the one write fills the page at once.
    const bool small = fcntl(fds[1], F_SETPIPE_SZ, 4096) == 4096;
    const bool full = small && write(fds[1], fill.constData(), size_t(fill.size())) == fill.size();
    savedFd = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
    ok = full && savedFd >= 0 && dup2(fds[1], STDOUT_FILENO) >= 0;
    close(fds[1]);
}

StalledStdout::~StalledStdout()
{
    if (savedFd >= 0) {
        dup2(savedFd, STDOUT_FILENO);
        close(savedFd);
    }
    if (readFd >= 0) {
        fcntl(readFd, F_SETFL, fcntl(readFd, F_GETFL) | O_NONBLOCK);
        char buffer[4096];
        while (read(readFd, buffer, sizeof buffer) > 0) {
        }
        close(readFd);
    }
}

QByteArray StalledStdout::readUntil(const QByteArray &lastLine, int timeoutMs)
{
    QByteArray out;
    const QByteArray end = '\n' + lastLine + '\n';
    QElapsedTimer timer;
    timer.start();
    // Searches only the last 4096 + end.size() bytes, which cover the latest read plus a match
    // split across two reads.
    while (readFd >= 0 && out.indexOf(end, qMax<qsizetype>(0, out.size() - 4096 - end.size())) < 0) {
        const qint64 left = timeoutMs - timer.elapsed();
        if (left <= 0)
            break;
        pollfd p = {readFd, POLLIN, 0};
        const int r = poll(&p, 1, int(left));
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            break;
        char buffer[4096];
        const ssize_t n = read(readFd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        out.append(buffer, int(n));
    }
    const qsizetype at = out.indexOf(end);
    return at < 0 ? out : out.left(at + end.size());
}
