// Logging from a thread that outlives main must not crash the exit.
#include <QProcess>
#include <QThread>
#include <QtTest>

#include "frozenfs.h"

#include <QDir>
#include <QMap>
#include <QTemporaryDir>

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

QByteArray numberedLine(const char *prefix, int i)
{
    return QStringLiteral("%1 %2 ").arg(QLatin1String(prefix)).arg(i, 4, 10, QLatin1Char('0')).toLatin1()
        + QByteArray(90, 'x');
}

// How many lines each prefix logged.
using LineCounts = QMap<QByteArray, int>;

// Lines of the child's numberedLine() and notices of lines dropped, whole and
// in order, each line once. counts holds each prefix's lines, -1 for a thread
// that logs all along. Each line missing is counted by the notices: exactly,
// when each prefix has a count; else those of a thread that logs all along
// may have been dropped after its last line there, which shows no gap.
QString checkLines(const QByteArray &text, const LineCounts &counts)
{
    if (!text.isEmpty() && !text.endsWith('\n'))
        return QStringLiteral("the last line is cut: ") + QString::fromLatin1(text.right(80));
    QMap<QByteArray, int> last;
    qint64 missing = 0;
    qint64 counted = 0;
    const QList<QByteArray> lines = text.isEmpty() ? QList<QByteArray>() : text.left(text.size() - 1).split('\n');
    for (const QByteArray &line : lines) {
        const QList<QByteArray> words = line.split(' ');
        bool number = false;
        const int n = words.size() > 1 ? words[1].toInt(&number) : -1;
        if (line.endsWith(" log lines dropped") || line.endsWith(" log line dropped")) {
            bool ok = false;
            const qint64 k = line.left(line.indexOf(' ')).toLongLong(&ok);
            if (!ok || k <= 0)
                return QStringLiteral("a bad notice: ") + QString::fromLatin1(line);
            counted += k;
            continue;
        }
        if (!number || !counts.contains(words[0]) || line != numberedLine(words[0].constData(), n))
            return QStringLiteral("a line cut or made up: ") + QString::fromLatin1(line.left(120));
        const int before = last.value(words[0], -1);
        if (n <= before)
            return QStringLiteral("%1 after %2: a line twice or out of order").arg(QString::fromLatin1(line.left(12))).arg(before);
        missing += n - before - 1;
        last[words[0]] = n;
    }
    bool exact = true;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        if (it.value() >= 0)
            missing += it.value() - 1 - last.value(it.key(), -1);
        else
            exact = false;
    }
    if (exact ? missing != counted : missing > counted)
        return QStringLiteral("%1 lines missing, the notices count %2").arg(missing).arg(counted);
    return QString();
}

// A crashing child: no core, and a sanitizer build's report of the fault
// without its slow symbols.
void prepareCrash(QProcess &child)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ASAN_OPTIONS"),
               env.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":symbolize=0"));
    child.setProcessEnvironment(env);
}

void noCore()
{
    struct rlimit none = {0, 0};
    setrlimit(RLIMIT_CORE, &none);
}

// The child ended by one of the signals in endings, or a sanitizer build's own
// handler, run after the program's, reported the fault and ended it.
QString checkCrashEnd(const QProcess &child, const QByteArray &err, const QList<int> &endings)
{
    if (err.contains("Sanitizer")) {
        if (!err.contains("ERROR: AddressSanitizer"))
            return QString::fromLocal8Bit(err);
        if (child.exitStatus() != QProcess::CrashExit && child.exitCode() == 0)
            return QStringLiteral("the sanitizer's report, exit status 0");
        return QString();
    }
    if (child.exitStatus() != QProcess::CrashExit || !endings.contains(child.exitCode()))
        return QStringLiteral("exit status %1, code %2; standard error: %3")
            .arg(int(child.exitStatus())).arg(child.exitCode()).arg(QString::fromLocal8Bit(err.left(400)));
    return QString();
}

