// The window object: construction with and without saved settings, the five
// settings on the way out (the destructor and File > Exit), the device box,
// and the process ending when no access point is found.
//
// File > Exit and the missing access point end the process, so they run in a
// child: this program again, with TARNWICK_TEST_CHILD naming what to do; the
// missing access point goes through the program's own start-up.

#include "accesspoint.h"
#include "fakenameserver.h"
#include "mainwindow.h"
#include "mainwindowtestaccess.h"
#include "program.h"
#include "requestlog.h"
#include "startup.h"
#include "stdoutcapture.h"
#include "testaddresses.h"
#include "testsettings.h"
#include "ui_mainwindow.h"

#include <QApplication>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>

namespace {

struct Saved
{
    const char *key;
    QVariant value;
};

void saveSettings(const QList<Saved> &values)
{
    QSettings settings;
    for (const Saved &v : values)
        settings.setValue(QLatin1String(v.key), v.value);
    settings.sync();
}

// The five keys as the settings file on disk holds them.
QStringList keysOnDisk(const QString &configHome)
{
    QSettings file(configHome + QStringLiteral("/Tarnwick/Tarnwick.conf"), QSettings::IniFormat);
    QStringList lines;
    for (const char *key : {"defaults/mycall", "defaults/ruxadevice", "defaults/frequency",
                            "defaults/squelchlevel", "defaults/txpowerlevel"})
        lines << QLatin1String(key) + QLatin1Char('=') + file.value(QLatin1String(key)).toString();
    return lines;
}

struct Child
{
    int exitCode = -1;
    QProcess::ExitStatus status = QProcess::CrashExit;
    QStringList out;
    QStringList err;
};

Child runChild(const char *mode, const QString &configHome)
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TARNWICK_TEST_CHILD"), QLatin1String(mode));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), configHome);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // No serial port but the child's own, and no name server but a loopback one.
    env.insert(QStringLiteral("TARNWICK_SERIAL_PORTS"), QString());
    env.insert(QStringLiteral("TARNWICK_NAME_SERVER"), TestNet::address(111, 1) + QStringLiteral(":20001"));
    process.setProcessEnvironment(env);
    process.start(QCoreApplication::applicationFilePath(), {});
    Child child;
    if (!process.waitForFinished(120000)) {
        process.kill();
        process.waitForFinished();
    }
    child.exitCode = process.exitCode();
    child.status = process.exitStatus();
    child.out = QString::fromLocal8Bit(process.readAllStandardOutput()).split(QLatin1Char('\n'));
    child.err = QString::fromLocal8Bit(process.readAllStandardError()).split(QLatin1Char('\n'));
    return child;
}

// Child: opens its own emulated access point, fills in the window and leaves
// through File > Exit while the worker and the device link run.
int childExit()
{
    EmulatedAccessPoint ap;
    FakeNameServer ns(TestNet::host(111, 1));
    ns.setReply(FakeNameServer::nsupdatePacket({}));
    if (!ap.start() || !ns.start())
        return 97;
    qputenv("TARNWICK_SERIAL_PORTS", (ap.slavePath() + QStringLiteral("=FT0042")).toLocal8Bit());
    MainWindow window(nullptr);
    Ui_MainWindowClass *const ui = MainWindowTestAccess::ui(window);
    std::printf("port %s\n", qPrintable(ap.slavePath()));
    QTest::keyClicks(ui->lineEdit_usercall, QStringLiteral("w1aw"));
    QTest::keyClick(ui->lineEdit_usercall, Qt::Key_Return);
    ui->horizontalSlider_txpower->setValue(-3);
    ui->horizontalSlider_squelch->setValue(-90);
    window.show();
    ui->pushButton_open->click();
    if (!ap.waitForRunning(true, 30000))
        return 96;
    QTimer::singleShot(0, &window, [&] { ui->actionE_xit->trigger(); });
    QApplication::exec();
    return 99; // not reached: File > Exit ends the process
}

// Answers the visible message box, saying whether the main window is on
// screen behind it.
void answerBox()
{
    for (QWidget *w : QApplication::topLevelWidgets()) {
        auto *box = qobject_cast<QMessageBox *>(w);
        if (!box || !box->isVisible())
            continue;
        bool windowShown = false;
        for (QWidget *other : QApplication::topLevelWidgets())
            windowShown = windowShown || (qobject_cast<MainWindow *>(other) && other->isVisible());
        std::fprintf(stderr, "box text: %s\nbox details: %s\nbox buttons: %x\nwindow shown: %d\n",
                     qPrintable(box->text()),
                     qPrintable(box->informativeText().replace(QLatin1Char('\n'), QLatin1Char('|'))),
                     unsigned(box->standardButtons()), int(windowShown));
        box->button(QMessageBox::Ok)->click();
    }
}

