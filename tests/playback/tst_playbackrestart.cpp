// An access point that stops and starts again by itself in the middle of a
// playback has lost what it held: the rest of that transmission is not sent
// (it would be aired with no header), the playback ends and says so, and the
// radio's next call goes to the gateway at once.

#include "prompttable.h"
#include "testowner.h"
#include "testrecording.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <memory>

namespace {

constexpr int kRecordedFrames = 150;

// A recording of two transmissions of kRecordedFrames frames each.
bool writeRecording(const QString &path)
{
    const QByteArray bytes = testRecording({QStringLiteral("K1ABC"), QStringLiteral("K1ABC")}, kRecordedFrames, 0x51);
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

} // namespace

class PlaybackRestartTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();
    void cleanupTestCase();
    void restartMidPlayback_data();
    void restartMidPlayback();

private:
    QTemporaryDir dir;
    QString previousDir;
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
    QVERIFY(r->start());
    r->f.inWorker([this](TarnwickWorker *w) { device = TarnwickWorkerTestAccess::device(w); });
    StdoutCapture out;
    QVERIFY(r->link(out));
}

void PlaybackRestartTest::cleanup()
{
    WorkerFixture &f = r->f;
    f.ap.restartAfterFrames(0);
    QVERIFY(f.ap.waitForInjectionDone(15000));
    QVERIFY(f.settle(15000));
}

void PlaybackRestartTest::cleanupTestCase()
{
    r.reset();
    QDir::setCurrent(previousDir);
}

void PlaybackRestartTest::restartMidPlayback_data()
{
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<QString>("endReport");
    QTest::addColumn<QString>("endedLine");
    QTest::newRow("prompt") << QStringLiteral("remotesystemlinked") << QStringLiteral("finishedPlayingSembraFileSlot")
                            << QStringLiteral("Sembra playback ended: the access point restarted");
    QTest::newRow("recording") << QStringLiteral("twice") << QStringLiteral("finishedPlayingDVRecFileSlot")
                               << QStringLiteral("DVRec playback ended: the access point restarted");
}

void PlaybackRestartTest::restartMidPlayback()
{
    QFETCH(QString, prefix);
    QFETCH(QString, endReport);
    QFETCH(QString, endedLine);
    WorkerFixture &f = r->f;
    StdoutCapture out;
    f.ap.clearTransmissions();
    f.ap.clearMessages();
    f.owner.clearReports();
    r->gw1.clearPackets();

    f.ap.restartAfterFrames(30);
    emit f.owner.startPlayingDVFileSignal(prefix, nullptr, true);
    // Both reports of the restart handled by the device link: what it
    // writes after the marker below, it writes knowing of the restart (a
    // frame asked for before it may still come before the marker).
    QVERIFY(waitForLine(out, QStringLiteral("Quix device started"), 15000));
    quix_t *marker = quix::setSquelchLevel(-77);
    const QByteArray markerBytes(reinterpret_cast<const char *>(marker), quix::messageLength(marker));
    QVERIFY(device->writePacket(marker));
    delete[] marker;

    // The radio keys up right after the restart.
    QElapsedTimer held;
    held.start();
    f.ap.injectTransmission(radioHeader("N0CALL", "CQCQCQ  "), EmulatedAccessPoint::testFrames(150));
    QVERIFY(QTest::qWaitFor(
        [&] {
            const QList<FakeGateway::Packet> sent = r->gw1.packets();
            return std::any_of(sent.begin(), sent.end(), [](const FakeGateway::Packet &p) { return p.isHeader(); });
        },
        20000));
    const qint64 heldMs = held.elapsed();
    QVERIFY(f.owner.waitFor(endReport, 1, 30000));
    // The call's reply, the next transmission, goes as ever.
    QVERIFY(f.ap.waitForInjectionDone(15000));
    QVERIFY(waitForLine(out, QStringLiteral("Sent transmission response to radio"), 15000));
    QVERIFY(f.ap.waitForTransmissions(2, 15000));

    // After the marker, no voice message without a header before it.
    const QList<EmulatedAccessPoint::Message> messages = f.ap.hostMessages();
    int at = 0;
    while (at < messages.size() && messages[at].bytes != markerBytes)
        ++at;
    QVERIFY(at < messages.size());
    int headerless = 0;
    for (++at; at < messages.size() && !messages[at].startsWith("\x2f\xa0"); ++at)
        headerless += messages[at].startsWith("\x12\xc0");
    QCOMPARE(headerless, 0);

    // The playback ended there, with its line and status: the transmission
    // cut short was its last, and the reply came next.
    QVERIFY(waitForLine(out, endedLine));
    QVERIFY(f.owner.reports(QStringLiteral("updateStatusMessageSlot"))
                .contains(QVariantList{QStringLiteral("Playback ended: the access point restarted")}));
    const QList<EmulatedAccessPoint::Transmission> sent = f.ap.transmissions();
    QCOMPARE(sent.size(), 2);
    QCOMPARE(sent[0].end, EmulatedAccessPoint::End::Stopped);
    QVERIFY(sent[0].frames.size() < kRecordedFrames);
    QCOMPARE(sent[1].end, EmulatedAccessPoint::End::LastFrame);
    QCOMPARE(transmissionText(sent[1]).left(10), QByteArray("Linked to "));

    // Not held by the lost transmission's waits (seconds each).
    QVERIFY2(heldMs < 2500, qPrintable(QStringLiteral("the radio's header reached the gateway after %1 ms").arg(heldMs)));
}

QTEST_GUILESS_MAIN(PlaybackRestartTest)
#include "tst_playbackrestart.moc"
