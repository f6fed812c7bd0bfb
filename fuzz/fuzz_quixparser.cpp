// Feeds arbitrary bytes from the device into the receive parser, in chunks of
// varying size, with the device running and stream and audio messages queued,
// so that every dispatch path, the flow control, the audio answers of either
// kind of device and the resynchronisation are reached.
//
// Input: one flags byte (bit 0: a device of another kind than the access point,
// which answers uncompressed audio requests; bit 1: a stop requested before the
// bytes), then slices, each led by a byte that tells its length.
#include "fakeport.h"
#include "quixserialdevice.h"

#include <cstdint>
#include <cstdio>

namespace {

struct Setup {
    AppLogFile log;
    FakePort *port = new FakePort;
    QuixSerialDevice *device;
    Setup()
    {
        // The parser logs every framing error; keep the fuzzer's output readable.
        if (!freopen("/dev/null", "w", stdout))
            std::perror("freopen");
        device = new QuixSerialDevice(&log, nullptr, port);
        QObject::connect(device, &QuixSerialDevice::packetReceived, device, [this] {
            delete[] device->nextReceivedPacket();
        }, Qt::DirectConnection);
    }
};

quix_t *audioPacket(int length, int type, unsigned char fill)
{
    quix_t *m = quix::newMessage(length, type);
    for (int i = 2; i < length; ++i)
        m[i] = fill;
    return m;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static Setup setup;
    QuixSerialDevice *device = setup.device;
    const unsigned flags = size > 0 ? data[0] : 0;
    device->close();
    device->open("fuzz", (flags & 1) ? 1 : QuixSerialDevice::kAccessPoint);
    device->startDevice();
    const unsigned char started[5] = {0x05, 0x00, 0x18, 0x00, 0x01};
    device->processReceivedBytes(started, 5);
    voiceframe_t frame = {};
    for (int i = 0; i < 3; ++i)
        device->queueTransmitPacket(quix::voiceMessage(1, quint8(i), 0, frame));
    for (int i = 0; i < 2; ++i) {
        device->queueAudioPacket(audioPacket(quix::kCompAudioLength, quix::TypeStream, 0x5A));
        device->queueAudioPacket(audioPacket(quix::kUncompAudioLength, quix::TypeUncompAudio, 0x33));
    }
    if (flags & 2)
        device->stopDevice();
    size_t pos = 1;
    while (pos < size) {
        const size_t want = size_t(data[pos] % 64) + 1;
        ++pos;
        const size_t n = want < size - pos ? want : size - pos;
        device->processReceivedBytes(data + pos, int(n));
        pos += n;
    }
    device->flushTransmitQueue(0);
    device->resetReceiveBuffer();
    setup.port->taken();
    return 0;
}
