/*
 * Emulates a gateway on a loopback UDP address for tests. A thread owns the socket and records
 * every datagram with two time stamps, and it treats the latest sender as the client. It echoes
 * connect and disconnect requests when they are enabled, answers a login with a configured
 * four-byte reply, and sends keepalives once a client is known. The FakeGateway methods change
 * settings under the thread's mutex and queue sends onto the thread through its context object.
 * That object exists only while run() executes, so a send made before start() succeeds or after
 * stop() is dropped. Static helpers build the framed packets the tests compare against.
 */
#include "fakegateway.h"
#include "loopbackpeer.h"

#include "framing.h"

#include <QMutex>
#include <QMutexLocker>
#include <QThread>
#include <QTimer>
#include <QUdpSocket>

#include <chrono>
#include <functional>
#include <cstring>

#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <time.h>

namespace {

// The kernel's arrival time of the datagram read last; 0 when it has none.
// The first call switches the socket's time stamps on.
qint64 lastArrivalNs(qintptr fd)
{
    timespec ts;
    // A failed ioctl, or a descriptor of -1 from an unbound socket, gives 0, which callers take as
    // no time stamp.
    if (fd < 0 || ioctl(int(fd), SIOCGSTAMPNS, &ts) != 0)
        return 0;
    // The time stamp is converted to nanoseconds, so 2 s and 5 ns becomes 2000000005.
    return qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

} // namespace

// The thread object holds the shared state; the socket and timers are made
// inside run() so they live in this thread.
class FakeGatewayThread : public LoopbackPeerThread
{
public:
    FakeGatewayThread(const QHostAddress &address, quint16 port) : LoopbackPeerThread(address, port) {}

    // These fields are shared with the caller's threads and are read and written only under the
    // mutex.
    bool ackConnect = true;
    bool ackDisconnect = true;
    FakeGateway::LoginReply login = FakeGateway::LoginReply::AcceptReadWrite;
    char letter = 'R';
    QByteArray custom;
    int keepaliveMs = 0;
    QHostAddress client;
    // A port of 0 means no datagram has arrived yet, so sendNow stays silent and keepalives stay
    // off.
    quint16 clientPort = 0;
    QList<FakeGateway::Packet> received;

    // It is non-null only between a successful bind and the end of exec().
    QObject *context = nullptr; // lives in this thread while it runs
    QUdpSocket *socket = nullptr;
    QTimer *keepaliveTimer = nullptr;

    // The mutex is held while queuing, so run() cannot clear the context partway through a post.
    // With no context, the function is dropped without running.
    void post(std::function<void()> fn)
    {
        QMutexLocker lock(&mutex);
        if (context)
            QMetaObject::invokeMethod(context, std::move(fn), Qt::QueuedConnection);
    }

    void sendNow(const QByteArray &datagram)
    {
        // The address is copied under the lock and the write happens outside it, so a slow write
        // never holds the mutex.
        QHostAddress to;
        quint16 toPort;
        {
            QMutexLocker lock(&mutex);
            to = client;
            toPort = clientPort;
        }
        if (toPort != 0)
            socket->writeDatagram(datagram, to, toPort);
    }

    // This must run on this thread because the timer lives here. An interval of 0 or less stops
    // the timer.
    void applyKeepalive()
    {
        int ms;
        {
            QMutexLocker lock(&mutex);
            ms = keepaliveMs;
        }
        if (ms > 0)
            keepaliveTimer->start(ms);
        else
            keepaliveTimer->stop();
    }

    // Only the exact connect or disconnect request and a 28-byte login with the given prefix get
    // an answer; anything else is only recorded.
    void handle(const QByteArray &data)
    {
        if (data == FakeGateway::connectRequest()) {
            QMutexLocker lock(&mutex);
            if (!ackConnect)
                return;
        } else if (data == FakeGateway::disconnectRequest()) {
            QMutexLocker lock(&mutex);
            if (!ackDisconnect)
                return;
        } else if (data.size() == 28 && data.startsWith(QByteArray("\x1c\xc0\x04\x00", 4))) {
            QByteArray four;
            {
                QMutexLocker lock(&mutex);
                switch (login) {
                case FakeGateway::LoginReply::AcceptReadWrite: four = "OKRW"; break;
                // With the default letter, a read-only acceptance reads "OKRR".
                case FakeGateway::LoginReply::AcceptReadOnly: four = QByteArray("OKR") + letter; break;
                case FakeGateway::LoginReply::Fail: four = "FAIL"; break;
                case FakeGateway::LoginReply::Busy: four = "BUSY"; break;
                // The custom reply is cut or space-padded to four bytes, so "OK" is sent as "OK
                // ".
                case FakeGateway::LoginReply::Custom: four = custom.left(4).leftJustified(4, ' '); break;
                case FakeGateway::LoginReply::Silent: return;
                }
            }
            sendNow(FakeGateway::loginReply(four));
            return;
        } else {
            return;
        }
        // Only the connect and disconnect branches reach this line.
        sendNow(data); // the acknowledgement repeats the request
    }

