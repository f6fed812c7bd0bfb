// The station and device controls: callsign and frequency entry, the lock,
// the two sliders in every state, Open and Close with the worker's reports,
// the device's identity with its frequency range, and the About box.

#include "mainwindow.h"
#include "mainwindowtestaccess.h"
#include "requestlog.h"
#include "startup.h"
#include "stdoutcapture.h"
#include "testsettings.h"
#include "ui_mainwindow.h"

#include <QMessageBox>
#include <QPushButton>
#include <QtTest>

namespace {

// Reads a key straight from the default QSettings. An absent key gives an invalid QVariant, which
// the tests use to show that nothing was saved.
QVariant setting(const char *key)
{
    return QSettings().value(QLatin1String(key));
}

// Types text into an emptied field and presses Return; returns what was logged.
QStringList typeAndReturn(QLineEdit *field, const QString &text)
{
    // Clearing first lets the typed text replace whatever the form held, so each row starts from
    // an empty field.
    field->clear();
    QTest::keyClicks(field, text);
    // The capture starts after the keystrokes and just before Return, so only the lines produced
    // in reaction to Return are returned.
    StdoutCapture capture;
    QTest::keyClick(field, Qt::Key_Return);
    return capture.lines();
}

// A window with a callsign and one serial port, ready to open.
struct ReadyWindow
{
    // Each test builds its window in the WithoutWorker mode and stands in for the worker by
    // calling the report slots itself. Setting the callsign here, with the form's frequency
    // already filled, leaves the window in state 1 with Open enabled, as openAndClose checks.
    ReadyWindow() : window(nullptr, MainWindow::WithoutWorker)
    {
        offerPorts(window, ports);
        MainWindowTestAccess::ui(window)->lineEdit_usercall->setText(QStringLiteral("W1AW"));
    }
    // The single port maps the device path to a serial. The open request, the status text and the
    // saved ruxadevice setting all use the path /dev/pts/9.
    QHash<QString, QString> ports{{QStringLiteral("/dev/pts/9"), QStringLiteral("RX0001234")}};
    // Members are built in declaration order, so ports and window both exist before the
    // constructor body hands ports to offerPorts.
    MainWindow window;
};

// Runs the About box and returns its main text, informative text and buttons.
QStringList aboutBox(MainWindow &window)
{
    // Filled inside the timer callback and read only after aboutClicked returns.
    QStringList seen;
    // The zero-delay timer is queued before aboutClicked, so it fires from the event loop that
    // runs while the box is showing. It reads the box and then clicks Ok to close it.
    QTimer::singleShot(0, &window, [&] {
        QMessageBox *box = MainWindowTestAccess::messageBox(window);
        // The buttons are recorded as the hexadecimal flag value, so they compare as a string next
        // to the two texts. With only Ok present, this equals the ok string built in
        // aboutBoxTexts.
        seen << box->text() << box->informativeText()
             << QString::number(int(box->standardButtons()), 16);
        box->button(QMessageBox::Ok)->click();
    });
    window.aboutClicked();
    return seen;
}

} // namespace

// Each private slot is a Qt Test function. A slot ending in _data supplies the rows for the slot
// of the same name, and init runs before every test function.
class TestStationControls : public QObject
{
    Q_OBJECT

private slots:
    // Settings are cleared before each test so that checks for an absent key hold, and no saved
    // callsign or frequency carries into the next window.
    void init() { clearSettings(); }

    void callsignEntry_data();
    void callsignEntry();
    void frequencyEntry_data();
    void frequencyEntry();
    void lockBox();
    void slidersPerState_data();
    void slidersPerState();
    void openAndClose();
    void openFails();
    void deviceInfoTimesOut();
    void closeWhileOpening();
    void lateReportsAfterClose_data();
    void lateReportsAfterClose();
    void closeWhileLinkedDisconnectsFirst_data();
    void closeWhileLinkedDisconnectsFirst();
    void deviceRange_data();
    void deviceRange();
    void aboutBoxTexts();
};

