#ifndef TARNWICK_TESTS_LOOPBACKPEER_H
#define TARNWICK_TESTS_LOOPBACKPEER_H

#include <QHostAddress>
#include <QMutex>
#include <QThread>

// The thread of a loopback peer: it binds its sockets inside run(), sets
// `bound` and `startedUp` under `mutex`, then runs its event loop.
class LoopbackPeerThread : public QThread
{
public:
    LoopbackPeerThread(const QHostAddress &address, quint16 port) : address(address), port(port) {}

    // Starts the thread and waits until run() has bound (or failed to bind).
    bool startAndWait()
    {
        start();
        for (;;) {
            {
                QMutexLocker lock(&mutex);
                if (startedUp)
                    return bound;
            }
            QThread::msleep(1);
        }
    }

    void stopAndWait()
    {
        if (isRunning()) {
            quit();
            wait();
        }
    }

    QHostAddress address;
    quint16 port;

    mutable QMutex mutex;
    bool bound = false;
    bool startedUp = false;
};

#endif