// Child: the program's own start-up with no serial port, the box answered.
int childNoAccessPoint(int argc, char **argv)
{
    // Runs inside the application object's construction: the answering
    // starts with the first event loop, the box's own.
    qAddPreRoutine([] {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [] {
                auto *answer = new QTimer(QCoreApplication::instance());
                QObject::connect(answer, &QTimer::timeout, &answerBox);
                answer->start(50);
            },
            Qt::QueuedConnection);
    });
    runTarnwick(argc, argv);
    return 98; // not reached: the window ends the process
}

} // namespace

class TestMainWindowObject : public QObject
{
    Q_OBJECT

private slots:
    void init() { clearSettings(); }

    void withoutSavedSettings();
    void withSavedSettings_data();
    void withSavedSettings();
    void destructorSavesFiveKeys();
    void refusedFrequencyKeepsLastGood();
    void clampedPowerIsRead();
    void deviceBox();
    void fileExitWritesSettings();
    void noAccessPoint();
};

void TestMainWindowObject::withoutSavedSettings()
{
    StdoutCapture capture;
    MainWindow window(nullptr, MainWindow::WithoutWorker);
    const QStringList expected = {
        "Tarnwick version 1.02", "Restored parameters:", "  UserCallsign=", "  DVDevice=",
        "  Frequency=146550000", "  SquelchLevel=-80", "  TxPowerLevel=13", "Callsign set to ",
        "Frequency set to 146550000",
    };
    QCOMPARE(capture.lines(), expected);

    Ui_MainWindowClass *ui = MainWindowTestAccess::ui(window);
    QCOMPARE(window.windowTitle(), QStringLiteral("Tarnwick 1.02"));
    QCOMPARE(ui->label_status->text(), QStringLiteral("Tarnwick version 1.02"));
    QCOMPARE(ui->lineEdit_usercall->text(), QString());
    QCOMPARE(ui->lineEdit_frequency->text(), QStringLiteral("146550000"));
    QCOMPARE(ui->horizontalSlider_txpower->value(), 10);
    QCOMPARE(MainWindowTestAccess::txPowerLevel(window), 10);
    QCOMPARE(ui->label_txpower_value->text(), QStringLiteral("10 dBm"));
    QCOMPARE(ui->horizontalSlider_squelch->value(), -80);
    QCOMPARE(MainWindowTestAccess::squelchLevel(window), -80);
    QCOMPARE(ui->label_squelch_value->text(), QStringLiteral("-80 dBm"));
    QCOMPARE(ui->label_rxpower_value->text(), QString());
    QCOMPARE(MainWindowTestAccess::rxPowerLevel(window), -127);
    QCOMPARE(int(MainWindowTestAccess::uiState(window)), 0);
    QCOMPARE(MainWindowTestAccess::clockState(window), 1);
    QMessageBox *const box = MainWindowTestAccess::messageBox(window);
    QVERIFY(box && box->parent() == &window);
    QVERIFY(!MainWindowTestAccess::oneSecondTimer(window).isActive());
    // Reading writes nothing.
    QVERIFY(QSettings().allKeys().isEmpty());
}

void TestMainWindowObject::withSavedSettings_data()
{
    QTest::addColumn<QString>("frequency");
    QTest::addColumn<QString>("squelch");
    QTest::addColumn<QString>("power");
    QTest::addColumn<QString>("field");
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("squelchLabel");
    QTest::addColumn<QString>("powerLabel");

    QTest::newRow("all good") << "440000000" << "-100" << "5" << "440000000" << 1 << "-100 dBm"
                              << " 5 dBm";
    QTest::newRow("upper band end") << "450000000" << "-80" << "10" << "450000000" << 1 << "-80 dBm"
                                    << "10 dBm";
    // A saved frequency is taken only as a typed one would be: nine digits in
    // one of the bands; anything else gives the default. Ten digits of an
    // in-band number would not fit the field.
    for (const char *refused : {"150000000", "14655000x", "+146550000", " 146550000", "146550000 ",
                                "4294967295", "0146550000", "146550", "", "-146550000"})
        QTest::addRow("refused \"%s\"", refused) << refused << "-80" << "10" << "146550000" << 1
                                                  << "-80 dBm" << "10 dBm";
    // Levels that are not numbers count as 0, then the sliders clamp them.
    QTest::newRow("levels not numbers") << "146550000" << "loud" << "high" << "146550000" << 1
                                        << "-45 dBm" << " 0 dBm";
}

