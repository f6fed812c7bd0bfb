// The gateway link against the loopback gateway: login, keep-alives, sending
// and receiving. Each test has its own .41.x address in the process's loopback block.

#include "dstargateway.h"
#include "fakegateway.h"
#include "gatewaytestaccess.h"
#include "stdoutcapture.h"
#include "testaddresses.h"

#include <QUdpSocket>
#include <QtTest>

#include <algorithm>
#include <cstring>
#include <memory>

namespace {

struct Link
{
    explicit Link(int n, AppLogFile *log) : fake(QHostAddress(TestNet::address(41, n)))
    {
        qputenv("TARNWICK_NAME_SERVER", TestNet::addressBytes(41, 250));
        gw = std::make_unique<DStarGateway>(log);
        QObject::connect(gw.get(), &DStarGateway::gwConnectionStateChange, gw.get(),
                         [this](int s, const QString &m) { states << QStringLiteral("%1 %2").arg(s).arg(m); });
        QObject::connect(gw.get(), &DStarGateway::gwLoginComplete, gw.get(),
                         [this](bool t) { logins << t; });
        QObject::connect(gw.get(), &DStarGateway::gwVoiceDataReceived, gw.get(), [this](cmd12_t *c, int len) {
            records << QByteArray(reinterpret_cast<const char *>(c), len);
            delete c;
        });
    }

    QString host() const { return fake.address().toString(); }

    void connect() { gw->connectToGateway(QStringLiteral("N0CALLXYZ"), QStringLiteral("RX12"), QString(),
                                          QStringLiteral("W1AW"), host()); }

    FakeGateway fake;
    std::unique_ptr<DStarGateway> gw;
    QStringList states;
    QList<bool> logins;
    QList<QByteArray> records;
};

gwvdproto_t headerRecord()
{
    gwvdproto_t r;
    DStarGateway::buildHeaderPacket(&r, 0, 0, 0, "N0CALL", "Ruxa", "CQCQCQ  ", "N0CALL  ", "W1AW   B");
    return r;
}

gwvdproto_t voiceRecord(unsigned char seq)
{
    gwvdproto_t r = headerRecord();
    r.type = gwvd::kVoiceType;
    r.cmd12.strseq = seq;
    std::memset(&r.cmd12.frame, seq, sizeof r.cmd12.frame);
    return r;
}

} // namespace

class TestGatewayLink : public QObject
{
    Q_OBJECT

private:
    AppLogFile log;

    // Brings a link up to state 6.
    bool linkUp(Link &l)
    {
        if (!l.fake.start())
            return false;
        l.connect();
        return QTest::qWaitFor([&] { return DStarGatewayTestAccess::state(l.gw.get()) == gwLoggedIn; }, 10000);
    }

    // Queues a header and three voice packets, the last one a call's end,
    // then looks (without the event loop) until the header's copies and
    // `voice` voice packets are out: the writer holds the next one for its
    // spacing, a window of 15 ms.
    static void queueCall(Link &l, int voice)
    {
        const gwvdproto_t header = headerRecord();
        l.gw->sendVDPacket(&header);
        for (int k = 1; k <= 3; ++k) {
            const gwvdproto_t record = voiceRecord(uchar(k == 3 ? k | dstar::kLastFrameFlag : k));
            l.gw->sendVDPacket(&record);
        }
        QElapsedTimer wait;
        wait.start();
        while (l.fake.voiceDataPackets().size() < 5 + voice && wait.elapsed() < 10000)
            QThread::usleep(200);
    }

    bool linkDown(Link &l)
    {
        l.gw->disconnectFromGateway();
        return QTest::qWaitFor([&] { return DStarGatewayTestAccess::state(l.gw.get()) == gwDisconnected; }, 10000);
    }

private slots:
    void loginAccepted_data()
    {
        QTest::addColumn<int>("n");
        QTest::addColumn<int>("reply");
        QTest::addColumn<char>("letter");
        QTest::addColumn<bool>("canTransmit");
        QTest::addColumn<QString>("logLine");
        QTest::newRow("OKRW") << 1 << int(FakeGateway::LoginReply::AcceptReadWrite) << 'W' << true
                              << "login OK, transmit permitted";
        QTest::newRow("OKR + other letter") << 2 << int(FakeGateway::LoginReply::AcceptReadOnly) << 'R' << false
                                            << "login OK, transmit not permitted";
    }

