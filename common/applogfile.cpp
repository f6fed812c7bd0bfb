#include "applogfile.h"

#include <QElapsedTimer>
#include <QTextStream>
#include <QThread>

#include <cstdio>

namespace {

QTextStream &logStream()
{
    // Created once, thread-safely, on the first message, and never destroyed:
    // the device reader runs on to the very end of the process and may log
    // while exit runs the static destructors. Each message is flushed, so
    // nothing waits in it.
    static QTextStream *stream = new QTextStream(stdout, QIODevice::WriteOnly);
    return *stream;
}

QMutex fallbackMutex;

} // namespace

void logMessage(AppLogFile *logFile, QString &message, bool)
{
    QTextStream &stream = logStream();
    QMutexLocker lock(logFile ? &logFile->logMutex : &fallbackMutex);
    stream << message;
    stream.flush();
    if (!message.isNull())
        message = QString();
}

void logLine(AppLogFile *logFile, const QString &line)
{
    QString text = line;
    text += QLatin1Char('\n');
    logMessage(logFile, text, true);
}

void hexDump(const unsigned char *data, int length)
{
    if (!data || length <= 0)
        return;
    static const char digits[] = "0123456789abcdef";
    QTextStream out(stdout, QIODevice::WriteOnly);
    char line[77];
    line[76] = '\0';
    for (int start = 0; start < length; start += 16) {
        for (int c = 7; c < 75; ++c)
            line[c] = ' ';
        line[0] = '0';
        line[1] = 'x';
        const unsigned offset = unsigned(start) & 0xFFFFu;
        line[2] = digits[(offset >> 12) & 0xF];
        line[3] = digits[(offset >> 8) & 0xF];
        line[4] = digits[(offset >> 4) & 0xF];
        line[5] = digits[offset & 0xF];
        line[6] = ':';
        line[58] = '|';
        line[75] = '|';
        const int n = qMin(16, length - start);
        for (int i = 0; i < n; ++i) {
            const unsigned char b = data[start + i];
            line[8 + 3 * i] = digits[b >> 4];
            line[9 + 3 * i] = digits[b & 0xF];
            line[59 + i] = (b >= 0x20 && b <= 0x7E) ? char(b) : '.';
        }
        out << "  " << QLatin1String(line, 76) << Qt::endl;
    }
}

void bitDump(const unsigned char *data, int count, bool msbFirst)
{
    QTextStream out(stdout, QIODevice::WriteOnly);
    QString bits;
    if (data && count > 0) {
        bits.reserve(count);
        for (int i = 0; i < count; ++i) {
            const int shift = msbFirst ? 7 - (i % 8) : i % 8;
            bits += (data[i / 8] >> shift) & 1 ? QLatin1Char('1') : QLatin1Char('0');
        }
    }
    out << bits << Qt::endl;
}

int printElapsed(const QString &message)
{
    // Only the device reader thread traces, so this state needs no lock.
    static QElapsedTimer timer;
    static bool firstCall = true;
    if (firstCall) {
        timer.start();
        firstCall = false;
        return 0;
    }
    const int ms = int(timer.restart());
    if (!message.isEmpty()) {
        QTextStream out(stdout, QIODevice::WriteOnly);
        out << ms << " ms elapsed: " << message << Qt::endl;
    }
    return ms;
}

int waitMilliseconds(int ms)
{
    // Linux sleeps are fine-grained, so sleep towards the deadline rather than spin.
    QElapsedTimer timer;
    timer.start();
    qint64 left;
    while ((left = ms - timer.elapsed()) > 0)
        QThread::usleep(quint64(left) * 1000);
    return int(timer.elapsed());
}
