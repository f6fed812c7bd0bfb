// The keep-alive watchdog with its real 1.5 s period: a gateway that falls
// silent is given up after 16 periods, and a client whose thread is busy for
// longer than a period keeps the link, and what arrives meanwhile is kept
// within bounds; what is dropped is logged about once a second. Addresses
// .43.1 to .43.9 of the process's loopback block.

#include "dstargateway.h"
#include "fakegateway.h"
#include "gatewaytestaccess.h"
#include "stdoutcapture.h"
#include "testaddresses.h"

#include <QtTest>

#include <memory>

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

// Holds it until done() or for ms at most, taking no events; done()'s last answer.
template <typename Done>
bool busyUntil(Done done, int ms)
{
    QElapsedTimer held;
    held.start();
    while (!done()) {
        if (held.elapsed() > ms)
            return false;
        QThread::msleep(5);
    }
    return true;
}

// A link to the fake gateway at .43.<fourth>, logged in; out holds what is
// logged from then on.
struct Link
{
    explicit Link(int fourth) : fake(TestNet::host(43, fourth)) {}

    bool up(AppLogFile *log)
    {
        if (!fake.start())
            return false;
        qputenv("TARNWICK_NAME_SERVER", TestNet::addressBytes(43, 250));
        gw = std::make_unique<DStarGateway>(log);
        gw->connectToGateway(QStringLiteral("N0CALL"), QStringLiteral("RX12"), QString(), QStringLiteral("W1AW"),
                             fake.address().toString());
        const bool in = QTest::qWaitFor(
            [this] { return DStarGatewayTestAccess::state(gw.get()) == int(gwLoggedIn); }, 10000);
        out.take();
        return in;
    }

    FakeGateway fake;
    std::unique_ptr<DStarGateway> gw;
    StdoutCapture out;
};

// The sum of the counts of the log lines "<n> gateway packets dropped, <reason>".
int droppedIn(const QStringList &lines, const QString &reason)
{
    int dropped = 0;
    for (const QString &l : lines)
        if (l.endsWith(QLatin1String(" gateway packets dropped, ") + reason))
            dropped += l.section(QLatin1Char(' '), 0, 0).toInt();
    return dropped;
}

// How many of those lines there are.
int dropLines(const QStringList &lines, const QString &reason)
{
    return int(std::count_if(lines.begin(), lines.end(), [&reason](const QString &l) {
        return l.endsWith(QLatin1String(" gateway packets dropped, ") + reason);
    }));
}

