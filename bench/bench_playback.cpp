// Prints the pacing of a recording played back to the emulated access point:
// the gaps between the voice messages the host writes, the pause between
// transmissions, and how long each transmission was on the air against its
// recorded length.
//
// Usage: bench_playback [SECONDS [TRANSMISSIONS]]   (60 s in 10 by default)
#include "benchstats.h"
#include "testowner.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// Samples are in us and printed in ms; the max is taken directly and is 0 when there are no
// samples.
void print(FILE *out, const char *what, const std::vector<qint64> &us)
{
    std::fprintf(out, "%-40s n=%-5zu p50 %8.1f ms   p99 %8.1f ms   max %8.1f ms\n", what, us.size(),
                 percentile(us, 0.5) / 1000.0, percentile(us, 0.99) / 1000.0,
                 us.empty() ? 0.0 : double(*std::max_element(us.begin(), us.end())) / 1000.0);
}

// Zeroes every byte, then sets the fixed header fields; the stream id's second byte separates the
// transmissions, and strseq is passed through unchanged.
cmd12_t record(unsigned char streamId, unsigned char strseq)
{
    cmd12_t r;
    std::memset(&r, 0, sizeof r);
    r.strhdr = 0x20;
    r.strid[0] = 0x70;
    r.strid[1] = streamId;
    r.strseq = strseq;
    return r;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int seconds = argc > 1 ? std::max(2, atoi(argv[1])) : 60;
    const int transmissions = argc > 2 ? std::max(1, atoi(argv[2])) : 10;
    // Frames per transmission at 50 frames a second, by integer division: the default 60 s in 10
    // gives 300, while 7 s in 3 gives 116.
    const int frames = seconds * 50 / transmissions;
    std::freopen("/dev/null", "w", stdout); // the log
    FILE *out = stderr;

    QTemporaryDir dir;
    // Running in the temporary directory keeps bench.dvrec there, and the file is removed along
    // with it.
    QDir::setCurrent(dir.path());
    WorkerFixture f(TestNet::address(96, 1));
    if (!f.start() || !f.openDevice()) {
        std::fprintf(out, "cannot start the worker\n");
        return 1;
    }

    // The recording, written by the worker as the stream relay would.
    auto *file = new QFile(QStringLiteral("bench.dvrec"));
    file->open(QIODevice::ReadWrite | QIODevice::Truncate | QIODevice::Unbuffered);
    // The worker records into file until told to stop; the lines are written from inside the
    // worker.
    emit f.owner.startRecordingDVRecFileSignal(file);
    f.inWorker([&](TarnwickWorker *w) {
        for (int t = 0; t < transmissions; ++t) {
            cmd12_t h = record(static_cast<unsigned char>(t), 0x80);
            dstar::makeStationHeader(&h.header, QStringLiteral("N0CALL"));
            TarnwickWorkerTestAccess::writeRecordLine(w, &h, 48, "i2a");
            // Positions cycle through the superframe; the last frame carries the 0x40 end flag.
            for (int i = 0; i < frames; ++i) {
                const int position = i % dstar::kSuperframeFrames;
                cmd12_t v = record(static_cast<unsigned char>(t),
                                   static_cast<unsigned char>(position | (i == frames - 1 ? 0x40 : 0)));
                std::memcpy(v.frame.voice, quix::kSilenceFrame, 9);
                dstar::firstSuperframeSlowData(nullptr, position, v.frame.data);
                TarnwickWorkerTestAccess::writeRecordLine(w, &v, 19, "i2a");
            }
        }
    });
    emit f.owner.stopRecordingDVRecFileSignal();
    // Waits for the worker to confirm the stop before the file it writes to is closed and deleted.
    f.owner.waitFor(QStringLiteral("stoppedRecordingDVRecFileSlot"));
    file->close();
    delete file;

    // Clears what the recording phase logged, so only the playback is counted.
    f.ap.clearMessages();
    f.ap.clearTransmissions();
    QElapsedTimer wall;
    wall.start();
    emit f.owner.startPlayingDVFileSignal(QStringLiteral("bench"), nullptr, false);
    // Three times real time plus 30 s: the default 60 s allows 210000 ms.
    const int timeoutMs = seconds * 3000 + 30000;
    if (!f.owner.waitFor(QStringLiteral("finishedPlayingDVRecFileSlot"), 1, timeoutMs)
        || !f.ap.waitForTransmissions(transmissions, timeoutMs)) {
        std::fprintf(out, "the playback did not end\n");
        return 1;
    }
    const double playedS = double(wall.elapsed()) / 1000.0;

    std::vector<qint64> frameGaps, headerPauses, airLength;
    // -1 means no voice since the last header, so a header pause counts only from the previous
    // transmission's last frame, and a header's first voice adds no frame gap.
    qint64 lastVoice = -1;
    for (const EmulatedAccessPoint::Message &m : f.ap.hostMessages()) {
        if (m.startsWith("\x2f\xa0")) {
            if (lastVoice >= 0)
                headerPauses.push_back(m.timeUs - lastVoice);
            lastVoice = -1;
        } else if (m.startsWith("\x12\xc0")) {
            if (lastVoice >= 0)
                frameGaps.push_back(m.timeUs - lastVoice);
            lastVoice = m.timeUs;
        }
    }
    int onAir = 0;
    for (const EmulatedAccessPoint::Transmission &t : f.ap.transmissions()) {
        onAir += int(t.frames.size());
        // Air time beyond 20 ms a frame, e.g. 300 frames held for 6.05 s add 50000 us.
        airLength.push_back(t.endUs - t.startUs - qint64(t.frames.size()) * 20000);
    }
    std::fprintf(out, "recording of %d s in %d transmissions of %d frames, played in %.1f s:\n", seconds,
                 transmissions, frames, playedS);
    print(out, "  gap between voice messages written", frameGaps);
    print(out, "  last frame -> next header written", headerPauses);
    print(out, "  air time beyond 20 ms a frame", airLength);
    // Compares the frames aired across all transmissions with the frames written to the recording.
    std::fprintf(out, "  frames on the air %d of %d recorded\n", onAir, transmissions * frames);
    return 0;
}
