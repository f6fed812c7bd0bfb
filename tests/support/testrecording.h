/*
 * Builds a recording file's bytes for tests: a header line, then for each callsign one header
 * record followed by its voice records, all formatted by one Formatter. A single cmd12_t is
 * reused, so each transmission's stream id and header carry into its frame records.
 */
#ifndef TARNWICK_TESTRECORDING_H
#define TARNWICK_TESTRECORDING_H

#include "accesspoint.h"
#include "dvrecfile.h"

#include <QByteArray>
#include <QStringList>

// A recording file's bytes: one transmission for each callsign (its MY), of
// `frames` voice frames each, the last marked; stream ids from firstStreamId up.
inline QByteArray testRecording(const QStringList &callsigns, int frames, unsigned char firstStreamId = 0x30)
{
    dvrec::Formatter f;
    QByteArray file = f.headerLine();
    const QList<voiceframe_t> voice = EmulatedAccessPoint::testFrames(frames);
    for (int t = 0; t < callsigns.size(); ++t) {
        cmd12_t r = {};
        r.strhdr = 0x20;
        r.orig[1] = 0x01;
        r.modid = 0x02;
        r.strid[0] = 0x4D;
        r.strid[1] = static_cast<unsigned char>(firstStreamId + t);
        r.strseq = 0x80;
        r.header = EmulatedAccessPoint::testHeader(callsigns[t]);
        // The header record is written as 48 bytes and each frame record as 19, both tagged "i2a".
        file += f.formatRecordLine(reinterpret_cast<const unsigned char *>(&r), 48, "i2a");
        for (int i = 0; i < frames; ++i) {
            // Sequence numbers wrap at the superframe length, and only the final frame adds the
            // last-frame flag: frames = 3 gives 0, 1, then 2 with the flag.
            r.strseq = static_cast<unsigned char>((i % dstar::kSuperframeFrames)
                                                  | (i == frames - 1 ? dstar::kLastFrameFlag : 0));
            r.frame = voice[i];
            file += f.formatRecordLine(reinterpret_cast<const unsigned char *>(&r), 19, "i2a");
        }
    }
    return file;
}

#endif
