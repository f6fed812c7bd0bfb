// Runs every reader of device messages over arbitrary bytes taken as one
// message of exactly their length: the field readers at every offset, the
// reply text, the item and report readers, the header and voice readers, and
// the resynchronisation checks at every position. None may read past the bytes.
#include "quix.h"

#include <cstdint>
#include <cstring>

namespace {

// Keeps the results alive without the optimiser dropping the calls.
volatile unsigned sink;

void check(bool holds)
{
    if (!holds)
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const int length = int(size);
    const unsigned char *m = data;
    for (int offset = -1; offset <= length + 1; ++offset) {
        unsigned u8 = 0;
        int s = 0;
        unsigned long u32 = 0;
        check(quix::readU8(m, length, offset, &u8) == (offset >= 0 && offset + 1 <= length));
        check(quix::readS8(m, length, offset, &s) == (offset >= 0 && offset + 1 <= length));
        check(quix::readS16(m, length, offset, &s) == (offset >= 0 && offset + 2 <= length));
        check(quix::readU32(m, length, offset, &u32) == (offset >= 0 && offset + 4 <= length));
        sink = u8 + unsigned(s) + unsigned(u32);
    }
    const QByteArray text = quix::replyText(m, length);
    check(text.size() <= qMax(0, length - 4) && !text.contains('\0'));
    unsigned item = 0;
    if (quix::controlItem(m, length, &item))
        sink = item;
    for (QuixItem i : {DeviceName, SerialNumber, FirmwareVersion, RunState, RxFrequency,
                       ModulationMode, SquelchLevel, DeviceStatus, TransmitState, TxFrequency,
                       TxPowerLevel, TxRxFrequency, FrequencyRange})
        sink = quix::isReply(m, length, i);
    int selector = 0, version = 0;
    if (quix::readFirmwareVersion(m, length, &selector, &version))
        sink = unsigned(selector + version);
    quix::DeviceStatusReport report;
    if (quix::readDeviceStatus(m, length, &report))
        sink = report.room;
    bool on = false;
    if (quix::readTransmitState(m, length, &on))
        sink = on;
    if (quix::readStatusValues(m, length, &report))
        sink = report.room + unsigned(report.rssi);
    quix::TransmitStateValue value;
    if (quix::readTransmitStateValue(m, length, &value))
        sink = unsigned(value);
    sink = quix::isStatusReport(m, length) + quix::isDataRequest(m, length) + quix::isNak(m, length)
        + quix::isRunState(m, length);
    unsigned streamId = 0;
    unsigned char sequence = 0;
    radioheader_t header;
    if (quix::readHeaderMessage(m, length, &streamId, &sequence, &header))
        sink = streamId + sequence + header.flag1;
    voiceframe_t frame;
    if (quix::readVoiceMessage(m, length, &streamId, &sequence, &frame))
        sink = streamId + frame.voice[0];
    for (int p = 0; p < length; ++p) {
        const int n = quix::deviceMessageLength(m + p, length - p);
        check(n == -1 || n == 0 || quix::isAcceptedLength(n));
        const quix::SyncCheck loose = quix::syncAt(m + p, length - p, false);
        const quix::SyncCheck whole = quix::syncAt(m + p, length - p, true);
        check(loose != quix::SyncFound || n > 0);
        // A whole run is also a run.
        check(whole != quix::SyncFound || loose == quix::SyncFound);
    }
    return 0;
}
