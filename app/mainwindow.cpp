#include "mainwindow.h"

#include "applogfile.h"
#include "powermeterwidget.h"
#include "startup.h"
#include "tarnwickworker.h"
#include "tarnwickworkerthread.h"
#include "ui_mainwindow.h"

#include <QBrush>
#include <QColor>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QMutexLocker>
#include <QPalette>

#include <algorithm>
#include <cstring>
#include <set>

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

bool buttonReads(const QPushButton *button, const char *text)
{
    return button->text() == QLatin1String(text);
}

} // namespace

MainWindow::MainWindow(QWidget *parent, WorkerStart start)
    : QMainWindow(parent), ui(new Ui_MainWindowClass), tarnwickVersion(QStringLiteral("1.02"))
{
    // From here on the form's connections are live: text and value changes
    // made below run the window's slots.
    ui->setupUi(this);
    // The worker's copy of the callsign follows every change of the field.
    connect(ui->lineEdit_usercall, &QLineEdit::textChanged, this, [this](const QString &text) {
        QMutexLocker lock(&ownerMutex);
        callsignCopy = text;
    });

    logFile = processLogFile();

    const QSize meterSize = ui->frame_smeter->frameGeometry().size();
    powerMeter = new PowerMeterWidget(ui->frame_smeter, logFile);
    powerMeter->setBaseSize(meterSize);
    powerMeter->setFixedSize(meterSize);
    powerMeter->setMinimumSize(meterSize);

    const QString versionText = QStringLiteral("Tarnwick version ") + tarnwickVersion;
    setWindowTitle(QStringLiteral("Tarnwick ") + tarnwickVersion);
    logLine(logFile, versionText);
    setStatusText(versionText);

    messageBox = new QMessageBox(this);
    // It shows the name server's messages: never as markup.
    messageBox->setTextFormat(Qt::PlainText);

    restoreSettings();

    ui->lineEdit_usercall->setText(savedCallsign);
    QString message = QStringLiteral("Callsign set to ") + savedCallsign + QLatin1Char('\n');

    if (start == StartWorker) {
        workerThread = new TarnwickWorkerThread(this, logFile);
        workerThread->start(QThread::InheritPriority);
        // Blocks until the worker exists and has connected to this window.
        workerThread->waitForWorker();
    }

    // No band check here: a saved frequency is the operator's own.
    bool frequencyOk = false;
    const uint frequency = savedFrequency.toUInt(&frequencyOk, 10);
    if (frequencyOk) {
        ui->lineEdit_frequency->setText(savedFrequency);
        lastGoodFrequency = savedFrequency;
        message += QStringLiteral("Frequency set to ") + savedFrequency + QLatin1Char('\n');
        emit dvFrequencyChangedSignal(frequency);
    } else {
        ui->lineEdit_frequency->clear();
    }
    logMessage(logFile, message);

    // The sliders clamp the saved levels to their ranges and their slots
    // then keep the clamped values.
    txPowerLevel = savedTxPowerLevel.toInt();
    ui->label_txpower_value->setText(QString::asprintf("%2d dBm", txPowerLevel));
    ui->horizontalSlider_txpower->setValue(txPowerLevel);
    rxPowerLevel = -127;
    squelchLevel = savedSquelchLevel.toInt();
    ui->label_squelch_value->setText(QString::asprintf("%3d dBm", squelchLevel));
    ui->horizontalSlider_squelch->setValue(squelchLevel);

    ui->label_rxpower_value->setText(QString());
    recordingFile = nullptr;

    const bool fieldsFilled =
        !ui->lineEdit_usercall->text().isEmpty() && !ui->lineEdit_frequency->text().isEmpty();
    setUIState(fieldsFilled ? 1 : 0);

    elapsedSeconds = 0;
    clockState = 1;
    connect(&oneSecondTimer, SIGNAL(timeout()), this, SLOT(oneSecondTimerHandler()));
    rxPowerGateTimer.setSingleShot(true);
    connect(&rxPowerGateTimer, &QTimer::timeout, this, &MainWindow::showRxPowerLevel);

    if (start == WithoutWorker)
        return;
    TarnwickWorker *const w = worker.load(std::memory_order_acquire);
    if (w) {
        connectWorker(w);
        ftdiDeviceList = w->getFTDIDeviceList();
    }
    if (!offerSerialPorts())
        noAccessPointFound();
}

