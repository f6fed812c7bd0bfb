#ifndef TARNWICK_DSTARGATEWAY_H
#define TARNWICK_DSTARGATEWAY_H

#include "applogfile.h"
#include "dstargatewaywriterthread.h"
#include "gatewaysocketthread.h"
#include "gwvd.h"
#include "hostlookup.h"
#include "nameserver.h"
#include "states.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QMetaMethod>
#include <QObject>
#include <QString>
#include <QTimer>

#include <atomic>

class QTcpSocket;
class QUdpSocket;
class DStarGatewayTestAccess;

// The Internet side: the gateway list from the name server, the UDP link to one
// gateway and the "DSVT" voice/data streams in both directions. Lives in the
// worker thread, where the link's state, its reply wait and its watchdog are
// kept and every datagram is acted on. Two threads of its own serve the
// link's socket: the writer thread drains the send queue, and the socket
// thread reads each datagram as it arrives and sends the keep-alives, so the
// gateway keeps hearing from us and nothing it sends is lost while the worker
// is busy (a playback); what it read waits for the worker, in order. The
// bytes of both protocols are the codecs' (gwvd.h and nameserver.h).
//
// The name server is TARNWICK_NAME_SERVER ("host" or "host:port") when set,
// otherwise the built-in host, port 20001.
//
// Ownership of signal arguments: every pointer is a new heap object that the
// receiver deletes: QString with delete, cmd12_t with delete (a whole cmd12_t,
// of which the first len bytes are the record and the rest zero), the tables
// with delete[]. A signal with no receiver is not emitted, so nothing is
// allocated for it.
class DStarGateway : public QObject
{
    Q_OBJECT
public:
    static constexpr quint16 kGatewayPort = 20001;
    static constexpr quint16 kNameServerPort = 20001;
    static const char kDefaultNameServer[];

    explicit DStarGateway(AppLogFile *logFile, QObject *parent = nullptr);
    ~DStarGateway() override;

    void connectToGateway(const QString &loginCallsign, const QString &loginSerial,
                          const QString &loginExtra, const QString &gwName, const QString &gwHost);
    void disconnectFromGateway();
    // The link state (a GatewayState); connectToGateway acts only in gwDisconnected.
    int connectionState() const { return connState; }

    // Blocks the calling (worker) thread for the whole exchange: looking the
    // name server up, connecting, writing and reading, 15 s in all, unless
    // endGatewayListFetch() ends it first, or endGatewayListFetchesUpTo()
    // this one's fetchNumber: the caller numbers its fetches from 1 in the
    // order they run (0 for a caller that never ends one that way).
    void requestGatewayList(const QString &callsign, const QString &deviceSerial,
                            const QString &ftdiSerial, const QByteArray &clientTag,
                            const QString &version, bool, quint64 fetchNumber = 0);
    // Any thread, at the program's end: the exchange under way ends at once,
    // and every later one at its start, with one log line and no
    // gatewayListUnavailable(). It cannot be undone.
    void endGatewayListFetch();
    bool gatewayListFetchEnded() const { return fetchEnded.load(std::memory_order_acquire); }
    // Any thread, at a Close: the fetches numbered up to `number` end as at
    // the program's end, the one under way at once and one still to come at
    // its start; a fetch of a higher number runs as usual.
    void endGatewayListFetchesUpTo(quint64 number);
    // Whether the fetch of that number has been ended, by either.
    bool gatewayListFetchEnded(quint64 fetchNumber) const;

    // The codec's builders (gwvd::buildHeaderPacket, gwvd::buildHeaderFromRadioHeader).
    static void buildHeaderPacket(gwvdproto_t *record, uchar flag1, uchar flag2, uchar flag3,
                                  const char *my, const char *suffix, const char *ur,
                                  const char *rpt1, const char *rpt2)
    {
        gwvd::buildHeaderPacket(record, flag1, flag2, flag3, my, suffix, ur, rpt1, rpt2);
    }
    static void buildHeaderFromRadioHeader(cmd12_t *cmd, const radioheader_t *header)
    {
        gwvd::buildHeaderFromRadioHeader(cmd, header);
    }
    // Queues a record for the writer thread; false when it was dropped (not logged in).
    bool sendVDPacket(const gwvdproto_t *record);
    // Waits for the writer thread to send what is queued while it sends one
    // packet at least every stallMs, ms at most; true once it has. For a last
    // packet that must leave before the link goes.
    bool waitUntilSent(int stallMs, int ms) { return sender.waitUntilSent(stallMs, QDeadlineTimer(ms)); }

