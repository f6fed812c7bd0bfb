#include "dstargateway.h"

#include <QTcpSocket>
#include <QUdpSocket>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

const char DStarGateway::kDefaultNameServer[] = "ns.tarnwick.net";

DStarGateway::DStarGateway(AppLogFile *logFile, QObject *parent)
    : QObject(parent), logFile(logFile)
{
    responseTimer.setSingleShot(true);

    nsHostName = QString::fromLatin1(kDefaultNameServer);
    nsPort = kNameServerPort;
    const QByteArray override = qgetenv("TARNWICK_NAME_SERVER");
    if (!override.trimmed().isEmpty()) {
        const nameserver::ServerSetting setting =
            nameserver::parseServerSetting(QString::fromLocal8Bit(override), kNameServerPort);
        nsHostName = setting.host;
        nsPort = setting.port;
        if (setting.badPort)
            logLine(logFile, QStringLiteral("Bad port in TARNWICK_NAME_SERVER, using %1").arg(nsPort));
    }

    fetchEndFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fetchEndFd < 0)
        logLine(logFile, QStringLiteral("Cannot make the name server fetch's end descriptor: ")
                             + QString::fromLocal8Bit(std::strerror(errno)));

    nsSocket = new QUdpSocket(this);
    connect(nsSocket, &QUdpSocket::readyRead, this, &DStarGateway::nsMessageReceived);

    // An address needs no lookup; a name is looked up in the background so that
    // start-up never waits on the resolver. The list request takes the answer
    // (or asks again after a failure).
    QHostAddress literal;
    if (literal.setAddress(nsHostName))
        useNameServerAddress(literal);
    else
        nsLookup.start(nsHostName);

    gwSocket = new QUdpSocket();

    connect(&pingInTimer, &QTimer::timeout, this, &DStarGateway::gwPingInTimeoutHandler);
    dropLogTimer.setSingleShot(true);
    connect(&dropLogTimer, &QTimer::timeout, this, &DStarGateway::logDropped);
    connect(&responseTimer, &QTimer::timeout, this, &DStarGateway::gwResponseTimerHandler);

    writerThread = new DStarGatewayWriterThread(&sender, this);
    // Datagrams read in the socket thread are acted on here, queued behind
    // whatever this thread is doing.
    socketThread = new GatewaySocketThread(
        &sender,
        [this] { QMetaObject::invokeMethod(this, [this] { gwPacketReceived(); }, Qt::QueuedConnection); },
        this);
    socketThread->start(QThread::HighPriority);
}

DStarGateway::~DStarGateway()
{
    // A name lookup still running holds nothing of this object: nsLookup goes
    // with it, and the lookup's answer is thrown away when it comes.
    disconnect(nsSocket, nullptr, this, nullptr);
    disconnect(&pingInTimer, nullptr, this, nullptr);
    disconnect(&dropLogTimer, nullptr, this, nullptr);
    // First, so that it posts nothing more to this object.
    socketThread->finish();

    writerThread->stop();
    if (writerThread->isRunning())
        writerThread->wait();

    nsSocket->close();
    closeGatewaySocket();
    delete gwSocket;
    delete nsTcpSocket;
    if (fetchEndFd >= 0)
        ::close(fetchEndFd);
}

void DStarGateway::useNameServerAddress(const QHostAddress &address)
{
    nsAddress = address;
    if (nsSocket->state() != QAbstractSocket::UnconnectedState)
        nsSocket->abort();
    nsSocket->connectToHost(nsAddress, nsPort, QIODevice::ReadWrite);
}

// ---- link ----

void DStarGateway::writeGatewayPacket(const QByteArray &packet)
{
    sender.send(packet);
}

void DStarGateway::flushSendQueue()
{
    sender.flush();
}

void DStarGateway::closeGatewaySocket()
{
    // The writer only ever uses the descriptor under the sender's lock, so
    // once it is withdrawn here the socket thread can close it safely; what
    // it read and the link has not taken goes with it.
    sender.setDescriptor(-1);
    // What the link had not been told of yet is logged now, with what still
    // waited for its line.
    noteDropped(socketThread->attach(-1));
    logDropped();
    gwPeerAddress.clear();
    gwPeerPort = 0;
    if (gwSocket->state() != QAbstractSocket::UnconnectedState)
        gwSocket->abort();
}

