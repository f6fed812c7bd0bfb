// The gateway link in the window with its worker, against the emulated access
// point, a loopback name server on .132.1 of the process's loopback block
// and the gateway TWGW1 on .132.2: Link and Unlink from the radio, Force disconnect, a failed
// link, the heard station of a gateway stream, the gateway's and the name
// server's messages, and Close while linked.

#include "mainwindow.h"
#include "mainwindowtestaccess.h"
#include "requestlog.h"
#include "startup.h"
#include "stdoutcapture.h"
#include "testowner.h"
#include "ui_mainwindow.h"
#include "windowpeers.h"

#include <QDir>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

const QString kGatewayAddress = TestNet::address(132, 2);

// Frame n of a gateway stream.
voiceframe_t gatewayFrame(int n)
{
    voiceframe_t f;
    std::memset(f.voice, 0x80 + n, sizeof f.voice);
    dstar::firstSuperframeSlowData(nullptr, n % dstar::kSuperframeFrames, f.data);
    return f;
}

// A text message of the gateway, as it sends one.
QByteArray gatewayText(const QByteArray &text)
{
    return FakeGateway::framed(6, QByteArrayLiteral("\x10\x00gwmsg=") + text + '\0');
}

} // namespace

Q_DECLARE_METATYPE(FakeGateway::LoginReply)

class TestWindowLink : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    // Every prompt takes the air for seconds: tests that can, go on with the
    // link the test before left.
    void linkFromTheRadio_data();
    void linkFromTheRadio();
    void forceDisconnectWhileLinking_data();
    void forceDisconnectWhileLinking();
    void failedLink();
    void linkLost();
    void linkEndedByTheGateway();
    void gatewayStream_data();
    void gatewayStream();
    void messages();
    void nameServerFlood();
    void nameServerBurst();
    void closeWhileLinked();

private:
    // A transmission from the radio with this UR field, played to its end.
    bool radio(const QByteArray &ur);
    // Link from the radio; true once the window shows the link.
    bool link(const QString &shown = QStringLiteral("TWGW1 B"));
    // A link is up (made here when there was none).
    bool linked() { return MainWindowTestAccess::uiState(*window) == 5 || link(); }
    // No link is up (Force disconnect when there was one).
    bool unlinked();
    // Waits, taking the window's events, until the radio has heard count
    // transmissions to their end.
    bool heard(int count)
    {
        return QTest::qWaitFor([&] { return peers->ap.waitForTransmissions(count, 0); }, 15000);
    }
    // Waits until the worker has done everything asked of it so far (the
    // prompts included) and the window has had its reports.
    void settle();
    int gatewayState();
    QStringList heardStation() const;

    QTemporaryDir dir;
    QString previousDir;
    std::unique_ptr<WindowPeers> peers;
    std::unique_ptr<FakeGateway> gw;
    std::unique_ptr<MainWindow> window;
    // The status line as each login report left it, before the prompt that
    // follows shows its own station.
    QStringList loginStatus;
};

void TestWindowLink::initTestCase()
{
    QVERIFY(dir.isValid());
    previousDir = QDir::currentPath();
    QVERIFY(QDir::setCurrent(dir.path()));
    trapQueueWarnings();
    gw = std::make_unique<FakeGateway>(QHostAddress(kGatewayAddress));
    // Well inside the client's patience with a gateway that does not answer.
    gw->setKeepaliveInterval(1000);
    QVERIFY(gw->start());
    peers = std::make_unique<WindowPeers>(TestNet::address(132, 1));
    QVERIFY(peers->start({{"TWGW1", kGatewayAddress.toLatin1(), 0x80}}));
    saveStation("146550000");
    window = std::make_unique<MainWindow>(nullptr);
    // Queued after the window's own slot for the same report.
    connect(MainWindowTestAccess::worker(*window).load(), &TarnwickWorker::dstarGatewayLoginCompleteSignal,
            window.get(),
            [this] { loginStatus << MainWindowTestAccess::ui(*window)->label_status->text(); },
            Qt::QueuedConnection);
    QVERIFY(peers->open(*window));
}

