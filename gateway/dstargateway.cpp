#include "dstargateway.h"

#include "dstargatewaywriterthread.h"
#include "framing.h"

#include <QHostInfo>
#include <QRandomGenerator>
#include <QTcpSocket>
#include <QTimerEvent>
#include <QUdpSocket>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include <poll.h>
#include <sys/socket.h>

const char DStarGateway::kDefaultNameServer[] = "ns.tarnwick.net";

namespace {

const unsigned char kConnectRequest[5] = {0x05, 0x00, 0x18, 0x00, 0x01};
const unsigned char kDisconnectRequest[5] = {0x05, 0x00, 0x18, 0x00, 0x00};
const unsigned char kKeepalive[3] = {0x03, 0x60, 0x00};

constexpr int kNsRequestLength = 56;

// "host", "host:port" or "[v6 address]:port"; a bare IPv6 address has no port.
void parseNameServer(const QString &text, QString *host, quint16 *port, bool *badPort)
{
    *badPort = false;
    QString h = text.trimmed();
    QString p;
    if (h.startsWith(QLatin1Char('['))) {
        const int close = h.indexOf(QLatin1Char(']'));
        if (close > 0) {
            const QString rest = h.mid(close + 1);
            if (rest.startsWith(QLatin1Char(':')))
                p = rest.mid(1);
            h = h.mid(1, close - 1);
        }
    } else if (h.count(QLatin1Char(':')) == 1) {
        const int colon = h.indexOf(QLatin1Char(':'));
        p = h.mid(colon + 1);
        h = h.left(colon);
    }
    *host = h;
    if (!p.isEmpty()) {
        bool ok = false;
        const uint value = p.toUInt(&ok);
        if (ok && value > 0 && value <= 65535)
            *port = quint16(value);
        else
            *badPort = true;
    }
}

// A blocking lookup that gives up after timeoutMs; the lookup itself goes on
// in the background and its late result is thrown away.
QHostAddress lookupFirstAddress(const QString &host, int timeoutMs)
{
    struct Shared
    {
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false;
        QHostAddress address;
    };
    auto shared = std::make_shared<Shared>();
    std::thread([shared, host]() {
        const QHostInfo info = QHostInfo::fromName(host);
        std::lock_guard<std::mutex> lock(shared->mutex);
        if (!info.addresses().isEmpty())
            shared->address = info.addresses().first();
        shared->finished = true;
        shared->done.notify_all();
    }).detach();
    std::unique_lock<std::mutex> lock(shared->mutex);
    shared->done.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                          [&shared] { return shared->finished; });
    return shared->address;
}

void copyField(unsigned char *field, int width, const char *text)
{
    if (!text)
        return;
    for (int i = 0; i < width && text[i] != '\0'; ++i)
        field[i] = static_cast<unsigned char>(text[i]);
}

} // namespace

DStarGateway::DStarGateway(AppLogFile *logFile, QObject *parent)
    : QObject(parent), logFile(logFile)
{
    responseTimer.setSingleShot(true);

    nsHostName = QString::fromLatin1(kDefaultNameServer);
    nsPort = kNameServerPort;
    const QByteArray override = qgetenv("TARNWICK_NAME_SERVER");
    if (!override.trimmed().isEmpty()) {
        bool badPort = false;
        parseNameServer(QString::fromLocal8Bit(override), &nsHostName, &nsPort, &badPort);
        if (badPort)
            logLine(logFile, QStringLiteral("Bad port in TARNWICK_NAME_SERVER, using %1").arg(nsPort));
    }

    nsSocket = new QUdpSocket(this);
    connect(nsSocket, &QUdpSocket::readyRead, this, &DStarGateway::nsMessageReceived);

    // An address needs no lookup; a name is looked up in the background so that
    // start-up never waits on the resolver (the list request retries a failure).
    QHostAddress literal;
    if (literal.setAddress(nsHostName)) {
        useNameServerAddress(literal);
    } else {
        QHostInfo::lookupHost(nsHostName, this, [this](const QHostInfo &info) {
            if (nsAddress.isNull() && !info.addresses().isEmpty())
                useNameServerAddress(info.addresses().first());
        });
    }

    gwSocket = new QUdpSocket();

    connect(&pingInTimer, &QTimer::timeout, this, &DStarGateway::gwPingInTimeoutHandler);
    connect(&pingOutTimer, &QTimer::timeout, this, &DStarGateway::gwPingOutTimeoutHandler);
    connect(&responseTimer, &QTimer::timeout, this, &DStarGateway::gwResponseTimerHandler);
    connect(gwSocket, &QUdpSocket::readyRead, this, &DStarGateway::gwPacketReceived);

    writerThread = new DStarGatewayWriterThread(this);
}

