// The keep-alive watchdog with its real 1.5 s period: a gateway that falls
// silent is given up after 16 periods. Address .43.1 of the process's loopback block.

#include "dstargateway.h"
#include "fakegateway.h"
#include "gatewaytestaccess.h"
#include "stdoutcapture.h"
#include "testaddresses.h"

#include <QtTest>

class TestGatewayWatchdog : public QObject
{
    Q_OBJECT

private:
    AppLogFile log;

private slots:
    void silentGatewayTimesOut()
    {
        FakeGateway fake(TestNet::host(43, 1));
        QVERIFY(fake.start());
        qputenv("TARNWICK_NAME_SERVER", TestNet::addressBytes(43, 250));
        DStarGateway gw(&log);
        // Events go into the log so their order against the log lines shows.
        connect(&gw, &DStarGateway::gwTimeout, &gw, [this] { logLine(&log, QStringLiteral("EVENT timeout")); });
        connect(&gw, &DStarGateway::gwConnectionStateChange, &gw,
                [this](int s, const QString &m) { logLine(&log, QStringLiteral("EVENT %1 %2").arg(s).arg(m)); });
        StdoutCapture out;
        gw.connectToGateway(QStringLiteral("N0CALL"), QStringLiteral("RX12"), QString(), QStringLiteral("W1AW"),
                            fake.address().toString());
        QTRY_COMPARE_WITH_TIMEOUT(DStarGatewayTestAccess::state(&gw), int(gwLoggedIn), 10000);
        out.take();

        QTRY_VERIFY_WITH_TIMEOUT(out.text().contains("EVENT 7 Disconnecting..."), 60000);
        QStringList expected;
        for (int n = 1; n <= 16; ++n)
            expected << QStringLiteral("missed keepalive from gateway, count = %1").arg(n);
        expected << QStringLiteral("EVENT timeout") << QStringLiteral("EVENT 7 Disconnecting...");
        QCOMPARE(out.lines().mid(0, expected.size()), expected);

        // While the client waited it kept sending its own keep-alives.
        QVERIFY(fake.countOf(FakeGateway::keepalive()) >= 10);
        QTRY_COMPARE_WITH_TIMEOUT(DStarGatewayTestAccess::state(&gw), int(gwDisconnected), 10000);
    }
};

QTEST_GUILESS_MAIN(TestGatewayWatchdog)
#include "tst_gatewaywatchdog.moc"
