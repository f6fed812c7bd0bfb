#include "applogfile.h"

#include "consolewriter.h"

#include <QElapsedTimer>
#include <QThread>

namespace {

QMutex fallbackMutex;

} // namespace

void logMessage(AppLogFile *logFile, QString &message, bool)
{
    // Nothing is buffered here: the console takes the text at once, and its
    // own thread writes it out.
    QMutexLocker lock(logFile ? &logFile->logMutex : &fallbackMutex);
    writeConsole(message);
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
    // Two blanks, the 76 columns and the newline; each line is written whole.
    char out[79];
    out[0] = out[1] = ' ';
    out[78] = '\n';
    char *const line = out + 2;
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
        writeConsole(out, sizeof out);
    }
}

void bitDump(const unsigned char *data, int count, bool msbFirst)
{
    QByteArray bits;
    if (data && count > 0) {
        bits.reserve(count + 1);
        for (int i = 0; i < count; ++i) {
            const int shift = msbFirst ? 7 - (i % 8) : i % 8;
            bits += (data[i / 8] >> shift) & 1 ? '1' : '0';
        }
    }
    bits += '\n';
    writeConsole(bits.constData(), bits.size());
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
    if (!message.isEmpty())
        writeConsole(QString::number(ms) + QLatin1String(" ms elapsed: ") + message + QLatin1Char('\n'));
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
