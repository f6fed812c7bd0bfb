// The worker object: construction, the connections, destruction, and the
// small operations the owner calls.
#include "tarnwickworker.h"

#include "dstarbitstream.h"

#include <QMetaType>
#include <QMutexLocker>
#include <QThread>

#include <cstring>
#include <mutex>

void TarnwickWorker::registerMetaTypes()
{
    static std::once_flag once;
    std::call_once(once, [] {
        qRegisterMetaType<quix_t *>("quix_t*");
        qRegisterMetaType<quix::HeaderMessage>("quix::HeaderMessage");
        qRegisterMetaType<quix::VoiceMessage>("quix::VoiceMessage");
        qRegisterMetaType<cmd12_t *>("cmd12_t*");
        qRegisterMetaType<QString *>("QString*");
        qRegisterMetaType<QFile *>("QFile*");
        qRegisterMetaType<const char *>("const char*");
    });
}

TarnwickWorker::TarnwickWorker(WorkerOwner *mainwindow, AppLogFile *logFile)
    : QObject(nullptr)
    , mainWindow(mainwindow)
    , logFile(logFile)
{
    registerMetaTypes();
    // Voice records of streams that are not forwarded copy their fixed fields
    // from here, so they carry the same ones as the forwarded streams' records.
    DStarGateway::buildHeaderPacket(&gatewayHeaderPacket, 0, 0, 0, "", "", "", "", "");
    std::memset(&gatewayVoicePacket, 0, sizeof gatewayVoicePacket);
    std::memset(&localStreamHeader, 0, sizeof localStreamHeader);

    getOSVersion(&clientIdW, &clientIdOs, &clientIdI);

    dstar = new DStar(nullptr);
    gateway = new DStarGateway(logFile);

    deviceThread = new QuixSerialDeviceWorkerThread(logFile);
    deviceThread->start(QThread::TimeCriticalPriority);
    // The reader builds the device first thing; that runs the port discovery.
    device = deviceThread->waitForDevice();

    QObject *owner = mainWindow->ownerObject();
    connect(this, SIGNAL(localHeaderReceivedSignal(quix_t*,quix::HeaderMessage)), this,
            SLOT(localHeaderReceivedSlot(quix_t*,quix::HeaderMessage)));
    connect(this, SIGNAL(localVDReceivedSignal(quix_t*,quix::VoiceMessage)), this,
            SLOT(localVDReceivedSlot(quix_t*,quix::VoiceMessage)));
    connect(owner, SIGNAL(openDeviceSignal(QString,QString,QString)), this,
            SLOT(openDeviceSlot(QString,QString,QString)));
    connect(owner, SIGNAL(closeDeviceSignal()), this, SLOT(closeDeviceSlot()));
    // Counted and acted on as they are asked: the worker thread may be in
    // the open's gateway-list fetch, which a Close ends.
    connect(owner, SIGNAL(openDeviceSignal(QString,QString,QString)), this, SLOT(openRequestedSlot()),
            Qt::DirectConnection);
    connect(owner, SIGNAL(closeDeviceSignal()), this, SLOT(closeRequestedSlot()), Qt::DirectConnection);
    connect(owner, SIGNAL(disconnectFromGatewaySignal()), this, SLOT(disconnectFromGatewaySlot()));
    connect(owner, SIGNAL(startPlayingDVFileSignal(QString,const char*,bool)), this,
            SLOT(startPlayingDVFileSlot(QString,const char*,bool)));
    connect(owner, SIGNAL(stopPlayingDVFileSignal()), this, SLOT(stopPlayingDVFileSlot()));
    // Also at once, while the worker thread may be inside a playback.
    connect(owner, SIGNAL(stopPlayingDVFileSignal()), this, SLOT(playbackStopRequestedSlot()),
            Qt::DirectConnection);
    connect(owner, SIGNAL(closeDeviceSignal()), this, SLOT(playbackStopRequestedSlot()),
            Qt::DirectConnection);
    connect(owner, SIGNAL(startRecordingDVRecFileSignal(QFile*)), this,
            SLOT(startRecordingDVRecFileSlot(QFile*)));
    connect(owner, SIGNAL(stopRecordingDVRecFileSignal()), this, SLOT(stopRecordingDVRecFileSlot()));
    connect(owner, SIGNAL(skipToNextKeyupSignal()), this, SLOT(skipToNextKeyupSlot()),
            Qt::DirectConnection);
    connect(owner, SIGNAL(startQuixDeviceSignal()), this, SLOT(startQuixDeviceSlot()));
    connect(owner, SIGNAL(stopQuixDeviceSignal()), this, SLOT(stopQuixDeviceSlot()));
    connect(owner, SIGNAL(txPowerChangedSignal(int)), this, SLOT(txPowerChangedSlot(int)));
    connect(owner, SIGNAL(squelchChangedSignal(int)), this, SLOT(squelchChangedSlot(int)));
    connect(owner, SIGNAL(dvFrequencyChangedSignal(uint)), this, SLOT(dvFrequencyChangedSlot(uint)));
    connect(owner, SIGNAL(callsignLockedSignal(bool)), this, SLOT(callsignLockedSlot(bool)));
    connect(gateway, SIGNAL(gwConnectionStateChange(int,QString)), this,
            SLOT(dstarConnectionStateChangedSlot(int,QString)));
    if (!connect(gateway, SIGNAL(gwVoiceDataReceived(cmd12_t*,int)), this,
                 SLOT(dstarVoiceDataReceived(cmd12_t*,int)), Qt::DirectConnection))
        log(QStringLiteral("*** gateway voice/data connection failed"));
    connect(gateway, SIGNAL(gwTimeout()), this, SLOT(dstarGatewayTimeout()));
    connect(gateway, SIGNAL(gwDisconnectedByGateway()), this, SLOT(dstarGatewayDisconnected()));
    connect(gateway, SIGNAL(gwLoginComplete(bool)), this, SLOT(dstarGatewayLoginComplete(bool)));
    connect(gateway, SIGNAL(gatewayAdded(QString,QString)), this,
            SLOT(dstarGatewayAdded(QString,QString)));
    connect(&localStreamTimer, SIGNAL(timeout()), this, SLOT(localStreamTimeoutHandler()));
    // Queued: the report comes from the reader thread, the close runs here.
    connect(device, SIGNAL(deviceHungUp()), this, SLOT(deviceHungUpSlot()), Qt::QueuedConnection);
    // At once, in the reader thread: a player waiting on the access point
    // learns that the transmission it had is off the air.
    connect(device, &QuixSerialDevice::deviceRestarted, this, &TarnwickWorker::handleDeviceRestart,
            Qt::DirectConnection);
    connect(gateway, SIGNAL(gwTextMessageReceived(QString*)), owner,
            SLOT(dstarTextMessageReceivedSlot(QString*)));
    // Through a box that keeps only the newest: a name server sending faster
    // than the owner shows must not queue up messages without end.
    connect(gateway, &DStarGateway::nsTextMessageReceived, this, &TarnwickWorker::nsTextMessageFromGateway,
            Qt::DirectConnection);
    connect(gateway, SIGNAL(gatewayListUnavailable()), owner, SLOT(dstarGatewayListUnavailableSlot()));

    ftdiDeviceList = device->getFTDIDeviceList();
}

