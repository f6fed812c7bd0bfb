/*
 * Builds the host's messages of the access point's serial protocol and reads the ones the device
 * sends. Every message starts with a framing word, read through framedLength and framedType. Each
 * builder allocates a zeroed array of exactly its length with newMessage and fills the item and
 * value after the framing word; the caller deletes the result. deviceMessageLength recognises a
 * device message from its first bytes, and syncAt chains it to judge whether a run of such
 * messages starts at a position. Each reader tests the length it is given before it reads a byte.
 */
#include "quix.h"

#include "framing.h"

#include <cstring>

namespace quix {

// setComfortNoise copies these nine bytes into the idle compressed packet at offset 26.
const unsigned char kSilenceFrame[9] = {0x9E, 0x8D, 0x32, 0x88, 0x26, 0x1A, 0x3F, 0x61, 0xE8};

namespace {

// fillIdleCompPacket places these bytes right after the framing word of the 50-byte idle packet,
// at bytes 2 to 25.
const unsigned char kIdleControl[24] = {0xEC, 0x13, 0x00, 0x00, 0x30, 0x10, 0x00, 0x40,
                                        0x00, 0x00, 0x00, 0x00, 0x48, 0x00, 0x00, 0x00,
                                        0x00, 0x00, 0x00, 0x00, 0xFF, 0x00, 0x20, 0x80};

// The item code goes little-endian into bytes 2 and 3; each caller writes any value from byte 4
// on.
quix_t *control(int type, int length, unsigned item)
{
    quix_t *m = newMessage(length, type);
    putLE16(m + 2, item);
    return m;
}

// Whether the access point sends item in a control message of this length.
bool itemFits(unsigned item, int length)
{
    // Name and serial number are text of varying length, and every other item has one fixed
    // length. For example, a frequency item takes 2 framing bytes, 2 item bytes and 4 bytes of Hz,
    // which makes 8. An unknown item gives false.
    switch (item) {
    case DeviceName:
    case SerialNumber:
        return length >= 4 && length <= 20;
    case RunState:
    case ModulationMode:
    case SquelchLevel:
    case TransmitState:
        return length == 5;
    case TxPowerLevel:
        return length == 6;
    case FirmwareVersion:
    case DeviceStatus:
        return length == 7;
    case RxFrequency:
    case TxFrequency:
    case TxRxFrequency:
        return length == 8;
    case FrequencyRange:
        return length == 12;
    default:
        return false;
    }
}

} // namespace

int messageLength(const quix_t *message)
{
    return framedLength(message);
}

int deviceMessageLength(const unsigned char *bytes, int available)
{
    // The framing word alone takes two bytes, so nothing is judged with fewer.
    if (available < 2)
        return -1;
    const int length = framedLength(bytes);
    switch (framedType(bytes)) {
    // A set message of length 2 is the NAK; any other set message falls through and is judged like
    // a report.
    case TypeSet:
        if (length == 2)
            return length; // NAK
        [[fallthrough]];
    case TypeRequest:
        // The length is tested before the item bytes are asked for, so an impossible length gives
        // 0 at once instead of -1.
        if (length < 4 || length > 20)
            return 0;
        if (available < 4)
            return -1;
        // For example, a type-1 message of length 7 with item DeviceStatus gives 7, while the same
        // length with RxFrequency gives 0.
        return itemFits(readLE16(bytes + 2), length) ? length : 0;
    case TypeData:
        if (length == kHeaderMessageLength)
            return length; // header-transmitted notice
        // The only other data message is the data request, whose third byte must be 0x03, as
        // isDataRequest also requires.
        if (length != kDataRequestLength)
            return 0;
        if (available < 3)
            return -1;
        return bytes[2] == 0x03 ? length : 0;
    case TypeUncompAudio:
        return length == kUncompAudioLength ? length : 0;
    case TypeStream:
        return length == kHeaderMessageLength || length == kCompAudioLength ? length : 0;
    case TypeVoice:
        return length == kVoiceMessageLength ? length : 0;
    default:
        return 0;
    }
}

// Example: a 7-byte status report followed by the first 3 bytes of a 47-byte header. The first
// message gives at = 7. The second gives 47, and 7 + 47 > 10, so the result is SyncFound without
// whole and NoSync with it.
SyncCheck syncAt(const unsigned char *bytes, int available, bool whole)
{
    int at = 0;
    for (int n = 0; n < kSyncRun; ++n) {
        // Bytes that end exactly on a message boundary count as a run once at least one message
        // was found. With none found, they cannot be judged yet.
        if (at == available)
            return n > 0 ? SyncFound : SyncNeedsMore;
        const int length = deviceMessageLength(bytes + at, available - at);
        if (length == 0)
            return NoSync;
        // A -1 on a later message means its type is known but not yet its item or code. Only whole
        // rejects such a run.
        if (length < 0)
            return n == 0 ? SyncNeedsMore : whole ? NoSync : SyncFound;
        if (at + length > available)
            return whole ? NoSync : SyncFound;
        at += length;
    }
    return SyncFound;
}

// The () value-initialises the array, so every byte past the framing word is zero. keepAlive and
// the unset fields of other builders rely on this.
quix_t *newMessage(int length, int type)
{
    quix_t *m = new quix_t[size_t(length)]();
    putFramingWord(m, length, type);
    return m;
}

// The framing word is not consulted, so the caller passes a length it has already verified.
quix_t *copyMessage(const unsigned char *bytes, int length)
{
    quix_t *m = new quix_t[size_t(length)];
    std::memcpy(m, bytes, size_t(length));
    return m;
}

quix_t *requestItem(QuixItem item)
{
    return control(TypeRequest, 4, item);
}

quix_t *requestFirmwareVersion(int selector)
{
    quix_t *m = control(TypeRequest, 5, FirmwareVersion);
    m[4] = static_cast<unsigned char>(selector);
    return m;
}

quix_t *setModulationMode(int mode)
{
    quix_t *m = control(TypeSet, 5, ModulationMode);
    m[4] = static_cast<unsigned char>(mode);
    return m;
}

quix_t *setRxFrequency(unsigned long hz)
{
    quix_t *m = control(TypeSet, 8, RxFrequency);
    putLE32(m + 4, hz);
    return m;
}

quix_t *setTxFrequency(unsigned long hz)
{
    quix_t *m = control(TypeSet, 8, TxFrequency);
    putLE32(m + 4, hz);
    return m;
}

// Only the low byte is kept: -1 is sent as 0xFF and 300 as 0x2C.
quix_t *setSquelchLevel(int level)
{
    quix_t *m = control(TypeSet, 5, SquelchLevel);
    m[4] = static_cast<unsigned char>(level & 0xFF);
    return m;
}

// The cast to unsigned sends a negative level in two's complement, so -1 goes out as FF FF.
quix_t *setTxPowerLevel(int level)
{
    quix_t *m = control(TypeSet, 6, TxPowerLevel);
    putLE16(m + 4, unsigned(level) & 0xFFFF);
    return m;
}

quix_t *runStateCommand(bool start)
{
    quix_t *m = control(TypeSet, 5, RunState);
    m[4] = start ? 1 : 0;
    return m;
}

// Three bytes: the framing word and a single zero byte.
quix_t *keepAlive()
{
    return newMessage(3, TypeData);
}

// The stream id is in bytes 2 and 3, the sequence in 4, byte 5 is zero, and the raw header starts
// at byte 6. sizeof(radioheader_t) must fit in the 41 bytes left of the 47.
quix_t *headerMessage(unsigned streamId, unsigned char sequence, const radioheader_t &header)
{
    quix_t *m = newMessage(kHeaderMessageLength, TypeStream);
    putLE16(m + 2, streamId);
    m[4] = sequence;
    m[5] = 0;
    std::memcpy(m + 6, &header, sizeof header);
    return m;
}

// The counter goes in byte 5, and the frame is copied from byte 6 into the 12 bytes left of the
// 18.
quix_t *voiceMessage(unsigned streamId, unsigned char position, unsigned char counter,
                     const voiceframe_t &frame)
{
    quix_t *m = newMessage(kVoiceMessageLength, TypeVoice);
    putLE16(m + 2, streamId);
    m[4] = position;
    m[5] = counter;
    std::memcpy(m + 6, &frame, sizeof frame);
    return m;
}

// All 50 bytes are zeroed first, so bytes 26 onward stay zero until setComfortNoise overwrites
// them.
void fillIdleCompPacket(unsigned char packet[kCompAudioLength])
{
    std::memset(packet, 0, kCompAudioLength);
    putFramingWord(packet, kCompAudioLength, TypeStream);
    std::memcpy(packet + 2, kIdleControl, sizeof kIdleControl);
}

void fillSilenceUnCompPacket(unsigned char packet[kUncompAudioLength])
{
    std::memset(packet, 0, kUncompAudioLength);
    putFramingWord(packet, kUncompAudioLength, TypeUncompAudio);
}

// Four bytes are the least that hold a framing word and an item. A 2-byte NAK therefore gives
// false even though it is of set type.
bool controlItem(const unsigned char *message, int length, unsigned *item)
{
    if (length < 4)
        return false;
    const int type = framedType(message);
    if (type != TypeSet && type != TypeRequest)
        return false;
    *item = readLE16(message + 2);
    return true;
}

// A reply to a host command comes back as a set-type message that carries the same item.
bool isReply(const unsigned char *message, int length, QuixItem item)
{
    unsigned got;
    return controlItem(message, length, &got) && framedType(message) == TypeSet && got == item;
}

// The text stops at the first NUL or at the end of the message. Example: 12 bytes with a NUL at
// offset 9 give the five bytes at offsets 4 to 8. A length of 4 or less gives an empty array.
QByteArray replyText(const unsigned char *message, int length)
{
    if (length <= 4)
        return QByteArray();
    const char *text = reinterpret_cast<const char *>(message + 4);
    const void *nul = std::memchr(text, 0, size_t(length - 4));
    const int n = nul ? int(static_cast<const char *>(nul) - text) : length - 4;
    return QByteArray(text, n);
}

bool readU8(const unsigned char *message, int length, int offset, unsigned *value)
{
    if (offset < 0 || offset + 1 > length)
        return false;
    *value = message[offset];
    return true;
}

bool readS8(const unsigned char *message, int length, int offset, int *value)
{
    if (offset < 0 || offset + 1 > length)
        return false;
    *value = static_cast<signed char>(message[offset]);
    return true;
}

// The test offset + 2 > length keeps the read inside the message. At offset 5 of a 7-byte message
// it reads bytes 5 and 6; at offset 6 it fails.
bool readS16(const unsigned char *message, int length, int offset, int *value)
{
    if (offset < 0 || offset + 2 > length)
        return false;
    *value = static_cast<short>(readLE16(message + offset));
    return true;
}

bool readU32(const unsigned char *message, int length, int offset, unsigned long *value)
{
    if (offset < 0 || offset + 4 > length)
        return false;
    *value = readLE32(message + offset);
    return true;
}

// The selector is in byte 4 and the version is little-endian in bytes 5 and 6, so the 7-byte
// minimum is the whole message.
bool readFirmwareVersion(const unsigned char *message, int length, int *selector, int *version)
{
    if (!isReply(message, length, FirmwareVersion) || length < 7)
        return false;
    *selector = message[4];
    *version = int(readLE16(message + 5));
    return true;
}

// The first four bytes must match exactly, so a longer report is not taken here; readStatusValues
// is the looser test.
bool isStatusReport(const unsigned char *message, int length)
{
    return length == kStatusReportLength && message[0] == 0x07 && message[1] == 0x20
        && message[2] == 0x90 && message[3] == 0x00;
}

bool readDeviceStatus(const unsigned char *message, int length, DeviceStatusReport *report)
{
    return isStatusReport(message, length) && readStatusValues(message, length, report);
}

// A value other than 0 or 1 reads as Unknown, and it is reported here as off.
bool readTransmitState(const unsigned char *message, int length, bool *on)
{
    if (length != 5 || message[0] != 0x05 || message[1] != 0x20 || message[2] != 0x18
        || message[3] != 0x01)
        return false;
    TransmitStateValue value;
    if (!readTransmitStateValue(message, length, &value))
        return false;
    *on = value == TransmitStateValue::On;
    return true;
}

bool readStatusValues(const unsigned char *message, int length, DeviceStatusReport *report)
{
    unsigned item;
    if (!controlItem(message, length, &item) || framedType(message) != TypeRequest
        || item != DeviceStatus || length < kStatusReportLength)
        return false;
    // rssi is read as signed, so the byte 0xF0 gives -16; squelch and room stay unsigned, from 0
    // to 255.
    report->rssi = static_cast<signed char>(message[4]);
    report->squelch = message[5];
    report->room = message[6];
    return true;
}

bool readTransmitStateValue(const unsigned char *message, int length, TransmitStateValue *value)
{
    unsigned item;
    if (!controlItem(message, length, &item) || framedType(message) != TypeRequest
        || item != TransmitState || length < 5)
        return false;
    *value = message[4] == 1 ? TransmitStateValue::On
        : message[4] == 0    ? TransmitStateValue::Off
                             : TransmitStateValue::Unknown;
    return true;
}

bool isDataRequest(const unsigned char *message, int length)
{
    return length == kDataRequestLength && message[0] == 0x04 && message[1] == 0x60
        && message[2] == 0x03;
}

bool isNak(const unsigned char *message, int length)
{
    return length == 2 && message[0] == 0x02 && message[1] == 0x00;
}

bool isRunState(const unsigned char *message, int length)
{
    return length == 5 && message[0] == 5 && (message[1] == 0x00 || message[1] == 0x20)
        && message[2] == 0x18 && message[3] == 0x00;
}

// The type-5 header message and the type-3 header-transmitted notice share this 47-byte layout and
// are read alike. Byte 5 is skipped.
bool readHeaderMessage(const unsigned char *message, int length, unsigned *streamId,
                       unsigned char *sequence, radioheader_t *header)
{
    // The length passed must cover the framing word's 47, so a buffer that holds several messages
    // is read only when its first message is a header.
    if (length < kHeaderMessageLength || framedLength(message) != kHeaderMessageLength)
        return false;
    const int type = framedType(message);
    if (type != TypeStream && type != TypeData)
        return false;
    *streamId = readLE16(message + 2);
    *sequence = message[4];
    std::memcpy(header, message + 6, sizeof *header);
    return true;
}

// Byte 5, the counter that voiceMessage writes, is not returned.
bool readVoiceMessage(const unsigned char *message, int length, unsigned *streamId,
                      unsigned char *position, voiceframe_t *frame)
{
    if (length < kVoiceMessageLength || framedLength(message) != kVoiceMessageLength
        || framedType(message) != TypeVoice)
        return false;
    *streamId = readLE16(message + 2);
    *position = message[4];
    std::memcpy(frame, message + 6, sizeof *frame);
    return true;
}

} // namespace quix