void DStarGateway::enterDisconnected(const QString &message)
{
    connState = gwDisconnected;
    responseTimer.stop();
    pingInTimer.stop();
    socketThread->stopKeepalives();
    gwName.clear();
    gwHost.clear();
    closeGatewaySocket();
    emit gwConnectionStateChange(gwDisconnected, message);
}

void DStarGateway::connectToGateway(const QString &loginCallsign, const QString &loginSerial,
                                    const QString &loginExtra, const QString &gwName,
                                    const QString &gwHost)
{
    if (connState != gwDisconnected)
        return;
    flushSendQueue();

    this->loginCallsign = loginCallsign;
    this->loginSerial = loginSerial;
    this->loginExtra = loginExtra;
    this->gwName = gwName;
    this->gwHost = gwHost;
    connState = gwConnecting;
    connectTime.start();

    closeGatewaySocket();
    gwSocket->connectToHost(gwHost, kGatewayPort, QIODevice::ReadWrite);
    // The socket thread reads a copy of the connected descriptor; Qt's socket,
    // which would read it here, is closed.
    int fd = -1;
    if (gwSocket->waitForConnected(3000))
        fd = ::fcntl(int(gwSocket->socketDescriptor()), F_DUPFD_CLOEXEC, 0);
    if (fd >= 0) {
        gwPeerAddress = gwSocket->peerAddress();
        gwPeerPort = gwSocket->peerPort();
        gwSocket->abort();
        sender.setDescriptor(fd);
        socketThread->attach(fd);
        responseTimer.start(kResponseWaitMs);
        writeGatewayPacket(gwvd::connectRequest());
        emit gwConnectionStateChange(gwConnecting, QStringLiteral("Connecting to ") + gwName);
    } else {
        logLine(logFile, QStringLiteral("Cannot connect to gateway"));
        gwSocket->abort();
        // Let the response wait end the attempt, so the link can be tried again.
        responseTimer.start(kResponseWaitMs);
    }
}

void DStarGateway::sendLoginPacket()
{
    if (connState != gwConnected)
        return;
    connState = gwAuthenticating;
    responseTimer.start(kResponseWaitMs);
    writeGatewayPacket(gwvd::loginPacket(loginCallsign, loginExtra, loginSerial));
    emit gwConnectionStateChange(gwAuthenticating, QStringLiteral("Authenticating..."));
}

void DStarGateway::disconnectFromGateway()
{
    if (connState == gwDisconnected) {
        logLine(logFile, QStringLiteral("Disconnect request when already disconnected"));
        return;
    }
    // A repeated request while disconnecting keeps the first deadline, so a
    // chattering gateway cannot hold the link in this state.
    const bool alreadyDisconnecting = connState == gwDisconnecting && responseTimer.isActive();
    connState = gwDisconnecting;
    if (!alreadyDisconnecting)
        responseTimer.start(kResponseWaitMs);
    pingInTimer.stop();
    socketThread->stopKeepalives();
    flushSendQueue();
    const QByteArray request = gwvd::disconnectRequest();
    writeGatewayPacket(request);
    writeGatewayPacket(request);
    emit gwConnectionStateChange(gwDisconnecting, QStringLiteral("Disconnecting..."));
}

void DStarGateway::gwPacketReceived()
{
    // Posted by the socket thread, so a thread that was busy takes what
    // arrived meanwhile before its overdue timers: the watchdog and the reply
    // wait count those datagrams. One at a time: a datagram that closes the
    // socket (back in state 1) drops the rest with it.
    GatewaySocketThread::Datagram d;
    GatewaySocketThread::Dropped dropped;
    for (;;) {
        const bool taken = socketThread->take(&d, &dropped);
        noteDropped(dropped);
        if (!taken)
            break;
        if (connState == gwDisconnected) {
            // A former gateway must not reach the worker.
            logLine(logFile, QStringLiteral("Ignoring gateway packet while disconnected"));
            continue;
        }
        if (d.fromPort != gwPeerPort || !d.from.isEqual(gwPeerAddress, QHostAddress::TolerantConversion)) {
            logLine(logFile, QStringLiteral("Dropped packet from unexpected sender %1:%2")
                                 .arg(d.from.toString())
                                 .arg(d.fromPort));
            continue;
        }
        processDatagram(d.data);
    }
}

