#ifndef TARNWICK_DSTARGATEWAYWRITERTHREAD_H
#define TARNWICK_DSTARGATEWAYWRITERTHREAD_H

#include <QByteArray>
#include <QDeadlineTimer>
#include <QList>
#include <QMutex>
#include <QThread>
#include <QWaitCondition>

#include <atomic>

// The link's way out to the gateway: the queue of packets for the writer
// thread and the socket descriptor every packet is written to, under one
// lock. The link (worker thread) sets the descriptor, writes its control
// packets, queues the voice/data packets and flushes; the writer thread
// drains the queue. Nothing here is held while another lock is taken.
class GatewaySender
{
public:
    GatewaySender() = default;
    ~GatewaySender();
    GatewaySender(const GatewaySender &) = delete;
    GatewaySender &operator=(const GatewaySender &) = delete;

    // The socket to write to; -1 withdraws it, after which it may be closed.
    void setDescriptor(qintptr fd);
    // Writes one datagram now, ahead of the queue.
    void send(const QByteArray &packet);
    // Queues copies of a packet for the writer and wakes it.
    void enqueue(const QByteArray &packet, int copies);
    // Drops everything queued, and whatever the writer has already taken out.
    void flush();
    int queuedCount() const;
    // Waits until every packet queued so far has gone out (or been dropped),
    // the packet the writer holds in its spacing included: for as long as the
    // writer gets through one at least every stallMs, until the deadline at
    // the latest; true when nothing is left. Writes never block on the peer,
    // so only the voice packets' spacing, and a busy machine, make this wait.
    bool waitUntilSent(int stallMs, QDeadlineTimer deadline);

    // The writer's side. Waits until a packet is queued or stop is set;
    // returns the first packet (the caller deletes it) and the flush count at
    // that moment, or nullptr once stop is set with nothing queued.
    QByteArray *takeQueuedPacket(const std::atomic<bool> &stop, quint64 *generation);
    // Writes the packet unless the queue was flushed since it was taken out:
    // then it belongs to a stream or link that has ended.
    void sendIfCurrent(const QByteArray &packet, quint64 generation);
    // Wakes a writer waiting in takeQueuedPacket so that it sees stop.
    void wakeWriter();

private:
    // Every write to the gateway socket goes through here, under the lock.
    void sendLocked(const QByteArray &packet);

    mutable QMutex mutex;
    QList<QByteArray *> queue;
    QWaitCondition queued; // with mutex: wakes the writer
    QWaitCondition sent;   // with mutex: wakes waitUntilSent at each packet done
    quint64 generation = 0; // counts flushes
    quint64 done = 0;       // counts the packets the writer has got through
    bool writing = false;   // the writer holds a packet taken out
    qintptr fd = -1;
};

// Drains the gateway's send queue: each voice packet at least 15 ms after the
// previous write, other packets (the header copies) 1 ms after it. Sleeps on
// the queue while it is empty and until each packet's time comes, so it never
// polls and an idle link costs nothing.
class DStarGatewayWriterThread : public QThread
{
    Q_OBJECT
public:
    static constexpr int kVoiceSpacingMs = 15;
    static constexpr int kPacketSpacingUs = 1000;

    DStarGatewayWriterThread(GatewaySender *sender, QObject *parent);
    ~DStarGatewayWriterThread() override;

    // Asks the thread to end after its current packet; does not wait.
    void stop();
    void clearStop() { stopRequested.store(false); }
    bool isStopRequested() const { return stopRequested.load(); }

protected:
    void run() override;

private:
    GatewaySender *sender;
    std::atomic<bool> stopRequested{false};
};

#endif
