#include "mainwindow.h"

#include "applogfile.h"
#include "powermeterwidget.h"
#include "ui_mainwindow.h"

#include <QBrush>
#include <QColor>
#include <QElapsedTimer>
#include <QMutexLocker>
#include <QPalette>

namespace {

// The process has one log object; it is never destroyed, and every window
// built in the process (tests build several) shares it.
AppLogFile *processLogFile()
{
    static AppLogFile *const log = new AppLogFile;
    return log;
}

const QColor clockRed(170, 0, 0);
const QColor clockGreen(0, 165, 38);
const QColor clockYellow(170, 170, 0);

} // namespace

MainWindow::MainWindow(QWidget *parent, WorkerStart start)
    : QMainWindow(parent), ui(new Ui_MainWindowClass), tarnwickVersion(QStringLiteral("1.02"))
{
    // From here on the form's connections are live: text and value changes
    // made below run the window's slots.
    ui->setupUi(this);

    logFile = processLogFile();

    const QSize meterSize = ui->frame_smeter->frameGeometry().size();
    powerMeter = new PowerMeterWidget(ui->frame_smeter, logFile);
    powerMeter->setBaseSize(meterSize);
    powerMeter->setFixedSize(meterSize);
    powerMeter->setMinimumSize(meterSize);

    // The worker thread and its wiring are not part of the window yet.
    Q_UNUSED(start);

    rxPowerLevel = -127;
    ui->label_rxpower_value->setText(QString());
    recordingFile = nullptr;

    const bool fieldsFilled =
        !ui->lineEdit_usercall->text().isEmpty() && !ui->lineEdit_frequency->text().isEmpty();
    setUIState(fieldsFilled ? 1 : 0);

    elapsedSeconds = 0;
    clockState = 1;
    connect(&oneSecondTimer, SIGNAL(timeout()), this, SLOT(oneSecondTimerHandler()));
}

MainWindow::~MainWindow()
{
    // The widgets die after this body, in the base class; none of their
    // signals may reach the half-destroyed window on the way.
    for (QObject *child : findChildren<QObject *>())
        child->disconnect(this);
    oneSecondTimer.disconnect(this);
    delete ui;
    ui = nullptr;
}

void MainWindow::setWorker(TarnwickWorker *newWorker)
{
    worker.store(newWorker, std::memory_order_release);
}

void MainWindow::setStatusText(const QString &text)
{
    QMutexLocker locker(&statusMutex);
    ui->label_status->setText(text);
}

