// The window with its worker, against the emulated access point and a
// loopback name server: open and close, the device's identity and range, the
// owner values as the worker thread reads them, a hang-up of the access
// point, shutdown while the worker is blocked, and the real program.

#include "accesspoint.h"
#include "appfonts.h"
#include "dvrecfile.h"
#include "fakegateway.h"
#include "fakenameserver.h"
#include "mainwindow.h"
#include "mainwindowtestaccess.h"
#include "program.h"
#include "programhome.h"
#include "quix.h"
#include "startup.h"
#include "stdoutcapture.h"
#include "tarnwickworker.h"
#include "tarnwickworkerthread.h"
#include "testsettings.h"
#include "windowpeers.h"
#include "ui_mainwindow.h"

#include <QFile>
#include <QMessageBox>
#include <QProcess>
#include <QSocketNotifier>
#include <QRegularExpression>
#include <QPushButton>
#include <QSemaphore>
#include <QtTest>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <signal.h>

namespace {

QStringList aboutBox(MainWindow &window)
{
    QStringList seen;
    QTimer::singleShot(0, &window, [&] {
        QMessageBox *const box = MainWindowTestAccess::messageBox(window);
        seen << box->text() << box->informativeText();
        box->button(QMessageBox::Ok)->click();
    });
    window.aboutClicked();
    return seen;
}

} // namespace

class TestMainWindowWorker : public QObject
{
    Q_OBJECT

private slots:
    void openCloseRoundTrip();
    void openCloseOpenWhileSlow();
    void ownerValuesInWorkerThread();
    void accessPointHangsUp();
    void hangUpDuringRadioStream();
    void hangUpWhileLinked();
    void stopDuringPrompt_data();
    void stopDuringPrompt();
    void stopBeforePrompt_data();
    void stopBeforePrompt();
    void shutdownWhileWorkerBlocked_data();
    void shutdownWhileWorkerBlocked();
    void realProgram();
    void signalEndsProgram_data();
    void signalEndsProgram();
    void fileExitEndsProgram_data();
    void fileExitEndsProgram();
    void wayOutDuringAStream_data();
    void wayOutDuringAStream();
    void ignoredSignalStaysIgnored_data();
    void ignoredSignalStaysIgnored();
    void realProgramConsole_data();
    void realProgramConsole();
};

