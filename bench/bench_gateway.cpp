// Paced sending to the loopback gateway: the gaps between voice packets as
// the gateway receives them (a steady 20 ms stream and a burst), the gaps
// between the five copies of a header, the latency from sendVDPacket to the
// datagram, and the writer thread's CPU time.

#include "dstargateway.h"
#include "fakegateway.h"
#include "testaddresses.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// Polls done until it holds, running queued Qt events for up to 5 ms and then sleeping 200 us per
// round, so the timer, the connection-state slot and the fake gateway's receipts all run on this
// thread while it waits; returns false once more than timeoutMs has passed without done holding.
bool waitUntil(const std::function<bool()> &done, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::usleep(200);
    }
    return true;
}

// Waits ms milliseconds while still running events, because the predicate never holds; the timeout
// result is discarded.
void spin(int ms)
{
    waitUntil([] { return false; }, ms);
}

// Takes values by copy, so sorting leaves the caller's vector alone; quantiles pick the nearest
// rank, e.g. 250 samples at q 0.99 give index size_t(0.99 * 249 + 0.5) = 247, and p50 gives 125.
void printStats(const char *what, std::vector<double> values)
{
    if (values.empty()) {
        std::printf("%-44s no samples\n", what);
        return;
    }
    std::sort(values.begin(), values.end());
    auto at = [&values](double q) { return values[size_t(q * double(values.size() - 1) + 0.5)]; };
    std::printf("%-44s n=%4zu  min %7.3f  p50 %7.3f  p99 %7.3f  max %7.3f ms\n", what, values.size(),
                values.front(), at(0.5), at(0.99), values.back());
}

// CPU time in ns of the process's thread whose name starts with prefix (0 when none).
qint64 threadCpuNs(const char *prefix)
{
    // Linux gives each thread a comm name of at most 15 characters, so callers pass 15-character
    // prefixes; schedstat's first field is the thread's time on the CPU in ns, and only the first
    // matching thread is read.
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString &tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(tid + QStringLiteral("/comm")));
        if (!comm.open(QIODevice::ReadOnly) || !comm.readAll().startsWith(prefix))
            continue;
        QFile sched(tasks.filePath(tid + QStringLiteral("/schedstat")));
        if (sched.open(QIODevice::ReadOnly))
            return sched.readAll().split(' ').value(0).toLongLong();
    }
    return 0;
}

