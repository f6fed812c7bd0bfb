#ifndef TARNWICK_TESTS_FAKENAMESERVER_H
#define TARNWICK_TESTS_FAKENAMESERVER_H

// A name server on a loopback address, for tests.
//
// It listens on TCP and UDP <address>:<port> (20001 by default); give every
// test its own 127.x.y.z address and point the client at it with
// TARNWICK_NAME_SERVER. It runs in a thread of its own, because the client's
// gateway-list exchange blocks the client's thread; every public call is
// thread-safe.
//
// Peer model:
// - Each TCP connection: the server reads the 56-byte request, checks it, and
//   then writes the scripted reply (setReply: nsupdate packets built with
//   nsupdatePacket(), or any bytes at all, which is how bad lengths are
//   scripted). The reply is written in pieces ending at the cut offsets given
//   with setCuts() (pauseMs apart, so the client sees a packet split at any
//   byte), or one byte every dribbleMs with setDribble(). Then the connection
//   ends as setEnding() says: closed, kept open and silent, or reset (RST).
//   With setReplyFirst() the reply goes out as soon as the connection is
//   accepted, before the request has been read; a close is then a half-close
//   (FIN), so the request can still be read and recorded.
// - Each UDP datagram is recorded and checked as the request's UDP copy; its
//   sender becomes the address sendMessage() writes nsmessage datagrams to.
// - Requests that break the protocol are described in requestErrors(), so a
//   test can assert that list is empty.

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QStringList>

#include <memory>

class FakeNameServerThread;

class FakeNameServer
{
public:
    enum class Ending { Close, KeepOpen, Reset };

    struct Gateway
    {
        QByteArray callsign;   // up to 8 bytes, blank-padded on the wire
        QByteArray address;    // up to 16 bytes, NUL-terminated when shorter
        quint8 flags = 0x80;   // announced when bit 7 or 6 is set
    };

    explicit FakeNameServer(const QHostAddress &address, quint16 port = 20001);
    ~FakeNameServer();
    FakeNameServer(const FakeNameServer &) = delete;
    FakeNameServer &operator=(const FakeNameServer &) = delete;

    // Binds both sockets and starts the thread; false when they cannot be bound.
    bool start();
    void stop();
    QHostAddress address() const { return bindAddress; }
    quint16 port() const { return bindPort; }
    // "address:port" for TARNWICK_NAME_SERVER.
    QByteArray hostAndPort() const;

    void setReply(const QByteArray &bytes);
    void setCuts(const QList<int> &offsets, int pauseMs = 30);
    void setDribble(int intervalMs); // 0: off
    // Reset: afterBytes of the reply are written, then the connection is reset
    // (-1: the whole reply).
    void setEnding(Ending ending, int afterBytes = -1);
    void setReplyFirst(bool on);
    // Accept and read the request, then say nothing and keep the connection open.
    void setSilent() { setReply(QByteArray()); setEnding(Ending::KeepOpen); }

    void sendMessage(const QByteArray &datagram);

    int connectionCount() const;
    QList<QByteArray> tcpRequests() const;
    QList<QByteArray> udpRequests() const;
    QStringList requestErrors() const;

    static QByteArray nsupdatePacket(const QList<Gateway> &gateways);
    static QByteArray nsmessagePacket(const QByteArray &text);

private:
    QHostAddress bindAddress;
    quint16 bindPort;
    std::unique_ptr<FakeNameServerThread> thread;
};

#endif