void TestMainWindowWorker::openCloseRoundTrip()
{
    WindowPeers peers(TestNet::address(110, 1));
    QVERIFY(peers.start());
    // Outside the access point's range of 144 to 148 MHz.
    saveStation("440000000");
    // Every connection with the worker is made.
    QTest::failOnWarning(QRegularExpression(QStringLiteral("QObject::connect")));

    StdoutCapture capture;
    MainWindow window(nullptr);
    Ui_MainWindowClass *ui = MainWindowTestAccess::ui(window);
    QVERIFY(MainWindowTestAccess::worker(window).load());
    QCOMPARE(window.ownerFtdiDeviceList(), MainWindowTestAccess::ftdiDeviceList(window));
    QCOMPARE(ui->comboBox_device->currentText(), peers.ap.slavePath());
    QCOMPARE(int(MainWindowTestAccess::uiState(window)), 1);
    // The restored frequency has reached the worker.
    QTRY_VERIFY_WITH_TIMEOUT(capture.lines().contains(QStringLiteral("new frequency (440000000)")), 10000);

    ui->pushButton_open->click();
    QTRY_COMPARE_WITH_TIMEOUT(int(MainWindowTestAccess::uiState(window)), 3, 10000);
    QVERIFY(peers.ap.waitForRunning(true, 10000));
    QCOMPARE(peers.ap.rxFrequency(), 440000000u);
    QTRY_COMPARE_WITH_TIMEOUT(ui->label_name_value->text(), QStringLiteral("RUXA-AP"), 10000);
    QCOMPARE(ui->label_serial_value->text(), QStringLiteral("RX0001234"));
    QCOMPARE(MainWindowTestAccess::deviceFtdiSerial(window), QStringLiteral("FT0042"));
    QCOMPARE(MainWindowTestAccess::deviceTxStartFrequency(window), QStringLiteral("144000000"));
    QCOMPARE(MainWindowTestAccess::deviceTxEndFrequency(window), QStringLiteral("148000000"));
    QCOMPARE(ui->label_status->text(), QStringLiteral("Device opened"));
    QVERIFY(MainWindowTestAccess::oneSecondTimer(window).isActive());
    // The midpoint of the device's range replaces the frequency.
    QCOMPARE(ui->lineEdit_frequency->text(), QStringLiteral("146000000"));
    QCOMPARE(aboutBox(window), (QStringList{"Ruxa Dongle Tool version 1.02",
                                            "     Boot firmware = 1.23\n     App  firmware = 2.58\n"}));

    // Open: the levels go to the device.
    ui->horizontalSlider_txpower->setValue(-5);
    ui->horizontalSlider_squelch->setValue(-99);
    QTRY_COMPARE_WITH_TIMEOUT(peers.ap.txPowerLevel(), -5, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(peers.ap.squelchLevel(), -99, 10000);

    ui->pushButton_open->click();
    QVERIFY(peers.ap.waitForRunning(false, 10000));
    QCOMPARE(int(MainWindowTestAccess::uiState(window)), 1);
    QVERIFY(!MainWindowTestAccess::oneSecondTimer(window).isActive());

    // The corrected frequency is the one set at the next open.
    ui->pushButton_open->click();
    QTRY_COMPARE_WITH_TIMEOUT(peers.ap.rxFrequency(), 146000000u, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(peers.ap.txFrequency(), 146000000u, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(int(MainWindowTestAccess::uiState(window)), 3, 10000);
    ui->pushButton_open->click();
    QVERIFY(peers.ap.waitForRunning(false, 10000));
}

// Open, Close and Open again while the access point keeps the first open
// waiting for its name: the first open's late failure is not the second's
// answer. The window ends up showing the device as it is, and each press
// then does what the button says.
void TestMainWindowWorker::openCloseOpenWhileSlow()
{
    WindowPeers peers(TestNet::address(110, 21));
    QVERIFY(peers.start());
    saveStation("146550000");
    MainWindow window(nullptr);
    Ui_MainWindowClass *ui = MainWindowTestAccess::ui(window);

    // The first open's three name requests go unanswered, the second's are answered.
    quix_t *nameRequest = quix::requestItem(DeviceName);
    peers.ap.withholdReplies(QByteArray(reinterpret_cast<const char *>(nameRequest),
                                        quix::messageLength(nameRequest)),
                             3);
    delete[] nameRequest;

    StdoutCapture capture;
    ui->pushButton_open->click();
    ui->pushButton_open->click();
    ui->pushButton_open->click();
    QCOMPARE(ui->pushButton_open->text(), QStringLiteral("Close"));
    QVERIFY(peers.ap.waitForRunning(true, 15000));
    inWorker(window, [] {});
    QTRY_COMPARE_WITH_TIMEOUT(ui->label_name_value->text(), QStringLiteral("RUXA-AP"), 10000);
    QCoreApplication::processEvents();
    QVERIFY(capture.lines().contains(QStringLiteral("Timeout getting Ruxa Device parameters")));
    QCOMPARE(int(MainWindowTestAccess::uiState(window)), 3);
    QCOMPARE(ui->pushButton_open->text(), QStringLiteral("Close"));
    QVERIFY(MainWindowTestAccess::oneSecondTimer(window).isActive());

    ui->pushButton_open->click();
    QVERIFY(peers.ap.waitForRunning(false, 10000));
    QCOMPARE(int(MainWindowTestAccess::uiState(window)), 1);
    QVERIFY(peers.open(window));
    QVERIFY(!capture.lines().contains(QStringLiteral("Cannot open Sembra device ") + peers.ap.slavePath()));
    ui->pushButton_open->click();
    QVERIFY(peers.ap.waitForRunning(false, 10000));
}

void TestMainWindowWorker::ownerValuesInWorkerThread()
{
    WindowPeers peers(TestNet::address(110, 2));
    QVERIFY(peers.start());
    saveStation("146550000");
    MainWindow window(nullptr);
    Ui_MainWindowClass *const ui = MainWindowTestAccess::ui(window);

    auto seen = [&] {
        QStringList values;
        inWorker(window, [&] {
            values << window.ownerCallsign() << window.ownerConnectedTo()
                   << QString::number(window.ownerUiState())
                   << QString::number(int(window.ownerStopPlaybackRequested()));
        });
        return values;
    };
    QCOMPARE(seen(), (QStringList{"N0CALL", "", "1", "0"}));

    ui->lineEdit_usercall->clear();
    QTest::keyClicks(ui->lineEdit_usercall, QStringLiteral("w1aw"));
    QCOMPARE(seen(), (QStringList{"w1aw", "", "1", "0"}));
    QTest::keyClick(ui->lineEdit_usercall, Qt::Key_Return);
    QCOMPARE(seen()[0], QStringLiteral("W1AW"));

    window.setUIState(3);
    window.setConnectedTo(QStringLiteral("TESTGW B"));
    MainWindowTestAccess::stopPlaybackRequested(window) = true;
    QCOMPARE(seen(), (QStringList{"W1AW", "TESTGW B", "3", "1"}));
    inWorker(window, [&] { window.clearStopPlaybackRequest(); });
    QVERIFY(!MainWindowTestAccess::stopPlaybackRequested(window));
    // The link field is emptied with the states that start without a link.
    window.setUIState(5);
    QCOMPARE(seen()[1], QString());
}

// The access point goes away while open: the worker closes it and the window
// shows it closed.
void TestMainWindowWorker::accessPointHangsUp()
{
    WindowPeers peers(TestNet::address(110, 3));
    QVERIFY(peers.start());
    saveStation("146550000");
    MainWindow window(nullptr);
    Ui_MainWindowClass *const ui = MainWindowTestAccess::ui(window);
    const QString port = peers.ap.slavePath();
    ui->pushButton_open->click();
    QTRY_COMPARE_WITH_TIMEOUT(int(MainWindowTestAccess::uiState(window)), 3, 10000);
    QVERIFY(peers.ap.waitForRunning(true, 10000));

    StdoutCapture capture;
    peers.ap.hangUp();
    QTRY_COMPARE_WITH_TIMEOUT(int(MainWindowTestAccess::uiState(window)), 1, 10000);
    QCOMPARE(ui->pushButton_open->text(), QStringLiteral("Open"));
    QCOMPARE(ui->label_status->text(), QStringLiteral("Ruxa device disconnected"));
    QVERIFY(!MainWindowTestAccess::oneSecondTimer(window).isActive());
    QVERIFY(capture.lines().contains(QStringLiteral("Ruxa device disconnected, closing ") + port));

    // The emulator starts over on a new port; nothing is left of the old session.
    QVERIFY(peers.ap.start());
    inWorker(window, [] {});
    QCoreApplication::processEvents();
    QCOMPARE(int(MainWindowTestAccess::uiState(window)), 1);
}

// The access point goes away while the radio's transmission comes in: the
// end of the cut stream (its time-out) leaves the hang-up on the status line.
void TestMainWindowWorker::hangUpDuringRadioStream()
{
    WindowPeers peers(TestNet::address(110, 22));
    QVERIFY(peers.start());
    saveStation("146550000");
    MainWindow window(nullptr);
    Ui_MainWindowClass *const ui = MainWindowTestAccess::ui(window);
    QVERIFY(peers.open(window));

    StdoutCapture capture;
    peers.ap.injectTransmission(EmulatedAccessPoint::testHeader(QStringLiteral("N0CALL")),
                                EmulatedAccessPoint::testFrames(10), false);
    QTRY_VERIFY_WITH_TIMEOUT(ui->label_status->text().startsWith(QStringLiteral("Listening to N0CALL")),
                             10000);
    peers.ap.hangUp();
    QTRY_COMPARE_WITH_TIMEOUT(ui->label_status->text(), QStringLiteral("Ruxa device disconnected"),
                              10000);
    QTRY_VERIFY_WITH_TIMEOUT(
        capture.lines().contains(QStringLiteral("Local RF stream packet timeout")), 10000);
    inWorker(window, [] {});
    QCoreApplication::processEvents();
    QCOMPARE(ui->label_status->text(), QStringLiteral("Ruxa device disconnected"));
    QCOMPARE(int(MainWindowTestAccess::uiState(window)), 1);
}

// The access point goes away while a gateway link is up: the link's
// clean-up, which comes a while later, leaves the hang-up on the status line.
void TestMainWindowWorker::hangUpWhileLinked()
{
    FakeGateway gw(TestNet::host(110, 24));
    gw.setAckConnect(true);
    gw.setLoginReply(FakeGateway::LoginReply::AcceptReadWrite);
    QVERIFY(gw.start());
    WindowPeers peers(TestNet::address(110, 23));
    QVERIFY(peers.start({{"TWGW1", TestNet::addressBytes(110, 24), 0x80}}));
    saveStation("146550000");
    MainWindow window(nullptr);
    Ui_MainWindowClass *const ui = MainWindowTestAccess::ui(window);
    QVERIFY(peers.open(window));

    radioheader_t link = EmulatedAccessPoint::testHeader(QStringLiteral("N0CALL"));
    std::memcpy(link.ur, "TWGW1 BL", sizeof link.ur);
    peers.ap.injectTransmission(link, EmulatedAccessPoint::testFrames(3));
    QTRY_COMPARE_WITH_TIMEOUT(int(MainWindowTestAccess::uiState(window)), 5, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(!peers.ap.isTransmitting() && peers.ap.transmissions().size() >= 1, 15000);

    StdoutCapture capture;
    peers.ap.hangUp();
    QTRY_COMPARE_WITH_TIMEOUT(ui->label_status->text(), QStringLiteral("Ruxa device disconnected"),
                              10000);
    QTRY_VERIFY_WITH_TIMEOUT(!capture.lines().filter(QStringLiteral("state change 1 ")).isEmpty(), 15000);
    inWorker(window, [] {});
    QCoreApplication::processEvents();
    QCOMPARE(ui->label_status->text(), QStringLiteral("Ruxa device disconnected"));
    QCOMPARE(ui->label_connectedto_value->text(), QString());
    QCOMPARE(int(MainWindowTestAccess::uiState(window)), 1);
}

namespace {

// The identification command from the radio; the answer is a 135-frame prompt.
void askForIdentification(EmulatedAccessPoint &ap)
{
    radioheader_t header = EmulatedAccessPoint::testHeader(QStringLiteral("N0CALL"));
    std::memcpy(header.ur, "Ruxa   I", 8);
    setHeaderCRC(&header, false);
    ap.injectTransmission(header, EmulatedAccessPoint::testFrames(10));
}

// After a Close that cut a prompt: the next Open's identification prompt
// plays all of its 135 frames.
bool nextPromptPlaysWhole(WindowPeers &peers, MainWindow &window)
{
    peers.ap.clearTransmissions();
    if (!peers.open(window))
        return false;
    askForIdentification(peers.ap);
    if (!peers.ap.waitForTransmissions(1, 15000))
        return false;
    const int frames = int(peers.ap.transmissions().first().frames.size());
    if (frames != 135)
        qWarning("the next prompt had %d frames", frames);
    return frames == 135;
}

int voiceMessagesAfter(const EmulatedAccessPoint &ap, qint64 us)
{
    int n = 0;
    for (const EmulatedAccessPoint::Message &m : ap.hostMessages())
        n += m.timeUs > us && m.startsWith(QByteArray("\x12\xc0", 2));
    return n;
}

} // namespace

void TestMainWindowWorker::stopDuringPrompt_data()
{
    QTest::addColumn<bool>("closeWindow");
    QTest::newRow("Close") << false;
    QTest::newRow("window closed") << true;
}

// Close, or the end of the window, 0.4 s into the identification prompt:
// the prompt stops at once with its last frame, so the radio unkeys, and only
// then is the device closed. The next prompt after Open plays whole.
void TestMainWindowWorker::stopDuringPrompt()
{
    QFETCH(bool, closeWindow);
    WindowPeers peers(TestNet::address(110, 6));
    QVERIFY(peers.start());
    saveStation("146550000");
    auto window = std::make_unique<MainWindow>(nullptr);
    QVERIFY(peers.open(*window));

    askForIdentification(peers.ap);
    // 0.4 s of it on the air.
    QVERIFY(QTest::qWaitFor([&] {
        const QList<EmulatedAccessPoint::Transmission> all = peers.ap.transmissions();
        return !all.isEmpty() && all.first().frames.size() >= 20;
    }, 10000));
    const qint64 stoppedUs = EmulatedAccessPoint::nowUs();
    if (closeWindow) {
        window.reset();
    } else {
        MainWindowTestAccess::ui(*window)->pushButton_open->click();
        QVERIFY(peers.ap.waitForRunning(false, 10000));
    }
    QVERIFY(peers.ap.waitForTransmissions(1, 10000));
    const EmulatedAccessPoint::Transmission played = peers.ap.transmissions().first();
    // Ended by its last frame: not cut by the device's stop, nor left to time out.
    QCOMPARE(int(played.end), int(EmulatedAccessPoint::End::LastFrame));
    QVERIFY2(played.frames.size() < 100, qPrintable(QString::number(played.frames.size())));
    const int after = voiceMessagesAfter(peers.ap, stoppedUs);
    QVERIFY2(after <= 5, qPrintable(QString::number(after)));
    if (closeWindow)
        return;

    QVERIFY(nextPromptPlaysWhole(peers, *window));
}

void TestMainWindowWorker::stopBeforePrompt_data()
{
    stopDuringPrompt_data();
}

// Close, or the end of the window, in the pause between the radio's
// identification command and its prompt: the prompt does not play (or stops
// with its last frame), the radio is left unkeyed, and after Open the next
// prompt plays whole.
void TestMainWindowWorker::stopBeforePrompt()
{
    QFETCH(bool, closeWindow);
    WindowPeers peers(TestNet::address(110, 7));
    QVERIFY(peers.start());
    saveStation("146550000");
    const QString pauseStarts = QStringLiteral("Processing command (Ruxa   I)");
    std::unique_ptr<MainWindow> window;
    bool inPause = false;
    // A machine too slow to land the stop inside the pause tries again.
    for (int attempt = 0; attempt < 3 && !inPause; ++attempt) {
        if (!window)
            window = std::make_unique<MainWindow>(nullptr);
        QVERIFY(peers.open(*window));
        peers.ap.clearMessages();
        peers.ap.clearTransmissions();
        StdoutCapture capture;
        askForIdentification(peers.ap);
        QVERIFY(QTest::qWaitFor([&] { return capture.lines().contains(pauseStarts); }, 10000));
        const qint64 stoppedUs = EmulatedAccessPoint::nowUs();
        if (closeWindow) {
            window.reset();
        } else {
            MainWindowTestAccess::ui(*window)->pushButton_open->click();
            // The close runs after the command: the prompt is over by now.
            QVERIFY(peers.ap.waitForRunning(false, 10000));
        }
        capture.stop(); // failures below go to the test's output
        inPause = true;
        for (const EmulatedAccessPoint::Message &m : peers.ap.hostMessages())
            if (m.startsWith(QByteArray("\x2f\xa0", 2)) && m.timeUs <= stoppedUs)
                inPause = false;
        QVERIFY(!peers.ap.isTransmitting());
        for (const EmulatedAccessPoint::Transmission &t : peers.ap.transmissions()) {
            QCOMPARE(int(t.end), int(EmulatedAccessPoint::End::LastFrame));
            QVERIFY2(t.frames.size() < 135, qPrintable(QString::number(t.frames.size())));
        }
    }
    QVERIFY2(inPause, "the stop never came before the prompt");
    if (closeWindow)
        return;

    QVERIFY(nextPromptPlaysWhole(peers, *window));
}

// The worker is stuck past the window's wait for it at shutdown, in a
// playback that ignores the stop (a stand-in that blocks): the window's
// destruction sets the stop request, has the settings on disk while it
// waits, gives up waiting after a while and then ends the process, so the
// worker never reaches a window that is gone. A name-server fetch held up by
// a name server that answers a byte a second (for its 15 s, past the window's
// 12 s) holds nothing up: each way out ends it at once, and the program ends
// through the worker's own end; a Close ends it at once as well, and the
// access point is never started. Each runs in a child of this test.
void TestMainWindowWorker::shutdownWhileWorkerBlocked_data()
{
    QTest::addColumn<QString>("mode");
    // For the fetch: a line for the driven program, or a signal.
    QTest::addColumn<QByteArray>("way");
    QTest::addColumn<int>("signal");
    QTest::newRow("worker blocked") << QStringLiteral("blocked") << QByteArray() << 0;
    QTest::newRow("name server holds the fetch") << QStringLiteral("fetch") << QByteArray("window") << 0;
    QTest::newRow("name server holds the fetch, File > Exit") << QStringLiteral("fetch") << QByteArray("exit") << 0;
    QTest::newRow("name server holds the fetch, Close, File > Exit")
        << QStringLiteral("fetch") << QByteArray("close") << 0;
    QTest::newRow("name server holds the fetch, SIGTERM") << QStringLiteral("fetch") << QByteArray() << int(SIGTERM);
}

void TestMainWindowWorker::shutdownWhileWorkerBlocked()
{
    QFETCH(QString, mode);
    QFETCH(QByteArray, way);
    QFETCH(int, signal);
    WindowPeers peers(TestNet::address(110, 4));
    QVERIFY(peers.start());
    // A byte a second: each keeps the client reading, up to its 15 s deadline.
    peers.ns.setDribble(1000);
    peers.ns.setEnding(FakeNameServer::Ending::KeepOpen);
    ProgramHome home("[defaults]\nmycall=N0CALL\nfrequency=146550000\nsquelchlevel=-20\n");
    QVERIFY(home.ok);

    QProcess child;
    QProcessEnvironment env = home.environment();
    if (mode == QLatin1String("blocked")) {
        env.insert(QStringLiteral("TARNWICK_TEST_CHILD"), mode);
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(), QStringList());
        QVERIFY(child.waitForFinished(90000));
        const QString out = QString::fromLocal8Bit(child.readAllStandardOutput());
        const QStringList err = QString::fromLocal8Bit(child.readAllStandardError()).split(QLatin1Char('\n'));
        const QString seen = out + QStringLiteral("\n--\n") + err.join(QLatin1Char('\n'));
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QVERIFY2(child.exitCode() == 0, qPrintable(seen));
        QVERIFY2(!err.contains(QStringLiteral("the process outlived the window")), qPrintable(seen));
        QVERIFY2(out.contains(QStringLiteral("Worker thread did not stop within 12000 ms\n")), qPrintable(seen));
        QVERIFY2(err.contains(QStringLiteral("saved while blocked")), qPrintable(seen));
        QVERIFY2(err.contains(QStringLiteral("stop request seen first")), qPrintable(seen));
        QFile conf(home.confFile());
        QVERIFY(conf.open(QIODevice::ReadOnly));
        QVERIFY2(conf.readAll().contains("txpowerlevel=-7"), qPrintable(seen));
        return;
    }

    env.insert(QStringLiteral("TARNWICK_TEST_CHILD"), QStringLiteral("driven"));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.setChildProcessModifier([] { resetEndSignals(); });
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("-device"), peers.ap.slavePath(), QStringLiteral("-open")});
    QVERIFY(child.waitForStarted(30000));
    // The worker is now in the exchange, reading a list that comes a byte a second.
    QTRY_VERIFY_WITH_TIMEOUT(!peers.ns.tcpRequests().isEmpty(), 30000);
    QByteArray out;
    QElapsedTimer sinceEnd;
    sinceEnd.start();
    // The Close ends the fetch itself; the program's end then finds none.
    const bool closed = way == "close";
    const QByteArray endedLine = closed ? QByteArray("Gateway list fetch ended: the access point is closing\n")
                                        : QByteArray("Gateway list fetch ended: Tarnwick is ending\n");
    if (closed) {
        child.write("close\n");
        // Short of the fetch's own 15 s.
        const QDeadlineTimer deadline(10000);
        while (!out.contains(endedLine) && child.waitForReadyRead(int(deadline.remainingTime())))
            out += child.readAll();
        QVERIFY2(out.contains(endedLine), out.constData());
        way = "exit";
    }
    if (signal != 0) {
        QVERIFY(::kill(pid_t(child.processId()), signal) == 0);
    } else {
        child.write(way + '\n');
        QVERIFY(child.waitForBytesWritten(10000));
    }
    QVERIFY(child.waitForFinished(60000));
    qInfo("ended %lld ms after the end was asked", sinceEnd.elapsed());
    out += child.readAll();
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QVERIFY2(child.exitCode() == 0, out.constData());
    // The fetch ended at the end's (or the Close's) asking, not at its own
    // time-out nor the window's.
    QVERIFY2(out.contains(endedLine), out.constData());
    QCOMPARE(out.count("Gateway list fetch ended"), 1);
    QVERIFY2(!out.contains("Worker thread did not stop within"), out.constData());
    QVERIFY2(!out.contains("Timeout reading from name server"), out.constData());
    QVERIFY2(!out.contains("Gateway list unavailable"), out.constData());
    // The worker's own end (or the Close) stopped the access point.
    QVERIFY2(peers.ap.waitForBytes(QByteArray("\x05\x00\x18\x00\x00", 5), 10000), out.constData());
    QVERIFY(peers.ap.waitForRunning(false, 10000));
    // An open that its fetch's end cut short never started it.
    const QList<EmulatedAccessPoint::Message> sent = peers.ap.hostMessages();
    QVERIFY2(std::none_of(sent.begin(), sent.end(),
                          [](const EmulatedAccessPoint::Message &m) { return m.bytes == QByteArray("\x05\x00\x18\x00\x01", 5); }),
             out.constData());
    QSettings saved(home.confFile(), QSettings::IniFormat);
    QCOMPARE(saved.value(QStringLiteral("defaults/squelchlevel")).toString(), QStringLiteral("-45"));
    QCOMPARE(saved.value(QStringLiteral("defaults/ruxadevice")).toString(), peers.ap.slavePath());
}

// The program itself: the command line opens the device.
void TestMainWindowWorker::realProgram()
{
    WindowPeers peers(TestNet::address(110, 5));
    QVERIFY(peers.start());
    ProgramHome home("[defaults]\nmycall=W1SAV\n");
    QVERIFY(home.ok);

    QProcess program;
    QProcessEnvironment env = home.environment();
    program.setProcessEnvironment(env);
    program.start(QStringLiteral(TARNWICK_BINARY),
                  {QStringLiteral("-debug"), QStringLiteral("-device"), peers.ap.slavePath(),
                   QStringLiteral("-frequency"), QStringLiteral("145000000"), QStringLiteral("-open")});
    QVERIFY(peers.ap.waitForRunning(true, 30000));
    QCOMPARE(peers.ap.rxFrequency(), 145000000u);
    program.terminate();
    QVERIFY(program.waitForFinished(30000));
    const QString out = QString::fromLocal8Bit(program.readAllStandardOutput());
    for (const QString &line :
         {QStringLiteral("Found 1 FTDI device(s)"), QStringLiteral("Set app debug on"),
          QStringLiteral("Set worker debug on"), QStringLiteral("Callsign set to W1SAV"),
          QStringLiteral("Set device to (") + peers.ap.slavePath() + QStringLiteral(") from command line"),
          QStringLiteral("Frequency set to 145000000"), QStringLiteral("Auto open from command line")})
        QVERIFY2(out.contains(line + QLatin1Char('\n')), qPrintable(line + QStringLiteral(" in\n") + out));
    // The saved callsign was read into the window: the open sent it on.
    const QList<QByteArray> requests = peers.ns.tcpRequests();
    QVERIFY(!requests.isEmpty());
    QCOMPARE(requests.first().mid(4, 8), QByteArray("W1SAV   "));

    // The program's start-up once more, in a child of this test that looks
    // at what it built once its event loop runs.
    QProcess child;
    env.insert(QStringLiteral("TARNWICK_TEST_CHILD"), QStringLiteral("program"));
    env.insert(QStringLiteral("TARNWICK_SERIAL_PORTS"), peers.ap.slavePath() + QStringLiteral("=FT0042"));
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(), QStringList());
    QVERIFY(child.waitForFinished(60000));
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), 0);
    const QStringList seen = QString::fromLocal8Bit(child.readAllStandardError()).split(QLatin1Char('\n'));
    QVERIFY2(seen.contains(QStringLiteral("callsign field: W1SAV")), qPrintable(seen.join('\n')));
    QStringList fonts;
    for (const QString &file : appFontFiles())
        fonts << (file.startsWith(QLatin1String("VeraMo")) ? QStringLiteral("Bitstream Vera Sans Mono")
                                                           : QStringLiteral("Bitstream Vera Sans"));
    QVERIFY2(seen.contains(QStringLiteral("application fonts: ") + fonts.join(QLatin1Char(','))),
             qPrintable(seen.join('\n')));
}

