#include "dstargatewaywriterthread.h"

#include "gwvd.h"

#include <QMutexLocker>

#include <cerrno>
#include <ctime>

#include <sys/socket.h>

GatewaySender::~GatewaySender()
{
    qDeleteAll(queue);
}

void GatewaySender::sendLocked(const QByteArray &packet)
{
    if (fd >= 0)
        ::send(int(fd), packet.constData(), size_t(packet.size()), MSG_DONTWAIT | MSG_NOSIGNAL);
}

void GatewaySender::setDescriptor(qintptr descriptor)
{
    QMutexLocker lock(&mutex);
    fd = descriptor;
}

void GatewaySender::send(const QByteArray &packet)
{
    QMutexLocker lock(&mutex);
    sendLocked(packet);
}

void GatewaySender::enqueue(const QByteArray &packet, int copies)
{
    {
        QMutexLocker lock(&mutex);
        for (int i = 0; i < copies; ++i)
            queue.append(new QByteArray(packet));
    }
    queued.wakeAll();
}

void GatewaySender::flush()
{
    QMutexLocker lock(&mutex);
    qDeleteAll(queue);
    queue.clear();
    ++generation;
    sent.wakeAll();
}

int GatewaySender::queuedCount() const
{
    QMutexLocker lock(&mutex);
    return int(queue.size());
}

QByteArray *GatewaySender::takeQueuedPacket(const std::atomic<bool> &stop, quint64 *takenGeneration)
{
    QMutexLocker lock(&mutex);
    while (queue.isEmpty() && !stop.load())
        queued.wait(&mutex);
    if (queue.isEmpty())
        return nullptr;
    *takenGeneration = generation;
    writing = true;
    return queue.takeFirst();
}

void GatewaySender::sendIfCurrent(const QByteArray &packet, quint64 takenGeneration)
{
    QMutexLocker lock(&mutex);
    if (takenGeneration == generation)
        sendLocked(packet);
    writing = false;
    ++done;
    sent.wakeAll();
}

bool GatewaySender::waitUntilSent(int stallMs, QDeadlineTimer deadline)
{
    QMutexLocker lock(&mutex);
    quint64 seen = done;
    QDeadlineTimer stall(stallMs);
    while (!queue.isEmpty() || writing) {
        // A busy machine makes the writer late, not stuck: each packet it
        // gets through starts the stall bound again.
        if (done != seen) {
            seen = done;
            stall.setRemainingTime(stallMs);
        }
        if (stall.hasExpired() || deadline.hasExpired())
            break;
        sent.wait(&mutex, qMin(stall, deadline));
    }
    return queue.isEmpty() && !writing;
}

void GatewaySender::wakeWriter()
{
    // Taking the lock orders this wake-up after the writer's last look at the
    // stop flag, so a writer about to sleep cannot miss it.
    QMutexLocker lock(&mutex);
    queued.wakeAll();
}

DStarGatewayWriterThread::DStarGatewayWriterThread(GatewaySender *sender, QObject *parent)
    : QThread(parent), sender(sender)
{
}

DStarGatewayWriterThread::~DStarGatewayWriterThread() = default;

void DStarGatewayWriterThread::stop()
{
    stopRequested.store(true);
    sender->wakeWriter();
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
        quint64 generation = 0;
        QByteArray *packet = sender->takeQueuedPacket(stopRequested, &generation);
        if (!packet)
            break;

        if (gwvd::isVoicePacket(*packet))
            sleepUntil((lastWriteNs < 0 ? startNs : lastWriteNs) + qint64(kVoiceSpacingMs) * 1000000);
        else if (lastWriteNs >= 0)
            sleepUntil(lastWriteNs + qint64(kPacketSpacingUs) * 1000);

        sender->sendIfCurrent(*packet, generation);
        delete packet;
        lastWriteNs = monotonicNs();
        if (stopRequested.load())
            break;
    }
}
