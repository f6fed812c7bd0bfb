#include "dstargatewaywriterthread.h"

#include "dstargateway.h"
#include "gwvdproto.h"

#include <QMutexLocker>

#include <cerrno>
#include <ctime>

DStarGatewayWriterThread::DStarGatewayWriterThread(DStarGateway *gateway)
    : QThread(gateway), gateway(gateway)
{
}

DStarGatewayWriterThread::~DStarGatewayWriterThread() = default;

void DStarGatewayWriterThread::stop()
{
    stopRequested.store(true);
    // Taking the lock orders this wake-up after the writer's last look at the
    // flag, so a writer about to sleep cannot miss it.
    QMutexLocker lock(&gateway->sendQueueMutex);
    gateway->sendQueueCondition.wakeAll();
}

namespace {

qint64 monotonicNs()
{
    timespec ts;
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// A timed sleep to an absolute time on the monotonic clock.
void sleepUntil(qint64 ns)
{
    timespec ts;
    ts.tv_sec = time_t(ns / 1000000000);
    ts.tv_nsec = long(ns % 1000000000);
    while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
}

} // namespace

void DStarGatewayWriterThread::run()
{
    // A voice packet leaves at least 15 ms after the previous write (or the
    // thread's start); any other packet at least 1 ms after the previous write,
    // so the five header copies leave a millisecond apart, the first at once.
    const qint64 startNs = monotonicNs();
    qint64 lastWriteNs = -1;
    for (;;) {
        QByteArray *packet = nullptr;
        quint64 generation = 0;
        {
            QMutexLocker lock(&gateway->sendQueueMutex);
            while (gateway->sendQueue.isEmpty() && !stopRequested.load())
                gateway->sendQueueCondition.wait(&gateway->sendQueueMutex);
            if (gateway->sendQueue.isEmpty())
                break;
            packet = gateway->sendQueue.takeFirst();
            generation = gateway->sendGeneration;
        }

        if (gwvd::isVoicePacket(*packet))
            sleepUntil((lastWriteNs < 0 ? startNs : lastWriteNs) + qint64(kVoiceSpacingMs) * 1000000);
        else if (lastWriteNs >= 0)
            sleepUntil(lastWriteNs + qint64(kPacketSpacingUs) * 1000);

        {
            QMutexLocker lock(&gateway->sendQueueMutex);
            // A flush since the packet was taken out means it belongs to a
            // stream or link that has ended.
            if (generation == gateway->sendGeneration)
                gateway->sendLocked(*packet);
        }
        delete packet;
        lastWriteNs = monotonicNs();
        if (stopRequested.load())
            break;
    }
}
