// Prints how fast the device link answers the access point's data requests
// (from the emulator's request to the queued voice message arriving back), how
// much CPU the reader thread costs while the port is open and idle, and how long
// close takes when the real-time reader and the closing thread share one CPU.
#include "benchstats.h"
#include "accesspoint.h"
#include "onecpu.h"
#include "quixserialdeviceworkerthread.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <memory>
#include <vector>

#include <sched.h>

namespace {

using Message = EmulatedAccessPoint::Message;

// CPU time of the whole process, in microseconds.
qint64 processCpuUs()
{
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return qint64(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

// Whether a thread of this process runs at SCHED_FIFO (the reader, where permitted).
bool realTimeThreadRuns()
{
    const QStringList tasks = QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &task : tasks)
        if (sched_getscheduler(task.toInt()) == SCHED_FIFO)
            return true;
    return false;
}

// Opens and closes the port `rounds` times with every thread of the link on the
// CPU this thread runs on; prints how long each close took.
void closeOnOneCpu(FILE *out, AppLogFile *log, int rounds)
{
    OneCpu pinned;
    EmulatedAccessPoint ap;
    if (!ap.start()) {
        std::fprintf(out, "cannot start the emulated access point\n");
        return;
    }
    QuixSerialDeviceWorkerThread reader(log);
    reader.start(QThread::TimeCriticalPriority);
    QuixSerialDevice *device;
    while (!(device = reader.device()))
        QThread::yieldCurrentThread();
    std::vector<qint64> closeUs;
    for (int i = 0; i < rounds; ++i) {
        if (!device->open(ap.slavePath(), QuixSerialDevice::kAccessPoint))
            break;
        QThread::msleep(300); // past the closed-port pause: the reader waits on the port
        QElapsedTimer timer;
        timer.start();
        device->close();
        closeUs.push_back(timer.nsecsElapsed() / 1000);
    }
    std::fprintf(out, "  close with reader and closer on one CPU (reader %s): p50 %.2f ms  max %.2f ms over %zu closes\n",
                 realTimeThreadRuns() ? "at SCHED_FIFO" : "at normal priority",
                 percentile(closeUs, 0.5) / 1000.0, percentile(closeUs, 1.0) / 1000.0,
                 closeUs.size());
    reader.stop();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int frames = argc > 1 ? std::max(100, atoi(argv[1])) : 3000;
    std::freopen("/dev/null", "w", stdout); // the device's log lines
    FILE *out = stderr;

    AppLogFile log;
    EmulatedAccessPoint ap;
    // A buffer of 85 keeps status reports from releasing messages: only data
    // requests move the stream.
    ap.setBufferSize(85);
    ap.setTransmitTimeout(5000);
    if (!ap.start()) {
        std::fprintf(out, "cannot start the emulated access point\n");
        return 1;
    }
    QuixSerialDeviceWorkerThread reader(&log);
    reader.start(QThread::TimeCriticalPriority);
    QuixSerialDevice *device;
    while (!(device = reader.device()))
        QThread::yieldCurrentThread();
    if (!device->open(ap.slavePath(), QuixSerialDevice::kAccessPoint)) {
        std::fprintf(out, "cannot open %s\n", qPrintable(ap.slavePath()));
        return 1;
    }

    // Idle: port open, device not started, nothing arrives.
    QThread::msleep(200);
    const qint64 cpu0 = processCpuUs();
    QThread::sleep(2);
    const qint64 idleCpu = processCpuUs() - cpu0;

    device->startDevice();
    ap.waitForRunning(true, 5000);
    QThread::msleep(100);
    ap.clearMessages();
    device->clearDataRequestCount();
    quix_t *header = quix::headerMessage(0x0101, 0x80, EmulatedAccessPoint::testHeader());
    device->writePacket(header);
    delete[] header;
    const QList<voiceframe_t> voice = EmulatedAccessPoint::testFrames(frames);
    for (int i = 0; i < frames; ++i) {
        voiceframe_t f = voice[i];
        unsigned char pos = static_cast<unsigned char>(i % 21);
        if (i == frames - 1) {
            dstar::markEndFrame(&f);
            pos |= dstar::kLastFrameFlag;
        }
        device->queueTransmitPacket(quix::voiceMessage(0x0101, pos, 0, f));
    }
    device->waitForTransmitQueueEmpty(ULONG_MAX);
    ap.waitForTransmissions(1, 10000 + frames * 40);

    // Pair each data request with the next voice message from the host.
    const QList<Message> sent = ap.deviceMessages();
    const QList<Message> got = ap.hostMessages();
    std::vector<qint64> latency;
    int g = 0;
    for (const Message &m : sent) {
        if (!m.startsWith(QByteArray::fromHex("046003")))
            continue;
        while (g < got.size() && (got[g].timeUs < m.timeUs || !got[g].startsWith(QByteArray::fromHex("12c0"))))
            ++g;
        if (g >= got.size())
            break;
        latency.push_back(got[g].timeUs - m.timeUs);
        ++g;
    }
    std::fprintf(out, "device link: %d frames queued, %zu data requests answered\n", frames,
                 latency.size());
    std::fprintf(out, "  data request -> voice message latency (us): p50 %.0f  p99 %.0f  max %.0f\n",
                 percentile(latency, 0.5), percentile(latency, 0.99), percentile(latency, 1.0));
    std::fprintf(out, "  process CPU while the port is open and idle: %.1f ms over 2 s (%.3f%%)\n",
                 double(idleCpu) / 1000.0, double(idleCpu) / 20000.0);
    device->stopDevice();
    device->close();
    reader.stop();
    closeOnOneCpu(out, &log, 10);
    return 0;
}