void TestStationControls::callsignEntry_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("frequency");
    QTest::addColumn<QString>("shown");
    // state is the expected UI state after Return: 1 only when both the callsign and the frequency
    // are non-empty, otherwise 0.
    QTest::addColumn<int>("state");

    QTest::newRow("lower case") << "w1aw" << "146550000" << "W1AW" << 1;
    // The entry is upper-cased and cut to eight characters: kd0abcdef comes out as KD0ABCDE.
    QTest::newRow("nine letters keep eight") << "kd0abcdef" << "146550000" << "KD0ABCDE" << 1;
    // The callsign is still stored and logged, but with no frequency the state stays 0.
    QTest::newRow("no frequency") << "w1aw" << "" << "W1AW" << 0;
    // An empty callsign logs nothing and writes no defaults/mycall setting.
    QTest::newRow("empty") << "" << "146550000" << "" << 0;
}

void TestStationControls::callsignEntry()
{
    QFETCH(QString, typed);
    QFETCH(QString, frequency);
    QFETCH(QString, shown);
    QFETCH(int, state);

    MainWindow window(nullptr, MainWindow::WithoutWorker);
    Ui_MainWindowClass *const ui = MainWindowTestAccess::ui(window);
    // The frequency is set before typing, because the state reached on Return depends on it.
    ui->lineEdit_frequency->setText(frequency);
    const QStringList logged = typeAndReturn(ui->lineEdit_usercall, typed);

    QCOMPARE(ui->lineEdit_usercall->text(), shown);
    QCOMPARE(int(MainWindowTestAccess::uiState(window)), state);
    // An empty result must leave no trace; otherwise exactly one log line and the saved setting
    // both carry the shown form, not the typed one.
    if (shown.isEmpty()) {
        QVERIFY(logged.isEmpty());
        QVERIFY(!setting("defaults/mycall").isValid());
    } else {
        QCOMPARE(logged, QStringList{QStringLiteral("Callsign set to (%1)").arg(shown)});
        QCOMPARE(setting("defaults/mycall").toString(), shown);
    }
}

void TestStationControls::frequencyEntry_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("accepted"); // empty: refused
    // A refused entry is expected to leave the field empty, which is why accepted doubles as the
    // expected field text.
    QTest::addColumn<QString>("logged");   // empty: nothing logged

    // A six-character entry is taken as kilohertz: 146550 gets three zeros appended and becomes
    // 146550000.
    QTest::newRow("kilohertz") << "146550" << "146550000" << "Frequency set to 146550000";
    // The band edges are inclusive, so 144 to 148 MHz and 440 to 450 MHz, written in hertz, are
    // accepted as typed.
    for (const char *edge : {"144000000", "148000000", "440000000", "450000000"})
        QTest::addRow("band edge %s", edge)
            << edge << edge << QStringLiteral("Frequency set to ") + QLatin1String(edge);
    // One hertz outside either band is refused and logged with the number as typed.
    for (const char *outside : {"143999999", "148000001", "439999999", "450000001"})
        QTest::addRow("outside %s", outside)
            << outside << "" << QStringLiteral("invalid frequency ") + QLatin1String(outside);
    // Five and eight characters are refused and logged unchanged, without the kilohertz padding.
    QTest::newRow("five digits") << "14655" << "" << "invalid frequency 14655";
    QTest::newRow("eight digits") << "14655000" << "" << "invalid frequency 14655000";
    // A six-character entry is padded with 000 before the number check, so 146.55 is refused and
    // logged as 146.55000. A nine-character non-number is logged as typed.
    QTest::newRow("six, not a number") << "146.55" << "" << "invalid frequency 146.55000";
    QTest::newRow("nine, not a number") << "14655000x" << "" << "invalid frequency 14655000x";
    // An empty entry logs nothing, sends nothing and saves nothing.
    QTest::newRow("empty") << "" << "" << "";
}

