/*
 * Runs a fake name server on a thread of its own. FakeNameServer's setters and getters lock the
 * thread object's mutex and read or write its fields, while run() owns a TCP server and a UDP
 * socket and handles them in that thread's event loop. Each accepted TCP connection buffers its
 * request until 56 bytes arrive, records and checks it, and then gives a snapshot of the reply
 * settings to a ReplyWriter, which writes the script piece by piece and ends the connection. UDP
 * datagrams are recorded and checked against the last TCP request, and their sender is kept so
 * that sendMessage() can post a datagram into the thread through post().
 */
#include "fakenameserver.h"
#include "loopbackpeer.h"

#include "framing.h"

#include <QMutex>
#include <QMutexLocker>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <QUdpSocket>

#include <functional>

#include <sys/socket.h>


namespace {

// Writes one connection's reply piece by piece; a child of its socket, so it
// goes when the socket does.
class ReplyWriter : public QObject
{
public:
    ReplyWriter(QTcpSocket *socket, const QByteArray &script, const QList<int> &ends, int pauseMs,
                FakeNameServer::Ending ending, bool halfClose)
        : QObject(socket), socket(socket), script(script), ends(ends), pauseMs(pauseMs), ending(ending),
          halfClose(halfClose)
    {
    }

    // Writes the bytes up to the next offset in ends, then either schedules itself again after
    // pauseMs or, once the last offset is out, ends the connection. Example: a 10-byte script with
    // ends {3, 7, 10} is written as 3, 4 and 3 bytes, pauseMs apart, and then the ending is
    // applied.
    void next()
    {
        if (index < ends.size()) {
            const int to = ends.at(index++);
            // An offset that is not past what is already written (an empty script gives ends {0})
            // writes nothing but still counts as a step.
            if (to > written) {
                socket->write(script.mid(written, to - written));
                socket->flush();
                written = to;
            }
            if (index < ends.size()) {
                // The timer uses this as its context, so a pending step is dropped when the
                // socket, and with it the writer, is deleted.
                QTimer::singleShot(pauseMs, this, [this] { next(); });
                return;
            }
        }
        // The whole script is out.
        if (ending == FakeNameServer::Ending::Close && halfClose) {
            // Half-close waits until the script has left Qt's buffer, then sends FIN with
            // shutdown, so the client sees the end of the reply while the socket can still read
            // and record the request.
            socket->waitForBytesWritten(1000);
            ::shutdown(int(socket->socketDescriptor()), SHUT_WR);
        } else if (ending == FakeNameServer::Ending::Close) {
            socket->disconnectFromHost();
        } else if (ending == FakeNameServer::Ending::Reset) {
            // For a reset the script is flushed first; then SO_LINGER with a zero timeout makes
            // abort() end the connection with an RST instead of a FIN.
            socket->waitForBytesWritten(1000);
            struct linger l;
            l.l_onoff = 1;
            l.l_linger = 0;
            ::setsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_LINGER, &l, sizeof l);
            socket->abort();
        }
        // KeepOpen: nothing more.
    }

private:
    QTcpSocket *socket;
    QByteArray script;
    QList<int> ends;
    int pauseMs;
    FakeNameServer::Ending ending;
    bool halfClose;
    // index is the next entry of ends; written is how many script bytes are already out.
    int index = 0;
    int written = 0;
};

} // namespace

// Its fields are shared with FakeNameServer's calls and are guarded by the inherited mutex.
class FakeNameServerThread : public LoopbackPeerThread
{
public:
    FakeNameServerThread(const QHostAddress &address, quint16 port) : LoopbackPeerThread(address, port) {}

