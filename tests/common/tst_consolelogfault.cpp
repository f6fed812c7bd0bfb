// The console log on a regular file that stops taking writes (a file-size
// limit, a full disk) and then takes them again.
#include "applogfile.h"
#include "consolewriter.h"
#include "frozenfs.h"
#include "fulldisk.h"
#include "stalledstdout.h"
#include "stdoutcapture.h"

#include <QDir>

#include <QFile>
#include <QSet>
#include <QTemporaryDir>
#include <QElapsedTimer>
#include <QTest>
#include <QThread>

#include <csignal>
#include <cstring>
#include <cstdio>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr int kFlushMs = 10000;

// Standard output on a fresh regular file for the life of the object, with
// SIGXFSZ ignored so that a write past the file-size limit fails with EFBIG.
// Everything is put back on destruction; verdicts come after that, so the
// test's own report never lands in the file. The console writes from its own
// thread: what was logged is written out before the limit changes or the
// file is read.
class StdoutOnFile
{
public:
    explicit StdoutOnFile(bool append, const QString &where = QString())
    {
        path = where.isEmpty() ? dir.filePath(QStringLiteral("console.log")) : where;
        const int fd = ::open(QFile::encodeName(path).constData(),
                              O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | (append ? O_APPEND : 0), 0600);
        std::fflush(stdout);
        savedFd = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
        ok = fd >= 0 && savedFd >= 0 && dup2(fd, STDOUT_FILENO) >= 0
            && getrlimit(RLIMIT_FSIZE, &savedLimit) == 0;
        if (fd >= 0)
            ::close(fd);
        savedHandler = std::signal(SIGXFSZ, SIG_IGN);
    }
    ~StdoutOnFile()
    {
        lift();
        std::signal(SIGXFSZ, savedHandler);
        if (savedFd >= 0) {
            dup2(savedFd, STDOUT_FILENO);
            ::close(savedFd);
        }
    }

    // From now on the file takes only this many more bytes.
    bool limitTo(qint64 more)
    {
        flushConsole(kFlushMs);
        struct stat st;
        if (fstat(STDOUT_FILENO, &st) != 0)
            return false;
        return limitSize(st.st_size + more);
    }
    // No file grows past size bytes, whatever waits.
    bool limitSize(qint64 size)
    {
        struct rlimit small = savedLimit;
        small.rlim_cur = rlim_t(size);
        return setrlimit(RLIMIT_FSIZE, &small) == 0;
    }
    void lift()
    {
        flushConsole(kFlushMs);
        setrlimit(RLIMIT_FSIZE, &savedLimit);
    }