TarnwickWorker::~TarnwickWorker()
{
    // While the dispatcher still hears the access point's transmitter and
    // the gateway's writer still runs.
    if (device->isOpen())
        endStreamsUnderWay();
    // The dispatcher runs in the reader thread: once disconnected, wait out a
    // parse that may still be inside it.
    disconnect(device, SIGNAL(packetReceived()), this, SLOT(devicePacketReceived()));
    disconnect(device, &QuixSerialDevice::deviceRestarted, this, nullptr);
    device->waitForParse();
    // The access point is left stopped and its port closed, as Close leaves
    // them, rather than running on for a program that is gone.
    if (device->isOpen()) {
        device->stopDevice();
        device->close();
    }

    delete dstar;
    dstar = nullptr;
    delete gateway;
    gateway = nullptr;
    gatewayStreamTimer.stop();
    localStreamTimer.stop();

    for (quix_t *m : echoPackets)
        delete[] m;
    echoPackets.clear();
    // Queued deliveries that never ran die with this object.
    QMutexLocker lock(&inFlightMutex);
    for (quix_t *m : inFlight)
        delete[] m;
    inFlight.clear();
    // The device link itself runs on until the process ends.
}

namespace {

// The owner shows a name-server message in a box that takes milliseconds to
// lay out anew: under a flood it is handed the newest at most this often.
constexpr int kNsMessageGapMs = 200;

// In the owner's thread: hands the newest waiting message to the owner's slot,
// or comes back when the gap since the last one is over.
void handNsMessageOver(const std::shared_ptr<NewestMessageBox> &box, QObject *owner, AppLogFile *logTo)
{
    const int wait = box->msUntilGap(kNsMessageGapMs);
    if (wait > 0) {
        QTimer::singleShot(wait, owner, [box, owner, logTo] { handNsMessageOver(box, owner, logTo); });
        return;
    }
    int dropped = 0;
    QString *newest = box->take(&dropped);
    if (!newest)
        return;
    if (dropped > 0)
        logLine(logTo, QStringLiteral("%1 older name server messages dropped").arg(dropped));
    if (!QMetaObject::invokeMethod(owner, "dstarNSTextMessageReceivedSlot", Qt::DirectConnection,
                                   Q_ARG(QString *, newest)))
        delete newest;
}

} // namespace