void TestMainWindowWorker::signalEndsProgram_data()
{
    QTest::addColumn<int>("signal");
    QTest::addColumn<bool>("opened");
    QTest::newRow("SIGTERM") << int(SIGTERM) << true;
    QTest::newRow("SIGINT") << int(SIGINT) << true;
    QTest::newRow("SIGHUP") << int(SIGHUP) << true;
    // Sent as the window asks for the open: the device may not be open yet.
    QTest::newRow("SIGTERM while opening") << int(SIGTERM) << false;
}

// A service manager's SIGTERM, Ctrl-C and a closed terminal end the program
// itself as closing its window does: exit status 0, the access point
// stopped, and the settings the window holds on disk (the levels of the file
// lie outside the sliders, which hold them clamped).
void TestMainWindowWorker::signalEndsProgram()
{
    QFETCH(int, signal);
    QFETCH(bool, opened);
    WindowPeers peers(TestNet::address(110, 7));
    QVERIFY(peers.start());
    ProgramHome home("[defaults]\nmycall=W1SIG\nfrequency=146550000\nsquelchlevel=-20\ntxpowerlevel=-50\n");
    QVERIFY(home.ok);
    const QString file = home.confFile();

    QProcess program;
    QProcessEnvironment env = home.environment();
    program.setProcessEnvironment(env);
    program.setChildProcessModifier([] { resetEndSignals(); });
    program.setProcessChannelMode(QProcess::MergedChannels);
    program.start(QStringLiteral(TARNWICK_BINARY),
                  {QStringLiteral("-device"), peers.ap.slavePath(), QStringLiteral("-open")});
    QVERIFY(program.waitForStarted(30000));
    QByteArray out;
    if (opened) {
        QVERIFY(peers.ap.waitForRunning(true, 30000));
    } else {
        QDeadlineTimer deadline(30000);
        while (!out.contains("Auto open from command line\n") && program.waitForReadyRead(int(deadline.remainingTime())))
            out += program.readAll();
        QVERIFY2(out.contains("Auto open from command line\n"), out.constData());
    }
    QVERIFY(::kill(pid_t(program.processId()), signal) == 0);
    QVERIFY(program.waitForFinished(60000));
    out += program.readAll();
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QVERIFY2(program.exitCode() == 0, out.constData());
    const char *const name = signal == SIGTERM ? "SIGTERM" : signal == SIGINT ? "SIGINT" : "SIGHUP";
    QVERIFY2(out.contains("Received " + QByteArray(name) + ": closing the window\n"), out.constData());

    // Whatever the open had come to, the access point is left stopped.
    QVERIFY(peers.ap.waitForRunning(false, 10000));
    if (opened) {
        const QByteArray stop("\x05\x00\x18\x00\x00", 5);
        QVERIFY(peers.ap.waitForBytes(stop, 10000));
    }
    QSettings saved(file, QSettings::IniFormat);
    QCOMPARE(saved.value(QStringLiteral("defaults/mycall")).toString(), QStringLiteral("W1SIG"));
    QCOMPARE(saved.value(QStringLiteral("defaults/squelchlevel")).toString(), QStringLiteral("-45"));
    QCOMPARE(saved.value(QStringLiteral("defaults/txpowerlevel")).toString(), QStringLiteral("-12"));
    QCOMPARE(saved.value(QStringLiteral("defaults/ruxadevice")).toString(), peers.ap.slavePath());
}