    void run() override
    {
        // These are stack objects of run(), so they belong to this thread and die with it. The
        // pointers to them are cleared before that happens.
        QObject ctx;
        QUdpSocket udp;
        QTimer keepalives;
        keepalives.setTimerType(Qt::PreciseTimer);
        socket = &udp;
        keepaliveTimer = &keepalives;
        const bool ok = udp.bind(address, port);
        if (ok)
            lastArrivalNs(udp.socketDescriptor());
        QObject::connect(&udp, &QUdpSocket::readyRead, &ctx, [this, &udp]() {
            while (udp.hasPendingDatagrams()) {
                FakeGateway::Packet packet;
                // The buffer is sized to the pending datagram, and a negative size is clamped to
                // 0.
                packet.data.resize(int(qMax<qint64>(udp.pendingDatagramSize(), 0)));
                const qint64 got = udp.readDatagram(packet.data.data(), packet.data.size(),
                                                    &packet.from, &packet.fromPort);
                packet.timeNs = FakeGateway::nowNs();
                if (got < 0)
                    break;
                packet.arrivalNs = lastArrivalNs(udp.socketDescriptor());
                // The buffer is trimmed to the bytes actually read.
                packet.data.truncate(int(got));
                bool first;
                {
                    QMutexLocker lock(&mutex);
                    received.append(packet);
                    // The client always follows the latest sender. Keepalives start only on the
                    // first datagram from anyone.
                    first = clientPort == 0;
                    client = packet.from;
                    clientPort = packet.fromPort;
                }
                if (first)
                    applyKeepalive();
                handle(packet.data);
            }
        });
        QObject::connect(&keepalives, &QTimer::timeout, &ctx, [this]() { sendNow(FakeGateway::keepalive()); });
        {
            QMutexLocker lock(&mutex);
            // These three values are set together under the lock, so anyone who sees a context
            // also sees a bound socket.
            bound = ok;
            context = ok ? &ctx : nullptr;
            startedUp = true;
        }
        // A failed bind skips the event loop, and run() returns at once.
        if (ok)
            exec();
        // The pointers are cleared under the lock before the stack objects are destroyed, so
        // post() stops queuing to a dead context.
        QMutexLocker lock(&mutex);
        context = nullptr;
        socket = nullptr;
        keepaliveTimer = nullptr;
    }
};

FakeGateway::FakeGateway(const QHostAddress &address, quint16 port)
    : bindAddress(address), bindPort(port), thread(new FakeGatewayThread(address, port))
{
}

FakeGateway::~FakeGateway()
{
    stop();
}

bool FakeGateway::start()
{
    return thread->startAndWait();
}

void FakeGateway::stop()
{
    thread->stopAndWait();
}

void FakeGateway::setAckConnect(bool on)
{
    QMutexLocker lock(&thread->mutex);
    thread->ackConnect = on;
}

void FakeGateway::setAckDisconnect(bool on)
{
    QMutexLocker lock(&thread->mutex);
    thread->ackDisconnect = on;
}

void FakeGateway::setLoginReply(LoginReply reply, char letter, const QByteArray &custom)
{
    QMutexLocker lock(&thread->mutex);
    thread->login = reply;
    thread->letter = letter;
    thread->custom = custom;
}

void FakeGateway::setKeepaliveInterval(int ms)
{
    bool known;
    {
        QMutexLocker lock(&thread->mutex);
        thread->keepaliveMs = ms;
        known = thread->clientPort != 0;
    }
    // With no client yet, only the value is stored, and the first datagram applies it in run().
    // Setting 1000 ms before start() therefore starts the ticks on first contact. An interval of 0
    // is posted at once so that a running timer stops.
    if (known || ms == 0) {
        FakeGatewayThread *t = thread.get();
        t->post([t] { t->applyKeepalive(); });
    }
}

void FakeGateway::send(const QByteArray &datagram)
{
    FakeGatewayThread *t = thread.get();
    t->post([t, datagram] { t->sendNow(datagram); });
}

void FakeGateway::sendStream(const QList<QByteArray> &datagrams, int intervalMs)
{
    FakeGatewayThread *t = thread.get();
    // The first datagram goes out at once and the rest follow one per interval on a timer owned by
    // the context. That timer deletes itself after the last send, so 106 datagrams at 20 ms take
    // about 2.1 s.
    t->post([t, datagrams, intervalMs] {
        auto *timer = new QTimer(t->context);
        timer->setTimerType(Qt::PreciseTimer);
        // The position is shared, so every copy of sendOne advances the same counter.
        auto next = std::make_shared<int>(0);
        auto sendOne = [t, timer, datagrams, next]() {
            if (*next >= datagrams.size()) {
                timer->stop();
                timer->deleteLater();
                return;
            }
            t->sendNow(datagrams.at((*next)++));
        };
        QObject::connect(timer, &QTimer::timeout, t->context, sendOne);
        sendOne();
        timer->start(intervalMs);
    });
}

bool FakeGateway::hasClient() const
{
    QMutexLocker lock(&thread->mutex);
    return thread->clientPort != 0;
}

QList<FakeGateway::Packet> FakeGateway::packets() const
{
    QMutexLocker lock(&thread->mutex);
    // It returns a copy taken under the lock, so the caller can read it while more datagrams
    // arrive.
    return thread->received;
}

void FakeGateway::clearPackets()
{
    QMutexLocker lock(&thread->mutex);
    thread->received.clear();
}

int FakeGateway::countOf(const QByteArray &bytes) const
{
    QMutexLocker lock(&thread->mutex);
    int n = 0;
    for (const Packet &p : thread->received)
        n += p.data == bytes ? 1 : 0;
    return n;
}

QList<FakeGateway::Packet> FakeGateway::voiceDataPackets() const
{
    QMutexLocker lock(&thread->mutex);
    QList<Packet> out;
    for (const Packet &p : thread->received)
        if (p.data.size() >= 2 && framedType(reinterpret_cast<const unsigned char *>(p.data.constData())) == 4)
            out.append(p);
    return out;
}

qint64 FakeGateway::nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

QByteArray FakeGateway::connectRequest()
{
    // It differs from the disconnect request only in its last byte.
    return QByteArray("\x05\x00\x18\x00\x01", 5);
}

QByteArray FakeGateway::disconnectRequest()
{
    return QByteArray("\x05\x00\x18\x00\x00", 5);
}

QByteArray FakeGateway::keepalive()
{
    return QByteArray("\x03\x60\x00", 3);
}

QByteArray FakeGateway::loginReply(const QByteArray &four)
{
    // The body is two bytes plus four, so the framed reply is 8 bytes long.
    return framed(6, QByteArray("\x04\x00", 2) + four.left(4));
}

QByteArray FakeGateway::framed(int type, const QByteArray &body)
{
    QByteArray out(2, '\0');
    // The length in the framing word counts the word itself, so a 6-byte body gives 8.
    putFramingWord(reinterpret_cast<unsigned char *>(out.data()), int(body.size()) + 2, type);
    return out + body;
}

QByteArray FakeGateway::headerPacket(quint16 streamId, const radioheader_t &header)
{
    QByteArray body("DSVT\x10\x00\x81\x00\x20\x00\x01\x02", 12);
    body.append(char(streamId & 0xFF));
    // The stream id is little-endian after the 12-byte prefix, which puts it at bytes 14 and 15 of
    // the framed packet.
    body.append(char(streamId >> 8));
    body.append(char(0x80));
    body.append(reinterpret_cast<const char *>(&header), int(sizeof header));
    return framed(4, body);
}

QByteArray FakeGateway::voicePacket(quint16 streamId, quint8 seq, const voiceframe_t &frame, bool padded)
{
    QByteArray body("DSVT\x20\x00\x81\x00\x20\x00\x01\x02", 12);
    body.append(char(streamId & 0xFF));
    body.append(char(streamId >> 8));
    body.append(char(seq));
    body.append(reinterpret_cast<const char *>(&frame), int(sizeof frame));
    // Padding adds three zero bytes after the frame.
    if (padded)
        body.append(QByteArray(3, '\0'));
    return framed(4, body);
}