void MainWindow::connectWorker(TarnwickWorker *w)
{
    connect(w, SIGNAL(openDeviceFailedSignal()), this, SLOT(openDeviceFailedSlot()));
    connect(w, SIGNAL(openDeviceSucceededSignal()), this, SLOT(openDeviceSucceededSlot()));
    connect(w, SIGNAL(getDeviceInfoFailedSignal()), this, SLOT(getDeviceInfoFailedSlot()));
    connect(w, SIGNAL(updateDeviceInfoSignal(QString,QString,QString,QString,QString,QString,QString)),
            this, SLOT(updateDeviceInfoSlot(QString,QString,QString,QString,QString,QString,QString)));
    connect(w, SIGNAL(finishedPlayingSembraFileSignal()), this, SLOT(finishedPlayingSembraFileSlot()));
    connect(w, SIGNAL(finishedPlayingDVRecFileSignal()), this, SLOT(finishedPlayingDVRecFileSlot()));
    connect(w, SIGNAL(invalidDVRecFileSignal(QString)), this, SLOT(invalidDVRecFileSlot(QString)));
    connect(w, SIGNAL(updateCallsignDisplaySignal(QString,QString,QString,QString,QString)), this,
            SLOT(updateCallsignDisplaySlot(QString,QString,QString,QString,QString)));
    connect(w, SIGNAL(updateStatusMessageSignal(QString)), this, SLOT(updateStatusMessageSlot(QString)));
    connect(w, SIGNAL(cleanupFromGatewayDisconnectSignal()), this,
            SLOT(cleanupFromGatewayDisconnectSlot()));
    connect(w, SIGNAL(stoppedRecordingDVRecFileSignal()), this, SLOT(stoppedRecordingDVRecFileSlot()));
    connect(w, SIGNAL(dstarGatewayLoginCompleteSignal(QString,char,bool)), this,
            SLOT(dstarGatewayLoginCompleteSlot(QString,char,bool)));
    connect(w, SIGNAL(dstarConnectionStateChangedSignal(int,QString)), this,
            SLOT(dstarConnectionStateChangedSlot(int,QString)));
    connect(w, SIGNAL(setUIStateSignal(int)), this, SLOT(setUIStateSlot(int)));
    connect(w, SIGNAL(rxPowerChangedSignal(int)), this, SLOT(rxPowerChangedSlot(int)));
    connect(w, SIGNAL(updateLCDClockStateSignal(bool,bool,bool,bool,bool)), this,
            SLOT(updateLCDClockStateSlot(bool,bool,bool,bool,bool)));
    connect(w, SIGNAL(deviceHungUpSignal()), this, SLOT(deviceHungUpSlot()));
    connect(w, SIGNAL(recordingFailedSignal(QString)), this, SLOT(recordingFailedSlot(QString)));
    connect(w, SIGNAL(playRequestDoneSignal(QString)), this, SLOT(playRequestDoneSlot(QString)));
}

MainWindow::~MainWindow()
{
    // The worker may be blocked in a playback that only this flag ends; and
    // the settings are saved before the wait, whatever the wait comes to.
    stopPlaybackRequested = true;
    if (workerThread)
        workerThread->stop();
    saveSettings();
    settings.sync();
    if (workerThread && !workerThread->wait(QDeadlineTimer(workerStopTimeoutMs))) {
        logLine(logFile, QStringLiteral("Worker thread did not stop within %1 ms")
                             .arg(workerStopTimeoutMs));
        // Destroying a running thread object would wait for it without end.
        workerThread->setParent(nullptr);
        workerThread = nullptr;
        // Nor may a file go that the worker could still be writing.
        handedOverRecordings.clear();
    }
    for (QFile *file : std::as_const(handedOverRecordings)) {
        file->close();
        delete file;
    }
    handedOverRecordings.clear();
    recordingFile = nullptr;

    // The widgets die after this body, in the base class; none of their
    // signals may reach the half-destroyed window on the way.
    for (QObject *child : findChildren<QObject *>())
        child->disconnect(this);
    oneSecondTimer.disconnect(this);
    rxPowerGateTimer.disconnect(this);
    delete ui;
    ui = nullptr;
}

