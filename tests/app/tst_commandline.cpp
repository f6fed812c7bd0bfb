// The command line: each option, prefixes, values, the order in which the
// options take effect, and an unknown argument that cancels them all.

#include "mainwindow.h"
#include "mainwindowtestaccess.h"
#include "requestlog.h"
#include "startup.h"
#include "stdoutcapture.h"
#include "testsettings.h"
#include "ui_mainwindow.h"

#include <QtTest>

namespace {

// The one line printed when an argument is not recognized; every row expecting it also expects
// nothing sent and the lock, device and frequency left at their defaults.
const char usage[] =
    "Usage: Tarnwick [ -nolock ] [ -open ] [ -device DEVICENAME ] [ -frequency MMMKKKHHH";
// Logged by -open and by -openall, just before the "Opening" line.
const char autoOpen[] = "Auto open from command line";

} // namespace

class TestCommandLine : public QObject
{
    Q_OBJECT

private slots:
    void options_data();
    void options();
};

// Each row gives the arguments after the program name, the stdout lines in order, the worker
// requests in order, and the device box text, frequency field, lock box and debug flag afterwards.
void TestCommandLine::options_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("logged");
    QTest::addColumn<QStringList>("sent");
    QTest::addColumn<QString>("device");
    QTest::addColumn<QString>("frequency");
    QTest::addColumn<bool>("locked");
    QTest::addColumn<bool>("debug");

    // restored is the frequency field when no frequency is accepted; options() treats it as the
    // unsaved default.
    const QString first = QStringLiteral("/dev/pts/10"); // the box's first entry
    const QString open10 = QStringLiteral("Opening Ruxa device /dev/pts/10");
    const QString sent10 = QStringLiteral("open /dev/pts/10 W1AW 1.02");
    const QString restored = QStringLiteral("146550000");

    QTest::newRow("none") << QStringList() << QStringList() << QStringList() << first << restored
                          << true << false;
    // The frequency is logged and sent before the open, and it lands in the field.
    QTest::newRow("frequency, open")
        << QStringList{"-frequency", "440000000", "-open"}
        << QStringList{"Frequency set to 440000000", autoOpen, open10}
        << QStringList{"frequency 440000000", sent10} << first << "440000000" << true << false;
    // Each edge value is accepted and sent at once, even without -open.
    for (const char *edge : {"144000000", "148000000", "450000000"})
        QTest::addRow("band edge %s", edge)
            << QStringList{"-frequency", edge} << QStringList{QStringLiteral("Frequency set to ") + edge}
            << QStringList{QStringLiteral("frequency ") + edge} << first << QString(edge) << true
            << false;
    // A rejected frequency also drops the -open after it: no auto-open line and nothing sent.
    QTest::newRow("eight digits")
        << QStringList{"-frequency", "14655000", "-open"}
        << QStringList{"Frequency (14655000) must be numeric in Hz (9 digits)"} << QStringList()
        << first << restored << true << false;
    QTest::newRow("not digits")
        << QStringList{"-frequency", "14655000x", "-open"}
        << QStringList{"Frequency (14655000x) must be numeric in Hz (9 digits)"} << QStringList()
        << first << restored << true << false;
    QTest::newRow("out of band")
        << QStringList{"-frequency", "150000000", "-open"} << QStringList{"Frequency (150000000) invalid"}
        << QStringList() << first << restored << true << false;
    // The message shows the value as a number, 44000000, without the zero, and rejects it as
    // invalid rather than as badly formed.
    QTest::newRow("leading zero")
        << QStringList{"-frequency", "044000000"} << QStringList{"Frequency (44000000) invalid"}
        << QStringList() << first << restored << true << false;
    // One unknown argument cancels the whole line, including options before it.
    QTest::newRow("open, unknown") << QStringList{"-open", "-verbose"} << QStringList{usage}
                                   << QStringList() << first << restored << true << false;
    QTest::newRow("unknown before") << QStringList{"x", "-nolock"} << QStringList{usage}
                                    << QStringList() << first << restored << true << false;
    // -debug before the unknown "-x" still turns debug on, though its "Set app debug on" line is
    // not logged.
    QTest::newRow("debug, unknown") << QStringList{"-debug", "-x"} << QStringList{usage}
                                    << QStringList() << first << restored << true << true;
    // Options match by prefix: -debugging counts as -debug, -devicelist as -device and -openall as
    // -open; "-Debug" fails, so the match is case-sensitive.
    QTest::newRow("debugging") << QStringList{"-debugging"} << QStringList{"Set app debug on"}
                               << QStringList() << first << restored << true << true;
    QTest::newRow("capital D") << QStringList{"-Debug"} << QStringList{usage} << QStringList()
                               << first << restored << true << false;
    QTest::newRow("device")
        << QStringList{"-device", "/dev/pts/9", "-open"}
        << QStringList{"Set device to (/dev/pts/9) from command line", autoOpen,
                       "Opening Ruxa device /dev/pts/9"}
        << QStringList{"open /dev/pts/9 W1AW 1.02"} << "/dev/pts/9" << restored << true << false;
    QTest::newRow("devicelist")
        << QStringList{"-devicelist", "/dev/pts/9"}
        << QStringList{"Set device to (/dev/pts/9) from command line"} << QStringList()
        << "/dev/pts/9" << restored << true << false;
    // Only the last -device takes effect and is logged, once.
    QTest::newRow("second device replaces")
        << QStringList{"-device", "/dev/pts/9", "-device", "/dev/pts/10"}
        << QStringList{"Set device to (/dev/pts/10) from command line"} << QStringList() << first
        << restored << true << false;
    // Device names match case-sensitively; the open still goes ahead on the box's current entry.
    QTest::newRow("device differs in case, still opens")
        << QStringList{"-device", "/DEV/PTS/9", "-open"}
        << QStringList{"Device (/DEV/PTS/9) not found from command line", autoOpen, open10}
        << QStringList{sent10} << first << restored << true << false;
    // The word after -device is taken as its name even when it looks like an option, so no open
    // follows.
    QTest::newRow("device name like an option")
        << QStringList{"-device", "-open"} << QStringList{"Device (-open) not found from command line"}
        << QStringList() << first << restored << true << false;
    QTest::newRow("device last") << QStringList{"-device"}
                                 << QStringList{"No device specified on command line"}
                                 << QStringList() << first << restored << true << false;
    // The missing-frequency line comes before the auto-open line although -open came first, so the
    // options take effect in a fixed order, not in argument order.
    QTest::newRow("frequency last")
        << QStringList{"-open", "-frequency"}
        << QStringList{"No frequency specified on command line", autoOpen, open10}
        << QStringList{sent10} << first << restored << true << false;
    // Unchecking the box tells the worker once, the slot a second time.
    QTest::newRow("nolock, openall")
        << QStringList{"-nolock", "-openall"}
        << QStringList{"Removing callsign lock from command line", autoOpen, open10}
        << QStringList{"lock 0", "lock 0", sent10} << first << restored << false << false;
    // A repeated -open opens only once.
    QTest::newRow("open twice") << QStringList{"-open", "-open"} << QStringList{autoOpen, open10}
                                << QStringList{sent10} << first << restored << true << false;
}

