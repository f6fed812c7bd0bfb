// The gateway link display: the link states and the login with its prompt
// and link text, Force disconnect, the heard station, the gateway's and the
// name server's messages and the missing gateway list, and the boxes of these
// reports at the window's end.

#include "mainwindow.h"
#include "mainwindowtestaccess.h"
#include "requestlog.h"
#include "signalshutdown.h"
#include "stdoutcapture.h"
#include "testsettings.h"
#include "ui_mainwindow.h"

#include <QMessageBox>
#include <QPushButton>
#include <QtTest>

#include <cstring>
#include <memory>
#include <utility>

#include <signal.h>

namespace {

// The 20 characters and the zero that a text pointer shows.
QByteArray textAt(const char *text)
{
    return text ? QByteArray(text, 21) : QByteArray();
}

// Runs the window's own modal box (opened by fn) and returns its texts.
QStringList runModalBox(const std::function<void()> &fn)
{
    QStringList seen;
    QTimer::singleShot(0, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box)
            return;
        seen << box->text() << box->informativeText()
             << QString::number(int(box->standardButtons()), 16);
        box->button(QMessageBox::Ok)->click();
    });
    fn();
    return seen;
}

const QString replacement(QChar::ReplacementCharacter);

// The reports that open a box of the window.
enum class BoxReport { GatewayList, NameServerMessage };

void report(MainWindow &window, BoxReport which)
{
    if (which == BoxReport::GatewayList)
        window.dstarGatewayListUnavailableSlot();
    else
        window.dstarNSTextMessageReceivedSlot(new QString(QStringLiteral("Maintenance tonight")));
}

// The ways the window's end comes: File > Exit, the window closed, or what a
// SIGTERM comes to (SignalShutdown closes every window).
enum class WindowEnd { FileExit, WindowClosed, Signal };

void endWindow(MainWindow &window, WindowEnd how)
{
    if (how == WindowEnd::FileExit)
        MainWindowTestAccess::ui(window)->actionE_xit->trigger();
    else if (how == WindowEnd::WindowClosed)
        window.close();
    else
        QApplication::closeAllWindows();
}

// The texts of the window's boxes on screen; each is then dismissed, so that
// a box in its own event loop lets the test go on.
QStringList takeOpenBoxes(MainWindow &window)
{
    QStringList open;
    for (QMessageBox *box : window.findChildren<QMessageBox *>()) {
        if (!box->isVisible())
            continue;
        open << box->text();
        box->done(QMessageBox::Ok);
    }
    return open;
}

} // namespace

Q_DECLARE_METATYPE(BoxReport)
Q_DECLARE_METATYPE(WindowEnd)

class TestLinkDisplay : public QObject
{
    Q_OBJECT

private slots:
    void init() { clearSettings(); }

    void login_data();
    void login();
    void linkTextOutlivesTheNextLogin();
    void loginAfterClose();
    void linkStates_data();
    void linkStates();
    void forceDisconnect_data();
    void forceDisconnect();
    void heardStation_data();
    void heardStation();
    void heardStationRunsNoQueuedSlot();
    void cleanupAfterDisconnect_data();
    void cleanupAfterDisconnect();
    void hangUpHoldsTheStatusLine();
    void linkPromptEndLeavesTheStatus();
    void gatewayMessage();
    void nameServerMessage();
    void gatewayListUnavailable();
    void noBoxAfterTheClose_data();
    void noBoxAfterTheClose();
    void boxOpenAtTheClose_data();
    void boxOpenAtTheClose();
};

