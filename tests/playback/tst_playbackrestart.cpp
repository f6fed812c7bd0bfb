// An access point that stops and starts again by itself in the middle of a
// playback has lost what it held: the rest of that transmission is not sent
// (it would be aired with no header), and the waits for it end at once,
// whether or not the access point said its transmitter was off. A prompt
// ends there and says so; a recording goes on with its next transmission,
// and a restart between two of them costs nothing. A report of the run
// state the access point is in already is no restart at all. All of it under
// the access point's habit that TARNWICK_AP_HABIT names (ctest runs each).

#include "prompttable.h"
#include "testowner.h"
#include "testrecording.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <memory>

namespace {

constexpr int kRecordedFrames = 150;
// How soon after the restart what follows goes: the waits end at once.
constexpr qint64 kPromptMs = 500;

// A recording of two transmissions of kRecordedFrames frames each.
bool writeRecording(const QString &path)
{
    const QByteArray bytes = testRecording({QStringLiteral("K1ABC"), QStringLiteral("K1ABC")}, kRecordedFrames, 0x51);
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

enum class Restart { MidTransmission, WithoutTransmitterOff, BetweenTransmissions };

// Voice messages written after the marker with no header before them.
int headerlessAfter(const QList<EmulatedAccessPoint::Message> &messages, const QByteArray &marker)
{
    int at = 0;
    while (at < messages.size() && messages[at].bytes != marker)
        ++at;
    if (at == messages.size())
        return -1;
    int headerless = 0;
    for (++at; at < messages.size() && !messages[at].startsWith("\x2f\xa0"); ++at)
        headerless += messages[at].startsWith("\x12\xc0");
    return headerless;
}

} // namespace

Q_DECLARE_METATYPE(Restart)

class PlaybackRestartTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();
    void restartCostsOnlyItsTransmission_data();
    void restartCostsOnlyItsTransmission();
    void runStateAgainChangesNothing_data();
    void runStateAgainChangesNothing();

private:
    QTemporaryDir dir;
    QString previousDir;
    const QString habit = EmulatedAccessPoint::habitFromEnvironment();
    std::unique_ptr<RelayFixture> r;
    QuixSerialDevice *device = nullptr;
};

void PlaybackRestartTest::initTestCase()
{
    QVERIFY(dir.isValid());
    previousDir = QDir::currentPath();
    QVERIFY(QDir::setCurrent(dir.path()));
    QVERIFY(writeRecording(QStringLiteral("twice.dvrec")));
    r = std::make_unique<RelayFixture>(TestNet::prefix(140));
    QVERIFY2(r->f.ap.setHabit(habit), qPrintable(habit));
    QVERIFY(r->start());
    qInfo("access point habit: %s", qPrintable(habit));
    r->f.inWorker([this](TarnwickWorker *w) { device = TarnwickWorkerTestAccess::device(w); });
    StdoutCapture out;
    QVERIFY(r->link(out));
}

void PlaybackRestartTest::init()
{
    WorkerFixture &f = r->f;
    f.ap.clearTransmissions();
    f.ap.clearMessages();
    f.owner.clearReports();
    r->gw1.clearPackets();
}

void PlaybackRestartTest::cleanup()
{
    WorkerFixture &f = r->f;
    f.ap.restartAfterFrames(0);
    f.ap.reportRunStateAfterFrames(0);
    QVERIFY(f.ap.waitForInjectionDone(15000));
    QVERIFY(f.settle(15000));
}

void PlaybackRestartTest::cleanupTestCase()
{
    r.reset();
    QDir::setCurrent(previousDir);
}

void PlaybackRestartTest::restartCostsOnlyItsTransmission_data()
{
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<Restart>("restart");
    QTest::newRow("prompt") << QStringLiteral("remotesystemlinked") << Restart::MidTransmission;
    QTest::newRow("prompt, no transmitter-off") << QStringLiteral("remotesystemlinked") << Restart::WithoutTransmitterOff;
    QTest::newRow("recording") << QStringLiteral("twice") << Restart::MidTransmission;
    QTest::newRow("recording, no transmitter-off") << QStringLiteral("twice") << Restart::WithoutTransmitterOff;
    QTest::newRow("recording, between its transmissions") << QStringLiteral("twice") << Restart::BetweenTransmissions;
}

