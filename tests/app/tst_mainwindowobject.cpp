// The window object: construction with and without saved settings, the five
// settings on the way out (the destructor, and each way out of the program), the device box,
// and the process ending when no access point is found.
//
// The program's end and the missing access point end the process, so they
// run in a child: this program again, with TARNWICK_TEST_CHILD naming what to
// do, through the program's own start-up.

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
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>

#include <csignal>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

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

// end: how an "end" child leaves the program ("exit", "close", "SIGTERM").
Child runChild(const char *mode, const QString &configHome, const QString &end = QStringLiteral("exit"))
{
    // First: it claims this process's loopback block, which the child inherits.
    const QString nameServer = TestNet::address(111, 1) + QStringLiteral(":20001");
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TARNWICK_TEST_CHILD"), QLatin1String(mode));
    env.insert(QStringLiteral("TARNWICK_TEST_END"), end);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), configHome);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // No serial port but the child's own, and no name server but a loopback one.
    env.insert(QStringLiteral("TARNWICK_SERIAL_PORTS"), QString());
    env.insert(QStringLiteral("TARNWICK_NAME_SERVER"), nameServer);
    process.setProcessEnvironment(env);
    // SIGTERM as a service manager sends it, whatever this test inherited.
    process.setChildProcessModifier([] { ::signal(SIGTERM, SIG_DFL); });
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

// Child: the program's own start-up and end, with an emulated access point
// of its own: the window is filled in and the device opened, then the
// program is left the way TARNWICK_TEST_END names (File > Exit, the window
// closed, SIGTERM) while the worker and the device link run.
int childEnd(int argc, char **argv)
{
    // Never destroyed: the program ends the process.
    static EmulatedAccessPoint *const ap = new EmulatedAccessPoint;
    if (!ap->start())
        return 97;
    qputenv("TARNWICK_SERIAL_PORTS", (ap->slavePath() + QStringLiteral("=FT0042")).toLocal8Bit());
    std::printf("port %s\n", qPrintable(ap->slavePath()));
    std::fflush(stdout);
    // Runs inside the application object's construction: the rest is queued
    // for the event loop, where the window is shown.
    qAddPreRoutine([] {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [] {
                auto *ns = new FakeNameServer(TestNet::host(111, 1));
                // A gateway: an empty list would open its box over the window.
                ns->setReply(FakeNameServer::nsupdatePacket({{"TESTGW", TestNet::addressBytes(111, 99), 0x80}}));
                MainWindow *window = nullptr;
                for (QWidget *w : QApplication::topLevelWidgets())
                    window = window ? window : qobject_cast<MainWindow *>(w);
                if (!window || !ns->start())
                    ::_exit(96);
                Ui_MainWindowClass *const ui = MainWindowTestAccess::ui(*window);
                QTest::keyClicks(ui->lineEdit_usercall, QStringLiteral("w1aw"));
                QTest::keyClick(ui->lineEdit_usercall, Qt::Key_Return);
                ui->horizontalSlider_txpower->setValue(-3);
                ui->horizontalSlider_squelch->setValue(-90);
                ui->pushButton_open->click();
                if (!ap->waitForRunning(true, 30000))
                    ::_exit(95);
                const QByteArray end = qgetenv("TARNWICK_TEST_END");
                if (end == "close")
                    window->close();
                else if (end == "SIGTERM")
                    ::kill(::getpid(), SIGTERM);
                else
                    ui->actionE_xit->trigger();
            },
            Qt::QueuedConnection);
    });
    runTarnwick(argc, argv);
    return 99; // not reached: the program ends the process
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
    void handEditedFile_data();
    void handEditedFile();
    void unreadableFile();
    void deviceBox();
    void fileExitWritesSettings();
    void writeFailureLogged_data();
    void writeFailureLogged();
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
    // Levels that are not numbers are taken as absent: the defaults, not
    // 0 clamped to the squelch slider's top.
    QTest::newRow("levels not numbers") << "146550000" << "loud" << "high" << "146550000" << 1
                                        << "-80 dBm" << "10 dBm";
    QTest::newRow("levels empty") << "146550000" << "" << "" << "146550000" << 1 << "-80 dBm"
                                  << "10 dBm";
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
    // The rows whose levels are not numbers log both.
    if (squelchLabel != squelch + QStringLiteral(" dBm"))
        message << "invalid transmit power level " + power << "invalid squelch level " + squelch;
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

