#ifndef TARNWICK_NAMESERVER_H
#define TARNWICK_NAMESERVER_H

#include <QByteArray>
#include <QList>
#include <QString>

// The name server's protocol: the request, the nsupdate stream that carries the
// gateway list over TCP, and the nsmessage datagrams. Pure functions of their
// bytes: the client feeds them from its sockets, tests and fuzz targets call
// them directly. Readers never read past the bytes they are given.
namespace nameserver {

constexpr quint16 kDefaultPort = 20001;
constexpr int kRequestLength = 56;
constexpr int kRecordLength = 26;
constexpr int kBufferSize = 1024; // the longest nsupdate packet that can be held
constexpr int kMaxRecords = 10000;

// A TARNWICK_NAME_SERVER value: "host", "host:port" or "[v6 address]:port"; a
// bare IPv6 address has no port. port is left alone when the text has none or
// a bad one (badPort).
struct ServerSetting
{
    QString host;
    quint16 port = kDefaultPort;
    bool badPort = false;
};
ServerSetting parseServerSetting(const QString &text, quint16 defaultPort = kDefaultPort);

// The 56-byte TCP request, and its UDP copy (bytes 2 and 3 = 10 01).
QByteArray buildRequest(const QString &callsign, const QString &deviceSerial, const QString &ftdiSerial,
                        const QByteArray &clientTag, const QString &version, bool flag);
QByteArray udpCopy(const QByteArray &request);

// One gateway of the list, announced when its flags have bit 7 or 6 set.
struct GatewayEntry
{
    QString callsign;
    QString address;
};

enum class PacketCheck { Ok, BadLength, BadType, BadFormat };
// The log line of a failed check.
QString packetCheckText(PacketCheck check);

// Checks one nsupdate packet of length bytes; when it passes, appends the
// gateways it announces to *announced and adds its record count to *records.
PacketCheck readUpdatePacket(const unsigned char *packet, int length, QList<GatewayEntry> *announced,
                             int *records);

// Splits the nsupdate stream into packets and reads them, whatever the pieces
// the bytes come in.
class UpdateStream
{
public:
    enum class State {
        Reading,
        FramingError, // a framed length that can never be split off: badLength()
        TooMany,      // more than kMaxRecords records
    };

    // Takes the next bytes of the stream; once it has left Reading it takes no more.
    State feed(const char *data, int size);

    // What the bytes fed so far produced, emptied by taking it.
    QList<GatewayEntry> takeGateways();
    QList<PacketCheck> takeProblems();

    State state() const { return current; }
    int records() const { return recordCount; }
    int badLength() const { return badFramedLength; }
    // Bytes of a packet that has not come whole; its framed length, or 0 when
    // not even the framing word has come.
    int held() const { return heldBytes; }
    int heldPacketLength() const;

private:
    void split();

    unsigned char buffer[kBufferSize];
    int heldBytes = 0;
    int recordCount = 0;
    int badFramedLength = 0;
    State current = State::Reading;
    QList<GatewayEntry> gateways;
    QList<PacketCheck> problems;
};

enum class MessageCheck { Ok, Short, BadLength, BadType, UnknownId, UnknownLabel };
QString messageCheckText(MessageCheck check);
// Checks an nsmessage datagram; on Ok, *text is its text.
MessageCheck readMessage(const QByteArray &datagram, QString *text);

} // namespace nameserver

#endif