void TestMainWindowObject::withSavedSettings()
{
    QFETCH(QString, frequency);
    QFETCH(QString, squelch);
    QFETCH(QString, power);
    QFETCH(QString, field);
    QFETCH(int, state);
    QFETCH(QString, squelchLabel);
    QFETCH(QString, powerLabel);

    saveSettings({{"defaults/mycall", "W1AW"}, {"defaults/ruxadevice", "/dev/pts/9"},
                  {"defaults/frequency", frequency}, {"defaults/squelchlevel", squelch},
                  {"defaults/txpowerlevel", power}});
    StdoutCapture capture;
    MainWindow window(nullptr, MainWindow::WithoutWorker);
    Ui_MainWindowClass *const ui = MainWindowTestAccess::ui(window);
    const QStringList lines = capture.lines();

    QCOMPARE(lines.mid(1, 6),
             (QStringList{"Restored parameters:", "  UserCallsign=W1AW", "  DVDevice=/dev/pts/9",
                          "  Frequency=" + frequency, "  SquelchLevel=" + squelch,
                          "  TxPowerLevel=" + power}));
    QStringList message = {"Callsign set to W1AW"};
    if (field != frequency)
        message << "invalid frequency " + frequency;
    message << "Frequency set to " + field;
    QCOMPARE(lines.mid(7), message);

    QCOMPARE(ui->lineEdit_usercall->text(), QStringLiteral("W1AW"));
    QCOMPARE(ui->lineEdit_frequency->text(), field);
    QCOMPARE(int(MainWindowTestAccess::uiState(window)), state);
    QCOMPARE(ui->label_squelch_value->text(), squelchLabel);
    QCOMPARE(ui->label_txpower_value->text(), powerLabel);
    QCOMPARE(MainWindowTestAccess::savedDevice(window), QStringLiteral("/dev/pts/9"));
    // What is saved again is the frequency the window took, never a cut one.
    window.saveSettings();
    QCOMPARE(QSettings().value(QStringLiteral("defaults/frequency")).toString(), field);
}

void TestMainWindowObject::destructorSavesFiveKeys()
{
    {
        MainWindow window(nullptr, MainWindow::WithoutWorker);
        Ui_MainWindowClass *const ui = MainWindowTestAccess::ui(window);
        QHash<QString, QString> ports{{QStringLiteral("/dev/pts/9"), QString()}};
        offerPorts(window, ports);
        ui->lineEdit_usercall->setText(QStringLiteral("K1ABC"));
        ui->lineEdit_frequency->setText(QStringLiteral("445500000"));
        window.frequencyEditingFinished();
        ui->horizontalSlider_txpower->setValue(-12);
        ui->horizontalSlider_squelch->setValue(-128);
    }
    QCOMPARE(keysOnDisk(testConfigHome()),
             (QStringList{"defaults/mycall=K1ABC", "defaults/ruxadevice=/dev/pts/9",
                          "defaults/frequency=445500000", "defaults/squelchlevel=-128",
                          "defaults/txpowerlevel=-12"}));
}

// A refused entry empties the field; the good frequency before it stays saved.
void TestMainWindowObject::refusedFrequencyKeepsLastGood()
{
    saveSettings({{"defaults/frequency", "440000000"}});
    {
        MainWindow window(nullptr, MainWindow::WithoutWorker);
        QLineEdit *field = MainWindowTestAccess::ui(window)->lineEdit_frequency;
        field->clear();
        QTest::keyClicks(field, QStringLiteral("14655"));
        QTest::keyClick(field, Qt::Key_Return);
        QCOMPARE(field->text(), QString());
    }
    QCOMPARE(QSettings().value(QStringLiteral("defaults/frequency")).toString(),
             QStringLiteral("440000000"));

    {
        MainWindow window(nullptr, MainWindow::WithoutWorker);
        QLineEdit *field = MainWindowTestAccess::ui(window)->lineEdit_frequency;
        field->clear();
        QTest::keyClicks(field, QStringLiteral("146520"));
        QTest::keyClick(field, Qt::Key_Return);
        field->clear();
        QTest::keyClicks(field, QStringLiteral("999"));
        QTest::keyClick(field, Qt::Key_Return);
        QCOMPARE(field->text(), QString());
    }
    QCOMPARE(QSettings().value(QStringLiteral("defaults/frequency")).toString(),
             QStringLiteral("146520000"));
}

void TestMainWindowObject::clampedPowerIsRead()
{
    { MainWindow window(nullptr, MainWindow::WithoutWorker); }
    QCOMPARE(QSettings().value(QStringLiteral("defaults/txpowerlevel")).toString(), QStringLiteral("10"));
    StdoutCapture capture;
    MainWindow window(nullptr, MainWindow::WithoutWorker);
    QVERIFY(capture.lines().contains(QStringLiteral("  TxPowerLevel=10")));
}

