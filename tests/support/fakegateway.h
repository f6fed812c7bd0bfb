#ifndef TARNWICK_TESTS_FAKEGATEWAY_H
#define TARNWICK_TESTS_FAKEGATEWAY_H

// A D-STAR gateway on a loopback address, for tests.
//
// It listens on UDP <address>:<port> (port 20001 by default, the gateway port
// the client always uses), so give every test its own 127.x.y.z address. It
// runs its socket and timers in a thread of its own, so the client under test
// may block its own thread; every public call is thread-safe.
//
// Peer model:
// - The client is whoever sent the last datagram; replies and scripted
//   packets go there.
// - Connect request 05 00 18 00 01 is answered with the same five bytes and
//   disconnect request 05 00 18 00 00 likewise (each knob can switch its
//   acknowledgement off). The client sends the disconnect twice; each copy is
//   acknowledged.
// - Login (28 bytes, 1C C0 04 00 ...) is answered with 08 C0 04 00 and the four
//   reply characters: "OKRW", "OKR" + another letter, "FAIL", "BUSY", any four
//   bytes of your own, or nothing.
// - With a keep-alive interval set, 03 60 00 goes to the client every so many
//   milliseconds once a client is known (until stopKeepalives()).
// - send() and sendStream() deliver scripted datagrams ("DSVT" streams built
//   with headerPacket()/voicePacket(), or anything else).
// - Every datagram received is recorded with a time stamp from nowNs(), the
//   steady clock also used by QElapsedTimer, so a test or benchmark can
//   compare it with its own readings, and with the kernel's arrival time.

#include "dstar.h"

#include <QByteArray>
#include <QHostAddress>
#include <QList>

#include <memory>

class FakeGatewayThread;

class FakeGateway
{
public:
    enum class LoginReply { AcceptReadWrite, AcceptReadOnly, Fail, Busy, Custom, Silent };

    struct Packet
    {
        qint64 timeNs = 0; // nowNs() when it was read
        // When the kernel received it (wall clock, ns; 0 if unknown): the gaps
        // between these are the sender's, whenever this thread got to read.
        qint64 arrivalNs = 0;
        QByteArray data;
        QHostAddress from;
        quint16 fromPort = 0;

        int length() const { return int(data.size()); }
        bool isVoice() const { return data.size() == 29 && data.startsWith(QByteArray("\x1d\x80", 2)); }
        bool isHeader() const { return data.size() == 58 && data.startsWith(QByteArray("\x3a\x80", 2)); }
    };

    explicit FakeGateway(const QHostAddress &address, quint16 port = 20001);
    ~FakeGateway();
    FakeGateway(const FakeGateway &) = delete;
    FakeGateway &operator=(const FakeGateway &) = delete;

    // Binds and starts the thread; false when the address cannot be bound.
    bool start();
    void stop();
    QHostAddress address() const { return bindAddress; }
    quint16 port() const { return bindPort; }

    // Knobs; they apply to the next packet received.
    void setAckConnect(bool on);
    void setAckDisconnect(bool on);
    // letter is the fourth character of AcceptReadOnly; custom the four bytes of Custom.
    void setLoginReply(LoginReply reply, char letter = 'R', const QByteArray &custom = QByteArray());
    void setKeepaliveInterval(int ms); // 0: no keep-alives (the default)
    void stopKeepalives() { setKeepaliveInterval(0); }

    // Sends to the client (nothing when no client is known yet).
    void send(const QByteArray &datagram);
    // Sends the datagrams one every intervalMs, the first at once.
    void sendStream(const QList<QByteArray> &datagrams, int intervalMs);
    bool hasClient() const;

    QList<Packet> packets() const;
    void clearPackets();
    // Packets received that are exactly bytes.
    int countOf(const QByteArray &bytes) const;
    // Received "DSVT" voice/data packets (type 4) only.
    QList<Packet> voiceDataPackets() const;

    static qint64 nowNs();

    // Packets of the gateway protocol.
    static QByteArray connectRequest();
    static QByteArray disconnectRequest();
    static QByteArray keepalive();
    static QByteArray loginReply(const QByteArray &four);
    // A "DSVT" header packet (58 bytes) and voice packet (29 bytes, or 32 with padding).
    static QByteArray headerPacket(quint16 streamId, const radioheader_t &header);
    static QByteArray voicePacket(quint16 streamId, quint8 seq, const voiceframe_t &frame,
                                  bool padded = false);
    // Framing word (length and type) followed by body.
    static QByteArray framed(int type, const QByteArray &body);

private:
    QHostAddress bindAddress;
    quint16 bindPort;
    std::unique_ptr<FakeGatewayThread> thread;
};

#endif