namespace {

// A recording of one transmission of count frames from "K1ABC", as Record
// writes it.
QByteArray recording(int count)
{
    dvrec::Formatter formatter;
    QByteArray file = formatter.headerLine();
    cmd12_t record;
    std::memset(&record, 0, sizeof record);
    record.strhdr = 0x20;
    record.orig[1] = 0x01;
    record.modid = 0x02;
    record.strid[0] = 0x4D;
    record.strid[1] = 0x21;
    record.strseq = 0x80;
    radioheader_t &h = record.header;
    std::memcpy(h.rpt2, "DIRECT  ", 8);
    std::memcpy(h.rpt1, "DIRECT  ", 8);
    std::memcpy(h.ur, "CQCQCQ  ", 8);
    std::memcpy(h.my, "K1ABC   ", 8);
    std::memcpy(h.mysuffix, "TEST", 4);
    setHeaderCRC(&h, false);
    file += formatter.formatRecordLine(reinterpret_cast<const unsigned char *>(&record), 48, "a2i");
    for (int i = 0; i < count; ++i) {
        cmd12_t v = record;
        const int position = i % dstar::kSuperframeFrames;
        v.strseq = uchar(position | (i == count - 1 ? dstar::kLastFrameFlag : 0));
        std::memset(v.frame.voice, i, sizeof v.frame.voice);
        std::memcpy(v.frame.data, position == 0 ? dstar::kFrameSync : dstar::kFiller, 3);
        file += formatter.formatRecordLine(reinterpret_cast<const unsigned char *>(&v), 19, "a2i");
    }
    return file;
}

} // namespace