    void requestGatewayInfo();


signals:
    void gatewayAdded(QString callsign, QString ipaddr);
    void gatewayListUnavailable();
    void nsTextMessageReceived(QString *message);
    void gwConnectionStateChange(int newstate, QString message);
    void gwVoiceDataReceived(cmd12_t *cmd12p, int len);
    void gwUserUpdateReceived(QString *callsign, QString *repeater);
    void gwTextMessageReceived(QString *message);
    void gwTimeout();
    // The gateway sent its disconnect while logged in, unasked: the link is
    // over, and the state report of its end follows at once.
    void gwDisconnectedByGateway();
    void gwLoginComplete(bool cantransmit);
    void gwSoftwareVersionReceived(QString *swversion);
    void gwLinkedRepeatersReceived(linktable_t *linkedRepeaters, int count);
    void gwBrennochsReceived(dngltable_t *brennochs, int count);
    void gwLastHeardReceived(lastheardtable_t *lastHeard, int count);
    void gwTimeReceived(ulong unixtime, QString *gwTime);

private slots:
    void nsMessageReceived();
    void gwPacketReceived();
    void gwPingInTimeoutHandler();
    void gwResponseTimerHandler();

private:
    friend class DStarGatewayTestAccess;

    // Limits of the gateway-list exchange: each wait, and the whole of it.
    static constexpr int kNsWaitMs = 5000;
    static constexpr int kNsExchangeDeadlineMs = 15000;
    static constexpr int kResponseWaitMs = 2000;
    static constexpr int kKeepalivePeriodMs = 1500;
    static constexpr int kMissedKeepaliveLimit = 15;
    // The drop lines go out at most this often each, with the count since the last.
    static constexpr int kDropLogIntervalMs = 1000;

    void sendLoginPacket();
    void processDatagram(const QByteArray &datagram);
    void processControlPacket(gwvd::Control control);
    void processLoginReply(const unsigned char *p, int length);
    void processVoiceDataPacket(const unsigned char *p, int length);
    void processInformationPacket(const unsigned char *p, int length);
    template <typename Entry>
    void emitTable(const gwvd::Information &info, void (DStarGateway::*signal)(Entry *, int),
                   const char *what);
    void processNSMessage(const QByteArray &datagram);

    // Reads the gateway list from nsTcpSocket until the server closes, falls
    // silent or the deadline passes, or the stream goes wrong.
    void readGatewayList(QDeadlineTimer deadline);
    // Waits at most ms for events on the name server connection's
    // descriptor, or for the fetch's end; Failed sets *errorText.
    enum class NsWait { Ready, TimedOut, Ended, Failed };
    NsWait waitForFetch(int fd, short events, int ms, QString *errorText = nullptr);
    void logFetchEnded();
    // Announces what the stream has read so far, and logs its bad packets.
    void announceGateways(nameserver::UpdateStream *stream);

    // Adds to the counts of datagrams the socket thread dropped, and logs
    // them unless a line went out less than kDropLogIntervalMs ago; then the
    // timer logs them.
    void noteDropped(const GatewaySocketThread::Dropped &dropped);
    void logDropped();

    void writeGatewayPacket(const QByteArray &packet);
    // Drops everything queued, and whatever the writer has already taken out.
    void flushSendQueue();
    // Back to state 1: the former gateway can no longer reach us.
    void enterDisconnected(const QString &message);
    void closeGatewaySocket();
    void useNameServerAddress(const QHostAddress &address);
    template <typename Signal>
    bool hasReceivers(Signal signal) const
    {
        return isSignalConnected(QMetaMethod::fromSignal(signal));
    }

    GatewaySender sender; // the send queue and the socket's descriptor
    // Connects the link's socket, whose descriptor (a copy) the socket thread
    // then owns and reads; this one is closed once connected.
    QUdpSocket *gwSocket = nullptr;
    QUdpSocket *nsSocket = nullptr;
    QTcpSocket *nsTcpSocket = nullptr;
    QString nsHostName;
    HostLookup nsLookup; // of nsHostName, while nsAddress is null
    QHostAddress nsAddress;
    quint16 nsPort = kNameServerPort;
    // Readable once the fetch's end is asked; every wait of the fetch watches
    // it (-1 when it could not be made: the fetch keeps its own bounds). Each
    // fetch empties it at its start, so that a Close's wake left over from an
    // earlier fetch ends nothing, and then reads its own end in the flags.
    int fetchEndFd = -1;
    std::atomic<bool> fetchEnded{false};
    std::atomic<quint64> fetchesEndedUpTo{0};
    QString gwName;
    QString gwHost;
    QHostAddress gwPeerAddress;
    quint16 gwPeerPort = 0;
    QString loginCallsign;
    QString loginSerial;
    QString loginExtra;
    int connState = gwDisconnected;
    int missedKeepalives = 0;
    bool canTransmit = false;
    QElapsedTimer connectTime;
    QTimer responseTimer;
    QTimer pingInTimer;
    GatewaySocketThread::Dropped unloggedDrops;
    QTimer dropLogTimer; // single-shot, started by each drop line
    DStarGatewayWriterThread *writerThread = nullptr;
    GatewaySocketThread *socketThread = nullptr; // the keep-alives and the reading
    AppLogFile *logFile = nullptr;
};

#endif
