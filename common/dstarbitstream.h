#ifndef TARNWICK_DSTARBITSTREAM_H
#define TARNWICK_DSTARBITSTREAM_H

#include "dstar.h"

#include <QMutex>
#include <QObject>

// Turns radio headers and voice frames into the raw D-STAR air bit stream
// and packs it into 258-byte device messages (framing word 02 E1, then 2048
// stream bits). Bit n of a buffer is bit n % 8 of byte n / 8, least
// significant first: the order the bits go on the air.
//
// addHeader, addVoiceFrame and flushPacketBuffer may be called from any
// thread; the other operations are the encoding steps and take no lock.
class DStar : public QObject
{
    Q_OBJECT
public:
    static constexpr int kRingSize = 10;
    static constexpr int kMessageLength = 258;
    static constexpr int kFirstStreamBit = 16;                   // just after the framing word
    static constexpr int kEndBit = kMessageLength * 8;            // 2064: message full
    static constexpr int kHeaderBits = 803;                       // preamble, sync, coded header
    static constexpr int kCodedHeaderBits = 660;
    static constexpr int kCodedHeaderBytes = 83;
    static constexpr int kVoiceFrameBits = 96;
    static constexpr int kLastVoiceFrameBits = 136;

    explicit DStar(QObject *parent = nullptr);

    // Ends the current message if it holds data, then starts a fresh one
    // (passing one message of the ring over) with the encoded header. The
    // header is left with its checksum set, in the ordinary form.
    void addHeader(radioheader_t *header);
    // Appends one encoded voice frame; the last one carries the air end pattern
    // and hands its message out. A frame that does not fit whole is split
    // across two messages.
    void addVoiceFrame(const voiceframe_t *frame, bool last);
    // Pads the current message with 0x55 bytes and hands it out, if it holds data.
    void flushPacketBuffer();

    // Encoding steps. Each returns the bit after what it wrote.
    int encodeHeaderBits(radioheader_t *header, unsigned char *dst, int bitPos) const;
    int encodeHeaderBitsAt(radioheader_t *header, unsigned char *dst, int byteIndex,
                           int bitOffset) const;
    // 96 bits, or 136 when last (voice bits, end pattern, then zeros).
    static int encodeVoiceFrameBits(const voiceframe_t *frame, unsigned char *dst, int bitPos,
                                    bool last);
    static int encodeVoiceFrameBitsAt(const voiceframe_t *frame, unsigned char *dst,
                                      int byteIndex, int bitOffset, bool last);
    // Rate-1/2, K=3 code (generators 111 and 101) of the 328 header bits and two
    // tail bits into out, which must hold 83 zeroed bytes. Expects the checksum
    // bit-reversed and turns it back to the ordinary form in place.
    static void convolutionalEncodeHeader(radioheader_t *header, unsigned char *out);
    // In place, on the 660 coded bits in the first 83 bytes.
    void interleaveHeader(unsigned char *bits) const;
    void scrambleHeader(unsigned char *bits) const;
    static int copyBits(unsigned char *dst, int dstBit, const unsigned char *src, int srcBit,
                        int count);

signals:
    // A finished message in the ring, emitted with the ring's lock held: a
    // directly connected receiver must not call back into the builder. The
    // message stays as it is until the ring comes round to it again.
    void dstarPacketBufferAvailable(unsigned char *bitbuffer);

private:
    unsigned char *currentMessage() { return packetBuffers[bufferIndex]; }
    // Moves to the next message of the ring and empties it, so that no bits of
    // its previous round show through the unpadded end of a partly filled byte.
    void startNextMessage();

    unsigned char preambleBytes[16];
    unsigned char frameSyncBytes[2];
    qint32 interleaveTable[kCodedHeaderBits];
    unsigned char scramblerSequence[127];

    unsigned char packetBuffers[kRingSize][kMessageLength];
    int bufferIndex = 0;
    int bitPosition = kFirstStreamBit;
    QMutex bufferMutex;
};

#endif
