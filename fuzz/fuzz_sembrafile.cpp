// Feeds arbitrary bytes to the voice-file check as a whole file, in a buffer of
// exactly its size, then reads the records it passed the way the player does.

#include "dvrecfile.h"
#include "sembrafile.h"

#include <cstdint>
#include <cstring>
#include <memory>

namespace {
volatile unsigned sink;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::unique_ptr<char[]> exact(new char[size ? size : 1]);
    std::memcpy(exact.get(), data, size);
    const QByteArray file = QByteArray::fromRawData(exact.get(), qsizetype(size));
    const sembra::Check check = sembra::checkFile(file);
    if (!check.valid)
        return 0;
    static const char text[] = "Fuzzing the player  ";
    MessageWindow window;
    unsigned sum = 0;
    for (int i = 0; i < check.records; ++i) {
        const auto *record = reinterpret_cast<const unsigned char *>(exact.get()) + check.offsets[i];
        const unsigned char position = record[sembra::kSequenceOffset];
        if (i == 0) {
            radioheader_t header;
            std::memcpy(&header, record + sembra::kPayloadOffset, sizeof header);
            sum += header.crc[1];
            window.open();
            continue;
        }
        voiceframe_t frame;
        std::memcpy(&frame, record + sembra::kPayloadOffset, sizeof frame);
        window.apply(position, text, frame.data);
        sum += frame.data[0];
    }
    sink = sum;
    return 0;
}