    QByteArray reply;
    QList<int> cuts;
    int pauseMs = 30;
    int dribbleMs = 0;
    FakeNameServer::Ending ending = FakeNameServer::Ending::Close;
    // Bytes of the reply written before a Reset ending; -1 keeps the whole reply.
    int resetAfter = -1;
    bool replyFirst = false;
    // Counts every accepted connection, whether or not it sends a request.
    int connections = 0;
    QList<QByteArray> tcp;
    QList<QByteArray> udp;
    QStringList errors;
    // Sender of the last UDP datagram; a port of 0 means none has arrived yet, and sendMessage()
    // then sends nothing.
    QHostAddress messageTo;
    quint16 messagePort = 0;

    QObject *context = nullptr;
    QUdpSocket *udpSocket = nullptr;

    // Queues fn into this thread's event loop through context; while context is null, before the
    // loop starts or after it ends, the call is dropped.
    void post(std::function<void()> fn)
    {
        QMutexLocker lock(&mutex);
        if (context)
            QMetaObject::invokeMethod(context, std::move(fn), Qt::QueuedConnection);
    }

    // Called with the mutex held.
    void checkTcpRequest(const QByteArray &r)
    {
        // r is always the first 56 bytes of a request, so the byte reads below stay in range.
        const unsigned char *p = reinterpret_cast<const unsigned char *>(r.constData());
        if (p[0] != 0x38 || p[1] != 0xC0)
            errors << QStringLiteral("tcp request: bad framing word");
        if (p[2] != 0x01)
            errors << QStringLiteral("tcp request: byte 2 is not 01");
        if (p[3] != 1 && p[3] != 2)
            errors << QStringLiteral("tcp request: byte 3 is not 1 or 2");
        // Any NUL from byte 4 to the end of the 56 bytes counts as an error.
        if (r.indexOf('\0', 4) >= 0)
            errors << QStringLiteral("tcp request: NUL in the fields");
    }

    // Called with the mutex held, like checkTcpRequest().
    void checkUdpRequest(const QByteArray &r)
    {
        if (r.size() != 56) {
            errors << QStringLiteral("udp copy: %1 bytes").arg(r.size());
            return;
        }
        if (!r.startsWith(QByteArray("\x38\xc0\x10\x01", 4)))
            errors << QStringLiteral("udp copy: bytes 0-3 are not 38 c0 10 01");
        // Bytes 4 onward must match the latest TCP request; before any TCP request there is
        // nothing to compare and no error.
        if (!tcp.isEmpty() && tcp.last().mid(4) != r.mid(4))
            errors << QStringLiteral("udp copy: fields differ from the tcp request");
    }

    // Copies the settings under the lock, so a later setter call changes only connections served
    // after it, then turns them into write offsets for a ReplyWriter.
    void serve(QTcpSocket *s)
    {
        QByteArray script;
        QList<int> pieces;
        int pause, dribble, after;
        FakeNameServer::Ending end;
        bool early;
        {
            QMutexLocker lock(&mutex);
            script = reply;
            pieces = cuts;
            pause = pauseMs;
            dribble = dribbleMs;
            end = ending;
            after = resetAfter;
            early = replyFirst;
        }
        // afterBytes applies only to the Reset ending; truncate does nothing when it is larger
        // than the reply.
        if (end == FakeNameServer::Ending::Reset && after >= 0)
            script.truncate(after);
        // Offsets where a write ends, ascending, the last one the whole script.
        QList<int> ends;
        // Dribbling overrides the cuts: a 4-byte script gives ends {1, 2, 3, 4}, one byte every
        // dribbleMs.
        if (dribble > 0) {
            for (int i = 1; i <= script.size(); ++i)
                ends << i;
            pause = dribble;
        } else {
            // Cuts outside 1 to size-1, repeated cuts and cuts that are not ascending are dropped:
            // cuts {3, 3, 12, 7} on a 10-byte script give ends {3, 7, 10}.
            for (int c : pieces)
                if (c > 0 && c < script.size() && (ends.isEmpty() || c > ends.last()))
                    ends << c;
            ends << int(script.size());
        }
        // halfClose follows replyFirst: when the reply goes out before the request is read, a
        // Close must leave the read side open.
        auto *writer = new ReplyWriter(s, script, ends, pause, end, early);
        writer->next();
    }

