#include "consolewriter.h"

#include <QMutex>
#include <QStringEncoder>

#include <cerrno>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Innermost lock, held only for the write. A QBasicMutex has no destructor,
// so a thread that still logs while the process exits finds it intact.
QBasicMutex writerMutex;

// A write that got part of the text into a regular file and then failed would
// leave a cut line: take the part back out, unless someone else has written
// to the file since.
void undoPartialWrite(off_t before, qsizetype written)
{
    struct stat st;
    if (before < 0 || fstat(STDOUT_FILENO, &st) != 0 || !S_ISREG(st.st_mode)
        || st.st_size != before + off_t(written))
        return;
    // Back to the end of the file, in append mode too: the next write's
    // starting point is read from the offset.
    if (ftruncate(STDOUT_FILENO, before) == 0)
        lseek(STDOUT_FILENO, before, SEEK_SET);
}

} // namespace

void writeConsole(const char *data, qsizetype size)
{
    if (!data || size <= 0)
        return;
    QMutexLocker lock(&writerMutex);
    // Fails (and is not needed) on a pipe or a terminal.
    const off_t before = lseek(STDOUT_FILENO, 0, SEEK_CUR);
    qsizetype written = 0;
    while (written < size) {
        const ssize_t n = ::write(STDOUT_FILENO, data + written, size_t(size - written));
        if (n > 0) {
            written += n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // Standard output left non-blocking by whoever started us: wait
            // for room rather than cut the line.
            pollfd p = {STDOUT_FILENO, POLLOUT, 0};
            if (poll(&p, 1, -1) >= 0 || errno == EINTR)
                continue;
        }
        if (written > 0)
            undoPartialWrite(before, written);
        break;
    }
}

void writeConsole(const QString &text)
{
    if (text.isEmpty())
        return;
    // Each text on its own: a stray surrogate at the end of one is not held
    // over to the next.
    QStringEncoder toUtf8(QStringEncoder::Utf8, QStringConverter::Flag::Stateless);
    const QByteArray bytes = toUtf8(text);
    writeConsole(bytes.constData(), bytes.size());
}
