#ifndef TARNWICK_DSTAR_H
#define TARNWICK_DSTAR_H

#include <QByteArray>
#include <QString>

// The D-STAR radio header as it travels in device messages, gateway records
// and voice files. RPT2 comes before RPT1.
struct radioheader_t
{
    unsigned char flag1;
    unsigned char flag2;
    unsigned char flag3;
    char rpt2[8];
    char rpt1[8];
    char ur[8];
    char my[8];
    char mysuffix[4];
    unsigned char crc[2]; // low byte first
};
static_assert(sizeof(radioheader_t) == 41, "radio header is 41 bytes");

// One 20 ms voice frame: AMBE voice bytes and slow data.
struct voiceframe_t
{
    unsigned char voice[9];
    unsigned char data[3];
};
static_assert(sizeof(voiceframe_t) == 12, "voice frame is 12 bytes");

namespace dstar {

constexpr int kHeaderLength = 41;
constexpr int kFrameLength = 12;
constexpr int kSuperframeFrames = 21;
constexpr int kUserMessageLength = 20;
constexpr unsigned char kLastFrameFlag = 0x40;
constexpr unsigned char kPositionMask = 0x1F;

// Slow-data patterns.
extern const unsigned char kFrameSync[3];        // 55 2D 16, position 0, not scrambled
extern const unsigned char kFiller[3];           // "fff" before scrambling
extern const unsigned char kFillerScrambled[3];  // 16 29 F5 on the air
extern const unsigned char kPattern55[3];        // 55 55 55, not scrambled
extern const unsigned char kEndVoice[3];         // voice bytes 0-2 of a last frame
extern const voiceframe_t kEndFrame;             // a last frame built from nothing

inline const char kDirect[] = "DIRECT  ";
inline const char kCQCQCQ[] = "CQCQCQ  ";
inline const char kStationSuffix[] = "Ruxa";

// Copies bytes into a fixed-width field, cut to width and blank-padded.
void putField(char *field, int width, const QByteArray &bytes);
// A fixed-width field as text, for logs and the display.
inline QString fieldText(const char *field, int width) { return QString::fromLocal8Bit(field, width); }
// The UTF-8 bytes of text cut to at most width bytes, never splitting a character.
QByteArray utf8Field(const QString &text, int width);

// The header the station sends for itself, checksum set.
void makeStationHeader(radioheader_t *header, const QString &mycall);

// Whether the frame's voice bytes open with the end pattern 55 C8 7A and its
// slow data is 00 00 00.
bool isEndFrame(const voiceframe_t *frame);
// Rewrites a frame as the last one of a transmission (voice bytes 3-8 kept).
void markEndFrame(voiceframe_t *frame);

// The slow data of superframe position 0 to 20 of a transmission's first
// superframe carrying the 20-character message (null: filler only), ready to send.
void firstSuperframeSlowData(const char *usermessage, int position, unsigned char out[3]);

// A 20-character message from text, blank-padded, cut to 20 bytes.
QByteArray makeUserMessage(const QString &text);

} // namespace dstar

// CRC-16/X.25 over header bytes 0-38, stored at 39 (low) and 40 (high);
// bitReversed stores each byte with its bits in reverse order.
unsigned short headerCRC(const radioheader_t *header);
void setHeaderCRC(radioheader_t *header, bool bitReversed);
bool checkHeaderCRC(const radioheader_t *header, bool bitReversed);

// XOR with the slow-data scrambler 70 4F 93; the same call descrambles.
void scrambleSlowData(unsigned char *data);

// Console dumps (standard output, outside the log lock).
void printHeader(const radioheader_t *header, bool bitReversed);
// A "DSVT" record: 56 bytes for a header record, 27 for a voice record.
void printGatewayPacket(const unsigned char *record, int length, bool bitReversed);

#endif