// A crashing child whose standard output is a pipe the test reads itself.
class PipedChild
{
public:
    explicit PipedChild(const QStringList &arguments)
    {
        int fds[2] = {-1, -1};
        if (pipe2(fds, O_CLOEXEC) != 0)
            return;
        readFd = fds[0];
        prepareCrash(process);
        process.setChildProcessModifier([fds] {
            noCore();
            dup2(fds[1], STDOUT_FILENO);
        });
        process.setReadChannel(QProcess::StandardError);
        process.start(QStringLiteral(TARNWICK_LOGATEXIT), arguments);
        ::close(fds[1]);
    }
    ~PipedChild()
    {
        if (readFd >= 0)
            ::close(readFd);
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished();
        }
    }

    // Reads standard error until it holds line.
    void waitForLine(const QByteArray &line)
    {
        while (!err.contains(line + '\n') && process.waitForReadyRead(30000))
            err += process.readAllStandardError();
    }
    // Reads standard output until it has given `bytes` in all, or, with -1,
    // until its end; false when that does not come within 30 s.
    bool read(qsizetype bytes = -1)
    {
        QElapsedTimer timer;
        timer.start();
        char buffer[65536];
        while (readFd >= 0 && (bytes < 0 || out.size() < bytes)) {
            const qint64 left = 30000 - timer.elapsed();
            pollfd p = {readFd, POLLIN, 0};
            if (left <= 0 || poll(&p, 1, int(left)) <= 0)
                return false;
            const ssize_t n = ::read(readFd, buffer, sizeof buffer);
            if (n == 0)
                return bytes < 0;
            if (n > 0)
                out.append(buffer, int(n));
        }
        return true;
    }
    bool finish()
    {
        const bool finished = process.waitForFinished(30000);
        err += process.readAllStandardError();
        return finished;
    }

    QProcess process;
    int readFd = -1;
    QByteArray out;
    QByteArray err;
};

// The id of the child's console thread, or 0.
pid_t consoleThread(qint64 pid)
{
    const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
    for (const QString &task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks + QLatin1Char('/') + task + QStringLiteral("/comm"));
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == "console")
            return pid_t(task.toInt());
    }
    return 0;
}

// The state letter of a thread of the child, from /proc.
char threadState(qint64 pid, pid_t tid)
{
    QFile stat(QStringLiteral("/proc/%1/task/%2/stat").arg(pid).arg(tid));
    if (!stat.open(QIODevice::ReadOnly))
        return '?';
    const QByteArray line = stat.readAll();
    const qsizetype close = line.lastIndexOf(')');
    return close >= 0 && close + 2 < line.size() ? line.at(close + 2) : '?';
}

bool sendToThread(qint64 pid, pid_t tid, int signal)
{
    return tid > 0 && syscall(SYS_tgkill, pid_t(pid), tid, signal) == 0;
}

} // namespace

class LogAtExitTest : public QObject
{
    Q_OBJECT
private slots:
    void exitWhileAnotherThreadLogs()
    {
        for (int i = 0; i < 20; ++i) {
            QProcess child;
            child.setStandardOutputFile(QProcess::nullDevice());
            child.start(QStringLiteral(TARNWICK_LOGATEXIT));
            QVERIFY(child.waitForFinished(30000));
            QCOMPARE(child.exitStatus(), QProcess::NormalExit);
            QCOMPARE(child.exitCode(), 0);
        }
    }