void DStarGateway::noteDropped(const GatewaySocketThread::Dropped &dropped)
{
    unloggedDrops.tooLong += dropped.tooLong;
    unloggedDrops.tooMany += dropped.tooMany;
    // A flood is told of once a second, not once a datagram.
    if (!dropLogTimer.isActive())
        logDropped();
}

void DStarGateway::logDropped()
{
    if (unloggedDrops.tooLong == 0 && unloggedDrops.tooMany == 0)
        return;
    if (unloggedDrops.tooLong > 0)
        logLine(logFile, QStringLiteral("%1 gateway packets dropped, too long").arg(unloggedDrops.tooLong));
    if (unloggedDrops.tooMany > 0)
        logLine(logFile, QStringLiteral("%1 gateway packets dropped, too many waiting").arg(unloggedDrops.tooMany));
    unloggedDrops = GatewaySocketThread::Dropped();
    dropLogTimer.start(kDropLogIntervalMs);
}

void DStarGateway::processDatagram(const QByteArray &datagram)
{
    // Any datagram from the gateway ends a wait for a reply, but while
    // disconnecting only the acknowledgement or the time-out end the wait.
    missedKeepalives = 0;
    if (connState != gwDisconnecting)
        responseTimer.stop();
    if (connState != gwDisconnected && connState != gwDisconnecting)
        pingInTimer.start(kKeepalivePeriodMs);

    const int size = int(datagram.size());
    const unsigned char *p = reinterpret_cast<const unsigned char *>(datagram.constData());
    int type = 0;
    switch (gwvd::classify(p, size, &type)) {
    case gwvd::Kind::Short:
        logLine(logFile, QStringLiteral("short packet from gateway, len %1").arg(size));
        break;
    case gwvd::Kind::LengthMismatch:
    case gwvd::Kind::Ignored:
        break;
    case gwvd::Kind::Control:
        processControlPacket(gwvd::readControl(p, size));
        break;
    case gwvd::Kind::UnknownType:
        logLine(logFile, QStringLiteral("unknown packet type %1").arg(type));
        break;
    case gwvd::Kind::VoiceData:
        processVoiceDataPacket(p, size);
        break;
    case gwvd::Kind::LoginReply:
        processLoginReply(p, size);
        break;
    case gwvd::Kind::Information:
        processInformationPacket(p, size);
        break;
    }
}

void DStarGateway::processControlPacket(gwvd::Control control)
{
    if (control == gwvd::Control::ConnectAck) {
        if (connState == gwConnecting) {
            pingInTimer.start(kKeepalivePeriodMs);
            socketThread->startKeepalives(kKeepalivePeriodMs);
            connState = gwConnected;
            sendLoginPacket();
        } else {
            disconnectFromGateway();
        }
    } else if (control == gwvd::Control::DisconnectAck) {
        if (connState == gwLoggedIn) {
            // The gateway drops us (the same bytes as the acknowledgement):
            // the link ends now, and nothing is sent back.
            writerThread->stop();
            flushSendQueue();
            const qint64 seconds = connectTime.isValid() ? connectTime.elapsed() / 1000 : 0;
            const QString text = QStringLiteral("Disconnected by gateway (%1 seconds)").arg(seconds);
            logLine(logFile, text);
            emit gwDisconnectedByGateway();
            enterDisconnected(text);
            return;
        }
        if (connState != gwDisconnecting)
            return;
        writerThread->stop();
        const qint64 seconds = connectTime.isValid() ? connectTime.elapsed() / 1000 : 0;
        const QString text = QStringLiteral("Disconnected (%1 seconds)").arg(seconds);
        logLine(logFile, text);
        enterDisconnected(text);
    }
}

