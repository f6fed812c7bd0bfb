#include "dstargatewaywriterthread.h"

#include "dstargateway.h"
#include "gwvdproto.h"

#include <QElapsedTimer>
#include <QMutexLocker>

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

void DStarGatewayWriterThread::run()
{
    QElapsedTimer clock;
    clock.start();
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

        // Voice packets leave at least 15 ms after the previous write; headers at once.
        if (gwvd::isVoicePacket(*packet)) {
            const qint64 spacingNs = qint64(kVoiceSpacingMs) * 1000000;
            qint64 left;
            while ((left = spacingNs - clock.nsecsElapsed()) > 0)
                QThread::usleep(quint64((left + 999) / 1000));
        }

        {
            QMutexLocker lock(&gateway->sendQueueMutex);
            // A flush since the packet was taken out means it belongs to a
            // stream or link that has ended.
            if (generation == gateway->sendGeneration)
                gateway->sendLocked(*packet);
        }
        delete packet;
        clock.restart();
        if (stopRequested.load())
            break;
    }
}
