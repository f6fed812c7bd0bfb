// Playback on access points that do not confirm the headers they send (no
// header-transmitted notice, or one with a byte changed): a prompt's wait
// ends with its transmission, and the worker is free for the radio at once.

#include "prompttable.h"
#include "testaddresses.h"
#include "testowner.h"
#include "workertestaccess.h"

#include <QTest>

#include <algorithm>
#include <memory>

Q_DECLARE_METATYPE(EmulatedAccessPoint::HeaderNotice)

class PlaybackNoticesTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();
    void linkedPromptThenTheRadio_data();
    void linkedPromptThenTheRadio();

private:
    std::unique_ptr<RelayFixture> r;
};

void PlaybackNoticesTest::initTestCase()
{
    r = std::make_unique<RelayFixture>(TestNet::prefix(126));
    QVERIFY(r->start());
}

void PlaybackNoticesTest::cleanup()
{
    // The link down and the air quiet, however the row ended.
    WorkerFixture &f = r->f;
    f.owner.setWindowPrompts(false);
    emit f.owner.disconnectFromGatewaySignal();
    int state = -1;
    QVERIFY(QTest::qWaitFor(
        [&] {
            f.inWorker([&](TarnwickWorker *w) { state = TarnwickWorkerTestAccess::gateway(w)->connectionState(); });
            return state == gwDisconnected;
        },
        15000));
    QVERIFY(f.ap.waitForInjectionDone(10000));
    QVERIFY(f.settle());
    f.ap.setHeaderNotices(EmulatedAccessPoint::HeaderNotice::Sent);
}

void PlaybackNoticesTest::linkedPromptThenTheRadio_data()
{
    QTest::addColumn<EmulatedAccessPoint::HeaderNotice>("notice");
    // Linked and unlinked once before, the "Unlinked" prompt's notice lost.
    QTest::addColumn<bool>("unlinkedNoticeLost");
    QTest::newRow("notices sent") << EmulatedAccessPoint::HeaderNotice::Sent << false;
    QTest::newRow("no notices") << EmulatedAccessPoint::HeaderNotice::None << false;
    QTest::newRow("notices altered") << EmulatedAccessPoint::HeaderNotice::Altered << false;
    QTest::newRow("one notice lost before") << EmulatedAccessPoint::HeaderNotice::Sent << true;
}

// The radio links, hears "Linked to" whole and keys up right after it: its
// header reaches the gateway while it still transmits, not once the prompt's
// wait has run out.
void PlaybackNoticesTest::linkedPromptThenTheRadio()
{
    QFETCH(EmulatedAccessPoint::HeaderNotice, notice);
    QFETCH(bool, unlinkedNoticeLost);
    WorkerFixture &f = r->f;
    // A fresh open: what the access point confirms is learnt anew.
    emit f.owner.closeDeviceSignal();
    f.sync();
    QVERIFY(f.ap.waitForRunning(false, 5000));
    f.ap.setHeaderNotices(notice);
    QVERIFY(f.openDevice());
    f.ap.clearTransmissions();
    f.owner.clearReports();
    r->gw1.clearPackets();
    f.owner.setWindowPrompts(true);
    const QByteArray linkCommand =
        radioHeaderMessage(radioHeader("N0CALL", "TWGW1 BL")) + radioVoiceMessage(dstar::kEndFrame, 1);
    if (unlinkedNoticeLost) {
        f.ap.sendRaw(linkCommand);
        QVERIFY(f.owner.waitFor(QStringLiteral("dstarGatewayLoginCompleteSlot"), 1, 15000));
        QVERIFY(f.ap.waitForTransmissions(1, 15000));
        f.ap.withholdHeaderNotices(1);
        emit f.owner.disconnectFromGatewaySignal();
        // The window's prompt is asked for from this thread's event loop.
        QVERIFY(QTest::qWaitFor([&] { return f.ap.waitForTransmissions(2, 0); }, 15000));
        QCOMPARE(transmissionText(f.ap.transmissions().at(1)), QByteArray("Unlinked            "));
        f.ap.clearTransmissions();
        f.owner.clearReports();
    }

    // The Link command as the radio sends it; nothing here waits for the
    // worker, which plays the prompt.
    f.ap.sendRaw(linkCommand);
    QVERIFY(f.owner.waitFor(QStringLiteral("dstarGatewayLoginCompleteSlot"), 1, 15000));
    QVERIFY(f.ap.waitForTransmissions(1, 15000));
    const EmulatedAccessPoint::Transmission prompt = f.ap.transmissions().first();
    QCOMPARE(transmissionText(prompt), QByteArray("Linked to TWGW1 B   "));
    QCOMPARE(prompt.end, EmulatedAccessPoint::End::LastFrame);
    QCOMPARE(prompt.frames.size(), prompts::kVoiceRecords);

    // Three seconds of the radio: well past the worker's reply, short of the
    // wait's five-second bound.
    r->gw1.clearPackets();
    f.ap.injectTransmission(radioHeader("N0CALL", "CQCQCQ  "), EmulatedAccessPoint::testFrames(150));
    QVERIFY(QTest::qWaitFor(
        [&] {
            const QList<FakeGateway::Packet> sent = r->gw1.packets();
            return std::any_of(sent.begin(), sent.end(), [](const FakeGateway::Packet &p) { return p.isHeader(); });
        },
        15000));
    QVERIFY2(f.ap.isInjecting(), "the radio's header reached the gateway only after its transmission");
}

QTEST_GUILESS_MAIN(PlaybackNoticesTest)
#include "tst_playbacknotices.moc"
