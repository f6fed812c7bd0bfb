// Record and Playback in the window with its worker, against the emulated
// access point, in a working directory of the test's own: the recording
// file, what the radio is sent, and how the controls come back after every
// kind of playback.

#include "dvrecfile.h"
#include "mainwindow.h"
#include "mainwindowtestaccess.h"
#include "requestlog.h"
#include "startup.h"
#include "testowner.h"
#include "ui_mainwindow.h"
#include "windowpeers.h"

#include <QDir>
#include <QPointer>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <csignal>
#include <cstring>
#include <memory>
#include <sys/resource.h>

namespace {

// Records count voice frames of one transmission from "K1ABC" into the
// running recording, in the worker's thread.
void recordStream(MainWindow &window, int count, uchar streamId = 0x21)
{
    cmd12_t header;
    std::memset(&header, 0, sizeof header);
    header.strhdr = 0x20;
    header.orig[1] = 0x01;
    header.modid = 0x02;
    header.strid[0] = 0x4D;
    header.strid[1] = streamId;
    header.strseq = 0x80;
    radioheader_t &h = header.header;
    std::memcpy(h.rpt2, "DIRECT  ", 8);
    std::memcpy(h.rpt1, "DIRECT  ", 8);
    std::memcpy(h.ur, "CQCQCQ  ", 8);
    std::memcpy(h.my, "K1ABC   ", 8);
    std::memcpy(h.mysuffix, "TEST", 4);
    setHeaderCRC(&h, false);
    TarnwickWorker *w = MainWindowTestAccess::worker(window).load();
    inWorker(window, [&] {
        TarnwickWorkerTestAccess::writeRecordLine(w, &header, 48, "a2i");
        for (int i = 0; i < count; ++i) {
            cmd12_t v = header;
            const int position = i % dstar::kSuperframeFrames;
            v.strseq = uchar(position | (i == count - 1 ? dstar::kLastFrameFlag : 0));
            std::memset(v.frame.voice, i, sizeof v.frame.voice);
            std::memcpy(v.frame.data, position == 0 ? dstar::kFrameSync : dstar::kFiller, 3);
            TarnwickWorkerTestAccess::writeRecordLine(w, &v, 19, "a2i");
        }
    });
}

const QStringList idle = {"Record +", "Playback +", "Skip to next keyup -"};

} // namespace

class TestWindowPlayback : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void recordThenPlayBack();
    void skipToTheNextTransmission();
    void recordingFails();
    void playbackEnds_data();
    void playbackEnds();
    void stopThenPlayback();
    void stopBeforeTheFirstLine();
    void closeDuringPlayback();
    void stopEndsTheTransmission_data();
    void stopEndsTheTransmission();
    void finishedWhenHeard();

private:
    // Playback pressed; true once the controls are idle again.
    bool playToTheEnd();

    QTemporaryDir dir;
    QString previousDir;
    std::unique_ptr<WindowPeers> peers;
    std::unique_ptr<MainWindow> window;
};

void TestWindowPlayback::initTestCase()
{
    QVERIFY(dir.isValid());
    previousDir = QDir::currentPath();
    QVERIFY(QDir::setCurrent(dir.path()));
    peers = std::make_unique<WindowPeers>(TestNet::address(130, 1));
    QVERIFY(peers->start());
    saveStation("146550000");
    window = std::make_unique<MainWindow>(nullptr);
    QVERIFY(peers->open(*window));
}

void TestWindowPlayback::init()
{
    QFile::remove(QStringLiteral("tarnwick.dvrec"));
    QFile::remove(QStringLiteral("tarnwick.sembra"));
    peers->ap.clearTransmissions();
    QCOMPARE(controls(*window), idle);
}

void TestWindowPlayback::cleanup()
{
    // The last transmission leaves the air before the next test.
    QTRY_VERIFY_WITH_TIMEOUT(!peers->ap.isTransmitting(), 15000);
    QTRY_VERIFY_WITH_TIMEOUT(!MainWindowTestAccess::playbackRequestPending(*window), 15000);
}

void TestWindowPlayback::cleanupTestCase()
{
    window.reset();
    peers.reset();
    QDir::setCurrent(previousDir);
}