void TestMainWindowWorker::fileExitEndsProgram_data()
{
    QTest::addColumn<bool>("playing");
    QTest::addColumn<int>("frames");
    // 0: File > Exit; else the signal sent in its place, in the player's
    // last wait, to an access point that never reports its transmitter off.
    QTest::addColumn<int>("signal");
    // A gateway-list report is queued as Exit is chosen: its box would open
    // over the closed window.
    QTest::addColumn<bool>("boxReport");
    QTest::newRow("device open") << false << 400 << 0 << false;
    QTest::newRow("during a playback") << true << 400 << 0 << false;
    QTest::newRow("a gateway-list report queued") << false << 400 << 0 << true;
    QTest::newRow("last wait, no transmitter-off, File > Exit") << true << 50 << 0 << false;
    QTest::newRow("last wait, no transmitter-off, SIGTERM") << true << 50 << int(SIGTERM) << false;
}

// File > Exit ends the program as closing its window does: a transmission
// under way ends with its last frame, the access point is stopped, the
// settings are on disk and the status is 0.
void TestMainWindowWorker::fileExitEndsProgram()
{
    QFETCH(bool, playing);
    QFETCH(int, frames);
    QFETCH(int, signal);
    QFETCH(bool, boxReport);
    const bool lastWait = frames < 150;
    WindowPeers peers(TestNet::address(110, 8));
    QVERIFY(peers.start());
    peers.ap.setTransmitterOffReports(!lastWait);
    ProgramHome home("[defaults]\nmycall=W1EXT\nfrequency=146550000\nsquelchlevel=-20\ntxpowerlevel=-50\n");
    QVERIFY(home.ok);
    const QString file = home.confFile();
    QTemporaryDir work;
    QFile recorded(work.filePath(QStringLiteral("tarnwick.dvrec")));
    QVERIFY(recorded.open(QIODevice::WriteOnly));
    recorded.write(recording(frames)); // 50 frames a second on the air
    recorded.close();

    QProcess program;
    QProcessEnvironment env = home.environment();
    env.insert(QStringLiteral("TARNWICK_TEST_CHILD"), QStringLiteral("driven"));
    program.setProcessEnvironment(env);
    program.setWorkingDirectory(work.path());
    program.setProcessChannelMode(QProcess::MergedChannels);
    program.setChildProcessModifier([] { resetEndSignals(); });
    program.start(QCoreApplication::applicationFilePath(),
                  {QStringLiteral("-device"), peers.ap.slavePath(), QStringLiteral("-open")});
    QVERIFY(peers.ap.waitForRunning(true, 30000));
    if (playing) {
        program.write("play\n");
        QVERIFY(program.waitForBytesWritten(10000));
        if (lastWait) {
            // Heard whole: the player waits for a transmitter-off that never comes.
            QVERIFY(peers.ap.waitForTransmissions(1, 15000));
        } else {
            // Frames on the air, the device's buffer full behind them.
            QVERIFY(peers.ap.waitForMessages(
                [](const EmulatedAccessPoint::Message &m) { return m.startsWith(QByteArray("\x12\xc0", 2)); },
                150, 15000));
        }
    }
    QElapsedTimer sinceEnd;
    sinceEnd.start();
    if (signal != 0) {
        QVERIFY(::kill(pid_t(program.processId()), signal) == 0);
    } else {
        program.write(boxReport ? "box exit\n" : "exit\n");
        QVERIFY(program.waitForBytesWritten(10000));
    }
    QVERIFY(program.waitForFinished(60000));
    qInfo("ended %lld ms after the end was asked", sinceEnd.elapsed());
    const QByteArray out = program.readAll();
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QVERIFY2(program.exitCode() == 0, out.constData());
    if (boxReport)
        QVERIFY2(out.contains("Gateway list unavailable\n"), out.constData());

    QVERIFY2(peers.ap.waitForBytes(QByteArray("\x05\x00\x18\x00\x00", 5), 10000), out.constData());
    QVERIFY(peers.ap.waitForRunning(false, 10000));
    if (playing) {
        QVERIFY(peers.ap.waitForTransmissions(1, 10000));
        const EmulatedAccessPoint::Transmission t = peers.ap.transmissions().first();
        QCOMPARE(t.end, EmulatedAccessPoint::End::LastFrame);
        if (lastWait)
            QCOMPARE(t.frames.size(), frames);
        else
            QVERIFY(t.frames.size() < frames);
    }
    QVERIFY(!peers.ap.isTransmitting());
    QSettings saved(file, QSettings::IniFormat);
    QCOMPARE(saved.value(QStringLiteral("defaults/mycall")).toString(), QStringLiteral("W1EXT"));
    QCOMPARE(saved.value(QStringLiteral("defaults/squelchlevel")).toString(), QStringLiteral("-45"));
    QCOMPARE(saved.value(QStringLiteral("defaults/ruxadevice")).toString(), peers.ap.slavePath());
}

