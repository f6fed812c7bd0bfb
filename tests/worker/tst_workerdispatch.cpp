// The dispatcher of the device's messages, the squelch and transmit-state
// reports, the clock flags, and the requests and reports between the owner
// and the worker. Name servers on .92.x of the process's loopback block.
#include "testowner.h"

#include <QSemaphore>
#include <QTemporaryDir>
#include <QtTest>

#include <QDeadlineTimer>
#include <QFile>

#include <atomic>
#include <memory>

#include <sys/syscall.h>
#include <unistd.h>

namespace {

QByteArray hex(const char *text)
{
    return QByteArray::fromHex(text);
}

QByteArray headerMessage(int type, const QString &mycall)
{
    const radioheader_t h = EmulatedAccessPoint::testHeader(mycall);
    quix_t *m = quix::headerMessage(0x1234, 0x80, h);
    QByteArray b(reinterpret_cast<const char *>(m), quix::kHeaderMessageLength);
    delete[] m;
    b[1] = char((type << 5) | 0);
    return b;
}

// Marks the end of a row: a message nobody knows, logged as unknown.
const QByteArray kMarker = hex("03e000");
const QString kMarkerLine = QStringLiteral("Unknown packet received, len=3 quixtype=7");

pid_t currentTid()
{
    return pid_t(syscall(SYS_gettid));
}

// Whether the thread sleeps (in a wait of its own, not on the disk).
bool threadSleeps(pid_t tid)
{
    QFile stat(QStringLiteral("/proc/self/task/%1/stat").arg(tid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = stat.readAll();
    const qsizetype end = text.lastIndexOf(')');
    return end >= 0 && text.mid(end + 2, 1) == "S";
}

// The lines logged before the marker's.
QStringList linesBeforeMarker(StdoutCapture &out)
{
    const QStringList lines = out.lines();
    const int at = int(lines.indexOf(kMarkerLine));
    return at < 0 ? lines : lines.mid(0, at);
}

} // namespace

class WorkerDispatchTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase() { f.reset(); }
    void init();
    void cleanup() { QCOMPARE(queueWarnings(), QStringList()); }

    void routing_data();
    void routing();
    void squelchLines();
    void unchangedStatusReports();
    void headerTransmittedDuringPlayback();
    void clockSnapshotsInOrder();
    void ownerRequestsReachTheWorker();
    void gatewayReportsReachTheOwner();

private:
    // Sends the message, then the marker, and waits for the marker's line.
    bool sendRow(StdoutCapture &out, const QByteArray &message);

    std::unique_ptr<WorkerFixture> f;
    std::atomic<int> headers{0};
    std::atomic<int> voices{0};
    std::atomic<pid_t> readerTid{0};
};

void WorkerDispatchTest::initTestCase()
{
    f = std::make_unique<WorkerFixture>(TestNet::address(92, 1));
    f->ap.setStatusInterval(3600 * 1000);
    QVERIFY(f->start());
    {
        // The start's reply is logged when the reader gets it, maybe after the
        // open has returned: not in the first row's lines.
        StdoutCapture out;
        QVERIFY(f->openDevice());
        QVERIFY(waitForLine(out, QStringLiteral("Quix device started")));
    }
    // Routing only: the stream slots are tested elsewhere. Messages that no
    // slot takes are freed with the worker.
    QVERIFY(disconnect(f->worker, SIGNAL(localHeaderReceivedSignal(quix_t*,quix::HeaderMessage)), f->worker,
                       SLOT(localHeaderReceivedSlot(quix_t*,quix::HeaderMessage))));
    QVERIFY(disconnect(f->worker, SIGNAL(localVDReceivedSignal(quix_t*,quix::VoiceMessage)), f->worker,
                       SLOT(localVDReceivedSlot(quix_t*,quix::VoiceMessage))));
    // Counted in the reader thread; the message itself is the worker's.
    connect(f->worker, &TarnwickWorker::localHeaderReceivedSignal, f->worker,
            [this](quix_t *) {
                ++headers;
                readerTid = currentTid();
            },
            Qt::DirectConnection);
    connect(f->worker, &TarnwickWorker::localVDReceivedSignal, f->worker,
            [this](quix_t *) { ++voices; }, Qt::DirectConnection);
}

void WorkerDispatchTest::init()
{
    f->sync();
    QCoreApplication::processEvents();
    f->owner.clearReports();
    headers = 0;
    voices = 0;
}

bool WorkerDispatchTest::sendRow(StdoutCapture &out, const QByteArray &message)
{
    f->ap.sendRaw(message + kMarker);
    const bool seen = waitForLine(out, kMarkerLine);
    // Reports of the row were queued before the marker was logged.
    QCoreApplication::sendPostedEvents();
    return seen;
}

void WorkerDispatchTest::routing_data()
{
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<QStringList>("lines");     // logged before the marker
    QTest::addColumn<QStringList>("reports");   // report names at the owner
    QTest::addColumn<int>("headerCount");
    QTest::addColumn<int>("voiceCount");

    const QString unknown = QStringLiteral("Unknown packet received, len=%1 quixtype=%2");
    QByteArray voice(18, '\0');
    voice[0] = 0x12;
    voice[1] = char(0xC0);

    QTest::newRow("status report") << hex("07209000b00064") << QStringList() << QStringList{"rxPowerChangedSlot"} << 0 << 0;
    QTest::newRow("status report short") << hex("06209000b001") << QStringList{unknown.arg(6).arg(1)}
                                         << QStringList() << 0 << 0;
    QTest::newRow("transmit on") << hex("0520180101") << QStringList{"Transmit state (ON)"}
                                 << QStringList{"updateLCDClockStateSlot"} << 0 << 0;
    QTest::newRow("transmit off") << hex("0520180100") << QStringList{"Transmit state (OFF)"}
                                  << QStringList{"updateLCDClockStateSlot"} << 0 << 0;
    QTest::newRow("transmit 7") << hex("0520180107") << QStringList{"Transmit state (UNKNOWN)"}
                                << QStringList() << 0 << 0;
    QTest::newRow("transmit short") << hex("04201801") << QStringList{unknown.arg(4).arg(1)}
                                    << QStringList() << 0 << 0;
    QTest::newRow("other report") << hex("0520280001") << QStringList{unknown.arg(5).arg(1)}
                                  << QStringList() << 0 << 0;
    QTest::newRow("radio header") << headerMessage(5, QStringLiteral("N0CALL")) << QStringList()
                                  << QStringList() << 1 << 0;
    QTest::newRow("voice frame") << voice << QStringList() << QStringList() << 0 << 1;
    QTest::newRow("audio request") << hex("32a0") + QByteArray(48, '\0') << QStringList{unknown.arg(50).arg(5)}
                                   << QStringList() << 0 << 0;
    QTest::newRow("type 5, 20 bytes") << hex("14a0") + QByteArray(18, '\0')
                                      << QStringList{unknown.arg(20).arg(5)} << QStringList() << 0 << 0;
    QTest::newRow("type 6, 20 bytes") << hex("14c0") + QByteArray(18, '\0')
                                      << QStringList{unknown.arg(20).arg(6)} << QStringList() << 0 << 0;
    QTest::newRow("notice, no playback") << headerMessage(3, QStringLiteral("N0CALL")) << QStringList()
                                         << QStringList() << 0 << 0;
    QTest::newRow("type 3, 5 bytes") << hex("0560000000") << QStringList{unknown.arg(5).arg(3)}
                                     << QStringList() << 0 << 0;
}

void WorkerDispatchTest::routing()
{
    QFETCH(QByteArray, message);
    QFETCH(QStringList, lines);
    QFETCH(QStringList, reports);
    QFETCH(int, headerCount);
    QFETCH(int, voiceCount);
    StdoutCapture out;
    QVERIFY(sendRow(out, message));
    QStringList logged;
    for (const QString &l : linesBeforeMarker(out))
        if (!l.startsWith(QLatin1String("  0x"))) // the hex dumps
            logged << l;
    QCOMPARE(logged, lines);
    QStringList names;
    for (const TestOwner::Report &r : f->owner.reports())
        names << r.name;
    QCOMPARE(names, reports);
    QCOMPARE(headers.load(), headerCount);
    QCOMPARE(voices.load(), voiceCount);
    if (!lines.isEmpty() && lines.first().startsWith(QLatin1String("Unknown")))
        QVERIFY(linesBeforeMarker(out).value(1).startsWith(QLatin1String("  0x0000:")));
}

void WorkerDispatchTest::squelchLines()
{
    auto status = [](int rss, int squelch) {
        QByteArray m = hex("07209000000064");
        m[4] = char(rss);
        m[5] = char(squelch);
        return m;
    };
    StdoutCapture out;
    QVERIFY(sendRow(out, status(-90, 1) + status(-85, 1) + status(-85, 1) + status(-80, 1)
                             + status(-95, 0) + status(-70, 1) + status(-75, 0) + status(-60, 2)
                             + status(-60, 0)));
    QCOMPARE(linesBeforeMarker(out),
             (QStringList{"Squelch open, device rss (-90)", "rss (-85)", "rss (-80)",
                          "Squelch closed, device rss (-95) min (-85) max (-80)",
                          "Squelch open, device rss (-70)",
                          "Squelch closed, device rss (-75) min (127) max (-127)"}));
    QCOMPARE(f->owner.reports(QStringLiteral("rxPowerChangedSlot")),
             (QList<QVariantList>{{-90}, {-85}, {-80}, {-95}, {-70}, {-75}, {-60}, {-60}}));
}

// The device repeats its report ten times a second: the owner hears of a
// change of level or squelch, and of the first report after every open.
void WorkerDispatchTest::unchangedStatusReports()
{
    auto status = [](int rss, int squelch) {
        QByteArray m = hex("07209000000064");
        m[4] = char(rss);
        m[5] = char(squelch);
        return m;
    };
    const QByteArray same = status(-42, 0) + status(-42, 0) + status(-42, 0) + status(-42, 0);
    {
        StdoutCapture out;
        QVERIFY(sendRow(out, same + status(-42, 1) + status(-42, 1) + status(-41, 1)));
    }
    QCOMPARE(f->owner.reports(QStringLiteral("rxPowerChangedSlot")),
             (QList<QVariantList>{{-42}, {-42}, {-41}}));

    f->owner.clearReports();
    {
        StdoutCapture out;
        emit f->owner.closeDeviceSignal();
        QVERIFY(f->openDevice());
        QVERIFY(waitForLine(out, QStringLiteral("Quix device started")));
    }
    f->owner.clearReports();
    StdoutCapture out;
    QVERIFY(sendRow(out, status(-41, 1) + status(-41, 1)));
    QCOMPARE(f->owner.reports(QStringLiteral("rxPowerChangedSlot")), (QList<QVariantList>{{-41}}));
}

void WorkerDispatchTest::headerTransmittedDuringPlayback()
{
    f->inWorker([](TarnwickWorker *w) { TarnwickWorkerTestAccess::setDvrecPlaybackActive(w, true); });
    QByteArray notice = headerMessage(3, QStringLiteral("N0CALL B"));
    // RPT2, then RPT1: fields that tell one from the other.
    notice.replace(9, 16, "TWK1   GTWK1   B");
    const QByteArray printed = StdoutCapture::of([&] {
        printHeader(reinterpret_cast<const radioheader_t *>(notice.constData() + 6), false);
    });
    StdoutCapture out;
    const bool seen = sendRow(out, notice);
    f->inWorker([](TarnwickWorker *w) { TarnwickWorkerTestAccess::setDvrecPlaybackActive(w, false); });
    QVERIFY(seen);
    const QStringList header = QString::fromLatin1(printed).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(linesBeforeMarker(out), QStringList{"Header transmitted"} + header);
    QCOMPARE(f->owner.reports(QStringLiteral("updateCallsignDisplaySlot")),
             (QList<QVariantList>{{"N0CALL B", "Ruxa", "CQCQCQ  ", "TWK1   B", "TWK1   G"}}));
}

// The worker thread and the reader thread both send the clock flags. A
// snapshot the worker thread has taken but not yet sent must not arrive after
// a newer one from the reader thread. A receiver joined straight after the
// snapshot holds the worker thread there while the reader reports the
// transmitter on: until the reader's snapshot has gone out, or the reader,
// its flag set, sleeps waiting to send it, however long it takes to get there.
void WorkerDispatchTest::clockSnapshotsInOrder()
{
    {
        // The reader thread's id, from a radio header it hands on.
        StdoutCapture out;
        QVERIFY(sendRow(out, headerMessage(5, QStringLiteral("N0CALL"))));
    }
    QVERIFY(readerTid > 0);
    bool idle = false;
    f->inWorker([&](TarnwickWorker *w) { idle = !TarnwickWorkerTestAccess::deviceTransmitting(w); });
    QVERIFY(idle);
    QSemaphore readerSent;
    std::atomic<bool> first{true};
    std::atomic<bool> readerCaught{false};
    QThread *workerThread = f->thread;
    auto hold = connect(f->worker, &TarnwickWorker::updateLCDClockStateSignal, f->worker,
                        [&](bool, bool, bool, bool, bool) {
                            if (QThread::currentThread() != workerThread) {
                                readerSent.release();
                            } else if (first.exchange(false)) {
                                f->ap.sendRaw(hex("0520180101"));
                                const QDeadlineTimer deadline(30000);
                                while (!readerCaught && !deadline.hasExpired()) {
                                    readerCaught = readerSent.tryAcquire(1, 1)
                                        || (TarnwickWorkerTestAccess::deviceTransmitting(f->worker)
                                            && threadSleeps(readerTid));
                                }
                            }
                        },
                        Qt::DirectConnection);
    QList<QVariantList> arrived;
    QObject receiver;
    connect(f->worker, &TarnwickWorker::updateLCDClockStateSignal, &receiver,
            [&](bool a, bool b, bool c, bool d, bool e) { arrived << QVariantList{a, b, c, d, e}; },
            Qt::QueuedConnection);

    f->inWorker([](TarnwickWorker *w) {
        TarnwickWorkerTestAccess::setReceivingFromGateway(w, true);
        TarnwickWorkerTestAccess::emitClockState(w);
    });
    QTRY_COMPARE_WITH_TIMEOUT(arrived.size(), 2, 10000);
    disconnect(hold);
    bool transmitting = false;
    f->inWorker([&](TarnwickWorker *w) {
        transmitting = TarnwickWorkerTestAccess::deviceTransmitting(w);
        TarnwickWorkerTestAccess::setReceivingFromGateway(w, false);
    });
    QVERIFY(transmitting);
    QVERIFY(readerCaught);
    // The last snapshot to arrive is the newest: transmitter on, gateway stream on.
    QCOMPARE(arrived.last(), (QVariantList{false, false, true, true, false}));

    StdoutCapture out;
    QVERIFY(sendRow(out, hex("0520180100")));
}

void WorkerDispatchTest::ownerRequestsReachTheWorker()
{
    StdoutCapture out;
    emit f->owner.txPowerChangedSignal(-12);
    QVERIFY(f->ap.waitForBytes(hex("06003801f4ff"), 5000));
    QVERIFY(waitForLine(out, QStringLiteral("Device tx power level (-12)")));
    emit f->owner.squelchChangedSignal(-80);
    QVERIFY(f->ap.waitForBytes(hex("05008000b0"), 5000));
    QVERIFY(waitForLine(out, QStringLiteral("Device squelch level (-80)")));
    emit f->owner.dvFrequencyChangedSignal(145500000u);
    QVERIFY(waitForLine(out, QStringLiteral("new frequency (145500000)")));

    // The device link's own idea of the run state follows the replies: the
    // prompt below plays only once the start's reply has been handled.
    emit f->owner.stopQuixDeviceSignal();
    QVERIFY(f->ap.waitForRunning(false, 5000));
    QVERIFY(waitForLine(out, QStringLiteral("Quix device stopped")));
    emit f->owner.startQuixDeviceSignal();
    QVERIFY(f->ap.waitForRunning(true, 5000));
    QVERIFY(waitForLine(out, QStringLiteral("Quix device started")));

    // The requests that carry pointers or run later: each arrives, with its arguments.
    static const char message[] = "Not Linked          ";
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("tarnwick.dvrec")));
    QVERIFY(file.open(QIODevice::ReadWrite | QIODevice::Unbuffered));
    f->ap.clearTransmissions();
    out.take();
    emit f->owner.startPlayingDVFileSignal(QStringLiteral("alreadyunlinked"), message, false);
    emit f->owner.startRecordingDVRecFileSignal(&file);
    emit f->owner.stopRecordingDVRecFileSignal();
    emit f->owner.skipToNextKeyupSignal();
    emit f->owner.callsignLockedSignal(true);
    emit f->owner.disconnectFromGatewaySignal();
    f->sync();
    QCOMPARE(queueWarnings(), QStringList());
    // The prompt with the text asked for, under its own header.
    QCOMPARE(f->owner.reports(QStringLiteral("playRequestDoneSlot")), QList<QVariantList>{{"alreadyunlinked"}});
    QVERIFY(f->ap.waitForTransmissions(1, 10000));
    QCOMPARE(transmissionText(f->ap.transmissions().first()), QByteArray(message));
    QVERIFY(transmissionMy(f->ap.transmissions().first()) != "N0CALL  ");
    // A stop asked for once the prompt has played (asked before, it would
    // have ended the prompt before its header) lets go of the owner's request.
    f->owner.setStopPlaybackRequested(true);
    emit f->owner.stopPlayingDVFileSignal();
    f->sync();
    QVERIFY(!f->owner.ownerStopPlaybackRequested());
    // The recording went into the file handed over, and was handed back.
    QVERIFY(f->owner.waitFor(QStringLiteral("stoppedRecordingDVRecFileSlot")));
    file.seek(0);
    QVERIFY(file.readAll().startsWith("#DVREC "));
    bool locked = false;
    f->inWorker([&](TarnwickWorker *w) { locked = TarnwickWorkerTestAccess::callsignLocked(w); });
    QVERIFY(locked);
    emit f->owner.callsignLockedSignal(false);
    const QStringList lines = out.lines();
    QVERIFY(lines.contains(QStringLiteral("Skipping to next keyup...")));
    QVERIFY(lines.contains(QStringLiteral("Disconnect request when already disconnected")));
}

void WorkerDispatchTest::gatewayReportsReachTheOwner()
{
    f->inWorker([](TarnwickWorker *w) {
        DStarGateway *gateway = TarnwickWorkerTestAccess::gateway(w);
        emit gateway->gwTextMessageReceived(new QString(QStringLiteral("from the gateway")));
        emit gateway->nsTextMessageReceived(new QString(QStringLiteral("from the name server")));
        emit gateway->gatewayListUnavailable();
    });
    QVERIFY(f->owner.waitFor(QStringLiteral("dstarGatewayListUnavailableSlot")));
    QCOMPARE(f->owner.reports(QStringLiteral("dstarTextMessageReceivedSlot")),
             (QList<QVariantList>{{"from the gateway"}}));
    QCOMPARE(f->owner.reports(QStringLiteral("dstarNSTextMessageReceivedSlot")),
             (QList<QVariantList>{{"from the name server"}}));
}

QTEST_GUILESS_MAIN(WorkerDispatchTest)
#include "tst_workerdispatch.moc"
