// Logging from a thread that outlives main must not crash the exit.
#include <QProcess>
#include <QThread>
#include <QtTest>

#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

QByteArray numberedLine(const char *prefix, int i)
{
    return QStringLiteral("%1 %2 ").arg(QLatin1String(prefix)).arg(i, 4, 10, QLatin1Char('0')).toLatin1()
        + QByteArray(90, 'x');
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
            // A sanitizer build's report of the fault, without its slow symbols.
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("ASAN_OPTIONS"),
                       env.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":symbolize=0"));
            child.setProcessEnvironment(env);
            child.setChildProcessModifier([] {
                struct rlimit none = {0, 0};
                setrlimit(RLIMIT_CORE, &none);
            });
            child.start(QStringLiteral(TARNWICK_LOGATEXIT), {QStringLiteral("crash"), QString::number(lines), how});
            QVERIFY(child.waitForFinished(30000));
            const QByteArray err = child.readAllStandardError();
            // A sanitizer build's own handler, run after ours, reports the
            // fault and exits, or aborts (abort_on_error).
            if (err.contains("Sanitizer")) {
                QVERIFY2(err.contains("ERROR: AddressSanitizer"), err.constData());
                QVERIFY(child.exitStatus() == QProcess::CrashExit || child.exitCode() != 0);
            } else {
                QCOMPARE(child.exitStatus(), QProcess::CrashExit);
                QCOMPARE(child.exitCode(), signal);
            }
            const QByteArray text = child.readAllStandardOutput();
            QByteArray expected;
            for (int i = 0; i < lines; ++i)
                expected += numberedLine("line", i) + '\n';
            QCOMPARE(text, expected);
        }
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
};

QTEST_GUILESS_MAIN(LogAtExitTest)
#include "tst_logatexit.moc"