void TestMainWindowWorker::wayOutDuringAStream_data()
{
    // How the operator leaves: a line for the driven program, or a signal.
    QTest::addColumn<QByteArray>("way");
    QTest::addColumn<int>("signal");
    // The stream under way: the radio's call to the gateway, else the gateway's to the radio.
    QTest::addColumn<bool>("fromRadio");
    QTest::newRow("Close, gateway stream") << QByteArray("close") << 0 << false;
    QTest::newRow("File > Exit, gateway stream") << QByteArray("exit") << 0 << false;
    QTest::newRow("window closed, gateway stream") << QByteArray("window") << 0 << false;
    QTest::newRow("SIGTERM, gateway stream") << QByteArray() << int(SIGTERM) << false;
    QTest::newRow("SIGINT, gateway stream") << QByteArray() << int(SIGINT) << false;
    QTest::newRow("SIGHUP, gateway stream") << QByteArray() << int(SIGHUP) << false;
    QTest::newRow("Close, radio's call") << QByteArray("close") << 0 << true;
    QTest::newRow("File > Exit, radio's call") << QByteArray("exit") << 0 << true;
    QTest::newRow("SIGTERM, radio's call") << QByteArray() << int(SIGTERM) << true;
}

// Linked, a stream relayed one way or the other and about 1 s in, then a way
// out: the stream ends with its last frame before the access point is
// stopped. The radio hears the gateway stream's end and unkeys; the gateway
// gets the last packet of the radio's call (position bit 6 set).
void TestMainWindowWorker::wayOutDuringAStream()
{
    QFETCH(QByteArray, way);
    QFETCH(int, signal);
    QFETCH(bool, fromRadio);
    FakeGateway gw(TestNet::host(110, 31));
    gw.setAckConnect(true);
    gw.setAckDisconnect(true);
    gw.setLoginReply(FakeGateway::LoginReply::AcceptReadWrite);
    QVERIFY(gw.start());
    WindowPeers peers(TestNet::address(110, 30));
    QVERIFY(peers.start({{"TWGW1", TestNet::addressBytes(110, 31), 0x80}}));
    ProgramHome home("[defaults]\nmycall=N0CALL\nfrequency=146550000\n");
    QVERIFY(home.ok);

    QProcess program;
    QProcessEnvironment env = home.environment();
    env.insert(QStringLiteral("TARNWICK_TEST_CHILD"), QStringLiteral("driven"));
    program.setProcessEnvironment(env);
    program.setChildProcessModifier([] { resetEndSignals(); });
    program.setProcessChannelMode(QProcess::MergedChannels);
    program.start(QCoreApplication::applicationFilePath(),
                  {QStringLiteral("-device"), peers.ap.slavePath(), QStringLiteral("-open")});
    QVERIFY(peers.ap.waitForRunning(true, 30000));

    // Linked, and the link's prompt over.
    radioheader_t link = EmulatedAccessPoint::testHeader(QStringLiteral("N0CALL"));
    std::memcpy(link.ur, "TWGW1 BL", sizeof link.ur);
    setHeaderCRC(&link, false);
    peers.ap.injectTransmission(link, EmulatedAccessPoint::testFrames(3));
    QVERIFY(QTest::qWaitFor([&] { return peers.ap.transmissions().size() >= 1 && !peers.ap.isTransmitting(); },
                            20000));

    const quint16 id = 0x6a01;
    const QByteArray idBytes = QByteArray(1, char(id & 0xff)) + char(id >> 8);
    const QList<voiceframe_t> frames = EmulatedAccessPoint::testFrames(400); // 8 s
    const auto streamVoice = [&](const FakeGateway::Packet &p) {
        return p.isVoice() && p.data.mid(14, 2) == idBytes;
    };
    if (fromRadio) {
        gw.clearPackets();
        peers.ap.injectTransmission(EmulatedAccessPoint::testHeader(QStringLiteral("N0CALL")), frames, true, id);
        QVERIFY(QTest::qWaitFor([&] {
            const QList<FakeGateway::Packet> all = gw.voiceDataPackets();
            return std::count_if(all.begin(), all.end(), streamVoice) >= 50;
        }, 15000));
    } else {
        radioheader_t h = EmulatedAccessPoint::testHeader(QStringLiteral("N1GW"));
        std::memcpy(h.rpt1, "TWGW1  G", 8);
        std::memcpy(h.rpt2, "TWGW1  B", 8);
        setHeaderCRC(&h, false);
        QList<QByteArray> stream{FakeGateway::headerPacket(id, h)};
        for (int n = 0; n < frames.size(); ++n)
            stream << FakeGateway::voicePacket(id, quint8(n % dstar::kSuperframeFrames), frames[n]);
        gw.sendStream(stream, 20);
        QVERIFY(peers.ap.waitForMessages(
            [&](const EmulatedAccessPoint::Message &m) {
                return m.startsWith(QByteArray("\x12\xc0", 2) + idBytes);
            }, 50, 15000));
    }

    if (signal) {
        QVERIFY(::kill(pid_t(program.processId()), signal) == 0);
    } else {
        program.write(way + '\n');
        QVERIFY(program.waitForBytesWritten(10000));
    }
    const QByteArray stop("\x05\x00\x18\x00\x00", 5);
    QVERIFY(peers.ap.waitForBytes(stop, 15000));
    QVERIFY(peers.ap.waitForRunning(false, 10000));
    if (way == "close") { // the program runs on, closed
        program.write("exit\n");
        QVERIFY(program.waitForBytesWritten(10000));
    }
    QVERIFY(program.waitForFinished(60000));
    const QByteArray out = program.readAll();
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QVERIFY2(program.exitCode() == 0, out.constData());
    QVERIFY(!peers.ap.isTransmitting());

    if (fromRadio) {
        QList<FakeGateway::Packet> voice = gw.voiceDataPackets();
        voice.removeIf([&](const FakeGateway::Packet &p) { return !streamVoice(p); });
        QVERIFY(!voice.isEmpty());
        const QByteArray last = voice.last().data;
        QVERIFY2(uchar(last.at(16)) & dstar::kLastFrameFlag, out.constData());
        QCOMPARE(last.mid(17, 3), QByteArray("\x55\xc8\x7a", 3));
        // It follows the frame before it.
        const int before = uchar(voice.at(voice.size() - 2).data.at(16)) & dstar::kPositionMask;
        QCOMPARE(uchar(last.at(16)) & dstar::kPositionMask, (before + 1) % dstar::kSuperframeFrames);
        return;
    }
    // The stream's end frame came before the stop, and the radio heard it.
    const QList<EmulatedAccessPoint::Message> sent = peers.ap.hostMessages();
    int endAt = -1;
    int stopAt = -1;
    for (int n = 0; n < sent.size(); ++n) {
        const QByteArray &b = sent.at(n).bytes;
        if (endAt < 0 && b.startsWith(QByteArray("\x12\xc0", 2) + idBytes) && (uchar(b.at(4)) & 0x40)
            && b.mid(6, 3) == QByteArray("\x55\xc8\x7a", 3))
            endAt = n;
        if (stopAt < 0 && b == stop)
            stopAt = n;
    }
    QVERIFY2(endAt >= 0, out.constData());
    QVERIFY(endAt < stopAt);
    const QList<EmulatedAccessPoint::Transmission> all = peers.ap.transmissions();
    QVERIFY(all.size() >= 2);
    QCOMPARE(all.last().header.mid(2, 2), idBytes);
    QCOMPARE(int(all.last().end), int(EmulatedAccessPoint::End::LastFrame));
}