    void loginAccepted()
    {
        QFETCH(int, n);
        QFETCH(int, reply);
        QFETCH(char, letter);
        QFETCH(bool, canTransmit);
        QFETCH(QString, logLine);
        Link l(n, &log);
        l.fake.setLoginReply(FakeGateway::LoginReply(reply), letter);
        StdoutCapture out;
        QVERIFY(linkUp(l));
        QCOMPARE(l.states, (QStringList{"2 Connecting to W1AW", "4 Authenticating...", "6 Connected"}));
        QCOMPARE(l.logins, QList<bool>{canTransmit});
        QVERIFY(QString::fromLocal8Bit(out.text()).contains(logLine));
        QVERIFY(DStarGatewayTestAccess::writerRunning(l.gw.get()));

        const QList<FakeGateway::Packet> sent = l.fake.packets();
        QVERIFY(sent.size() >= 2);
        QCOMPARE(sent[0].data, FakeGateway::connectRequest());
        // Callsign cut to 8, empty second field all zeros, short serial padded with zeros.
        QCOMPARE(sent[1].data, QByteArray("\x1c\xc0\x04\x00" "N0CALLXY" "\0\0\0\0\0\0\0\0" "RX12\0\0\0\0", 28));

        // The client keeps the link alive every 1.5 s.
        QTRY_VERIFY_WITH_TIMEOUT(l.fake.countOf(FakeGateway::keepalive()) >= 1, 10000);

        // A second connect while linked does nothing.
        const int before = l.fake.countOf(FakeGateway::connectRequest());
        l.states.clear();
        l.connect();
        QCOMPARE(l.states, QStringList());
        QCOMPARE(l.fake.countOf(FakeGateway::connectRequest()), before);

        QVERIFY(linkDown(l));
        QCOMPARE(l.states.size(), 2);
        QCOMPARE(l.states[0], QStringLiteral("7 Disconnecting..."));
        const QRegularExpression disconnected(QStringLiteral("^1 Disconnected \\([1-9][0-9]* seconds\\)$"));
        QVERIFY2(disconnected.match(l.states[1]).hasMatch(), qPrintable(l.states[1]));
        QTRY_COMPARE_WITH_TIMEOUT(l.fake.countOf(FakeGateway::disconnectRequest()), 2, 10000);
        QVERIFY(out.lines().contains(l.states[1].mid(2)));

        // Disconnecting again only logs.
        l.states.clear();
        out.take();
        l.gw->disconnectFromGateway();
        QCOMPARE(l.states, QStringList());
        QCOMPARE(out.text(), QByteArray("Disconnect request when already disconnected\n"));
    }

    void loginRefused_data()
    {
        QTest::addColumn<int>("n");
        QTest::addColumn<int>("reply");
        QTest::addColumn<QByteArray>("custom");
        QTest::addColumn<QString>("logLine");
        QTest::addColumn<QString>("reason");
        QTest::newRow("FAIL") << 3 << int(FakeGateway::LoginReply::Fail) << QByteArray() << "login failed"
                              << "7 Gateway login failed";
        QTest::newRow("BUSY") << 4 << int(FakeGateway::LoginReply::Busy) << QByteArray()
                              << "login failed, repeater busy" << "7 Gateway busy";
        QTest::newRow("other") << 5 << int(FakeGateway::LoginReply::Custom) << QByteArray("OXRW")
                               << "unknown login response from gateway" << "7 Gateway response unknown";
    }