void TestMainWindowObject::deviceBox()
{
    saveSettings({{"defaults/ruxadevice", "ttyUSB1"}});
    // Names that differ only in case; a hash would give any order.
    QHash<QString, QString> ports{{"ttyUSB1", "A"}, {"ttyusb1", "B"}, {"/dev/pts/4", "C"},
                                  {"ttyUSB0", "D"}};
    MainWindow window(nullptr, MainWindow::WithoutWorker);
    Ui_MainWindowClass *const ui = MainWindowTestAccess::ui(window);
    RequestLog requests(window);
    StdoutCapture capture;
    offerPorts(window, ports);
    QCOMPARE(capture.lines(), QStringList{"Found 4 FTDI device(s)"});

    QStringList shown;
    for (int i = 0; i < ui->comboBox_device->count(); ++i)
        shown << ui->comboBox_device->itemText(i);
    QCOMPARE(shown, (QStringList{"/dev/pts/4", "ttyUSB0", "ttyUSB1", "ttyusb1"}));
    QCOMPARE(ui->comboBox_device->currentText(), QStringLiteral("ttyUSB1"));
    QCOMPARE(requests.calls, QStringList{"lock 1"});

    // A saved device that is gone leaves the first port selected.
    saveSettings({{"defaults/ruxadevice", "TTYUSB1"}});
    MainWindow other(nullptr, MainWindow::WithoutWorker);
    offerPorts(other, ports);
    QCOMPARE(MainWindowTestAccess::ui(other)->comboBox_device->currentIndex(), 0);

    QHash<QString, QString> none;
    MainWindowTestAccess::ftdiDeviceList(other) = &none;
    QVERIFY(!other.offerSerialPorts());
    MainWindowTestAccess::ftdiDeviceList(other) = nullptr;
    QVERIFY(!other.offerSerialPorts());
}

void TestMainWindowObject::fileExitWritesSettings()
{
    QTemporaryDir home;
    const Child child = runChild("exit", home.path());
    QCOMPARE(child.status, QProcess::NormalExit);
    QCOMPARE(child.exitCode, 0);
    const QStringList portLines = child.out.filter(QRegularExpression(QStringLiteral("^port ")));
    const QString port = portLines.value(0).mid(5);
    QVERIFY2(port.startsWith(QLatin1String("/dev/")), qPrintable(child.out.join('\n')));
    QCOMPARE(keysOnDisk(home.path()),
             (QStringList{"defaults/mycall=W1AW", "defaults/ruxadevice=" + port,
                          "defaults/frequency=146550000", "defaults/squelchlevel=-90",
                          "defaults/txpowerlevel=-3"}));
    // The log is complete up to the end.
    QVERIFY2(child.out.contains(QStringLiteral("Callsign set to (W1AW)")), qPrintable(child.out.join('\n')));
}

void TestMainWindowObject::noAccessPoint()
{
    QTemporaryDir home;
    const Child child = runChild("noap", home.path());
    QCOMPARE(child.status, QProcess::NormalExit);
    QCOMPARE(child.exitCode, 1);

    QVERIFY2(child.out.contains(QStringLiteral("Found 0 FTDI device(s)")), qPrintable(child.out.join('\n')));
    QVERIFY(child.out.contains(QStringLiteral(
        "No Ruxa Dongle found: to try Tarnwick without one, run scripts/demo in its source folder")));
    QVERIFY2(child.err.contains(QStringLiteral("box text: No Ruxa Dongle found!")),
             qPrintable(child.err.join('\n')));
    QVERIFY(child.err.contains(QStringLiteral(
        "box details: Plug in your device and make sure the green light is blinking.||"
        "To try Tarnwick without a device, run scripts/demo in its source folder.")));
    QVERIFY(child.err.contains(QStringLiteral("box buttons: %1").arg(unsigned(QMessageBox::Ok), 0, 16)));
    QVERIFY(child.err.contains(QStringLiteral("window shown: 0")));
    QVERIFY(QDir(home.path()).isEmpty());
}

int main(int argc, char **argv)
{
    // The program's start-up makes its own application object.
    if (qgetenv("TARNWICK_TEST_CHILD") == "noap")
        return childNoAccessPoint(argc, argv);
    QApplication::setDesktopSettingsAware(false);
    QApplication app(argc, argv);
    Startup::registerFonts();
    Startup::setApplicationNames();

    const QByteArray child = qgetenv("TARNWICK_TEST_CHILD");
    if (child == "exit")
        return childExit();

    TestMainWindowObject test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_mainwindowobject.moc"