bool TestWindowPlayback::playToTheEnd()
{
    MainWindowTestAccess::ui(*window)->pushButton_playback->click();
    if (MainWindowTestAccess::ui(*window)->pushButton_playback->text() != QLatin1String("Stop playback"))
        return false;
    return QTest::qWaitFor(
        [&] { return controls(*window) == idle && !MainWindowTestAccess::playbackRequestPending(*window); },
        30000);
}

void TestWindowPlayback::recordThenPlayBack()
{
    Ui_MainWindowClass *ui = MainWindowTestAccess::ui(*window);
    ui->pushButton_record->click();
    QPointer<QFile> file = MainWindowTestAccess::recordingFile(*window);
    QVERIFY(file);
    QVERIFY(QFileInfo::exists(dir.filePath(QStringLiteral("tarnwick.dvrec"))));
    recordStream(*window, 42);
    ui->pushButton_record->click();
    QTRY_VERIFY_WITH_TIMEOUT(!file, 10000);
    QCOMPARE(MainWindowTestAccess::recordingFile(*window), nullptr);

    QFile recorded(QStringLiteral("tarnwick.dvrec"));
    QVERIFY(recorded.open(QIODevice::ReadOnly | QIODevice::Text));
    const QList<QByteArray> lines = recorded.readAll().split('\n');
    QCOMPARE(lines.size(), 1 + 1 + 42 + 1); // header line, header, frames, after the last line end
    QVERIFY(lines[0].startsWith("#DVREC "));

    QVERIFY(playToTheEnd());
    QCOMPARE(ui->label_status->text(), QStringLiteral("Stopped playing DVRec file"));
    QVERIFY(peers->ap.waitForTransmissions(1, 15000));
    const EmulatedAccessPoint::Transmission sent = peers->ap.transmissions().at(0);
    QCOMPARE(sent.frames.size(), 42);
    QCOMPARE(sent.header.mid(6 + 27, 8), QByteArray("K1ABC   "));
}

