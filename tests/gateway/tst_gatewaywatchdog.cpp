// The keep-alive watchdog with its real 1.5 s period: a gateway that falls
// silent is given up after 16 periods, and a client whose thread is busy for
// longer than a period keeps the link. Addresses .43.1 to .43.3 of the
// process's loopback block.

#include "dstargateway.h"
#include "fakegateway.h"
#include "gatewaytestaccess.h"
#include "stdoutcapture.h"
#include "testaddresses.h"

#include <QtTest>

namespace {

// The longest time without a keep-alive from the client within [fromNs, toNs].
qint64 longestKeepaliveGapMs(const FakeGateway &fake, qint64 fromNs, qint64 toNs)
{
    qint64 last = fromNs;
    qint64 longest = 0;
    for (const FakeGateway::Packet &p : fake.packets()) {
        if (p.data != FakeGateway::keepalive() || p.timeNs < fromNs || p.timeNs > toNs)
            continue;
        longest = qMax(longest, p.timeNs - last);
        last = p.timeNs;
    }
    return qMax(longest, toNs - last) / 1000000;
}

// Holds the calling thread, as a playback holds the worker's.
void busyFor(int ms)
{
    QThread::msleep(ulong(ms));
}

} // namespace

class TestGatewayWatchdog : public QObject
{
    Q_OBJECT

private:
    AppLogFile log;

private slots:
    void busyThreadKeepsTheLink()
    {
        FakeGateway fake(TestNet::host(43, 2));
        fake.setKeepaliveInterval(1000);
        QVERIFY(fake.start());
        qputenv("TARNWICK_NAME_SERVER", TestNet::addressBytes(43, 250));
        DStarGateway gw(&log);
        QStringList texts;
        connect(&gw, &DStarGateway::gwTextMessageReceived, &gw, [&texts](QString *m) {
            texts << *m;
            delete m;
        });
        int timeouts = 0;
        connect(&gw, &DStarGateway::gwTimeout, &gw, [&timeouts] { ++timeouts; });
        StdoutCapture out;
        gw.connectToGateway(QStringLiteral("N0CALL"), QStringLiteral("RX12"), QString(), QStringLiteral("W1AW"),
                            fake.address().toString());
        QTRY_COMPARE_WITH_TIMEOUT(DStarGatewayTestAccess::state(&gw), int(gwLoggedIn), 10000);
        out.take();

        // The gateway's keep-alives and a message arrive while the thread is busy.
        const qint64 from = FakeGateway::nowNs();
        fake.send(FakeGateway::framed(6, QByteArray("\x10\x00", 2) + "gwmsg=while busy" + '\0'));
        busyFor(6500);
        const qint64 to = FakeGateway::nowNs();
        QVERIFY2(longestKeepaliveGapMs(fake, from, to) < 4000,
                 qPrintable(QStringLiteral("no keep-alive for %1 ms").arg(longestKeepaliveGapMs(fake, from, to))));
        QVERIFY(texts.isEmpty());

        // Then it is heard: the message is acted on, and the watchdog counts
        // what arrived meanwhile.
        QTRY_COMPARE_WITH_TIMEOUT(texts, QStringList{QStringLiteral("while busy")}, 5000);
        QTest::qWait(300);
        QCOMPARE(out.text().count(QLatin1String("missed keepalive")), 0);
        QCOMPARE(timeouts, 0);
        QCOMPARE(DStarGatewayTestAccess::state(&gw), int(gwLoggedIn));
    }

    void floodWhileBusyIsBounded()
    {
        // More datagrams than are kept for a busy thread: the rest are
        // dropped and counted, and what was kept is acted on in order.
        FakeGateway fake(TestNet::host(43, 3));
        QVERIFY(fake.start());
        qputenv("TARNWICK_NAME_SERVER", TestNet::addressBytes(43, 250));
        DStarGateway gw(&log);
        StdoutCapture out;
        gw.connectToGateway(QStringLiteral("N0CALL"), QStringLiteral("RX12"), QString(), QStringLiteral("W1AW"),
                            fake.address().toString());
        QTRY_COMPARE_WITH_TIMEOUT(DStarGatewayTestAccess::state(&gw), int(gwLoggedIn), 10000);
        out.take();

        // Ten streams side by side, paced so that the socket's own buffer keeps up.
        const int perStream = GatewaySocketThread::kMaxWaiting / 10 + 60;
        const int sent = 10 * perStream;
        for (int s = 0; s < 10; ++s)
            fake.sendStream(QList<QByteArray>(perStream, FakeGateway::framed(1, QByteArray())), 1);
        busyFor(2000);
        QTRY_VERIFY_WITH_TIMEOUT(out.text().contains(QLatin1String("gateway packets dropped, too many waiting")),
                                 5000);
        const QStringList lines = out.lines();
        const int acted = int(lines.count(QStringLiteral("unknown packet type 1")));
        QVERIFY2(acted <= GatewaySocketThread::kMaxWaiting, qPrintable(QString::number(acted)));
        int dropped = 0;
        for (const QString &l : lines)
            if (l.endsWith(QLatin1String(" gateway packets dropped, too many waiting")))
                dropped += l.section(QLatin1Char(' '), 0, 0).toInt();
        QVERIFY(dropped > 0);
        QVERIFY(acted + dropped <= sent);
        QCOMPARE(DStarGatewayTestAccess::state(&gw), int(gwLoggedIn));
    }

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
