// The link's 2-second response waits, with their real timing. Addresses .42.x of the
// process's loopback block.

#include "dstargateway.h"
#include "fakegateway.h"
#include "gatewaytestaccess.h"
#include "stdoutcapture.h"
#include "testaddresses.h"

#include <QtTest>

#include <memory>

namespace {

// Pairs one gateway under test with a fake peer at loopback address 42.n, and records each state
// change as the state followed by its message.
struct Link
{
    // The fake is built in the initializer, and the name-server variable is set before the gateway
    // is constructed.
    explicit Link(int n, AppLogFile *log) : fake(QHostAddress(TestNet::address(42, n)))
    {
        qputenv("TARNWICK_NAME_SERVER", TestNet::addressBytes(42, 250));
        gw = std::make_unique<DStarGateway>(log);
        QObject::connect(gw.get(), &DStarGateway::gwConnectionStateChange, gw.get(),
                         [this](int s, const QString &m) { states << QStringLiteral("%1 %2").arg(s).arg(m); });
    }

    // A null host means the fake's address. An empty but non-null string is passed on as it is,
    // which failedSocketConnectEnds relies on.
    void connect(const QString &host = QString())
    {
        gw->connectToGateway(QStringLiteral("N0CALL"), QStringLiteral("RX12"), QString(), QStringLiteral("W1AW"),
                             host.isNull() ? fake.address().toString() : host);
    }

    // Declared before gw, so gw is destroyed first.
    FakeGateway fake;
    std::unique_ptr<DStarGateway> gw;
    QStringList states;
};

// Milliseconds allowed for each QTRY wait, well beyond the 2-second response waits.
constexpr int kWait = 15000;

} // namespace

class TestGatewayTimeouts : public QObject
{
    Q_OBJECT

private:
    AppLogFile log;

private slots:
    void connectUnanswered()
    {
        Link l(1, &log);
        // With no connect ack, only the response timer can end the attempt.
        l.fake.setAckConnect(false);
        QVERIFY(l.fake.start());
        StdoutCapture out;
        l.connect();
        QTRY_COMPARE_WITH_TIMEOUT(DStarGatewayTestAccess::state(l.gw.get()), int(gwDisconnected), kWait);
        QCOMPARE(l.states, (QStringList{"2 Connecting to W1AW", "1 Gateway connection timeout"}));
        // The log names the state the wait timed out in.
        QCOMPARE(out.lines(), QStringList{"gateway response timeout 2"});
    }

    void failedSocketConnectEnds()
    {
        // A host that cannot be used must not leave the link stuck connecting.
        Link l(2, &log);
        QVERIFY(l.fake.start());
        StdoutCapture out;
        l.connect(QStringLiteral(""));
        QCOMPARE(l.states, QStringList());
        QVERIFY(out.lines().contains(QStringLiteral("Cannot connect to gateway")));
        // The failed socket connect emits no state change and leaves state 2 until the response
        // timer fires.
        QCOMPARE(DStarGatewayTestAccess::state(l.gw.get()), int(gwConnecting));
        QTRY_COMPARE_WITH_TIMEOUT(DStarGatewayTestAccess::state(l.gw.get()), int(gwDisconnected), kWait);
        QCOMPARE(l.states, QStringList{"1 Gateway connection timeout"});

        l.states.clear();
        // The same gateway then connects normally to the fake.
        l.connect();
        QTRY_COMPARE_WITH_TIMEOUT(DStarGatewayTestAccess::state(l.gw.get()), int(gwLoggedIn), kWait);
    }

    void loginAndDisconnectUnanswered()
    {
        Link l(3, &log);
        l.fake.setLoginReply(FakeGateway::LoginReply::Silent);
        l.fake.setAckDisconnect(false);
        QVERIFY(l.fake.start());
        StdoutCapture out;
        l.connect();
        QTRY_COMPARE_WITH_TIMEOUT(DStarGatewayTestAccess::state(l.gw.get()), int(gwDisconnected), kWait);
        // Both waits expire in turn: first the login wait in state 4, then the disconnect it
        // started, in state 7.
        QCOMPARE(l.states, (QStringList{"2 Connecting to W1AW", "4 Authenticating...", "7 Disconnecting...",
                                        "7 Gateway login timeout", "1 Disconnect timeout"}));
        const QStringList lines = out.lines();
        QVERIFY(lines.contains(QStringLiteral("gateway response timeout 4")));
        QVERIFY(lines.contains(QStringLiteral("gateway response timeout 7")));
    }

    void keepalivesHoldOffTheLoginTimeout()
    {
        Link l(4, &log);
        l.fake.setLoginReply(FakeGateway::LoginReply::Silent);
        // A keep-alive every 300 ms.
        l.fake.setKeepaliveInterval(300);
        QVERIFY(l.fake.start());
        StdoutCapture out;
        l.connect();
        QTRY_COMPARE_WITH_TIMEOUT(DStarGatewayTestAccess::state(l.gw.get()), int(gwAuthenticating), kWait);
        // Longer than the 2-second response wait.
        QTest::qWait(3000);
        // Each datagram ended the wait for the reply; the watchdog alone now
        // watches the gateway.
        QCOMPARE(DStarGatewayTestAccess::state(l.gw.get()), int(gwAuthenticating));
        QVERIFY(!out.text().contains("gateway response timeout"));
    }

    void chatterDoesNotHoldDisconnecting()
    {
        // Keep-alives and repeated connect acknowledgements while disconnecting
        // must not push the disconnect deadline back.
        Link l(5, &log);
        l.fake.setKeepaliveInterval(200);
        l.fake.setAckDisconnect(false);
        QVERIFY(l.fake.start());
        l.connect();
        QTRY_COMPARE_WITH_TIMEOUT(DStarGatewayTestAccess::state(l.gw.get()), int(gwLoggedIn), kWait);
        StdoutCapture out;
        l.states.clear();
        l.gw->disconnectFromGateway();
        // 60 connect acks, 300 ms apart.
        l.fake.sendStream(QList<QByteArray>(60, QByteArray("\x05\x00\x18\x00\x01", 5)), 300);
        // The chatter lasts 18 s; the link must end long before that.
        QTRY_COMPARE_WITH_TIMEOUT(DStarGatewayTestAccess::state(l.gw.get()), int(gwDisconnected), 8000);
        // The link ended because the disconnect wait expired, not because an ack arrived.
        QCOMPARE(l.states.last(), QStringLiteral("1 Disconnect timeout"));
    }
};

QTEST_GUILESS_MAIN(TestGatewayTimeouts)
#include "tst_gatewaytimeouts.moc"
