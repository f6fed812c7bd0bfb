// Runs an emulated access point until SIGINT or SIGTERM: prints the slave's
// path, then one line per message received from the host and one for every
// transmission the host has made.
//
//   tarnwick-accesspoint [--inject SECONDS] [--first-ur UR] [--audio] [--status-ms MS]

#include "accesspoint.h"

#include <QByteArray>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <time.h>

static void usage()
{
    std::fprintf(stderr,
                 "usage: tarnwick-accesspoint [--inject SECONDS] [--first-ur UR] [--audio] [--status-ms MS]\n"
                 "  --inject SECONDS  send a short test transmission every SECONDS while the device runs\n"
                 "  --first-ur UR     the first one's UR field (e.g. DEMOGWBL: link to DEMOGW B)\n"
                 "  --audio           send compressed audio requests while running\n"
                 "  --status-ms MS    status report interval (default 100)\n");
}

int main(int argc, char **argv)
{
    int injectSeconds = 0;
    int statusMs = 100;
    bool audio = false;
    QByteArray firstUr;
    for (int i = 1; i < argc; ++i) {
        // An option that takes a value but comes last on the command line falls through to usage,
        // so "--inject" alone exits with 2.
        if (!std::strcmp(argv[i], "--inject") && i + 1 < argc) {
            // atoi gives 0 for text that is not a number, and 0 leaves injection off because the
            // check below needs injectSeconds > 0.
            injectSeconds = std::atoi(argv[++i]);
        } else if (!std::strcmp(argv[i], "--first-ur") && i + 1 < argc) {
            firstUr = argv[++i];
        } else if (!std::strcmp(argv[i], "--status-ms") && i + 1 < argc) {
            statusMs = std::atoi(argv[++i]);
        } else if (!std::strcmp(argv[i], "--audio")) {
            audio = true;
        } else {
            usage();
            return 2;
        }
    }

    // Block the signals before the emulator's thread exists, so that only
    // sigtimedwait below sees them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    EmulatedAccessPoint ap;
    // A value of 0 or less, including atoi's 0 for text, becomes the default of 100 ms.
    ap.setStatusInterval(statusMs > 0 ? statusMs : 100);
    ap.setAudioRequests(audio);
    if (!ap.start()) {
        std::fprintf(stderr, "cannot create a pseudo-terminal\n");
        // Exit status 1 marks a failed start, apart from the 2 used for a usage error.
        return 1;
    }
    std::printf("%s\n", ap.slavePath().toLocal8Bit().constData());
    // The path is flushed at once, because stdout is fully buffered when it goes to a pipe, and a
    // reader waiting for the path would otherwise stall.
    std::fflush(stdout);

    // Every printed time is measured from here in seconds. An event 1500000 µs later prints as "
    // 1.500000".
    const qint64 begin = EmulatedAccessPoint::nowUs();
    // The radio keys up only while the host runs the device: a transmission
    // sent before would be lost, and with it the first one's command.
    qint64 nextInject = -1;
    bool wasRunning = false;
    const radioheader_t header = EmulatedAccessPoint::testHeader(QStringLiteral("N0CALL"));
    radioheader_t firstHeader = header;
    if (!firstUr.isEmpty()) {
        dstar::putField(firstHeader.ur, 8, firstUr);
        // The CRC is recomputed because the UR field changed, and a header with a stale CRC would
        // not match its fields.
        setHeaderCRC(&firstHeader, false);
    }
    const QList<voiceframe_t> frames = EmulatedAccessPoint::testFrames(21);
    // Each injection increments the id, and the id 0x0100 marks the first one, which gets
    // firstHeader.
    quint16 streamId = 0x0100;
    int transmissionsShown = 0;

    for (;;) {
        timespec wait = {0, 100 * 1000 * 1000};
        // The wait lasts at most 100 ms. On a timeout sigtimedwait returns -1, so the loop just
        // polls again.
        int sig = sigtimedwait(&stopSignals, nullptr, &wait);
        if (sig == SIGINT || sig == SIGTERM)
            break;
        for (const EmulatedAccessPoint::Message &m : ap.takeHostMessages()) {
            const double t = double(m.timeUs - begin) / 1e6;
            std::printf("%10.6f %s%s\n", t, m.garbage ? "garbage " : "",
                        m.bytes.toHex(' ').constData());
        }
        const QList<EmulatedAccessPoint::Transmission> sent = ap.transmissions();
        // Each once it has ended, in order.
        for (; transmissionsShown < sent.size(); ++transmissionsShown) {
            const EmulatedAccessPoint::Transmission &t = sent[transmissionsShown];
            if (t.end == EmulatedAccessPoint::End::InProgress)
                break;
            radioheader_t h;
            // The radio fields start 6 bytes into the stored header bytes.
            std::memcpy(&h, t.header.constData() + 6, sizeof h);
            static const char *const ends[] = {"", "", ", timed out", ", cut by the next header",
                                               ", stopped", ", hung up"};
            std::printf("%10.6f transmitted to the radio: MY %.8s/%.4s UR %.8s RPT1 %.8s RPT2 %.8s, %d frames%s\n",
                        double(t.endUs - begin) / 1e6, h.my, h.mysuffix, h.ur, h.rpt1, h.rpt2,
                        int(t.frames.size()), ends[int(t.end)]);
            if (t.dropped)
                std::printf("%10.6f %d frames found the buffer full or came after the end\n",
                            double(t.endUs - begin) / 1e6, t.dropped);
        }
        std::fflush(stdout);
        // All output for the last pass has been printed before the loop leaves on a hang-up.
        if (ap.isHungUp())
            break;
        const qint64 now = EmulatedAccessPoint::nowUs();
        const bool running = ap.isRunning();
        if (running != wasRunning)
            nextInject = running && injectSeconds > 0 ? now + qint64(injectSeconds) * 1000000 : -1;
        wasRunning = running;
        if (nextInject >= 0 && now >= nextInject) {
            const radioheader_t &h = streamId == 0x0100 ? firstHeader : header;
            ap.injectTransmission(h, frames, true, streamId++);
            std::printf("%10.6f injected a transmission of %d frames, UR %.8s\n",
                        double(now - begin) / 1e6, int(frames.size()) + 1, h.ur);
            std::fflush(stdout);
            nextInject = now + qint64(injectSeconds) * 1000000;
        }
    }
    // The emulator is stopped on every way out of the loop: a signal or a hang-up.
    ap.stop();
    return 0;
}
