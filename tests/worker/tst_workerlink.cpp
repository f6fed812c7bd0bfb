// Link and Unlink from the radio, the login's right to transmit, and the
// link that fails or is given up while it is set up. Name server on
// .122.1 of the process's loopback block, gateways on .122.2 and .3.
#include "gatewaytestaccess.h"
#include "testowner.h"

#include <QScopeGuard>
#include <QtTest>

#include <memory>

namespace {

QList<QVariantList> states(const TestOwner &owner)
{
    return owner.reports(QStringLiteral("dstarConnectionStateChangedSlot"));
}

int stateCount(const TestOwner &owner, int state)
{
    int n = 0;
    for (const QVariantList &r : states(owner))
        n += r.value(0).toInt() == state ? 1 : 0;
    return n;
}

QStringList reportNames(const TestOwner &owner)
{
    QStringList names;
    for (const TestOwner::Report &r : owner.reports())
        names << r.name;
    return names;
}

// The data requests the access point has sent since its messages were cleared.
int dataRequestsSent(const EmulatedAccessPoint &ap)
{
    int n = 0;
    for (const EmulatedAccessPoint::Message &m : ap.deviceMessages())
        n += m.bytes == QByteArray::fromHex("04600300");
    return n;
}

} // namespace

class WorkerLinkTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase() { r.reset(); }
    void init();
    void cleanup();

    void linkAndUnlink();
    void closeWhileLinkedThenTheLinkDrops();
    void receiveOnlyLogin();
    void linkWhileTheClientIsBusy();
    void unlinkWhileLinking_data();
    void unlinkWhileLinking();
    void failedLinkIsReported_data();
    void failedLinkIsReported();
    void countsWhatWasSent();
    void forceDisconnectDuringAGatewayStream();
    void closeDuringAGatewayStream();
    void closeJustAfterTheLinkEndsAGatewayStream();
    void closeWhileTheStreamStillWaits_data();
    void closeWhileTheStreamStillWaits();
    void linkEndsDuringAGatewayStream_data();
    void linkEndsDuringAGatewayStream();
    void linkDownCleanup_data();
    void linkDownCleanup();

private:
    bool waitForState(int state, int count = 1)
    {
        return QTest::qWaitFor([&] { return stateCount(r->f.owner, state) >= count; }, 10000);
    }

    std::unique_ptr<RelayFixture> r;
};

void WorkerLinkTest::initTestCase()
{
    r = std::make_unique<RelayFixture>(TestNet::prefix(122));
    QVERIFY(r->start());
}

void WorkerLinkTest::init()
{
    r->f.sync();
    QCoreApplication::processEvents();
    r->f.owner.clearReports();
    r->gw1.clearPackets();
    r->gw2.clearPackets();
    r->gw1.setLoginReply(FakeGateway::LoginReply::AcceptReadWrite);
    r->gw1.setAckConnect(true);
    r->f.owner.setFollowStates(true);
}

void WorkerLinkTest::cleanup()
{
    QCOMPARE(queueWarnings(), QStringList());
    // Every test leaves the link down and the client idle.
    int state = 0;
    QVERIFY(QTest::qWaitFor([&] {
        r->f.inWorker([&](TarnwickWorker *w) { state = TarnwickWorkerTestAccess::gateway(w)->connectionState(); });
        return state == gwDisconnected;
    }, 10000));
    r->f.owner.setFollowStates(true);
    r->f.owner.setUiState(3);
}

