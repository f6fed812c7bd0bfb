// The gateway-list exchange and the name server's messages against the
// loopback name server. Addresses .44.x of the process's own loopback block.

#include "dstargateway.h"
#include "fakenameserver.h"
#include "netstall.h"
#include "stdoutcapture.h"
#include "testaddresses.h"

#include <QHostInfo>
#include <QtTest>

#include <memory>

namespace {

using GW = FakeNameServer::Gateway;

// Wraps a gateway that uses the given name server and records what it reports: each added gateway
// as "callsign=address", each text message and how many times the list was unavailable.
struct Client
{
    Client(const QByteArray &nameServer, AppLogFile *log)
    {
        // The variable is set before the gateway is made because the lookup of the name server
        // starts as soon as the gateway exists (lookupOutlivedByItsClient waits for that lookup
        // without calling request).
        qputenv("TARNWICK_NAME_SERVER", nameServer);
        gw = std::make_unique<DStarGateway>(log);
        QObject::connect(gw.get(), &DStarGateway::gatewayAdded, gw.get(),
                         [this](const QString &c, const QString &a) { gateways << c + QLatin1Char('=') + a; });
        QObject::connect(gw.get(), &DStarGateway::gatewayListUnavailable, gw.get(), [this] { ++unavailable; });
        // The text arrives as a heap string the receiver owns, so it is copied and then deleted.
        QObject::connect(gw.get(), &DStarGateway::nsTextMessageReceived, gw.get(), [this](QString *m) {
            messages << *m;
            delete m;
        });
    }

    // Only the callsign and the flag vary; the other fields are fixed, and the request cuts them
    // to width, so "RX0001234" is sent as "RX000123".
    void request(const QString &callsign = QStringLiteral("N0CALL"), bool flag = false)
    {
        // The callers check the list and the log lines as soon as this returns, so they depend on
        // the TCP exchange being over by then; only the UDP copy is waited for.
        gw->requestGatewayList(callsign, QStringLiteral("RX0001234"), QStringLiteral("FT12"),
                               QByteArray("WXIQ4"), QStringLiteral("1.0.0"), flag);
    }

    std::unique_ptr<DStarGateway> gw;
    QStringList gateways;
    QStringList messages;
    int unavailable = 0;
};

// Builds one nsupdate packet with count records GW<i> = 10.0.0.<i> for i from first; listOf(4, 2)
// gives GW4 and GW5, and a count of 0 gives an 8-byte packet with no records.
QByteArray listOf(int first, int count)
{
    QList<GW> list;
    for (int i = first; i < first + count; ++i)
        list << GW{QByteArray("GW") + QByteArray::number(i), QByteArray("10.0.0.") + QByteArray::number(i)};
    return FakeNameServer::nsupdatePacket(list);
}

} // namespace

class TestNameServer : public QObject
{
    Q_OBJECT

private:
    // One log object is shared by every test case in the class.
    AppLogFile log;

private slots:
    void requestFields_data()
    {
        QTest::addColumn<int>("n");
        QTest::addColumn<QString>("callsign");
        QTest::addColumn<bool>("flag");
        // The first two bytes are a length word: 0x38 is 56, that is 4 header bytes plus the 8 + 8
        // + 8 + 12 + 16 field bytes.
        QTest::addColumn<QByteArray>("expected");
        // Fields 8, 8, 8, 12 and 16 bytes wide, blank-padded, cut to width.
        const QByteArray rest = QByteArray("RX000123") + "FT12    " + "WXIQ4       " + "1.0.0           ";
        // "N0CALL" is padded with two blanks to its 8 bytes.
        QTest::newRow("short fields") << 1 << "N0CALL" << false
                                      << QByteArray("\x38\xc0\x01\x01", 4) + "N0CALL  " + rest;
        // A nine-character callsign loses its last character to the 8-byte width.
        QTest::newRow("long callsign, flag") << 2 << "N0CALLXYZ" << true
                                             << QByteArray("\x38\xc0\x01\x02", 4) + "N0CALLXY" + rest;
    }