    void run() override
    {
        // ctx, the server and the UDP socket live on this thread's stack, so their handlers run in
        // its event loop and they are destroyed when run() returns.
        QObject ctx;
        QTcpServer server;
        QUdpSocket udpSock;
        udpSocket = &udpSock;
        // Both sockets must bind; if either fails, the event loop never starts.
        bool ok = server.listen(address, port) && udpSock.bind(address, port);

        QObject::connect(&server, &QTcpServer::newConnection, &ctx, [this, &server]() {
            // Drains every queued connection, since one newConnection signal may stand for
            // several.
            while (QTcpSocket *s = server.nextPendingConnection()) {
                bool early;
                {
                    QMutexLocker lock(&mutex);
                    ++connections;
                    early = replyFirst;
                }
                s->setSocketOption(QAbstractSocket::LowDelayOption, 1);
                // Shared between the readyRead calls for one connection: the request buffer,
                // whether the reply has started and whether the request has been recorded.
                auto request = std::make_shared<QByteArray>();
                auto served = std::make_shared<bool>(false);
                auto recorded = std::make_shared<bool>(false);
                // The socket deletes itself on disconnect and takes its ReplyWriter with it.
                QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
                QObject::connect(s, &QTcpSocket::readyRead, s, [this, s, request, served, recorded]() {
                    request->append(s->readAll());
                    // The request is recorded once, at the first read that brings it to 56 bytes;
                    // later reads only append to the buffer.
                    if (*recorded || request->size() < 56)
                        return;
                    *recorded = true;
                    {
                        QMutexLocker lock(&mutex);
                        const QByteArray r = request->left(56);
                        tcp << r;
                        checkTcpRequest(r);
                        // More than 56 bytes at that moment is reported with the byte count
                        // buffered then.
                        if (request->size() > 56)
                            errors << QStringLiteral("tcp request: %1 bytes").arg(request->size());
                    }
                    // With replyFirst the reply was already started on accept, so here the request
                    // is only recorded.
                    if (!*served) {
                        *served = true;
                        serve(s);
                    }
                });
                if (early) {
                    *served = true;
                    serve(s);
                }
            }
        });
        QObject::connect(&udpSock, &QUdpSocket::readyRead, &ctx, [this, &udpSock]() {
            while (udpSock.hasPendingDatagrams()) {
                // pendingDatagramSize() is -1 when no datagram is waiting, so it is clamped to 0
                // for the buffer size.
                QByteArray d(int(qMax<qint64>(udpSock.pendingDatagramSize(), 0)), '\0');
                QHostAddress from;
                quint16 fromPort = 0;
                const qint64 got = udpSock.readDatagram(d.data(), d.size(), &from, &fromPort);
                if (got < 0)
                    break;
                d.truncate(int(got));
                QMutexLocker lock(&mutex);
                udp << d;
                checkUdpRequest(d);
                // The latest sender becomes the target of sendMessage().
                messageTo = from;
                messagePort = fromPort;
            }
        });
        {
            // bound, context and startedUp are set together under the mutex before the loop
            // starts, so post() accepts calls only once context points at a live object.
            QMutexLocker lock(&mutex);
            bound = ok;
            context = ok ? &ctx : nullptr;
            startedUp = true;
        }
        if (ok)
            exec();
        // context and udpSocket are cleared before the stack objects they point to are destroyed,
        // so later post() calls are dropped.
        QMutexLocker lock(&mutex);
        context = nullptr;
        udpSocket = nullptr;
    }
};

// The thread object is created here but runs only from start().
FakeNameServer::FakeNameServer(const QHostAddress &address, quint16 port)
    : bindAddress(address), bindPort(port), thread(new FakeNameServerThread(address, port))
{
}

FakeNameServer::~FakeNameServer()
{
    stop();
}