    void loginRefused()
    {
        QFETCH(int, n);
        QFETCH(int, reply);
        QFETCH(QByteArray, custom);
        QFETCH(QString, logLine);
        QFETCH(QString, reason);
        Link l(n, &log);
        l.fake.setLoginReply(FakeGateway::LoginReply(reply), 'R', custom);
        QVERIFY(l.fake.start());
        StdoutCapture out;
        l.connect();
        QTRY_VERIFY_WITH_TIMEOUT(DStarGatewayTestAccess::state(l.gw.get()) == gwDisconnected, 10000);
        QCOMPARE(l.states, (QStringList{"2 Connecting to W1AW", "4 Authenticating...", "7 Disconnecting...",
                                        reason, "1 Disconnected (0 seconds)"}));
        QVERIFY(l.logins.isEmpty());
        QVERIFY(out.lines().contains(logLine));
    }

    void sendingIsPacedAndCopied()
    {
        Link l(6, &log);
        QVERIFY(linkUp(l));
        l.fake.clearPackets();
        const gwvdproto_t header = headerRecord();
        const qint64 t0 = FakeGateway::nowNs();
        l.gw->sendVDPacket(&header);
        for (int k = 1; k <= 4; ++k) {
            const gwvdproto_t voice = voiceRecord(k);
            l.gw->sendVDPacket(&voice);
        }
        QTRY_COMPARE_WITH_TIMEOUT(l.fake.voiceDataPackets().size(), 9, 10000);
        const QList<FakeGateway::Packet> got = l.fake.voiceDataPackets();
        const QByteArray expectedHeader = QByteArray("\x3a\x80", 2)
            + QByteArray(reinterpret_cast<const char *>(&header), 56);
        // Only lower bounds, counted from the call: a busy machine can only
        // make packets later. Header copy i cannot leave before i spacings of
        // 1 ms, voice k not before 15 ms after the last copy and k - 1 voice
        // spacings more.
        for (int i = 0; i < 5; ++i) {
            QCOMPARE(got[i].data, expectedHeader);
            QVERIFY2(got[i].timeNs - t0 >= qint64(i) * 1000000,
                     qPrintable(QStringLiteral("header copy %1 after %2 ns").arg(i).arg(got[i].timeNs - t0)));
        }
        for (int k = 1; k <= 4; ++k) {
            const FakeGateway::Packet &p = got[4 + k];
            QCOMPARE(p.length(), 29);
            QCOMPARE(p.data.left(2), QByteArray("\x1d\x80", 2));
            QCOMPARE(int(p.data[16]), k);
            QVERIFY2(p.timeNs - t0 >= 4000000 + qint64(k) * 15000000,
                     qPrintable(QStringLiteral("voice %1 after %2 ns").arg(k).arg(p.timeNs - t0)));
        }
        QVERIFY(linkDown(l));
    }

    void nothingQueuedOutsideLogin()
    {
        Link l(7, &log);
        l.fake.setLoginReply(FakeGateway::LoginReply::Silent);
        QVERIFY(l.fake.start());
        l.connect();
        QTRY_COMPARE_WITH_TIMEOUT(DStarGatewayTestAccess::state(l.gw.get()), int(gwAuthenticating), 10000);
        StdoutCapture out;
        const gwvdproto_t voice = voiceRecord(1);
        l.gw->sendVDPacket(&voice);
        QCOMPARE(DStarGatewayTestAccess::queued(l.gw.get()), 0);
        l.gw->disconnectFromGateway();
        l.gw->sendVDPacket(&voice);
        QCOMPARE(DStarGatewayTestAccess::queued(l.gw.get()), 0);
        QCOMPARE(out.lines(), QStringList());
        l.gw->requestGatewayInfo();
    }

    void flushDropsWhatTheWriterHolds()
    {
        Link l(8, &log);
        QVERIFY(linkUp(l));
        l.fake.clearPackets();
        // The link stays open (no acknowledgement), so only the flush can
        // stop the writer.
        l.fake.setAckDisconnect(false);
        queueCall(l, 0);
        l.gw->disconnectFromGateway();
        QTest::qWait(100);
        QCOMPARE(DStarGatewayTestAccess::state(l.gw.get()), int(gwDisconnecting));
        const QList<FakeGateway::Packet> got = l.fake.packets();
        int firstDisconnect = -1;
        for (int i = 0; i < got.size(); ++i)
            if (got[i].data == FakeGateway::disconnectRequest() && firstDisconnect < 0)
                firstDisconnect = i;
        QVERIFY(firstDisconnect >= 0);
        for (int i = firstDisconnect; i < got.size(); ++i)
            QVERIFY2(!got[i].isVoice() && !got[i].isHeader(), "voice/data sent after the flush");
    }

