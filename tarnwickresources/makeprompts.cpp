// Writes the built-in voice prompts into a folder: for each prompt a voice
// file of a station header and its voice records of silence, the prompt's
// text in the first superframe's slow data and the D-STAR end frame last.
// The output depends on nothing but this program, so every build makes the
// same bytes.
//
// Usage: tarnwick-makeprompts FOLDER

#include "prompttable.h"

#include "dstar.h"
#include "gwvdproto.h"
#include "quix.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

void putRecord(std::string &file, const gwvdproto_t &record, int length)
{
    file += char(length & 0xFF);
    file += char(length >> 8);
    file.append(reinterpret_cast<const char *>(&record), size_t(length));
}

gwvdproto_t recordStart(unsigned char type, unsigned char streamId)
{
    gwvdproto_t r;
    std::memset(&r, 0, sizeof r);
    std::memcpy(r.m, "DSVT", 4);
    r.type = type;
    r.typeext[1] = 0x81;
    r.cmd12.strhdr = 0x20;
    r.cmd12.orig[1] = 0x01;
    r.cmd12.modid = 0x02;
    r.cmd12.strid[1] = streamId;
    return r;
}

std::string promptFile(const prompts::Prompt &prompt, unsigned char streamId)
{
    const int n = prompts::kVoiceRecords;
    std::string file("SEMBRA");
    file += char((n >> 24) & 0xFF);
    file += char((n >> 16) & 0xFF);
    file += char((n >> 8) & 0xFF);
    file += char(n & 0xFF);

    gwvdproto_t header = recordStart(gwvd::kHeaderType, streamId);
    header.cmd12.strseq = gwvd::kHeaderFlag;
    dstar::makeStationHeader(&header.cmd12.header, QString::fromLatin1(prompts::kRecordedCallsign));
    putRecord(file, header, gwvd::kHeaderRecordLength);

    for (int i = 0; i < n; ++i) {
        const int position = i % dstar::kSuperframeFrames;
        gwvdproto_t voice = recordStart(gwvd::kVoiceType, streamId);
        voice.cmd12.strseq = static_cast<unsigned char>(position);
        std::memcpy(voice.cmd12.frame.voice, quix::kSilenceFrame, 9);
        // The text goes only into the first superframe; filler elsewhere.
        dstar::firstSuperframeSlowData(i < dstar::kSuperframeFrames ? prompt.text : nullptr, position,
                                       voice.cmd12.frame.data);
        if (i == n - 1) {
            dstar::markEndFrame(&voice.cmd12.frame);
            voice.cmd12.strseq |= dstar::kLastFrameFlag;
        }
        putRecord(file, voice, gwvd::kVoiceRecordLength);
    }
    return file;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    for (int i = 0; i < prompts::kPromptCount; ++i) {
        const prompts::Prompt &prompt = prompts::kPrompts[i];
        if (std::strlen(prompt.text) != size_t(dstar::kUserMessageLength)) {
            std::fprintf(stderr, "prompt %s: the text must be 20 characters\n", prompt.name);
            return 1;
        }
        const std::string path = std::string(argv[1]) + "/" + prompt.name + ".sembra";
        const std::string bytes = promptFile(prompt, static_cast<unsigned char>(i + 1));
        FILE *out = std::fopen(path.c_str(), "wb");
        if (!out) {
            std::perror(path.c_str());
            return 1;
        }
        const bool written = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
        if (std::fclose(out) != 0 || !written) {
            std::perror(path.c_str());
            return 1;
        }
    }
    return 0;
}
