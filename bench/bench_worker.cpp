// Prints how long the worker takes to open the emulated access point (from the
// owner's open request to its reports and to the end of the open), and how
// long a voice message takes from the pty to the dispatcher (reader thread)
// and on to the worker thread's slot.
#include "benchstats.h"
#include "testowner.h"

#include <QCoreApplication>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// Sorts a copy of the samples for nearest-rank p50 and p99, so the caller's order is untouched; an
// empty vector prints n=0 with both at 0.
void print(FILE *out, const char *what, const std::vector<qint64> &us)
{
    std::fprintf(out, "%-44s n=%-4zu p50 %8.0f us   p99 %8.0f us\n", what, us.size(),
                 percentile(us, 0.5), percentile(us, 0.99));
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // At least 5 opens and 500 frames below, so a low or unreadable argument (atoi gives 0) still
    // gives usable percentiles; for example "3" becomes 5.
    const int opens = argc > 1 ? std::max(5, atoi(argv[1])) : 50;
    const int frames = argc > 2 ? std::max(50, atoi(argv[2])) : 500;
    std::freopen("/dev/null", "w", stdout); // the log
    // The worker's console output goes to standard output, now discarded, so the results use
    // standard error.
    FILE *out = stderr;

    WorkerFixture f(TestNet::address(99, 1));
    f.ap.setStatusInterval(3600 * 1000);
    if (!f.start()) {
        std::fprintf(out, "cannot start the worker\n");
        return 1;
    }

    std::vector<qint64> toSucceeded, toDeviceInfo, toEnd;
    for (int i = 0; i < opens; ++i) {
        f.owner.clearReports();
        qint64 succeeded = 0, info = 0;
        // Destroying probe at the end of each pass removes both connections, so no lambda outlives
        // the succeeded and info locals it writes to.
        QObject probe;
        // A direct connection runs the lambda in the emitting thread, so the time is taken at the
        // emission, not when some event loop gets to it.
        QObject::connect(f.worker, &TarnwickWorker::openDeviceSucceededSignal, &probe,
                         [&] { succeeded = EmulatedAccessPoint::nowUs(); }, Qt::DirectConnection);
        QObject::connect(f.worker, &TarnwickWorker::updateDeviceInfoSignal, &probe,
                         [&] { info = EmulatedAccessPoint::nowUs(); }, Qt::DirectConnection);
        const qint64 t0 = EmulatedAccessPoint::nowUs();
        f.requestOpen(f.port());
        f.sync();
        const qint64 t1 = EmulatedAccessPoint::nowUs();
        if (!f.ap.waitForRunning(true, 5000)) {
            std::fprintf(out, "open %d failed\n", i);
            return 1;
        }
        toSucceeded.push_back(succeeded - t0);
        toDeviceInfo.push_back(info - t0);
        toEnd.push_back(t1 - t0);
        // The last open is left in place: the voice measurement below needs the device running.
        if (i + 1 < opens) {
            emit f.owner.closeDeviceSignal();
            f.sync();
            f.ap.waitForRunning(false, 5000);
        }
    }
    std::fprintf(out, "open sequence against the emulator, %d opens:\n", opens);
    print(out, "  open request -> succeeded report", toSucceeded);
    print(out, "  open request -> device information", toDeviceInfo);
    print(out, "  open request -> open done (device started)", toEnd);

    // Voice messages from the emulator, 20 ms apart, as a radio sends them.
    std::vector<qint64> inReader, inWorker;
    // The first lambda runs in the emitting thread and the second in the worker thread, while main
    // reads both vectors afterwards, so every access takes this lock.
    QMutex mutex;
    QObject::connect(f.worker, &TarnwickWorker::localVDReceivedSignal, f.worker,
                     [&](quix_t *) {
                         QMutexLocker lock(&mutex);
                         inReader.push_back(EmulatedAccessPoint::nowUs());
                     },
                     Qt::DirectConnection);
    // Queued after the worker's own slot: runs in the worker thread right after it.
    QObject::connect(f.worker, &TarnwickWorker::localVDReceivedSignal, f.worker,
                     [&](quix_t *) {
                         QMutexLocker lock(&mutex);
                         inWorker.push_back(EmulatedAccessPoint::nowUs());
                     },
                     Qt::QueuedConnection);
    f.ap.clearMessages();
    f.ap.injectTransmission(EmulatedAccessPoint::testHeader(), EmulatedAccessPoint::testFrames(frames - 1));
    // Allows 40 ms per frame, twice the 20 ms spacing, plus 5 s; for example, 500 frames gives
    // 25000 ms.
    f.ap.waitForInjectionDone(frames * 40 + 5000);
    f.sync();
    // The queued slot calls posted while the first sync ran get time here and are drained by the
    // second.
    QThread::msleep(100);
    f.sync();

    std::vector<qint64> written;
    for (const EmulatedAccessPoint::Message &m : f.ap.deviceMessages())
        if (m.bytes.size() == 18 && quint8(m.bytes.at(1)) == 0xC0)
            written.push_back(m.timeUs);
    QMutexLocker lock(&mutex);
    // The three lists are paired by index below, so any difference in count makes the pairing
    // meaningless and ends the run.
    if (written.size() != inReader.size() || written.size() != inWorker.size()) {
        std::fprintf(out, "frames written %zu, dispatched %zu, in the worker %zu\n", written.size(),
                     inReader.size(), inWorker.size());
        return 1;
    }
    std::vector<qint64> toReader, toWorker;
    // The i-th write is matched with the i-th dispatch and slot call, which holds only while all
    // three keep the same order.
    for (size_t i = 0; i < written.size(); ++i) {
        toReader.push_back(inReader[i] - written[i]);
        toWorker.push_back(inWorker[i] - written[i]);
    }
    std::fprintf(out, "received voice messages, %zu frames 20 ms apart:\n", written.size());
    print(out, "  pty write -> dispatcher (reader thread)", toReader);
    print(out, "  pty write -> worker thread slot", toWorker);
    return 0;
}