void PlaybackRestartTest::restartCostsOnlyItsTransmission()
{
    QFETCH(QString, prefix);
    QFETCH(Restart, restart);
    const bool prompt = prefix != QStringLiteral("twice");
    WorkerFixture &f = r->f;
    StdoutCapture out;

    // Between: the next header is queued while the access point is
    // stopped. A reset that says nothing of its transmitter takes longer.
    const int stoppedMs = restart == Restart::MidTransmission ? 50 : restart == Restart::BetweenTransmissions ? 300 : 1000;
    if (restart == Restart::BetweenTransmissions)
        f.ap.restartAfterTransmissions(1, stoppedMs);
    else
        f.ap.restartAfterFrames(30, stoppedMs, restart == Restart::MidTransmission);
    emit f.owner.startPlayingDVFileSignal(prefix, nullptr, true);
    // The radio keys up as the access point stops: the prompt's waits end
    // with the stop, and the call goes to the gateway at once.
    QVERIFY(waitForLine(out, QStringLiteral("Quix device stopped"), 15000));
    const qint64 keyedUs = EmulatedAccessPoint::nowUs();
    if (prompt)
        f.ap.injectTransmission(radioHeader("N0CALL", "CQCQCQ  "), EmulatedAccessPoint::testFrames(150));
    // Both reports of the restart handled by the device link: what it
    // writes after the marker below, it writes knowing of the restart (a
    // frame asked for before it may still come before the marker).
    QVERIFY(waitForLine(out, QStringLiteral("Quix device started"), 15000 + stoppedMs));
    quix_t *marker = quix::setSquelchLevel(-77);
    const QByteArray markerBytes(reinterpret_cast<const char *>(marker), quix::messageLength(marker));
    QVERIFY(device->writePacket(marker));
    delete[] marker;

    if (prompt) {
        qint64 heldMs = -1;
        QVERIFY(QTest::qWaitFor(
            [&] {
                for (const FakeGateway::Packet &p : r->gw1.packets())
                    if (p.isHeader()) {
                        heldMs = (p.timeNs / 1000 - keyedUs) / 1000;
                        return true;
                    }
                return false;
            },
            20000));
        QVERIFY(f.owner.waitFor(QStringLiteral("finishedPlayingSembraFileSlot"), 1, 30000));
        QVERIFY(f.ap.waitForInjectionDone(15000));
        QVERIFY(waitForLine(out, QStringLiteral("Sent transmission response to radio"), 15000));
        QVERIFY(f.ap.waitForTransmissions(2, 15000));
        QVERIFY2(heldMs < kPromptMs, qPrintable(QStringLiteral("the radio's header reached the gateway after %1 ms").arg(heldMs)));
    } else {
        QVERIFY(f.owner.waitFor(QStringLiteral("finishedPlayingDVRecFileSlot"), 1, 30000));
        QVERIFY(f.ap.waitForTransmissions(2, 15000));
    }
    QVERIFY(f.settle(15000));
    QCOMPARE(headerlessAfter(f.ap.hostMessages(), markerBytes), 0);
    // The restart's stop came in the form this access point gives its run state.
    const QByteArray stop = QByteArray::fromHex(habit == QLatin1String("run-state-as-report") ? "0520180000" : "0500180000");
    const QList<EmulatedAccessPoint::Message> said = f.ap.deviceMessages();
    QCOMPARE(std::count_if(said.begin(), said.end(), [&](const EmulatedAccessPoint::Message &m) { return m.bytes == stop; }), 1);

    const QList<EmulatedAccessPoint::Transmission> sent = f.ap.transmissions();
    QCOMPARE(sent.size(), 2);
    const QStringList status = [&] {
        QStringList texts;
        for (const QVariantList &args : f.owner.reports(QStringLiteral("updateStatusMessageSlot")))
            texts << args.value(0).toString();
        return texts;
    }();
    if (restart == Restart::BetweenTransmissions) {
        QCOMPARE(sent[0].end, EmulatedAccessPoint::End::LastFrame);
        QCOMPARE(sent[0].frames.size(), kRecordedFrames);
    } else {
        QCOMPARE(sent[0].end, EmulatedAccessPoint::End::Stopped);
        QVERIFY(sent[0].frames.size() < kRecordedFrames);
    }
    QCOMPARE(sent[1].end, EmulatedAccessPoint::End::LastFrame);
    if (prompt) {
        // The prompt ended there, with its line and status; the call's
        // reply came next.
        QVERIFY(waitForLine(out, QStringLiteral("Sembra playback ended: the access point restarted")));
        QVERIFY(status.contains(QStringLiteral("Playback ended: the access point restarted")));
        QCOMPARE(transmissionText(sent[1]).left(10), QByteArray("Linked to "));
        return;
    }
    // The recording's next transmission went out whole, as soon as the
    // access point ran again.
    QVERIFY(out.lines().contains(QStringLiteral("DVRec playback: the access point restarted, going on with the next transmission")));
    QVERIFY(!status.contains(QStringLiteral("Playback ended: the access point restarted")));
    QCOMPARE(sent[1].frames.size(), kRecordedFrames);
    QCOMPARE(transmissionMy(sent[1]), QByteArray("N0CALL  "));
    const qint64 gapMs = (sent[1].startUs - sent[0].endUs) / 1000;
    QVERIFY2(gapMs < stoppedMs + kPromptMs, qPrintable(QStringLiteral("the next transmission %1 ms after the restart").arg(gapMs)));
}