    QByteArray contents() const
    {
        flushConsole(kFlushMs);
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    bool ok = false;
    QString path;

private:
    QTemporaryDir dir;
    int savedFd = -1;
    struct rlimit savedLimit = {};
    void (*savedHandler)(int) = SIG_DFL;
};

QString paddedLine(const char *phase, int i)
{
    return QStringLiteral("%1 %2 %3\n").arg(QLatin1String(phase)).arg(i, 6, 10, QLatin1Char('0'))
        .arg(QString(180, QLatin1Char('x')));
}

// 16 bytes that name the dump, so each dump is one line that tells which it is.
QByteArray dumpBytes(int phase, int i)
{
    return QStringLiteral("dump %1 %2").arg(phase).arg(i, 9, 10, QLatin1Char('0')).toLatin1();
}

QString twoLineMessage(int phase, int i)
{
    return QStringLiteral("log %1 %2 a\nlog %1 %2 b\n").arg(phase).arg(i);
}

void logPadded(AppLogFile &log, const char *phase, int count)
{
    for (int i = 0; i < count; ++i) {
        QString m = paddedLine(phase, i);
        logMessage(&log, m, true);
        // In steps the console can take while failing: no line waits
        // long enough to be dropped unseen.
        if (i % 1000 == 999)
            flushConsole(kFlushMs);
    }
}

// The file holds the lines before, the first `written` of those during, one
// or more notices that count the rest of them, and the lines after: what a
// full file system left and said once it took writes again.
QString checkDropsCounted(const QByteArray &file, int before, int during, int after, int *written)
{
    QByteArray expected;
    for (int i = 0; i < before; ++i)
        expected += paddedLine("before", i).toLatin1();
    if (!file.startsWith(expected))
        return QStringLiteral("the lines before are not all there");
    qsizetype at = expected.size();
    int n = 0;
    while (n < during && file.mid(at).startsWith(paddedLine("during", n).toLatin1()))
        at += paddedLine("during", n++).size();
    *written = n;
    qint64 counted = 0;
    int notices = 0;
    for (;;) {
        const qsizetype end = file.indexOf('\n', at);
        const QByteArray line = file.mid(at, end - at);
        bool number = false;
        const qint64 lines = line.left(line.indexOf(' ')).toLongLong(&number);
        if (end < 0 || !number || !(line.endsWith(" log lines dropped") || line.endsWith(" log line dropped")))
            break;
        counted += lines;
        ++notices;
        at = end + 1;
    }
    QByteArray rest;
    for (int i = 0; i < after; ++i)
        rest += paddedLine("after", i).toLatin1();
    if (notices == 0)
        return QStringLiteral("no notice of the lines dropped");
    if (counted != during - n)
        return QStringLiteral("%1 of %2 lines written, the notices count %3").arg(n).arg(during).arg(counted);
    if (file.mid(at) != rest)
        return QStringLiteral("the lines after are not what was logged: ") + QString::fromLatin1(file.mid(at, 80));
    return QString();
}

} // namespace

class ConsoleLogFaultTest : public QObject
{
    Q_OBJECT
private slots:
    void failedLinesAreDroppedWhole_data();
    void failedLinesAreDroppedWhole();
    void threadsStayWholeAcrossTheLimit();
    void fullDiskDropsAreCounted();
    void failedTextDropsOnlyItself();
    void otherWriterIsNotCut();
};

void ConsoleLogFaultTest::failedLinesAreDroppedWhole_data()
{
    QTest::addColumn<bool>("append");
    QTest::newRow("truncated file") << false;
    QTest::newRow("appended file") << true;
}

void ConsoleLogFaultTest::failedLinesAreDroppedWhole()
{
    QFETCH(bool, append);
    const int lineSize = int(paddedLine("during", 0).size());
    const int failing = 100000;
    AppLogFile log;
    QByteArray file;
    qint64 heapGrowth = 0;
    bool limited = false;
    bool set = false;
    {
        StdoutOnFile out(append);
        set = out.ok;
        logPadded(log, "before", 50);
        // Room for ten lines and half of the eleventh.
        limited = out.limitTo(10 * lineSize + lineSize / 2);
        const qint64 heapBefore = liveHeapBytes();
        logPadded(log, "during", failing);
        heapGrowth = liveHeapBytes() - heapBefore;
        out.lift();
        logPadded(log, "after", 50);
        file = out.contents();
    }
    QVERIFY(set);
    QVERIFY(limited);

    int written = 0;
    const QString wrong = checkDropsCounted(file, 50, failing, 50, &written);
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
    QCOMPARE(written, 10);
    // Keeping the failed lines would take some 20 MB.
    QVERIFY2(heapGrowth < 1024 * 1024, qPrintable(QString::number(heapGrowth)));
}

