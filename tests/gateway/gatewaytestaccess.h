#ifndef TARNWICK_TESTS_GATEWAYTESTACCESS_H
#define TARNWICK_TESTS_GATEWAYTESTACCESS_H

#include "dstargateway.h"
#include "dstargatewaywriterthread.h"

#include <QMutexLocker>

// Reaches into DStarGateway for tests that drive its receive path without a
// network, or look at its send queue.
class DStarGatewayTestAccess
{
public:
    static void setState(DStarGateway *g, int state) { g->connState = state; }
    static int state(DStarGateway *g) { return g->connState; }
    static void receive(DStarGateway *g, const QByteArray &datagram) { g->processDatagram(datagram); }
    static void nsMessage(DStarGateway *g, const QByteArray &datagram) { g->processNSMessage(datagram); }
    // Feeds bytes of the name server's TCP stream; false on a framing error.
    static bool nsStream(DStarGateway *g, const QByteArray &bytes, int *records)
    {
        unsigned char buffer[DStarGateway::kNsBufferSize];
        int held = 0;
        int bad = 0;
        for (int at = 0; at < bytes.size();) {
            const int n = qMin(int(bytes.size()) - at, DStarGateway::kNsBufferSize - held);
            std::memcpy(buffer + held, bytes.constData() + at, size_t(n));
            held += n;
            at += n;
            if (!g->splitNSUpdatePackets(buffer, &held, records, &bad))
                return false;
        }
        return true;
    }
    static int queued(DStarGateway *g)
    {
        QMutexLocker lock(&g->sendQueueMutex);
        return int(g->sendQueue.size());
    }
    static bool writerRunning(DStarGateway *g) { return g->writerThread->isRunning(); }
    static bool responseTimerActive(DStarGateway *g) { return g->responseTimer.isActive(); }
    static bool canTransmit(DStarGateway *g) { return g->canTransmit; }
};

#endif
