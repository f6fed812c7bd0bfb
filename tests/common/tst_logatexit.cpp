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
    // console, and does not wait long for one that has stopped reading. The
    // console that reads starts only once the program has said it ends: it
    // gets the lines only if the end waits for them.
    void exitWithLinesWaiting_data()
    {
        QTest::addColumn<bool>("read");
        QTest::addColumn<QStringList>("arguments");
        // Far more than the one-page pipe holds, though all may wait.
        const QString lines = QString::number(kLines);
        const QStringList returns{QStringLiteral("burst"), lines};
        const QStringList ends{QStringLiteral("burst"), lines, QStringLiteral("end")};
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
        child.setChildProcessModifier([&] { dup2(fds[1], STDOUT_FILENO); });
        child.setReadChannel(QProcess::StandardError);
        child.start(QStringLiteral(TARNWICK_LOGATEXIT), arguments);
        ::close(fds[1]);
        QByteArray text;
        bool ending = false;
        if (read) {
            while (!ending && child.waitForReadyRead(30000))
                ending = child.readAllStandardError().contains("ending");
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
            QCOMPARE(lines.size(), kLines);
    }

private:
    static constexpr int kLines = 4000;
};

QTEST_GUILESS_MAIN(LogAtExitTest)
#include "tst_logatexit.moc"