void WorkerLinkTest::linkAndUnlink()
{
    // The owner asks for the link prompts as the main window does.
    r->f.owner.setWindowPrompts(true);
    r->f.ap.clearTransmissions();
    StdoutCapture out;
    QVERIFY(r->link(out));
    QStringList lines = out.lines();
    QVERIFY(lines.contains(QStringLiteral("Starting Link request (TWGW1 BL)")));
    QCOMPARE(linesStartingWith(lines, {"Connect"}),
             (QStringList{"Connect requested", "Connecting to gateway TWGW1"}));
    QCOMPARE(r->f.owner.reports(QStringLiteral("setUIStateSlot")), QList<QVariantList>{{4}});
    QCOMPARE(states(r->f.owner), (QList<QVariantList>{{2, "Connecting to TWGW1"}, {4, "Authenticating..."},
                                                      {6, "Connected"}}));
    QCOMPARE(r->f.owner.reports(QStringLiteral("dstarGatewayLoginCompleteSlot")),
             (QList<QVariantList>{{"TWGW1", QVariant::fromValue('B'), true}}));
    QCOMPARE(r->f.owner.ownerConnectedTo(), QStringLiteral("TWGW1 B"));
    // The login names the station and the access point's serial number.
    QByteArray login;
    for (const FakeGateway::Packet &p : r->gw1.packets())
        if (p.data.startsWith(QByteArray::fromHex("1cc00400")))
            login = p.data;
    QCOMPARE(login.mid(4, 8), QByteArray("N0CALL\0\0", 8));
    QCOMPARE(login.mid(20, 8), QByteArray("RX000123"));
    // The radio hears the link announced.
    QVERIFY(r->f.ap.waitForTransmissions(1, 10000));
    QCOMPARE(transmissionText(r->f.ap.transmissions().first()), QByteArray("Linked to TWGW1 B   "));

    // Linked: the identification, the status reply and another Link say so.
    const QByteArray linked("Linked to TWGW1 B   ");
    for (const QByteArray &ur : {QByteArray("Ruxa   I"), QByteArray("CQCQCQ  "), QByteArray("TWGW2 CL")}) {
        r->f.ap.clearTransmissions();
        out.take();
        QVERIFY(r->radio(out, ur));
        QVERIFY(r->f.ap.waitForTransmissions(1, 10000));
        QCOMPARE(transmissionMy(r->f.ap.transmissions().first()), QByteArray("N0CALL  "));
        QCOMPARE(transmissionText(r->f.ap.transmissions().first()), linked);
    }
    lines = out.lines();
    QVERIFY(lines.contains(QStringLiteral("Connect requested while currently linked")));
    QVERIFY(!lines.join('\n').contains(QLatin1String("Connecting to gateway")));
    QCOMPARE(r->gw2.packets().size(), 0);
    QCOMPARE(r->gw1.countOf(FakeGateway::connectRequest()), 1);

    // Unlink: the link goes down, the owner cleans up before it hears the state.
    r->f.owner.clearReports();
    r->f.ap.clearTransmissions();
    out.take();
    QVERIFY(r->unlink(out));
    QVERIFY(out.lines().contains(QStringLiteral("Disconnecting from gateway TWGW1")));
    QVERIFY(r->gw1.countOf(FakeGateway::disconnectRequest()) >= 1);
    const QStringList names = reportNames(r->f.owner);
    QVERIFY(names.indexOf(QStringLiteral("cleanupFromGatewayDisconnectSlot")) >= 0);
    QVERIFY(names.indexOf(QStringLiteral("cleanupFromGatewayDisconnectSlot"))
            < names.lastIndexOf(QStringLiteral("dstarConnectionStateChangedSlot")));
    QCOMPARE(states(r->f.owner).last().value(0).toInt(), 1);
    QVERIFY(states(r->f.owner).last().value(1).toString().startsWith(QLatin1String("Disconnected (")));
    QCOMPARE(r->f.owner.count(QStringLiteral("updateStatusMessageSlot")), 0);
    QVERIFY(r->f.ap.waitForTransmissions(1, 10000));
    QCOMPARE(transmissionText(r->f.ap.transmissions().first()), QByteArray("Unlinked            "));

    // Unlinked: another Unlink says so.
    r->f.ap.clearTransmissions();
    out.take();
    QVERIFY(r->radio(out, "       U"));
    QVERIFY(out.lines().contains(QStringLiteral("Disconnect requested while not currently linked")));
    QVERIFY(r->f.ap.waitForTransmissions(1, 10000));
    QCOMPARE(transmissionText(r->f.ap.transmissions().first()), QByteArray("Already unlinked    "));
    r->f.owner.setWindowPrompts(false);
}

void WorkerLinkTest::closeWhileLinkedThenTheLinkDrops()
{
    // The window asks for the unlinked prompt when the link goes down, even
    // after the device was closed: nothing is played, nothing waits.
    r->f.owner.setWindowPrompts(true);
    StdoutCapture out;
    QVERIFY(r->link(out));
    QVERIFY(r->f.ap.waitForTransmissions(1, 10000)); // the linked prompt
    r->f.sync();
    emit r->f.owner.closeDeviceSignal();
    r->f.sync();
    // The stop the close writes may still be on its way.
    QVERIFY(r->f.ap.waitForRunning(false, 5000));
    r->f.ap.clearMessages();
    emit r->f.owner.disconnectFromGatewaySignal();
    QVERIFY(waitForState(gwDisconnected));
    QVERIFY(r->f.owner.waitFor(QStringLiteral("playRequestDoneSlot"), 2));
    r->f.sync();
    r->f.owner.setWindowPrompts(false);
    QVERIFY(out.lines().contains(QStringLiteral("Device not open, not playing remotesystemunlinked")));
    QCOMPARE(r->f.owner.count(QStringLiteral("finishedPlayingSembraFileSlot")), 1);
    QCOMPARE(r->f.ap.hostMessages().size(), 0);
    int queued = -1;
    r->f.inWorker([&](TarnwickWorker *w) { queued = TarnwickWorkerTestAccess::device(w)->transmitQueueLength(); });
    QCOMPARE(queued, 0);
    QVERIFY(r->f.openDevice());
}

