#ifndef TARNWICK_TESTS_GATEWAYTESTACCESS_H
#define TARNWICK_TESTS_GATEWAYTESTACCESS_H

#include "dstargateway.h"
#include "dstargatewaywriterthread.h"
#include "gatewaysocketthread.h"

#include <QFile>
#include <QMutexLocker>
#include <QThread>

#include <sys/stat.h>

// Reaches into DStarGateway for the tests and the fuzz target that drive its
// receive path in any link state without a network, or look at its send queue
// and timers. The bytes themselves are the codecs' and are tested there.
class DStarGatewayTestAccess
{
public:
    static void setState(DStarGateway *g, int state) { g->connState = state; }
    static int state(DStarGateway *g) { return g->connState; }
    static void receive(DStarGateway *g, const QByteArray &datagram) { g->processDatagram(datagram); }
    static void nsMessage(DStarGateway *g, const QByteArray &datagram) { g->processNSMessage(datagram); }
    static int queued(DStarGateway *g) { return g->sender.queuedCount(); }
    static bool writerRunning(DStarGateway *g) { return g->writerThread->isRunning(); }
    static bool responseTimerActive(DStarGateway *g) { return g->responseTimer.isActive(); }
    // The watchdog's count of silent periods, as if the gateway had been
    // silent that long.
    static void setMissedKeepalives(DStarGateway *g, int n) { g->missedKeepalives = n; }

    // What the socket thread holds for the link, and what it dropped that the
    // link has not been told of yet.
    struct Waiting
    {
        int datagrams = 0;
        qsizetype bytes = 0;
        qsizetype capacity = 0; // datagrams the queue has room for
        GatewaySocketThread::Dropped dropped;
    };
    static Waiting waiting(DStarGateway *g)
    {
        GatewaySocketThread *t = g->socketThread;
        QMutexLocker lock(&t->mutex);
        Waiting w;
        w.datagrams = int(t->waitingDatagrams.size());
        for (const GatewaySocketThread::Datagram &d : t->waitingDatagrams)
            w.bytes += d.data.size();
        w.capacity = t->waitingDatagrams.capacity();
        w.dropped = t->dropped;
        return w;
    }

    // Takes what the socket thread holds for the link, as the wake-up it
    // posts would, but without letting any timer run first.
    static void takeWaiting(DStarGateway *g) { g->gwPacketReceived(); }

    // Holds the socket thread's lock for ms, as a suspend or a stop of the
    // process holds the thread: it cannot read nor send a keep-alive. The
    // calling thread is held as well.
    static void holdSocketThread(DStarGateway *g, int ms)
    {
        QMutexLocker lock(&g->socketThread->mutex);
        QThread::msleep(ulong(ms));
    }

    // Datagrams the kernel dropped for the link's socket because its buffer
    // was full, so that the socket thread never read them; -1 when unknown.
    static qint64 socketBufferDrops(DStarGateway *g)
    {
        int fd;
        {
            QMutexLocker lock(&g->socketThread->mutex);
            fd = int(g->socketThread->wantedFd);
        }
        struct stat st;
        if (fd < 0 || ::fstat(fd, &st) != 0)
            return -1;
        // A socket's line holds its inode (10th field) and, last, its drops (13th).
        for (const char *table : {"/proc/net/udp", "/proc/net/udp6"}) {
            QFile file(QString::fromLatin1(table));
            if (!file.open(QIODevice::ReadOnly))
                continue;
            for (const QByteArray &line : file.readAll().split('\n')) {
                const QList<QByteArray> fields = line.simplified().split(' ');
                if (fields.size() > 12 && fields.at(9).toULongLong() == quint64(st.st_ino))
                    return fields.at(12).toLongLong();
            }
        }
        return -1;
    }

    // Leaves nothing running, so the next input starts alike and what one
    // allocated is freed.
    static void settle(DStarGateway *g)
    {
        g->responseTimer.stop();
        g->pingInTimer.stop();
        g->socketThread->stopKeepalives();
        g->writerThread->stop();
        g->writerThread->wait();
        g->flushSendQueue();
        g->missedKeepalives = 0;
    }
};

#endif