void DStarGateway::processLoginReply(const unsigned char *p, int length)
{
    if (connState == gwDisconnecting) {
        // We asked to leave; a late reply must not bring the link back.
        logLine(logFile, QStringLiteral("login reply ignored while disconnecting"));
        return;
    }
    bool transmit = false;
    QString reason;
    switch (gwvd::readLoginReply(p, length, &transmit)) {
    case gwvd::Login::Accepted:
        canTransmit = transmit;
        connState = gwLoggedIn;
        logLine(logFile, QStringLiteral("login OK, transmit ")
                             + (canTransmit ? QStringLiteral("permitted") : QStringLiteral("not permitted")));
        if (writerThread->isStopRequested() && writerThread->isRunning())
            writerThread->wait();
        writerThread->clearStop();
        writerThread->start(QThread::HighPriority);
        emit gwConnectionStateChange(gwLoggedIn, QStringLiteral("Connected"));
        emit gwLoginComplete(canTransmit);
        return;
    case gwvd::Login::Failed:
        logLine(logFile, QStringLiteral("login failed"));
        reason = QStringLiteral("Gateway login failed");
        break;
    case gwvd::Login::Busy:
        logLine(logFile, QStringLiteral("login failed, repeater busy"));
        reason = QStringLiteral("Gateway busy");
        break;
    case gwvd::Login::Unknown:
        logLine(logFile, QStringLiteral("unknown login response from gateway"));
        reason = QStringLiteral("Gateway response unknown");
        break;
    }
    disconnectFromGateway();
    emit gwConnectionStateChange(connState, reason);
}

void DStarGateway::gwPingInTimeoutHandler()
{
    if (connState == gwDisconnected) {
        pingInTimer.stop();
        return;
    }
    ++missedKeepalives;
    logLine(logFile, QStringLiteral("missed keepalive from gateway, count = %1").arg(missedKeepalives));
    if (missedKeepalives > kMissedKeepaliveLimit) {
        emit gwTimeout();
        disconnectFromGateway();
    }
}

void DStarGateway::gwResponseTimerHandler()
{
    responseTimer.stop();
    logLine(logFile, QStringLiteral("gateway response timeout %1").arg(connState));
    switch (connState) {
    case gwConnecting:
        enterDisconnected(QStringLiteral("Gateway connection timeout"));
        break;
    case gwAuthenticating:
        disconnectFromGateway();
        emit gwConnectionStateChange(gwDisconnecting, QStringLiteral("Gateway login timeout"));
        break;
    case gwDisconnecting:
        enterDisconnected(QStringLiteral("Disconnect timeout"));
        break;
    default:
        break;
    }
}

// ---- voice/data and information receiving ----

void DStarGateway::processVoiceDataPacket(const unsigned char *p, int length)
{
    cmd12_t record;
    int recordLength = 0;
    switch (gwvd::readVoiceData(p, length, &record, &recordLength)) {
    case gwvd::VoiceData::Header:
    case gwvd::VoiceData::Voice:
        if (hasReceivers(&DStarGateway::gwVoiceDataReceived))
            emit gwVoiceDataReceived(new cmd12_t(record), recordLength);
        break;
    case gwvd::VoiceData::InvalidHeader:
        logLine(logFile, QStringLiteral("Invalid header received"));
        break;
    case gwvd::VoiceData::InvalidVoice:
        break;
    case gwvd::VoiceData::UnknownLength:
        logLine(logFile, QStringLiteral("unknown voice/data packet len %1").arg(length));
        break;
    }
}

template <typename Entry>
void DStarGateway::emitTable(const gwvd::Information &info, void (DStarGateway::*signal)(Entry *, int),
                             const char *what)
{
    if (info.extra() != 0) {
        logLine(logFile, QStringLiteral("bad %1 response, size=%2 extra=%3")
                             .arg(QLatin1String(what))
                             .arg(info.tableSize)
                             .arg(info.extra()));
        return;
    }
    if (!hasReceivers(signal))
        return;
    Entry *table = new Entry[size_t(info.entries())];
    std::memcpy(table, info.table, size_t(info.tableSize));
    emit(this->*signal)(table, info.entries());
}