void ConsoleLogFaultTest::threadsStayWholeAcrossTheLimit()
{
    const int perPhase = 2000;
    AppLogFile log;

    // What each dump looks like, from the dump itself.
    QSet<QByteArray> dumpLines;
    {
        StdoutCapture cap;
        for (int phase = 1; phase <= 3; ++phase) {
            for (int i = 0; i < perPhase; ++i) {
                const QByteArray d = dumpBytes(phase, i);
                hexDump(reinterpret_cast<const unsigned char *>(d.constData()), int(d.size()));
                // In steps: should the capture's reader fall behind, the
                // whole burst would not fit the lines that may wait.
                if (i % 100 == 99)
                    cap.text();
            }
        }
        for (const QByteArray &line : cap.text().split('\n'))
            if (!line.isEmpty())
                dumpLines.insert(line);
    }

    auto runPhase = [&](int phase) {
        std::thread logger([&] {
            for (int i = 0; i < perPhase; ++i) {
                QString m = twoLineMessage(phase, i);
                logMessage(&log, m, true);
            }
        });
        std::thread dumper([&] {
            for (int i = 0; i < perPhase; ++i) {
                const QByteArray d = dumpBytes(phase, i);
                hexDump(reinterpret_cast<const unsigned char *>(d.constData()), int(d.size()));
            }
        });
        logger.join();
        dumper.join();
    };

    QByteArray file;
    bool set = false;
    bool limited = false;
    {
        StdoutOnFile out(false);
        set = out.ok;
        runPhase(1);
        // Full a little way into the second phase, with both threads writing.
        limited = out.limitTo(20000);
        runPhase(2);
        out.lift();
        runPhase(3);
        file = out.contents();
    }
    QVERIFY(set);
    QVERIFY(limited);
    QVERIFY(file.endsWith('\n'));

    const QList<QByteArray> lines = file.left(file.size() - 1).split('\n');
    int logs[4] = {0, 0, 0, 0};
    int dumps[4] = {0, 0, 0, 0};
    int dropped = 0;
    for (int n = 0; n < lines.size(); ++n) {
        const QByteArray &line = lines[n];
        if (line.startsWith("log ")) {
            // A message is written whole: its second line follows at once.
            const QList<QByteArray> f = line.split(' ');
            QVERIFY2(f.size() == 4 && f[3] == "a", line.constData());
            const int phase = f[1].toInt();
            const QByteArray expected = twoLineMessage(phase, logs[phase]).toLatin1();
            QVERIFY2(n + 1 < lines.size(), line.constData());
            if (phase != 2)
                QCOMPARE(line + '\n' + lines[n + 1] + '\n', expected);
            else
                QVERIFY2(lines[n + 1] == line.left(line.size() - 1) + 'b', line.constData());
            ++logs[phase];
            ++n;
        } else if (line.endsWith(" log lines dropped") || line.endsWith(" log line dropped")) {
            dropped += line.left(line.indexOf(' ')).toInt();
        } else {
            QVERIFY2(dumpLines.contains(line), line.constData());
            const int phase = line.mid(2 + 59 + 5, 1).toInt();
            if (phase != 2)
                QVERIFY2(line.mid(2 + 59 + 7, 9).toInt() == dumps[phase], line.constData());
            ++dumps[phase];
        }
    }
    QCOMPARE(logs[1], perPhase);
    QCOMPARE(dumps[1], perPhase);
    QVERIFY(logs[2] + dumps[2] > 0);
    QVERIFY(logs[2] + dumps[2] < 2 * perPhase);
    // The notices count each line that did not fit.
    QCOMPARE(dropped, 2 * (perPhase - logs[2]) + perPhase - dumps[2]);
    QCOMPARE(logs[3], perPhase);
    QCOMPARE(dumps[3], perPhase);
}

// A full file system: what failed is counted, and said once there is room.
void ConsoleLogFaultTest::fullDiskDropsAreCounted()
{
    FullDisk disk;
    if (!disk.ok())
        QSKIP(qPrintable(disk.reason()));
    const int during = 3000;
    AppLogFile log;
    QByteArray file;
    bool set = false;
    bool full = false;
    {
        StdoutOnFile out(false, disk.filePath(QStringLiteral("console.log")));
        set = out.ok;
        logPadded(log, "before", 50);
        flushConsole(kFlushMs);
        full = disk.fill();
        logPadded(log, "during", during);
        flushConsole(kFlushMs);
        disk.release();
        logPadded(log, "after", 50);
        file = out.contents();
    }
    QVERIFY(set);
    QVERIFY(full);
    int written = 0;
    const QString wrong = checkDropsCounted(file, 50, during, 50, &written);
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
    // Only what the file's last page still held.
    QVERIFY2(written < 4096 / 190 + 1, qPrintable(QString::number(written)));
}