    void requestFields()
    {
        QFETCH(int, n);
        QFETCH(QString, callsign);
        QFETCH(bool, flag);
        QFETCH(QByteArray, expected);
        // Each row uses its own address .44.n, so no two rows share a server address.
        FakeNameServer ns(QHostAddress(TestNet::address(44, n)));
        ns.setReply(listOf(1, 1));
        QVERIFY(ns.start());
        Client c(ns.hostAndPort(), &log);
        StdoutCapture out;
        c.request(callsign, flag);
        QCOMPARE(ns.tcpRequests(), QList<QByteArray>{expected});
        QTRY_COMPARE_WITH_TIMEOUT(ns.udpRequests().size(), 1, 10000);
        // The UDP copy is the TCP request with bytes 2 and 3 set to 0x10 and 0x01, so
        // "\x38\xc0\x01\x01" becomes "\x38\xc0\x10\x01".
        QByteArray copy = expected;
        copy[2] = 0x10;
        copy[3] = 0x01;
        QCOMPARE(ns.udpRequests().first(), copy);
        QCOMPARE(ns.requestErrors(), QStringList());
        QCOMPARE(c.gateways, QStringList{"GW1=10.0.0.1"});
        QCOMPARE(out.lines(), QStringList{"Finished reading from name server"});
        QCOMPARE(c.unavailable, 0);
    }

    void listSplitAndJoined_data()
    {
        QTest::addColumn<int>("n");
        QTest::addColumn<QList<int>>("cuts");
        // Three packets: 8 + 26 * 3 = 86, then 8 (empty), then 8 + 26 * 2 = 60 bytes.
        QTest::newRow("all in one write") << 3 << QList<int>();
        // A cut at 1 splits the first framing word, and 87 falls one byte into the empty packet,
        // which starts at byte 86.
        QTest::newRow("cut inside the framing word") << 4 << QList<int>{1, 87};
        // Byte 40 lies in the first packet's second record (bytes 34 to 60), 100 in the header of
        // the third packet (which starts at 94), and 150 in its last record.
        QTest::newRow("cut inside a record") << 5 << QList<int>{40, 100, 150};
        // Every one of the first 9 bytes arrives as its own write, so the first header is rebuilt
        // a byte at a time.
        QTest::newRow("byte by byte, early") << 6 << QList<int>{1, 2, 3, 4, 5, 6, 7, 8, 9};
    }

    void listSplitAndJoined()
    {
        QFETCH(int, n);
        QFETCH(QList<int>, cuts);
        FakeNameServer ns(QHostAddress(TestNet::address(44, n)));
        ns.setReply(listOf(1, 3) + listOf(0, 0) + listOf(4, 2));
        ns.setCuts(cuts, 20);
        QVERIFY(ns.start());
        Client c(ns.hostAndPort(), &log);
        StdoutCapture out;
        c.request();
        // The empty middle packet adds nothing, and the records keep their order across packets.
        QCOMPARE(c.gateways, (QStringList{"GW1=10.0.0.1", "GW2=10.0.0.2", "GW3=10.0.0.3", "GW4=10.0.0.4",
                                          "GW5=10.0.0.5"}));
        QCOMPARE(out.lines(), QStringList{"Finished reading from name server"});
        QCOMPARE(c.unavailable, 0);
    }