// Starts from a full header record and then retypes it as voice; strseq cycles 0 to 20 (seq 23
// gives 2), and every frame byte is seq & 0xFF, so records within any run of 256 differ.
gwvdproto_t voiceRecord(int seq)
{
    gwvdproto_t r;
    DStarGateway::buildHeaderPacket(&r, 0, 0, 0, "N0CALL", "Ruxa", "CQCQCQ  ", "N0CALL  ", "W1AW   B");
    r.type = gwvd::kVoiceType;
    r.cmd12.strseq = static_cast<unsigned char>(seq % 21);
    std::memset(&r.cmd12.frame, seq & 0xFF, sizeof r.cmd12.frame);
    return r;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    FakeGateway fake(TestNet::host(46, 1));
    if (!fake.start()) {
        std::fprintf(stderr, "cannot bind the loopback gateway\n");
        return 1;
    }
    fake.setKeepaliveInterval(1000);
    qputenv("TARNWICK_NAME_SERVER", TestNet::addressBytes(46, 250));
    AppLogFile log;
    DStarGateway gw(&log);
    int state = gwDisconnected;
    // state holds the last state the gateway signalled; the waits below poll it.
    QObject::connect(&gw, &DStarGateway::gwConnectionStateChange, [&state](int s, const QString &) { state = s; });
    gw.connectToGateway(QStringLiteral("N0CALL"), QStringLiteral("RX1"), QString(), QStringLiteral("W1AW"),
                        fake.address().toString());
    if (!waitUntil([&state] { return state == gwLoggedIn; }, 5000)) {
        std::fprintf(stderr, "no login\n");
        return 1;
    }
    std::printf("bench_gateway: voice packets to the loopback gateway\n");

    // Steady stream: one voice record every 20 ms, as a radio sends them.
    const int steadyCount = 250;
    // One send time per record, in send order, so entry i pairs with the i-th datagram received.
    std::vector<qint64> sentAt;
    fake.clearPackets();
    // Baseline of the writer thread's CPU time, subtracted after the stream.
    const qint64 writerBefore = threadCpuNs("DStarGatewayWri");
    {
        QTimer timer;
        // A precise timer keeps the ticks close to 20 ms apart instead of letting them be
        // coalesced.
        timer.setTimerType(Qt::PreciseTimer);
        int n = 0;
        // Fires only while waitUntil runs events; sends one record per tick and stops itself after
        // steadyCount.
        QObject::connect(&timer, &QTimer::timeout, [&] {
            const gwvdproto_t voice = voiceRecord(n);
            sentAt.push_back(FakeGateway::nowNs());
            gw.sendVDPacket(&voice);
            if (++n == steadyCount)
                timer.stop();
        });
        timer.start(20);
        // If fewer than 250 arrive within 30 s, the figures below use what did arrive.
        waitUntil([&] { return fake.voiceDataPackets().size() >= steadyCount; }, 30000);
    }
    const qint64 writerSteady = threadCpuNs("DStarGatewayWri") - writerBefore;
    QList<FakeGateway::Packet> got = fake.voiceDataPackets();
    std::vector<double> gaps, latency;
    for (int i = 1; i < got.size(); ++i)
        gaps.push_back(double(got[i].timeNs - got[i - 1].timeNs) / 1e6);
    // Pairs by index, so a lost or reordered datagram shifts every later latency; the loop stops
    // at the shorter list.
    for (int i = 0; i < got.size() && i < int(sentAt.size()); ++i)
        latency.push_back(double(got[i].timeNs - sentAt[size_t(i)]) / 1e6);
    printStats("steady 20 ms stream, gap at gateway", gaps);
    printStats("steady 20 ms stream, sendVDPacket to datagram", latency);

    // Burst: a header (five copies) and 100 voice records queued at once.
    fake.clearPackets();
    {
        gwvdproto_t header;
        DStarGateway::buildHeaderPacket(&header, 0, 0, 0, "N0CALL", "Ruxa", "CQCQCQ  ", "N0CALL  ", "W1AW   B");
        const qint64 t0 = FakeGateway::nowNs();
        // This single call yields the five header copies, so 105 datagrams are awaited below.
        gw.sendVDPacket(&header);
        for (int k = 0; k < 100; ++k) {
            const gwvdproto_t voice = voiceRecord(k);
            gw.sendVDPacket(&voice);
        }
        waitUntil([&] { return fake.voiceDataPackets().size() >= 105; }, 30000);
        got = fake.voiceDataPackets();
        std::vector<double> headerGaps, voiceGaps;
        // Gaps 1 to 4 fall between header copies; gap 5 is from the last copy to the first voice
        // packet, and the rest are between voice packets.
        for (int i = 1; i < got.size(); ++i) {
            const double gap = double(got[i].timeNs - got[i - 1].timeNs) / 1e6;
            (i < 5 ? headerGaps : voiceGaps).push_back(gap);
        }
        printStats("burst, gap between header copies", headerGaps);
        printStats("burst, gap before/between voice packets", voiceGaps);
        if (!got.isEmpty())
            std::printf("%-44s %7.3f ms\n", "burst, sendVDPacket to first header copy",
                        double(got.first().timeNs - t0) / 1e6);
    }

    // Header copies: 100 stream headers alone, 100 ms apart; the gaps between
    // the five copies of each, as the gateway receives them.
    {
        gwvdproto_t header;
        DStarGateway::buildHeaderPacket(&header, 0, 0, 0, "N0CALL", "Ruxa", "CQCQCQ  ", "N0CALL  ", "W1AW   B");
        std::vector<double> copyGaps;
        // Clearing before each header leaves got with that header's copies alone, giving four gaps
        // each; the 100 ms spin keeps headers apart.
        for (int h = 0; h < 100; ++h) {
            fake.clearPackets();
            gw.sendVDPacket(&header);
            waitUntil([&] { return fake.voiceDataPackets().size() >= 5; }, 5000);
            got = fake.voiceDataPackets();
            for (int i = 1; i < got.size(); ++i)
                copyGaps.push_back(double(got[i].timeNs - got[i - 1].timeNs) / 1e6);
            spin(100);
        }
        printStats("100 headers, gap between their copies", copyGaps);
    }

    // Linked and idle: the writer should sleep on its queue.
    const int idleMs = 3000;
    const qint64 idleBefore = threadCpuNs("DStarGatewayWri");
    spin(idleMs);
    const qint64 idleCpu = threadCpuNs("DStarGatewayWri") - idleBefore;
    // Nominal stream length: 250 records * 20 ms = 5 s.
    std::printf("%-44s %7.3f ms over %d s\n", "writer CPU time, steady stream",
                double(writerSteady) / 1e6, steadyCount * 20 / 1000);
    std::printf("%-44s %7.3f ms over %d s\n", "writer CPU time, linked and idle", double(idleCpu) / 1e6,
                idleMs / 1000);

    // Waits for the disconnected state so the gateway is idle before objects are destroyed.
    gw.disconnectFromGateway();
    waitUntil([&state] { return state == gwDisconnected; }, 5000);
    return 0;
}