void WorkerLinkTest::receiveOnlyLogin()
{
    r->gw1.setLoginReply(FakeGateway::LoginReply::AcceptReadOnly);
    StdoutCapture out;
    QVERIFY(r->link(out));
    QCOMPARE(r->f.owner.reports(QStringLiteral("dstarGatewayLoginCompleteSlot")),
             (QList<QVariantList>{{"TWGW1", QVariant::fromValue('B'), false}}));
    r->gw1.clearPackets();
    r->f.ap.injectTransmission(radioHeader("N0CALL", "XYZ     "), EmulatedAccessPoint::testFrames(5));
    QVERIFY(r->f.ap.waitForInjectionDone(5000));
    QVERIFY(waitForLine(out, QStringLiteral("Local RF stream end")));
    QVERIFY(out.lines().contains(QStringLiteral("Ignoring transmit in receive only mode (XYZ     )")));
    QCOMPARE(r->gw1.voiceDataPackets().size(), 0);
    QVERIFY(r->unlink(out));
}

void WorkerLinkTest::linkWhileTheClientIsBusy()
{
    // The first link waits for its login; a second Link meanwhile must not
    // take over the gateway's name, nor the owner's state.
    r->gw1.setLoginReply(FakeGateway::LoginReply::Silent);
    StdoutCapture out;
    QVERIFY(r->radio(out, "TWGW1 BL"));
    QVERIFY(waitForState(gwAuthenticating));
    QVERIFY(r->radio(out, "TWGW2 CL"));
    QVERIFY(out.lines().contains(QStringLiteral("Connect requested while the gateway link is busy (TWGW1)")));
    QCOMPARE(r->gw2.packets().size(), 0);
    r->gw1.send(FakeGateway::loginReply("OKRW"));
    QVERIFY(r->f.owner.waitFor(QStringLiteral("dstarGatewayLoginCompleteSlot")));
    QCOMPARE(r->f.owner.reports(QStringLiteral("dstarGatewayLoginCompleteSlot")),
             (QList<QVariantList>{{"TWGW1", QVariant::fromValue('B'), true}}));
    QCOMPARE(r->f.owner.reports(QStringLiteral("setUIStateSlot")), QList<QVariantList>{{4}});
    QVERIFY(r->unlink(out));
}

void WorkerLinkTest::unlinkWhileLinking_data()
{
    // A gateway that keeps sending keep-alives but never answers keeps the
    // client waiting (each datagram ends its wait for a reply): only an
    // Unlink gets the link out of it.
    QTest::addColumn<bool>("ackConnect");
    QTest::addColumn<int>("waitingIn");
    QTest::newRow("no login reply") << true << int(gwAuthenticating);
    QTest::newRow("no connect reply") << false << int(gwConnecting);
}

void WorkerLinkTest::unlinkWhileLinking()
{
    QFETCH(bool, ackConnect);
    QFETCH(int, waitingIn);
    r->gw1.setAckConnect(ackConnect);
    r->gw1.setLoginReply(FakeGateway::LoginReply::Silent);
    StdoutCapture out;
    QVERIFY(r->radio(out, "TWGW1 BL"));
    QVERIFY(waitForState(waitingIn));
    QTest::qWait(2500); // past the client's reply wait
    QCOMPARE(states(r->f.owner).last().value(0).toInt(), waitingIn);
    QCOMPARE(r->f.owner.ownerUiState(), 4);
    out.take();
    QVERIFY(r->radio(out, "       U"));
    QVERIFY(out.lines().contains(QStringLiteral("Disconnecting from gateway TWGW1")));
    QVERIFY(states(r->f.owner).contains(QVariantList{gwDisconnecting, QStringLiteral("Disconnecting...")}));
    QVERIFY(waitForState(gwDisconnected));
    QVERIFY(r->f.owner.count(QStringLiteral("cleanupFromGatewayDisconnectSlot")) >= 1);
    QCOMPARE(r->f.owner.ownerUiState(), 3);
    // Given up on request: no failure is reported.
    QCOMPARE(r->f.owner.count(QStringLiteral("updateStatusMessageSlot")), 0);
}

void WorkerLinkTest::failedLinkIsReported_data()
{
    QTest::addColumn<int>("how");
    QTest::addColumn<QString>("message");
    QTest::newRow("login refused") << 0 << "Link to TWGW1 failed: Gateway login failed";
    QTest::newRow("busy") << 1 << "Link to TWGW1 failed: Gateway busy";
    QTest::newRow("no answer") << 2 << "Link to TWGW1 failed: Gateway connection timeout";
}