void TestLinkDisplay::login_data()
{
    QTest::addColumn<QString>("callsign");
    QTest::addColumn<char>("module");
    QTest::addColumn<bool>("cantransmit");
    QTest::addColumn<QByteArray>("text");   // the link text, Latin-1, with its zero
    QTest::addColumn<QString>("field");
    QTest::addColumn<QStringList>("logged"); // empty: not compared

    const QByteArray zero(1, '\0');
    QTest::newRow("six characters, transmit")
        << "GW1ABC" << 'B' << true << QByteArray("Linked to GW1ABC B  ") + zero << "GW1ABC B"
        << QStringList{"Login succeeded, transmit permitted on GW1ABC", "Linked to GW1ABC B  "};
    QTest::newRow("six characters, receive only")
        << "GW1ABC" << 'B' << false << QByteArray("Linked to GW1ABC B  ") + zero << "GW1ABC B R/O"
        << QStringList{"Login succeeded, transmit not permitted on GW1ABC"};
    QTest::newRow("three characters")
        << "W1A" << 'C' << true << QByteArray("Linked to W1A C     ") + zero << "W1A C"
        << QStringList{"Login succeeded, transmit permitted on W1A", "Linked to W1A C     "};
    QTest::newRow("eight characters")
        << "GW1ABCDE" << 'A' << true << QByteArray("Linked to GW1ABCDE A") + zero << "GW1ABCDE A"
        << QStringList();
    QTest::newRow("longer than eight: cut in the text")
        << "GW1ABCDEF" << 'A' << true << QByteArray("Linked to GW1ABCDE A") + zero << "GW1ABCDEF A"
        << QStringList();
    // Two bytes each in UTF-8: one byte each here, and still 20 in all.
    QTest::newRow("accented letters: Latin-1")
        << QString::fromUtf8("ÄÖÜÉÈÊËÍ") << 'D' << true
        << QByteArray("Linked to \xc4\xd6\xdc\xc9\xc8\xca\xcb\xcd D") + zero
        << QString::fromUtf8("ÄÖÜÉÈÊËÍ D") << QStringList();
    QTest::newRow("outside Latin-1")
        << QString::fromUtf8("GW€1") << 'B' << true << QByteArray("Linked to GW?1 B    ") + zero
        << QString::fromUtf8("GW€1 B") << QStringList();
    QTest::newRow("control characters")
        << QStringLiteral("GW\n1\x01") << '\x02' << true << QByteArray("Linked to GW 1? ?   ") + zero
        << QStringLiteral("GW 1") + replacement + QLatin1Char(' ') + replacement << QStringList();
}

void TestLinkDisplay::login()
{
    QFETCH(QString, callsign);
    QFETCH(char, module);
    QFETCH(bool, cantransmit);
    QFETCH(QByteArray, text);
    QFETCH(QString, field);
    QFETCH(QStringList, logged);

    OpenWindow open(4);
    MainWindow &window = open.window;
    Ui_MainWindowClass *const ui = MainWindowTestAccess::ui(window);
    RequestLog requests(window);
    StdoutCapture capture;
    window.dstarGatewayLoginCompleteSlot(callsign, module, cantransmit);

    QCOMPARE(int(MainWindowTestAccess::uiState(window)), 5);
    QVERIFY(ui->pushButton_forcedisconnect->isEnabled());
    QCOMPARE(MainWindowTestAccess::gatewayCallsign(window), callsign);
    QCOMPARE(MainWindowTestAccess::gatewayModule(window), module);
    QCOMPARE(ui->label_connectedto_value->text(), field);
    QCOMPARE(window.ownerConnectedTo(), field);
    QCOMPARE(ui->label_status->text(),
             cantransmit ? QStringLiteral("Login succeeded, transmit permitted")
                         : QStringLiteral("Login succeeded, transmit not permitted"));
    QCOMPARE(requests.texts.size(), 1);
    QCOMPARE(textAt(requests.texts[0]), text);
    const QString prompt = cantransmit ? QStringLiteral("remotesystemlinked")
                                       : QStringLiteral("remotesystemlinkedro");
    QCOMPARE(requests.calls, QStringList{QStringLiteral("play %1 [%2] 1")
                                             .arg(prompt, QString::fromLatin1(text.left(20)))});
    if (!logged.isEmpty())
        QCOMPARE(capture.lines(), logged);
}