    void waitCoversThePacketTheWriterHolds()
    {
        // The worker waits for a call's last packet to leave, then unlinks,
        // which drops what is queued and what the writer holds: the wait
        // covers the packet taken from the queue and held for its spacing.
        Link l(12, &log);
        QVERIFY(linkUp(l));
        l.fake.clearPackets();
        // Once the second voice packet is out, the queue is empty.
        queueCall(l, 2);
        QVERIFY(l.gw->waitUntilSent(1000, 10000));
        l.gw->disconnectFromGateway();
        QTRY_VERIFY_WITH_TIMEOUT(l.fake.countOf(FakeGateway::disconnectRequest()) >= 1, 10000);
        QList<FakeGateway::Packet> got = l.fake.packets();
        got.erase(std::find_if(got.begin(), got.end(),
                               [](const FakeGateway::Packet &p) { return p.data == FakeGateway::disconnectRequest(); }),
                  got.end());
        got.removeIf([](const FakeGateway::Packet &p) { return !p.isVoice(); });
        QCOMPARE(got.size(), 3);
        QCOMPARE(uchar(got.last().data.at(16)), uchar(3 | dstar::kLastFrameFlag));
        QTRY_COMPARE_WITH_TIMEOUT(DStarGatewayTestAccess::state(l.gw.get()), int(gwDisconnected), 10000);
    }

    void waitFollowsWhatIsQueued()
    {
        // Three seconds of voice at the writer's spacing: the wait goes on
        // while packets leave, past a stall bound shorter than the whole.
        Link l(13, &log);
        QVERIFY(linkUp(l));
        l.fake.clearPackets();
        const int count = 200;
        for (int k = 0; k < count; ++k) {
            const gwvdproto_t voice = voiceRecord(uchar(k % dstar::kSuperframeFrames));
            l.gw->sendVDPacket(&voice);
        }
        QVERIFY(l.gw->waitUntilSent(2000, 60000));
        QTRY_COMPARE_WITH_TIMEOUT(l.fake.voiceDataPackets().size(), count, 10000);
        QVERIFY(linkDown(l));

        // A writer that gets nothing through ends the wait at its stall bound,
        // well before the cap.
        GatewaySender stuck;
        stuck.enqueue(QByteArray("\x1d\x80", 2), 1);
        QElapsedTimer waited;
        waited.start();
        QVERIFY(!stuck.waitUntilSent(200, QDeadlineTimer(30000)));
        QVERIFY2(waited.elapsed() < 15000, qPrintable(QString::number(waited.elapsed())));
    }

    void receivesStreamAndInformation()
    {
        Link l(9, &log);
        QVERIFY(linkUp(l));
        radioheader_t h;
        dstar::makeStationHeader(&h, QStringLiteral("W1AW"));
        QList<QByteArray> stream{FakeGateway::headerPacket(0x1234, h)};
        for (int k = 0; k < 5; ++k)
            stream << FakeGateway::voicePacket(0x1234, quint8(k), dstar::kEndFrame, k == 2);
        l.fake.sendStream(stream, 20);
        QTRY_COMPARE_WITH_TIMEOUT(l.records.size(), 6, 10000);
        QCOMPARE(l.records[0].size(), 48);
        QCOMPARE(l.records[0], stream[0].mid(10));
        for (int k = 1; k < 6; ++k)
            QCOMPARE(l.records[k], stream[k].mid(10, 19));

        l.fake.clearPackets();
        l.gw->requestGatewayInfo();
        QTRY_COMPARE_WITH_TIMEOUT(l.fake.packets().size(), 5, 10000);
        QStringList codes;
        for (const FakeGateway::Packet &p : l.fake.packets())
            codes << QString::fromLatin1(p.data.toHex());
        QCOMPARE(codes, (QStringList{"04c00300", "04c00500", "04c00600", "04c00700", "04c00800"}));
        QVERIFY(linkDown(l));
    }