void TarnwickWorker::nsTextMessageFromGateway(QString *message)
{
    if (!nsMessages->put(message))
        return; // the hand-over on its way takes this one
    QObject *const owner = mainWindow->ownerObject();
    AppLogFile *const logTo = logFile;
    // Runs in the owner's thread, and not at all once the owner is gone.
    QMetaObject::invokeMethod(
        owner, [box = nsMessages, owner, logTo] { handNsMessageOver(box, owner, logTo); },
        Qt::QueuedConnection);
}

void TarnwickWorker::endRequested()
{
    gateway->endGatewayListFetch();
}

void TarnwickWorker::openRequestedSlot()
{
    opensRequested.fetch_add(1, std::memory_order_acq_rel);
}

void TarnwickWorker::closeRequestedSlot()
{
    // Only the opens asked so far: one asked after this Close fetches as usual.
    gateway->endGatewayListFetchesUpTo(opensRequested.load(std::memory_order_acquire));
}

void TarnwickWorker::log(const QString &line)
{
    logLine(logFile, line);
}

QHash<QString, QString> *TarnwickWorker::getFTDIDeviceList()
{
    return ftdiDeviceList;
}

void TarnwickWorker::getOSVersion(char *idW, char *idOs, char *idI)
{
    // Only the Windows versions of the name server's table have letters of their own.
    *idW = 'W';
    *idOs = ' ';
    *idI = 'I';
    log(QStringLiteral("O/S: Windows UNKNOWN"));
}

void TarnwickWorker::processCommandLine(int argc, char **argv)
{
    for (int i = 0; i < argc; ++i) {
        if (argv[i] && std::strncmp(argv[i], "-debug", 6) == 0)
            workerDebug = true;
    }
    if (workerDebug) {
        device->setDebug(true);
        log(QStringLiteral("Set worker debug on"));
    }
}

void TarnwickWorker::emitClockState()
{
    QMutexLocker lock(&clockMutex);
    emit updateLCDClockStateSignal(transmittingtogateway, receivingfromaccesspoint, devicetransmitting,
                                   receivingfromgateway, processinglocalrfcommand);
}

void TarnwickWorker::passToWorkerThread(quix_t *message, const quix::HeaderMessage &header)
{
    {
        QMutexLocker lock(&inFlightMutex);
        inFlight.insert(message);
    }
    emit localHeaderReceivedSignal(message, header);
}

void TarnwickWorker::passToWorkerThread(quix_t *message, const quix::VoiceMessage &voice)
{
    {
        QMutexLocker lock(&inFlightMutex);
        inFlight.insert(message);
    }
    emit localVDReceivedSignal(message, voice);
}

void TarnwickWorker::takeLocalPacket(quix_t *message)
{
    QMutexLocker lock(&inFlightMutex);
    inFlight.remove(message);
}