DStarGateway::~DStarGateway()
{
    // A lookup still running is left to finish: its callback dies with this
    // object (aborting it would leak Qt's callback holder).
    disconnect(nsSocket, nullptr, this, nullptr);
    disconnect(&pingInTimer, nullptr, this, nullptr);
    disconnect(&pingOutTimer, nullptr, this, nullptr);
    disconnect(gwSocket, nullptr, this, nullptr);

    writerThread->stop();
    if (writerThread->isRunning())
        writerThread->wait();

    nsSocket->close();
    closeGatewaySocket();
    delete gwSocket;
    delete nsTcpSocket;
    qDeleteAll(sendQueue);
    sendQueue.clear();
}

void DStarGateway::useNameServerAddress(const QHostAddress &address)
{
    nsAddress = address;
    if (nsSocket->state() != QAbstractSocket::UnconnectedState)
        nsSocket->abort();
    nsSocket->connectToHost(nsAddress, nsPort, QIODevice::ReadWrite);
}

// ---- link ----

void DStarGateway::writeGatewayPacket(const char *data, int length)
{
    QMutexLocker lock(&sendQueueMutex);
    if (gwSocketFd >= 0)
        ::send(int(gwSocketFd), data, size_t(length), MSG_DONTWAIT | MSG_NOSIGNAL);
}

void DStarGateway::flushSendQueue()
{
    QMutexLocker lock(&sendQueueMutex);
    qDeleteAll(sendQueue);
    sendQueue.clear();
    ++sendGeneration;
}

