// Playback on an access point that loses one transmission whole or one of its
// transmitter reports: what follows the headers onto the air finds its place
// again, and the waits after the loss end with their own transmissions, not
// at the wait's five-second bound, whatever the device's flow-control habits.

#include "prompttable.h"
#include "testowner.h"
#include "testrecording.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

enum class Loss { Whole, On, Off, OffThenOn };

// What the protocol leaves to the device: when it asks for data, and what
// room it reports.
enum class Habit { AsksWhileTransmitting, AsksAfterLastFrame, AsksWithReports, ReportsMoreRoom };

// How soon after its transmission's end a wait ends: a few status reports.
constexpr qint64 kOwnEndMs = 500;
constexpr int kStatusIntervalMs = 50;

// count transmissions of `frames` voice frames each, under one header or
// under a header of its own each (MY differs).
QByteArray recording(int count, int frames, bool alike)
{
    QStringList callsigns;
    for (int t = 0; t < count; ++t)
        callsigns << (alike ? QStringLiteral("K1ABC") : QStringLiteral("K%1ABC").arg(t));
    return testRecording(callsigns, frames);
}

int reportsSent(const EmulatedAccessPoint &ap, const QByteArray &report)
{
    int n = 0;
    for (const EmulatedAccessPoint::Message &m : ap.deviceMessages())
        n += m.bytes == report;
    return n;
}

} // namespace

Q_DECLARE_METATYPE(Loss)
Q_DECLARE_METATYPE(Habit)

class PlaybackAiringTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();
    void lossCostsOnlyItsOwnWait_data();
    void lossCostsOnlyItsOwnWait();
    void lostPromptCostsOnlyItsOwnWait_data();
    void lostPromptCostsOnlyItsOwnWait();

private:
    QTemporaryDir dir;
    QString previousDir;
    std::unique_ptr<WorkerFixture> f;
};

void PlaybackAiringTest::initTestCase()
{
    QVERIFY(dir.isValid());
    previousDir = QDir::currentPath();
    QVERIFY(QDir::setCurrent(dir.path()));
    f = std::make_unique<WorkerFixture>(TestNet::address(96, 1));
    QVERIFY(f->start());
    QVERIFY(f->openDevice());
}

void PlaybackAiringTest::init()
{
    f->ap.dropTransmissions(0);
    f->ap.loseTransmitterOnReports(0);
    f->ap.loseTransmitterOffReports(0);
    f->ap.setRequestAfterLastFrame(false);
    f->ap.setRequestWithReports(false);
    f->ap.setExtraRoomReports(0);
    f->ap.setStatusInterval(kStatusIntervalMs);
    QVERIFY(f->settle());
    // A fresh open: each row begins with the headers on the air known.
    emit f->owner.closeDeviceSignal();
    f->sync();
    QVERIFY(f->ap.waitForRunning(false, 5000));
    QVERIFY(f->openDevice());
    f->ap.clearTransmissions();
    f->ap.clearMessages();
    f->owner.clearReports();
}

void PlaybackAiringTest::cleanupTestCase()
{
    f.reset();
    QDir::setCurrent(previousDir);
}

void PlaybackAiringTest::lossCostsOnlyItsOwnWait_data()
{
    QTest::addColumn<Habit>("habit");
    QTest::addColumn<Loss>("loss");
    QTest::addColumn<bool>("alike");
    const QList<QPair<const char *, Habit>> habits{
        {"asks while transmitting", Habit::AsksWhileTransmitting},
        {"asks after its last frame", Habit::AsksAfterLastFrame},
        {"asks with each report", Habit::AsksWithReports},
        {"reports more room now and then", Habit::ReportsMoreRoom}};
    // Alike headers, as the built-in prompts all have: no notice tells them apart.
    for (const auto &h : habits) {
        const QByteArray habit = h.first;
        QTest::newRow(habit + ": one dropped whole, alike headers") << h.second << Loss::Whole << true;
        QTest::newRow(habit + ": one dropped whole, headers differ") << h.second << Loss::Whole << false;
        QTest::newRow(habit + ": a transmitter-on lost") << h.second << Loss::On << true;
        QTest::newRow(habit + ": a transmitter-off lost") << h.second << Loss::Off << true;
        QTest::newRow(habit + ": an off lost, then the next on, alike headers") << h.second << Loss::OffThenOn << true;
        QTest::newRow(habit + ": an off lost, then the next on, headers differ") << h.second << Loss::OffThenOn << false;
    }
}

