#ifndef TARNWICK_GATEWAYSOCKETTHREAD_H
#define TARNWICK_GATEWAYSOCKETTHREAD_H

#include "dstargatewaywriterthread.h"

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QMutex>
#include <QThread>

#include <functional>
#include <vector>

// The link's own thread: it reads every datagram from the gateway as it
// arrives and keeps the keep-alives going out on time, so that neither stops
// while the thread the link lives in is busy (a playback holds the worker for
// as long as it plays). It only reads and sends keep-alives: the datagrams
// wait here, in order, until the link takes them in its own thread, and the
// link decides when the keep-alives start and stop.
//
// It waits on the socket and on a wake-up descriptor, with a time-out only
// for the next keep-alive; an idle link costs nothing. It never logs and
// never waits on anything but those descriptors and its own lock.
class GatewaySocketThread : public QThread
{
    Q_OBJECT
public:
    // Datagrams kept for the link at most (some 80 s of a stream), and their
    // bytes at most, so that a flood of long ones holds no more than a
    // megabyte or so; more are dropped and counted until it takes them.
    static constexpr int kMaxWaiting = 4096;
    static constexpr qsizetype kMaxWaitingBytes = 1024 * 1024;

    struct Datagram
    {
        QByteArray data;
        QHostAddress from;
        quint16 fromPort = 0;
    };

    // Keep-alives go out through sender. waiting runs in this thread when a
    // datagram arrives and the link has none waiting that it was told of; it
    // must only post to the link's thread.
    GatewaySocketThread(GatewaySender *sender, std::function<void()> waiting, QObject *parent);
    // Ends the thread, and closes the sockets handed over.
    ~GatewaySocketThread() override;

    // Datagrams dropped as they were read: too many (or too many bytes)
    // waited, or longer than any the link takes (gwvd::kLongestPacketLength).
    struct Dropped
    {
        int tooMany = 0;
        int tooLong = 0;
    };

    // Hands over a connected UDP socket to read (-1: none), which this object
    // closes once it no longer reads it; the datagrams still waiting from the
    // previous one are dropped. Withdraw the previous one from the sender first.
    // Returns what was dropped from the previous one since the last take(),
    // so that the link can still report it.
    Dropped attach(qintptr fd);
    // A keep-alive every periodMs, the first periodMs from now; stop ends them
    // before it returns, so nothing written after it is overtaken by one.
    void startKeepalives(int periodMs);
    void stopKeepalives();
    // The link's side: the next datagram waiting, in order of arrival, and
    // how many were dropped since the last call.
    bool take(Datagram *datagram, Dropped *dropped);
    // Ends the thread and waits for it.
    void finish();

protected:
    void run() override;

private:
    friend class DStarGatewayTestAccess;

    void wake();
    // Reads all that the socket holds; fd is the one adopted as of generation.
    void readAll(int fd, quint64 generation, std::vector<char> *buffer);

    GatewaySender *sender;
    std::function<void()> waiting;
    int wakeFd = -1;

    QMutex mutex; // guards everything below
    qintptr wantedFd = -1;
    std::vector<int> toClose; // handed over, replaced since, closed by the thread
    quint64 generation = 0; // counts attach()
    qint64 keepaliveDueNs = 0; // 0: no keep-alives
    qint64 keepalivePeriodNs = 0;
    QList<Datagram> waitingDatagrams;
    qsizetype waitingBytes = 0; // of waitingDatagrams' data
    Dropped dropped;
    bool linkNotified = false; // a wake-up is on its way to the link
    bool finishing = false;
};

#endif
