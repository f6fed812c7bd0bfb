// Pictures of the main window in states 0, 3, 4 and 5, with the meter, the
// clock and a heard station showing, for a reviewer to look at. They are
// written under the build tree's artifacts folder.

#include "appfonts.h"
#include "mainwindow.h"
#include "mainwindowtestaccess.h"
#include "ui_mainwindow.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QPixmap>
#include <QtTest>

class TestMainWindowScreens : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void screenshots();

private:
    // Shows a received level; the display takes at most one every 500 ms.
    void showLevel(MainWindow &window, int level);
    void save(MainWindow &window, const QString &name);
};

void TestMainWindowScreens::initTestCase()
{
    for (int id : registerAppFonts())
        QVERIFY(id >= 0);
    QVERIFY(QDir().mkpath(QStringLiteral(TARNWICK_ARTIFACT_DIR)));
}

void TestMainWindowScreens::showLevel(MainWindow &window, int level)
{
    // A level the gate holds back is shown when it opens.
    window.rxPowerChangedSlot(level);
    QTRY_COMPARE_WITH_TIMEOUT(MainWindowTestAccess::ui(window)->label_rxpower_value->text(),
                              QString::asprintf("%3d dBm", level), 5000);
}

void TestMainWindowScreens::save(MainWindow &window, const QString &name)
{
    QCoreApplication::processEvents();
    const QPixmap shot = window.grab();
    QCOMPARE(shot.size(), QSize(627, 370));
    const QString path = QStringLiteral(TARNWICK_ARTIFACT_DIR "/") + name;
    QVERIFY2(shot.save(path, "PNG"), qPrintable(path));
    qInfo("saved %s", qPrintable(path));
}

void TestMainWindowScreens::screenshots()
{
    MainWindow window(nullptr, MainWindow::WithoutWorker);
    Ui_MainWindowClass *ui = MainWindowTestAccess::ui(window);

    // What start-up and the controls would have put there.
    window.setWindowTitle(QStringLiteral("Tarnwick 1.02"));
    window.setStatusText(QStringLiteral("Tarnwick version 1.02"));
    ui->lineEdit_frequency->setText(QStringLiteral("146550000"));
    ui->horizontalSlider_txpower->setValue(10);
    ui->label_txpower_value->setText(QStringLiteral("10 dBm"));
    ui->label_squelch_value->setText(QStringLiteral("-80 dBm"));
    ui->comboBox_device->addItem(QStringLiteral("/dev/ttyUSB0"));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCOMPARE(int(MainWindowTestAccess::uiState(window)), 0);
    save(window, QStringLiteral("mainwindow-state0.png"));

    // Device open, a gateway stream coming in.
    ui->lineEdit_usercall->setText(QStringLiteral("W1AW"));
    ui->pushButton_open->setText(QStringLiteral("Close"));
    window.setUIState(3);
    ui->label_name_value->setText(QStringLiteral("Ruxa Dongle"));
    ui->label_serial_value->setText(QStringLiteral("RX00A1B2"));
    ui->label_rxmycall_value->setText(QStringLiteral("KD0ABC  /Ruxa"));
    ui->label_rxurcall_value->setText(QStringLiteral("CQCQCQ  "));
    ui->label_rxrpt1_value->setText(QStringLiteral("DIRECT  "));
    ui->label_rxrpt2_value->setText(QStringLiteral("DIRECT  "));
    window.setStatusText(QStringLiteral("Listening to KD0ABC"));
    showLevel(window, -70);
    window.updateLCDClockState(false, false, true, false, false);
    for (int i = 0; i < 75; ++i)
        window.oneSecondTimerHandler();
    save(window, QStringLiteral("mainwindow-state3.png"));

    // Connecting to a gateway for a link command from the radio, which is
    // still heard.
    window.setUIStateSlot(4);
    window.updateCallsignDisplay(QStringLiteral("W1AW    "), QStringLiteral("Ruxa"),
                                 QStringLiteral("GW1ABC L"), QStringLiteral("DIRECT  "),
                                 QStringLiteral("DIRECT  "));
    window.updateLCDClockState(false, true, false, false, true);
    for (int i = 0; i < 2; ++i)
        window.oneSecondTimerHandler();
    save(window, QStringLiteral("mainwindow-state4.png"));
    QCOMPARE(ui->label_status->text(), QStringLiteral("Listening to W1AW    "));

    // Linked, and a station heard through the gateway.
    window.dstarConnectionStateChangedSlot(6, QStringLiteral("Logged in"));
    window.dstarGatewayLoginCompleteSlot(QStringLiteral("GW1ABC"), 'B', true);
    window.updateCallsignDisplay(QStringLiteral("KD0ABC  "), QStringLiteral("7100"),
                                 QStringLiteral("CQCQCQ  "), QStringLiteral("GW1ABC B"),
                                 QStringLiteral("GW1ABC G"));
    showLevel(window, -58);
    window.updateLCDClockState(false, false, true, true, false);
    for (int i = 0; i < 3725; ++i)
        window.oneSecondTimerHandler();
    save(window, QStringLiteral("mainwindow-state5.png"));
    QCOMPARE(int(MainWindowTestAccess::uiState(window)), 5);
    QCOMPARE(ui->label_connectedto_value->text(), QStringLiteral("GW1ABC B"));
    QCOMPARE(ui->label_status->text(), QStringLiteral("Listening to KD0ABC  "));

    // The longest failure the window shows, whole.
    window.showFailure(QStringLiteral("Cannot open /dev/ttyUSB0: Permission denied (add your user to "
                                      "the group dialout, then log in again)"));
    save(window, QStringLiteral("mainwindow-failure.png"));
}

int main(int argc, char **argv)
{
    // As start-up does: the program's own look, not the desktop's.
    QApplication::setDesktopSettingsAware(false);
    QApplication app(argc, argv);
    QApplication::setStyle(QStringLiteral("windows"));
    TestMainWindowScreens test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_mainwindowscreens.moc"
