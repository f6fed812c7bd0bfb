/*
 * Encodes D-STAR headers and voice frames into the least-significant-bit-first air bit stream and
 * packs it into a ring of ten device messages, each keeping the framing word the constructor
 * writes once. The constructor also precomputes the header interleaving table and the 127-bit
 * scrambler sequence that encodeHeaderBits applies after the convolutional code. addHeader,
 * addVoiceFrame and flushPacketBuffer share bufferIndex and bitPosition under bufferMutex. Frames
 * are appended at bitPosition, and a full or finished message is emitted before the ring moves to
 * the next one, cleared behind its framing word. A header always starts a fresh message at bit 16.
 */
#include "dstarbitstream.h"

#include "framing.h"

#include <QMutexLocker>

#include <cstring>

namespace {

inline int bitAt(const unsigned char *buffer, int n)
{
    return (buffer[n / 8] >> (n % 8)) & 1;
}

inline void putBit(unsigned char *buffer, int n, int value)
{
    const unsigned char mask = static_cast<unsigned char>(1u << (n % 8));
    if (value)
        buffer[n / 8] |= mask;
    else
        buffer[n / 8] &= static_cast<unsigned char>(~mask);
}

unsigned char reversed(unsigned char b)
{
    unsigned char r = 0;
    for (int i = 0; i < 8; ++i)
        if (b & (1u << i))
            r |= static_cast<unsigned char>(0x80u >> i);
    return r;
}

const char kEndSync[] = "000100110101111";

} // namespace

DStar::DStar(QObject *parent)
    : QObject(parent)
{
    // 0x55 read least significant bit first gives 1,0,1,0..., so these are 128 alternating
    // preamble bits.
    std::memset(preambleBytes, 0x55, sizeof preambleBytes);
    // Only the low 15 bits of these two bytes are ever copied.
    frameSyncBytes[0] = 0x37;
    frameSyncBytes[1] = 0x05;

    // The coded header written column by column into 28 columns of 24 rows
    // (the last column only 12 deep) and read row by row.
    int n = 0;
    for (int j = 0; j < 28 * 24; ++j) {
        // j walks the grid row by row; v is the same cell's index when the grid is filled column
        // by column. The 12 cells with v of 660 or more are the missing half of the last column
        // and are skipped, leaving 27*24 + 12 = 660 entries. Example: j=1 gives v=24, j=28 gives
        // v=1.
        const int v = j / 28 + (j % 28) * 24;
        if (v < kCodedHeaderBits)
            interleaveTable[n++] = v;
    }
    Q_ASSERT(n == kCodedHeaderBits);

    // One period of x^7 + x^4 + 1 from the all-ones register.
    unsigned reg = 0x7F;
    n = 0;
    // Each step outputs bit 3 xor bit 6 of the 7-bit register and shifts it in at the bottom. The
    // loop ends when the register is all ones again, the n bound keeps the array from overrunning,
    // and the assertion checks the period was exactly 127.
    do {
        const unsigned out = ((reg >> 3) ^ (reg >> 6)) & 1;
        scramblerSequence[n++] = static_cast<unsigned char>(out);
        reg = ((reg << 1) & 0x7F) | out;
    } while (reg != 0x7F && n < int(sizeof scramblerSequence));
    Q_ASSERT(reg == 0x7F && n == int(sizeof scramblerSequence));

    std::memset(packetBuffers, 0, sizeof packetBuffers);
    // For length 258 and type 7 the word is 02 E1; startNextMessage clears only from byte 2, so it
    // is never rewritten.
    for (auto &message : packetBuffers)
        putFramingWord(message, kMessageLength, 7);
}

int DStar::copyBits(unsigned char *dst, int dstBit, const unsigned char *src, int srcBit,
                    int count)
{
    for (int i = 0; i < count; ++i)
        putBit(dst, dstBit + i, bitAt(src, srcBit + i));
    return dstBit + count;
}

void DStar::convolutionalEncodeHeader(radioheader_t *header, unsigned char *out)
{
    // encodeHeaderBits stored the checksum bit-reversed, so this turns it back before encoding;
    // both the coded bits and *header then carry the ordinary form.
    header->crc[0] = reversed(header->crc[0]);
    header->crc[1] = reversed(header->crc[1]);

    const auto *in = reinterpret_cast<const unsigned char *>(header);
    const int dataBits = dstar::kHeaderLength * 8;
    int x1 = 0, x2 = 0; // x(j-1), x(j-2)
    // 328 data bits plus two zero tail bits that empty the register give 330 output pairs, 660
    // coded bits; bits are only ever set, hence the zeroed output.
    for (int j = 0; j < dataBits + 2; ++j) {
        const int x = j < dataBits ? bitAt(in, j) : 0;
        if (x ^ x1 ^ x2)
            out[(2 * j) / 8] |= static_cast<unsigned char>(1u << ((2 * j) % 8));
        if (x ^ x2)
            out[(2 * j + 1) / 8] |= static_cast<unsigned char>(1u << ((2 * j + 1) % 8));
        x2 = x1;
        x1 = x;
    }
}

