#ifndef TARNWICK_DVRECFILE_H
#define TARNWICK_DVRECFILE_H

// The recording file "tarnwick.dvrec": one text line per recorded record. The
// writer builds every line as bytes, one byte per character, so the columns
// are fixed whatever the locale; the reader checks each column it reads.

#include "dstar.h"

#include <QByteArray>
#include <QDateTime>
#include <QElapsedTimer>
#include <QIODevice>

#include <functional>

namespace dvrec {

// Column layout of a record line.
constexpr int kTimestampLength = 19;
constexpr int kRecordPartStart = 24;        // after "+nnn>"
constexpr int kShortRecordPartStart = 20;   // a line without the elapsed time
constexpr int kStreamFieldsLength = 27;     // tag to the ":" after the kind
constexpr int kHeaderPartLength = 79;
constexpr int kVoicePartLength = 65;
constexpr int kHeaderLineLength = 35;       // "#DVREC " + time stamp + " Tarnwick"
// Lines are far shorter; anything beyond this is not kept.
constexpr int kMaxLineLength = 1024;
// Written in place of a byte that has no one-character text form.
constexpr char kPlaceholder = '.';

// Builds the lines of a recording. The time base is the formatter's own: each
// time stamp restarts it, so a record line shows the milliseconds since the
// previous line (at most 999).
class Formatter
{
public:
    // The wall clock for the time stamps and a monotonic milliseconds count for
    // the elapsed times; tests give fixed ones.
    struct Clock
    {
        std::function<QDateTime()> now;
        std::function<qint64()> monotonicMs;
    };

    Formatter();
    explicit Formatter(const Clock &clock);
    Formatter(const Formatter &) = delete;
    Formatter &operator=(const Formatter &) = delete;

    // "20yyMMdd-HHmmss.zzz", with withElapsed followed by "+" and the elapsed
    // milliseconds ("%03d", capped at 999). Restarts the time base either way.
    QByteArray recordTimestamp(bool withElapsed);
    // "#DVREC " + time stamp + " Tarnwick\n".
    QByteArray headerLine();
    // From ":hdr:" on; with withTimestamp preceded by recordTimestamp(true).
    QByteArray formatHeaderFields(const radioheader_t *header, bool withTimestamp);
    // ":vde:" or ":vd :", then the voice part.
    QByteArray formatVoiceFields(const voiceframe_t *frame, bool last, bool withTimestamp);
    // A whole record line, line end included, for a gateway voice/data record
    // (cmd12_t) of length bytes: 48 and more is written as a header, 19 to 47 as
    // a voice record (22 adds the three extra bytes). Nothing shorter than 19
    // bytes is read: the result is then empty.
    QByteArray formatRecordLine(const unsigned char *record, int length, const char *tag);
    // A device header or voice message from its stream-id bytes on (length bytes
    // of it); empty when it is too short. No time stamp.
    QByteArray formatDeviceHeaderLine(const unsigned char *message, int length);
    QByteArray formatDeviceVoiceLine(const unsigned char *message, int length);

private:
    Clock clock;
    bool started = false;
    qint64 lastMs = 0;
    QElapsedTimer monotonic;
};

// The next line of file, line end included; of a line longer than
// kMaxLineLength only that much is kept and the rest is passed over.
QByteArray readLine(QIODevice &file);

// Whether line (as read, line end included or not) is a valid first line.
bool isHeaderLine(const QByteArray &line);

enum class LineError { None, Invalid, UnknownType, Short, InvalidFormat };

// The words of the error in the log line "DVRec file record (" n words line ")".
const char *lineErrorText(LineError error);

struct RecordLine
{
    enum Kind { Comment, Header, Voice, Bad };
    Kind kind = Bad;
    LineError error = LineError::None;
    unsigned char streamId[2] = {0, 0};   // device message bytes 2 and 3
    unsigned char position = 0;
    radioheader_t header{};               // Header: as recorded
    voiceframe_t frame{};                 // Voice: slow data as carried
};

// Reads one record line (line end "\n" or "\r\n", or none at the end of the
// file). Never reads outside the line.
RecordLine parseRecordLine(const QByteArray &line);

// The two hex digits at text[0] and text[1]; characters that are not hex
// digits count as 0.
unsigned char hexByte(const char *text);

} // namespace dvrec

// The text message of a played transmission: it goes into positions 1 to 8 of
// the first superframe after each header, the filler into the rest of that
// superframe (position 0 keeps its frame sync); the frame at position 0x14
// closes the window and every later frame keeps what it carries.
class MessageWindow
{
public:
    void open() { isOpen = true; }
    bool opened() const { return isOpen; }
    // Rewrites data (three slow-data bytes as carried) for a frame with this
    // position byte.
    void apply(unsigned char position, const char *usermessage, unsigned char data[3]);

private:
    bool isOpen = false;
};

#endif