    // At its end the program writes out the lines still waiting for a slow
    // console, and does not wait long for one that has stopped reading. The
    // console that reads starts only once the program has said it ends: it
    // gets the lines only if the end waits for them.
    void exitWithLinesWaiting_data()
    {
        QTest::addColumn<bool>("read");
        QTest::addColumn<int>("delayMs");
        QTest::addColumn<QStringList>("arguments");
        // Far more than the one-page pipe holds, though all may wait.
        const QString lines = QString::number(kLines);
        const QStringList returns{QStringLiteral("burst"), lines};
        const QStringList ends{QStringLiteral("burst"), lines, QStringLiteral("end")};
        QTest::newRow("console reads") << true << 0 << returns;
        QTest::newRow("console never reads") << false << 0 << returns;
        QTest::newRow("console reads, process ended") << true << 0 << ends;
        QTest::newRow("console never reads, process ended") << false << 0 << ends;
        // A console that takes a moment to read still gets all: the end
        // waits some hundred milliseconds, not a few.
        const QString some = QString::number(kLateLines);
        QTest::newRow("console reads late") << true << kLateMs << QStringList{QStringLiteral("burst"), some};
        QTest::newRow("console reads late, process ended")
            << true << kLateMs << QStringList{QStringLiteral("burst"), some, QStringLiteral("end")};
    }
    void exitWithLinesWaiting()
    {
        QFETCH(bool, read);
        QFETCH(int, delayMs);
        QFETCH(QStringList, arguments);
        int fds[2] = {-1, -1};
        QVERIFY(pipe2(fds, O_CLOEXEC) == 0);
        QProcess child;
        child.setChildProcessModifier([&] { dup2(fds[1], STDOUT_FILENO); });
        child.setReadChannel(QProcess::StandardError);
        child.start(QStringLiteral(TARNWICK_LOGATEXIT), arguments);
        ::close(fds[1]);
        QByteArray text;
        bool ending = false;
        if (read) {
            while (!ending && child.waitForReadyRead(30000))
                ending = child.readAllStandardError().contains("ending");
            if (delayMs > 0)
                QThread::msleep(delayMs);
            char buffer[4096];
            ssize_t n;
            while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0)
                text.append(buffer, int(n));
        }
        const bool finished = child.waitForFinished(30000);
        if (!finished)
            child.kill();
        if (!read) {
            fcntl(fds[0], F_SETFL, O_NONBLOCK);
            char buffer[4096];
            ssize_t n;
            while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0)
                text.append(buffer, int(n));
        }
        ::close(fds[0]);
        QVERIFY(finished);
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 0);
        if (read)
            QVERIFY(ending);
        // Whole lines, from the first on, in order; all of them when read.
        QVERIFY(text.endsWith('\n'));
        const QList<QByteArray> lines = text.left(text.size() - 1).split('\n');
        for (int i = 0; i < lines.size(); ++i)
            QCOMPARE(lines[i], QStringLiteral("line %1 ").arg(i, 4, 10, QLatin1Char('0')).toLatin1() + QByteArray(90, 'x'));
        if (read)
            QCOMPARE(lines.size(), arguments.at(1).toInt());
    }

    // The lines logged just before a crash say why it crashed: they are
    // written out before the signal's default action ends the process.
    void crashWritesWhatWaits_data()
    {
        QTest::addColumn<int>("lines");
        QTest::addColumn<QString>("how");
        QTest::addColumn<int>("signal");
        for (int lines : {1, 20, 200}) {
            QTest::addRow("%d lines, abort", lines) << lines << QStringLiteral("abort") << int(SIGABRT);
            QTest::addRow("%d lines, fault", lines) << lines << QStringLiteral("segv") << int(SIGSEGV);
        }
        QTest::newRow("200 lines, stack overflow") << 200 << QStringLiteral("overflow") << int(SIGSEGV);
    }
    void crashWritesWhatWaits()
    {
        QFETCH(int, lines);
        QFETCH(QString, how);
        QFETCH(int, signal);
        for (int run = 0; run < 5; ++run) {
            QProcess child;
            prepareCrash(child);
            child.setChildProcessModifier(noCore);
            child.start(QStringLiteral(TARNWICK_LOGATEXIT), {QStringLiteral("crash"), QString::number(lines), how});
            QVERIFY(child.waitForFinished(30000));
            const QByteArray err = child.readAllStandardError();
            const QString end = checkCrashEnd(child, err, {signal});
            QVERIFY2(end.isEmpty(), qPrintable(end));
            const QByteArray text = child.readAllStandardOutput();
            QByteArray expected;
            for (int i = 0; i < lines; ++i)
                expected += numberedLine("line", i) + '\n';
            QCOMPARE(text, expected);
        }
    }

    // A console that has stopped reading, and reads again once the program
    // crashes: all that waited is written, whole and once, what was dropped
    // counted, whatever the crash meets.
    void crashWithConsoleReadAfter_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QList<int>>("endings");
        QTest::addColumn<LineCounts>("counts");
        // The child says how long the crash's write waited for the threads
        // that change what it reads.
        QTest::addColumn<bool>("timed");
        const QString stalled = QStringLiteral("stalled");
        QTest::newRow("two threads crash at once")
            << QStringList{stalled, QStringLiteral("two"), QStringLiteral("-")} << QList<int>{SIGSEGV, SIGABRT}
            << LineCounts{{"t0", 1000}, {"t1", 1000}, {"t2", 1000}, {"t3", 1000}} << false;
        for (const char *how : {"abort", "segv"}) {
            const QList<int> signal{std::strcmp(how, "abort") == 0 ? SIGABRT : SIGSEGV};
            QTest::addRow("another thread logs without pause, %s", how)
                << QStringList{stalled, QStringLiteral("busy"), QLatin1String(how)} << signal
                << LineCounts{{"busy", -1}, {"main", 10}} << false;
            QTest::addRow("a block half out, %s", how)
                << QStringList{stalled, QStringLiteral("halfout"), QLatin1String(how)} << signal
                << LineCounts{{"big", 100}, {"after", 20}} << false;
            QTest::addRow("after a stall, %s", how)
                << QStringList{stalled, QStringLiteral("stall"), QLatin1String(how)} << signal
                << LineCounts{{"line", 6000}} << false;
        }
        // A thread that crashes inside that work while the first crash (a
        // fault) writes stays there: the write goes on without waiting for it.
        // The text it was queueing is not written. Its own signal ends the
        // process only if the first one's thread is held up past the moment
        // it is given.
        QTest::newRow("a thread crashes inside the queue's work meanwhile")
            << QStringList{stalled, QStringLiteral("changer"), QStringLiteral("segv")} << QList<int>{SIGSEGV}
            << LineCounts{{"line", 200}, {"changer", 1}} << true;
        QTest::newRow("the console thread crashes inside its work meanwhile")
            << QStringList{stalled, QStringLiteral("writer"), QStringLiteral("abort")} << QList<int>{SIGSEGV, SIGABRT}
            << LineCounts{{"line", 200}} << true;
    }
    void crashWithConsoleReadAfter()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QList<int>, endings);
        QFETCH(LineCounts, counts);
        QFETCH(bool, timed);
        for (int run = 0; run < 5; ++run) {
            PipedChild child(arguments);
            child.waitForLine("crashing");
            // Room for all at once: however busy the machine, what waits is
            // out well within the crash's time.
            fcntl(child.readFd, F_SETPIPE_SZ, 1024 * 1024);
            const bool ended = child.read();
            QVERIFY(child.finish());
            QVERIFY2(child.err.startsWith("crashing\n"), child.err.constData());
            QVERIFY(ended);
            const QString end = checkCrashEnd(child.process, child.err, endings);
            QVERIFY2(end.isEmpty(), qPrintable(end));
            const QString wrong = checkLines(child.out, counts);
            QVERIFY2(wrong.isEmpty(), qPrintable(QStringLiteral("run %1: %2").arg(run).arg(wrong)));
            if (timed) {
                const QByteArray waited = "crash write waited ";
                const qsizetype at = child.err.indexOf(waited);
                bool ok = false;
                const int ms = at < 0 ? -1 : child.err.mid(at + waited.size()).split(' ').first().toInt(&ok);
                QVERIFY2(ok && ms < kStopWaitMs, child.err.constData());
            }
        }
    }

    // A fatal signal sent to the console thread itself, whatever it is doing
    // then, while 3 threads log: what is out is not written again.
    void crashOnTheConsoleThread()
    {
        for (int run = 0; run < 20; ++run) {
            PipedChild child({QStringLiteral("spin")});
            // Well under way: the console thread has texts to write.
            QVERIFY(child.read(256 * 1024));
            const qint64 pid = child.process.processId();
            QVERIFY(sendToThread(pid, consoleThread(pid), SIGSEGV));
            const bool ended = child.read();
            QVERIFY(child.finish());
            QVERIFY(ended);
            const QString end = checkCrashEnd(child.process, child.err, {SIGSEGV});
            QVERIFY2(end.isEmpty(), qPrintable(end));
            const QString wrong = checkLines(child.out, {{"a", -1}, {"b", -1}, {"c", -1}});
            QVERIFY2(wrong.isEmpty(), qPrintable(QStringLiteral("run %1: %2").arg(run).arg(wrong)));
        }
    }

    // The fatal signal comes for the console thread while it waits in a write
    // that then fails (a stalled disk, and a file-size limit once it goes on):
    // the line it drops is counted, and what got out of it taken back.
    void crashOnTheConsoleThreadAsItsWriteFails()
    {
        FrozenFs fs;
        if (!fs.ok())
            QSKIP(qPrintable(fs.reason()));
        const QString path = fs.filePath(QStringLiteral("console.log"));
        QProcess child;
        prepareCrash(child);
        child.setChildProcessModifier(noCore);
        child.setStandardOutputFile(path);
        child.setReadChannel(QProcess::StandardError);
        child.start(QStringLiteral(TARNWICK_LOGATEXIT), {QStringLiteral("frozen")});
        QByteArray err;
        while (!err.contains("ready\n") && child.waitForReadyRead(30000))
            err += child.readAllStandardError();
        const bool frozen = fs.freeze(20000);
        child.write("g");
        child.waitForBytesWritten(30000);
        // The console thread takes the line and waits in its write.
        QElapsedTimer waited;
        waited.start();
        pid_t console = 0;
        bool stuck = false;
        while (frozen && !stuck && waited.elapsed() < 10000) {
            console = consoleThread(child.processId());
            stuck = console > 0 && threadState(child.processId(), console) == 'D';
            if (!stuck)
                QThread::msleep(5);
        }
        const bool sent = stuck && sendToThread(child.processId(), console, SIGSEGV);
        fs.thaw();
        const bool finished = child.waitForFinished(30000);
        if (!finished)
            child.kill();
        err += child.readAllStandardError();
        QVERIFY2(err.startsWith("ready\n"), err.constData());
        QVERIFY(frozen);
        QVERIFY(stuck);
        QVERIFY(sent);
        QVERIFY(finished);
        const QString end = checkCrashEnd(child, err, {SIGSEGV});
        QVERIFY2(end.isEmpty(), qPrintable(end));
        QFile log(path);
        QVERIFY(log.open(QIODevice::ReadOnly));
        QCOMPARE(log.readAll(), QByteArray("1 log line dropped\n"));
    }

    // With standard output at its file-size limit, the lines that failed wait
    // for a text to carry their notice: a Qt warning for standard error is
    // written meanwhile, the notice not tried again and again in front of it.
    void fileSizeLimitWithAQtWarning()
    {
        QTemporaryDir dir;
        QProcess child;
        child.setStandardOutputFile(dir.filePath(QStringLiteral("console.log")));
        child.start(QStringLiteral(TARNWICK_LOGATEXIT), {QStringLiteral("fsize")});
        QVERIFY(child.waitForFinished(30000));
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 0);
        QCOMPARE(child.readAllStandardError(), QByteArray("a warning from Qt\n"));
        QFile log(dir.filePath(QStringLiteral("console.log")));
        QVERIFY(log.open(QIODevice::ReadOnly));
        QCOMPARE(log.readAll(), QByteArray());
    }

    // Qt's messages keep their place among the log's lines, on standard error.
    void qtMessagesInOrder_data()
    {
        QTest::addColumn<bool>("merged");
        QTest::newRow("2>&1") << true;
        QTest::newRow("standard error apart") << false;
    }
    void qtMessagesInOrder()
    {
        QFETCH(bool, merged);
        const int lines = 2000;
        QProcess child;
        if (merged)
            child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QStringLiteral(TARNWICK_LOGATEXIT), {QStringLiteral("qt"), QString::number(lines)});
        QVERIFY(child.waitForFinished(30000));
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 0);
        const QByteArray warning = "a warning from Qt\n";
        QByteArray log;
        for (int i = 0; i < lines; ++i)
            log += numberedLine("before", i) + '\n';
        if (merged)
            log += warning;
        for (int i = 0; i < lines; ++i)
            log += numberedLine("after", i) + '\n';
        QCOMPARE(child.readAllStandardOutput(), log);
        if (!merged)
            QCOMPARE(child.readAllStandardError(), warning);
    }

private:
    static constexpr int kLines = 4000;
    static constexpr int kLateLines = 1000;
    static constexpr int kLateMs = 100;
    // A thread that has stopped where it crashed holds the crash's write up
    // no time; one that it waits for in vain, its whole 500 ms.
    static constexpr int kStopWaitMs = 250;
};

QTEST_GUILESS_MAIN(LogAtExitTest)
#include "tst_logatexit.moc"