void DStarGateway::processInformationPacket(const unsigned char *p, int length)
{
    const gwvd::Information info = gwvd::readInformation(p, length);
    switch (info.kind) {
    case gwvd::Information::None:
        break;
    case gwvd::Information::TextMessage:
        if (hasReceivers(&DStarGateway::gwTextMessageReceived))
            emit gwTextMessageReceived(new QString(info.text));
        break;
    case gwvd::Information::UnlabelledMessage:
        logLine(logFile, QStringLiteral("unknown gateway message: ") + info.text);
        break;
    case gwvd::Information::UserUpdate:
        if (hasReceivers(&DStarGateway::gwUserUpdateReceived))
            emit gwUserUpdateReceived(new QString(info.text), new QString(info.repeater));
        break;
    case gwvd::Information::SoftwareVersion:
        if (hasReceivers(&DStarGateway::gwSoftwareVersionReceived))
            emit gwSoftwareVersionReceived(new QString(info.text));
        break;
    case gwvd::Information::LinkedRepeaters:
        emitTable(info, &DStarGateway::gwLinkedRepeatersReceived, "linked repeater");
        break;
    case gwvd::Information::Brennochs:
        emitTable(info, &DStarGateway::gwBrennochsReceived, "brennoch list");
        break;
    case gwvd::Information::LastHeard:
        emitTable(info, &DStarGateway::gwLastHeardReceived, "last heard repeater");
        break;
    case gwvd::Information::Time:
        if (hasReceivers(&DStarGateway::gwTimeReceived))
            emit gwTimeReceived(info.unixTime, new QString(info.text));
        break;
    case gwvd::Information::RemoteReceiverReport:
        logLine(logFile, QStringLiteral("Remote receiver reported %1 packets received on stream %2")
                             .arg(quint32(info.packetCount))
                             .arg(info.streamId, 0, 16));
        break;
    }
}

void DStarGateway::requestGatewayInfo()
{
    if (connState != gwLoggedIn)
        return;
    for (const QByteArray &request : gwvd::informationRequests())
        writeGatewayPacket(request);
}

// ---- voice/data sending ----

bool DStarGateway::sendVDPacket(const gwvdproto_t *record)
{
    if (connState != gwLoggedIn)
        return false;
    if (!record) {
        logLine(logFile, QStringLiteral("Internal error, sendVDPacket NULL"));
        return false;
    }
    const QByteArray packet = gwvd::voiceDataPacket(*record);
    sender.enqueue(packet, record->type == gwvd::kHeaderType ? 5 : 1);
    return true;
}

// ---- name server ----

namespace {

// A TCP connection to address:port, started without waiting: its descriptor,
// or -1 when it could not even be started.
int startConnection(const QHostAddress &address, quint16 port)
{
    sockaddr_storage peer = {};
    socklen_t length = 0;
    if (address.protocol() == QAbstractSocket::IPv4Protocol) {
        auto *in = reinterpret_cast<sockaddr_in *>(&peer);
        in->sin_family = AF_INET;
        in->sin_port = htons(port);
        in->sin_addr.s_addr = htonl(address.toIPv4Address());
        length = sizeof *in;
    } else if (address.protocol() == QAbstractSocket::IPv6Protocol) {
        auto *in6 = reinterpret_cast<sockaddr_in6 *>(&peer);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(port);
        const Q_IPV6ADDR bytes = address.toIPv6Address();
        std::memcpy(&in6->sin6_addr, bytes.c, sizeof bytes.c);
        // A link-local address names its interface, by number or by name.
        const QString scope = address.scopeId();
        bool numeric = false;
        in6->sin6_scope_id = scope.toUInt(&numeric);
        if (!numeric && !scope.isEmpty())
            in6->sin6_scope_id = ::if_nametoindex(scope.toLatin1().constData());
        length = sizeof *in6;
    } else {
        return -1;
    }
    const int fd = ::socket(peer.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&peer), length) != 0 && errno != EINPROGRESS) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Whether the connection started on fd, now writable, was made.
bool connectionMade(int fd)
{
    int error = 0;
    socklen_t errorLength = sizeof error;
    return ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &errorLength) == 0 && error == 0;
}

} // namespace