    void gatewayEndsTheLink()
    {
        Link l(11, &log);
        int ended = 0;
        QObject::connect(l.gw.get(), &DStarGateway::gwDisconnectedByGateway, l.gw.get(), [&] { ++ended; });
        QVERIFY(linkUp(l));
        const FakeGateway::Packet first = l.fake.packets().first();
        l.states.clear();
        StdoutCapture out;

        // The disconnect from a stranger's address ends nothing.
        QUdpSocket stranger;
        QVERIFY(stranger.bind(TestNet::host(41, 111), 20001));
        stranger.writeDatagram(FakeGateway::disconnectRequest(), first.from, first.fromPort);
        stranger.waitForBytesWritten(1000);
        // The gateway's next datagram comes after it.
        l.fake.send(FakeGateway::voicePacket(0x4321, 1, dstar::kEndFrame));
        QTRY_COMPARE_WITH_TIMEOUT(l.records.size(), 1, 10000);
        QCOMPARE(DStarGatewayTestAccess::state(l.gw.get()), int(gwLoggedIn));
        QCOMPARE(l.states, QStringList());

        // The gateway's own: the link ends at once, reported once.
        l.fake.send(FakeGateway::disconnectRequest());
        QTRY_COMPARE_WITH_TIMEOUT(DStarGatewayTestAccess::state(l.gw.get()), int(gwDisconnected), 10000);
        QCOMPARE(ended, 1);
        QCOMPARE(l.states.size(), 1);
        const QRegularExpression text(QStringLiteral("^1 Disconnected by gateway \\([0-9]+ seconds\\)$"));
        QVERIFY2(text.match(l.states[0]).hasMatch(), qPrintable(l.states[0]));
        QVERIFY(out.lines().contains(l.states[0].mid(2)));

        // Nothing went back: by the time the next link is up, a disconnect
        // request would have come before its connect request.
        l.connect();
        QTRY_COMPARE_WITH_TIMEOUT(DStarGatewayTestAccess::state(l.gw.get()), int(gwLoggedIn), 10000);
        QCOMPARE(l.fake.countOf(FakeGateway::connectRequest()), 2);
        QCOMPARE(l.fake.countOf(FakeGateway::disconnectRequest()), 0);
        QVERIFY(linkDown(l));
    }

    void onlyTheLinkedGatewayIsHeard()
    {
        Link l(10, &log);
        QVERIFY(linkUp(l));
        radioheader_t h;
        dstar::makeStationHeader(&h, QStringLiteral("W1AW"));
        const QByteArray header = FakeGateway::headerPacket(0x4321, h);
        const FakeGateway::Packet first = l.fake.packets().first();

        // A stranger on another address writes to the client's port.
        QUdpSocket stranger;
        QVERIFY(stranger.bind(TestNet::host(41, 110), 20001));
        stranger.writeDatagram(header, first.from, first.fromPort);
        stranger.waitForBytesWritten(1000);
        l.fake.send(FakeGateway::voicePacket(0x4321, 1, dstar::kEndFrame));
        QTRY_COMPARE_WITH_TIMEOUT(l.records.size(), 1, 10000);
        QCOMPARE(l.records[0].size(), 19);

        // Once the link is down, the former gateway reaches nobody.
        QVERIFY(linkDown(l));
        l.fake.send(header);
        l.fake.send(FakeGateway::loginReply("OKRW"));
        QTest::qWait(300);
        QCOMPARE(l.records.size(), 1);
        QCOMPARE(DStarGatewayTestAccess::state(l.gw.get()), int(gwDisconnected));
    }
};

QTEST_GUILESS_MAIN(TestGatewayLink)
#include "tst_gatewaylink.moc"
