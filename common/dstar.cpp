/*
 * Builds and checks D-STAR radio headers and slow data, and dumps headers and gateway records to
 * the console. Header fields are fixed-width, blank-padded byte runs filled by putField, and
 * makeStationHeader finishes its header with setHeaderCRC. That checksum is the X.25 CRC over the
 * first 39 bytes, stored low byte first, optionally with each byte's bits reversed. Slow data of
 * the first superframe is built position by position and then XOR-scrambled. The dump functions
 * format fields as Latin-1 and hand each line whole to writeConsole.
 */
#include "dstar.h"

#include "consolewriter.h"

#include <cstring>

namespace dstar {

const unsigned char kFrameSync[3] = {0x55, 0x2D, 0x16};
const unsigned char kFiller[3] = {0x66, 0x66, 0x66};
const unsigned char kFillerScrambled[3] = {0x16, 0x29, 0xF5};
const unsigned char kPattern55[3] = {0x55, 0x55, 0x55};
const unsigned char kEndVoice[3] = {0x55, 0xC8, 0x7A};
const voiceframe_t kEndFrame = {{0x55, 0xC8, 0x7A, 0, 0, 0, 0, 0, 0}, {0, 0, 0}};

void putField(char *field, int width, const QByteArray &bytes)
{
    // width must not be negative; n never exceeds width, so the blank run is never negative, and
    // no terminator is written: "AB" into a width of 8 becomes "AB" and six blanks.
    const int n = qMin(width, int(bytes.size()));
    std::memcpy(field, bytes.constData(), size_t(n));
    std::memset(field + n, ' ', size_t(width - n));
}

QByteArray utf8Field(const QString &text, int width)
{
    QByteArray bytes = text.toUtf8();
    if (bytes.size() <= width)
        return bytes;
    // bytes[cut] is in range because size is above width. cut starts at the first byte left out,
    // and while that byte is a continuation byte its character began earlier, so cut backs up to
    // the lead byte. Example: width 8 and "ABCDEFGé" is 9 bytes with é at 7-8; bytes[8] is a
    // continuation, cut becomes 7 and seven bytes are returned.
    int cut = width;
    // Back off over continuation bytes so no character is split.
    while (cut > 0 && (static_cast<unsigned char>(bytes[cut]) & 0xC0) == 0x80)
        --cut;
    return bytes.left(cut);
}

void makeStationHeader(radioheader_t *header, const QString &mycall)
{
    header->flag1 = header->flag2 = header->flag3 = 0;
    // Eight bytes of "DIRECT  ", without its terminator.
    std::memcpy(header->rpt2, kDirect, 8);
    std::memcpy(header->rpt1, kDirect, 8);
    std::memcpy(header->ur, kCQCQCQ, 8);
    putField(header->my, 8, utf8Field(mycall, 8));
    std::memcpy(header->mysuffix, kStationSuffix, 4);
    // The checksum covers bytes 0-38, so it is computed after every field is filled; the station
    // header carries it in the ordinary, not bit-reversed, form.
    setHeaderCRC(header, false);
}

bool isEndFrame(const voiceframe_t *frame)
{
    return std::memcmp(frame->voice, kEndVoice, 3) == 0 && frame->data[0] == 0
        && frame->data[1] == 0 && frame->data[2] == 0;
}

void markEndFrame(voiceframe_t *frame)
{
    std::memcpy(frame->voice, kEndVoice, 3);
    std::memset(frame->data, 0, 3);
}

void firstSuperframeSlowData(const char *usermessage, int position, unsigned char out[3])
{
    // Position 0 returns the sync pattern before the scrambling at the end.
    if (position == 0) {
        std::memcpy(out, kFrameSync, 3);
        return;
    }
    // Positions 1-8 carry the message in four 5-byte blocks, two positions per block, so
    // usermessage must hold at least 20 bytes. An odd position sends tag 0x40 + block and two
    // characters, an even one the other three. Example: position 3 is block 1, giving 0x41,
    // message[5], message[6]; position 4 gives message[7] to message[9].
    if (usermessage && position >= 1 && position <= 8) {
        const int block = (position - 1) / 2;
        if ((position & 1) == 1) {
            out[0] = static_cast<unsigned char>(0x40 + block);
            out[1] = static_cast<unsigned char>(usermessage[block * 5]);
            out[2] = static_cast<unsigned char>(usermessage[block * 5 + 1]);
        } else {
            out[0] = static_cast<unsigned char>(usermessage[block * 5 + 2]);
            out[1] = static_cast<unsigned char>(usermessage[block * 5 + 3]);
            out[2] = static_cast<unsigned char>(usermessage[block * 5 + 4]);
        }
    } else {
        // Positions 9-20, and positions 1-8 when there is no message, send filler.
        std::memcpy(out, kFiller, 3);
    }
    scrambleSlowData(out);
}

QByteArray makeUserMessage(const QString &text)
{
    QByteArray message = text.toLatin1().left(kUserMessageLength);
    // Appends nothing when the text already filled 20 bytes.
    message.append(kUserMessageLength - message.size(), ' ');
    return message;
}

} // namespace dstar