void MainWindow::setUIState(int state)
{
    // Unsigned, so that a negative state is unknown as well.
    if (static_cast<unsigned>(state) > 5u) {
        logLine(logFile, QStringLiteral("Unknown UI state: ") + QString::number(state));
        uiState = state;
        return;
    }

    const bool ready = state == 1;
    const bool deviceOpen = state >= 2;
    const bool gatewayState = state >= 4;
    Ui_MainWindowClass *const u = ui;

    u->menuHelp->setEnabled(!gatewayState);
    u->label_usercall->setEnabled(true);
    u->label_frequency->setEnabled(true);
    u->lineEdit_usercall->setEnabled(!deviceOpen);
    u->lineEdit_frequency->setEnabled(!deviceOpen);
    u->pushButton_open->setEnabled(state != 0);
    u->comboBox_device->setEnabled(ready);

    u->label_name->setEnabled(deviceOpen);
    u->label_serial->setEnabled(deviceOpen);
    u->label_name_value->setEnabled(deviceOpen);
    u->label_serial_value->setEnabled(deviceOpen);
    if (!deviceOpen) {
        u->label_name_value->setText(QString());
        u->label_serial_value->setText(QString());
    }

    for (QLabel *caption : {u->label_rxmycall, u->label_rxurcall, u->label_rxrpt1, u->label_rxrpt2})
        caption->setEnabled(deviceOpen);
    for (QLabel *value : {u->label_rxmycall_value, u->label_rxurcall_value, u->label_rxrpt1_value,
                          u->label_rxrpt2_value}) {
        value->setEnabled(deviceOpen);
        value->setText(QString());
    }

    u->label_connectedto->setEnabled(gatewayState);
    u->label_connectedto_value->setEnabled(gatewayState);
    // States 2 and 3 keep the link text; the others start without a link.
    if (!deviceOpen || gatewayState)
        u->label_connectedto_value->setText(QString());
    u->pushButton_forcedisconnect->setEnabled(gatewayState);

    u->pushButton_record->setEnabled(deviceOpen);
    u->pushButton_playback->setEnabled(
        deviceOpen && !gatewayState && u->pushButton_record->text() == QLatin1String("Record"));
    u->pushButton_skiptonext->setEnabled(false);

    for (QWidget *widget : {static_cast<QWidget *>(u->label_txpower),
                            static_cast<QWidget *>(u->horizontalSlider_txpower),
                            static_cast<QWidget *>(u->label_txpower_value),
                            static_cast<QWidget *>(u->label_squelch),
                            static_cast<QWidget *>(u->horizontalSlider_squelch),
                            static_cast<QWidget *>(u->label_squelch_value),
                            static_cast<QWidget *>(u->frame_smeter),
                            static_cast<QWidget *>(u->label_rxpower_value)})
        widget->setEnabled(deviceOpen);

    for (QLCDNumber *digit : {u->lcdNumber_timer_H10, u->lcdNumber_timer_H1, u->lcdNumber_timer_M10,
                              u->lcdNumber_timer_M1, u->lcdNumber_timer_S10, u->lcdNumber_timer_S1})
        digit->setEnabled(gatewayState);
    u->label_colonhour->setEnabled(true);
    u->label_colonmin->setEnabled(true);

    uiState = state;
}

void MainWindow::setUIStateSlot(int newstate)
{
    setUIState(newstate);
}

void MainWindow::userCallsignChanged(QString newcallsign)
{
    const bool filled = !newcallsign.isEmpty() && !ui->lineEdit_frequency->text().isEmpty();
    setUIState(filled ? 1 : 0);
}

void MainWindow::frequencyChanged(QString newfrequency)
{
    // Only ever back to 0: a frequency enables Open once its editing has
    // finished and it has been accepted.
    if (ui->lineEdit_usercall->text().isEmpty() || newfrequency.isEmpty())
        setUIState(0);
}

void MainWindow::rxPowerChangedSlot(int level)
{
    // The device reports far more often than anyone can read; show at most
    // two levels a second.
    static QElapsedTimer stopwatch;
    static bool firstCall = true;
    if (firstCall) {
        stopwatch.start();
        firstCall = false;
    }

    rxPowerLevel = level;
    if (stopwatch.elapsed() < 500)
        return;

    stopwatch.restart();
    powerMeter->setLevel(rxPowerLevel);
    ui->label_rxpower_value->setText(QString::asprintf("%3d dBm", rxPowerLevel));
}

void MainWindow::updateLCDClockStateSlot(bool transmittingtogateway, bool receivingfromaccesspoint,
                                         bool devicetransmitting, bool receivingfromgateway,
                                         bool processinglocalrfcommand)
{
    updateLCDClockState(transmittingtogateway, receivingfromaccesspoint, devicetransmitting,
                        receivingfromgateway, processinglocalrfcommand);
}