bool FakeNameServer::start()
{
    return thread->startAndWait();
}

void FakeNameServer::stop()
{
    thread->stopAndWait();
}

QByteArray FakeNameServer::hostAndPort() const
{
    return bindAddress.toString().toLatin1() + ':' + QByteArray::number(bindPort);
}

void FakeNameServer::setReply(const QByteArray &bytes)
{
    QMutexLocker lock(&thread->mutex);
    thread->reply = bytes;
}

// Offsets and pause take effect from the next connection served, since serve() copies them at that
// point.
void FakeNameServer::setCuts(const QList<int> &offsets, int pauseMs)
{
    QMutexLocker lock(&thread->mutex);
    thread->cuts = offsets;
    thread->pauseMs = pauseMs;
}

void FakeNameServer::setDribble(int intervalMs)
{
    QMutexLocker lock(&thread->mutex);
    thread->dribbleMs = intervalMs;
}

void FakeNameServer::setReplyFirst(bool on)
{
    QMutexLocker lock(&thread->mutex);
    thread->replyFirst = on;
}

// afterBytes is stored for every ending but is used only with Reset.
void FakeNameServer::setEnding(Ending ending, int afterBytes)
{
    QMutexLocker lock(&thread->mutex);
    thread->ending = ending;
    thread->resetAfter = afterBytes;
}

// The datagram is written from the server thread, where the UDP socket lives; the destination is
// read when the queued call runs, not when sendMessage() is called.
void FakeNameServer::sendMessage(const QByteArray &datagram)
{
    FakeNameServerThread *t = thread.get();
    t->post([t, datagram] {
        QHostAddress to;
        quint16 port;
        {
            QMutexLocker lock(&t->mutex);
            to = t->messageTo;
            port = t->messagePort;
        }
        if (port != 0 && t->udpSocket)
            t->udpSocket->writeDatagram(datagram, to, port);
    });
}

int FakeNameServer::connectionCount() const
{
    QMutexLocker lock(&thread->mutex);
    return thread->connections;
}

QList<QByteArray> FakeNameServer::tcpRequests() const
{
    QMutexLocker lock(&thread->mutex);
    return thread->tcp;
}

QList<QByteArray> FakeNameServer::udpRequests() const
{
    QMutexLocker lock(&thread->mutex);
    return thread->udp;
}

QStringList FakeNameServer::requestErrors() const
{
    QMutexLocker lock(&thread->mutex);
    return thread->errors;
}

// Eight bytes of header, then one 26-byte record per gateway: the address in bytes 0-15,
// zero-filled so a shorter one ends in NUL, the blank-padded callsign in 16-23, byte 24 zero and
// the flags in 25. Two gateways give 8 + 52 = 60 bytes.
QByteArray FakeNameServer::nsupdatePacket(const QList<Gateway> &gateways)
{
    QByteArray out(8, '\0');
    for (const Gateway &g : gateways) {
        QByteArray record(26, '\0');
        const QByteArray address = g.address.left(16);
        record.replace(0, int(address.size()), address);
        record.replace(16, 8, g.callsign.left(8).leftJustified(8, ' '));
        record[25] = char(g.flags);
        out += record;
    }
    // The framing word for the total length and type 6 is written at the start of the buffer.
    putFramingWord(reinterpret_cast<unsigned char *>(out.data()), int(out.size()), 6);
    return out;
}

QByteArray FakeNameServer::nsmessagePacket(const QByteArray &text)
{
    // The last byte is not part of the text.
    QByteArray out = QByteArray("\0\0\x10\x00nsmsg=", 10) + text + '\0';
    // Two zero bytes for the framing word, then 10 00, "nsmsg=", the text and a NUL: the text "hi"
    // gives 13 bytes, framed with type 6 like nsupdate.
    putFramingWord(reinterpret_cast<unsigned char *>(out.data()), int(out.size()), 6);
    return out;
}
