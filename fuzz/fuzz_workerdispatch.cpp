// Feeds arbitrary messages from the access point through the receive parser to
// the worker's dispatcher: control replies, status and transmit-state reports,
// radio headers and voice frames, header-transmitted notices. The first byte
// chooses whether a recording plays (which lets the notices through), and
// with bit 1 set the rest is instead a run of gateway voice/data records for
// the relay, each a selector byte (even: a 48-byte header, odd: a 19-byte
// voice record) and its bytes, the last one padded with zeros.
#include "tarnwickworker.h"
#include "workertestaccess.h"

#include <QCoreApplication>

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

// The owner's signals and slots the worker joins by signature.
class FuzzOwner : public QObject, public WorkerOwner
{
    Q_OBJECT
public:
    QObject *ownerObject() override { return this; }
    void setWorker(TarnwickWorker *) override {}
    QString ownerCallsign() const override { return QStringLiteral("N0CALL"); }
    QString ownerConnectedTo() const override { return QString(); }
    int ownerUiState() const override { return 3; }
    QHash<QString, QString> *ownerFtdiDeviceList() const override { return nullptr; }
    bool ownerStopPlaybackRequested() const override { return false; }
    void clearStopPlaybackRequest() override {}

signals:
    TARNWICK_OWNER_REQUEST_SIGNALS

public slots:
    void dstarTextMessageReceivedSlot(QString *m) { delete m; }
    void dstarNSTextMessageReceivedSlot(QString *m) { delete m; }
    void dstarGatewayListUnavailableSlot() {}
};

struct Setup {
    AppLogFile *log = new AppLogFile; // the reader thread runs to the end
    FuzzOwner owner;
    TarnwickWorker *worker;
    QuixSerialDevice *device;
    Setup()
    {
        // Every unknown message is logged with a dump.
        if (!freopen("/dev/null", "w", stdout))
            std::perror("freopen");
        qputenv("TARNWICK_NAME_SERVER", "127.0.0.1");
        qputenv("TARNWICK_SERIAL_PORTS", "");
        // Built in this thread: headers and voice frames reach its slots directly.
        worker = new TarnwickWorker(&owner, log);
        device = TarnwickWorkerTestAccess::device(worker);
        TarnwickWorkerTestAccess::setGatewayLink(worker, QStringLiteral("TWGW1"), 'B');
        QObject::connect(device, SIGNAL(packetReceived()), worker, SLOT(devicePacketReceived()),
                         Qt::DirectConnection);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static int argc = 1;
    static char name[] = "fuzz_workerdispatch";
    static char *argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    static Setup setup;
    if (size < 1)
        return 0;
    if (data[0] & 2) {
        for (size_t at = 1; at < size;) {
            const int length = data[at++] % 2 ? gwvd::kVoiceCmd12Length : gwvd::kHeaderCmd12Length;
            auto *record = new cmd12_t;
            std::memset(record, 0, sizeof *record);
            const size_t n = std::min(size - at, size_t(length));
            std::memcpy(record, data + at, n);
            at += n;
            setup.worker->dstarVoiceDataReceived(record, length);
        }
        return 0;
    }
    TarnwickWorkerTestAccess::setDvrecPlaybackActive(setup.worker, data[0] & 1);
    setup.device->processReceivedBytes(data + 1, int(size - 1));
    setup.device->resetReceiveBuffer();
    return 0;
}

#include "fuzz_workerdispatch.moc"