void PlaybackRestartTest::runStateAgainChangesNothing_data()
{
    QTest::addColumn<QString>("what");
    QTest::newRow("prompt") << QStringLiteral("remotesystemlinked");
    QTest::newRow("recording") << QStringLiteral("twice");
    QTest::newRow("gateway stream") << QString();
}

// The access point reports that it runs, as it has all along, ten frames
// into the transmission: everything goes out whole.
void PlaybackRestartTest::runStateAgainChangesNothing()
{
    QFETCH(QString, what);
    WorkerFixture &f = r->f;
    StdoutCapture out;
    f.ap.reportRunStateAfterFrames(10);
    const unsigned restarts = device->restarts();
    int transmissions = 1;
    int frames = -1;
    if (what.isEmpty()) {
        QList<QByteArray> stream{FakeGateway::headerPacket(0x6301, RelayFixture::streamHeader("N1GW"))};
        const QList<voiceframe_t> voice = EmulatedAccessPoint::testFrames(100);
        for (int n = 0; n < voice.size(); ++n)
            stream << FakeGateway::voicePacket(0x6301, quint8((n % 21) | (n == 99 ? 0x40 : 0)), voice[n]);
        QVERIFY(r->fromGateway(out, r->gw1, stream, 20));
        frames = 100;
    } else {
        emit f.owner.startPlayingDVFileSignal(what, nullptr, true);
        const bool recording = what == QStringLiteral("twice");
        QVERIFY(f.owner.waitFor(recording ? QStringLiteral("finishedPlayingDVRecFileSlot")
                                          : QStringLiteral("finishedPlayingSembraFileSlot"),
                                1, 30000));
        if (recording) {
            transmissions = 2;
            frames = kRecordedFrames;
        }
    }
    QVERIFY(f.ap.waitForTransmissions(transmissions, 15000));
    QVERIFY(f.settle(15000));
    const QList<EmulatedAccessPoint::Transmission> sent = f.ap.transmissions();
    QCOMPARE(sent.size(), transmissions);
    for (const EmulatedAccessPoint::Transmission &t : sent) {
        QCOMPARE(t.end, EmulatedAccessPoint::End::LastFrame);
        QCOMPARE(t.dropped, 0);
        if (frames >= 0)
            QCOMPARE(t.frames.size(), frames);
    }
    QCOMPARE(device->restarts(), restarts);
    QVERIFY(f.owner.reports(QStringLiteral("updateStatusMessageSlot")).isEmpty());
}

QTEST_GUILESS_MAIN(PlaybackRestartTest)
#include "tst_playbackrestart.moc"