void TestMainWindowObject::handEditedFile_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("callsign");
    QTest::addColumn<int>("squelch");
    QTest::addColumn<int>("power");
    QTest::addColumn<QStringList>("logged");
    QTest::addColumn<bool>("opens");

    const QString malformed = "Malformed settings file " + QSettings().fileName();
    const QString notOpened = QStringLiteral("No callsign or frequency set: the device is not opened");
    QTest::newRow("lower case") << QByteArray("[defaults]\nmycall=n0call\n") << "N0CALL" << -80 << 10
                                << QStringList{"Callsign set to N0CALL"} << true;
    QTest::newRow("too long") << QByteArray("[defaults]\nmycall=w1awxyz123\n") << "W1AWXYZ1" << -80
                              << 10 << QStringList{"Callsign set to W1AWXYZ1"} << true;
    QTest::newRow("levels not numbers")
        << QByteArray("[defaults]\nmycall=W1AW\nsquelchlevel=abc\ntxpowerlevel=1O\n") << "W1AW" << -80
        << 10 << QStringList{"invalid transmit power level 1O", "invalid squelch level abc"} << true;
    QTest::newRow("levels in range") << QByteArray("[defaults]\nmycall=W1AW\nsquelchlevel=-99\ntxpowerlevel=-4\n")
                                     << "W1AW" << -99 << -4 << QStringList{} << true;
    QTest::newRow("no callsign") << QByteArray("[defaults]\nfrequency=146550000\n") << "" << -80 << 10
                                 << QStringList{notOpened} << false;
    QByteArray noise(4096, Qt::Uninitialized);
    QRandomGenerator bytes(4711);
    for (char &c : noise)
        c = char(bytes.bounded(256));
    QTest::newRow("random bytes") << noise << "" << -80 << 10 << QStringList{malformed, notOpened}
                                  << false;
}

// A hand-edited settings file gets the checks that typed values get; -open
// does not open for an empty callsign.
void TestMainWindowObject::handEditedFile()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, callsign);
    QFETCH(int, squelch);
    QFETCH(int, power);
    QFETCH(QStringList, logged);
    QFETCH(bool, opens);

    QFile conf(QSettings().fileName());
    QVERIFY(QDir().mkpath(QFileInfo(conf).path()));
    QVERIFY(conf.open(QIODevice::WriteOnly | QIODevice::Truncate));
    conf.write(file);
    conf.close();

    StdoutCapture capture;
    MainWindow window(nullptr, MainWindow::WithoutWorker);
    Ui_MainWindowClass *const ui = MainWindowTestAccess::ui(window);
    QHash<QString, QString> ports{{QStringLiteral("/dev/pts/9"), QStringLiteral("A")}};
    offerPorts(window, ports);
    RequestLog requests(window);
    QByteArray program("tarnwick"), open("-open");
    char *argv[] = {program.data(), open.data(), nullptr};
    window.processCommandLine(2, argv);

    const QStringList lines = capture.lines();
    for (const QString &line : logged)
        QVERIFY2(lines.contains(line), qPrintable(line + QStringLiteral(" in\n") + lines.join('\n')));
    QCOMPARE(ui->lineEdit_usercall->text(), callsign);
    // What the worker's callsign lock compares with the radio's callsign.
    QCOMPARE(window.ownerCallsign(), callsign);
    QCOMPARE(ui->horizontalSlider_squelch->value(), squelch);
    QCOMPARE(MainWindowTestAccess::squelchLevel(window), squelch);
    QCOMPARE(ui->horizontalSlider_txpower->value(), power);
    QCOMPARE(MainWindowTestAccess::txPowerLevel(window), power);
    const QStringList opened = requests.calls.filter(QRegularExpression(QStringLiteral("^open ")));
    QCOMPARE(opened, opens ? QStringList{"open /dev/pts/9 " + callsign + " 1.02"} : QStringList{});
    QCOMPARE(int(MainWindowTestAccess::uiState(window)), opens ? 2 : 0);
}