void TestStationControls::frequencyEntry()
{
    QFETCH(QString, typed);
    QFETCH(QString, accepted);
    QFETCH(QString, logged);

    MainWindow window(nullptr, MainWindow::WithoutWorker);
    Ui_MainWindowClass *const ui = MainWindowTestAccess::ui(window);
    // The callsign is filled first, so an accepted frequency brings the window to state 1.
    ui->lineEdit_usercall->setText(QStringLiteral("W1AW"));
    // The log is attached before typing so that it records the frequency request.
    RequestLog requests(window);
    const QStringList lines = typeAndReturn(ui->lineEdit_frequency, typed);

    QCOMPARE(lines, logged.isEmpty() ? QStringList() : QStringList{logged});
    QCOMPARE(ui->lineEdit_frequency->text(), accepted);
    // A refused entry empties the field, so even with a callsign the state drops to 0 and no
    // request or setting appears.
    if (accepted.isEmpty()) {
        QVERIFY(requests.calls.isEmpty());
        QVERIFY(!setting("defaults/frequency").isValid());
        QCOMPARE(int(MainWindowTestAccess::uiState(window)), 0);
    } else {
        QCOMPARE(requests.calls, QStringList{QStringLiteral("frequency ") + accepted});
        QCOMPARE(setting("defaults/frequency").toString(), accepted);
        QCOMPARE(int(MainWindowTestAccess::uiState(window)), 1);
    }
}

void TestStationControls::lockBox()
{
    MainWindow window(nullptr, MainWindow::WithoutWorker);
    RequestLog requests(window);
    QCheckBox *lock = MainWindowTestAccess::ui(window)->checkBox_lockcallsign;
    // Two clicks turn the box off and then on again. The requests read lock 0 then lock 1, so the
    // box starts checked.
    QTest::mouseClick(lock, Qt::LeftButton);
    QTest::mouseClick(lock, Qt::LeftButton);
    QCOMPARE(requests.calls, (QStringList{"lock 0", "lock 1"}));
}

void TestStationControls::slidersPerState_data()
{
    QTest::addColumn<int>("state");
    // Rows cover every state from 0 to 5.
    for (int state = 0; state <= 5; ++state)
        QTest::addRow("state %d", state) << state;
}

void TestStationControls::slidersPerState()
{
    QFETCH(int, state);

    MainWindow window(nullptr, MainWindow::WithoutWorker);
    Ui_MainWindowClass *const ui = MainWindowTestAccess::ui(window);
    window.setUIState(state);
    // The log is attached after setUIState, so only requests caused by the slider moves are
    // counted.
    RequestLog requests(window);
    // With 3 and -100, the power label pads to " 3 dBm" while the squelch label reads "-100 dBm".
    ui->horizontalSlider_txpower->setValue(3);
    ui->horizontalSlider_squelch->setValue(-100);

    QCOMPARE(MainWindowTestAccess::txPowerLevel(window), 3);
    QCOMPARE(ui->label_txpower_value->text(), QStringLiteral(" 3 dBm"));
    QCOMPARE(MainWindowTestAccess::squelchLevel(window), -100);
    QCOMPARE(ui->label_squelch_value->text(), QStringLiteral("-100 dBm"));
    // Only an open device hears of the levels.
    const QStringList sent = {"power 3", "squelch -100"};
    // States 2 to 5 send both levels, in the order the sliders were moved. States 0 and 1 send
    // nothing, although the window still keeps the values.
    QCOMPARE(requests.calls, state >= 2 ? sent : QStringList());
    // Moving the power slider writes no txpowerlevel setting.
    QVERIFY(!setting("defaults/txpowerlevel").isValid());
}