void MainWindow::updateLCDClockState(bool transmittingtogateway, bool receivingfromaccesspoint,
                                     bool devicetransmitting, bool receivingfromgateway,
                                     bool processinglocalrfcommand)
{
    elapsedSeconds = 0;
    QPalette palette = ui->lcdNumber_timer_S1->palette();
    QColor colour;

    if (transmittingtogateway) {
        clockState = 4;
        colour = clockRed;
        oneSecondTimer.start(1000);
        ui->label_status->setText(QStringLiteral("Transmitting to gateway"));
    } else if (!receivingfromaccesspoint) {
        if (devicetransmitting || receivingfromgateway) {
            clockState = 4;
            colour = clockGreen;
            oneSecondTimer.start(1000);
        } else {
            clockState = 1;
            colour = clockGreen;
            oneSecondTimer.stop();
        }
    } else if (processinglocalrfcommand) {
        clockState = 3;
        colour = clockYellow;
        oneSecondTimer.start(1000);
    } else {
        // A transmission from the radio that is neither a command nor sent on
        // to a gateway still counts.
        clockState = 4;
        colour = clockGreen;
        oneSecondTimer.start(1000);
    }

    // Every group carries the colour, so disabled digits show it too.
    palette.setBrush(QPalette::WindowText, QBrush(colour, Qt::SolidPattern));
    for (QLCDNumber *digit : {ui->lcdNumber_timer_S1, ui->lcdNumber_timer_S10, ui->lcdNumber_timer_M1,
                              ui->lcdNumber_timer_M10, ui->lcdNumber_timer_H1, ui->lcdNumber_timer_H10})
        digit->setPalette(palette);

    displayElapsedTime(0);
}

void MainWindow::oneSecondTimerHandler()
{
    if (clockState == 1)
        return;
    ++elapsedSeconds;
    displayElapsedTime(elapsedSeconds);
}

void MainWindow::displayElapsedTime(int seconds)
{
    // H:MM:SS of the count; beyond 99 hours the hours wrap.
    const int s = seconds < 0 ? 0 : seconds;
    ui->lcdNumber_timer_S1->display((s % 60) % 10);
    ui->lcdNumber_timer_S10->display((s % 60) / 10);
    ui->lcdNumber_timer_M1->display((s / 60) % 10);
    ui->lcdNumber_timer_M10->display((s / 600) % 6);
    ui->lcdNumber_timer_H1->display((s / 3600) % 10);
    ui->lcdNumber_timer_H10->display((s / 36000) % 10);
}

// The operations below belong to the settings, the worker wiring and the
// controls of the window, which are not built yet: each does nothing.

void MainWindow::restoreSettings() {}
void MainWindow::saveSettings() {}
void MainWindow::openButtonClicked() {}
void MainWindow::exitClicked() {}
void MainWindow::aboutClicked() {}
void MainWindow::forceDisconnectClicked() {}
void MainWindow::recordDVRecFileClicked() {}
void MainWindow::playDVRecFileClicked() {}
void MainWindow::skipToNextKeyupClicked() {}
void MainWindow::lockCallsignClicked(bool) {}
void MainWindow::txPowerChanged(int) {}
void MainWindow::squelchChanged(int) {}
void MainWindow::userCallsignEditingFinished() {}
void MainWindow::frequencyEditingFinished() {}
void MainWindow::dstarGatewayLoginCompleteSlot(QString, char, bool) {}
void MainWindow::dstarGatewayListUnavailableSlot() {}
void MainWindow::dstarNSTextMessageReceivedSlot(QString *message) { delete message; }
void MainWindow::dstarTextMessageReceivedSlot(QString *msg) { delete msg; }
void MainWindow::dstarConnectionStateChangedSlot(int, QString) {}
void MainWindow::openDeviceFailedSlot() {}
void MainWindow::openDeviceSucceededSlot() {}
void MainWindow::getDeviceInfoFailedSlot() {}
void MainWindow::updateDeviceInfoSlot(QString, QString, QString, QString, QString, QString, QString) {}
void MainWindow::startedPlayingDVRecFileSlot(QString) {}
void MainWindow::invalidDVRecFileSlot(QString) {}
void MainWindow::finishedPlayingDVFileSlot(QString) {}
void MainWindow::finishedPlayingDVRecFileSlot() {}
void MainWindow::stoppedRecordingDVRecFileSlot() {}
void MainWindow::finishedPlayingSembraFileSlot() {}
void MainWindow::updateCallsignDisplaySlot(QString, QString, QString, QString, QString) {}
void MainWindow::updateStatusMessageSlot(QString) {}
void MainWindow::cleanupFromGatewayDisconnectSlot() {}