namespace {

// The state letter of this process's console thread, from /proc.
char consoleThreadState()
{
    const QStringList tasks = QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &task : tasks) {
        QFile comm(QStringLiteral("/proc/self/task/%1/comm").arg(task));
        if (!comm.open(QIODevice::ReadOnly) || comm.readAll().trimmed() != "console")
            continue;
        QFile stat(QStringLiteral("/proc/self/task/%1/stat").arg(task));
        if (!stat.open(QIODevice::ReadOnly))
            return '?';
        const QByteArray line = stat.readAll();
        const qsizetype close = line.lastIndexOf(')');
        return close >= 0 && close + 2 < line.size() ? line.at(close + 2) : '?';
    }
    return '?';
}

} // namespace

// A text that does not fit is dropped by itself: a shorter one behind it, in
// the same block, still goes out.
void ConsoleLogFaultTest::failedTextDropsOnlyItself()
{
    FrozenFs fs;
    if (!fs.ok())
        QSKIP(qPrintable(fs.reason()));
    const QByteArray longText = QByteArray(1000, 'a') + '\n';
    AppLogFile log;
    QByteArray file;
    bool set = false;
    bool frozen = false;
    bool stuck = false;
    bool limited = false;
    {
        StdoutOnFile out(false, fs.filePath(QStringLiteral("console.log")));
        set = out.ok;
        logLine(&log, QStringLiteral("first"));
        flushConsole(kFlushMs);
        frozen = fs.freeze(20000);
        // The console thread takes this and waits in its write: what comes
        // next waits together, in one block.
        logLine(&log, QStringLiteral("stuck"));
        QElapsedTimer waited;
        waited.start();
        while (!(stuck = consoleThreadState() == 'D') && waited.elapsed() < 10000)
            QThread::msleep(5);
        // Room for "stuck" and some more, not for the long text.
        limited = out.limitSize(qint64(strlen("first\nstuck\n")) + 100);
        writeConsole(longText.constData(), longText.size());
        logLine(&log, QStringLiteral("short"));
        fs.thaw();
        flushConsole(kFlushMs);
        out.lift();
        logLine(&log, QStringLiteral("after"));
        file = out.contents();
    }
    QVERIFY(set);
    QVERIFY(frozen);
    QVERIFY(stuck);
    QVERIFY(limited);
    QCOMPARE(file, QByteArray("first\nstuck\nshort\n1 log line dropped\nafter\n"));
}

// Another writer on the same file, past where the console's failed write
// ended (standard error opened on it apart, 2>file), keeps its text: the undo
// of the cut line takes back nothing of it.
void ConsoleLogFaultTest::otherWriterIsNotCut()
{
    AppLogFile log;
    QByteArray other;
    for (int i = 0; i < 1000; ++i)
        other += QStringLiteral("other writer %1\n").arg(i, 6, 10, QLatin1Char('0')).toLatin1();
    QByteArray file;
    bool set = false;
    bool wrote = false;
    bool limited = false;
    {
        StdoutOnFile out(false);
        set = out.ok;
        logLine(&log, QStringLiteral("first"));
        flushConsole(kFlushMs);
        const int fd = ::open(QFile::encodeName(out.path).constData(), O_WRONLY | O_CLOEXEC);
        wrote = fd >= 0 && lseek(fd, 0, SEEK_END) == 6 && ::write(fd, other.constData(), size_t(other.size())) == other.size();
        if (fd >= 0)
            ::close(fd);
        // The console's next text gets as far as 4096 bytes, well inside the
        // other writer's text, and fails there.
        limited = out.limitSize(4096);
        const QByteArray cut = QByteArray(10000, 'c') + '\n';
        writeConsole(cut.constData(), cut.size());
        flushConsole(kFlushMs);
        out.lift();
        file = out.contents();
    }
    QVERIFY(set);
    QVERIFY(wrote);
    QVERIFY(limited);
    QCOMPARE(file.size(), 6 + other.size());
    QCOMPARE(file.mid(4096), other.mid(4096 - 6));
}

QTEST_GUILESS_MAIN(ConsoleLogFaultTest)
#include "tst_consolelogfault.moc"