void WorkerLinkTest::failedLinkIsReported()
{
    QFETCH(int, how);
    QFETCH(QString, message);
    if (how == 0) {
        r->gw1.setLoginReply(FakeGateway::LoginReply::Fail);
    } else if (how == 1) {
        r->gw1.setLoginReply(FakeGateway::LoginReply::Busy);
    } else {
        r->gw1.setAckConnect(false);
        r->gw1.stopKeepalives();
    }
    // The owner has not taken the connecting state yet when the link fails:
    // the worker still has it clean up, back to the open state.
    r->f.owner.setFollowStates(false);
    r->f.owner.setUiState(3);
    StdoutCapture out;
    QVERIFY(r->radio(out, "TWGW1 BL"));
    const bool down = waitForState(gwDisconnected);
    r->gw1.setKeepaliveInterval(1000);
    r->f.ap.setStatusInterval(100);
    r->f.ap.setDataRequestsEnabled(true);
    QVERIFY(down);
    QVERIFY(r->f.owner.waitFor(QStringLiteral("updateStatusMessageSlot")));
    QCOMPARE(r->f.owner.reports(QStringLiteral("updateStatusMessageSlot")), QList<QVariantList>{{message}});
    QCOMPARE(r->f.owner.count(QStringLiteral("cleanupFromGatewayDisconnectSlot")), 1);
    const QStringList names = reportNames(r->f.owner);
    QVERIFY(names.indexOf(QStringLiteral("cleanupFromGatewayDisconnectSlot"))
            < names.lastIndexOf(QStringLiteral("dstarConnectionStateChangedSlot")));
}

void WorkerLinkTest::countsWhatWasSent()
{
    StdoutCapture out;
    QVERIFY(r->link(out));
    r->gw1.clearPackets();
    r->f.ap.injectTransmission(radioHeader("N0CALL", "CQCQCQ  "), EmulatedAccessPoint::testFrames(60), true, 0x4D21);
    // Force disconnect while the transmission runs.
    QVERIFY(QTest::qWaitFor([&] { return r->gw1.voiceDataPackets().size() >= 15; }, 5000));
    emit r->f.owner.disconnectFromGatewaySignal();
    QVERIFY(r->f.ap.waitForInjectionDone(5000));
    QVERIFY(waitForLine(out, QStringLiteral("Finished transmitting to gateway, "), 5000, true));
    const QString line = out.lines().filter(QStringLiteral("Finished transmitting to gateway, ")).value(0);
    const int sent = line.section(QLatin1Char(' '), 4, 4).toInt();
    QVERIFY2(sent > 1 && sent < 62, qPrintable(line));
    // The header (five copies) counts once; what the gateway got was sent.
    QVERIFY2(sent >= r->gw1.voiceDataPackets().size() - 4, qPrintable(line));
    QVERIFY(waitForState(gwDisconnected));
}

void WorkerLinkTest::forceDisconnectDuringAGatewayStream()
{
    StdoutCapture out;
    QVERIFY(r->link(out));
    QList<QByteArray> stream{FakeGateway::headerPacket(0x6201, RelayFixture::streamHeader("N1GW"))};
    const QList<voiceframe_t> frames = EmulatedAccessPoint::testFrames(10);
    for (int n = 0; n < frames.size(); ++n)
        stream << FakeGateway::voicePacket(0x6201, quint8(n), frames[n]);
    QVERIFY(r->fromGateway(out, r->gw1, stream, 20));
    QVERIFY(r->f.owner.reports(QStringLiteral("updateLCDClockStateSlot")).last().value(3).toBool());
    out.take();
    emit r->f.owner.disconnectFromGatewaySignal();
    QVERIFY(waitForState(gwDisconnected));
    QVERIFY(r->f.owner.waitFor(QStringLiteral("cleanupFromGatewayDisconnectSlot")));
    // The clock falls to idle once the access point has sent what it had.
    const QVariantList idle{false, false, false, false, false};
    QVERIFY(QTest::qWaitFor([&] { return r->f.owner.reports(QStringLiteral("updateLCDClockStateSlot")).last() == idle; },
                            5000));
    // The stream ended with the link: its time-out does not come, and on the
    // next link the gateway's next stream is heard.
    QTest::qWait(2500);
    QVERIFY(!out.text().contains("timeout stream my ("));
    QVERIFY(r->link(out));
    // The stream's own last frame waits for the access point to ask for it,
    // on a loaded machine until after the unlink: here the access point asks
    // for nothing until then.
    r->f.ap.setStatusInterval(3600 * 1000);
    r->f.ap.setDataRequestsEnabled(false);
    QVERIFY(r->f.sendFromDevice(out, QByteArray()));
    const QList<QByteArray> next{FakeGateway::headerPacket(0x6202, RelayFixture::streamHeader("K2GW")),
                                 FakeGateway::voicePacket(0x6202, 0x40, dstar::kEndFrame)};
    const bool relayed = r->fromGateway(out, r->gw1, next);
    const bool unlinked = r->unlink(out);
    int waiting = -1;
    r->f.inWorker([&](TarnwickWorker *w) { waiting = TarnwickWorkerTestAccess::device(w)->transmitQueueLength(); });
    r->f.ap.setStatusInterval(100);
    r->f.ap.setDataRequestsEnabled(true);
    QVERIFY(relayed);
    QVERIFY(out.lines().contains(QStringLiteral("end stream my (K2GW    )")));
    QVERIFY(!out.text().contains("ignoring concurrent stream"));
    QVERIFY(unlinked);
    // The unlink left it waiting, and it goes once asked for.
    QCOMPARE(waiting, 1);
    const auto streamEnd = [](const EmulatedAccessPoint::Message &m) {
        return m.startsWith(QByteArray::fromHex("12c00262")) && (m.bytes.at(4) & 0x40);
    };
    QVERIFY(r->f.ap.waitForMessage(streamEnd, 5000));
    // A stream that had its last record owes the link's end nothing: with
    // nothing left waiting, a message written behind all else marks how far
    // the access point has read.
    r->f.inWorker([&](TarnwickWorker *w) {
        QuixSerialDevice *d = TarnwickWorkerTestAccess::device(w);
        waiting = d->transmitQueueLength();
        quix_t *marker = quix::voiceMessage(0x5A5A, 0, 0, frames.first());
        d->writePacket(marker);
        delete[] marker;
    });
    QCOMPARE(waiting, 0);
    QVERIFY(r->f.ap.waitForBytes(QByteArray::fromHex("12c05a5a"), 5000));
    int ends = 0;
    for (const EmulatedAccessPoint::Message &m : r->f.ap.hostMessages())
        ends += streamEnd(m);
    QCOMPARE(ends, 1);
}

