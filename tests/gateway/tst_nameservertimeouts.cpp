// The gateway-list exchange's waits, with their real timing. Addresses 127.0.45.x.

#include "dstargateway.h"
#include "fakenameserver.h"
#include "stdoutcapture.h"

#include <QtTest>

#include <memory>

class TestNameServerTimeouts : public QObject
{
    Q_OBJECT

private:
    AppLogFile log;

    // Runs one exchange and returns its log lines; *unavailable counts the failures.
    QStringList exchange(const QByteArray &nameServer, int *unavailable, QStringList *gateways)
    {
        qputenv("TARNWICK_NAME_SERVER", nameServer);
        DStarGateway gw(&log);
        connect(&gw, &DStarGateway::gatewayListUnavailable, &gw, [unavailable] { ++*unavailable; });
        connect(&gw, &DStarGateway::gatewayAdded, &gw,
                [gateways](const QString &c, const QString &) { *gateways << c; });
        StdoutCapture out;
        gw.requestGatewayList(QStringLiteral("N0CALL"), QStringLiteral("RX1"), QStringLiteral("FT1"),
                              QByteArray("WXIQ4"), QStringLiteral("1.0"), false);
        return out.lines();
    }

private slots:
    void silentServer()
    {
        FakeNameServer ns(QHostAddress(QStringLiteral("127.0.45.1")));
        ns.setReply(FakeNameServer::nsupdatePacket({{"W1AW", "10.0.0.1"}}));
        ns.setEnding(FakeNameServer::Ending::KeepOpen);
        QVERIFY(ns.start());
        int unavailable = 0;
        QStringList gateways;
        QCOMPARE(exchange(ns.hostAndPort(), &unavailable, &gateways),
                 QStringList{"Timeout reading from name server"});
        QCOMPARE(unavailable, 1);
        // The worker keeps what arrived before the silence.
        QCOMPARE(gateways, QStringList{"W1AW"});
    }

    void dribblingServerMeetsTheDeadline()
    {
        // One byte every 200 ms never lets a 5 s read wait expire; the whole
        // exchange still ends.
        FakeNameServer ns(QHostAddress(QStringLiteral("127.0.45.2")));
        QList<FakeNameServer::Gateway> list;
        for (int i = 0; i < 20; ++i)
            list << FakeNameServer::Gateway{"GW" + QByteArray::number(i), "10.0.0.1"};
        ns.setReply(FakeNameServer::nsupdatePacket(list));
        ns.setDribble(200);
        QVERIFY(ns.start());
        int unavailable = 0;
        QStringList gateways;
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(exchange(ns.hostAndPort(), &unavailable, &gateways),
                 QStringList{"Timeout reading from name server"});
        QCOMPARE(unavailable, 1);
        QVERIFY(clock.elapsed() >= 14000);
    }

    void unknownHostIsRetriedEachTime()
    {
        int unavailable = 0;
        QStringList gateways;
        const QStringList lines = exchange("no-such-host.invalid", &unavailable, &gateways);
        QCOMPARE(lines, (QStringList{"Cannot look up name server no-such-host.invalid",
                                     "Timeout connecting to name server"}));
        QCOMPARE(unavailable, 1);
    }
};

QTEST_GUILESS_MAIN(TestNameServerTimeouts)
#include "tst_nameservertimeouts.moc"