void TestWindowLink::init()
{
    gw->setKeepaliveInterval(1000);
    gw->setAckConnect(true);
    gw->setLoginReply(FakeGateway::LoginReply::AcceptReadWrite);
    gw->clearPackets();
    peers->ap.clearTransmissions();
    loginStatus.clear();
}

void TestWindowLink::cleanup()
{
    QCOMPARE(queueWarnings(), QStringList());
    // Every test leaves the radio idle and the window open, linked or not.
    QTRY_VERIFY_WITH_TIMEOUT(!peers->ap.isTransmitting(), 15000);
    settle();
    const int state = MainWindowTestAccess::uiState(*window);
    QVERIFY2(state == 3 || state == 5, qPrintable(QString::number(state)));
}

void TestWindowLink::cleanupTestCase()
{
    window.reset();
    peers.reset();
    gw.reset();
    QDir::setCurrent(previousDir);
}

bool TestWindowLink::radio(const QByteArray &ur)
{
    peers->ap.injectTransmission(radioHeader(QStringLiteral("N0CALL"), ur), EmulatedAccessPoint::testFrames(3));
    return peers->ap.waitForInjectionDone(5000);
}

bool TestWindowLink::link(const QString &shown)
{
    return radio("TWGW1 BL")
        && QTest::qWaitFor(
            [&] { return MainWindowTestAccess::ui(*window)->label_connectedto_value->text() == shown; }, 10000)
        && MainWindowTestAccess::uiState(*window) == 5;
}

bool TestWindowLink::unlinked()
{
    if (MainWindowTestAccess::uiState(*window) == 5) {
        MainWindowTestAccess::ui(*window)->pushButton_forcedisconnect->click();
        if (!QTest::qWaitFor([&] { return MainWindowTestAccess::uiState(*window) == 3; }, 10000))
            return false;
    }
    settle();
    peers->ap.clearTransmissions();
    return MainWindowTestAccess::uiState(*window) == 3 && gatewayState() == gwDisconnected;
}

void TestWindowLink::settle()
{
    // Twice: the reports the window takes in the first round may ask the
    // worker for a prompt, whose end is reported in the second.
    for (int round = 0; round < 2; ++round) {
        inWorker(*window, [] {});
        QCoreApplication::sendPostedEvents();
    }
}

int TestWindowLink::gatewayState()
{
    int state = 0;
    TarnwickWorker *w = MainWindowTestAccess::worker(*window).load();
    inWorker(*window, [&] { state = TarnwickWorkerTestAccess::gateway(w)->connectionState(); });
    return state;
}

QStringList TestWindowLink::heardStation() const
{
    QStringList shown;
    const Ui_MainWindowClass *ui = MainWindowTestAccess::ui(*window);
    for (const QLabel *label : {ui->label_rxmycall_value, ui->label_rxurcall_value, ui->label_rxrpt1_value,
                                ui->label_rxrpt2_value, ui->label_status}) {
        shown << label->text();
        if (label->textFormat() != Qt::PlainText)
            shown << QStringLiteral("(not plain text)");
    }
    return shown;
}

void TestWindowLink::linkFromTheRadio_data()
{
    QTest::addColumn<FakeGateway::LoginReply>("reply");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("status");
    QTest::newRow("read and write") << FakeGateway::LoginReply::AcceptReadWrite << "TWGW1 B"
                                    << "Login succeeded, transmit permitted";
    QTest::newRow("receive only") << FakeGateway::LoginReply::AcceptReadOnly << "TWGW1 B R/O"
                                  << "Login succeeded, transmit not permitted";
}

