/*
 * Builds and parses the text lines of a recording file. Formatter turns gateway records and device
 * messages into fixed-column lines from shared helpers for the stream, header and voice parts;
 * record lines start with a wall-clock time stamp and the milliseconds since the previous stamp.
 * parseRecordLine reads a record line back: it checks each separator column before decoding hex
 * bytes and copying the callsign fields. MessageWindow rewrites the slow data of played frames
 * from open() until a frame at position 0x14.
 */
#include "dvrecfile.h"

#include <cstdio>
#include <cstring>

namespace dvrec {

namespace {

constexpr int kRecordHeaderLength = 48; // cmd12_t with its radio header
constexpr int kRecordVoiceLength = 19;  // cmd12_t with one voice frame
constexpr int kRecordExtraLength = 22;  // a voice record with three more bytes

// The tags parseRecordLine accepts; a record part whose first three characters match none of them
// is UnknownType. formatRecordLine writes whatever tag it is given.
const char *const kTags[] = {"c2g", "g2c", "i2a", "a2i", "a2a", "dpi", "idp", "i2g", "g2i"};

char printable(unsigned char c)
{
    // Any byte outside 0x20..0x7E, such as 0x00 or 0x80, becomes kPlaceholder, so each byte takes
    // exactly one column.
    return (c >= 0x20 && c <= 0x7E) ? char(c) : kPlaceholder;
}

// Exactly width characters of a fixed-width field; a NUL does not end it.
void appendField(QByteArray &out, const char *field, int width)
{
    for (int i = 0; i < width; ++i)
        out.append(printable(static_cast<unsigned char>(field[i])));
}

void appendHex(QByteArray &out, const unsigned char *bytes, int count)
{
    static const char digits[] = "0123456789abcdef";
    for (int i = 0; i < count; ++i) {
        // High nibble first, two columns per byte: 0xA5 gives "a5".
        out.append(digits[bytes[i] >> 4]);
        out.append(digits[bytes[i] & 0x0F]);
    }
}

// Produces the 57 characters from ":hdr:" to the CRC. After the 22 stream-field characters they
// end at column 79 of the record part, which is kHeaderPartLength.
QByteArray headerPart(const radioheader_t *h)
{
    QByteArray out;
    out.reserve(kHeaderPartLength);
    out.append(":hdr:");
    const unsigned char flags[3] = {h->flag1, h->flag2, h->flag3};
    appendHex(out, flags, 3);
    out.append(':');
    appendField(out, h->rpt2, 8);
    out.append(':');
    appendField(out, h->rpt1, 8);
    out.append(':');
    appendField(out, h->ur, 8);
    out.append(':');
    appendField(out, h->my, 8);
    out.append('/');
    appendField(out, h->mysuffix, 4);
    out.append(':');
    appendHex(out, h->crc, 2);
    return out;
}

// Produces ":vd :" or ":vde:", 18 hex digits of voice, ":" and the carried slow data, then "#",
// the descrambled slow data and its text between bars. That is 43 characters, ending at column 65
// of the record part.
QByteArray voicePart(const voiceframe_t *f, bool last)
{
    QByteArray out;
    out.reserve(kVoicePartLength);
    out.append(last ? ":vde:" : ":vd :");
    appendHex(out, f->voice, 9);
    out.append(':');
    appendHex(out, f->data, 3);
    out.append('#');
    unsigned char plain[3] = {f->data[0], f->data[1], f->data[2]};
    scrambleSlowData(plain);
    appendHex(out, plain, 3);
    out.append(" |");
    for (unsigned char c : plain)
        out.append(printable(c));
    out.append('|');
    return out;
}

QByteArray streamFields(const char *tag, const unsigned char *r)
{
    QByteArray out(">");
    // Three characters whatever the caller passed, so the columns hold.
    const int n = tag ? int(qstrnlen(tag, 3)) : 0;
    appendField(out, tag, n);
    out.append(3 - n, kPlaceholder);
    char fields[32];
    // Record bytes 0..6 as ":b0:b1b2:b3:b4b5:b6", with pairs read big-endian. Bytes 4 and 5 land
    // at columns 15..18 and byte 6 at 20..21, which is where parseRecordLine reads the stream id
    // and position.
    std::snprintf(fields, sizeof fields, ":%02x:%04x:%02x:%04x:%02x", r[0], (r[1] << 8) | r[2], r[3],
                  (r[4] << 8) | r[5], r[6]);
    out.append(fields);
    return out;
}

unsigned char nibble(char c)
{
    if (c >= '0' && c <= '9')
        return static_cast<unsigned char>(c - '0');
    if (c >= 'a' && c <= 'f')
        return static_cast<unsigned char>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F')
        return static_cast<unsigned char>(c - 'A' + 10);
    return 0;
}

// ">" and the stream id, position and counter bytes of a device message.
QByteArray deviceStreamFields(const unsigned char *m)
{
    char fields[24];
    std::snprintf(fields, sizeof fields, ">%02x%02x:%02x:%02x", m[2], m[3], m[4], m[5]);
    return QByteArray(fields);
}

bool charsAt(const char *text, const char *chars, const int *columns, int count)
{
    for (int i = 0; i < count; ++i)
        if (text[columns[i]] != chars[i])
            return false;
    return true;
}

} // namespace

Formatter::Formatter()
    : Formatter(Clock{[] { return QDateTime::currentDateTime(); }, nullptr})
{
}

Formatter::Formatter(const Clock &c)
    : clock(c)
{
    // The lambda captures this. Copying is deleted, so no other object can end up reading this
    // timer.
    if (!clock.monotonicMs) {
        monotonic.start();
        clock.monotonicMs = [this] { return monotonic.elapsed(); };
    }
}

QByteArray Formatter::recordTimestamp(bool withElapsed)
{
    const QDateTime now = clock.now();
    const QDate d = now.date();
    const QTime t = now.time();
    char text[48];
    std::snprintf(text, sizeof text, "20%02d%02d%02d-%02d%02d%02d.%03d", d.year() % 100, d.month(),
                  d.day(), t.hour(), t.minute(), t.second(), t.msec());
    // "20yyMMdd-HHmmss.zzz" is 19 characters, with '-' at 8 and '.' at 15. The parser checks those
    // columns.
    QByteArray out(text, kTimestampLength);

    const qint64 ms = clock.monotonicMs();
    // The first call reports 0. Each later call measures from the previous call, including calls
    // from headerLine and from calls without elapsed time.
    qint64 elapsed = started ? ms - lastMs : 0;
    started = true;
    lastMs = ms;
    if (withElapsed) {
        // 1500 ms becomes "+999" and a negative step becomes "+000". The stamp keeps its
        // 4-character width, so '>' stays at column 23.
        elapsed = qBound(qint64(0), elapsed, qint64(999));
        std::snprintf(text, sizeof text, "+%03d", int(elapsed));
        out.append(text);
    }
    return out;
}

QByteArray Formatter::headerLine()
{
    return QByteArray("#DVREC ") + recordTimestamp(false) + QByteArray(" Tarnwick\n");
}

QByteArray Formatter::formatHeaderFields(const radioheader_t *header, bool withTimestamp)
{
    return (withTimestamp ? recordTimestamp(true) : QByteArray()) + headerPart(header);
}

QByteArray Formatter::formatVoiceFields(const voiceframe_t *frame, bool last, bool withTimestamp)
{
    return (withTimestamp ? recordTimestamp(true) : QByteArray()) + voicePart(frame, last);
}

QByteArray Formatter::formatRecordLine(const unsigned char *record, int length, const char *tag)
{
    // streamFields reads 7 bytes and a voice frame follows them, so anything shorter gives an
    // empty line.
    if (!record || length < kRecordVoiceLength)
        return QByteArray();
    QByteArray line = recordTimestamp(true) + streamFields(tag, record);
    if (length >= kRecordHeaderLength) {
        radioheader_t h;
        std::memcpy(&h, record + 7, sizeof h);
        line += headerPart(&h);
    } else {
        voiceframe_t f;
        std::memcpy(&f, record + 7, sizeof f);
        // The last-frame flag comes from byte 6, the same byte printed as the last stream field.
        line += voicePart(&f, (record[6] & dstar::kLastFrameFlag) != 0);
        // Only exactly 22 bytes adds the extra bytes 19..21. Lengths such as 20, 21 or 23..47
        // write a plain voice line.
        if (length == kRecordExtraLength) {
            line += " extra ";
            appendHex(line, record + 19, 3);
        }
    }
    line += '\n';
    return line;
}

QByteArray Formatter::formatDeviceHeaderLine(const unsigned char *message, int length)
{
    if (!message || length < 6 + dstar::kHeaderLength)
        return QByteArray();
    radioheader_t h;
    std::memcpy(&h, message + 6, sizeof h);
    // Device messages carry their stream id, position and counter in bytes 2..5 and the payload
    // from byte 6 on.
    return deviceStreamFields(message) + headerPart(&h) + '\n';
}

QByteArray Formatter::formatDeviceVoiceLine(const unsigned char *message, int length)
{
    if (!message || length < 6 + dstar::kFrameLength)
        return QByteArray();
    voiceframe_t f;
    std::memcpy(&f, message + 6, sizeof f);
    return deviceStreamFields(message) + voicePart(&f, (message[4] & dstar::kLastFrameFlag) != 0) + '\n';
}

QByteArray readLine(QIODevice &file)
{
    QByteArray line = file.readLine(kMaxLineLength);
    // With no '\n', the line was cut at kMaxLineLength or the file ended. The rest up to and
    // including the next '\n' is skipped so that the next call starts on a new line. At the end of
    // the file getChar fails and the loop stops.
    if (!line.endsWith('\n')) {
        char c;
        while (file.getChar(&c) && c != '\n') {
        }
    }
    return line;
}

bool isHeaderLine(const QByteArray &line)
{
    // "#DVREC " takes columns 0..6, so the time stamp's '-' and '.' fall at 15 and 22. The space
    // before the name is at 26.
    return line.size() >= 27 && line.startsWith("#DVREC ") && line[15] == '-' && line[22] == '.'
        && line[26] == ' ';
}

const char *lineErrorText(LineError error)
{
    // The text goes between the line count and the line in the log message; None gives "".
    switch (error) {
    case LineError::Invalid:
        return ") invalid (";
    case LineError::UnknownType:
        return ") unknown type (";
    case LineError::Short:
        return ") short (";
    case LineError::InvalidFormat:
        return ") invalid format (";
    case LineError::None:
        break;
    }
    return "";
}

unsigned char hexByte(const char *text)
{
    // "a5" gives 0xA5, "zz" gives 0, and "5z" gives 0x50.
    return static_cast<unsigned char>((nibble(text[0]) << 4) | nibble(text[1]));
}

RecordLine parseRecordLine(const QByteArray &raw)
{
    RecordLine out;
    auto fail = [&out](LineError e) {
        out.kind = RecordLine::Bad;
        out.error = e;
        return out;
    };

    const char *s = raw.constData();
    int n = int(raw.size());
    // A trailing "\n" is removed first, then "\r", so both line ends and a missing one leave the
    // same n.
    if (n > 0 && s[n - 1] == '\n')
        --n;
    if (n > 0 && s[n - 1] == '\r')
        --n;

    if (n > 0 && s[0] == '#') {
        out.kind = RecordLine::Comment;
        return out;
    }
    // Requiring 20 characters makes columns 8, 15 and 19 readable. Those are the time stamp's '-'
    // and '.' and the '>' of a stamp without elapsed time.
    if (n < kShortRecordPartStart || s[8] != '-' || s[15] != '.')
        return fail(LineError::Invalid);
    int start;
    // '>' at column 19 means no "+nnn". Otherwise n > 23 is checked before column 23 is read.
    if (s[19] == '>')
        start = kShortRecordPartStart;
    else if (n > 23 && s[23] == '>')
        start = kRecordPartStart;
    else
        return fail(LineError::Invalid);

    const char *r = s + start;
    const int m = n - start;
    if (m > 0 && r[0] == '#') {
        out.kind = RecordLine::Comment;
        return out;
    }
    // 27 characters cover the tag, every stream colon and the kind up to its closing ':' at 26.
    if (m < kStreamFieldsLength)
        return fail(LineError::Short);
    bool known = false;
    for (const char *tag : kTags)
        known = known || std::memcmp(r, tag, 3) == 0;
    if (!known)
        return fail(LineError::UnknownType);
    // The colons around the five stream fields and the kind.
    static const int streamColons[] = {3, 6, 11, 14, 19, 22, 26};
    if (!charsAt(r, ":::::::", streamColons, 7))
        return fail(LineError::InvalidFormat);

    // Only the 4-digit field at 15..18 and the position at 20..21 are decoded; the other stream
    // fields are only checked for their colons.
    out.streamId[0] = hexByte(r + 15);
    out.streamId[1] = hexByte(r + 17);
    out.position = hexByte(r + 20);

    if (std::memcmp(r + 23, "hdr", 3) == 0) {
        static const int columns[] = {33, 42, 51, 60, 69, 74};
        // At least 79 characters keep the CRC digits at 75..78 inside the line.
        if (m < kHeaderPartLength || !charsAt(r, "::::/:", columns, 6))
            return fail(LineError::InvalidFormat);
        radioheader_t &h = out.header;
        h.flag1 = hexByte(r + 27);
        h.flag2 = hexByte(r + 29);
        h.flag3 = hexByte(r + 31);
        // Callsign fields come back as their text, so a byte written as kPlaceholder is read as
        // '.', not as the byte it replaced.
        std::memcpy(h.rpt2, r + 34, 8);
        std::memcpy(h.rpt1, r + 43, 8);
        std::memcpy(h.ur, r + 52, 8);
        std::memcpy(h.my, r + 61, 8);
        std::memcpy(h.mysuffix, r + 70, 4);
        h.crc[0] = hexByte(r + 75);
        h.crc[1] = hexByte(r + 77);
        out.kind = RecordLine::Header;
        return out;
    }
    // "vd " and "vde" both give Voice. The last mark is not kept, since RecordLine has no field
    // for it.
    if (std::memcmp(r + 23, "vd ", 3) == 0 || std::memcmp(r + 23, "vde", 3) == 0) {
        static const int columns[] = {45, 52, 59, 60, 64};
        if (m < kVoicePartLength || !charsAt(r, ":# ||", columns, 5))
            return fail(LineError::InvalidFormat);
        for (int i = 0; i < 9; ++i)
            out.frame.voice[i] = hexByte(r + 27 + 2 * i);
        for (int i = 0; i < 3; ++i)
            out.frame.data[i] = hexByte(r + 46 + 2 * i);
        out.kind = RecordLine::Voice;
        return out;
    }
    return fail(LineError::InvalidFormat);
}

} // namespace dvrec

void MessageWindow::apply(unsigned char position, const char *usermessage, unsigned char data[3])
{
    // Position 0x14 closes the window even if it was never opened, and that frame's data stays as
    // carried.
    if (position == 0x14) {
        isOpen = false;
        return;
    }
    // Position 0 keeps its frame sync. With the window closed or no message, data is left
    // untouched.
    if (!isOpen || !usermessage || position == 0)
        return;
    // Text at 1 to 8, filler at every other position (the last-frame mark included).
    dstar::firstSuperframeSlowData(usermessage, position, data);
}