// The worker reads the text when it gets to the queued prompt, maybe after
// the next login.
void TestLinkDisplay::linkTextOutlivesTheNextLogin()
{
    OpenWindow open(4);
    MainWindow &window = open.window;
    RequestLog requests(window);
    window.dstarGatewayLoginCompleteSlot(QStringLiteral("GW1ABC"), 'B', true);
    window.setUIState(4);
    window.dstarGatewayLoginCompleteSlot(QStringLiteral("W1XYZ"), 'C', false);
    window.setUIState(4);
    window.dstarGatewayLoginCompleteSlot(QStringLiteral("GW1ABC"), 'B', false);

    QCOMPARE(requests.texts.size(), 3);
    QCOMPARE(textAt(requests.texts[0]), QByteArray("Linked to GW1ABC B  \0", 21));
    QCOMPARE(textAt(requests.texts[1]), QByteArray("Linked to W1XYZ C   \0", 21));
    // The same link again: the same text, so logins do not pile up texts.
    QCOMPARE(requests.texts[2], requests.texts[0]);
}

// A login that completes after Close leaves the closed window alone.
void TestLinkDisplay::loginAfterClose()
{
    OpenWindow open(1);
    MainWindow &window = open.window;
    RequestLog requests(window);
    window.dstarGatewayLoginCompleteSlot(QStringLiteral("GW1ABC"), 'B', true);
    QCOMPARE(int(MainWindowTestAccess::uiState(window)), 1);
    QCOMPARE(MainWindowTestAccess::ui(window)->label_connectedto_value->text(), QString());
    QVERIFY(requests.calls.isEmpty());
}

void TestLinkDisplay::linkStates_data()
{
    QTest::addColumn<int>("before");
    QTest::addColumn<int>("report");
    QTest::addColumn<int>("after");
    QTest::addColumn<bool>("unlinkPrompt");
    QTest::addColumn<bool>("forceEnabled");

    QTest::newRow("linked, disconnected") << 5 << 1 << 3 << true << false;
    QTest::newRow("connecting, disconnected") << 4 << 1 << 3 << true << false;
    // Each report asks for the prompt again.
    QTest::newRow("open, disconnected") << 3 << 1 << 3 << true << false;
    QTest::newRow("connecting, logged in") << 4 << 6 << 5 << false << true;
    for (int report : {2, 3, 4, 7})
        QTest::addRow("connecting, state %d", report) << 4 << report << 4 << false << true;
    QTest::newRow("open, disconnecting") << 3 << 7 << 3 << false << false;
    // The link ends after Close: the window stays closed and nothing plays.
    QTest::newRow("closed, disconnected") << 1 << 1 << 1 << false << false;
    QTest::newRow("closed, logged in") << 1 << 6 << 1 << false << false;
}

void TestLinkDisplay::linkStates()
{
    QFETCH(int, before);
    QFETCH(int, report);
    QFETCH(int, after);
    QFETCH(bool, unlinkPrompt);
    QFETCH(bool, forceEnabled);

    OpenWindow open(before);
    MainWindow &window = open.window;
    Ui_MainWindowClass *const ui = MainWindowTestAccess::ui(window);
    if (before >= 4)
        window.setConnectedTo(QStringLiteral("GW1ABC B"));
    const bool connectedCaption = ui->label_connectedto->isEnabled();
    RequestLog requests(window);
    StdoutCapture capture;
    window.dstarConnectionStateChangedSlot(report, QStringLiteral("some words"));

    QCOMPARE(capture.lines(), QStringList{QStringLiteral("state change %1 some words").arg(report)});
    QCOMPARE(int(MainWindowTestAccess::uiState(window)), after);
    QCOMPARE(ui->pushButton_forcedisconnect->isEnabled(), forceEnabled);
    // Written directly: the widgets keep the state they had.
    QCOMPARE(ui->label_connectedto->isEnabled(), connectedCaption);
    const QStringList unlinked = {QStringLiteral("play remotesystemunlinked [Unlinked            ] 1")};
    QCOMPARE(requests.calls, unlinkPrompt ? unlinked : QStringList());
    if (unlinkPrompt) {
        QCOMPARE(textAt(requests.texts[0]), QByteArray("Unlinked            \0", 21));
        QCOMPARE(ui->label_connectedto_value->text(), QString());
        QCOMPARE(window.ownerConnectedTo(), QString());
    } else if (before >= 4) {
        QCOMPARE(window.ownerConnectedTo(), QStringLiteral("GW1ABC B"));
    }
}

void TestLinkDisplay::forceDisconnect_data()
{
    QTest::addColumn<int>("state");
    for (int state : {1, 3, 4, 5})
        QTest::addRow("state %d", state) << state;
}

