// Feeds arbitrary bytes from the access point into the receive parser, in chunks
// of varying size, with the device running and stream messages queued, so that
// every dispatch path, the flow control and the resynchronisation are reached.
#include "quixserialdevice.h"

#include <QCoreApplication>

#include <cstdint>
#include <cstdio>
#include <unistd.h>

namespace {

class NullPort : public QuixPort
{
public:
    OpenResult open(const QString &, int *) override
    {
        opened = true;
        return Opened;
    }
    void close() override { opened = false; }
    bool isOpen() const override { return opened; }
    int read(void *, int, int) override { return 0; }
    int write(const void *, int length) override { return length; }
    bool opened = false;
};

struct Setup {
    AppLogFile log;
    QuixSerialDevice *device;
    Setup()
    {
        // The parser logs every framing error; keep the fuzzer's output readable.
        if (!freopen("/dev/null", "w", stdout))
            std::perror("freopen");
        device = new QuixSerialDevice(&log, nullptr, new NullPort);
        device->open("fuzz", QuixSerialDevice::kAccessPoint);
        QObject::connect(device, &QuixSerialDevice::packetReceived, device, [this] {
            delete[] device->nextReceivedPacket();
        }, Qt::DirectConnection);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static Setup setup;
    QuixSerialDevice *device = setup.device;
    voiceframe_t frame = {};
    for (int i = 0; i < 3; ++i)
        device->queueTransmitPacket(quix::voiceMessage(1, quint8(i), 0, frame));
    const unsigned char started[5] = {0x05, 0x00, 0x18, 0x00, 0x01};
    device->processReceivedBytes(started, 5);
    size_t pos = 0;
    while (pos < size) {
        // The first byte of each slice tells how long the slice is.
        const size_t want = size_t(data[pos] % 64) + 1;
        ++pos;
        const size_t n = want < size - pos ? want : size - pos;
        device->processReceivedBytes(data + pos, int(n));
        pos += n;
    }
    device->flushTransmitQueue(0);
    device->resetReceiveBuffer();
    return 0;
}