void WorkerLinkTest::closeDuringAGatewayStream()
{
    // The device is closed while a gateway stream runs, and the gateway then
    // falls silent: its time-out has no device to end the stream on. The
    // access point asks for nothing, so whatever is sent waits in the queue.
    StdoutCapture out;
    QVERIFY(r->link(out));
    r->f.ap.setStatusInterval(3600 * 1000);
    r->f.ap.setDataRequestsEnabled(false);
    // A status report or data request already sent is handled before the marker.
    QVERIFY(r->f.sendFromDevice(out, QByteArray()));
    QList<QByteArray> stream{FakeGateway::headerPacket(0x6301, RelayFixture::streamHeader("N1GW"))};
    const QList<voiceframe_t> frames = EmulatedAccessPoint::testFrames(5);
    for (int n = 0; n < frames.size(); ++n)
        stream << FakeGateway::voicePacket(0x6301, quint8(n), frames[n]);
    QVERIFY(r->fromGateway(out, r->gw1, stream));
    emit r->f.owner.closeDeviceSignal();
    const auto queued = [&] {
        int n = -1;
        r->f.inWorker([&](TarnwickWorker *w) { n = TarnwickWorkerTestAccess::device(w)->transmitQueueLength(); });
        return n;
    };
    const int before = queued();
    const bool timedOut = waitForLine(out, QStringLiteral("timeout stream my (N1GW    )"), 10000);
    const int after = queued();
    r->f.ap.setStatusInterval(100);
    r->f.ap.setDataRequestsEnabled(true);
    emit r->f.owner.disconnectFromGatewaySignal();
    QVERIFY(waitForState(gwDisconnected));
    QVERIFY(r->f.openDevice());
    QVERIFY(timedOut);
    QCOMPARE(after, before);
}

void WorkerLinkTest::closeJustAfterTheLinkEndsAGatewayStream()
{
    // Close asks for the unlink first. The gateway's acknowledgement may end
    // the link, and send the radio the stream's end at once, before the close
    // comes (the owner's thread slow between the two): the access point still
    // sounds the frames it holds, the end last, and the stop waits for it.
    StdoutCapture out;
    QVERIFY(r->link(out));
    QVERIFY(r->f.settle());
    r->f.ap.clearTransmissions();
    r->f.ap.clearMessages();
    const quint16 id = 0x6501;
    const QByteArray idBytes = QByteArray(1, char(id & 0xff)) + char(id >> 8);
    QVERIFY(r->fromGateway(out, r->gw1, {FakeGateway::headerPacket(id, RelayFixture::streamHeader("N1GW"))}));
    // Asked for before they come, the frames go to the access point at once:
    // it holds a good part of a second of them.
    QVERIFY(QTest::qWaitFor([&] { return dataRequestsSent(r->f.ap) >= 15; }, 5000));
    const QList<voiceframe_t> frames = EmulatedAccessPoint::testFrames(40);
    QList<QByteArray> voice;
    for (int n = 0; n < frames.size(); ++n)
        voice << FakeGateway::voicePacket(id, quint8(n % dstar::kSuperframeFrames), frames[n]);
    QVERIFY(r->fromGateway(out, r->gw1, voice));
    emit r->f.owner.disconnectFromGatewaySignal();
    QVERIFY(waitForState(gwDisconnected));
    emit r->f.owner.closeDeviceSignal();
    const bool stopped = r->f.ap.waitForRunning(false, 10000);
    const QList<EmulatedAccessPoint::Transmission> sent = r->f.ap.transmissions();
    QVERIFY(r->f.openDevice());
    QVERIFY(stopped);
    QVERIFY(!sent.isEmpty());
    QCOMPARE(sent.last().header.mid(2, 2), idBytes);
    QCOMPARE(int(sent.last().end), int(EmulatedAccessPoint::End::LastFrame));
}