bool MainWindow::offerSerialPorts()
{
    if (!ftdiDeviceList || ftdiDeviceList->isEmpty())
        return false;

    // A hash iterates in another order in every process.
    QStringList ports = ftdiDeviceList->keys();
    ports.sort(Qt::CaseSensitive);
    logLine(logFile, QStringLiteral("Found ") + QString::number(ports.size())
                         + QStringLiteral(" FTDI device(s)"));
    ui->comboBox_device->addItems(ports);
    const int saved = ports.indexOf(savedDevice);
    if (saved >= 0)
        ui->comboBox_device->setCurrentIndex(saved);
    emit callsignLockedSignal(ui->checkBox_lockcallsign->isChecked());
    return true;
}

void MainWindow::noAccessPointFound()
{
    logLine(logFile, QStringLiteral("Found 0 FTDI device(s)"));
    logLine(logFile, QStringLiteral("No Ruxa Dongle found: to try Tarnwick without one, run "
                                    "scripts/demo in its source folder"));
    QMessageBox box(this);
    box.setText(QStringLiteral("No Ruxa Dongle found!"));
    box.setInformativeText(QStringLiteral("Plug in your device and make sure the green light is "
                                          "blinking.\n\nTo try Tarnwick without a device, run "
                                          "scripts/demo in its source folder."));
    box.setStandardButtons(QMessageBox::Ok);
    box.exec();
    // Nothing is saved: the window never ran.
    endProcess(1);
}

void MainWindow::endProcess(int code)
{
    Startup::endProcess(logFile, &settings, code);
}

void MainWindow::setWorker(TarnwickWorker *newWorker)
{
    worker.store(newWorker, std::memory_order_release);
}

QString MainWindow::ownerCallsign() const
{
    QMutexLocker lock(&ownerMutex);
    return callsignCopy;
}

QString MainWindow::ownerConnectedTo() const
{
    QMutexLocker lock(&ownerMutex);
    return connectedToCopy;
}

void MainWindow::setConnectedTo(const QString &text)
{
    ui->label_connectedto_value->setText(text);
    QMutexLocker lock(&ownerMutex);
    connectedToCopy = text;
}

void MainWindow::restoreSettings()
{
    savedCallsign = settings.value(QStringLiteral("defaults/mycall"), QString()).toString();
    savedDevice = settings.value(QStringLiteral("defaults/ruxadevice"), QString()).toString();
    savedFrequency =
        settings.value(QStringLiteral("defaults/frequency"), QStringLiteral("146550000")).toString();
    savedSquelchLevel =
        settings.value(QStringLiteral("defaults/squelchlevel"), QStringLiteral("-80")).toString();
    savedTxPowerLevel =
        settings.value(QStringLiteral("defaults/txpowerlevel"), QStringLiteral("13")).toString();

    QString message = QStringLiteral("Restored parameters:\n");
    message += QStringLiteral("  UserCallsign=") + savedCallsign + QLatin1Char('\n');
    message += QStringLiteral("  DVDevice=") + savedDevice + QLatin1Char('\n');
    message += QStringLiteral("  Frequency=") + savedFrequency + QLatin1Char('\n');
    message += QStringLiteral("  SquelchLevel=") + savedSquelchLevel + QLatin1Char('\n');
    message += QStringLiteral("  TxPowerLevel=") + savedTxPowerLevel + QLatin1Char('\n');
    logMessage(logFile, message);
}

void MainWindow::saveSettings()
{
    settings.setValue(QStringLiteral("defaults/ruxadevice"), ui->comboBox_device->currentText());
    settings.setValue(QStringLiteral("defaults/mycall"), ui->lineEdit_usercall->text());
    // Not the field: a refused entry empties it.
    if (!lastGoodFrequency.isEmpty())
        settings.setValue(QStringLiteral("defaults/frequency"), lastGoodFrequency);
    settings.setValue(QStringLiteral("defaults/txpowerlevel"), txPowerLevel);
    settings.setValue(QStringLiteral("defaults/squelchlevel"), squelchLevel);
}