unsigned short headerCRC(const radioheader_t *header)
{
    // Reads the struct as raw bytes, relying on its 41-byte layout with no padding, which dstar.h
    // asserts.
    const unsigned char *bytes = reinterpret_cast<const unsigned char *>(header);
    unsigned crc = 0xFFFF;
    for (int i = 0; i < 39; ++i) {
        unsigned char b = bytes[i];
        // Each byte goes in least significant bit first against the reflected polynomial 0x8408;
        // the register starts at 0xFFFF and is inverted at the end.
        for (int bit = 0; bit < 8; ++bit, b >>= 1) {
            if ((b ^ crc) & 1)
                crc = (crc >> 1) ^ 0x8408;
            else
                crc >>= 1;
        }
    }
    return static_cast<unsigned short>(crc ^ 0xFFFF);
}

namespace {

unsigned char reverseBits(unsigned char b)
{
    unsigned char r = 0;
    for (int i = 0; i < 8; ++i)
        if (b & (1 << i))
            r |= static_cast<unsigned char>(0x80 >> i);
    return r;
}

void crcBytes(const radioheader_t *header, bool bitReversed, unsigned char out[2])
{
    // Example: a CRC of 0x1234 gives 34 12, and bit-reversed 2C 48.
    const unsigned short crc = headerCRC(header);
    out[0] = static_cast<unsigned char>(crc & 0xFF);
    out[1] = static_cast<unsigned char>(crc >> 8);
    if (bitReversed) {
        out[0] = reverseBits(out[0]);
        out[1] = reverseBits(out[1]);
    }
}

QString chars(const char *p, int n)
{
    return QString::fromLatin1(p, n);
}

} // namespace

void setHeaderCRC(radioheader_t *header, bool bitReversed)
{
    crcBytes(header, bitReversed, header->crc);
}

bool checkHeaderCRC(const radioheader_t *header, bool bitReversed)
{
    unsigned char expected[2];
    crcBytes(header, bitReversed, expected);
    // Recomputes in the requested form and compares both bytes, so a checksum stored in the other
    // form reads as a mismatch.
    return header->crc[0] == expected[0] && header->crc[1] == expected[1];
}

void scrambleSlowData(unsigned char *data)
{
    // XOR is its own inverse, so a second call restores the bytes.
    data[0] ^= 0x70;
    data[1] ^= 0x4F;
    data[2] ^= 0x93;
}

namespace {

QString headerText(const radioheader_t *h, bool bitReversed)
{
    // Each field is shown as its raw bytes, the full width with padding, followed by the stored
    // checksum and the checkHeaderCRC verdict.
    return QString::asprintf("hdr f %02x:%02x:%02x r2 ", h->flag1, h->flag2, h->flag3)
        + chars(h->rpt2, 8) + QLatin1String(" r1 ") + chars(h->rpt1, 8) + QLatin1String(" ur ")
        + chars(h->ur, 8) + QLatin1String(" my ") + chars(h->my, 8) + QLatin1Char('/')
        + chars(h->mysuffix, 4)
        + QString::asprintf(" fc %02x%02x %s", h->crc[0], h->crc[1],
                            checkHeaderCRC(h, bitReversed) ? "OK" : "BAD");
}

} // namespace

void printHeader(const radioheader_t *header, bool bitReversed)
{
    writeConsole(headerText(header, bitReversed) + QLatin1Char('\n'));
}

void printGatewayPacket(const unsigned char *record, int length, bool bitReversed)
{
    // Line by line, each written whole.
    const bool isHeader = length >= 5 && record[4] == 0x10;
    // A header record is 15 bytes of prefix plus the 41-byte header (56), a voice record 15 plus a
    // 12-byte frame (27). A record under 5 bytes cannot be a header and is held to 27. A short
    // record gets one line and nothing more is read.
    if (length < (isHeader ? 56 : 27)) {
        writeConsole(QLatin1String("gwvdproto short record, ") + QString::number(length)
                     + QLatin1String(" bytes\n"));
        return;
    }
    writeConsole(QLatin1String("gwvdproto m ") + chars(reinterpret_cast<const char *>(record), 4)
                 + QString::asprintf(" type %02x typeext %02x:%02x:%02x\n", record[4], record[5],
                                     record[6], record[7]));
    // orig and strid are little-endian 16-bit fields, printed high byte first so each reads as one
    // hex number.
    writeConsole(QString::asprintf("  cmd12 strhdr %02x orig %02x%02x modid %02x strid %02x%02x "
                                   "strseq %02x\n",
                                   record[8], record[10], record[9], record[11], record[13],
                                   record[12], record[14]));
    if (isHeader) {
        const auto *h = reinterpret_cast<const radioheader_t *>(record + 15);
        writeConsole(QLatin1String("    ") + headerText(h, bitReversed) + QLatin1Char('\n'));
    } else {
        const unsigned char *v = record + 15;
        // Slow data is descrambled in a copy, leaving record untouched; it is shown raw,
        // descrambled, and as characters with anything outside printable ASCII shown as '.'.
        unsigned char d[3] = {v[9], v[10], v[11]};
        scrambleSlowData(d);
        auto printable = [](unsigned char c) { return (c >= 0x20 && c <= 0x7E) ? char(c) : '.'; };
        writeConsole(QString::asprintf("    vd v %02x:%02x:%02x:%02x:%02x:%02x:%02x:%02x:%02x d "
                                       "%02x:%02x:%02x (%02x:%02x:%02x) |%c%c%c|\n",
                                       v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9],
                                       v[10], v[11], d[0], d[1], d[2], printable(d[0]),
                                       printable(d[1]), printable(d[2])));
    }
}