void TestLinkDisplay::forceDisconnect()
{
    QFETCH(int, state);
    OpenWindow open(state);
    MainWindow &window = open.window;
    MainWindowTestAccess::gatewayCallsign(window) = QStringLiteral("GW1ABC");
    RequestLog requests(window);
    StdoutCapture capture;
    window.forceDisconnectClicked();

    QCOMPARE(requests.calls, state >= 4 ? QStringList{"disconnect"} : QStringList());
    const QStringList logged = state == 5 ? QStringList{"Disconnecting from gateway GW1ABC"}
                             : state == 4 ? QStringList{"Giving up the gateway link under way"}
                                          : QStringList();
    QCOMPARE(capture.lines(), logged);
}

void TestLinkDisplay::heardStation_data()
{
    QTest::addColumn<QStringList>("fields"); // MY, suffix, UR, RPT1, RPT2
    QTest::addColumn<QStringList>("shown");  // MY/suffix, UR, RPT1, RPT2, status

    QTest::newRow("a station")
        << QStringList{"KD0ABC  ", "Ruxa", "CQCQCQ  ", "DIRECT  ", "DIRECT  "}
        << QStringList{"KD0ABC  /Ruxa", "CQCQCQ  ", "DIRECT  ", "DIRECT  ", "Listening to KD0ABC  "};
    QTest::newRow("no MY")
        << QStringList{"", "Ruxa", "CQCQCQ  ", "GW1ABC B", "GW1ABC G"}
        << QStringList{"", "CQCQCQ  ", "GW1ABC B", "GW1ABC G", ""};
    QTest::newRow("stream ended") << QStringList{"", "", "", "", ""} << QStringList{"", "", "", "", ""};
    // Fields from the network are text, never markup or control codes.
    QTest::newRow("markup and control characters")
        << QStringList{"<b>K1</b>", QStringLiteral("\x1b[2J"), QStringLiteral("CQ\r\nCQ"),
                       QString::fromLatin1("A\0B", 3), QStringLiteral("&amp;")}
        << QStringList{QStringLiteral("<b>K1</b>/") + replacement + QStringLiteral("[2J"),
                       QStringLiteral("CQ  CQ"), QStringLiteral("A") + replacement + QStringLiteral("B"),
                       QStringLiteral("&amp;"), QStringLiteral("Listening to <b>K1</b>")};
}

void TestLinkDisplay::heardStation()
{
    QFETCH(QStringList, fields);
    QFETCH(QStringList, shown);

    OpenWindow open(3);
    MainWindow &window = open.window;
    Ui_MainWindowClass *ui = MainWindowTestAccess::ui(window);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    ui->label_rxmycall_value->setText(QStringLiteral("stale"));
    ui->label_status->setText(QStringLiteral("stale"));
    window.updateCallsignDisplaySlot(fields[0], fields[1], fields[2], fields[3], fields[4]);

    const QList<QLabel *> labels = {ui->label_rxmycall_value, ui->label_rxurcall_value,
                                    ui->label_rxrpt1_value, ui->label_rxrpt2_value, ui->label_status};
    for (int i = 0; i < labels.size(); ++i) {
        QCOMPARE(labels[i]->text(), shown[i]);
        QCOMPARE(labels[i]->textFormat(), Qt::PlainText);
    }
}

// Queued slots of the window wait until the display has been updated.
void TestLinkDisplay::heardStationRunsNoQueuedSlot()
{
    OpenWindow open(3);
    MainWindow &window = open.window;
    bool ran = false;
    QMetaObject::invokeMethod(&window, [&ran] { ran = true; }, Qt::QueuedConnection);
    window.updateCallsignDisplaySlot(QStringLiteral("KD0ABC  "), QStringLiteral("Ruxa"),
                                     QStringLiteral("CQCQCQ  "), QStringLiteral("DIRECT  "),
                                     QStringLiteral("DIRECT  "));
    QVERIFY(!ran);
    QTRY_VERIFY(ran);
}