void MainWindow::exitClicked()
{
    // The window's destructor does not run: the worker thread is left running.
    saveSettings();
    endProcess(0);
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
        setConnectedTo(QString());
    u->pushButton_forcedisconnect->setEnabled(gatewayState);

    u->pushButton_record->setEnabled(deviceOpen);
    u->pushButton_playback->setEnabled(playbackFree(state));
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

namespace {

// The level display's gate: one for the whole process.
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
    if (since < 500) {
        // The worker sends a level only when it changes, so no later report
        // may come to show this one: it is shown when the gate opens.
        if (!rxPowerGateTimer.isActive())
            rxPowerGateTimer.start(int(500 - since));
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

namespace {

bool inBand(uint frequency)
{
    return (frequency >= 144000000u && frequency <= 148000000u)
           || (frequency >= 440000000u && frequency <= 450000000u);
}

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
        setUIState(0);
        return;
    }
    callsign = callsign.left(8).toUpper();
    settings.setValue(QStringLiteral("defaults/mycall"), callsign);
    ui->lineEdit_usercall->setText(callsign);
    logLine(logFile, QStringLiteral("Callsign set to (") + callsign + QLatin1Char(')'));
    setUIState(haveFrequency ? 1 : 0);
}

void MainWindow::frequencyEditingFinished()
{
    QString text = ui->lineEdit_frequency->text();
    // Six digits are kilohertz.
    if (text.size() == 6)
        text += QStringLiteral("000");

    bool accepted = false;
    uint frequency = 0;
    if (text.size() == 9) {
        bool ok = false;
        frequency = text.toUInt(&ok, 10);
        accepted = ok && inBand(frequency);
    }

    if (accepted) {
        settings.setValue(QStringLiteral("defaults/frequency"), text);
        lastGoodFrequency = text;
        ui->lineEdit_frequency->setText(text);
        logLine(logFile, QStringLiteral("Frequency set to ") + text);
        emit dvFrequencyChangedSignal(frequency);
    } else if (!text.isEmpty()) {
        logLine(logFile, QStringLiteral("invalid frequency ") + text);
        ui->lineEdit_frequency->clear();
    }

    setUIState(accepted && !ui->lineEdit_usercall->text().isEmpty() ? 1 : 0);
}

void MainWindow::lockCallsignClicked(bool checked)
{
    emit callsignLockedSignal(checked);
}

void MainWindow::txPowerChanged(int level)
{
    txPowerLevel = level;
    ui->label_txpower_value->setText(QString::asprintf("%2d dBm", level));
    if (uiState != 0 && uiState != 1)
        emit txPowerChangedSignal(level);
}

void MainWindow::squelchChanged(int level)
{
    squelchLevel = level;
    ui->label_squelch_value->setText(QString::asprintf("%3d dBm", level));
    if (uiState != 0 && uiState != 1)
        emit squelchChangedSignal(level);
}

void MainWindow::openButtonClicked()
{
    selectedDevice = ui->comboBox_device->currentText();
    if (buttonReadsOpen(ui->pushButton_open)) {
        logLine(logFile, QStringLiteral("Opening Ruxa device ") + selectedDevice);
        ui->pushButton_open->setText(QStringLiteral("Close"));
        setUIState(2);
        setStatusText(QStringLiteral("Opening device ") + selectedDevice);
        settings.setValue(QStringLiteral("defaults/ruxadevice"), selectedDevice);
        emit openDeviceSignal(selectedDevice, ui->lineEdit_usercall->text(), tarnwickVersion);
    } else {
        // A link left up would go on reporting into a closed window.
        const bool linked = uiState == 4 || uiState == 5;
        logLine(logFile, QStringLiteral("Closing Ruxa device ") + selectedDevice);
        ui->pushButton_open->setText(QStringLiteral("Open"));
        setUIState(1);
        oneSecondTimer.stop();
        if (linked)
            emit disconnectFromGatewaySignal();
        emit closeDeviceSignal();
    }
    clockState = 1;
    elapsedSeconds = 0;
}

// The worker answers each open request, even one that Close has overtaken:
// once the button reads "Open" again, a late answer changes nothing.

void MainWindow::openDeviceSucceededSlot()
{
    if (buttonReadsOpen(ui->pushButton_open)) {
        logLine(logFile, QStringLiteral("Device opened after Close was pressed: ignored"));
        return;
    }
    oneSecondTimer.start(1000);
    setUIState(3);
    setStatusText(QStringLiteral("Device opened"));
}

void MainWindow::openDeviceFailedSlot()
{
    if (buttonReadsOpen(ui->pushButton_open))
        return;
    ui->pushButton_open->setText(QStringLiteral("Open"));
    setUIState(1);
}

void MainWindow::getDeviceInfoFailedSlot()
{
    logLine(logFile, QStringLiteral("Timeout getting Ruxa Device parameters"));
    if (buttonReadsOpen(ui->pushButton_open))
        return;
    ui->label_status->setText(QStringLiteral("Unable to query Ruxa Dongle device"));
    ui->pushButton_open->setText(QStringLiteral("Open"));
    setUIState(1);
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
    if (buttonReadsOpen(ui->pushButton_open))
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
    if (buttonReadsOpen(ui->pushButton_open) || uiState == 2)
        return;
    ui->pushButton_open->setText(QStringLiteral("Open"));
    oneSecondTimer.stop();
    clockState = 1;
    elapsedSeconds = 0;
    const bool filled =
        !ui->lineEdit_usercall->text().isEmpty() && !ui->lineEdit_frequency->text().isEmpty();
    setUIState(filled ? 1 : 0);
    setStatusText(QStringLiteral("Ruxa device disconnected"));
}

void MainWindow::updateStatusMessageSlot(QString message)
{
    setStatusText(message);
    if (linkPromptsPending > 0)
        statusAfterLinkPrompts = message;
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

void MainWindow::processCommandLine(int argc, char **argv)
{
    static const char usage[] =
        "Usage: Tarnwick [ -nolock ] [ -open ] [ -device DEVICENAME ] [ -frequency MMMKKKHHH";
    auto matches = [](const char *argument, const char *option) {
        return std::strncmp(argument, option, std::strlen(option)) == 0;
    };

    bool openRequested = false;
    bool removeLock = false;
    bool haveDevice = false;
    bool haveFrequency = false;
    QString device;
    QByteArray frequencyText;

    for (int i = 1; i < argc; ++i) {
        const char *argument = argv[i];
        if (matches(argument, "-debug")) {
            appDebug = true;
        } else if (matches(argument, "-open")) {
            openRequested = true;
        } else if (matches(argument, "-nolock")) {
            removeLock = true;
        } else if (matches(argument, "-device")) {
            if (i + 1 < argc) {
                device = QString::fromLocal8Bit(argv[++i]);
                haveDevice = true;
            } else {
                logLine(logFile, QStringLiteral("No device specified on command line"));
            }
        } else if (matches(argument, "-frequency")) {
            if (i + 1 < argc) {
                frequencyText = argv[++i];
                haveFrequency = true;
            } else {
                logLine(logFile, QStringLiteral("No frequency specified on command line"));
            }
        } else {
            // Nothing of the command line takes effect, not even what came before.
            logLine(logFile, QLatin1String(usage));
            return;
        }
    }

    if (appDebug)
        logLine(logFile, QStringLiteral("Set app debug on"));
    if (TarnwickWorker *w = worker.load(std::memory_order_acquire))
        w->processCommandLine(argc, argv);

    if (haveDevice) {
        const int index = ftdiDeviceList && ftdiDeviceList->contains(device)
                              ? ui->comboBox_device->findText(device, Qt::MatchExactly | Qt::MatchCaseSensitive)
                              : -1;
        if (index >= 0) {
            ui->comboBox_device->setCurrentIndex(index);
            logLine(logFile, QStringLiteral("Set device to (") + device
                                 + QStringLiteral(") from command line"));
        } else {
            logLine(logFile, QStringLiteral("Device (") + device
                                 + QStringLiteral(") not found from command line"));
        }
    }

    if (removeLock) {
        logLine(logFile, QStringLiteral("Removing callsign lock from command line"));
        ui->checkBox_lockcallsign->setChecked(false);
        lockCallsignClicked(false);
    }

    if (haveFrequency) {
        const bool nineDigits =
            frequencyText.size() == 9
            && std::all_of(frequencyText.begin(), frequencyText.end(),
                           [](char c) { return c >= '0' && c <= '9'; });
        const QString text = QString::fromLocal8Bit(frequencyText);
        if (!nineDigits) {
            logLine(logFile, QStringLiteral("Frequency (") + text
                                 + QStringLiteral(") must be numeric in Hz (9 digits)"));
            return;
        }
        const uint frequency = text.toUInt();
        if (!inBand(frequency)) {
            logLine(logFile, QStringLiteral("Frequency (") + QString::number(frequency)
                                 + QStringLiteral(") invalid"));
            return;
        }
        ui->lineEdit_frequency->setText(text);
        frequencyEditingFinished();
    }

    if (openRequested) {
        logLine(logFile, QStringLiteral("Auto open from command line"));
        openButtonClicked();
    }
}

// ---- the gateway link --------------------------------------------------------

namespace {

constexpr int kTextMessageLength = 20;
constexpr int kGatewayCallsignLength = 8;
const char kUnlinkedText[] = "Unlinked            ";
static_assert(sizeof kUnlinkedText == kTextMessageLength + 1, "a text message is 20 characters");

QChar shownModule(char gwmodule)
{
    return MainWindow::shownText(QString(QChar::fromLatin1(gwmodule))).at(0);
}

bool deviceOpenState(int state)
{
    return state >= 2 && state <= 5;
}

// Device open, linked or not: the states a link report may change.
bool linkState(int state)
{
    return state >= 3 && state <= 5;
}

} // namespace

QString MainWindow::shownText(const QString &text)
{
    QString shown = text;
    for (QChar &c : shown) {
        if (c.category() != QChar::Other_Control)
            continue;
        const ushort u = c.unicode();
        c = (u == '\t' || u == '\n' || u == '\r' || u == '\v' || u == '\f') ? QChar(u' ')
                                                                            : QChar(QChar::ReplacementCharacter);
    }
    return shown;
}

const char *MainWindow::linkText(const QString &gwcallsign, char gwmodule)
{
    // Never destroyed: the worker may still be playing a prompt when the
    // window goes.
    static std::set<QByteArray> *const texts = new std::set<QByteArray>;
    const QString callsign = shownText(gwcallsign.left(kGatewayCallsignLength));
    QByteArray text = QByteArrayLiteral("Linked to ") + callsign.toLatin1() + ' '
                      + QString(shownModule(gwmodule)).toLatin1();
    text.append(kTextMessageLength - text.size(), ' ');
    Q_ASSERT(text.size() == kTextMessageLength);
    // A set's elements never move and are never changed.
    return texts->insert(text).first->constData();
}

void MainWindow::requestLinkPrompt(const QString &prefix, const char *text)
{
    ++linkPromptsPending;
    emit startPlayingDVFileSignal(prefix, text, true);
}

void MainWindow::forceDisconnectClicked()
{
    // While connecting as well: a gateway that never answers the login would
    // otherwise hold the window in state 4.
    if (uiState == 5)
        logLine(logFile, QStringLiteral("Disconnecting from gateway ") + gatewayCallsign);
    else if (uiState == 4)
        logLine(logFile, QStringLiteral("Giving up the gateway link under way"));
    else
        return;
    emit disconnectFromGatewaySignal();
}

void MainWindow::dstarConnectionStateChangedSlot(int newstate, QString msg)
{
    logLine(logFile, QStringLiteral("state change ") + QString::number(newstate) + QLatin1Char(' ') + msg);
    if (newstate == 1) {
        // A link that ends after Close leaves the closed window as it is, and
        // a closed device gets no prompt.
        if (!linkState(uiState))
            return;
        uiState = 3;
        requestLinkPrompt(QStringLiteral("remotesystemunlinked"), kUnlinkedText);
        setConnectedTo(QString());
        ui->pushButton_forcedisconnect->setEnabled(false);
    } else if (newstate == 6 && linkState(uiState)) {
        uiState = 5;
        ui->pushButton_forcedisconnect->setEnabled(true);
    }
}

void MainWindow::dstarGatewayLoginCompleteSlot(QString gwcallsign, char gwmodule, bool cantransmit)
{
    if (!linkState(uiState)) {
        logLine(logFile, QStringLiteral("Gateway login completed after Close was pressed: ignored"));
        return;
    }
    gatewayCallsign = gwcallsign;
    gatewayModule = gwmodule;
    setUIState(5);

    const char *const text = linkText(gwcallsign, gwmodule);
    const QString link = shownText(gwcallsign) + QLatin1Char(' ') + shownModule(gwmodule);
    if (cantransmit) {
        ui->label_status->setText(QStringLiteral("Login succeeded, transmit permitted"));
        logLine(logFile, QStringLiteral("Login succeeded, transmit permitted on ") + gwcallsign);
        logLine(logFile, QString::fromLatin1(text, kTextMessageLength));
        requestLinkPrompt(QStringLiteral("remotesystemlinked"), text);
        setConnectedTo(link);
    } else {
        ui->label_status->setText(QStringLiteral("Login succeeded, transmit not permitted"));
        logLine(logFile, QStringLiteral("Login succeeded, transmit not permitted on ") + gwcallsign);
        requestLinkPrompt(QStringLiteral("remotesystemlinkedro"), text);
        setConnectedTo(link + QStringLiteral(" R/O"));
    }
}

void MainWindow::updateCallsignDisplaySlot(QString mycall, QString mysuffix, QString urcall, QString rpt1,
                                           QString rpt2)
{
    updateCallsignDisplay(mycall, mysuffix, urcall, rpt1, rpt2);
}

void MainWindow::updateCallsignDisplay(const QString &mycall, const QString &mysuffix,
                                       const QString &urcall, const QString &rpt1, const QString &rpt2)
{
    if (!mycall.isEmpty()) {
        ui->label_rxmycall_value->setText(shownText(mycall) + QLatin1Char('/') + shownText(mysuffix));
        ui->label_status->setText(QStringLiteral("Listening to ") + shownText(mycall));
    } else {
        ui->label_rxmycall_value->setText(QString());
        ui->label_status->setText(QString());
    }
    ui->label_rxurcall_value->setText(shownText(urcall));
    ui->label_rxrpt1_value->setText(shownText(rpt1));
    ui->label_rxrpt2_value->setText(shownText(rpt2));
    // Drawn at once, without running the events that wait (they could be
    // this window's own slots).
    for (QLabel *label : {ui->label_rxmycall_value, ui->label_rxurcall_value, ui->label_rxrpt1_value,
                          ui->label_rxrpt2_value, ui->label_status})
        label->repaint();
}

void MainWindow::cleanupFromGatewayDisconnectSlot()
{
    updateCallsignDisplay(QString(), QString(), QString(), QString(), QString());
    setConnectedTo(QString());
    // A closed (or opening) window stays as it is.
    if (linkState(uiState))
        setUIState(3);
}

void MainWindow::dstarTextMessageReceivedSlot(QString *msg)
{
    const QString text = msg ? *msg : QString();
    delete msg;
    logLine(logFile, QStringLiteral("DStar gateway text message received ->") + text);
    ui->label_status->setText(shownText(text));
}

void MainWindow::dstarNSTextMessageReceivedSlot(QString *message)
{
    const QString text = message ? *message : QString();
    delete message;
    logLine(logFile, QStringLiteral("DStar name server text message received ->") + text);
    // The box is shared with the About box: nothing of that may stay. Each
    // change lays the box out anew, so only what differs is set.
    messageBox->setText(shownText(text));
    if (!messageBox->informativeText().isEmpty())
        messageBox->setInformativeText(QString());
    if (messageBox->standardButtons() != QMessageBox::Ok)
        messageBox->setStandardButtons(QMessageBox::Ok);
    messageBox->setModal(false);
    messageBox->show();
}

void MainWindow::dstarGatewayListUnavailableSlot()
{
    logLine(logFile, QStringLiteral("Gateway list unavailable"));
    QMessageBox box(this);
    box.setText(QStringLiteral("No Gateways found!"));
    box.setInformativeText(
        QStringLiteral("Please close Tarnwick and check your Internet connection before restarting."));
    box.setStandardButtons(QMessageBox::Ok);
    box.exec();
}

// ---- recording and playback -------------------------------------------------

namespace {

const char kRecordingFileName[] = "tarnwick.dvrec";

} // namespace

bool MainWindow::playbackFree(int state) const
{
    const bool stoppedNotEnded =
        playbackRequestPending && buttonReads(ui->pushButton_playback, "Playback");
    return (state == 2 || state == 3) && buttonReads(ui->pushButton_record, "Record") && !stoppedNotEnded;
}

void MainWindow::enablePlaybackIfFree()
{
    ui->pushButton_playback->setEnabled(playbackFree(uiState));
}

void MainWindow::setPlaybackIdle()
{
    ui->pushButton_playback->setText(QStringLiteral("Playback"));
    ui->pushButton_record->setEnabled(deviceOpenState(uiState));
    ui->pushButton_skiptonext->setEnabled(false);
    // Until the worker has served the request, a new one would be taken for it.
    if (playbackRequestPending)
        ui->pushButton_playback->setEnabled(false);
}

void MainWindow::recordDVRecFileClicked()
{
    if (buttonReads(ui->pushButton_record, "Record")) {
        auto *file = new QFile(QLatin1String(kRecordingFileName));
        if (!file->open(QIODevice::ReadWrite | QIODevice::Truncate | QIODevice::Text
                        | QIODevice::Unbuffered)) {
            logLine(logFile, QStringLiteral("Cannot open recording file ") + QLatin1String(kRecordingFileName));
            delete file;
            return;
        }
        recordingFile = file;
        handedOverRecordings.append(file);
        ui->pushButton_playback->setEnabled(false);
        ui->pushButton_record->setText(QStringLiteral("Stop recording"));
        emit startRecordingDVRecFileSignal(file);
    } else {
        // The file stays open until the worker says it has stopped writing.
        ui->pushButton_record->setText(QStringLiteral("Record"));
        enablePlaybackIfFree();
        emit stopRecordingDVRecFileSignal();
    }
}

void MainWindow::stoppedRecordingDVRecFileSlot()
{
    // One report for every file handed over, in order.
    if (handedOverRecordings.isEmpty())
        return;
    QFile *file = handedOverRecordings.takeFirst();
    if (file == recordingFile)
        recordingFile = nullptr;
    file->close();
    delete file;
}

void MainWindow::recordingFailedSlot(QString message)
{
    // It is about the oldest file handed over (its stopped report follows);
    // that one is on the button only when no newer one has been handed over.
    if (handedOverRecordings.size() == 1 && buttonReads(ui->pushButton_record, "Stop recording")) {
        ui->pushButton_record->setText(QStringLiteral("Record"));
        enablePlaybackIfFree();
    }
    setStatusText(message);
}

void MainWindow::playDVRecFileClicked()
{
    if (buttonReads(ui->pushButton_playback, "Playback")) {
        if (playbackRequestPending)
            return;
        ui->pushButton_record->setEnabled(false);
        ui->pushButton_skiptonext->setEnabled(true);
        ui->pushButton_playback->setText(QStringLiteral("Stop playback"));
        stopPlaybackRequested = false;
        playbackRequestPending = true;
        emit startPlayingDVFileSignal(QStringLiteral("tarnwick"), nullptr, false);
    } else {
        // The flag first: the player polls it while the stop request waits
        // in the worker's queue behind the playback.
        stopPlaybackRequested = true;
        setPlaybackIdle();
        emit stopPlayingDVFileSignal();
    }
}

void MainWindow::skipToNextKeyupClicked()
{
    if (buttonReads(ui->pushButton_playback, "Stop playback"))
        emit skipToNextKeyupSignal();
}

void MainWindow::finishedPlayingDVRecFileSlot()
{
    setPlaybackIdle();
    setStatusText(QStringLiteral("Stopped playing DVRec file"));
    logLine(logFile, QStringLiteral("Finished playing DVRec file"));
}

void MainWindow::invalidDVRecFileSlot(QString message)
{
    setPlaybackIdle();
    setStatusText(message);
}

void MainWindow::finishedPlayingSembraFileSlot()
{
    updateCallsignDisplay(QString(), QString(), QString(), QString(), QString());
    logLine(logFile, QStringLiteral("Finished playing Sembra file"));
}

void MainWindow::playRequestDoneSlot(QString dvfilenameprefix)
{
    // Only Playback asks for this name; the prompts' ends touch no control.
    if (dvfilenameprefix != QLatin1String("tarnwick")) {
        if (linkPromptsPending > 0 && --linkPromptsPending == 0 && !statusAfterLinkPrompts.isEmpty()) {
            setStatusText(statusAfterLinkPrompts);
            statusAfterLinkPrompts.clear();
        }
        return;
    }
    if (!playbackRequestPending)
        return;
    playbackRequestPending = false;
    if (buttonReads(ui->pushButton_playback, "Stop playback"))
        setPlaybackIdle();
    if (buttonReads(ui->pushButton_record, "Record"))
        enablePlaybackIfFree();
}

void MainWindow::startedPlayingDVRecFileSlot(QString filename)
{
    ui->pushButton_playback->setText(QStringLiteral("Stop playback"));
    setStatusText(QStringLiteral("Playing ") + filename);
    ui->pushButton_skiptonext->setEnabled(true);
    logLine(logFile, QStringLiteral("Playing ") + filename);
}

void MainWindow::finishedPlayingDVFileSlot(QString dvfilename)
{
    if (dvfilename.contains(QLatin1String(".sembra")))
        finishedPlayingSembraFileSlot();
    else if (dvfilename.contains(QLatin1String(".dvrec")))
        finishedPlayingDVRecFileSlot();
}