void DStarGateway::closeGatewaySocket()
{
    {
        // The writer only ever uses the descriptor under the lock, so once it
        // is withdrawn here the socket can be closed safely.
        QMutexLocker lock(&sendQueueMutex);
        gwSocketFd = -1;
    }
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
    pingOutTimer.stop();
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
    if (gwSocket->waitForConnected(3000)) {
        {
            QMutexLocker lock(&sendQueueMutex);
            gwSocketFd = gwSocket->socketDescriptor();
        }
        gwPeerAddress = gwSocket->peerAddress();
        gwPeerPort = gwSocket->peerPort();
        responseTimer.start(kResponseWaitMs);
        writeGatewayPacket(reinterpret_cast<const char *>(kConnectRequest), 5);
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
    unsigned char login[28];
    std::memset(login, 0, sizeof login);
    putFramingWord(login, 28, 6);
    login[2] = 0x04;
    login[3] = 0x00;
    const QByteArray fields[3] = {loginCallsign.toLatin1().left(8), loginExtra.toLatin1().left(8),
                                  loginSerial.toLatin1().left(8)};
    for (int f = 0; f < 3; ++f)
        std::memcpy(login + 4 + 8 * f, fields[f].constData(), size_t(fields[f].size()));

    connState = gwAuthenticating;
    responseTimer.start(kResponseWaitMs);
    writeGatewayPacket(reinterpret_cast<const char *>(login), 28);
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
    if (sendTimerId != 0) {
        killTimer(sendTimerId);
        sendTimerId = 0;
    }
    pingInTimer.stop();
    pingOutTimer.stop();
    flushSendQueue();
    writeGatewayPacket(reinterpret_cast<const char *>(kDisconnectRequest), 5);
    writeGatewayPacket(reinterpret_cast<const char *>(kDisconnectRequest), 5);
    emit gwConnectionStateChange(gwDisconnecting, QStringLiteral("Disconnecting..."));
}

void DStarGateway::gwPacketReceived()
{
    // The loop may close the socket (back in state 1).
    while (gwSocket->state() != QAbstractSocket::UnconnectedState && gwSocket->hasPendingDatagrams()) {
        const qint64 size = gwSocket->pendingDatagramSize();
        QByteArray datagram(int(qMax<qint64>(size, 0)), Qt::Uninitialized);
        QHostAddress sender;
        quint16 senderPort = 0;
        const qint64 got = gwSocket->readDatagram(datagram.data(), datagram.size(), &sender, &senderPort);
        if (got < 0)
            break;
        datagram.truncate(int(got));
        if (connState == gwDisconnected) {
            // A former gateway must not reach the worker.
            logLine(logFile, QStringLiteral("Ignoring gateway packet while disconnected"));
            continue;
        }
        if (senderPort != gwPeerPort
            || !sender.isEqual(gwPeerAddress, QHostAddress::TolerantConversion)) {
            logLine(logFile, QStringLiteral("Dropped packet from unexpected sender %1:%2")
                                 .arg(sender.toString())
                                 .arg(senderPort));
            continue;
        }
        processDatagram(datagram);
    }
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

    const int size = datagram.size();
    const unsigned char *p = reinterpret_cast<const unsigned char *>(datagram.constData());
    if (size < 2) {
        logLine(logFile, QStringLiteral("short packet from gateway, len %1").arg(size));
        return;
    }
    const int length = framedLength(p);
    if (length != size)
        return;
    const int type = framedType(p);
    switch (type) {
    case 0:
        processControlPacket(p, length);
        break;
    case 1:
    case 2:
        logLine(logFile, QStringLiteral("unknown packet type %1").arg(type));
        break;
    case 4:
        processVoiceDataPacket(p, length);
        break;
    case 6:
        if (length == 8 && p[2] == 0x04 && p[3] == 0x00)
            processLoginReply(p);
        else
            processInformationPacket(p, length);
        break;
    default: // 3, 5, 7
        break;
    }
}

void DStarGateway::processControlPacket(const unsigned char *p, int length)
{
    if (length != 5 || p[2] != 0x18 || p[3] != 0x00)
        return;
    if (p[4] == 0x01) {
        if (connState == gwConnecting) {
            pingInTimer.start(kKeepalivePeriodMs);
            pingOutTimer.start(kKeepalivePeriodMs);
            connState = gwConnected;
            sendLoginPacket();
        } else {
            disconnectFromGateway();
        }
    } else if (p[4] == 0x00) {
        if (connState != gwDisconnecting)
            return;
        writerThread->stop();
        const qint64 seconds = connectTime.isValid() ? connectTime.elapsed() / 1000 : 0;
        const QString text = QStringLiteral("Disconnected (%1 seconds)").arg(seconds);
        logLine(logFile, text);
        enterDisconnected(text);
    }
}

void DStarGateway::processLoginReply(const unsigned char *p)
{
    if (connState == gwDisconnecting) {
        // We asked to leave; a late reply must not bring the link back.
        logLine(logFile, QStringLiteral("login reply ignored while disconnecting"));
        return;
    }
    if (p[4] == 'O' && p[5] == 'K' && p[6] == 'R') {
        canTransmit = p[7] == 'W';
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
    }
    QString reason;
    if (std::memcmp(p + 4, "FAIL", 4) == 0) {
        logLine(logFile, QStringLiteral("login failed"));
        reason = QStringLiteral("Gateway login failed");
    } else if (std::memcmp(p + 4, "BUSY", 4) == 0) {
        logLine(logFile, QStringLiteral("login failed, repeater busy"));
        reason = QStringLiteral("Gateway busy");
    } else {
        logLine(logFile, QStringLiteral("unknown login response from gateway"));
        reason = QStringLiteral("Gateway response unknown");
    }
    disconnectFromGateway();
    emit gwConnectionStateChange(connState, reason);
}

void DStarGateway::gwPingOutTimeoutHandler()
{
    if (connState == gwDisconnected) {
        pingOutTimer.stop();
        return;
    }
    writeGatewayPacket(reinterpret_cast<const char *>(kKeepalive), 3);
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
    const bool dsvt = length >= 17 && std::memcmp(p + 2, "DSVT", 4) == 0;
    if (length == gwvd::kHeaderPacketLength) {
        if (!dsvt || p[6] != gwvd::kHeaderType || !(p[16] & gwvd::kHeaderFlag)) {
            logLine(logFile, QStringLiteral("Invalid header received"));
            return;
        }
    } else if (length == gwvd::kVoicePacketLength || length == 32) {
        if (!dsvt || p[6] != gwvd::kVoiceType || (p[16] & gwvd::kHeaderFlag))
            return;
    } else {
        logLine(logFile, QStringLiteral("unknown voice/data packet len %1").arg(length));
        return;
    }
    if (!hasReceivers(&DStarGateway::gwVoiceDataReceived))
        return;
    const int len = length == gwvd::kHeaderPacketLength ? gwvd::kHeaderCmd12Length
                                                        : gwvd::kVoiceCmd12Length;
    cmd12_t *record = new cmd12_t();
    std::memcpy(record, p + 10, size_t(len));
    emit gwVoiceDataReceived(record, len);
}

void DStarGateway::processInformationPacket(const unsigned char *p, int length)
{
    if (length < 4)
        return;
    // Text of bytes from..length-2; nothing when the packet is too short.
    auto text = [p, length](int from) {
        const int n = length - 1 - from;
        return n > 0 ? QString::fromLocal8Bit(reinterpret_cast<const char *>(p + from), n) : QString();
    };
    const unsigned char c0 = p[2], c1 = p[3];

    if (length > 5 && c0 == 0x10 && c1 == 0x00) {
        const QString message = text(10);
        if (length >= 10 && std::memcmp(p + 4, "gwmsg=", 6) == 0) {
            if (hasReceivers(&DStarGateway::gwTextMessageReceived))
                emit gwTextMessageReceived(new QString(message));
        } else {
            logLine(logFile, QStringLiteral("unknown gateway message: ") + message);
        }
        return;
    }
    if (length == 24 && c0 == 0x03 && c1 == 0x00) {
        if (hasReceivers(&DStarGateway::gwUserUpdateReceived))
            emit gwUserUpdateReceived(
                new QString(QString::fromLocal8Bit(reinterpret_cast<const char *>(p + 4), 8)),
                new QString(QString::fromLocal8Bit(reinterpret_cast<const char *>(p + 12), 8)));
        return;
    }
    if (length > 4 && c0 == 0x03 && c1 == 0x00) {
        if (hasReceivers(&DStarGateway::gwSoftwareVersionReceived))
            emit gwSoftwareVersionReceived(new QString(text(4)));
        return;
    }
    if (length > 7 && c0 == 0x05 && c1 <= 0x01) {
        const int n = length - 8;
        if (n % 20 != 0) {
            logLine(logFile, QStringLiteral("bad linked repeater response, size=%1 extra=%2").arg(n).arg(n % 20));
        } else if (hasReceivers(&DStarGateway::gwLinkedRepeatersReceived)) {
            linktable_t *table = new linktable_t[size_t(n / 20)];
            std::memcpy(table, p + 8, size_t(n));
            emit gwLinkedRepeatersReceived(table, n / 20);
        }
        return;
    }
    if (length > 7 && (c0 == 0x01 || c0 == 0x06) && c1 == 0x00) {
        const int n = length - 8;
        if (n % 20 != 0) {
            logLine(logFile, QStringLiteral("bad brennoch list response, size=%1 extra=%2").arg(n).arg(n % 20));
        } else if (hasReceivers(&DStarGateway::gwBrennochsReceived)) {
            dngltable_t *table = new dngltable_t[size_t(n / 20)];
            std::memcpy(table, p + 8, size_t(n));
            emit gwBrennochsReceived(table, n / 20);
        }
        return;
    }
    if (length > 9 && c0 == 0x07 && c1 == 0x00) {
        const int n = length - 10;
        if (n % 24 != 0) {
            logLine(logFile, QStringLiteral("bad last heard repeater response, size=%1 extra=%2").arg(n).arg(n % 24));
        } else if (hasReceivers(&DStarGateway::gwLastHeardReceived)) {
            lastheardtable_t *table = new lastheardtable_t[size_t(n / 24)];
            std::memcpy(table, p + 10, size_t(n));
            emit gwLastHeardReceived(table, n / 24);
        }
        return;
    }
    if (length > 8 && c0 == 0x08 && c1 == 0x00) {
        if (hasReceivers(&DStarGateway::gwTimeReceived))
            emit gwTimeReceived(ulong(readLE32(p + 4)), new QString(text(8)));
        return;
    }
    if (length == 10 && c0 == 0x0B && c1 == 0x00) {
        logLine(logFile, QStringLiteral("Remote receiver reported %1 packets received on stream %2")
                             .arg(quint32(readLE32(p + 6)))
                             .arg(readLE16(p + 4), 0, 16));
        return;
    }
}

void DStarGateway::requestGatewayInfo()
{
    if (connState != gwLoggedIn)
        return;
    static const unsigned char codes[5] = {0x03, 0x05, 0x06, 0x07, 0x08};
    for (unsigned char code : codes) {
        const unsigned char request[4] = {0x04, 0xC0, code, 0x00};
        writeGatewayPacket(reinterpret_cast<const char *>(request), 4);
    }
}

// ---- voice/data sending ----

void DStarGateway::buildHeaderPacket(gwvdproto_t *record, uchar flag1, uchar flag2, uchar flag3,
                                     const char *my, const char *suffix, const char *ur,
                                     const char *rpt1, const char *rpt2)
{
    unsigned char *b = reinterpret_cast<unsigned char *>(record);
    std::memset(b, 0, sizeof(gwvdproto_t));
    static const unsigned char fixed[12] = {'D', 'S', 'V', 'T', 0x10, 0x00, 0x81, 0x00, 0x20, 0x00, 0x01, 0x02};
    std::memcpy(b, fixed, sizeof fixed);
    const quint32 id = QRandomGenerator::global()->generate();
    b[12] = static_cast<unsigned char>((id >> 8) & 0xFF);
    b[13] = static_cast<unsigned char>(id & 0xFF);
    b[14] = gwvd::kHeaderFlag;

    radioheader_t *h = &record->cmd12.header;
    h->flag1 = flag1;
    h->flag2 = flag2;
    h->flag3 = flag3;
    std::memset(h->rpt2, ' ', 8 * 4 + 4);
    copyField(reinterpret_cast<unsigned char *>(h->rpt2), 8, rpt2);
    copyField(reinterpret_cast<unsigned char *>(h->rpt1), 8, rpt1);
    copyField(reinterpret_cast<unsigned char *>(h->ur), 8, ur);
    copyField(reinterpret_cast<unsigned char *>(h->my), 8, my);
    copyField(reinterpret_cast<unsigned char *>(h->mysuffix), 4, suffix);
    setHeaderCRC(h, false);
}

void DStarGateway::buildHeaderFromRadioHeader(cmd12_t *cmd, const radioheader_t *header)
{
    cmd->strhdr = 0x20;
    cmd->orig[0] = 0x00;
    cmd->orig[1] = 0x01;
    cmd->modid = 0x02;
    const quint32 id = QRandomGenerator::global()->generate();
    cmd->strid[0] = static_cast<unsigned char>((id >> 8) & 0xFF);
    cmd->strid[1] = static_cast<unsigned char>(id & 0xFF);
    cmd->strseq = gwvd::kHeaderFlag;
    std::memcpy(&cmd->header, header, sizeof(radioheader_t));
    setHeaderCRC(&cmd->header, false);
}

void DStarGateway::sendVDPacket(const gwvdproto_t *record)
{
    if (connState != gwLoggedIn)
        return;
    if (!record) {
        logLine(logFile, QStringLiteral("Internal error, sendVDPacket NULL"));
        return;
    }
    const bool header = record->type == gwvd::kHeaderType;
    const int recordLength = header ? gwvd::kHeaderRecordLength : gwvd::kVoiceRecordLength;
    const int copies = header ? 5 : 1;
    {
        QMutexLocker lock(&sendQueueMutex);
        for (int i = 0; i < copies; ++i) {
            QByteArray *packet = new QByteArray(recordLength + 2, Qt::Uninitialized);
            unsigned char *b = reinterpret_cast<unsigned char *>(packet->data());
            putFramingWord(b, recordLength + 2, 4);
            std::memcpy(b + 2, record, size_t(recordLength));
            sendQueue.append(packet);
        }
    }
    sendQueueCondition.wakeAll();
}

void DStarGateway::timerEvent(QTimerEvent *event)
{
    if (event->timerId() != sendTimerId || connState != gwLoggedIn)
        return;
    QByteArray *packet = nullptr;
    {
        QMutexLocker lock(&sendQueueMutex);
        if (sendQueue.isEmpty())
            return;
        packet = sendQueue.takeFirst();
        if (gwSocketFd >= 0)
            ::send(int(gwSocketFd), packet->constData(), size_t(packet->size()), MSG_DONTWAIT | MSG_NOSIGNAL);
    }
    delete packet;
}

// ---- name server ----

void DStarGateway::requestGatewayList(const QString &callsign, const QString &deviceSerial,
                                      const QString &ftdiSerial, const QByteArray &clientTag,
                                      const QString &version, bool flag)
{
    unsigned char request[kNsRequestLength];
    putFramingWord(request, kNsRequestLength, 6);
    request[2] = 0x01;
    request[3] = flag ? 2 : 1;
    std::memset(request + 4, ' ', kNsRequestLength - 4);
    const QByteArray fields[5] = {dstar::utf8Field(callsign, 8), dstar::utf8Field(deviceSerial, 8),
                                  dstar::utf8Field(ftdiSerial, 8), clientTag.left(12),
                                  dstar::utf8Field(version, 16)};
    static const int offsets[5] = {4, 12, 20, 28, 40};
    for (int f = 0; f < 5; ++f)
        std::memcpy(request + offsets[f], fields[f].constData(), size_t(fields[f].size()));

    if (nsAddress.isNull()) {
        // The lookup at start failed or has not finished: try again now, bounded.
        const QHostAddress address = lookupFirstAddress(nsHostName, kNsLookupWaitMs);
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
    nsTcpSocket->connectToHost(nsAddress, nsPort, QIODevice::ReadWrite);
    if (!nsTcpSocket->waitForConnected(kNsConnectWaitMs)) {
        logLine(logFile, QStringLiteral("Timeout connecting to name server"));
        nsTcpSocket->abort();
        emit gatewayListUnavailable();
        return;
    }

    nsTcpSocket->write(reinterpret_cast<const char *>(request), kNsRequestLength);
    nsTcpSocket->waitForBytesWritten(kNsConnectWaitMs);
    request[2] = 0x10;
    request[3] = 0x01;
    if (nsSocket->state() == QAbstractSocket::ConnectedState)
        nsSocket->write(reinterpret_cast<const char *>(request), kNsRequestLength);

    // The stream is read straight from the descriptor: Qt reports a connection
    // reset like an orderly close, and only the server's close ends the list.
    enum Outcome { Finished, ReadTimeout, ReadError, FramingError, TooMany };
    Outcome outcome = ReadTimeout;
    QString errorText;
    int badLength = 0;
    const int fd = int(nsTcpSocket->socketDescriptor());
    unsigned char buffer[kNsBufferSize];
    int held = 0;
    int records = 0;
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        const qint64 left = kNsExchangeDeadlineMs - clock.elapsed();
        if (left <= 0) {
            outcome = ReadTimeout;
            break;
        }
        pollfd pfd;
        pfd.fd = fd;
        pfd.events = POLLIN;
        pfd.revents = 0;
        const int ready = ::poll(&pfd, 1, int(qMin<qint64>(kNsReadWaitMs, left)));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0) {
            outcome = ReadError;
            errorText = QString::fromLocal8Bit(std::strerror(errno));
            break;
        }
        if (ready == 0) {
            outcome = ReadTimeout;
            break;
        }
        const ssize_t got = ::recv(fd, buffer + held, size_t(kNsBufferSize - held), 0);
        if (got == 0) {
            outcome = Finished;
            break;
        }
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)
                continue;
            outcome = ReadError;
            errorText = QString::fromLocal8Bit(std::strerror(errno));
            break;
        }
        held += int(got);
        if (!splitNSUpdatePackets(buffer, &held, &records, &badLength)) {
            outcome = FramingError;
            break;
        }
        if (records > kNsMaxRecords) {
            outcome = TooMany;
            break;
        }
    }

    switch (outcome) {
    case Finished:
        logLine(logFile, QStringLiteral("Finished reading from name server"));
        break;
    case ReadTimeout:
        logLine(logFile, QStringLiteral("Timeout reading from name server"));
        break;
    case ReadError:
        logLine(logFile, QStringLiteral("Error reading from name server: ") + errorText);
        break;
    case FramingError:
        logLine(logFile, QStringLiteral("bad nsupdate packet framing, len %1").arg(badLength));
        break;
    case TooMany:
        logLine(logFile, QStringLiteral("too many gateways from name server, list cut at %1").arg(records));
        break;
    }
    nsTcpSocket->abort();
    if (outcome != Finished)
        emit gatewayListUnavailable();
}