void TestWindowLink::linkFromTheRadio()
{
    QFETCH(FakeGateway::LoginReply, reply);
    QFETCH(QString, shown);
    QFETCH(QString, status);
    QVERIFY(unlinked());
    gw->setLoginReply(reply);
    Ui_MainWindowClass *ui = MainWindowTestAccess::ui(*window);

    QVERIFY(link(shown));
    QCOMPARE(window->ownerConnectedTo(), shown);
    QVERIFY(ui->pushButton_forcedisconnect->isEnabled());
    QVERIFY(ui->label_connectedto_value->isEnabled());
    QTRY_COMPARE(loginStatus, QStringList{status});
    // The radio hears the link announced, under the station's callsign.
    QVERIFY(heard(1));
    const EmulatedAccessPoint::Transmission prompt = peers->ap.transmissions().first();
    QCOMPARE(transmissionMy(prompt), QByteArray("N0CALL  "));
    QCOMPARE(transmissionText(prompt), QByteArray("Linked to TWGW1 B   "));

    // Unlink from the radio.
    settle();
    peers->ap.clearTransmissions();
    QVERIFY(radio("       U"));
    QTRY_COMPARE_WITH_TIMEOUT(int(MainWindowTestAccess::uiState(*window)), 3, 10000);
    QCOMPARE(ui->label_connectedto_value->text(), QString());
    QVERIFY(!ui->pushButton_forcedisconnect->isEnabled());
    QVERIFY(heard(1));
    QCOMPARE(transmissionText(peers->ap.transmissions().first()), QByteArray("Unlinked            "));
}

void TestWindowLink::forceDisconnectWhileLinking_data()
{
    // The gateway's keep-alives keep the client waiting for an answer that
    // never comes.
    QTest::addColumn<bool>("ackConnect");
    QTest::addColumn<QByteArray>("unanswered");
    QTest::newRow("no connect reply") << false << FakeGateway::connectRequest();
    QTest::newRow("no login reply") << true << QByteArray::fromHex("1cc00400");
}

void TestWindowLink::forceDisconnectWhileLinking()
{
    QFETCH(bool, ackConnect);
    QFETCH(QByteArray, unanswered);
    QVERIFY(unlinked());
    gw->setAckConnect(ackConnect);
    gw->setLoginReply(FakeGateway::LoginReply::Silent);
    Ui_MainWindowClass *ui = MainWindowTestAccess::ui(*window);

    QVERIFY(radio("TWGW1 BL"));
    QTRY_COMPARE_WITH_TIMEOUT(int(MainWindowTestAccess::uiState(*window)), 4, 10000);
    const auto asked = [&] {
        for (const FakeGateway::Packet &p : gw->packets())
            if (p.data.startsWith(unanswered))
                return true;
        return false;
    };
    QTRY_VERIFY_WITH_TIMEOUT(asked(), 10000);
    QVERIFY(ui->pushButton_forcedisconnect->isEnabled());

    StdoutCapture out;
    ui->pushButton_forcedisconnect->click();
    QVERIFY(waitForLine(out, QStringLiteral("state change 1 "), 10000, true));
    settle();
    QCOMPARE(int(MainWindowTestAccess::uiState(*window)), 3);
    QVERIFY(!ui->pushButton_forcedisconnect->isEnabled());
    QCOMPARE(ui->label_connectedto_value->text(), QString());
    // Given up on request: not a failure.
    QVERIFY(!ui->label_status->text().contains(QLatin1String("failed")));
}

void TestWindowLink::failedLink()
{
    QVERIFY(unlinked());
    gw->setLoginReply(FakeGateway::LoginReply::Fail);
    StdoutCapture out;
    QVERIFY(radio("TWGW1 BL"));
    QVERIFY(waitForLine(out, QStringLiteral("state change 1 "), 10000, true));
    settle();
    QCOMPARE(int(MainWindowTestAccess::uiState(*window)), 3);
    QCOMPARE(MainWindowTestAccess::ui(*window)->label_status->text(),
             QStringLiteral("Link to TWGW1 failed: Gateway login failed"));
    QCOMPARE(MainWindowTestAccess::ui(*window)->label_connectedto_value->text(), QString());
    QVERIFY(!MainWindowTestAccess::ui(*window)->pushButton_forcedisconnect->isEnabled());
}

