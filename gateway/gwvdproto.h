#ifndef TARNWICK_GWVDPROTO_H
#define TARNWICK_GWVDPROTO_H

#include "dstar.h"

// Records of the gateway's voice/data protocol. All fields are bytes, so the
// structures have no padding and can be laid over received packets.

// A voice/data record from its stream-header byte on: 48 bytes for a header
// record (radio header), 19 bytes for a voice record (one voice frame).
struct cmd12_t
{
    unsigned char strhdr;  // 0x20 in our own records
    unsigned char orig[2]; // 00 01 in our own records
    unsigned char modid;   // 0x02 in our own records
    unsigned char strid[2];
    // Bit 7 set: header record. Voice record: low five bits the frame's
    // position in its superframe, bit 6 the last frame of the stream.
    unsigned char strseq;
    union {
        radioheader_t header;
        voiceframe_t frame;
    };
};
static_assert(sizeof(cmd12_t) == 48, "cmd12_t is 48 bytes");

// The "DSVT" record: 56 bytes for a header record, 27 for a voice record.
struct gwvdproto_t
{
    char m[4];                // "DSVT"
    unsigned char type;       // 0x10 header, 0x20 voice
    unsigned char typeext[3]; // 00 81 00 in our own records
    cmd12_t cmd12;
};
static_assert(sizeof(gwvdproto_t) == 56, "gwvdproto_t is 56 bytes");

namespace gwvd {

constexpr int kHeaderCmd12Length = 48;
constexpr int kVoiceCmd12Length = 19;
constexpr int kHeaderRecordLength = 56;
constexpr int kVoiceRecordLength = 27;
constexpr int kHeaderPacketLength = 58; // framing word + header record
constexpr int kVoicePacketLength = 29;  // framing word + voice record
// The framing word's 13-bit length: a longer datagram never matches its own
// framing, so the link takes none longer than this.
constexpr int kLongestPacketLength = 0x1FFF;
constexpr unsigned char kHeaderType = 0x10;
constexpr unsigned char kVoiceType = 0x20;
constexpr unsigned char kHeaderFlag = 0x80;

} // namespace gwvd

// Raw entries of the gateway's information replies; nothing looks inside them.
struct linktable_t
{
    unsigned char raw[20];
};
struct dngltable_t
{
    unsigned char raw[20];
};
struct lastheardtable_t
{
    unsigned char raw[24];
};
static_assert(sizeof(linktable_t) == 20 && sizeof(dngltable_t) == 20
                  && sizeof(lastheardtable_t) == 24,
              "table entries have their wire sizes");

#endif