void TestStationControls::openAndClose()
{
    ReadyWindow ready;
    MainWindow &window = ready.window;
    Ui_MainWindowClass *ui = MainWindowTestAccess::ui(window);
    RequestLog requests(window);
    // The callsign from ReadyWindow plus the form's frequency put the window in state 1 before
    // Open.
    QCOMPARE(int(MainWindowTestAccess::uiState(window)), 1);

    StdoutCapture capture;
    ui->pushButton_open->click();
    QCOMPARE(capture.lines(), QStringList{"Opening Ruxa device /dev/pts/9"});
    QCOMPARE(ui->pushButton_open->text(), QStringLiteral("Close"));
    QCOMPARE(int(MainWindowTestAccess::uiState(window)), 2);
    QCOMPARE(ui->label_status->text(), QStringLiteral("Opening device /dev/pts/9"));
    QCOMPARE(setting("defaults/ruxadevice").toString(), QStringLiteral("/dev/pts/9"));
    // The open request carries the port path, the callsign and the version 1.02. take() also
    // empties the log, so later checks see only new requests.
    QCOMPARE(requests.take(), QStringList{"open /dev/pts/9 W1AW 1.02"});
    // Open resets the clock to state 1 and zero elapsed seconds.
    QCOMPARE(MainWindowTestAccess::clockState(window), 1);
    QCOMPARE(MainWindowTestAccess::elapsedSeconds(window), 0);

    // The slot is called directly, as the worker's report would arrive. Success moves to state 3
    // and starts the one-second timer.
    window.openDeviceSucceededSlot();
    QCOMPARE(int(MainWindowTestAccess::uiState(window)), 3);
    QVERIFY(MainWindowTestAccess::oneSecondTimer(window).isActive());
    QCOMPARE(MainWindowTestAccess::oneSecondTimer(window).interval(), 1000);
    QCOMPARE(ui->label_status->text(), QStringLiteral("Device opened"));

    window.updateStatusMessageSlot(QStringLiteral("Listening"));
    QCOMPARE(ui->label_status->text(), QStringLiteral("Listening"));

    // The elapsed time and clock state are given non-reset values before Close, so their return to
    // 1 and 0 is seen to be done by Close.
    MainWindowTestAccess::elapsedSeconds(window) = 42;
    MainWindowTestAccess::clockState(window) = 4;
    // Emptying the capture leaves only Close's line to compare.
    capture.take();
    ui->pushButton_open->click();
    QCOMPARE(capture.lines(), QStringList{"Closing Ruxa device /dev/pts/9"});
    QCOMPARE(ui->pushButton_open->text(), QStringLiteral("Open"));
    QCOMPARE(int(MainWindowTestAccess::uiState(window)), 1);
    QVERIFY(!MainWindowTestAccess::oneSecondTimer(window).isActive());
    QCOMPARE(MainWindowTestAccess::clockState(window), 1);
    QCOMPARE(MainWindowTestAccess::elapsedSeconds(window), 0);
    QCOMPARE(requests.take(), QStringList{"close"});
}

void TestStationControls::openFails()
{
    ReadyWindow ready;
    MainWindow &window = ready.window;
    Ui_MainWindowClass *const ui = MainWindowTestAccess::ui(window);
    ui->pushButton_open->click();
    // The failure text goes to the status label unchanged, and the window drops back to state 1
    // with the button reading Open again.
    window.openDeviceFailedSlot(QStringLiteral("Cannot open /dev/pts/9: Permission denied"));
    QCOMPARE(ui->pushButton_open->text(), QStringLiteral("Open"));
    QCOMPARE(int(MainWindowTestAccess::uiState(window)), 1);
    QCOMPARE(ui->label_status->text(), QStringLiteral("Cannot open /dev/pts/9: Permission denied"));
}

void TestStationControls::deviceInfoTimesOut()
{
    ReadyWindow ready;
    MainWindow &window = ready.window;
    Ui_MainWindowClass *const ui = MainWindowTestAccess::ui(window);
    ui->pushButton_open->click();
    StdoutCapture capture;
    // A device-information timeout closes the window like a failed open, and also prints its own
    // console line.
    window.getDeviceInfoFailedSlot();
    QCOMPARE(capture.lines(), QStringList{"Timeout getting Ruxa Device parameters"});
    QCOMPARE(ui->label_status->text(), QStringLiteral("Unable to query Ruxa Dongle device"));
    QCOMPARE(ui->pushButton_open->text(), QStringLiteral("Open"));
    QCOMPARE(int(MainWindowTestAccess::uiState(window)), 1);
}

void TestStationControls::closeWhileOpening()
{
    ReadyWindow ready;
    MainWindow &window = ready.window;
    Ui_MainWindowClass *const ui = MainWindowTestAccess::ui(window);
    RequestLog requests(window);
    ui->pushButton_open->click();
    // The second click comes before any report and closes at once, so close follows the open
    // request.
    ui->pushButton_open->click();
    QCOMPARE(int(MainWindowTestAccess::uiState(window)), 1);
    QCOMPARE(ui->pushButton_open->text(), QStringLiteral("Open"));
    QCOMPARE(requests.calls, (QStringList{"open /dev/pts/9 W1AW 1.02", "close"}));
}

void TestStationControls::lateReportsAfterClose_data()
{
    // Each row names a report slot that arrives late.
    QTest::addColumn<QString>("report");
    QTest::newRow("opened") << "openDeviceSucceededSlot";
    QTest::newRow("open failed") << "openDeviceFailedSlot";
    QTest::newRow("information timed out") << "getDeviceInfoFailedSlot";
    QTest::newRow("information") << "updateDeviceInfoSlot";
}