// Longer than any datagram the link takes.
const QByteArray &oversized()
{
    static const QByteArray bytes(9000, '\x55');
    return bytes;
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
        Link link(3);
        QVERIFY(link.up(&log));
        FakeGateway &fake = link.fake;
        DStarGateway &gw = *link.gw;
        StdoutCapture &out = link.out;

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
        const int dropped = droppedIn(lines, QStringLiteral("too many waiting"));
        QVERIFY(dropped > 0);
        QVERIFY(acted + dropped <= sent);
        QCOMPARE(DStarGatewayTestAccess::state(&gw), int(gwLoggedIn));
    }

    void oversizedFloodIsDroppedAtRead()
    {
        // Datagrams longer than any the link takes, while its thread is busy:
        // none waits for it, and a voice packet after them is still relayed.
        Link link(4);
        QVERIFY(link.up(&log));
        FakeGateway &fake = link.fake;
        DStarGateway &gw = *link.gw;
        int voice = 0;
        connect(&gw, &DStarGateway::gwVoiceDataReceived, &gw, [&voice](cmd12_t *c, int length) {
            voice += length == gwvd::kVoiceCmd12Length;
            delete c;
        });

        const int sent = 64;
        for (int i = 0; i < sent; ++i)
            fake.send(QByteArray(65507, '\x55'));
        const QByteArray frame = FakeGateway::voicePacket(0x4321, 0, voiceframe_t{});
        // The socket's own buffer holds only a few of those: the frame, sent
        // after them, goes again until one is read.
        bool read = false;
        for (int tries = 0; tries < 20 && !read; ++tries) {
            fake.send(frame);
            read = busyUntil([&gw] { return DStarGatewayTestAccess::waiting(&gw).datagrams > 0; }, 500);
        }
        QVERIFY(read);
        const DStarGatewayTestAccess::Waiting held = DStarGatewayTestAccess::waiting(&gw);
        QCOMPARE(held.bytes, held.datagrams * frame.size());
        QVERIFY2(held.dropped.tooLong > 0 && held.dropped.tooLong <= sent,
                 qPrintable(QString::number(held.dropped.tooLong)));
        QCOMPARE(held.dropped.tooMany, 0);

        QTRY_COMPARE_WITH_TIMEOUT(voice, held.datagrams, 5000);
        QTRY_COMPARE_WITH_TIMEOUT(droppedIn(link.out.lines(), QStringLiteral("too long")), held.dropped.tooLong,
                                  3000);
        QCOMPARE(droppedIn(link.out.lines(), QStringLiteral("too many waiting")), 0);
        QCOMPARE(DStarGatewayTestAccess::state(&gw), int(gwLoggedIn));
    }

    void longestPacketsAreBoundedByBytes()
    {
        // The longest packets the link takes, more of their bytes than are
        // kept for a busy thread: what waits stays within the byte bound, is
        // all acted on, and its room is given back.
        Link link(5);
        QVERIFY(link.up(&log));
        DStarGateway &gw = *link.gw;

        const QByteArray longest = FakeGateway::framed(1, QByteArray(gwvd::kLongestPacketLength - 2, 'x'));
        QCOMPARE(longest.size(), qsizetype(gwvd::kLongestPacketLength));
        const int fit = int(GatewaySocketThread::kMaxWaitingBytes / longest.size());
        // Paced rounds until some are dropped, each read before the next (or
        // given up on when the socket's own buffer lost some of it).
        DStarGatewayTestAccess::Waiting held;
        for (int sent = 32; held.dropped.tooMany == 0 && sent <= 4 * fit; sent += 32) {
            link.fake.sendStream(QList<QByteArray>(32, longest), 1);
            busyUntil(
                [&gw, &held, sent] {
                    held = DStarGatewayTestAccess::waiting(&gw);
                    return held.datagrams + held.dropped.tooMany >= sent;
                },
                5000);
        }
        QVERIFY2(held.bytes <= GatewaySocketThread::kMaxWaitingBytes, qPrintable(QString::number(held.bytes)));
        QCOMPARE(held.bytes, held.datagrams * longest.size());
        QCOMPARE(held.datagrams, fit);
        QVERIFY(held.dropped.tooMany > 0);
        QCOMPARE(held.dropped.tooLong, 0);

        QTRY_COMPARE_WITH_TIMEOUT(int(link.out.lines().count(QStringLiteral("unknown packet type 1"))), fit, 5000);
        QTRY_COMPARE_WITH_TIMEOUT(droppedIn(link.out.lines(), QStringLiteral("too many waiting")),
                                  held.dropped.tooMany, 3000);
        const DStarGatewayTestAccess::Waiting drained = DStarGatewayTestAccess::waiting(&gw);
        QCOMPARE(drained.datagrams, 0);
        QVERIFY2(drained.capacity < held.capacity, qPrintable(QString::number(drained.capacity)));
        QCOMPARE(DStarGatewayTestAccess::state(&gw), int(gwLoggedIn));
    }

    void oversizedFloodIsLoggedOnceASecond()
    {
        // Oversized datagrams for some 2.5 s while the link's thread is free
        // to take them: about one line a second tells of them, every one
        // counted once, and keep-alives and voice pass as before.
        Link link(6);
        link.fake.setKeepaliveInterval(500);
        QVERIFY(link.up(&log));
        FakeGateway &fake = link.fake;
        DStarGateway *gw = link.gw.get();
        QVERIFY(DStarGatewayTestAccess::socketBufferDrops(gw) >= 0);
        int voice = 0;
        connect(gw, &DStarGateway::gwVoiceDataReceived, gw, [&voice](cmd12_t *c, int) {
            ++voice;
            delete c;
        });

        QElapsedTimer clock;
        clock.start();
        const qint64 from = FakeGateway::nowNs();
        const int streams = 4;
        const int perStream = 2500;
        const int sent = streams * perStream;
        for (int s = 0; s < streams; ++s)
            fake.sendStream(QList<QByteArray>(perStream, oversized()), 1);
        // Those the socket's own buffer had no room for never reached the link.
        const auto read = [gw, sent] { return sent - int(DStarGatewayTestAccess::socketBufferDrops(gw)); };
        const QString tooLong = QStringLiteral("too long");
        QTRY_COMPARE_WITH_TIMEOUT(droppedIn(link.out.lines(), tooLong), read(), 20000);
        const qint64 to = FakeGateway::nowNs();
        // Nothing is counted twice: no line comes after the last count.
        QTest::qWait(1500);
        const QStringList lines = link.out.lines();
        QCOMPARE(droppedIn(lines, tooLong), read());
        const qint64 seconds = clock.elapsed() / 1000;
        QVERIFY2(dropLines(lines, tooLong) <= seconds + 2,
                 qPrintable(QStringLiteral("%1 lines in %2 s").arg(dropLines(lines, tooLong)).arg(seconds)));
        QCOMPARE(dropLines(lines, QStringLiteral("too many waiting")), 0);

        // The gateway's keep-alives reached the link, ours the gateway, and voice still does.
        QCOMPARE(lines.filter(QStringLiteral("missed keepalive")), QStringList());
        QVERIFY2(longestKeepaliveGapMs(fake, from, to) < 3000,
                 qPrintable(QStringLiteral("no keep-alive for %1 ms").arg(longestKeepaliveGapMs(fake, from, to))));
        fake.send(FakeGateway::voicePacket(0x4321, 0, voiceframe_t{}));
        QTRY_COMPARE_WITH_TIMEOUT(voice, 1, 5000);
        QCOMPARE(DStarGatewayTestAccess::state(gw), int(gwLoggedIn));
    }

    void leftOverDropsAreLogged_data()
    {
        QTest::addColumn<QString>("then");
        QTest::newRow("drops stop") << QStringLiteral("stop");
        QTest::newRow("gateway object deleted") << QStringLiteral("delete");
        QTest::newRow("gateway ends the link") << QStringLiteral("gateway");
    }

    // Drops that wait for their line (one went out less than a second
    // before), and drops the socket thread has not handed over yet: when no
    // more come they are logged a second after the last line, and when the
    // link ends they are logged then; each is counted once.
    void leftOverDropsAreLogged()
    {
        QFETCH(QString, then);
        Link link(7);
        QVERIFY(link.up(&log));
        DStarGateway *gw = link.gw.get();
        QVERIFY(DStarGatewayTestAccess::socketBufferDrops(gw) >= 0);
        int sent = 0;
        int taken = 0; // by the link, logged or not
        const auto send = [&link, &sent](int n) {
            link.fake.sendStream(QList<QByteArray>(n, oversized()), 1);
            sent += n;
        };
        // Every one sent was read and counted, or lost in the socket's buffer.
        const auto allRead = [gw, &sent, &taken] {
            return DStarGatewayTestAccess::waiting(gw).dropped.tooLong
                + DStarGatewayTestAccess::socketBufferDrops(gw) == sent - taken;
        };
        const QString tooLong = QStringLiteral("too long");

        send(1);
        QTRY_COMPARE_WITH_TIMEOUT(droppedIn(link.out.lines(), tooLong), 1, 5000);
        taken = 1;
        // Taken within the second: they wait for the next line.
        send(10);
        QVERIFY(busyUntil(allRead, 5000));
        DStarGatewayTestAccess::takeWaiting(gw);
        taken = sent - int(DStarGatewayTestAccess::socketBufferDrops(gw));
        QCOMPARE(dropLines(link.out.lines(), tooLong), 1);
        // Not taken yet.
        send(10);
        QVERIFY(busyUntil(allRead, 5000));
        const int read = sent - int(DStarGatewayTestAccess::socketBufferDrops(gw));

        if (then == QLatin1String("stop")) {
            QTRY_COMPARE_WITH_TIMEOUT(droppedIn(link.out.lines(), tooLong), read, 3000);
        } else if (then == QLatin1String("gateway")) {
            link.fake.send(FakeGateway::disconnectRequest()); // the gateway's own disconnect
            QVERIFY(busyUntil([gw] { return DStarGatewayTestAccess::waiting(gw).datagrams > 0; }, 5000));
            DStarGatewayTestAccess::takeWaiting(gw);
            QCOMPARE(DStarGatewayTestAccess::state(gw), int(gwDisconnected));
        } else {
            link.gw.reset();
        }
        const QStringList lines = link.out.lines();
        QCOMPARE(droppedIn(lines, tooLong), read);
        QCOMPARE(dropLines(lines, tooLong), 2);
    }

    void moreBytesThanTheBoundPassThroughALinkThatKeepsUp()
    {
        // Half as many bytes again as are kept for the link, in the longest
        // packets it takes, while it takes them: each one taken gives its room
        // back, so none is dropped.
        Link link(8);
        QVERIFY(link.up(&log));
        DStarGateway *gw = link.gw.get();
        QVERIFY(DStarGatewayTestAccess::socketBufferDrops(gw) >= 0);
        const QByteArray longest = FakeGateway::framed(1, QByteArray(gwvd::kLongestPacketLength - 2, 'x'));
        const int sent = int(GatewaySocketThread::kMaxWaitingBytes * 3 / 2 / longest.size());
        link.fake.sendStream(QList<QByteArray>(sent, longest), 1);
        const auto acted = [&link] { return int(link.out.lines().count(QStringLiteral("unknown packet type 1"))); };
        const auto read = [gw, sent] { return sent - int(DStarGatewayTestAccess::socketBufferDrops(gw)); };
        const QString tooMany = QStringLiteral("too many waiting");
        QTRY_VERIFY_WITH_TIMEOUT(acted() == read() || dropLines(link.out.lines(), tooMany) > 0, 10000);
        QCOMPARE(droppedIn(link.out.lines(), tooMany), 0);
        QCOMPARE(acted(), read());
        QVERIFY2(qsizetype(acted()) * longest.size() > GatewaySocketThread::kMaxWaitingBytes,
                 qPrintable(QString::number(acted())));
    }

    void keepalivesGoOnAfterTheThreadWasHeld()
    {
        // The socket thread held for over two periods, as a suspend or a
        // stopped process holds it: once free it sends the keep-alive that is
        // due, and the next ones at their period from then.
        Link link(9);
        QVERIFY(link.up(&log));
        const int periodMs = 1500;
        DStarGatewayTestAccess::holdSocketThread(link.gw.get(), 2 * periodMs + 300);
        const qint64 from = FakeGateway::nowNs();
        QTest::qWait(3 * periodMs);
        const qint64 to = FakeGateway::nowNs();
        const qint64 gap = longestKeepaliveGapMs(link.fake, from, to);
        QVERIFY2(gap < periodMs * 3 / 2, qPrintable(QStringLiteral("no keep-alive for %1 ms").arg(gap)));
        QCOMPARE(DStarGatewayTestAccess::state(link.gw.get()), int(gwLoggedIn));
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
