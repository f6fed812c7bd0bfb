// The console log on a regular file that stops taking writes (a file-size
// limit standing in for a full disk) and then takes them again.
#include "applogfile.h"
#include "consolewriter.h"
#include "stalledstdout.h"
#include "stdoutcapture.h"

#include <QFile>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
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
    explicit StdoutOnFile(bool append)
    {
        path = dir.filePath(QStringLiteral("console.log"));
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
        struct rlimit small = savedLimit;
        small.rlim_cur = rlim_t(st.st_size + more);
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

private:
    QTemporaryDir dir;
    QString path;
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

} // namespace

class ConsoleLogFaultTest : public QObject
{
    Q_OBJECT
private slots:
    void failedLinesAreDroppedWhole_data();
    void failedLinesAreDroppedWhole();
    void threadsStayWholeAcrossTheLimit();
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
        for (int i = 0; i < 50; ++i) {
            QString m = paddedLine("before", i);
            logMessage(&log, m, true);
        }
        // Room for ten lines and half of the eleventh.
        limited = out.limitTo(10 * lineSize + lineSize / 2);
        const qint64 heapBefore = liveHeapBytes();
        for (int i = 0; i < failing; ++i) {
            QString m = paddedLine("during", i);
            logMessage(&log, m, true);
            // In steps the console can take while failing: no line waits
            // long enough to be dropped unseen.
            if (i % 1000 == 999)
                flushConsole(kFlushMs);
        }
        heapGrowth = liveHeapBytes() - heapBefore;
        out.lift();
        for (int i = 0; i < 50; ++i) {
            QString m = paddedLine("after", i);
            logMessage(&log, m, true);
        }
        file = out.contents();
    }
    QVERIFY(set);
    QVERIFY(limited);

    QString expected;
    for (int i = 0; i < 50; ++i)
        expected += paddedLine("before", i);
    for (int i = 0; i < 10; ++i)
        expected += paddedLine("during", i);
    for (int i = 0; i < 50; ++i)
        expected += paddedLine("after", i);
    QCOMPARE(file.size(), expected.size());
    QCOMPARE(file, expected.toLatin1());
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
    QCOMPARE(logs[3], perPhase);
    QCOMPARE(dumps[3], perPhase);
}

QTEST_GUILESS_MAIN(ConsoleLogFaultTest)
#include "tst_consolelogfault.moc"