void WorkerLinkTest::closeWhileTheStreamStillWaits_data()
{
    // The stream under way at the Close, and how many of its frames still
    // wait: held by the access point, which airs one every 20 ms, or queued
    // for the gateway, whose writer sends one every 15 ms. Each lasts well
    // inside the waits at the Close, and well past what shorter ones would
    // give it: the half-second stall unless the access point's requests
    // restart it, a one-second cap, 0.2 s for the gateway's last packet.
    QTest::addColumn<bool>("fromRadio");
    QTest::addColumn<int>("frames");
    QTest::newRow("gateway stream, 0.8 s held by the access point") << false << 40;
    QTest::newRow("gateway stream, 1.1 s held by the access point") << false << 55;
    QTest::newRow("the radio's call, 0.3 s of packets queued for the gateway") << true << 20;
}

void WorkerLinkTest::closeWhileTheStreamStillWaits()
{
    // Close, as the window asks for it while linked: the unlink, then the
    // close. The radio hears the gateway stream's end before the stop, and
    // the gateway gets the radio's call's last packet before the unlink
    // drops what waits for it.
    QFETCH(bool, fromRadio);
    QFETCH(int, frames);
    StdoutCapture out;
    QVERIFY(r->link(out));
    QVERIFY(r->f.settle());
    r->f.ap.clearTransmissions();
    r->f.ap.clearMessages();
    r->gw1.clearPackets();
    const quint16 id = quint16((fromRadio ? 0x6700 : 0x6600) + frames);
    const QByteArray idBytes = QByteArray(1, char(id & 0xff)) + char(id >> 8);
    const QList<voiceframe_t> voice = EmulatedAccessPoint::testFrames(frames);
    const auto restore = qScopeGuard([&] { r->f.ap.setTransmitTimeout(1000); });
    if (fromRadio) {
        // All at once, as from a worker thread that was held up.
        QByteArray call = radioHeaderMessage(radioHeader("N0CALL", "XYZ     "), id);
        for (int n = 0; n < frames; ++n)
            call += radioVoiceMessage(voice[n], n % dstar::kSuperframeFrames, id);
        QVERIFY(r->f.sendFromDevice(out, call));
    } else {
        // Asked for before they come (the access point's own time-out held
        // off meanwhile), the frames go to the access point all at once.
        r->f.ap.setTransmitTimeout(60000);
        QVERIFY(r->fromGateway(out, r->gw1, {FakeGateway::headerPacket(id, RelayFixture::streamHeader("N1GW"))}));
        // Some to spare, for requests the host has yet to read.
        QVERIFY(QTest::qWaitFor([&] { return dataRequestsSent(r->f.ap) >= frames + 10; }, 10000));
        QList<QByteArray> stream;
        for (int n = 0; n < frames; ++n)
            stream << FakeGateway::voicePacket(id, quint8(n % dstar::kSuperframeFrames), voice[n]);
        QVERIFY(r->fromGateway(out, r->gw1, stream));
    }
    emit r->f.owner.disconnectFromGatewaySignal();
    emit r->f.owner.closeDeviceSignal();
    const bool stopped = r->f.ap.waitForRunning(false, 10000);
    const bool down = waitForState(gwDisconnected);
    QVERIFY(r->f.openDevice());
    QVERIFY(stopped);
    QVERIFY(down);

    if (fromRadio) {
        const auto isLast = [&](const FakeGateway::Packet &p) {
            return p.isVoice() && p.data.mid(14, 2) == idBytes && (uchar(p.data.at(16)) & dstar::kLastFrameFlag);
        };
        QVERIFY(QTest::qWaitFor([&] {
            const QList<FakeGateway::Packet> all = r->gw1.voiceDataPackets();
            return std::any_of(all.begin(), all.end(), isLast);
        }, 5000));
        QList<FakeGateway::Packet> sent = r->gw1.voiceDataPackets();
        sent.removeIf([&](const FakeGateway::Packet &p) { return !p.isVoice() || p.data.mid(14, 2) != idBytes; });
        QCOMPARE(sent.size(), frames + 1);
        QCOMPARE(uchar(sent.last().data.at(16)), uchar(dstar::kLastFrameFlag | (frames % dstar::kSuperframeFrames)));
        QCOMPARE(sent.last().data.mid(17, 3), QByteArray("\x55\xc8\x7a", 3));
        QVERIFY(!out.text().contains("The gateway's last packet was not sent within"));
        // The call ends here by its time-out; its command step asks for nothing.
        QVERIFY(waitForLine(out, QStringLiteral("Local RF stream packet timeout")));
        return;
    }
    const QList<EmulatedAccessPoint::Transmission> sent = r->f.ap.transmissions();
    QVERIFY(!sent.isEmpty());
    const EmulatedAccessPoint::Transmission &t = sent.last();
    QCOMPARE(t.header.mid(2, 2), idBytes);
    // Every frame it held, then the end.
    QCOMPARE(int(t.end), int(EmulatedAccessPoint::End::LastFrame));
    QCOMPARE(t.frames.size(), frames + 1);
    QCOMPARE(t.frames.last().left(5),
             QByteArray::fromHex("12c0") + idBytes + char(dstar::kLastFrameFlag | (frames % dstar::kSuperframeFrames)));
    QVERIFY(!out.text().contains("The access point's transmitter was still on after"));
}