void DStarGateway::requestGatewayList(const QString &callsign, const QString &deviceSerial,
                                      const QString &ftdiSerial, const QByteArray &clientTag,
                                      const QString &version, bool flag, quint64 fetchNumber)
{
    // Emptied before the flags are read: a wake meant for this fetch comes
    // after it, or the flags have it already.
    if (fetchEndFd >= 0) {
        uint64_t wakes = 0;
        (void)!::read(fetchEndFd, &wakes, sizeof wakes);
    }
    if (gatewayListFetchEnded(fetchNumber)) {
        logFetchEnded();
        return;
    }
    // One deadline over the whole exchange; each wait within it lasts at most 5 s.
    const QDeadlineTimer deadline(kNsExchangeDeadlineMs);
    const auto waitMs = [&deadline] { return int(qMin<qint64>(kNsWaitMs, deadline.remainingTime())); };
    const QByteArray request =
        nameserver::buildRequest(callsign, deviceSerial, ftdiSerial, clientTag, version, flag);

    if (nsAddress.isNull()) {
        // The lookup at start failed or has not finished: wait for it, or ask again.
        nsLookup.start(nsHostName);
        bool answered = false;
        const QHostAddress address = nsLookup.wait(QDeadlineTimer(waitMs()), &answered, fetchEndFd);
        if (gatewayListFetchEnded(fetchNumber)) {
            logFetchEnded();
            return;
        }
        if (!address.isNull())
            useNameServerAddress(address);
        else
            logLine(logFile, QStringLiteral("Cannot look up name server ") + nsHostName);
    }

    delete nsTcpSocket;
    nsTcpSocket = new QTcpSocket();
    if (nsAddress.isNull()) {
        logLine(logFile, QStringLiteral("Timeout connecting to name server"));
        emit gatewayListUnavailable();
        return;
    }
    // Connected on a descriptor of our own, which Qt's socket takes once the
    // connection is made: the wait for it watches the fetch's end as well.
    const int fd = startConnection(nsAddress, nsPort);
    const NsWait connecting = fd >= 0 ? waitForFetch(fd, POLLOUT, waitMs()) : NsWait::Failed;
    if (connecting == NsWait::Ended) {
        ::close(fd);
        logFetchEnded();
        return;
    }
    if (connecting != NsWait::Ready || !connectionMade(fd)
        || !nsTcpSocket->setSocketDescriptor(fd, QAbstractSocket::ConnectedState, QIODevice::ReadWrite)) {
        if (fd >= 0 && nsTcpSocket->socketDescriptor() != fd)
            ::close(fd);
        logLine(logFile, QStringLiteral("Timeout connecting to name server"));
        nsTcpSocket->abort();
        emit gatewayListUnavailable();
        return;
    }

    // The request fits the socket's send buffer: this write holds nothing up,
    // and the read that follows watches the fetch's end.
    nsTcpSocket->write(request);
    nsTcpSocket->waitForBytesWritten(waitMs());
    if (nsSocket->state() == QAbstractSocket::ConnectedState)
        nsSocket->write(nameserver::udpCopy(request));

    readGatewayList(deadline);
    nsTcpSocket->abort();
}

void DStarGateway::endGatewayListFetch()
{
    fetchEnded.store(true, std::memory_order_release);
    if (fetchEndFd >= 0) {
        const uint64_t one = 1;
        (void)!::write(fetchEndFd, &one, sizeof one);
    }
}

void DStarGateway::endGatewayListFetchesUpTo(quint64 number)
{
    // Raised, never lowered: a Close for an earlier open cannot undo a later one's.
    quint64 ended = fetchesEndedUpTo.load(std::memory_order_acquire);
    while (ended < number && !fetchesEndedUpTo.compare_exchange_weak(ended, number, std::memory_order_acq_rel))
        ;
    if (fetchEndFd >= 0) {
        const uint64_t one = 1;
        (void)!::write(fetchEndFd, &one, sizeof one);
    }
}

bool DStarGateway::gatewayListFetchEnded(quint64 fetchNumber) const
{
    return gatewayListFetchEnded()
           || (fetchNumber != 0 && fetchNumber <= fetchesEndedUpTo.load(std::memory_order_acquire));
}

void DStarGateway::logFetchEnded()
{
    logLine(logFile, gatewayListFetchEnded() ? QStringLiteral("Gateway list fetch ended: Tarnwick is ending")
                                             : QStringLiteral("Gateway list fetch ended: the access point is closing"));
}