void TestLinkDisplay::cleanupAfterDisconnect_data()
{
    QTest::addColumn<int>("before");
    QTest::addColumn<int>("after");
    QTest::newRow("linked") << 5 << 3;
    QTest::newRow("connecting") << 4 << 3;
    QTest::newRow("open") << 3 << 3;
    // The disconnect of a Close: the window stays closed.
    QTest::newRow("closed") << 1 << 1;
}

void TestLinkDisplay::cleanupAfterDisconnect()
{
    QFETCH(int, before);
    QFETCH(int, after);

    OpenWindow open(before);
    MainWindow &window = open.window;
    Ui_MainWindowClass *const ui = MainWindowTestAccess::ui(window);
    window.updateCallsignDisplay(QStringLiteral("KD0ABC  "), QStringLiteral("Ruxa"),
                                 QStringLiteral("CQCQCQ  "), QStringLiteral("GW1ABC B"),
                                 QStringLiteral("GW1ABC G"));
    window.setConnectedTo(QStringLiteral("GW1ABC B"));
    RequestLog requests(window);
    window.cleanupFromGatewayDisconnectSlot();

    QCOMPARE(int(MainWindowTestAccess::uiState(window)), after);
    QCOMPARE(ui->pushButton_open->isEnabled(), true);
    QCOMPARE(ui->horizontalSlider_squelch->isEnabled(), after >= 2);
    for (QLabel *label : {ui->label_rxmycall_value, ui->label_rxurcall_value,
                          ui->label_rxrpt1_value, ui->label_rxrpt2_value,
                          ui->label_status, ui->label_connectedto_value})
        QCOMPARE(label->text(), QString());
    QCOMPARE(window.ownerConnectedTo(), QString());
    QVERIFY(requests.calls.isEmpty());
}

// After a hang-up the end reports of the cut session empty the heard
// station's fields but leave "Ruxa device disconnected"; the next Open lets
// them empty the line again.
void TestLinkDisplay::hangUpHoldsTheStatusLine()
{
    OpenWindow open(5);
    MainWindow &window = open.window;
    Ui_MainWindowClass *const ui = MainWindowTestAccess::ui(window);
    const QString heard[] = {QStringLiteral("KD0ABC  "), QStringLiteral("Ruxa"), QStringLiteral("CQCQCQ  "),
                             QStringLiteral("GW1ABC B"), QStringLiteral("GW1ABC G")};
    window.updateCallsignDisplay(heard[0], heard[1], heard[2], heard[3], heard[4]);
    window.deviceHungUpSlot();
    window.updateCallsignDisplaySlot(QString(), QString(), QString(), QString(), QString());
    window.cleanupFromGatewayDisconnectSlot();
    QCOMPARE(ui->label_status->text(), QStringLiteral("Ruxa device disconnected"));
    QCOMPARE(ui->label_rxmycall_value->text(), QString());

    RequestLog requests(window);
    ui->pushButton_open->click();
    window.updateCallsignDisplay(heard[0], heard[1], heard[2], heard[3], heard[4]);
    window.updateCallsignDisplaySlot(QString(), QString(), QString(), QString(), QString());
    QCOMPARE(ui->label_status->text(), QString());
}

// A failure reported while a link prompt plays stays through the prompt's
// end; once the operator's next action has let go of it, the prompt's end
// leaves the line to what came since.
void TestLinkDisplay::linkPromptEndLeavesTheStatus()
{
    OpenWindow open(3);
    MainWindow &window = open.window;
    Ui_MainWindowClass *const ui = MainWindowTestAccess::ui(window);
    const QString failure = QStringLiteral("Gateway connection timed out");
    const auto promptEnds = [&] {
        window.finishedPlayingDVFileSlot(QStringLiteral("remotesystemlinked.sembra"));
        window.playRequestDoneSlot(QStringLiteral("remotesystemlinked"));
    };

    window.dstarGatewayLoginCompleteSlot(QStringLiteral("GW1ABC"), 'B', true);
    window.updateStatusMessageSlot(failure);
    promptEnds();
    QCOMPARE(ui->label_status->text(), failure);

    window.setUIState(3);
    window.dstarGatewayLoginCompleteSlot(QStringLiteral("GW1ABC"), 'B', true);
    window.updateStatusMessageSlot(failure);
    // A command from the radio, heard before the prompt has ended.
    window.updateLCDClockState(false, true, false, false, true);
    window.updateCallsignDisplay(QStringLiteral("KD0ABC  "), QStringLiteral("Ruxa"), QStringLiteral("GW1ABC L"),
                                 QStringLiteral("DIRECT  "), QStringLiteral("DIRECT  "));
    QCOMPARE(ui->label_status->text(), QStringLiteral("Listening to KD0ABC  "));
    promptEnds();
    QCOMPARE(ui->label_status->text(), QString());
}

