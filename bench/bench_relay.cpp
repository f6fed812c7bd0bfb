// Prints the relay's figures while linked to a fake gateway:
// - radio -> gateway: the latency from the emulator writing a frame to the
//   pty to the gateway reading its datagram, less what the 15 ms pacing of
//   voice packets holds it, and the frames lost over a transmission;
// - gateway -> radio: the latency from the gateway sending a datagram to the
//   voice message on the pty, counted from when the device had asked for it,
//   and the frames that did not reach the air;
// - the CPU the worker's threads and the whole process take while linked and idle.
//
//   bench_relay [seconds of each stream, default 600] [idle seconds, default 10]
#include "benchstats.h"
#include "testowner.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QThread>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <unistd.h>

namespace {

void print(const char *what, const std::vector<qint64> &us)
{
    std::fprintf(stderr, "%-52s n=%-6zu p50 %8.0f us   p99 %8.0f us\n", what, us.size(), percentile(us, 0.5),
                 percentile(us, 0.99));
}

bool isVoice(const EmulatedAccessPoint::Message &m)
{
    return m.startsWith(QByteArray::fromHex("12c0"));
}

// CPU seconds of this process's threads whose names start with one of names
// (all threads when names is empty).
double threadCpuSeconds(const QStringList &names)
{
    const long ticks = sysconf(_SC_CLK_TCK);
    double total = 0;
    DIR *dir = opendir("/proc/self/task");
    if (!dir)
        return 0;
    while (dirent *e = readdir(dir)) {
        if (e->d_name[0] == '.')
            continue;
        QFile stat(QStringLiteral("/proc/self/task/%1/stat").arg(QString::fromLatin1(e->d_name)));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.readAll();
        const int open = int(line.indexOf('(')), close = int(line.lastIndexOf(')'));
        const QString comm = QString::fromLatin1(line.mid(open + 1, close - open - 1));
        bool wanted = names.isEmpty();
        for (const QString &n : names)
            wanted = wanted || comm.startsWith(n);
        if (!wanted)
            continue;
        const QList<QByteArray> fields = line.mid(close + 2).split(' ');
        // utime and stime are fields 14 and 15 of the whole line.
        total += double(fields.value(11).toLongLong() + fields.value(12).toLongLong()) / double(ticks);
    }
    closedir(dir);
    return total;
}

voiceframe_t numberedFrame(int n)
{
    voiceframe_t f;
    for (int j = 0; j < 9; ++j)
        f.voice[j] = uchar(0x80 + j);
    // Every frame its own, so the duplicate filter keeps them all.
    f.voice[0] = uchar(n);
    f.voice[1] = uchar(n >> 8);
    f.voice[2] = uchar(0x10 | ((n >> 16) & 0x0F));
    dstar::firstSuperframeSlowData(nullptr, n % dstar::kSuperframeFrames, f.data);
    return f;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int seconds = argc > 1 ? std::max(2, atoi(argv[1])) : 600;
    const int idleSeconds = argc > 2 ? std::max(1, atoi(argv[2])) : 10;
    const int frames = seconds * 50;
    std::freopen("/dev/null", "w", stdout); // the log

    RelayFixture r(TestNet::prefix(124));
    StdoutCapture out; // keeps the log lines for the waits
    if (!r.start() || !r.link(out)) {
        std::fprintf(stderr, "cannot link to the fake gateway\n");
        return 1;
    }
    std::fprintf(stderr, "linked; streams of %d s (%d frames) each way\n", seconds, frames);

    // ---- radio -> gateway ----
    r.f.ap.clearMessages();
    r.gw1.clearPackets();
    QList<voiceframe_t> radioFrames;
    for (int n = 0; n < frames; ++n)
        radioFrames << numberedFrame(n);
    r.f.ap.injectTransmission(radioHeader(QStringLiteral("N0CALL"), "XYZ     "), radioFrames);
    r.f.ap.waitForInjectionDone((seconds + 30) * 1000);
    waitForLine(out, QStringLiteral("Finished transmitting to gateway, "), 30000, true);
    QTest::qWait(500);
    out.take();
    {
        std::vector<qint64> in;
        qint64 headerIn = 0;
        for (const auto &m : r.f.ap.deviceMessages()) {
            if (isVoice(m))
                in.push_back(m.timeUs);
            else if (m.startsWith(QByteArray::fromHex("2fa0")))
                headerIn = m.timeUs;
        }
        const QList<FakeGateway::Packet> packets = r.gw1.voiceDataPackets();
        std::vector<qint64> outUs;
        qint64 headerOut = 0;
        for (const FakeGateway::Packet &p : packets) {
            if (p.isVoice())
                outUs.push_back(p.timeNs / 1000);
            else if (p.isHeader() && headerOut == 0)
                headerOut = p.timeNs / 1000;
        }
        std::vector<qint64> added;
        qint64 previous = headerOut;
        for (size_t i = 0; i < std::min(in.size(), outUs.size()); ++i) {
            // The earliest the pacing lets it go.
            const qint64 allowed = std::max(in[i], previous + 15000);
            added.push_back(std::max<qint64>(0, outUs[i] - allowed));
            previous = outUs[i];
        }
        std::fprintf(stderr, "radio -> gateway:\n");
        std::fprintf(stderr, "  header, pty to first of its five datagrams       %8lld us\n",
                     static_cast<long long>(headerOut - headerIn));
        print("  voice frame, pty to datagram, less the pacing", added);
        std::fprintf(stderr, "  frames lost: %lld of %zu (the end frame included)\n",
                     static_cast<long long>(qint64(in.size()) - qint64(outUs.size())), in.size());
    }

    // ---- gateway -> radio ----
    r.f.ap.clearMessages();
    r.f.ap.clearTransmissions();
    {
        const radioheader_t h = RelayFixture::streamHeader("N1GW");
        const quint16 id = 0x6201;
        std::vector<qint64> sentUs;
        QElapsedTimer pace;
        pace.start();
        r.gw1.send(FakeGateway::headerPacket(id, h));
        for (int n = 0; n <= frames; ++n) {
            const qint64 due = qint64(n + 1) * 20;
            while (pace.elapsed() < due)
                QThread::usleep(quint64(std::max<qint64>(1, due - pace.elapsed())) * 1000);
            const quint8 seq = quint8(n % 21) | (n == frames ? 0x40 : 0);
            sentUs.push_back(EmulatedAccessPoint::nowUs());
            r.gw1.send(FakeGateway::voicePacket(id, seq, numberedFrame(n)));
        }
        r.f.ap.waitForTransmissions(1, 30000);
        // The device asks for each frame (a data request) or says it has room
        // (a status report); a frame counts from the later of its datagram and that.
        const QList<EmulatedAccessPoint::Message> device = r.f.ap.deviceMessages();
        const QList<EmulatedAccessPoint::Message> host = r.f.ap.hostMessages();
        std::vector<qint64> added;
        int d = 0;
        qint64 lastAsk = 0;
        size_t i = 0;
        for (const auto &m : host) {
            if (!isVoice(m))
                continue;
            while (d < device.size() && device[d].timeUs <= m.timeUs) {
                if (device[d].startsWith(QByteArray::fromHex("04600300"))
                    || device[d].startsWith(QByteArray::fromHex("07209000")))
                    lastAsk = device[d].timeUs;
                ++d;
            }
            if (i < sentUs.size())
                added.push_back(m.timeUs - std::max(sentUs[i], lastAsk));
            ++i;
        }
        std::fprintf(stderr, "gateway -> radio:\n");
        print("  voice frame, datagram to pty once asked for", added);
        int aired = 0, dropped = 0;
        for (const auto &t : r.f.ap.transmissions()) {
            aired += int(t.frames.size());
            dropped += t.dropped;
        }
        std::fprintf(stderr, "  frames lost: %lld of %zu (on the air %d, dropped by the device %d)\n",
                     static_cast<long long>(qint64(sentUs.size()) - aired), sentUs.size(), aired, dropped);
    }

    // ---- idle while linked ----
    QTest::qWait(3000);
    const QStringList workerThreads{"TarnwickWorkerT", "QuixSerialDevic", "DStarGatewayWri", "GatewaySocketTh"};
    const double w0 = threadCpuSeconds(workerThreads), p0 = threadCpuSeconds({});
    QElapsedTimer t;
    t.start();
    QTest::qWait(idleSeconds * 1000);
    const double elapsed = double(t.elapsed()) / 1000.0;
    const double w1 = threadCpuSeconds(workerThreads), p1 = threadCpuSeconds({});
    std::fprintf(stderr, "idle while linked, %d s (status reports every 100 ms, keep-alives 1 s each way):\n",
                 idleSeconds);
    std::fprintf(stderr, "  worker, device reader, gateway writer and socket   %6.2f %% of one core\n",
                 100.0 * (w1 - w0) / elapsed);
    std::fprintf(stderr, "  whole process (with the emulator and fakes)       %6.2f %% of one core\n",
                 100.0 * (p1 - p0) / elapsed);
    return 0;
}