// Skip cuts the transmission on the air short, and the next one goes out
// whole.
void TestWindowPlayback::skipToTheNextTransmission()
{
    Ui_MainWindowClass *ui = MainWindowTestAccess::ui(*window);
    ui->pushButton_record->click();
    QPointer<QFile> file = MainWindowTestAccess::recordingFile(*window);
    recordStream(*window, 250, 0x21); // 5 s on the air
    recordStream(*window, 10, 0x22);
    ui->pushButton_record->click();
    QTRY_VERIFY_WITH_TIMEOUT(!file, 10000);

    ui->pushButton_playback->click();
    QVERIFY(ui->pushButton_skiptonext->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(peers->ap.isTransmitting(), 10000);
    ui->pushButton_skiptonext->click();
    QTRY_VERIFY_WITH_TIMEOUT(
        controls(*window) == idle && !MainWindowTestAccess::playbackRequestPending(*window), 30000);
    QVERIFY(peers->ap.waitForTransmissions(2, 15000));
    const QList<EmulatedAccessPoint::Transmission> sent = peers->ap.transmissions();
    QCOMPARE(sent.size(), 2);
    QVERIFY(sent[0].frames.size() < 250);
    // Cut by the next header, or, when Skip came while frames were still
    // queued, ended by the last frame that Skip keeps.
    QVERIFY(sent[0].end == EmulatedAccessPoint::End::Superseded
            || sent[0].end == EmulatedAccessPoint::End::LastFrame);
    QCOMPARE(sent[1].frames.size(), 10);
    QCOMPARE(sent[1].end, EmulatedAccessPoint::End::LastFrame);
}

// A full disk ends the recording: the window shows it and lets go of the file.
void TestWindowPlayback::recordingFails()
{
    Ui_MainWindowClass *ui = MainWindowTestAccess::ui(*window);
    ui->pushButton_record->click();
    QPointer<QFile> file = MainWindowTestAccess::recordingFile(*window);
    QVERIFY(file);

    // A file-size limit stands in for the full disk.
    rlimit saved;
    QCOMPARE(getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    small.rlim_cur = 2000;
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
    recordStream(*window, 100);
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousHandler);

    QTRY_VERIFY_WITH_TIMEOUT(!file, 10000);
    QCOMPARE(controls(*window), idle);
    const QString failure = QStringLiteral("Recording stopped: cannot write tarnwick.dvrec: File too large");
    QCOMPARE(ui->label_status->text(), failure);

    // The radio's next transmission, heard and ended, leaves the failure shown.
    int ends = 0; // stream ends the window has taken (queued after its own slot)
    QObject counting;
    connect(MainWindowTestAccess::worker(*window).load(), &TarnwickWorker::updateCallsignDisplaySignal,
            &counting, [&](const QString &mycall) { ends += mycall.isEmpty(); }, Qt::QueuedConnection);
    const auto transmission = [&] {
        const int before = ends;
        peers->ap.injectTransmission(EmulatedAccessPoint::testHeader(QStringLiteral("N0CALL")),
                                     EmulatedAccessPoint::testFrames(3));
        return peers->ap.waitForInjectionDone(5000) && QTest::qWaitFor([&] { return ends > before; }, 10000);
    };
    QVERIFY(transmission());
    QCOMPARE(ui->label_status->text(), failure);

    // Record is the operator's next action: from then on the line is the
    // stream's again.
    ui->pushButton_record->click();
    ui->pushButton_record->click();
    QTRY_VERIFY_WITH_TIMEOUT(!MainWindowTestAccess::recordingFile(*window), 10000);
    QVERIFY(transmission());
    QCOMPARE(ui->label_status->text(), QString());
}

void TestWindowPlayback::playbackEnds_data()
{
    QTest::addColumn<QByteArray>("file");    // what is put into the working directory
    QTest::addColumn<QString>("status");

    QTest::newRow("nothing found") << QByteArray() << "DV file tarnwick not found";
    QTest::newRow("voice file") << QByteArray("tarnwick.sembra") << "";
    QTest::newRow("not a recording") << QByteArray("tarnwick.dvrec") << "DVRec file header invalid";
    QTest::newRow("bad line") << QByteArray("tarnwick.dvrec bad line") << "DVRec file invalid";
}

// However the worker comes out of a Playback request, the controls come back.
void TestWindowPlayback::playbackEnds()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, status);

    if (file.endsWith(".sembra")) {
        QVERIFY(QFile::copy(QStringLiteral(":/tarnwickresources/dvfiles/alreadylinked.sembra"),
                            QString::fromLatin1(file)));
    } else if (!file.isEmpty()) {
        QFile bad(QStringLiteral("tarnwick.dvrec"));
        QVERIFY(bad.open(QIODevice::WriteOnly));
        if (file.endsWith("bad line"))
            bad.write(dvrec::Formatter().headerLine());
        bad.write("not a record\n");
    }
    QVERIFY(playToTheEnd());
    QCOMPARE(MainWindowTestAccess::ui(*window)->label_status->text(), status);
    if (file.endsWith(".sembra"))
        QVERIFY(peers->ap.waitForTransmissions(1, 15000));
}

