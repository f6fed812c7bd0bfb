// The reply transmission: a short transmission of the station's own whose
// slow data carry a text for the radio's display.
#include "tarnwickworker.h"

#include <QRandomGenerator>

#include <cstring>

namespace {

// The pause comes after the header is built and before the mode is checked, so an unknown mode
// still waits this long and then sends nothing.
constexpr int kReplyPauseMs = 200;
constexpr int kSoundFrames = 10;   // frames 1 to 10 carry a requested sound
constexpr int kTextFrames = 18;    // positions 0 to 17, then 0x13 and the last

// Each row is copied over a frame's voice bytes for sizeof frame.voice bytes. The row count of 14
// is also the bound in the sound test of sendTransmissionResponse, so the two must change
// together.
const unsigned char kVoiceTable[14][9] = {
    {0xD3, 0x09, 0x20, 0xC3, 0xD3, 0x5D, 0x24, 0x40, 0x10},
    {0xC3, 0x48, 0x20, 0xE3, 0x03, 0x5C, 0x20, 0x41, 0x14},
    {0xD3, 0x09, 0x20, 0xC3, 0xD3, 0x1D, 0x24, 0x40, 0x10},
    {0x83, 0x08, 0x24, 0xB2, 0x85, 0x11, 0x54, 0xC7, 0x2C},
    {0x83, 0x08, 0x24, 0xB2, 0x85, 0x51, 0x54, 0xC7, 0x2C},
    {0x83, 0x08, 0x24, 0xB2, 0x95, 0x11, 0x54, 0xC7, 0x2C},
    {0x83, 0x89, 0x38, 0xD3, 0xC4, 0x0D, 0x55, 0x8F, 0x10},
    {0x83, 0x89, 0x38, 0xD3, 0xC4, 0x4D, 0x55, 0x8F, 0x10},
    {0x83, 0x89, 0x38, 0xD3, 0xD4, 0x0D, 0x55, 0x8F, 0x10},
    {0xD3, 0x09, 0x3C, 0xA2, 0xC2, 0x45, 0x25, 0x0A, 0x2C},
    {0xD3, 0x09, 0x20, 0xC3, 0xD3, 0x5D, 0x24, 0x40, 0x10},
    {0x83, 0x08, 0x24, 0xB2, 0x95, 0x51, 0x54, 0xC7, 0x2C},
    {0x93, 0xC9, 0x3C, 0xC3, 0x54, 0x49, 0x45, 0x8F, 0x14},
    {0xC3, 0x49, 0x38, 0xB2, 0x52, 0x41, 0x35, 0x0A, 0x28},
};

// Returns a frame whose voice bytes are quix::kSilenceFrame and whose slow data are the given
// bytes. data must hold at least sizeof frame.data bytes.
voiceframe_t silentFrame(const unsigned char data[3])
{
    voiceframe_t frame;
    std::memcpy(frame.voice, quix::kSilenceFrame, sizeof frame.voice);
    std::memcpy(frame.data, data, sizeof frame.data);
    return frame;
}

} // namespace

void TarnwickWorker::sendTransmissionResponse(unsigned char flag1, unsigned char flag2,
                                              unsigned char flag3, int mode, int voiceIndex,
                                              const char *usermessage)
{
    // A closed device would only pile the reply up in its queue.
    if (!deviceOpenFor("transmission response"))
        return;
    // The text is space-padded to kUserMessageLength. Copying stops at the first NUL, at the
    // length, or at once for a null usermessage, so a longer message is cut and the buffer is
    // never NUL-terminated.
    char text[dstar::kUserMessageLength];
    std::memset(text, ' ', sizeof text);
    for (int i = 0; usermessage && i < dstar::kUserMessageLength && usermessage[i]; ++i)
        text[i] = usermessage[i];
    // Only the low 16 bits of the random number are used as the stream id.
    const unsigned streamId = QRandomGenerator::global()->generate() & 0xFFFF;

    radioheader_t header;
    dstar::makeStationHeader(&header, mainWindow->ownerCallsign());
    header.flag1 = flag1;
    header.flag2 = flag2;
    header.flag3 = flag3;
    // The CRC is set last, after the flags, so that the header it is computed over is the one that
    // is sent.
    setHeaderCRC(&header, false);

    waitMilliseconds(kReplyPauseMs);
    if (mode != 0 && mode != 1)
        return;

    device->queueTransmitPacket(quix::headerMessage(streamId, quix::kHeaderSequence, header));
    // Mode 0 sends only the header and one silent frame at sequence 0 with kPattern55 data; mode 1
    // sends the full text transmission below.
    if (mode == 0) {
        device->queueTransmitPacket(quix::voiceMessage(streamId, 0x00, 0x01, silentFrame(dstar::kPattern55)));
        log(QStringLiteral("Sent quick transmission response to radio"));
        return;
    }
    // Indices outside the table ask for no sound.
    const bool sound = voiceIndex >= 0 && voiceIndex < 14;
    // Frame n carries slow-data position n of the text. For example, with voiceIndex 3, frames 1
    // to 10 carry row 3 and frames 0 and 11 to 17 are silent.
    for (int n = 0; n < kTextFrames; ++n) {
        unsigned char data[3];
        dstar::firstSuperframeSlowData(text, n, data);
        voiceframe_t frame = silentFrame(data);
        if (sound && n >= 1 && n <= kSoundFrames)
            std::memcpy(frame.voice, kVoiceTable[voiceIndex], sizeof frame.voice);
        device->queueTransmitPacket(quix::voiceMessage(streamId, n, n, frame));
    }
    // No position 18; the last frame is marked with position 4.
    device->queueTransmitPacket(quix::voiceMessage(streamId, 0x13, 0x13, silentFrame(dstar::kPattern55)));
    // Every byte of the last frame is zero except the first three voice bytes, which are
    // dstar::kEndVoice.
    voiceframe_t last;
    std::memset(&last, 0, sizeof last);
    std::memcpy(last.voice, dstar::kEndVoice, 3);
    // 0x44 is 0x04 with the 0x40 bit set, and 0x14 follows the 0x13 of the frame before.
    device->queueTransmitPacket(quix::voiceMessage(streamId, 0x44, 0x14, last));
    log(QStringLiteral("Sent transmission response to radio"));
}