// Open then Close at once: the worker's answer to the open comes after the
// Close and must leave the window closed.
void TestStationControls::lateReportsAfterClose()
{
    QFETCH(QString, report);

    ReadyWindow ready;
    MainWindow &window = ready.window;
    Ui_MainWindowClass *ui = MainWindowTestAccess::ui(window);
    ui->pushButton_open->click();
    ui->pushButton_open->click();
    // Emptying the callsign drops the closed window to state 0, a state no report sets, so any
    // state change by the late report would be seen.
    ui->lineEdit_usercall->clear(); // the closed window is edited again
    QCOMPARE(int(MainWindowTestAccess::uiState(window)), 0);
    RequestLog requests(window);

    // The two slots that take arguments are called directly, while the two without arguments are
    // invoked by name through the meta-object.
    if (report == QLatin1String("updateDeviceInfoSlot"))
        window.updateDeviceInfoSlot("RUXA-AP", "RX0001234", "1.23", "2.58", "RX0001234",
                                    "440000000", "450000000");
    else if (report == QLatin1String("openDeviceFailedSlot"))
        window.openDeviceFailedSlot(QStringLiteral("Cannot open /dev/pts/9: Permission denied"));
    else
        QVERIFY(QMetaObject::invokeMethod(&window, report.toLatin1().constData()));

    // The window stays closed. The frequency keeps its default 146550000 even though the reported
    // range is 440 to 450 MHz, the device name stays blank, and no request is sent.
    QCOMPARE(int(MainWindowTestAccess::uiState(window)), 0);
    QCOMPARE(ui->pushButton_open->text(), QStringLiteral("Open"));
    QVERIFY(!MainWindowTestAccess::oneSecondTimer(window).isActive());
    QVERIFY(ui->lineEdit_frequency->isEnabled());
    QCOMPARE(ui->lineEdit_frequency->text(), QStringLiteral("146550000"));
    QCOMPARE(ui->label_name_value->text(), QString());
    QVERIFY(requests.calls.isEmpty());
}

void TestStationControls::closeWhileLinkedDisconnectsFirst_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<QStringList>("sent");
    // States 4 and 5 need disconnect before close, while states 2 and 3 send close only. Every row
    // ends in state 1.
    QTest::newRow("opening") << 2 << QStringList{"close"};
    QTest::newRow("open") << 3 << QStringList{"close"};
    QTest::newRow("connecting") << 4 << QStringList{"disconnect", "close"};
    QTest::newRow("linked") << 5 << QStringList{"disconnect", "close"};
}

void TestStationControls::closeWhileLinkedDisconnectsFirst()
{
    QFETCH(int, state);
    QFETCH(QStringList, sent);

    ReadyWindow ready;
    MainWindow &window = ready.window;
    // Open is clicked first so the button reads Close, then the state under test is forced.
    MainWindowTestAccess::ui(window)->pushButton_open->click();
    window.setUIState(state);
    RequestLog requests(window);
    MainWindowTestAccess::ui(window)->pushButton_open->click();
    QCOMPARE(requests.calls, sent);
    QCOMPARE(int(MainWindowTestAccess::uiState(window)), 1);
}

void TestStationControls::deviceRange_data()
{
    QTest::addColumn<QString>("low");
    QTest::addColumn<QString>("high");
    QTest::addColumn<QString>("field");
    // When moved is given, the field was outside low to high and is replaced by their midpoint.
    QTest::addColumn<QString>("moved"); // empty: left alone

    // (144000000 + 148000000) / 2 = 146000000, which replaces 440000000.
    QTest::newRow("outside: midpoint") << "144000000" << "148000000" << "440000000" << "146000000";
    QTest::newRow("inside") << "144000000" << "148000000" << "146550000" << "";
    // The lower end is inside the range, so the field stays.
    QTest::newRow("lower end") << "144000000" << "148000000" << "144000000" << "";
    // (440000000 + 450000000) / 2 = 445000000.
    QTest::newRow("upper band") << "440000000" << "450000000" << "146550000" << "445000000";
    // 144000000 + 148000001 = 292000001, which halved with truncation gives 146000000.
    QTest::newRow("odd sum truncates") << "144000000" << "148000001" << "440000000" << "146000000";
    // An empty field counts as outside and is filled with the midpoint.
    QTest::newRow("empty field") << "144000000" << "148000000" << "" << "146000000";
}