bool DStarGateway::splitNSUpdatePackets(unsigned char *buffer, int *held, int *records, int *badLength)
{
    while (*held >= 2) {
        const int length = framedLength(buffer);
        if (length < 2 || length > kNsBufferSize) {
            *badLength = length;
            return false;
        }
        if (length > *held)
            break;
        processNSUpdatePacket(buffer, length, records);
        *held -= length;
        std::memmove(buffer, buffer + length, size_t(*held));
    }
    return true;
}

bool DStarGateway::processNSUpdatePacket(const uchar *packet, int length, int *records)
{
    if (length < 2 || framedLength(packet) != length) {
        logLine(logFile, QStringLiteral("bad nsupdate packet len"));
        return false;
    }
    if (framedType(packet) != 6) {
        logLine(logFile, QStringLiteral("bad nsupdate packet type"));
        return false;
    }
    if (length < 8 || (length - 8) % 26 != 0) {
        logLine(logFile, QStringLiteral("bad nsupdate packet format"));
        return false;
    }
    const int count = (length - 8) / 26;
    for (int i = 0; i < count; ++i) {
        const uchar *r = packet + 8 + 26 * i;
        if (records)
            ++*records;
        if (!(r[25] & 0xC0))
            continue;
        QByteArray call(reinterpret_cast<const char *>(r + 16), 8);
        int cut = call.indexOf(' ');
        if (cut >= 0)
            call.truncate(cut);
        cut = call.indexOf('\0');
        if (cut >= 0)
            call.truncate(cut);
        QByteArray address(reinterpret_cast<const char *>(r), 15);
        cut = address.indexOf('\0');
        if (cut >= 0)
            address.truncate(cut);
        emit gatewayAdded(QString::fromLatin1(call), QString::fromLatin1(address));
    }
    return true;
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
    const int size = datagram.size();
    const unsigned char *p = reinterpret_cast<const unsigned char *>(datagram.constData());
    const int length = size >= 2 ? framedLength(p) : 0;
    if (length <= 9) {
        logLine(logFile, QStringLiteral("short nsmessage packet len"));
        return;
    }
    if (length != size) {
        logLine(logFile, QStringLiteral("bad nsmessage packet len"));
        return;
    }
    if (framedType(p) != 6) {
        logLine(logFile, QStringLiteral("bad nsmessage packet type"));
        return;
    }
    if (p[2] != 0x10 || p[3] != 0x00) {
        logLine(logFile, QStringLiteral("unknown nsmessage packet id"));
        return;
    }
    if (std::memcmp(p + 4, "nsmsg=", 6) != 0) {
        logLine(logFile, QStringLiteral("unknown nsmessage packet label"));
        return;
    }
    if (!hasReceivers(&DStarGateway::nsTextMessageReceived))
        return;
    const int n = length - 11;
    emit nsTextMessageReceived(new QString(
        n > 0 ? QString::fromLocal8Bit(reinterpret_cast<const char *>(p + 10), n) : QString()));
}