// Five transmissions, the second one's loss: that one's wait may run to its
// bound, but each of the next two waits ends at the end of its own
// transmission, and every transmission goes out whole.
void PlaybackAiringTest::lossCostsOnlyItsOwnWait()
{
    QFETCH(Habit, habit);
    QFETCH(Loss, loss);
    QFETCH(bool, alike);
    f->ap.setRequestAfterLastFrame(habit == Habit::AsksAfterLastFrame);
    f->ap.setRequestWithReports(habit == Habit::AsksWithReports);
    // The first report after the open, and one every ten seconds.
    f->ap.setExtraRoomReports(habit == Habit::ReportsMoreRoom ? 10000 / kStatusIntervalMs : 0);
    QFile file(QStringLiteral("airing.dvrec"));
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(recording(5, 10, alike));
    file.close();
    if (loss == Loss::Whole)
        f->ap.dropTransmissions(1, 1);
    if (loss == Loss::On)
        f->ap.loseTransmitterOnReports(1, 1);
    if (loss == Loss::Off || loss == Loss::OffThenOn)
        f->ap.loseTransmitterOffReports(1, 1);
    if (loss == Loss::OffThenOn)
        f->ap.loseTransmitterOnReports(1, 2);

    emit f->owner.startPlayingDVFileSignal(QStringLiteral("airing"), nullptr, false);
    QVERIFY(f->owner.waitFor(QStringLiteral("finishedPlayingDVRecFileSlot"), 1, 60000));
    const int aired = loss == Loss::Whole ? 4 : 5;
    QVERIFY(f->ap.waitForTransmissions(aired, 10000));
    QVERIFY(f->settle());
    const QList<EmulatedAccessPoint::Transmission> t = f->ap.transmissions();
    QCOMPARE(t.size(), aired);
    for (const EmulatedAccessPoint::Transmission &each : t) {
        QCOMPARE(each.end, EmulatedAccessPoint::End::LastFrame);
        QCOMPARE(each.frames.size(), 10);
    }
    // The loss was the one asked for.
    QCOMPARE(reportsSent(f->ap, QByteArray::fromHex("0520180101")),
             aired - (loss == Loss::On || loss == Loss::OffThenOn));
    QCOMPARE(reportsSent(f->ap, QByteArray::fromHex("0520180100")),
             aired - (loss == Loss::Off || loss == Loss::OffThenOn));
    // The next transmission's start tells when the wait before it ended.
    const int after = loss == Loss::Whole ? 1 : 2;
    for (int i = after; i < after + 2; ++i) {
        const qint64 gapMs = (t[i + 1].startUs - t[i].endUs) / 1000;
        QVERIFY2(gapMs < kOwnEndMs, qPrintable(QStringLiteral("gap %1 ms after transmission %2").arg(gapMs).arg(i)));
    }
}

void PlaybackAiringTest::lostPromptCostsOnlyItsOwnWait_data()
{
    QTest::addColumn<Habit>("habit");
    QTest::newRow("asks after its last frame") << Habit::AsksAfterLastFrame;
    QTest::newRow("asks with each report") << Habit::AsksWithReports;
}

// The built-in prompts, one after another as the commands ask for them, all
// under the station header: the first one is lost whole, and each of the
// next ones' waits ends at its own end.
void PlaybackAiringTest::lostPromptCostsOnlyItsOwnWait()
{
    QFETCH(Habit, habit);
    f->ap.setRequestAfterLastFrame(habit == Habit::AsksAfterLastFrame);
    f->ap.setRequestWithReports(habit == Habit::AsksWithReports);
    f->ap.dropTransmissions(1);
    const QList<QString> played{QStringLiteral("remotesystemunlinked"), QStringLiteral("remotesystemlinked"),
                                QStringLiteral("remotesystemunlinked"), QStringLiteral("remotesystemlinked")};
    for (const QString &prompt : played)
        emit f->owner.startPlayingDVFileSignal(prompt, nullptr, true);
    QVERIFY(f->owner.waitFor(QStringLiteral("finishedPlayingSembraFileSlot"), int(played.size()), 60000));
    QVERIFY(f->ap.waitForTransmissions(int(played.size()) - 1, 10000));
    QVERIFY(f->settle());
    const QList<EmulatedAccessPoint::Transmission> t = f->ap.transmissions();
    QCOMPARE(t.size(), played.size() - 1);
    for (const EmulatedAccessPoint::Transmission &each : t) {
        QCOMPARE(each.end, EmulatedAccessPoint::End::LastFrame);
        QCOMPARE(each.frames.size(), prompts::kVoiceRecords);
    }
    for (int i = 0; i + 1 < t.size(); ++i) {
        const qint64 gapMs = (t[i + 1].startUs - t[i].endUs) / 1000;
        QVERIFY2(gapMs < kOwnEndMs, qPrintable(QStringLiteral("gap %1 ms after prompt %2").arg(gapMs).arg(i + 2)));
    }
}

QTEST_MAIN(PlaybackAiringTest)
#include "tst_playbackairing.moc"