// A gateway that falls silent: its time-out stays in the status line through
// the link's clean-up and the unlink prompt, until the operator's next
// command from the radio. Takes the client's real watchdog, about 25 s.
void TestWindowLink::linkLost()
{
    QVERIFY(linked());
    settle();
    QTRY_VERIFY_WITH_TIMEOUT(!peers->ap.isTransmitting(), 15000);
    peers->ap.clearTransmissions();
    Ui_MainWindowClass *ui = MainWindowTestAccess::ui(*window);
    StdoutCapture out;
    gw->stopKeepalives();
    QVERIFY(waitForLine(out, QStringLiteral("dstar gateway timeout"), 60000, true));
    QVERIFY(waitForLine(out, QStringLiteral("state change 1 "), 10000, true));
    QVERIFY(heard(1)); // the unlink prompt, whose end empties the heard station
    settle();
    QCOMPARE(int(MainWindowTestAccess::uiState(*window)), 3);
    QCOMPARE(ui->label_status->text(), QStringLiteral("Gateway connection timed out"));

    gw->setKeepaliveInterval(1000);
    loginStatus.clear();
    QVERIFY(link());
    QTRY_COMPARE(loginStatus, QStringList{"Login succeeded, transmit permitted"});
}

// The gateway drops the link: it ends at once, as a lost link does (the
// unlink prompt, the link field emptied), with nothing sent back, and the
// status line says who ended it.
void TestWindowLink::linkEndedByTheGateway()
{
    QVERIFY(linked());
    settle();
    QTRY_VERIFY_WITH_TIMEOUT(!peers->ap.isTransmitting(), 15000);
    peers->ap.clearTransmissions();
    Ui_MainWindowClass *ui = MainWindowTestAccess::ui(*window);
    StdoutCapture out;
    gw->send(FakeGateway::disconnectRequest());
    QVERIFY(waitForLine(out, QStringLiteral("state change 1 Disconnected by gateway ("), 10000, true));
    QVERIFY(heard(1));
    settle();
    QCOMPARE(int(MainWindowTestAccess::uiState(*window)), 3);
    QCOMPARE(ui->label_connectedto_value->text(), QString());
    QVERIFY(!ui->pushButton_forcedisconnect->isEnabled());
    QCOMPARE(ui->label_status->text(), QStringLiteral("Gateway ended the link"));
    QCOMPARE(transmissionText(peers->ap.transmissions().first()), QByteArray("Unlinked            "));
    QCOMPARE(gw->countOf(FakeGateway::disconnectRequest()), 0);
}

void TestWindowLink::gatewayStream_data()
{
    QTest::addColumn<QByteArray>("my");
    QTest::addColumn<QString>("end");   // how the stream ends
    QTest::newRow("last frame") << QByteArray("K1ABC") << "last frame";
    // Markup from the network is shown as it came.
    QTest::newRow("markup, silence") << QByteArray("<b>K1</b") << "silence";
    QTest::newRow("Force disconnect") << QByteArray("K1ABC") << "force";
}