void TestCommandLine::options()
{
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, logged);
    QFETCH(QStringList, sent);
    QFETCH(QString, device);
    QFETCH(QString, frequency);
    QFETCH(bool, locked);
    QFETCH(bool, debug);

    clearSettings();
    // The open request carries this callsign, as "W1AW" in sent10.
    QSettings().setValue(QStringLiteral("defaults/mycall"), QStringLiteral("W1AW"));
    MainWindow window(nullptr, MainWindow::WithoutWorker);
    Ui_MainWindowClass *const ui = MainWindowTestAccess::ui(window);
    QHash<QString, QString> ports{{"/dev/pts/9", "A"}, {"/dev/pts/10", "B"}};
    offerPorts(window, ports);
    RequestLog requests(window);

    // storage owns the argument bytes and argv points into it, so storage must outlive
    // processCommandLine; the loop at 163 takes references so that the pointers reach the stored
    // arrays.
    QByteArrayList storage{"tarnwick"};
    for (const QString &a : arguments)
        storage << a.toLocal8Bit();
    QList<char *> argv;
    for (QByteArray &a : storage)
        argv << a.data();
    // argv ends in a null pointer, as a C main's does; argc at 168 leaves it out.
    argv << nullptr;

    StdoutCapture capture;
    window.processCommandLine(int(storage.size()), argv.data());
    QCOMPARE(capture.lines(), logged);
    QCOMPARE(requests.calls, sent);
    QCOMPARE(ui->comboBox_device->currentText(), device);
    QCOMPARE(ui->lineEdit_frequency->text(), frequency);
    QCOMPARE(ui->checkBox_lockcallsign->isChecked(), locked);
    QCOMPARE(MainWindowTestAccess::appDebug(window), debug);
    // The UI state is 2 after an open was sent and 1 otherwise.
    const bool opened = !sent.isEmpty() && sent.last().startsWith(QLatin1String("open "));
    QCOMPARE(int(MainWindowTestAccess::uiState(window)), opened ? 2 : 1);
    // An accepted frequency is saved at once.
    const QVariant savedFrequency = QSettings().value(QStringLiteral("defaults/frequency"));
    // Only an accepted frequency writes defaults/frequency, so every row whose field stays at
    // 146550000 must leave the key unset.
    QCOMPARE(savedFrequency.isValid(), frequency != QLatin1String("146550000"));
}

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    // Set before the tests run, so that the plain QSettings() in clearSettings and options() opens
    // the program's own store.
    Startup::setApplicationNames();
    TestCommandLine test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_commandline.moc"