void TestStationControls::deviceRange()
{
    QFETCH(QString, low);
    QFETCH(QString, high);
    QFETCH(QString, field);
    QFETCH(QString, moved);

    ReadyWindow ready;
    MainWindow &window = ready.window;
    Ui_MainWindowClass *ui = MainWindowTestAccess::ui(window);
    ui->pushButton_open->click();
    // The field is set after Open, and the state is forced to 2, so the information arrives as it
    // would while opening.
    ui->lineEdit_frequency->setText(field);
    window.setUIState(2);
    RequestLog requests(window);

    StdoutCapture capture;
    // The fifth value differs from the serial, so each value is seen to land in its own field.
    window.updateDeviceInfoSlot("RUXA-AP", "RX0001234", "1.23", "2.58", "FT0001", low, high);
    QCOMPARE(ui->label_name_value->text(), QStringLiteral("RUXA-AP"));
    QCOMPARE(ui->label_serial_value->text(), QStringLiteral("RX0001234"));
    QCOMPARE((QStringList{MainWindowTestAccess::deviceName(window),
                          MainWindowTestAccess::deviceSerial(window),
                          MainWindowTestAccess::deviceBootFirmware(window),
                          MainWindowTestAccess::deviceAppFirmware(window),
                          MainWindowTestAccess::deviceFtdiSerial(window),
                          MainWindowTestAccess::deviceTxStartFrequency(window),
                          MainWindowTestAccess::deviceTxEndFrequency(window)}),
             (QStringList{"RUXA-AP", "RX0001234", "1.23", "2.58", "FT0001", low, high}));

    // When the field is kept, nothing is printed or sent. A move prints and sends the new
    // frequency, just as typing one would.
    if (moved.isEmpty()) {
        QCOMPARE(ui->lineEdit_frequency->text(), field);
        QVERIFY(capture.lines().isEmpty());
        QVERIFY(requests.calls.isEmpty());
    } else {
        QCOMPARE(ui->lineEdit_frequency->text(), moved);
        QCOMPARE(capture.lines(), QStringList{QStringLiteral("Frequency set to ") + moved});
        QCOMPARE(requests.calls, QStringList{QStringLiteral("frequency ") + moved});
    }
    // Neither the settings nor the state change here.
    QVERIFY(!setting("defaults/frequency").isValid());
    // The state stays at 2 after the device information arrives.
    QCOMPARE(int(MainWindowTestAccess::uiState(window)), 2);
}

void TestStationControls::aboutBoxTexts()
{
    MainWindow window(nullptr, MainWindow::WithoutWorker);
    const QString ok = QString::number(int(QMessageBox::Ok), 16);
    // With no firmware known, the informative text is empty and Ok is the only button.
    QCOMPARE(aboutBox(window), (QStringList{"Ruxa Dongle Tool version 1.02", "", ok}));

    MainWindowTestAccess::deviceBootFirmware(window) = QStringLiteral("1.23");
    // Each known firmware adds a line of five spaces, its label and its value, ending in a
    // newline.
    QCOMPARE(aboutBox(window),
             (QStringList{"Ruxa Dongle Tool version 1.02", "     Boot firmware = 1.23\n", ok}));

    MainWindowTestAccess::deviceAppFirmware(window) = QStringLiteral("2.58");
    // The App line has two spaces after App, so its equals sign lines up with the Boot line.
    QCOMPARE(aboutBox(window)[1],
             QStringLiteral("     Boot firmware = 1.23\n     App  firmware = 2.58\n"));
    // Clicking Ok inside aboutBox left the box hidden.
    QVERIFY(!MainWindowTestAccess::messageBox(window)->isVisible());
}

int main(int argc, char **argv)
{
    // QApplication is needed because the tests build widgets.
    QApplication app(argc, argv);
    // Names are set before any test, because the default QSettings constructor used by setting()
    // depends on the application's organization and name.
    Startup::setApplicationNames();
    TestStationControls test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_stationcontrols.moc"
