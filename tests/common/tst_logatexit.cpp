// Logging from a thread that outlives main must not crash the exit.
#include <QProcess>
#include <QtTest>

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
};

QTEST_GUILESS_MAIN(LogAtExitTest)
#include "tst_logatexit.moc"