// Stop, then Playback again at once: the new playback waits for the old one's
// end, which must not end the new one.
void TestWindowPlayback::stopThenPlayback()
{
    Ui_MainWindowClass *ui = MainWindowTestAccess::ui(*window);
    ui->pushButton_record->click();
    // The player waits for the first transmission to leave before the second.
    recordStream(*window, 100, 0x01);
    recordStream(*window, 100, 0x02);
    ui->pushButton_record->click();
    QTRY_COMPARE_WITH_TIMEOUT(MainWindowTestAccess::recordingFile(*window), nullptr, 10000);

    ui->pushButton_playback->click();
    QTRY_VERIFY_WITH_TIMEOUT(peers->ap.isTransmitting(), 10000);
    ui->pushButton_playback->click();
    QVERIFY(!ui->pushButton_playback->isEnabled());
    ui->pushButton_playback->click();
    QCOMPARE(ui->pushButton_playback->text(), QStringLiteral("Playback"));
    QTRY_VERIFY_WITH_TIMEOUT(ui->pushButton_playback->isEnabled(), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(!peers->ap.isTransmitting(), 10000);
    QCOMPARE(peers->ap.transmissions().size(), 1);

    // The next playback plays to its own end.
    peers->ap.clearTransmissions();
    QVERIFY(playToTheEnd());
    QVERIFY(peers->ap.waitForTransmissions(2, 15000));
    for (const EmulatedAccessPoint::Transmission &t : peers->ap.transmissions())
        QCOMPARE(t.frames.size(), 100);
}

// Stop pressed while the request still waits for the worker: a stopped
// playback, not a refused file.
void TestWindowPlayback::stopBeforeTheFirstLine()
{
    Ui_MainWindowClass *ui = MainWindowTestAccess::ui(*window);
    ui->pushButton_record->click();
    recordStream(*window, 21);
    ui->pushButton_record->click();
    QTRY_COMPARE_WITH_TIMEOUT(MainWindowTestAccess::recordingFile(*window), nullptr, 10000);

    QSemaphore release;
    QMetaObject::invokeMethod(MainWindowTestAccess::worker(*window).load(), [&release] { release.acquire(); },
                              Qt::QueuedConnection);
    ui->pushButton_playback->click();
    ui->pushButton_playback->click();
    release.release();
    QTRY_VERIFY_WITH_TIMEOUT(!MainWindowTestAccess::playbackRequestPending(*window), 10000);
    QCOMPARE(ui->label_status->text(), QStringLiteral("Stopped playing DVRec file"));
    QCOMPARE(controls(*window), idle);
    QVERIFY(!peers->ap.waitForTransmissions(1, 500));
}

// Close while a recording plays: the playback ends at once, no further
// transmission goes to the radio, and the clock stays stopped whatever
// report still comes while the device is closed.
void TestWindowPlayback::closeDuringPlayback()
{
    Ui_MainWindowClass *ui = MainWindowTestAccess::ui(*window);
    ui->pushButton_record->click();
    for (uchar stream = 1; stream <= 3; ++stream)
        recordStream(*window, 100, stream);
    ui->pushButton_record->click();
    QTRY_COMPARE_WITH_TIMEOUT(MainWindowTestAccess::recordingFile(*window), nullptr, 10000);

    ui->pushButton_playback->click();
    QTRY_VERIFY_WITH_TIMEOUT(peers->ap.isTransmitting(), 10000);
    const qint64 closedUs = EmulatedAccessPoint::nowUs();
    ui->pushButton_open->click();
    QVERIFY(peers->ap.waitForRunning(false, 10000));
    QTRY_VERIFY_WITH_TIMEOUT(!MainWindowTestAccess::playbackRequestPending(*window), 15000);
    inWorker(*window, [] {});
    QCoreApplication::processEvents();
    int headersAfterClose = 0;
    for (const EmulatedAccessPoint::Message &m : peers->ap.hostMessages())
        headersAfterClose += m.timeUs > closedUs && m.startsWith(QByteArray("\x2f\xa0", 2));
    QCOMPARE(headersAfterClose, 0);
    QVERIFY(!MainWindowTestAccess::oneSecondTimer(*window).isActive());
    QCOMPARE(MainWindowTestAccess::clockState(*window), 1);

    // A report of a stream still on its way when the device was closed.
    TarnwickWorker *w = MainWindowTestAccess::worker(*window).load();
    inWorker(*window, [w] {
        TarnwickWorkerTestAccess::setReceivingFromGateway(w, true);
        TarnwickWorkerTestAccess::emitClockState(w);
        TarnwickWorkerTestAccess::setReceivingFromGateway(w, false);
    });
    QCoreApplication::processEvents();
    QVERIFY(!MainWindowTestAccess::oneSecondTimer(*window).isActive());
    QCOMPARE(MainWindowTestAccess::clockState(*window), 1);

    QVERIFY(peers->open(*window));
}

namespace {

bool isVoice(const EmulatedAccessPoint::Message &m)
{
    return m.startsWith(QByteArray("\x12\xc0", 2));
}

bool isLastVoice(const EmulatedAccessPoint::Message &m)
{
    return isVoice(m) && (quint8(m.bytes[4]) & dstar::kLastFrameFlag);
}

} // namespace

void TestWindowPlayback::stopEndsTheTransmission_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("Stop") << "Stop";
    QTest::newRow("Close") << "Close";
    QTest::newRow("window end") << "window end";
}