void DStar::interleaveHeader(unsigned char *bits) const
{
    // A permutation cannot run in place without overwriting bits not yet read, so it goes through
    // a scratch copy.
    unsigned char area[kCodedHeaderBytes] = {};
    for (int i = 0; i < kCodedHeaderBits; ++i)
        if (bitAt(bits, interleaveTable[i]))
            putBit(area, i, 1);
    std::memcpy(bits, area, sizeof area);
}

void DStar::scrambleHeader(unsigned char *bits) const
{
    for (int i = 0; i < kCodedHeaderBits; ++i)
        putBit(bits, i, bitAt(bits, i) ^ scramblerSequence[i % 127]);
}

int DStar::encodeHeaderBits(radioheader_t *header, unsigned char *dst, int bitPos) const
{
    setHeaderCRC(header, true);
    // 128 preamble, 15 sync and 660 coded bits make 803; started at bit 16 it ends at bit 819,
    // inside one message.
    copyBits(dst, bitPos, preambleBytes, 0, 128);
    copyBits(dst, bitPos + 128, frameSyncBytes, 0, 15);
    unsigned char area[101] = {};
    convolutionalEncodeHeader(header, area);
    interleaveHeader(area);
    scrambleHeader(area);
    copyBits(dst, bitPos + 143, area, 0, kCodedHeaderBits);
    return bitPos + kHeaderBits;
}

int DStar::encodeHeaderBitsAt(radioheader_t *header, unsigned char *dst, int byteIndex,
                              int bitOffset) const
{
    return encodeHeaderBits(header, dst, byteIndex * 8 + bitOffset);
}

int DStar::encodeVoiceFrameBits(const voiceframe_t *frame, unsigned char *dst, int bitPos,
                                bool last)
{
    const auto *src = reinterpret_cast<const unsigned char *>(frame);
    if (!last)
        return copyBits(dst, bitPos, src, 0, kVoiceFrameBits);

    // A last frame keeps its 72 voice bits but not its slow data: 32 bits alternating from 0
    // follow, then the end pattern, where each '1' sets a bit.
    int pos = copyBits(dst, bitPos, src, 0, 72);
    for (int i = 0; i < 32; ++i)
        putBit(dst, pos++, i & 1);
    for (const char *c = kEndSync; *c; ++c)
        putBit(dst, pos++, *c == '1');
    // The end pattern stops at bit 119; the rest of the 136 bits are zeros.
    while (pos < bitPos + kLastVoiceFrameBits)
        putBit(dst, pos++, 0);
    return pos;
}

int DStar::encodeVoiceFrameBitsAt(const voiceframe_t *frame, unsigned char *dst, int byteIndex,
                                  int bitOffset, bool last)
{
    return encodeVoiceFrameBits(frame, dst, byteIndex * 8 + bitOffset, last);
}

void DStar::startNextMessage()
{
    bufferIndex = (bufferIndex + 1) % kRingSize;
    bitPosition = kFirstStreamBit;
    std::memset(currentMessage() + 2, 0, kMessageLength - 2);
}

void DStar::flushPacketBuffer()
{
    QMutexLocker lock(&bufferMutex);
    // Does nothing when the message holds only its framing word.
    if (bitPosition <= kFirstStreamBit || bitPosition > kEndBit)
        return;
    // p is the count of bytes touched. Example: after a header bitPosition is 819, p is 103; bytes
    // 103-257 become 0x55, while byte 102 keeps the zeros above bit 818 left by startNextMessage.
    const int p = (bitPosition + 7) / 8;
    std::memset(currentMessage() + p, 0x55, size_t(kMessageLength - p));
    emit dstarPacketBufferAvailable(currentMessage());
    startNextMessage();
}

void DStar::addHeader(radioheader_t *header)
{
    flushPacketBuffer();
    QMutexLocker lock(&bufferMutex);
    // Moves on also after the flush above: one message of the ring is passed over.
    startNextMessage();
    bitPosition = encodeHeaderBits(header, currentMessage(), kFirstStreamBit);
}

void DStar::addVoiceFrame(const voiceframe_t *frame, bool last)
{
    bool full;
    {
        QMutexLocker lock(&bufferMutex);
        const int n = last ? kLastVoiceFrameBits : kVoiceFrameBits;
        if (kEndBit - bitPosition >= n) {
            bitPosition = encodeVoiceFrameBits(frame, currentMessage(), bitPosition, last);
        } else {
            // 17 bytes hold either frame size.
            unsigned char area[kLastVoiceFrameBits / 8] = {};
            encodeVoiceFrameBits(frame, area, 0, last);
            // The first c bits fill the message exactly to 2064; the rest go after the next
            // message's framing word. Example: bitPosition 2000 and a 96-bit frame give c = 64;
            // the message is emitted, the other 32 bits land at 16-47 and bitPosition becomes 48.
            const int c = kEndBit - bitPosition;
            copyBits(currentMessage(), bitPosition, area, 0, c);
            emit dstarPacketBufferAvailable(currentMessage());
            startNextMessage();
            bitPosition = copyBits(currentMessage(), kFirstStreamBit, area, c, n - c);
        }
        full = bitPosition == kEndBit;
    }
    // Runs after the lock is released, since flushPacketBuffer locks the same non-recursive mutex.
    // A full message is emitted with no padding (p is 258); a last frame's message is padded
    // first.
    if (last || full)
        flushPacketBuffer();
}
