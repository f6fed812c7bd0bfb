// Logging from a thread that outlives main must not crash the exit.
#include <QProcess>
#include <QtTest>

#include <fcntl.h>
#include <unistd.h>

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
    // console, and does not wait long for one that has stopped reading.
    void exitWithLinesWaiting_data()
    {
        QTest::addColumn<bool>("read");
        QTest::addColumn<QStringList>("arguments");
        const QStringList returns{QStringLiteral("burst")};
        const QStringList ends{QStringLiteral("burst"), QStringLiteral("end")};
        QTest::newRow("console reads") << true << returns;
        QTest::newRow("console never reads") << false << returns;
        QTest::newRow("console reads, process ended") << true << ends;
        QTest::newRow("console never reads, process ended") << false << ends;
    }
    void exitWithLinesWaiting()
    {
        QFETCH(bool, read);
        QFETCH(QStringList, arguments);
        int fds[2] = {-1, -1};
        QVERIFY(pipe2(fds, O_CLOEXEC) == 0);
        QProcess child;
        if (!read)
            child.setChildProcessModifier([&] { dup2(fds[1], STDOUT_FILENO); });
        child.start(QStringLiteral(TARNWICK_LOGATEXIT), arguments);
        ::close(fds[1]);
        const bool finished = child.waitForFinished(30000);
        if (!finished)
            child.kill();
        QByteArray text;
        if (read) {
            text = child.readAllStandardOutput();
        } else {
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
        // Whole lines, from the first on, in order; all of them when read.
        QVERIFY(text.endsWith('\n'));
        const QList<QByteArray> lines = text.left(text.size() - 1).split('\n');
        for (int i = 0; i < lines.size(); ++i)
            QCOMPARE(lines[i], QStringLiteral("line %1 ").arg(i, 4, 10, QLatin1Char('0')).toLatin1() + QByteArray(90, 'x'));
        if (read)
            QCOMPARE(lines.size(), 1000);
    }
};

QTEST_GUILESS_MAIN(LogAtExitTest)
#include "tst_logatexit.moc"
