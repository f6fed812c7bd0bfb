// The window object: construction, the worker's wiring, destruction, the
// owner values, the settings and the user-interface states.
#include "mainwindow.h"

#include "applogfile.h"
#include "mainwindow_p.h"
#include "powermeterwidget.h"
#include "startup.h"
#include "tarnwickworker.h"
#include "tarnwickworkerthread.h"
#include "ui_mainwindow.h"

#include <QDeadlineTimer>
#include <QMessageBox>
#include <QMutexLocker>


namespace {

// The process has one log object; it is never destroyed, and every window
// built in the process (tests build several) shares it.
AppLogFile *processLogFile()
{
    static AppLogFile *const log = new AppLogFile;
    return log;
}

const char kDefaultFrequency[] = "146550000";
const char kDefaultSquelchLevel[] = "-80";
const char kDefaultTxPowerLevel[] = "13";

// A saved level as a number; one that is not a number (the file may hold
// anything) is logged and taken as absent.
int savedLevel(AppLogFile *logFile, const QString &text, const char *fallback, const char *what)
{
    bool ok = false;
    const int level = text.toInt(&ok);
    if (ok)
        return level;
    logLine(logFile, QLatin1String(what) + text);
    return QLatin1String(fallback).toInt();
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

    // A saved callsign is taken as a typed one is: the file may hold a
    // hand-edited one in lower case, which the callsign lock would refuse.
    const QString callsign = normalisedCallsign(savedCallsign);
    ui->lineEdit_usercall->setText(callsign);
    QString message = QStringLiteral("Callsign set to ") + callsign + QLatin1Char('\n');

    if (start == StartWorker) {
        workerThread = new TarnwickWorkerThread(this, logFile);
        workerThread->start(QThread::InheritPriority);
        // Blocks until the worker exists and has connected to this window.
        workerThread->waitForWorker();
    }

    // A saved frequency is taken as a typed one would be; the file may hold
    // anything, and the field would cut what is longer than nine characters.
    QString frequencyText = savedFrequency;
    if (!acceptedFrequency(frequencyText)) {
        message += QStringLiteral("invalid frequency ") + frequencyText + QLatin1Char('\n');
        frequencyText = QLatin1String(kDefaultFrequency);
    }
    ui->lineEdit_frequency->setText(frequencyText);
    lastGoodFrequency = frequencyText;
    message += QStringLiteral("Frequency set to ") + frequencyText + QLatin1Char('\n');
    emit dvFrequencyChangedSignal(frequencyText.toUInt());
    logMessage(logFile, message);

    // The sliders clamp the saved levels to their ranges and their slots
    // then keep the clamped values.
    txPowerLevel =
        savedLevel(logFile, savedTxPowerLevel, kDefaultTxPowerLevel, "invalid transmit power level ");
    ui->label_txpower_value->setText(QString::asprintf("%2d dBm", txPowerLevel));
    ui->horizontalSlider_txpower->setValue(txPowerLevel);
    rxPowerLevel = -127;
    squelchLevel = savedLevel(logFile, savedSquelchLevel, kDefaultSquelchLevel, "invalid squelch level ");
    ui->label_squelch_value->setText(QString::asprintf("%3d dBm", squelchLevel));
    ui->horizontalSlider_squelch->setValue(squelchLevel);

    ui->label_rxpower_value->setText(QString());
    recordingFile = nullptr;

    const bool fieldsFilled =
        !ui->lineEdit_usercall->text().isEmpty() && !ui->lineEdit_frequency->text().isEmpty();
    setUIState(fieldsFilled ? UiState::Ready : UiState::Incomplete);

    elapsedSeconds = 0;
    clockState = 1;
    connect(&oneSecondTimer, SIGNAL(timeout()), this, SLOT(oneSecondTimerHandler()));
    rxPowerGateTimer.setSingleShot(true);
    rxPowerGateTimer.setTimerType(Qt::PreciseTimer);
    connect(&rxPowerGateTimer, &QTimer::timeout, this, &MainWindow::rxPowerGateTimeout);

    if (start == WithoutWorker)
        return;
    TarnwickWorker *const w = worker.load(std::memory_order_acquire);
    if (w) {
        connectWorkerReports(w);
        ftdiDeviceList = w->getFTDIDeviceList();
    }
    if (!offerSerialPorts())
        noAccessPointFound();
}

const int MainWindow::workerStopTimeoutMs = TarnwickWorker::kStoppedPlaybackMs + 2000;

MainWindow::~MainWindow()
{
    // The worker may be blocked in a playback that only this flag ends (the
    // thread's stop makes a voice prompt drop its waiting frames at once); and
    // the settings are saved before the wait, whatever the wait comes to.
    stopPlaybackRequested = true;
    if (workerThread)
        workerThread->stop();
    saveSettings();
    Startup::syncSettings(logFile, settings);
    if (workerThread && !workerThread->wait(QDeadlineTimer(workerStopTimeoutMs))) {
        // The worker (held up past its own bound) would go on reading
        // this window's values and reporting to it once it is gone: the
        // process ends here, with the settings saved above.
        // The recording files are unbuffered, so nothing written is lost.
        logLine(logFile, QStringLiteral("Worker thread did not stop within %1 ms")
                             .arg(workerStopTimeoutMs));
        Startup::endProcess(logFile, nullptr, 0);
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
        settings.value(QStringLiteral("defaults/frequency"), QLatin1String(kDefaultFrequency)).toString();
    savedSquelchLevel =
        settings.value(QStringLiteral("defaults/squelchlevel"), QLatin1String(kDefaultSquelchLevel)).toString();
    savedTxPowerLevel =
        settings.value(QStringLiteral("defaults/txpowerlevel"), QLatin1String(kDefaultTxPowerLevel)).toString();

    // What could be parsed of the file has been read; the rest is dropped.
    // The sections are parsed as they are first used: all of them are, so
    // that the status covers the whole file.
    (void)settings.allKeys();
    if (settings.status() == QSettings::FormatError)
        logLine(logFile, QStringLiteral("Malformed settings file ") + settings.fileName());
    else if (settings.status() == QSettings::AccessError)
        logLine(logFile, QStringLiteral("Unable to read the settings from ") + settings.fileName());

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

void MainWindow::setStatusText(const QString &text)
{
    QMutexLocker locker(&statusMutex);
    ui->label_status->setText(text);
    // The whole text, also when more than the line shows.
    ui->label_status->setToolTip(text);
}

void MainWindow::showFailure(const QString &text)
{
    setStatusText(text);
    statusHeldByFailure = true;
}

void MainWindow::showStatus(const QString &text)
{
    if (!statusHeldByFailure)
        setStatusText(text);
}

void MainWindow::setUIState(int state)
{
    // Unsigned, so that a negative state is unknown as well.
    if (static_cast<unsigned>(state) > 5u) {
        logLine(logFile, QStringLiteral("Unknown UI state: ") + QString::number(state));
        uiState = state;
        return;
    }

    const bool ready = state == UiState::Ready;
    const bool deviceOpen = state >= uiStateNumber(UiState::Opening);
    const bool gatewayState = state >= uiStateNumber(UiState::Connecting);
    Ui_MainWindowClass *const u = ui;

    u->menuHelp->setEnabled(!gatewayState);
    u->label_usercall->setEnabled(true);
    u->label_frequency->setEnabled(true);
    u->lineEdit_usercall->setEnabled(!deviceOpen);
    u->lineEdit_frequency->setEnabled(!deviceOpen);
    u->pushButton_open->setEnabled(state != UiState::Incomplete);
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
    setUIState(filled ? UiState::Ready : UiState::Incomplete);
}

void MainWindow::frequencyChanged(QString newfrequency)
{
    // Only ever back to 0: a frequency enables Open once its editing has
    // finished and it has been accepted.
    if (ui->lineEdit_usercall->text().isEmpty() || newfrequency.isEmpty())
        setUIState(UiState::Incomplete);
}
