/*
 * Builds the datagrams the client sends to the gateway and reads the ones it gets back. Builders
 * either return a framed QByteArray or fill a gwvdproto_t or cmd12_t in place. A stream starts
 * with a header record from buildHeaderPacket or buildHeaderFromRadioHeader, then gets one record
 * per frame from buildVoiceRecord, which copies the header's fixed bytes. On receipt, classify
 * checks the framed length against the datagram size before anything else. Only then do the
 * readers for each kind look at the bytes, each testing the length before the offsets it reads.
 */
#include "gwvd.h"

#include "framing.h"

#include <QRandomGenerator>

#include <cstring>

namespace gwvd {

namespace {

// Appends byte by byte, so 0x00 entries are kept; building from a C string would stop at the first
// of them.
QByteArray bytes(std::initializer_list<unsigned char> list)
{
    QByteArray out;
    for (unsigned char b : list)
        out += char(b);
    return out;
}

// Writes up to width bytes or up to text's NUL, whichever comes first, and never writes a
// terminator. The rest of the field keeps whatever the caller put there; for example "AB" in an
// 8-byte field writes 2 bytes and leaves 6. A null text leaves the field untouched.
void copyField(char *field, int width, const char *text)
{
    if (!text)
        return;
    for (int i = 0; i < width && text[i] != '\0'; ++i)
        field[i] = text[i];
}

void putRandomStreamId(unsigned char *strid)
{
    // Only 16 of the 32 random bits are used: bits 8 to 15 go into strid[0] and bits 0 to 7 into
    // strid[1].
    const quint32 id = QRandomGenerator::global()->generate();
    strid[0] = static_cast<unsigned char>((id >> 8) & 0xFF);
    strid[1] = static_cast<unsigned char>(id & 0xFF);
}

// Text of bytes from..length-2 (the last byte is not part of it); empty when
// the packet is too short.
QString textOf(const unsigned char *p, int length, int from)
{
    // For length 20 and from 10, n is 9, so bytes 10 to 18 are read and byte 19 is left out. When
    // length is at most from + 1, n is 0 or less and the text is empty.
    const int n = length - 1 - from;
    return n > 0 ? QString::fromLocal8Bit(reinterpret_cast<const char *>(p + from), n) : QString();
}

void setTable(Information *info, Information::Kind kind, const unsigned char *p, int length, int from,
              int entrySize)
{
    info->kind = kind;
    // The table points into the packet rather than holding a copy, so it is valid only while the
    // caller's packet bytes live. Unlike textOf, tableSize counts through to the last byte.
    info->table = p + from;
    info->tableSize = length - from;
    info->entrySize = entrySize;
}

} // namespace

QByteArray connectRequest()
{
    return bytes({0x05, 0x00, 0x18, 0x00, 0x01});
}

QByteArray disconnectRequest()
{
    return bytes({0x05, 0x00, 0x18, 0x00, 0x00});
}

QByteArray keepalive()
{
    return bytes({0x03, 0x60, 0x00});
}

QByteArray loginPacket(const QString &callsign, const QString &extra, const QString &serial)
{
    // Starts as 28 zero bytes framed as a type-6 packet. The three fields go at offsets 4, 12 and
    // 20, and each is cut to 8 Latin-1 bytes. replace() swaps in exactly as many bytes as it
    // removes, so the size stays 28; a 5-byte callsign leaves bytes 9 to 11 at zero.
    QByteArray login(28, '\0');
    putFramingWord(reinterpret_cast<unsigned char *>(login.data()), 28, 6);
    login[2] = 0x04;
    const QByteArray fields[3] = {callsign.toLatin1().left(8), extra.toLatin1().left(8),
                                  serial.toLatin1().left(8)};
    for (int f = 0; f < 3; ++f)
        login.replace(4 + 8 * f, int(fields[f].size()), fields[f]);
    return login;
}

QList<QByteArray> informationRequests()
{
    QList<QByteArray> requests;
    // Builds one 4-byte request per code, in the listed order.
    for (unsigned char code : {0x03, 0x05, 0x06, 0x07, 0x08})
        requests << bytes({0x04, 0xC0, code, 0x00});
    return requests;
}

QByteArray voiceDataPacket(const gwvdproto_t &record)
{
    // A header-type record gives 56 + 2 = 58 bytes; any other type gives 27 + 2 = 29. Only the
    // first recordLength bytes of the record are copied, so the unused tail of a voice record's
    // union is not sent. The uninitialized buffer is fully written: two framing bytes, then the
    // record.
    const int recordLength = record.type == kHeaderType ? kHeaderRecordLength : kVoiceRecordLength;
    QByteArray packet(recordLength + 2, Qt::Uninitialized);
    unsigned char *b = reinterpret_cast<unsigned char *>(packet.data());
    putFramingWord(b, recordLength + 2, 4);
    std::memcpy(b + 2, &record, size_t(recordLength));
    return packet;
}

bool isVoicePacket(const QByteArray &packet)
{
    // Byte 6 is the record's type byte, after the 2 framing bytes and the 4 of "DSVT". The size
    // test keeps at(6) in range.
    return packet.size() > 6 && static_cast<unsigned char>(packet.at(6)) == kVoiceType;
}

void buildHeaderPacket(gwvdproto_t *record, uchar flag1, uchar flag2, uchar flag3, const char *my,
                       const char *suffix, const char *ur, const char *rpt1, const char *rpt2)
{
    // Zeroing first leaves every byte not set below, such as orig[0] and typeext[0] and [2], at 0.
    std::memset(record, 0, sizeof(gwvdproto_t));
    std::memcpy(record->m, "DSVT", 4);
    record->type = kHeaderType;
    record->typeext[1] = 0x81;
    cmd12_t *c = &record->cmd12;
    c->strhdr = 0x20;
    c->orig[1] = 0x01;
    c->modid = 0x02;
    putRandomStreamId(c->strid);
    c->strseq = kHeaderFlag;

    radioheader_t *h = &c->header;
    h->flag1 = flag1;
    h->flag2 = flag2;
    h->flag3 = flag3;
    // Fills the 36 bytes from rpt2 on with spaces. The copyField calls below then overwrite only
    // as much of each field as their text covers, so shorter callsigns end up space-padded.
    std::memset(h->rpt2, ' ', 8 * 4 + 4);
    copyField(h->rpt2, 8, rpt2);
    copyField(h->rpt1, 8, rpt1);
    copyField(h->ur, 8, ur);
    copyField(h->my, 8, my);
    copyField(h->mysuffix, 4, suffix);
    // The checksum is set last, once every header byte is in place.
    setHeaderCRC(h, false);
}

// Fills only the cmd12_t; the caller supplies the surrounding "DSVT" bytes. The header is copied
// whole and its checksum is then recomputed, replacing the one it came with.
void buildHeaderFromRadioHeader(cmd12_t *cmd, const radioheader_t *header)
{
    cmd->strhdr = 0x20;
    cmd->orig[0] = 0x00;
    cmd->orig[1] = 0x01;
    cmd->modid = 0x02;
    putRandomStreamId(cmd->strid);
    cmd->strseq = kHeaderFlag;
    std::memcpy(&cmd->header, header, sizeof(radioheader_t));
    setHeaderCRC(&cmd->header, false);
}

void buildVoiceRecord(gwvdproto_t *record, const gwvdproto_t &header, unsigned streamId,
                      unsigned char sequence, const voiceframe_t &frame)
{
    // Takes the stream id from streamId, not from header. Bytes of the union beyond the voice
    // frame are left as they were.
    std::memcpy(record->m, header.m, sizeof record->m);
    record->type = kVoiceType;
    std::memcpy(record->typeext, header.typeext, sizeof record->typeext);
    cmd12_t *c = &record->cmd12;
    c->strhdr = header.cmd12.strhdr;
    std::memcpy(c->orig, header.cmd12.orig, sizeof c->orig);
    c->modid = header.cmd12.modid;
    setStreamId(c, streamId);
    c->strseq = sequence;
    c->frame = frame;
}

Kind classify(const unsigned char *p, int size, int *type)
{
    *type = -1;
    // Fewer than 2 bytes cannot hold the framing word. A framed length that differs from the size,
    // whether the datagram is cut short or carries extra bytes, gives LengthMismatch before the
    // type is read. *type stays -1 in both cases.
    if (size < 2)
        return Kind::Short;
    const int length = framedLength(p);
    if (length != size)
        return Kind::LengthMismatch;
    *type = framedType(p);
    switch (*type) {
    case 0:
        return Kind::Control;
    case 1:
    case 2:
        return Kind::UnknownType;
    case 4:
        return Kind::VoiceData;
    case 6:
        // An 8-byte type-6 packet with 04 00 in bytes 2 and 3 is a login reply. The same packet
        // with 03 in byte 2 falls to Information.
        return length == 8 && p[2] == 0x04 && p[3] == 0x00 ? Kind::LoginReply : Kind::Information;
    default:
        return Kind::Ignored;
    }
}

Control readControl(const unsigned char *p, int length)
{
    // Only a 5-byte packet with these two code bytes counts; byte 4 then decides which
    // acknowledgement it is.
    if (length != 5 || p[2] != 0x18 || p[3] != 0x00)
        return Control::Other;
    if (p[4] == 0x01)
        return Control::ConnectAck;
    if (p[4] == 0x00)
        return Control::DisconnectAck;
    return Control::Other;
}

Login readLoginReply(const unsigned char *p, int length, bool *canTransmit)
{
    // Length 8 covers the 4-byte comparisons at bytes 4 to 7. *canTransmit is written only for an
    // accepted reply, and is set when the byte after "OKR" is 'W'.
    if (length < 8)
        return Login::Unknown;
    if (std::memcmp(p + 4, "OKR", 3) == 0) {
        *canTransmit = p[7] == 'W';
        return Login::Accepted;
    }
    if (std::memcmp(p + 4, "FAIL", 4) == 0)
        return Login::Failed;
    if (std::memcmp(p + 4, "BUSY", 4) == 0)
        return Login::Busy;
    return Login::Unknown;
}

VoiceData readVoiceData(const unsigned char *p, int length, cmd12_t *record, int *recordLength)
{
    // Byte 16 is strseq: 2 framing bytes, 8 of "DSVT", type and type extension, then 6 of cmd12_t.
    // The 17-byte minimum keeps it in range.
    const bool dsvt = length >= 17 && std::memcmp(p + 2, "DSVT", 4) == 0;
    if (length == kHeaderPacketLength) {
        // A header needs the header flag set in strseq; a voice record needs it clear.
        if (!dsvt || p[6] != kHeaderType || !(p[16] & kHeaderFlag))
            return VoiceData::InvalidHeader;
        *recordLength = kHeaderCmd12Length;
    } else if (length == kVoicePacketLength || length == kVoicePacketLength + 3) {
        if (!dsvt || p[6] != kVoiceType || (p[16] & kHeaderFlag))
            return VoiceData::InvalidVoice;
        *recordLength = kVoiceCmd12Length;
    } else {
        return VoiceData::UnknownLength;
    }
    // The record is zeroed first, so a voice record's unused union tail reads 0. Copying starts at
    // byte 10, after the framing and the 8 leading record bytes. Only 19 bytes are taken from a
    // voice packet, so the 3 extra bytes of a 32-byte one are ignored.
    std::memset(record, 0, sizeof(cmd12_t));
    std::memcpy(record, p + 10, size_t(*recordLength));
    return *recordLength == kHeaderCmd12Length ? VoiceData::Header : VoiceData::Voice;
}

Information readInformation(const unsigned char *p, int length)
{
    Information info;
    if (length < 4)
        return info;
    const unsigned char c0 = p[2], c1 = p[3];
    // Branches are tried in order and the first match wins. For example, a 24-byte 03 00 reply is
    // a UserUpdate, and only other lengths of that code are a SoftwareVersion. Message text starts
    // at byte 10 whether or not the label is there. A 6-to-9-byte message is unlabelled and has
    // empty text.
    if (length > 5 && c0 == 0x10 && c1 == 0x00) {
        info.text = textOf(p, length, 10);
        const bool labelled = length >= 10 && std::memcmp(p + 4, "gwmsg=", 6) == 0;
        info.kind = labelled ? Information::TextMessage : Information::UnlabelledMessage;
    } else if (length == 24 && c0 == 0x03 && c1 == 0x00) {
        info.kind = Information::UserUpdate;
        info.text = QString::fromLocal8Bit(reinterpret_cast<const char *>(p + 4), 8);
        info.repeater = QString::fromLocal8Bit(reinterpret_cast<const char *>(p + 12), 8);
    } else if (length > 4 && c0 == 0x03 && c1 == 0x00) {
        info.kind = Information::SoftwareVersion;
        info.text = textOf(p, length, 4);
    } else if (length > 7 && c0 == 0x05 && c1 <= 0x01) {
        setTable(&info, Information::LinkedRepeaters, p, length, 8, int(sizeof(linktable_t)));
    } else if (length > 7 && (c0 == 0x01 || c0 == 0x06) && c1 == 0x00) {
        setTable(&info, Information::Brennochs, p, length, 8, int(sizeof(dngltable_t)));
    } else if (length > 9 && c0 == 0x07 && c1 == 0x00) {
        setTable(&info, Information::LastHeard, p, length, 10, int(sizeof(lastheardtable_t)));
    } else if (length > 8 && c0 == 0x08 && c1 == 0x00) {
        info.kind = Information::Time;
        // unixTime is readLE32 of bytes 4 to 7, and the text runs from byte 8. A packet that
        // matches no branch returns kind None.
        info.unixTime = readLE32(p + 4);
        info.text = textOf(p, length, 8);
    } else if (length == 10 && c0 == 0x0B && c1 == 0x00) {
        info.kind = Information::RemoteReceiverReport;
        info.streamId = readLE16(p + 4);
        info.packetCount = readLE32(p + 6);
    }
    return info;
}

} // namespace gwvd
