// The gateway-list exchange's waits, with their real timing. Addresses .45.x of the
// process's loopback block.

#include "dstargateway.h"
#include "fakenameserver.h"
#include "netstall.h"
#include "stdoutcapture.h"
#include "testaddresses.h"

#include <QtTest>

#include <functional>
#include <memory>
#include <thread>

class TestNameServerTimeouts : public QObject
{
    Q_OBJECT

private:
    AppLogFile log;

    // Runs one exchange and returns its log lines; *unavailable counts the
    // failures. beforeRequest, if given, is called with the client just
    // before the exchange, which goes by fetchNumber.
    QStringList exchange(const QByteArray &nameServer, int *unavailable, QStringList *gateways,
                         const std::function<void(DStarGateway *)> &beforeRequest = {},
                         quint64 fetchNumber = 0)
    {
        qputenv("TARNWICK_NAME_SERVER", nameServer);
        DStarGateway gw(&log);
        connect(&gw, &DStarGateway::gatewayListUnavailable, &gw, [unavailable] { ++*unavailable; });
        connect(&gw, &DStarGateway::gatewayAdded, &gw,
                [gateways](const QString &c, const QString &) { *gateways << c; });
        if (beforeRequest)
            beforeRequest(&gw);
        StdoutCapture out;
        gw.requestGatewayList(QStringLiteral("N0CALL"), QStringLiteral("RX1"), QStringLiteral("FT1"),
                              QByteArray("WXIQ4"), QStringLiteral("1.0"), false, fetchNumber);
        return out.lines();
    }

private slots:
    void silentServer()
    {
        FakeNameServer ns(TestNet::host(45, 1));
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
        // One byte every 200 ms never lets a 5 s read wait expire; a slow
        // lookup and a slow connect come out of the same 15 s, and the whole
        // exchange ends at that deadline.
        FakeNameServer ns(TestNet::host(45, 2));
        QList<FakeNameServer::Gateway> list;
        for (int i = 0; i < 20; ++i)
            list << FakeNameServer::Gateway{"GW" + QByteArray::number(i), "10.0.0.1"};
        ns.setReply(FakeNameServer::nsupdatePacket(list));
        ns.setDribble(200);
        QVERIFY(ns.start());
        NetStall::answerLookupLate("slow.test", ns.address(), 4000);
        NetStall::pauseAfterConnect(ns.address(), ns.port(), 3000);
        int unavailable = 0;
        QStringList gateways;
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(exchange("slow.test:" + QByteArray::number(ns.port()), &unavailable, &gateways),
                 QStringList{"Timeout reading from name server"});
        NetStall::pauseAfterConnect(ns.address(), ns.port(), 0);
        QCOMPARE(unavailable, 1);
        QVERIFY(clock.elapsed() >= 14000);
        // Lookup, connect and read one after the other would take 22 s.
        QVERIFY2(clock.elapsed() < 18000, qPrintable(QString::number(clock.elapsed())));
    }

    void lookupThatNeverAnswers()
    {
        // Each request waits 5 s for the same lookup; none is started beside it,
        // and the client may go before it answers.
        const NetStall::HeldLookup held("never.test");
        const int before = NetStall::lookupsStarted();
        {
            qputenv("TARNWICK_NAME_SERVER", "never.test");
            DStarGateway gw(&log);
            int unavailable = 0;
            connect(&gw, &DStarGateway::gatewayListUnavailable, &gw, [&unavailable] { ++unavailable; });
            for (int i = 0; i < 2; ++i) {
                StdoutCapture out;
                gw.requestGatewayList(QStringLiteral("N0CALL"), QStringLiteral("RX1"), QStringLiteral("FT1"),
                                      QByteArray("WXIQ4"), QStringLiteral("1.0"), false);
                QCOMPARE(out.lines(), (QStringList{"Cannot look up name server never.test",
                                                   "Timeout connecting to name server"}));
            }
            QCOMPARE(unavailable, 2);
            QCOMPARE(NetStall::lookupsStarted() - before, 1);
        }
    }

    void endOrCloseEndsTheFetch_data()
    {
        QTest::addColumn<QString>("stage");
        QTest::addColumn<bool>("byClose");
        const char *const stages[][2] = {{"asked before the fetch", "before"},
                                         {"lookup under way", "lookup"},
                                         {"connect under way", "connect"},
                                         {"list trickling in", "read"}};
        for (const bool byClose : {false, true}) {
            for (const auto &stage : stages)
                QTest::addRow("%s, %s", byClose ? "Close" : "program's end", stage[0])
                    << QString::fromLatin1(stage[1]) << byClose;
        }
    }

    // The program's end, or a Close of the open whose fetch it is, asked from
    // another thread, ends the fetch at once in whichever wait it is (each of
    // them would last 5 s, the list's reading 15 s, and end as a failure), or
    // at its start: one line, and no failure for the operator.
    void endOrCloseEndsTheFetch()
    {
        QFETCH(QString, stage);
        QFETCH(bool, byClose);
        const auto end = [byClose](DStarGateway *gw) {
            if (byClose)
                gw->endGatewayListFetchesUpTo(1);
            else
                gw->endGatewayListFetch();
        };
        FakeNameServer ns(TestNet::host(45, 5));
        ns.setReply(FakeNameServer::nsupdatePacket({{"W1AW", "10.0.0.1"}}));
        ns.setDribble(1000);
        ns.setEnding(FakeNameServer::Ending::KeepOpen);
        QVERIFY(ns.start());
        QByteArray server = ns.hostAndPort();
        std::unique_ptr<NetStall::HeldLookup> held;
        std::unique_ptr<NetStall::FullListener> full;
        std::function<bool()> inTheWait = [] { return true; };
        if (stage == QLatin1String("lookup")) {
            held = std::make_unique<NetStall::HeldLookup>("held.test");
            server = "held.test:" + QByteArray::number(ns.port());
            inTheWait = [] { return NetStall::lookupsPending() > 0; };
        } else if (stage == QLatin1String("connect")) {
            full = std::make_unique<NetStall::FullListener>(TestNet::host(45, 6), 20001);
            QVERIFY(full->ok());
            server = TestNet::address(45, 6).toLatin1() + ":20001";
        } else if (stage == QLatin1String("read")) {
            inTheWait = [&ns] { return !ns.tcpRequests().isEmpty(); };
        }

        std::thread ender;
        QElapsedTimer clock;
        int unavailable = 0;
        QStringList gateways;
        const QStringList lines = exchange(server, &unavailable, &gateways, [&](DStarGateway *gw) {
            clock.start();
            if (stage == QLatin1String("before")) {
                end(gw);
                return;
            }
            ender = std::thread([gw, inTheWait, end] {
                const QDeadlineTimer limit(10000);
                while (!inTheWait() && !limit.hasExpired())
                    QThread::msleep(10);
                QThread::msleep(200); // the fetch is in its wait by now, or about to be
                end(gw);
            });
        }, 1);
        if (ender.joinable())
            ender.join();
        const qint64 endedMs = clock.elapsed();
        qInfo("ended %lld ms after the exchange began", endedMs);
        QCOMPARE(lines, QStringList{byClose ? "Gateway list fetch ended: the access point is closing"
                                            : "Gateway list fetch ended: Tarnwick is ending"});
        // Some 200 ms after the exchange began; a wait that missed the end lasts 5 s.
        QVERIFY2(endedMs < 2000, qPrintable(QString::number(endedMs)));
        QCOMPARE(unavailable, 0);
        if (stage == QLatin1String("before"))
            QCOMPARE(ns.connectionCount(), 0);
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
