#ifndef TARNWICK_QUIX_H
#define TARNWICK_QUIX_H

#include "dstar.h"

#include <QByteArray>

// One message of the access point's serial protocol, framing word included, as a
// heap array of exactly its length. Whoever holds the pointer frees it with delete[].
typedef unsigned char quix_t;

enum QuixItem : unsigned short {
    DeviceName = 0x0001,
    SerialNumber = 0x0002,
    FirmwareVersion = 0x0004,
    RunState = 0x0018,
    RxFrequency = 0x0020,
    ModulationMode = 0x0028,
    SquelchLevel = 0x0080,
    DeviceStatus = 0x0090,
    TransmitState = 0x0118,
    TxFrequency = 0x0120,
    TxPowerLevel = 0x0138,
    TxRxFrequency = 0x0220,
    FrequencyRange = 0x0230,
};

namespace quix {

enum MessageType {
    TypeSet = 0,       // host sets an item; device replies, NAK
    TypeRequest = 1,   // host requests an item; device reports one
    TypeData = 3,      // data request, header-transmitted notice, keep-alive
    TypeUncompAudio = 4,
    TypeStream = 5,    // radio header messages and compressed audio packets
    TypeVoice = 6,
    TypeBitstream = 7, // never exchanged with the device
};

constexpr int kHeaderMessageLength = 47;
constexpr int kVoiceMessageLength = 18;
constexpr int kCompAudioLength = 50;
constexpr int kUncompAudioLength = 322;
constexpr int kStatusReportLength = 7;
constexpr int kDataRequestLength = 4;
constexpr unsigned char kHeaderSequence = 0x80;

// Lengths a received framing word may carry; anything else is a framing error.
inline bool isAcceptedLength(int length)
{
    return (length >= 2 && length <= 20) || length == 47 || length == 50 || length == 322;
}

// The length in a message's framing word.
int messageLength(const quix_t *message);

// Finding the way back into the stream after a framing error.
// The length of the message that starts at bytes when it is one the access
// point sends (its length and type, and the item or code where the message has
// one); 0 when none starts there; -1 when fewer bytes are held than it takes to tell.
int deviceMessageLength(const unsigned char *bytes, int available);

enum SyncCheck { NoSync, SyncFound, SyncNeedsMore };
constexpr int kSyncRun = 3;
// Whether bytes start a run of such messages back to back, kSyncRun of them or
// as many as the bytes hold. With whole, every message of the run must be
// complete and a shorter run must end exactly with the bytes; otherwise the
// run may end in a message not yet complete. SyncNeedsMore: too few bytes to
// judge the first message.
SyncCheck syncAt(const unsigned char *bytes, int available, bool whole);

// A zeroed message of length bytes with its framing word set.
quix_t *newMessage(int length, int type);
quix_t *copyMessage(const unsigned char *bytes, int length);

// Host messages.
quix_t *requestItem(QuixItem item);
quix_t *requestFirmwareVersion(int selector); // 0 boot, 1 application
quix_t *setModulationMode(int mode);           // 0 FM, 1 GMSK
quix_t *setRxFrequency(unsigned long hz);
quix_t *setTxFrequency(unsigned long hz);
quix_t *setSquelchLevel(int level);
quix_t *setTxPowerLevel(int level);
quix_t *runStateCommand(bool start);
quix_t *keepAlive();
quix_t *headerMessage(unsigned streamId, unsigned char sequence, const radioheader_t &header);
quix_t *voiceMessage(unsigned streamId, unsigned char position, unsigned char counter,
                     const voiceframe_t &frame);

// The fixed answers of the audio flow.
void fillIdleCompPacket(unsigned char packet[kCompAudioLength]);
void fillSilenceUnCompPacket(unsigned char packet[kUncompAudioLength]);
extern const unsigned char kSilenceFrame[9];

// Readers. Each takes the bytes available and never reads past them; false when
// the message is too short or is not the kind asked for.
bool controlItem(const unsigned char *message, int length, unsigned *item);
bool isReply(const unsigned char *message, int length, QuixItem item);
QByteArray replyText(const unsigned char *message, int length); // from byte 4 up to a NUL
bool readU8(const unsigned char *message, int length, int offset, unsigned *value);
bool readS8(const unsigned char *message, int length, int offset, int *value);
bool readS16(const unsigned char *message, int length, int offset, int *value);
bool readU32(const unsigned char *message, int length, int offset, unsigned long *value);
bool readFirmwareVersion(const unsigned char *message, int length, int *selector, int *version);

struct DeviceStatusReport {
    int rssi;
    unsigned squelch;
    unsigned room;
};
bool readDeviceStatus(const unsigned char *message, int length, DeviceStatusReport *report);
bool readTransmitState(const unsigned char *message, int length, bool *on);
// The same two reports as the worker's dispatcher takes them: any report
// (type 1) of the item that holds the bytes read; a longer one is read as far
// as those go. The two above take only the exact message.
bool readStatusValues(const unsigned char *message, int length, DeviceStatusReport *report);
enum class TransmitStateValue { Off, On, Unknown };
bool readTransmitStateValue(const unsigned char *message, int length, TransmitStateValue *value);
bool isStatusReport(const unsigned char *message, int length);
bool isDataRequest(const unsigned char *message, int length);
bool isNak(const unsigned char *message, int length);
bool isRunState(const unsigned char *message, int length);

// Header messages (2F A0) and header-transmitted notices (2F 60).
bool readHeaderMessage(const unsigned char *message, int length, unsigned *streamId,
                       unsigned char *sequence, radioheader_t *header);
bool readVoiceMessage(const unsigned char *message, int length, unsigned *streamId,
                      unsigned char *position, voiceframe_t *frame);

// The same, as one value each.
struct HeaderMessage {
    unsigned streamId;
    unsigned char sequence;
    radioheader_t header;
};
struct VoiceMessage {
    unsigned streamId;
    unsigned char position; // bit 6 included
    voiceframe_t frame;
};
inline bool readHeaderMessage(const unsigned char *message, int length, HeaderMessage *out)
{
    return readHeaderMessage(message, length, &out->streamId, &out->sequence, &out->header);
}
inline bool readVoiceMessage(const unsigned char *message, int length, VoiceMessage *out)
{
    return readVoiceMessage(message, length, &out->streamId, &out->position, &out->frame);
}

} // namespace quix

#endif