void WorkerLinkTest::linkEndsDuringAGatewayStream_data()
{
    // Each way the link can end while a gateway stream is open, its last
    // record not yet come; the stream's time-out would come 2 s later.
    QTest::addColumn<int>("how");
    // Where the stream's frames are at the link's end: all with the access
    // point (0); all in the queue, the access point asking for none (1); or
    // some in the queue while the access point still sounds the frames it
    // holds, asking for more, and the window is slow to ask for its prompt (2).
    QTest::addColumn<int>("waiting");
    QTest::newRow("Force disconnect") << 0 << 0;
    QTest::newRow("Force disconnect, frames waiting") << 0 << 1;
    QTest::newRow("Force disconnect, frames waiting, the radio still sounding") << 0 << 2;
    QTest::newRow("the radio's Unlink") << 1 << 0;
    QTest::newRow("the gateway refuses the login") << 2 << 0;
    QTest::newRow("the watchdog drops the link") << 3 << 0;
    // Unasked, at once, and nothing sent back.
    QTest::newRow("the gateway ends the link") << 4 << 0;
}

void WorkerLinkTest::linkEndsDuringAGatewayStream()
{
    // The radio's transmission ends with the stream's last frame, the first
    // thing it gets after the stream's frames, before the unlink prompt that
    // the window plays at the link's end.
    QFETCH(int, how);
    QFETCH(int, waiting);
    StdoutCapture out;
    QVERIFY(r->link(out));
    r->f.owner.setWindowPrompts(true);
    if (how == 3)
        r->gw1.stopKeepalives();
    if (waiting == 1) {
        r->f.ap.setStatusInterval(3600 * 1000);
        r->f.ap.setDataRequestsEnabled(false);
        QVERIFY(r->f.sendFromDevice(out, QByteArray()));
    }
    if (waiting == 2) {
        QVERIFY(r->f.settle());
        r->f.ap.clearTransmissions();
    }
    r->f.ap.clearMessages();
    const quint16 id = quint16(waiting == 2 ? 0x6411 : 0x6401 + how);
    const QByteArray idBytes = QByteArray(1, char(id & 0xff)) + char(id >> 8);
    const QByteArray header = FakeGateway::headerPacket(id, RelayFixture::streamHeader("N1GW"));
    const QList<voiceframe_t> frames = EmulatedAccessPoint::testFrames(waiting == 2 ? 40 : 10);
    QList<QByteArray> voice;
    for (int n = 0; n < frames.size(); ++n)
        voice << FakeGateway::voicePacket(id, quint8(n % dstar::kSuperframeFrames), frames[n]);
    if (waiting == 2) {
        // A pause after the header, the access point asking for frames the
        // host has not got, then a burst: the access point takes what it
        // asked for and the rest waits in the queue.
        QVERIFY(r->fromGateway(out, r->gw1, {header}));
        QVERIFY(QTest::qWaitFor([&] { return dataRequestsSent(r->f.ap) >= 8; }, 5000));
        QVERIFY(r->fromGateway(out, r->gw1, voice));
    } else {
        QVERIFY(r->fromGateway(out, r->gw1, QList<QByteArray>{header} + voice, 20));
    }
    if (how == 3) // the next silent period is the watchdog's last
        r->f.inWorker([](TarnwickWorker *w) {
            DStarGatewayTestAccess::setMissedKeepalives(TarnwickWorkerTestAccess::gateway(w), 15);
        });
    // Else every frame of the stream reached the access point: none waits.
    int heard = waiting ? 0 : 10;
    if (!waiting)
        QVERIFY(r->f.ap.waitForBytes(QByteArray::fromHex("12c0") + idBytes + char(9), 5000));
    if (how == 0)
        emit r->f.owner.disconnectFromGatewaySignal();
    else if (how == 1)
        QVERIFY(r->radio(out, "       U"));
    else if (how == 2)
        r->gw1.send(FakeGateway::loginReply("FAIL"));
    else if (how == 4)
        r->gw1.send(FakeGateway::disconnectRequest());
    const int disconnectsSent = r->gw1.countOf(FakeGateway::disconnectRequest());
    if (waiting == 2) {
        // The window's thread takes its time: no prompt drops the queue until
        // the radio has sounded what it held, the end frame last.
        QVERIFY(r->f.ap.waitForTransmissions(1, 10000));
        QCOMPARE(r->f.ap.transmissions().first().header.mid(2, 2), idBytes);
    }
    const bool down = waitForState(gwDisconnected);
    r->gw1.setKeepaliveInterval(1000);
    r->f.ap.setStatusInterval(100);
    r->f.ap.setDataRequestsEnabled(true);
    QVERIFY(down);
    QVERIFY(r->f.owner.waitFor(QStringLiteral("playRequestDoneSlot")));
    r->f.owner.setWindowPrompts(false);
    if (how == 3)
        QVERIFY(out.lines().contains(QStringLiteral("dstar gateway timeout")));
    if (how == 4) {
        QVERIFY(out.lines().contains(QStringLiteral("dstar gateway ended the link")));
        QCOMPARE(r->f.owner.reports(QStringLiteral("updateStatusMessageSlot")),
                 QList<QVariantList>{{QStringLiteral("Gateway ended the link")}});
        QCOMPARE(r->gw1.countOf(FakeGateway::disconnectRequest()), disconnectsSent);
    }

    // What went to the radio from the stream's header on: headers and voice.
    QList<QByteArray> radio;
    for (const EmulatedAccessPoint::Message &m : r->f.ap.hostMessages()) {
        const bool header = m.startsWith(QByteArray::fromHex("2fa0"));
        if (radio.isEmpty() && !(header && m.bytes.mid(2, 2) == idBytes))
            continue;
        if (header || m.startsWith(QByteArray::fromHex("12c0")))
            radio << m.bytes;
    }
    if (waiting == 2) {
        while (1 + heard < radio.size() && !(quint8(radio.at(1 + heard).at(4)) & dstar::kLastFrameFlag))
            ++heard;
        QVERIFY2(heard < frames.size(), "no frame of the stream waited at the link's end");
    }
    QVERIFY(radio.size() >= heard + 3);
    for (int n = 0; n < heard; ++n)
        QVERIFY(radio.at(1 + n).startsWith(QByteArray::fromHex("12c0") + idBytes
                                           + char(n % dstar::kSuperframeFrames)));
    const QByteArray end = radio.at(1 + heard);
    QCOMPARE(end.left(5), QByteArray::fromHex("12c0") + idBytes
                              + char(0x40 | (frames.size() % dstar::kSuperframeFrames)));
    QCOMPARE(end.mid(6), QByteArray(reinterpret_cast<const char *>(&dstar::kEndFrame), 12));
    // Then the prompt, under a header of its own; the stream gets no second end.
    QVERIFY(radio.at(2 + heard).startsWith(QByteArray::fromHex("2fa0")));
    for (int n = 2 + heard; n < radio.size(); ++n)
        QVERIFY(radio.at(n).mid(2, 2) != idBytes);
}