void TestMainWindowWorker::ignoredSignalStaysIgnored_data()
{
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGHUP (nohup)") << int(SIGHUP);
    QTest::newRow("SIGTERM") << int(SIGTERM);
}

// A signal ignored when the program starts (nohup, a background job) does
// not end it: the program goes on relaying, and ends by another signal.
void TestMainWindowWorker::ignoredSignalStaysIgnored()
{
    QFETCH(int, signal);
    WindowPeers peers(TestNet::address(110, 9));
    QVERIFY(peers.start());
    ProgramHome home("[defaults]\nmycall=N0CALL\n");
    QVERIFY(home.ok);

    QProcess program;
    QProcessEnvironment env = home.environment();
    program.setProcessEnvironment(env);
    program.setChildProcessModifier([signal] { resetEndSignals(signal); });
    program.setProcessChannelMode(QProcess::MergedChannels);
    program.start(QStringLiteral(TARNWICK_BINARY),
                  {QStringLiteral("-device"), peers.ap.slavePath(), QStringLiteral("-open")});
    QVERIFY(program.waitForStarted(30000));
    QVERIFY(peers.ap.waitForRunning(true, 30000));
    QVERIFY(::kill(pid_t(program.processId()), signal) == 0);

    // An unlink from the radio still gets its reply.
    radioheader_t h = EmulatedAccessPoint::testHeader();
    dstar::putField(h.ur, 8, "       U");
    setHeaderCRC(&h, false);
    peers.ap.injectTransmission(h, EmulatedAccessPoint::testFrames(5));
    QVERIFY(peers.ap.waitForTransmissions(1, 30000));
    QCOMPARE(program.state(), QProcess::Running);

    // A handled signal would be read from the signal pipe before this one.
    QVERIFY(::kill(pid_t(program.processId()), SIGINT) == 0);
    QVERIFY(program.waitForFinished(60000));
    const QByteArray out = program.readAll();
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QVERIFY2(program.exitCode() == 0, out.constData());
    QVERIFY2(out.contains("Received SIGINT: closing the window\n"), out.constData());
    QVERIFY2(!out.contains(signal == SIGHUP ? "Received SIGHUP" : "Received SIGTERM"), out.constData());
}