// The heard-station fields show a gateway stream while it lasts; Force
// disconnect ends the stream with the link.
void TestWindowLink::gatewayStream()
{
    QFETCH(QByteArray, my);
    QFETCH(QString, end);
    QVERIFY(linked());
    settle();
    peers->ap.clearTransmissions();
    gw->clearPackets();
    Ui_MainWindowClass *ui = MainWindowTestAccess::ui(*window);

    const quint16 id = 0x5A01;
    QList<QByteArray> stream{FakeGateway::headerPacket(id, RelayFixture::streamHeader(my.constData()))};
    for (int n = 0; n < 5; ++n)
        stream << FakeGateway::voicePacket(id, quint8(n), gatewayFrame(n));
    gw->sendStream(stream, 20);
    const QString mycall = QString::fromLatin1(my.leftJustified(8, ' '));
    const QStringList station = {mycall + QStringLiteral("/GW  "), QStringLiteral("CQCQCQ  "),
                               QStringLiteral("TWGW1  G"), QStringLiteral("TWGW1  B"),
                               QStringLiteral("Listening to ") + mycall};
    QTRY_COMPARE_WITH_TIMEOUT(heardStation(), station, 10000);

    const bool force = end == QLatin1String("force");
    if (end == QLatin1String("last frame"))
        gw->send(FakeGateway::voicePacket(id, quint8(5 | dstar::kLastFrameFlag), gatewayFrame(5)));
    else if (force)
        ui->pushButton_forcedisconnect->click();
    const QStringList cleared(5, QString());
    QTRY_COMPARE_WITH_TIMEOUT(heardStation(), cleared, 10000);
    QVERIFY(heard(1));
    QCOMPARE(transmissionMy(peers->ap.transmissions().first()), my.leftJustified(8, ' '));
    if (!force) {
        QCOMPARE(int(MainWindowTestAccess::uiState(*window)), 5);
        return;
    }
    QTRY_COMPARE_WITH_TIMEOUT(int(MainWindowTestAccess::uiState(*window)), 3, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(gw->countOf(FakeGateway::disconnectRequest()) > 0, 10000);
    QVERIFY(!ui->pushButton_forcedisconnect->isEnabled());
    QCOMPARE(ui->label_connectedto_value->text(), QString());
    QVERIFY(heard(2));
    QCOMPARE(transmissionText(peers->ap.transmissions().last()), QByteArray("Unlinked            "));
}

void TestWindowLink::messages()
{
    QVERIFY(linked());
    settle();
    Ui_MainWindowClass *ui = MainWindowTestAccess::ui(*window);

    // The gateway's message goes to the status line, as text.
    const QByteArray welcome("<i>Welcome</i> to TWGW1");
    gw->send(gatewayText(welcome));
    QTRY_COMPARE_WITH_TIMEOUT(ui->label_status->text(), QString::fromLatin1(welcome), 10000);
    QCOMPARE(ui->label_status->textFormat(), Qt::PlainText);

    // The name server's message comes up in the shared box, without what the
    // About box left in it.
    QMessageBox *box = MainWindowTestAccess::messageBox(*window);
    QTimer::singleShot(0, box, [box] { box->button(QMessageBox::Ok)->click(); });
    window->aboutClicked();
    QVERIFY(!box->informativeText().isEmpty());
    QVERIFY(!peers->ns.udpRequests().isEmpty()); // where the server's messages go
    peers->ns.sendMessage(FakeNameServer::nsmessagePacket("<b>Maintenance</b> tonight"));
    QTRY_VERIFY_WITH_TIMEOUT(box->isVisible(), 10000);
    QVERIFY(!box->isModal());
    QCOMPARE(box->text(), QStringLiteral("<b>Maintenance</b> tonight"));
    QCOMPARE(box->textFormat(), Qt::PlainText);
    QCOMPARE(box->informativeText(), QString());
    box->button(QMessageBox::Ok)->click();
    QTRY_VERIFY(!box->isVisible());
    QCOMPARE(int(MainWindowTestAccess::uiState(*window)), 5);
}

// A name server that sends faster than the window shows: the box ends with the
// newest message, and is updated far fewer times than messages came.
void TestWindowLink::nameServerFlood()
{
    QVERIFY(linked());
    settle();
    QMessageBox *box = MainWindowTestAccess::messageBox(*window);
    const QString shownLine = QStringLiteral("DStar name server text message received ->");
    // As many as the client's socket holds while it is not reading.
    constexpr int kMessages = 100;
    auto text = [](int n) { return QByteArray("flood ") + QByteArray::number(n) + QByteArray(190, '.'); };

    QStringList lines;
    {
        StdoutCapture out;
        // The window takes no event meanwhile, as when it is busy.
        for (int n = 1; n <= kMessages; ++n)
            peers->ns.sendMessage(FakeNameServer::nsmessagePacket(text(n)));
        QTest::qSleep(200);
        const bool shown =
            QTest::qWaitFor([&] { return box->text() == QString::fromLatin1(text(kMessages)); }, 10000);
        Q_UNUSED(shown); // compared below, where a failure can be told
        QTest::qWait(100);
        lines = out.lines();
    }
    QCOMPARE(box->text(), QString::fromLatin1(text(kMessages)));
    QVERIFY(box->isVisible());
    int updates = 0;
    for (const QString &line : std::as_const(lines))
        updates += line.startsWith(shownLine) ? 1 : 0;
    QVERIFY2(updates >= 1 && updates < kMessages / 10, qPrintable(QString::number(updates)));
    box->button(QMessageBox::Ok)->click();
    QTRY_VERIFY(!box->isVisible());
}

// Messages every few milliseconds to a window that is free to take each at
// once: the box still gets at most one each 200 ms, the newest.
void TestWindowLink::nameServerBurst()
{
    QVERIFY(linked());
    settle();
    QMessageBox *box = MainWindowTestAccess::messageBox(*window);
    const QString shownLine = QStringLiteral("DStar name server text message received ->");
    auto text = [](int n) { return QByteArray("burst ") + QByteArray::number(n); };

    QStringList lines;
    QElapsedTimer burst;
    int sent = 0;
    {
        StdoutCapture out;
        burst.start();
        while (burst.elapsed() < 1500) {
            peers->ns.sendMessage(FakeNameServer::nsmessagePacket(text(++sent)));
            QTest::qWait(5);
        }
        const bool shown =
            QTest::qWaitFor([&] { return box->text() == QString::fromLatin1(text(sent)); }, 10000);
        Q_UNUSED(shown); // compared below, where a failure can be told
        lines = out.lines();
    }
    // A slow machine only stretches the burst and hands over fewer.
    const qint64 spanMs = burst.elapsed();
    QCOMPARE(box->text(), QString::fromLatin1(text(sent)));
    int updates = 0;
    for (const QString &line : std::as_const(lines))
        updates += line.startsWith(shownLine) ? 1 : 0;
    // One at once, then one each 200 ms at most; and one to spare.
    const qint64 most = spanMs / 200 + 2;
    QVERIFY2(updates >= 1 && updates <= most,
             qPrintable(QStringLiteral("%1 updates in %2 ms of %3 messages")
                            .arg(updates).arg(spanMs).arg(sent)));
    box->button(QMessageBox::Ok)->click();
    QTRY_VERIFY(!box->isVisible());
}

// The link goes down with the Close; the closed window plays nothing.
void TestWindowLink::closeWhileLinked()
{
    QVERIFY(linked());
    settle();
    peers->ap.clearTransmissions();
    gw->clearPackets();
    RequestLog requests(*window);
    StdoutCapture out;

    MainWindowTestAccess::ui(*window)->pushButton_open->click();
    QCOMPARE(int(MainWindowTestAccess::uiState(*window)), 1);
    QVERIFY(waitForLine(out, QStringLiteral("state change 1 "), 10000, true));
    settle();
    QTRY_VERIFY_WITH_TIMEOUT(gw->countOf(FakeGateway::disconnectRequest()) > 0, 10000);
    QVERIFY(peers->ap.waitForRunning(false, 10000));
    QCOMPARE(int(MainWindowTestAccess::uiState(*window)), 1);
    QCOMPARE(MainWindowTestAccess::ui(*window)->pushButton_open->text(), QStringLiteral("Open"));
    QCOMPARE(MainWindowTestAccess::ui(*window)->label_connectedto_value->text(), QString());
    QCOMPARE(requests.take(), (QStringList{"disconnect", "close"}));
    QTest::qWait(500);
    QCOMPARE(peers->ap.transmissions().size(), 0);

    // Open again: the gateway list is asked for again and the window is open.
    const int listRequests = int(peers->ns.tcpRequests().size());
    QVERIFY(peers->open(*window));
    QCOMPARE(int(peers->ns.tcpRequests().size()), listRequests + 1);
}

int main(int argc, char **argv)
{
    QApplication::setDesktopSettingsAware(false);
    QApplication app(argc, argv);
    Startup::setApplicationNames();
    TestWindowLink test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_windowlink.moc"
