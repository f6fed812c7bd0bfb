// The station and device controls: callsign, frequency, lock, power and
// squelch, Open and Close with the worker's answers, the device's identity,
// its hang-up, the received level, the status line and the About box.
#include "mainwindow.h"
#include "mainwindow_p.h"

#include "applogfile.h"
#include "powermeterwidget.h"
#include "ui_mainwindow.h"

#include <QElapsedTimer>
#include <QMessageBox>

namespace {

bool buttonReadsOpen(const QPushButton *button)
{
    return button->text() == QLatin1String("Open");
}

} // namespace

void MainWindow::userCallsignEditingFinished()
{
    QString callsign = ui->lineEdit_usercall->text();
    const bool haveFrequency = !ui->lineEdit_frequency->text().isEmpty();
    if (callsign.isEmpty()) {
        setUIState(UiState::Incomplete);
        return;
    }
    callsign = normalisedCallsign(callsign);
    settings.setValue(QStringLiteral("defaults/mycall"), callsign);
    ui->lineEdit_usercall->setText(callsign);
    logLine(logFile, QStringLiteral("Callsign set to (") + callsign + QLatin1Char(')'));
    setUIState(haveFrequency ? UiState::Ready : UiState::Incomplete);
}

void MainWindow::frequencyEditingFinished()
{
    QString text = ui->lineEdit_frequency->text();
    // Six digits are kilohertz.
    if (text.size() == 6)
        text += QStringLiteral("000");

    const bool accepted = acceptedFrequency(text);
    if (accepted) {
        const uint frequency = text.toUInt();
        settings.setValue(QStringLiteral("defaults/frequency"), text);
        lastGoodFrequency = text;
        ui->lineEdit_frequency->setText(text);
        logLine(logFile, QStringLiteral("Frequency set to ") + text);
        emit dvFrequencyChangedSignal(frequency);
    } else if (!text.isEmpty()) {
        logLine(logFile, QStringLiteral("invalid frequency ") + text);
        ui->lineEdit_frequency->clear();
    }

    setUIState(accepted && !ui->lineEdit_usercall->text().isEmpty() ? UiState::Ready
                                                                    : UiState::Incomplete);
}

void MainWindow::lockCallsignClicked(bool checked)
{
    emit callsignLockedSignal(checked);
}

void MainWindow::txPowerChanged(int level)
{
    txPowerLevel = level;
    ui->label_txpower_value->setText(QString::asprintf("%2d dBm", level));
    if (uiState != UiState::Incomplete && uiState != UiState::Ready)
        emit txPowerChangedSignal(level);
}

void MainWindow::squelchChanged(int level)
{
    squelchLevel = level;
    ui->label_squelch_value->setText(QString::asprintf("%3d dBm", level));
    if (uiState != UiState::Incomplete && uiState != UiState::Ready)
        emit squelchChangedSignal(level);
}

void MainWindow::openButtonClicked()
{
    selectedDevice = ui->comboBox_device->currentText();
    statusHeldByFailure = false;
    if (buttonReadsOpen(ui->pushButton_open)) {
        logLine(logFile, QStringLiteral("Opening Ruxa device ") + selectedDevice);
        ui->pushButton_open->setText(QStringLiteral("Close"));
        setUIState(UiState::Opening);
        setStatusText(QStringLiteral("Opening device ") + selectedDevice);
        settings.setValue(QStringLiteral("defaults/ruxadevice"), selectedDevice);
        ++openRequestsSent;
        clockHeldByClose = false;
        emit openDeviceSignal(selectedDevice, ui->lineEdit_usercall->text(), tarnwickVersion);
    } else {
        // A link left up would go on reporting into a closed window.
        const bool linked = uiState == UiState::Connecting || uiState == UiState::Linked;
        logLine(logFile, QStringLiteral("Closing Ruxa device ") + selectedDevice);
        ui->pushButton_open->setText(QStringLiteral("Open"));
        setUIState(UiState::Ready);
        oneSecondTimer.stop();
        clockHeldByClose = true;
        // As at shutdown: a playback or a voice prompt the worker is in
        // ends at its next frame, so the close request behind it runs at
        // once. The worker's close clears the flag once the playback is over.
        stopPlaybackRequested = true;
        if (playbackRequestPending)
            emit stopPlayingDVFileSignal();
        if (linked)
            emit disconnectFromGatewaySignal();
        emit closeDeviceSignal();
    }
    clockState = 1;
    elapsedSeconds = 0;
}

// The worker answers every open request, even one that Close or a later
// Open has overtaken: only the answers to the last request, while Close has
// not come after it, change the window.

bool MainWindow::takeOpenReport(bool final)
{
    // A report with no request of its own (none sent) counts as current.
    const bool unanswered = openRequestsAnswered < openRequestsSent;
    const bool current = (!unanswered || openRequestsAnswered + 1 == openRequestsSent)
                         && !buttonReadsOpen(ui->pushButton_open);
    if (final && unanswered)
        ++openRequestsAnswered;
    return current;
}

void MainWindow::openDeviceSucceededSlot()
{
    if (!takeOpenReport(false)) {
        logLine(logFile, QStringLiteral("Device opened after Close was pressed: ignored"));
        return;
    }
    oneSecondTimer.start(1000);
    setUIState(UiState::Open);
    showStatus(QStringLiteral("Device opened"));
}