void TestMainWindowWorker::realProgramConsole_data()
{
    // The console the program starts with: a reader that reads five lines
    // and goes (tarnwick | head -n 5), or descriptors closed at the start.
    QTest::addColumn<bool>("readerGoes");
    QTest::addColumn<QList<int>>("closed");
    QTest::newRow("reader gone") << true << QList<int>();
    QTest::newRow("standard output closed") << false << QList<int>{1};
    QTest::newRow("all three closed") << false << QList<int>{0, 1, 2};
}

void TestMainWindowWorker::realProgramConsole()
{
    QFETCH(bool, readerGoes);
    QFETCH(QList<int>, closed);
    WindowPeers peers(TestNet::address(110, 6));
    QVERIFY(peers.start());
    ProgramHome home("[defaults]\nmycall=N0CALL\n");
    QVERIFY(home.ok);

    int fds[2] = {-1, -1};
    QVERIFY(pipe2(fds, O_CLOEXEC) == 0);
    QProcess program;
    QProcessEnvironment env = home.environment();
    program.setProcessEnvironment(env);
    program.setChildProcessModifier([&] {
        if (readerGoes)
            dup2(fds[1], STDOUT_FILENO);
        for (int fd : closed)
            ::close(fd);
    });
    program.start(QStringLiteral(TARNWICK_BINARY),
                  {QStringLiteral("-debug"), QStringLiteral("-device"), peers.ap.slavePath(), QStringLiteral("-open")});
    ::close(fds[1]);
    QVERIFY(program.waitForStarted(30000));
    if (readerGoes) {
        QByteArray read;
        while (read.count('\n') < 5) {
            pollfd p = {fds[0], POLLIN, 0};
            QVERIFY(poll(&p, 1, 30000) == 1);
            char buffer[256];
            const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
            QVERIFY(n > 0);
            read.append(buffer, int(n));
        }
    }
    ::close(fds[0]);
    QVERIFY(peers.ap.waitForRunning(true, 30000));
    for (int fd : closed) {
        const QString target = QFile::symLinkTarget(QStringLiteral("/proc/%1/fd/%2").arg(program.processId()).arg(fd));
        QCOMPARE(target, QStringLiteral("/dev/null"));
    }

    // The program goes on, logging all the while: an unlink from the radio gets its reply.
    radioheader_t h = EmulatedAccessPoint::testHeader();
    dstar::putField(h.ur, 8, "       U");
    setHeaderCRC(&h, false);
    peers.ap.injectTransmission(h, EmulatedAccessPoint::testFrames(5));
    QVERIFY(peers.ap.waitForTransmissions(1, 30000));
    QCOMPARE(program.state(), QProcess::Running);
    program.terminate();
    QVERIFY(program.waitForFinished(30000));
}

namespace {

// Child: the program's start-up, and a look at what it built at the first
// pass of its event loop; then the program ends as its window is closed.
int childProgram(int argc, char **argv)
{
    // Runs inside the application object's construction: the look is queued
    // for the event loop.
    qAddPreRoutine([] {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [] {
                for (QWidget *w : QApplication::topLevelWidgets())
                    if (auto *window = qobject_cast<MainWindow *>(w))
                        std::fprintf(stderr, "callsign field: %s\n",
                                     qPrintable(MainWindowTestAccess::ui(*window)->lineEdit_usercall->text()));
                QStringList families;
                for (int id = 0; id < appFontFiles().size(); ++id)
                    families << QFontDatabase::applicationFontFamilies(id).join(QLatin1Char('/'));
                std::fprintf(stderr, "application fonts: %s\n", qPrintable(families.join(QLatin1Char(','))));
                QCoreApplication::quit();
            },
            Qt::QueuedConnection);
    });
    return runTarnwick(argc, argv);
}

// Child: the program itself, driven by lines on its standard input: "play"
// presses Playback, "box" queues a gateway-list report to the window (as the
// worker would), "exit" chooses File > Exit.
int childDriven(int argc, char **argv)
{
    qAddPreRoutine([] {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [] {
                MainWindow *window = nullptr;
                for (QWidget *w : QApplication::topLevelWidgets())
                    window = window ? window : qobject_cast<MainWindow *>(w);
                if (!window)
                    ::_exit(4);
                auto *input = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, window);
                QObject::connect(input, &QSocketNotifier::activated, window, [window, input] {
                    char text[64];
                    const ssize_t n = ::read(STDIN_FILENO, text, sizeof text);
                    if (n <= 0) {
                        input->setEnabled(false);
                        return;
                    }
                    const QByteArray lines(text, int(n));
                    Ui_MainWindowClass *const ui = MainWindowTestAccess::ui(*window);
                    if (lines.contains("play"))
                        ui->pushButton_playback->click();
                    if (lines.contains("box"))
                        QMetaObject::invokeMethod(window, "dstarGatewayListUnavailableSlot",
                                                  Qt::QueuedConnection);
                    if (lines.contains("exit"))
                        ui->actionE_xit->trigger();
                    if (lines.contains("close"))
                        ui->pushButton_open->click();
                    if (lines.contains("window"))
                        window->close();
                });
            },
            Qt::QueuedConnection);
    });
    return runTarnwick(argc, argv);
}

// Child: a window whose worker is held up when the window goes; the window's
// end should end the process, so it never comes back here.
int childShutdown(int argc, char **argv)
{
    QApplication::setDesktopSettingsAware(false);
    QApplication app(argc, argv);
    Startup::setApplicationNames();
    const QString file = QSettings().fileName();
    auto *window = new MainWindow(nullptr);
    MainWindowTestAccess::ui(*window)->horizontalSlider_txpower->setValue(-7);
    QSemaphore blocked;
    QMetaObject::invokeMethod(MainWindowTestAccess::worker(*window).load(), [&, window] {
        blocked.release();
        // Everything the destructor does before its wait is seen from here.
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < 60000) {
            QFile conf(file);
            if (conf.open(QIODevice::ReadOnly) && conf.readAll().contains("txpowerlevel=-7")) {
                std::fprintf(stderr, "saved while blocked\n");
                if (MainWindowTestAccess::stopPlaybackRequested(*window).load())
                    std::fprintf(stderr, "stop request seen first\n");
                break;
            }
            QThread::msleep(10);
        }
        QThread::msleep(60000);
    }, Qt::QueuedConnection);
    // A stop that came first would end the worker's loop before the call.
    if (!blocked.tryAcquire(1, 60000))
        return 4;
    delete window;
    std::fprintf(stderr, "the process outlived the window\n");
    // Where the worker, let go, would reach the window that is gone.
    QTest::qWait(1000);
    return 3;
}

} // namespace

int main(int argc, char **argv)
{
    if (qgetenv("TARNWICK_TEST_CHILD") == "program")
        return childProgram(argc, argv);
    if (qgetenv("TARNWICK_TEST_CHILD") == "driven")
        return childDriven(argc, argv);
    if (qgetenv("TARNWICK_TEST_CHILD") == "blocked")
        return childShutdown(argc, argv);
    QApplication::setDesktopSettingsAware(false);
    QApplication app(argc, argv);
    Startup::setApplicationNames();
    TestMainWindowWorker test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_mainwindowworker.moc"