DStarGateway::NsWait DStarGateway::waitForFetch(int fd, short events, int ms, QString *errorText)
{
    const QDeadlineTimer until(qMax(ms, 0));
    for (;;) {
        pollfd fds[2] = {{fd, events, 0}, {fetchEndFd, POLLIN, 0}};
        const int ready = ::poll(fds, fetchEndFd >= 0 ? 2 : 1, int(until.remainingTime()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0) {
            if (errorText)
                *errorText = QString::fromLocal8Bit(std::strerror(errno));
            return NsWait::Failed;
        }
        if (fetchEndFd >= 0 && (fds[1].revents & POLLIN))
            return NsWait::Ended;
        return ready == 0 ? NsWait::TimedOut : NsWait::Ready;
    }
}

void DStarGateway::readGatewayList(QDeadlineTimer deadline)
{
    // Every byte is read through the socket, which may already hold some from
    // the write. The waits are on the descriptor, so that a reset is seen
    // (SO_ERROR) before Qt reads past it: Qt reports a reset like a close, and
    // only the server's close ends the list.
    enum Outcome { Finished, ReadTimeout, ReadError, FramingError, TooMany, Ended };
    Outcome outcome = ReadTimeout;
    QString errorText;
    nameserver::UpdateStream stream;
    for (;;) {
        const QByteArray bytes = nsTcpSocket->readAll();
        stream.feed(bytes.constData(), int(bytes.size()));
        announceGateways(&stream);
        if (stream.state() != nameserver::UpdateStream::State::Reading) {
            outcome = stream.state() == nameserver::UpdateStream::State::TooMany ? TooMany : FramingError;
            break;
        }
        if (nsTcpSocket->state() != QAbstractSocket::ConnectedState) {
            if (errorText.isEmpty() && nsTcpSocket->error() != QAbstractSocket::RemoteHostClosedError)
                errorText = nsTcpSocket->errorString();
            outcome = errorText.isEmpty() ? Finished : ReadError;
            break;
        }
        const int waitMs = int(qMin<qint64>(kNsWaitMs, deadline.remainingTime()));
        if (waitMs <= 0)
            break;
        const int fd = int(nsTcpSocket->socketDescriptor());
        const NsWait wait = waitForFetch(fd, POLLIN, waitMs, &errorText);
        if (wait == NsWait::Ended)
            outcome = Ended;
        else if (wait == NsWait::Failed)
            outcome = ReadError;
        if (wait != NsWait::Ready)
            break;
        int error = 0;
        socklen_t errorLength = sizeof error;
        if (errorText.isEmpty() && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &errorLength) == 0
            && error != 0) {
            // What came before the reset is still read; then the exchange fails.
            errorText = QString::fromLocal8Bit(std::strerror(error));
        }
        nsTcpSocket->waitForReadyRead(0);
    }

    switch (outcome) {
    case Finished:
        logLine(logFile, QStringLiteral("Finished reading from name server"));
        if (stream.held() > 0)
            logLine(logFile, QStringLiteral("incomplete nsupdate packet at end of list, %1 bytes dropped")
                                 .arg(stream.held()));
        if (stream.records() == 0) {
            logLine(logFile, QStringLiteral("no gateways from name server"));
            emit gatewayListUnavailable();
        }
        return;
    case ReadTimeout:
        logLine(logFile, QStringLiteral("Timeout reading from name server"));
        break;
    case ReadError:
        logLine(logFile, QStringLiteral("Error reading from name server: ") + errorText);
        break;
    case FramingError:
        logLine(logFile, QStringLiteral("bad nsupdate packet framing, len %1").arg(stream.badLength()));
        break;
    case TooMany:
        // What came up to the cap is a list like any other.
        logLine(logFile, QStringLiteral("too many gateways from name server, list cut at %1").arg(stream.records()));
        return;
    case Ended:
        // Not the name server's fault: the program is ending, or the access
        // point closing.
        logFetchEnded();
        return;
    }
    emit gatewayListUnavailable();
}

void DStarGateway::announceGateways(nameserver::UpdateStream *stream)
{
    for (nameserver::PacketCheck problem : stream->takeProblems())
        logLine(logFile, nameserver::packetCheckText(problem));
    for (const nameserver::GatewayEntry &g : stream->takeGateways())
        emit gatewayAdded(g.callsign, g.address);
}

void DStarGateway::nsMessageReceived()
{
    while (nsSocket->hasPendingDatagrams()) {
        const qint64 size = nsSocket->pendingDatagramSize();
        QByteArray datagram(int(qMax<qint64>(size, 0)), Qt::Uninitialized);
        const qint64 got = nsSocket->readDatagram(datagram.data(), datagram.size());
        if (got < 0)
            break;
        datagram.truncate(int(got));
        processNSMessage(datagram);
    }
}

void DStarGateway::processNSMessage(const QByteArray &datagram)
{
    QString text;
    const nameserver::MessageCheck check = nameserver::readMessage(datagram, &text);
    if (check != nameserver::MessageCheck::Ok)
        logLine(logFile, nameserver::messageCheckText(check));
    else if (hasReceivers(&DStarGateway::nsTextMessageReceived))
        emit nsTextMessageReceived(new QString(text));
}