void MainWindow::openDeviceFailedSlot(QString message)
{
    if (!takeOpenReport(true))
        return;
    ui->pushButton_open->setText(QStringLiteral("Open"));
    setUIState(UiState::Ready);
    showFailure(message);
}

void MainWindow::getDeviceInfoFailedSlot()
{
    logLine(logFile, QStringLiteral("Timeout getting Ruxa Device parameters"));
    if (!takeOpenReport(true))
        return;
    showFailure(QStringLiteral("Unable to query Ruxa Dongle device"));
    ui->pushButton_open->setText(QStringLiteral("Open"));
    setUIState(UiState::Ready);
}

void MainWindow::updateDeviceInfoSlot(QString dvdevicereportedname, QString dvdevicereportedserialnumber,
                                      QString dvdevicereportedbootfw, QString dvdevicereportedappfw,
                                      QString dvdeviceftdiserialnumber,
                                      QString dvdevicereportedtxstartfreq,
                                      QString dvdevicereportedtxendfreq)
{
    deviceName = dvdevicereportedname;
    deviceSerial = dvdevicereportedserialnumber;
    deviceBootFirmware = dvdevicereportedbootfw;
    deviceAppFirmware = dvdevicereportedappfw;
    deviceFtdiSerial = dvdeviceftdiserialnumber;
    deviceTxStartFrequency = dvdevicereportedtxstartfreq;
    deviceTxEndFrequency = dvdevicereportedtxendfreq;
    if (!takeOpenReport(true))
        return;
    ui->label_name_value->setText(deviceName);
    ui->label_serial_value->setText(deviceSerial);

    const int low = deviceTxStartFrequency.toInt();
    const int high = deviceTxEndFrequency.toInt();
    const int current = ui->lineEdit_frequency->text().toInt();
    if (low <= current && current <= high)
        return;
    // In 64 bits: two frequencies near the top of int add up beyond it.
    const int middle = int((qint64(low) + qint64(high)) / 2);
    const QString text = QString::number(middle);
    ui->lineEdit_frequency->setText(text);
    lastGoodFrequency = text;
    logLine(logFile, QStringLiteral("Frequency set to ") + text);
    emit dvFrequencyChangedSignal(uint(middle));
}

void MainWindow::deviceHungUpSlot()
{
    // Opening again (state 2): that open reports for itself.
    if (buttonReadsOpen(ui->pushButton_open) || uiState == UiState::Opening)
        return;
    ui->pushButton_open->setText(QStringLiteral("Open"));
    oneSecondTimer.stop();
    clockHeldByClose = true;
    clockState = 1;
    elapsedSeconds = 0;
    const bool filled =
        !ui->lineEdit_usercall->text().isEmpty() && !ui->lineEdit_frequency->text().isEmpty();
    setUIState(filled ? UiState::Ready : UiState::Incomplete);
    showFailure(QStringLiteral("Ruxa device disconnected"));
}

void MainWindow::updateStatusMessageSlot(QString message)
{
    // The worker's status messages all tell of a failure.
    showFailure(message);
}

void MainWindow::aboutClicked()
{
    QString details;
    if (!deviceBootFirmware.isEmpty())
        details += QStringLiteral("     Boot firmware = ") + deviceBootFirmware + QLatin1Char('\n');
    if (!deviceAppFirmware.isEmpty())
        details += QStringLiteral("     App  firmware = ") + deviceAppFirmware + QLatin1Char('\n');
    messageBox->setText(QStringLiteral("Ruxa Dongle Tool version ") + tarnwickVersion);
    messageBox->setInformativeText(details);
    messageBox->setStandardButtons(QMessageBox::Ok);
    messageBox->setModal(false);
    messageBox->exec();
}

namespace {

// The level display's gate: one for the whole process. A level is shown
// at most once in rxPowerGateMs.
constexpr qint64 rxPowerGateMs = 500;
QElapsedTimer rxPowerStopwatch;
bool rxPowerFirstCall = true;

} // namespace

void MainWindow::rxPowerChangedSlot(int level)
{
    // The device reports far more often than anyone can read; show at most
    // two levels a second.
    if (rxPowerFirstCall) {
        rxPowerStopwatch.start();
        rxPowerFirstCall = false;
    }

    rxPowerLevel = level;
    const qint64 since = rxPowerStopwatch.elapsed();
    if (since < rxPowerGateMs) {
        // The worker sends a level only when it changes, so no later report
        // may come to show this one: it is shown when the gate opens.
        if (!rxPowerGateTimer.isActive())
            rxPowerGateTimer.start(int(rxPowerGateMs - since));
        return;
    }
    showRxPowerLevel();
}

void MainWindow::rxPowerGateTimeout()
{
    // The stopwatch, not the timer, says when the gate opens: a timer may
    // fire early, and then it waits again for what is left.
    const qint64 since = rxPowerStopwatch.elapsed();
    if (since < rxPowerGateMs) {
        rxPowerGateTimer.start(int(rxPowerGateMs - since));
        return;
    }
    showRxPowerLevel();
}

void MainWindow::showRxPowerLevel()
{
    rxPowerGateTimer.stop();
    rxPowerStopwatch.restart();
    powerMeter->setLevel(rxPowerLevel);
    ui->label_rxpower_value->setText(QString::asprintf("%3d dBm", rxPowerLevel));
}