    void listFaults_data()
    {
        QTest::addColumn<int>("n");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<int>("ending");
        QTest::addColumn<int>("resetAfter");
        QTest::addColumn<QStringList>("logLines");
        QTest::addColumn<int>("gateways");
        QTest::addColumn<bool>("unavailable");

        const QByteArray good = listOf(1, 2);
        const int close = int(FakeNameServer::Ending::Close);
        const int keepOpen = int(FakeNameServer::Ending::KeepOpen);
        const int reset = int(FakeNameServer::Ending::Reset);
        const QString finished = QStringLiteral("Finished reading from name server");
        // Bad framing ends the read without waiting for the close: the two gateways read before it
        // stay, yet the list is still reported unavailable.
        QTest::newRow("framed length 0") << 10 << good + QByteArray("\x00\xc0\x00\x00", 4) << keepOpen << -1
                                         << QStringList{"bad nsupdate packet framing, len 0"} << 2 << true;
        // The length is the low byte plus the low bits of the second byte times 256, so 0x01 with
        // 0xc4 gives 1 + 4 * 256 = 1025.
        QTest::newRow("framed length over the buffer")
            << 11 << good + QByteArray("\x01\xc4", 2) + QByteArray(2000, 'x') << keepOpen << -1
            << QStringList{"bad nsupdate packet framing, len 1025"} << 2 << true;
        // The reset comes 20 bytes into the second packet, so only the first packet's two gateways
        // are added.
        QTest::newRow("reset") << 12 << good + listOf(3, 2) << reset << int(good.size()) + 20
                               << QStringList{"Error reading from name server: Connection reset by peer"} << 2
                               << true;
        // A 9-byte packet cannot hold 8 header bytes plus whole 26-byte records; it is skipped,
        // the good packet after it is read, and the list counts as available.
        QTest::newRow("malformed packet is skipped") << 13 << QByteArray("\x09\xc0\0\0\0\0\0\0\0", 9) + good
                                                     << close << -1
                                                     << QStringList{"bad nsupdate packet format", finished} << 2
                                                     << false;
        // 260 packets of 39 records make 10140 records, which are cut at 10023; the list is still
        // treated as available.
        QByteArray many;
        for (int i = 0; i < 260; ++i)
            many += listOf(1, 39);
        QTest::newRow("too many records") << 14 << many << keepOpen << -1
                                          << QStringList{"too many gateways from name server, list cut at 10023"}
                                          << 10023 << false;
        // 40 of the 60 bytes of the last packet arrive; the fragment is logged after "Finished",
        // and the two gateways before it stay.
        QTest::newRow("closed inside a record") << 15 << good + listOf(3, 2).left(40) << close << -1
                                                << QStringList{finished,
                                                               "incomplete nsupdate packet at end of list, "
                                                               "40 bytes dropped"}
                                                << 2 << false;
        // A close with no records at all, like a list that holds only an empty packet, counts as
        // unavailable.
        QTest::newRow("closed without a record") << 16 << QByteArray() << close << -1
                                                 << QStringList{finished, "no gateways from name server"} << 0
                                                 << true;
        QTest::newRow("closed after an empty list") << 17 << listOf(0, 0) << close << -1
                                                    << QStringList{finished, "no gateways from name server"} << 0
                                                    << true;
    }

    void listFaults()
    {
        QFETCH(int, n);
        QFETCH(QByteArray, reply);
        QFETCH(int, ending);
        QFETCH(int, resetAfter);
        QFETCH(QStringList, logLines);
        QFETCH(int, gateways);
        QFETCH(bool, unavailable);
        FakeNameServer ns(QHostAddress(TestNet::address(44, n)));
        ns.setReply(reply);
        // A resetAfter of -1 is passed by the rows that do not reset.
        ns.setEnding(FakeNameServer::Ending(ending), resetAfter);
        QVERIFY(ns.start());
        Client c(ns.hostAndPort(), &log);
        StdoutCapture out;
        c.request();
        QCOMPARE(out.lines(), logLines);
        QCOMPARE(int(c.gateways.size()), gateways);
        QCOMPARE(c.unavailable, unavailable ? 1 : 0);
    }

    void noNameServer()
    {
        // Nothing listens there: the connection is refused at once.
        Client c(TestNet::addressBytes(44, 20), &log);
        StdoutCapture out;
        c.request();
        QCOMPARE(out.lines(), QStringList{"Timeout connecting to name server"});
        QCOMPARE(c.unavailable, 1);
    }