void TestLinkDisplay::gatewayMessage()
{
    OpenWindow open(5);
    MainWindow &window = open.window;
    Ui_MainWindowClass *const ui = MainWindowTestAccess::ui(window);
    StdoutCapture capture;
    window.dstarTextMessageReceivedSlot(new QString(QStringLiteral("Welcome to <i>GW1ABC</i>")));
    QCOMPARE(capture.lines(),
             QStringList{QStringLiteral("DStar gateway text message received ->Welcome to <i>GW1ABC</i>")});
    QCOMPARE(ui->label_status->text(), QStringLiteral("Welcome to <i>GW1ABC</i>"));
    QCOMPARE(ui->label_status->textFormat(), Qt::PlainText);

    window.dstarTextMessageReceivedSlot(new QString(QStringLiteral("two\nlines\a")));
    QCOMPARE(ui->label_status->text(), QStringLiteral("two lines") + replacement);
    window.dstarTextMessageReceivedSlot(new QString());
    QCOMPARE(ui->label_status->text(), QString());
}

void TestLinkDisplay::nameServerMessage()
{
    OpenWindow open(3);
    MainWindow &window = open.window;
    QMessageBox *box = MainWindowTestAccess::messageBox(window);
    // The About box puts the firmware lines into the shared box first.
    MainWindowTestAccess::deviceBootFirmware(window) = QStringLiteral("1.23");
    QTimer::singleShot(0, box, [box] { box->button(QMessageBox::Ok)->click(); });
    window.aboutClicked();
    QVERIFY(!box->informativeText().isEmpty());

    StdoutCapture capture;
    window.dstarNSTextMessageReceivedSlot(new QString(QStringLiteral("<b>Maintenance</b>\ttonight")));
    QCOMPARE(capture.lines(),
             QStringList{QStringLiteral("DStar name server text message received -><b>Maintenance</b>\ttonight")});
    QVERIFY(box->isVisible());
    QVERIFY(!box->isModal());
    QCOMPARE(box->text(), QStringLiteral("<b>Maintenance</b> tonight"));
    QCOMPARE(box->textFormat(), Qt::PlainText);
    QCOMPARE(box->informativeText(), QString());
    QCOMPARE(box->standardButtons(), QMessageBox::StandardButtons(QMessageBox::Ok));
    // The window goes on taking reports while the box is up.
    window.setUIState(4);
    QCOMPARE(int(MainWindowTestAccess::uiState(window)), 4);

    // A second message replaces the first in the same box.
    window.dstarNSTextMessageReceivedSlot(new QString(QStringLiteral("Back")));
    QCOMPARE(box->text(), QStringLiteral("Back"));
    int shown = 0;
    for (QMessageBox *b : window.findChildren<QMessageBox *>())
        shown += b->isVisible() ? 1 : 0;
    QCOMPARE(shown, 1);
    box->button(QMessageBox::Ok)->click();
    QTRY_VERIFY(!box->isVisible());
}

void TestLinkDisplay::gatewayListUnavailable()
{
    OpenWindow open(3);
    MainWindow &window = open.window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    StdoutCapture capture;
    const QStringList seen = runModalBox([&] { window.dstarGatewayListUnavailableSlot(); });
    QCOMPARE(seen, (QStringList{"No Gateways found!",
                                "Please close Tarnwick and check your Internet connection before restarting.",
                                QString::number(int(QMessageBox::Ok), 16)}));
    QCOMPARE(capture.lines(), QStringList{"Gateway list unavailable"});
    // Only shown: the device stays open, and the box is gone.
    QCOMPARE(int(MainWindowTestAccess::uiState(window)), 3);
    QVERIFY(!MainWindowTestAccess::messageBox(window)->isVisible());
    QTRY_COMPARE(window.findChildren<QMessageBox *>().size(), 1);
}

