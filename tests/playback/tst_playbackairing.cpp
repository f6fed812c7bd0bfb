// Playback on an access point that loses one transmission whole or one of its
// transmitter reports: what follows the headers onto the air finds its place
// again, and the waits after the loss end with their own transmissions, not
// at the wait's five-second bound, whatever the device's habits (the one
// TARNWICK_AP_HABIT names: ctest runs this under each).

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

class PlaybackAiringTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();
    void lossCostsOnlyItsOwnWait_data();
    void lossCostsOnlyItsOwnWait();
    void lostPromptCostsOnlyItsOwnWait();

private:
    QTemporaryDir dir;
    QString previousDir;
    const QString habit = EmulatedAccessPoint::habitFromEnvironment();
    std::unique_ptr<WorkerFixture> f;
};

void PlaybackAiringTest::initTestCase()
{
    QVERIFY(dir.isValid());
    previousDir = QDir::currentPath();
    QVERIFY(QDir::setCurrent(dir.path()));
    f = std::make_unique<WorkerFixture>(TestNet::address(96, 1));
    QVERIFY(f->start());
    QVERIFY2(f->ap.setHabit(habit), qPrintable(habit));
    QVERIFY(f->openDevice());
    qInfo("access point habit: %s", qPrintable(habit));
}

void PlaybackAiringTest::init()
{
    f->ap.dropTransmissions(0);
    f->ap.loseTransmitterOnReports(0);
    f->ap.loseTransmitterOffReports(0);
    f->ap.setStatusInterval(kStatusIntervalMs);
    QVERIFY(f->settle());
    // A fresh open: each row begins with the headers on the air known.
    emit f->owner.closeDeviceSignal();
    f->sync();
    QVERIFY(f->ap.waitForRunning(false, 5000));
    QVERIFY(f->openDevice());
    // Once more for a report with more room right after the open.
    f->ap.setHabit(habit);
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
    QTest::addColumn<Loss>("loss");
    QTest::addColumn<bool>("alike");
    // Alike headers, as the built-in prompts all have: no notice tells them apart.
    QTest::newRow("one dropped whole, alike headers") << Loss::Whole << true;
    QTest::newRow("one dropped whole, headers differ") << Loss::Whole << false;
    QTest::newRow("a transmitter-on lost") << Loss::On << true;
    QTest::newRow("a transmitter-off lost") << Loss::Off << true;
    QTest::newRow("an off lost, then the next on, alike headers") << Loss::OffThenOn << true;
    QTest::newRow("an off lost, then the next on, headers differ") << Loss::OffThenOn << false;
}

// Five transmissions, the second one's loss: that one's wait may run to its
// bound, but each of the next two waits ends at the end of its own
// transmission, and every transmission goes out whole.
void PlaybackAiringTest::lossCostsOnlyItsOwnWait()
{
    QFETCH(Loss, loss);
    QFETCH(bool, alike);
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

// The built-in prompts, one after another as the commands ask for them, all
// under the station header: the first one is lost whole, and each of the
// next ones' waits ends at its own end.
void PlaybackAiringTest::lostPromptCostsOnlyItsOwnWait()
{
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
