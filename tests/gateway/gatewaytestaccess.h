#ifndef TARNWICK_TESTS_GATEWAYTESTACCESS_H
#define TARNWICK_TESTS_GATEWAYTESTACCESS_H

#include "dstargateway.h"
#include "dstargatewaywriterthread.h"
#include "gatewaysocketthread.h"

#include <QMutexLocker>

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