namespace {

void boxRows(bool withSignal)
{
    QTest::addColumn<BoxReport>("which");
    QTest::addColumn<WindowEnd>("how");
    const std::pair<const char *, BoxReport> reports[] = {
        {"gateway list", BoxReport::GatewayList}, {"name-server message", BoxReport::NameServerMessage}};
    const std::pair<const char *, WindowEnd> ends[] = {{"File > Exit", WindowEnd::FileExit},
                                                       {"window closed", WindowEnd::WindowClosed},
                                                       {withSignal ? "SIGTERM" : "all windows closed",
                                                        WindowEnd::Signal}};
    for (const auto &r : reports)
        for (const auto &e : ends)
            QTest::addRow("%s, %s", r.first, e.first) << r.second << e.second;
}

} // namespace

void TestLinkDisplay::noBoxAfterTheClose_data()
{
    boxRows(false);
}

// A report already queued when the window closes opens no box: one would
// keep the process running with nothing to end it. The report is logged.
void TestLinkDisplay::noBoxAfterTheClose()
{
    QFETCH(BoxReport, which);
    QFETCH(WindowEnd, how);
    OpenWindow open(3);
    MainWindow &window = open.window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    StdoutCapture capture;
    QMetaObject::invokeMethod(&window, [&window, which] { report(window, which); }, Qt::QueuedConnection);
    endWindow(window, how);
    QVERIFY(!window.isVisible());
    // Queued after the report: it runs once the report is handled (inside
    // the box's own event loop, if one opened).
    bool handled = false;
    QStringList boxes;
    QMetaObject::invokeMethod(&window, [&] {
        boxes = takeOpenBoxes(window);
        handled = true;
    }, Qt::QueuedConnection);
    QTRY_VERIFY(handled);
    QCOMPARE(boxes, QStringList());
    QCOMPARE(capture.lines(), QStringList{which == BoxReport::GatewayList
                                              ? QStringLiteral("Gateway list unavailable")
                                              : QStringLiteral("DStar name server text message received ->"
                                                               "Maintenance tonight")});
}

void TestLinkDisplay::boxOpenAtTheClose_data()
{
    boxRows(true);
}

// A box on screen when the window's end comes is dismissed, and the end goes
// on: the window closes and the report's slot returns.
void TestLinkDisplay::boxOpenAtTheClose()
{
    QFETCH(BoxReport, which);
    QFETCH(WindowEnd, how);
    OpenWindow open(3);
    MainWindow &window = open.window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // The program's own signal path: the handler's byte reaches the event
    // loop (the box's, if it runs one), which closes every window.
    std::unique_ptr<SignalShutdown> shutdown;
    if (how == WindowEnd::Signal)
        shutdown = std::make_unique<SignalShutdown>();
    const auto end = [&] {
        if (how == WindowEnd::Signal)
            ::raise(SIGTERM);
        else
            endWindow(window, how);
    };

    QStringList leftOpen;
    bool ended = false;
    if (which == BoxReport::GatewayList) {
        // The box runs its own event loop: the end comes inside it, and a
        // box still open later is taken away so that the test goes on.
        QTimer::singleShot(0, &window, [&] {
            QVERIFY(qobject_cast<QMessageBox *>(QApplication::activeModalWidget()));
            end();
        });
        QTimer::singleShot(5000, &window, [&] { leftOpen = takeOpenBoxes(window); });
        report(window, which);
        ended = true;
    } else {
        report(window, which);
        QVERIFY(MainWindowTestAccess::messageBox(window)->isVisible());
        end();
        ended = QTest::qWaitFor([&] { return !window.isVisible(); }, 5000);
        leftOpen = takeOpenBoxes(window);
    }
    QVERIFY(ended);
    QCOMPARE(leftOpen, QStringList());
    QTRY_VERIFY(!window.isVisible());
    QVERIFY(!QApplication::activeModalWidget());
}

int main(int argc, char **argv)
{
    QApplication::setDesktopSettingsAware(false);
    QApplication app(argc, argv);
    TestLinkDisplay test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_linkdisplay.moc"
