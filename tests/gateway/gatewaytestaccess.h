#ifndef TARNWICK_TESTS_GATEWAYTESTACCESS_H
#define TARNWICK_TESTS_GATEWAYTESTACCESS_H

#include "dstargateway.h"
#include "dstargatewaywriterthread.h"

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
