#ifndef TARNWICK_GWVD_H
#define TARNWICK_GWVD_H

#include "gwvdproto.h"

#include <QByteArray>
#include <QList>
#include <QString>

// The gateway's datagrams: builders of what the client sends, and checked
// readers of what it receives. Every datagram opens with the framing word;
// readers take the datagram's bytes and size and never read past them.
namespace gwvd {

// Control packets and requests to the gateway, framed.
QByteArray connectRequest();
QByteArray disconnectRequest();
QByteArray keepalive();
// The 28-byte login: each field 8-bit, cut to 8 bytes, the rest 0x00.
QByteArray loginPacket(const QString &callsign, const QString &extra, const QString &serial);
// The five information requests, in the order they are sent.
QList<QByteArray> informationRequests();

// A header record (type 0x10) framed as a 58-byte packet; any other record as
// a 29-byte voice packet.
QByteArray voiceDataPacket(const gwvdproto_t &record);
// Whether a framed packet carries a voice record (type byte 0x20).
bool isVoicePacket(const QByteArray &packet);

// A whole 56-byte header record from callsign texts (each up to its NUL, cut
// to its field), with a random stream id and a fresh checksum.
void buildHeaderPacket(gwvdproto_t *record, uchar flag1, uchar flag2, uchar flag3, const char *my,
                       const char *suffix, const char *ur, const char *rpt1, const char *rpt2);
// A 48-byte header cmd12_t from a radio header, with a random stream id and a
// recomputed checksum.
void buildHeaderFromRadioHeader(cmd12_t *cmd, const radioheader_t *header);
// A voice record (type 0x20) of one frame of the stream whose header record
// is header: its "DSVT", type extension and stream-header bytes, then the
// stream id, the sequence byte and the frame. Only the 27 bytes of the voice
// record are written.
void buildVoiceRecord(gwvdproto_t *record, const gwvdproto_t &header, unsigned streamId,
                      unsigned char sequence, const voiceframe_t &frame);
// A record's stream id in the byte order of the device's messages.
inline unsigned streamId(const cmd12_t &cmd) { return cmd.strid[0] | (unsigned(cmd.strid[1]) << 8); }
inline void setStreamId(cmd12_t *cmd, unsigned id)
{
    cmd->strid[0] = static_cast<unsigned char>(id & 0xFF);
    cmd->strid[1] = static_cast<unsigned char>((id >> 8) & 0xFF);
}

// What a received datagram is, by its size and framing word.
enum class Kind {
    Short,          // fewer than 2 bytes
    LengthMismatch, // framed length differs from the size
    Control,        // type 0
    UnknownType,    // types 1 and 2
    Ignored,        // types 3, 5 and 7
    VoiceData,      // type 4
    LoginReply,     // type 6, length 8, code 04 00
    Information,    // any other type 6
};
// *type is the framed type (for Kind::UnknownType's log line).
Kind classify(const unsigned char *p, int size, int *type);

enum class Control { Other, ConnectAck, DisconnectAck };
Control readControl(const unsigned char *p, int length);

enum class Login { Accepted, Failed, Busy, Unknown };
// A login reply (Kind::LoginReply); *canTransmit is set for an accepted one.
Login readLoginReply(const unsigned char *p, int length, bool *canTransmit);

enum class VoiceData {
    Header,        // 58 bytes: *record holds the 48-byte cmd12_t
    Voice,         // 29 or 32 bytes: *record holds the 19-byte cmd12_t
    InvalidHeader, // 58 bytes, not a "DSVT" header record
    InvalidVoice,  // 29 or 32 bytes, not a "DSVT" voice record
    UnknownLength,
};
// *recordLength is 48 or 19 for Header and Voice.
VoiceData readVoiceData(const unsigned char *p, int length, cmd12_t *record, int *recordLength);

// A type-6 packet other than the login reply.
struct Information
{
    enum Kind {
        None,               // matches no reply
        TextMessage,        // text
        UnlabelledMessage,  // text of a message without the "gwmsg=" label
        UserUpdate,         // text the callsign, repeater
        SoftwareVersion,    // text
        LinkedRepeaters,    // table of 20-byte entries
        Brennochs,          // table of 20-byte entries
        LastHeard,          // table of 24-byte entries
        Time,               // unixTime, text
        RemoteReceiverReport, // streamId, packetCount
    };
    Kind kind = None;
    QString text;
    QString repeater;
    const unsigned char *table = nullptr; // inside the packet
    int tableSize = 0;                    // bytes of the entry area
    int entrySize = 0;
    unsigned long unixTime = 0;
    unsigned streamId = 0;
    unsigned long packetCount = 0;

    // Tables: the whole entries, and the bytes beyond them (a bad reply when not 0).
    int entries() const { return entrySize ? tableSize / entrySize : 0; }
    int extra() const { return entrySize ? tableSize % entrySize : 0; }
};
Information readInformation(const unsigned char *p, int length);

} // namespace gwvd

#endif