// A settings file that cannot be read (here a folder in its place, which
// root cannot read either) is logged, and the window starts from the defaults.
void TestMainWindowObject::unreadableFile()
{
    const QString path = QSettings().fileName();
    QFile::remove(path);
    QVERIFY(QDir().mkpath(path));
    const auto remove = qScopeGuard([&] { QDir(path).removeRecursively(); });
    QStringList lines;
    QStringList fields;
    {
        // Ended before the checks, which write to standard output as well.
        StdoutCapture capture;
        MainWindow window(nullptr, MainWindow::WithoutWorker);
        lines = capture.lines();
        fields << MainWindowTestAccess::ui(window)->lineEdit_usercall->text()
               << MainWindowTestAccess::ui(window)->lineEdit_frequency->text();
    }
    QVERIFY2(lines.contains(QStringLiteral("Unable to read the settings from ") + path), qPrintable(lines.join('\n')));
    QVERIFY(!lines.contains(QStringLiteral("Malformed settings file ") + path));
    QCOMPARE(fields, (QStringList{QString(), QStringLiteral("146550000")}));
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
    const Child child = runChild("end", home.path());
    QVERIFY2(child.status == QProcess::NormalExit && child.exitCode == 0, qPrintable(child.out.join('\n')));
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

void TestMainWindowObject::writeFailureLogged_data()
{
    QTest::addColumn<QString>("store");  // what the settings file is
    QTest::addColumn<QString>("end");    // how the program is left

    for (const char *end : {"exit", "close", "SIGTERM"}) {
        QTest::addRow("written, %s", end) << "written" << end;
        // The folder cannot be made: its parent is a regular file.
        QTest::addRow("folder a file, %s", end) << "folder a file" << end;
        QTest::addRow("read-only file, %s", end) << "read-only" << end;
    }
    // Parsed in part only: the status says FormatError after a good write.
    QTest::newRow("malformed file written") << "malformed" << "exit";
}

// Every way out of the program logs, once, that the settings could not be
// written, and only when the file does not hold them.
void TestMainWindowObject::writeFailureLogged()
{
    QFETCH(QString, store);
    QFETCH(QString, end);

    QTemporaryDir dir;
    QString home = dir.path();
    const QString confPath = home + QStringLiteral("/Tarnwick/Tarnwick.conf");
    int immutable = -1; // the file made immutable, for root
    const auto release = qScopeGuard([&] {
        int flags = 0;
        if (immutable >= 0 && ::ioctl(immutable, FS_IOC_GETFLAGS, &flags) == 0) {
            flags &= ~FS_IMMUTABLE_FL;
            ::ioctl(immutable, FS_IOC_SETFLAGS, &flags);
        }
        if (immutable >= 0)
            ::close(immutable);
    });
    if (store == QLatin1String("folder a file")) {
        QFile plain(home + QStringLiteral("/plain"));
        QVERIFY(plain.open(QIODevice::WriteOnly));
        home = plain.fileName() + QStringLiteral("/config");
    } else {
        QVERIFY(QDir().mkpath(home + QStringLiteral("/Tarnwick")));
        QFile conf(confPath);
        QVERIFY(conf.open(QIODevice::WriteOnly));
        conf.write(store == QLatin1String("malformed") ? "[defaults]\nmycall=n0call\nx\n[y\n\xff\n"
                                                       : "[defaults]\nmycall=n0call\n");
        conf.close();
        if (store == QLatin1String("read-only")) {
            QVERIFY(QFile::setPermissions(confPath, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
            // Root may write a read-only file, not an immutable one.
            if (geteuid() == 0) {
                immutable = ::open(confPath.toLocal8Bit().constData(), O_RDONLY | O_CLOEXEC);
                int flags = 0;
                QVERIFY(immutable >= 0 && ::ioctl(immutable, FS_IOC_GETFLAGS, &flags) == 0);
                flags |= FS_IMMUTABLE_FL;
                if (::ioctl(immutable, FS_IOC_SETFLAGS, &flags) != 0)
                    QSKIP("root cannot make the settings file immutable here");
            }
        }
    }
    const bool fails = store == QLatin1String("folder a file") || store == QLatin1String("read-only");

    const Child child = runChild("end", home, end);
    const QString seen = child.out.join(QLatin1Char('\n'));
    QCOMPARE(child.status, QProcess::NormalExit);
    QVERIFY2(child.exitCode == 0, qPrintable(seen));
    const QString failure =
        QStringLiteral("Unable to write the settings to ") + home + QStringLiteral("/Tarnwick/Tarnwick.conf");
    QVERIFY2(child.out.count(failure) == (fails ? 1 : 0), qPrintable(seen));
    const QStringList keys = keysOnDisk(home);
    // The levels the child set before it ended, on disk only when writable.
    QVERIFY2(keys.contains(QStringLiteral("defaults/squelchlevel=-90")) != fails, qPrintable(keys.join('\n')));
    QVERIFY2(keys.contains(QStringLiteral("defaults/txpowerlevel=-3")) != fails, qPrintable(keys.join('\n')));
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
    if (qgetenv("TARNWICK_TEST_CHILD") == "end")
        return childEnd(argc, argv);
    QApplication::setDesktopSettingsAware(false);
    QApplication app(argc, argv);
    Startup::registerFonts();
    Startup::setApplicationNames();

    TestMainWindowObject test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_mainwindowobject.moc"