    void hostNameAndPort()
    {
        // Served where the name leads first (127.0.0.1 or ::1), on a port of its own.
        const QList<QHostAddress> addresses = QHostInfo::fromName(QStringLiteral("localhost")).addresses();
        QVERIFY(!addresses.isEmpty());
        // The "host:port" form is checked on a fixed port, at the first address the name resolves
        // to.
        FakeNameServer ns(addresses.first(), 20744);
        ns.setReply(listOf(7, 1));
        QVERIFY(ns.start());
        Client c("localhost:20744", &log);
        StdoutCapture out;
        c.request();
        QCOMPARE(c.gateways, QStringList{"GW7=10.0.0.7"});
    }

    void replyBeforeTheRequest()
    {
        // The server does not wait for the request: the list may come while
        // the client is still writing, and must not be lost.
        FakeNameServer ns(TestNet::host(44, 22));
        ns.setReply(listOf(1, 3));
        ns.setReplyFirst(true);
        QVERIFY(ns.start());
        // The list is there before the client has written its request.
        NetStall::pauseAfterConnect(ns.address(), ns.port(), 200);
        Client c(ns.hostAndPort(), &log);
        StdoutCapture out;
        c.request();
        QCOMPARE(c.gateways, (QStringList{"GW1=10.0.0.1", "GW2=10.0.0.2", "GW3=10.0.0.3"}));
        QCOMPARE(out.lines(), QStringList{"Finished reading from name server"});
        QCOMPARE(c.unavailable, 0);
        // The request is still written after the list is read, and the server gets it whole.
        QTRY_COMPARE_WITH_TIMEOUT(ns.tcpRequests().size(), 1, 10000);
        QCOMPARE(ns.requestErrors(), QStringList());
    }

    void lookupOutlivedByItsClient()
    {
        // The client goes while its start-up lookup is still in the resolver;
        // the late answer must find nothing of it (under the sanitizers a
        // callback left behind shows as a leak or a use after free).
        const NetStall::HeldLookup held("never.test");
        const int before = NetStall::lookupsStarted();
        {
            Client c("never.test", &log);
            QTRY_VERIFY_WITH_TIMEOUT(NetStall::lookupsStarted() > before, 10000);
        }
        // Once the held lookup is released, the test waits for the resolver to finish and then
        // flushes the posted events, so a late callback would run before the test ends.
        NetStall::release();
        QVERIFY(NetStall::waitLookupsIdle(10000));
        QTest::qWait(50);
        QCoreApplication::sendPostedEvents();
    }

    void textMessages()
    {
        FakeNameServer ns(TestNet::host(44, 21));
        ns.setReply(listOf(1, 1));
        QVERIFY(ns.start());
        Client c(ns.hostAndPort(), &log);
        StdoutCapture out;
        // Messages reach the client only once the server has seen the UDP copy, so the test waits
        // for it first.
        c.request(); // the UDP copy tells the server where messages go
        QTRY_COMPARE_WITH_TIMEOUT(ns.udpRequests().size(), 1, 10000);
        out.take();
        ns.sendMessage(FakeNameServer::nsmessagePacket("Net is up"));
        // A 5-byte packet with a single text byte is rejected as short and logged; the empty
        // message after it is still delivered as "".
        ns.sendMessage(QByteArray("\x05\xc0\x10\x00x", 5));
        ns.sendMessage(FakeNameServer::nsmessagePacket(""));
        QTRY_COMPARE_WITH_TIMEOUT(c.messages.size(), 2, 10000);
        QCOMPARE(c.messages, (QStringList{"Net is up", ""}));
        QCOMPARE(out.lines(), QStringList{"short nsmessage packet len"});
    }
};

QTEST_GUILESS_MAIN(TestNameServer)
#include "tst_nameserver.moc"