void WorkerLinkTest::linkDownCleanup_data()
{
    // A state report of the client, whatever the owner shows: only the link
    // going down while the owner shows more than an open device cleans up.
    QTest::addColumn<int>("newstate");
    QTest::addColumn<int>("uiState");
    QTest::addColumn<bool>("cleanup");
    QTest::newRow("down, owner open: only passed on") << int(gwDisconnected) << 3 << false;
    QTest::newRow("down, owner connecting") << int(gwDisconnected) << 4 << true;
    QTest::newRow("down, owner linked") << int(gwDisconnected) << 5 << true;
    QTest::newRow("disconnecting, owner linked") << int(gwDisconnecting) << 5 << false;
    QTest::newRow("logged in, owner linked") << int(gwLoggedIn) << 5 << false;
}

void WorkerLinkTest::linkDownCleanup()
{
    QFETCH(int, newstate);
    QFETCH(int, uiState);
    QFETCH(bool, cleanup);
    r->f.owner.setFollowStates(false);
    r->f.owner.setUiState(uiState);
    r->f.inWorker([&](TarnwickWorker *w) { w->dstarConnectionStateChangedSlot(newstate, QStringLiteral("report")); });
    const QStringList expected = cleanup
        ? QStringList{"cleanupFromGatewayDisconnectSlot", "dstarConnectionStateChangedSlot"}
        : QStringList{"dstarConnectionStateChangedSlot"};
    // Other reports (the clock, as the radio's transmitter goes off) may come between.
    QStringList names = reportNames(r->f.owner);
    names.removeIf([&](const QString &name) { return !expected.contains(name) && name != "cleanupFromGatewayDisconnectSlot"; });
    QCOMPARE(names, expected);
    QCOMPARE(states(r->f.owner), (QList<QVariantList>{{newstate, "report"}}));
}

QTEST_GUILESS_MAIN(WorkerLinkTest)
#include "tst_workerlink.moc"