// Stop, Close or the window's end while a long recorded transmission plays:
// the frames that wait are dropped, its last frame goes to the radio next, so
// the radio unkeys at once instead of waiting for its time-out.
void TestWindowPlayback::stopEndsTheTransmission()
{
    QFETCH(QString, how);
    Ui_MainWindowClass *ui = MainWindowTestAccess::ui(*window);
    ui->pushButton_record->click();
    recordStream(*window, 500, 0x31); // 10 s on the air
    recordStream(*window, 50, 0x32);
    ui->pushButton_record->click();
    QTRY_COMPARE_WITH_TIMEOUT(MainWindowTestAccess::recordingFile(*window), nullptr, 10000);

    peers->ap.clearMessages();
    ui->pushButton_playback->click();
    // The device's buffer is full and more frames wait in the queue.
    QVERIFY(peers->ap.waitForMessages(isVoice, 150, 15000));
    // Counted from the stop request, which the window makes after its own work.
    std::atomic<int> stoppedAt{peers->ap.hostMessageCount()};
    EmulatedAccessPoint &ap = peers->ap;
    const QMetaObject::Connection counting = connect(
        window.get(), &MainWindow::stopPlayingDVFileSignal, this, [&] { stoppedAt = ap.hostMessageCount(); },
        Qt::DirectConnection);
    const auto stopCounting = qScopeGuard([counting] { QObject::disconnect(counting); });
    if (how == QLatin1String("Stop")) {
        ui->pushButton_playback->click();
    } else if (how == QLatin1String("Close")) {
        ui->pushButton_open->click();
    } else {
        window.reset();
    }
    QVERIFY(peers->ap.waitForTransmissions(1, 15000));
    const EmulatedAccessPoint::Transmission t = peers->ap.transmissions().first();
    QCOMPARE(t.end, EmulatedAccessPoint::End::LastFrame);
    QVERIFY(t.frames.size() < 500);
    const QList<EmulatedAccessPoint::Message> sent = peers->ap.hostMessages();
    int framesAfter = 0;
    int headers = 0;
    for (int i = 0; i < sent.size(); ++i) {
        framesAfter += i >= stoppedAt && isVoice(sent[i]);
        headers += sent[i].startsWith(QByteArray("\x2f\xa0", 2));
    }
    // The last frame, and at most three the device took as the stop came.
    QVERIFY2(framesAfter >= 1 && framesAfter <= 4, qPrintable(QString::number(framesAfter)));
    QCOMPARE(headers, 1);

    if (how == QLatin1String("window end")) {
        // The old window's device link stays on the old access point.
        peers = std::make_unique<WindowPeers>(TestNet::address(130, 2));
        QVERIFY(peers->start());
        window = std::make_unique<MainWindow>(nullptr);
        QVERIFY(peers->open(*window));
    } else if (how == QLatin1String("Close")) {
        QVERIFY(peers->ap.waitForRunning(false, 10000));
        QTRY_VERIFY_WITH_TIMEOUT(!MainWindowTestAccess::playbackRequestPending(*window), 15000);
        QVERIFY(peers->open(*window));
    }
    QTRY_VERIFY_WITH_TIMEOUT(
        controls(*window) == idle && !MainWindowTestAccess::playbackRequestPending(*window), 15000);
}

// A long last transmission: the playback is over only when the radio has
// heard its last frame; until then Stop and Skip stay, and no second
// Playback can be asked for.
void TestWindowPlayback::finishedWhenHeard()
{
    Ui_MainWindowClass *ui = MainWindowTestAccess::ui(*window);
    ui->pushButton_record->click();
    recordStream(*window, 300, 0x41);
    ui->pushButton_record->click();
    QTRY_COMPARE_WITH_TIMEOUT(MainWindowTestAccess::recordingFile(*window), nullptr, 10000);

    ui->pushButton_playback->click();
    // The device has the last frame, with a buffer full of frames before it.
    QVERIFY(peers->ap.waitForMessage(isLastVoice, 20000));
    QCoreApplication::processEvents(); // what the worker reported by now
    QVERIFY(peers->ap.isTransmitting());
    QCOMPARE(ui->pushButton_playback->text(), QStringLiteral("Stop playback"));
    QVERIFY(ui->pushButton_skiptonext->isEnabled());
    QVERIFY(!ui->pushButton_record->isEnabled());

    QVERIFY(QTest::qWaitFor([&] { return controls(*window) == idle; }, 20000));
    // Idle only once the radio has heard it.
    QCOMPARE(peers->ap.transmissions().size(), 1);
    QCOMPARE(peers->ap.transmissions().first().frames.size(), 300);
    QCOMPARE(peers->ap.transmissions().first().end, EmulatedAccessPoint::End::LastFrame);
}

int main(int argc, char **argv)
{
    QApplication::setDesktopSettingsAware(false);
    QApplication app(argc, argv);
    Startup::setApplicationNames();
    TestWindowPlayback test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_windowplayback.moc"
