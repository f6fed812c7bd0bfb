/*
 * Encodes the name server request and decodes its replies. parseServerSetting splits the host and
 * port setting, buildRequest lays fields into a 56-byte frame, and udpCopy changes its two code
 * bytes. The TCP nsupdate stream goes through UpdateStream: feed() copies bytes into a fixed
 * buffer, and split() cuts off each whole framed packet for readUpdatePacket. readUpdatePacket
 * appends the announced gateways and counts records. The stream stops for good on an impossible
 * framed length or too many records, while nsmessage datagrams are checked one at a time by
 * readMessage.
 */
#include "nameserver.h"

#include "dstar.h"
#include "framing.h"

#include <cstring>
#include <utility>

namespace nameserver {

ServerSetting parseServerSetting(const QString &text, quint16 defaultPort)
{
    ServerSetting setting;
    setting.port = defaultPort;
    QString h = text.trimmed();
    QString p;
    // "[::1]:20002" gives host "::1" and port text "20002", and "[::1]" gives no port. Without a
    // closing bracket the whole text is the host. Only a single colon splits host:port, so a bare
    // IPv6 address stays whole.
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
    setting.host = h;
    // Empty port text, as in "host:", keeps the default. Text that is not a number, or is 0 or
    // above 65535, sets badPort and also keeps the default.
    if (!p.isEmpty()) {
        bool ok = false;
        const uint value = p.toUInt(&ok);
        if (ok && value > 0 && value <= 65535)
            setting.port = quint16(value);
        else
            setting.badPort = true;
    }
    return setting;
}

QByteArray buildRequest(const QString &callsign, const QString &deviceSerial, const QString &ftdiSerial,
                        const QByteArray &clientTag, const QString &version, bool flag)
{
    // Space-filled, so short fields end up space-padded. The offsets 4, 12, 20, 28 and 40, with
    // widths 8, 8, 8, 12 and 16, end exactly at 56. flag picks 2 or 1 for byte 3.
    QByteArray request(kRequestLength, ' ');
    unsigned char *r = reinterpret_cast<unsigned char *>(request.data());
    putFramingWord(r, kRequestLength, 6);
    r[2] = 0x01;
    r[3] = flag ? 2 : 1;
    const QByteArray fields[5] = {dstar::utf8Field(callsign, 8), dstar::utf8Field(deviceSerial, 8),
                                  dstar::utf8Field(ftdiSerial, 8), clientTag.left(12),
                                  dstar::utf8Field(version, 16)};
    static const int offsets[5] = {4, 12, 20, 28, 40};
    for (int f = 0; f < 5; ++f)
        request.replace(offsets[f], int(fields[f].size()), fields[f]);
    return request;
}

QByteArray udpCopy(const QByteArray &request)
{
    QByteArray copy = request;
    // A request shorter than 4 bytes is copied unchanged.
    if (copy.size() >= 4) {
        copy[2] = 0x10;
        copy[3] = 0x01;
    }
    return copy;
}

QString packetCheckText(PacketCheck check)
{
    switch (check) {
    case PacketCheck::Ok:
        break;
    case PacketCheck::BadLength:
        return QStringLiteral("bad nsupdate packet len");
    case PacketCheck::BadType:
        return QStringLiteral("bad nsupdate packet type");
    case PacketCheck::BadFormat:
        return QStringLiteral("bad nsupdate packet format");
    }
    return QString();
}

namespace {

// Bytes of a fixed-width field up to the first of the given stop bytes.
QString latin1Field(const unsigned char *field, int width, const char *stops)
{
    int n = 0;
    // Stops at width, at a NUL, or at any byte in stops. NUL is tested first, so strchr is never
    // asked for the terminator. With empty stops, only NUL or width ends the field.
    while (n < width && field[n] != '\0' && !std::strchr(stops, field[n]))
        ++n;
    return QString::fromLatin1(reinterpret_cast<const char *>(field), n);
}

} // namespace

PacketCheck readUpdatePacket(const unsigned char *packet, int length, QList<GatewayEntry> *announced,
                             int *records)
{
    // For length 60, the body is 52 bytes, which is 2 records of 26. An 8-byte packet is Ok with
    // zero records.
    if (length < 2 || framedLength(packet) != length)
        return PacketCheck::BadLength;
    if (framedType(packet) != 6)
        return PacketCheck::BadType;
    if (length < 8 || (length - 8) % kRecordLength != 0)
        return PacketCheck::BadFormat;
    const int count = (length - 8) / kRecordLength;
    for (int i = 0; i < count; ++i) {
        const unsigned char *r = packet + 8 + kRecordLength * i;
        // The flags are byte 25 of each record. The callsign is bytes 16 to 23 up to a space or
        // NUL, and the address is bytes 0 to 14. Every record adds to the count, announced or not.
        if (r[25] & 0xC0)
            announced->append(GatewayEntry{latin1Field(r + 16, 8, " "), latin1Field(r, 15, "")});
    }
    *records += count;
    return PacketCheck::Ok;
}

UpdateStream::State UpdateStream::feed(const char *data, int size)
{
    for (int at = 0; at < size && current == State::Reading;) {
        // Each pass copies only what fits in the free buffer space and then splits, so input of
        // any size passes through the 1024-byte buffer. Bytes left once the state changes are
        // dropped.
        const int n = qMin(size - at, kBufferSize - heldBytes);
        std::memcpy(buffer + heldBytes, data + at, size_t(n));
        heldBytes += n;
        at += n;
        split();
    }
    return current;
}

void UpdateStream::split()
{
    while (heldBytes >= 2 && current == State::Reading) {
        const int length = framedLength(buffer);
        // A length under 2 would never advance, and one over kBufferSize could never fit. Either
        // one stops the stream and is kept for badLength().
        if (length < 2 || length > kBufferSize) {
            badFramedLength = length;
            current = State::FramingError;
            return;
        }
        // The packet is not whole yet, so the loop waits for more bytes.
        if (length > heldBytes)
            return;
        const PacketCheck check = readUpdatePacket(buffer, length, &gateways, &recordCount);
        // A packet that fails its check is still removed by its framed length, which keeps the
        // stream in step.
        if (check != PacketCheck::Ok)
            problems.append(check);
        heldBytes -= length;
        std::memmove(buffer, buffer + length, size_t(heldBytes));
        // Counts all records, not only the announced ones; past 10000 the stream stops.
        if (recordCount > kMaxRecords)
            current = State::TooMany;
    }
}

QList<GatewayEntry> UpdateStream::takeGateways()
{
    // Returns what has been collected and leaves the list empty for the next take.
    return std::exchange(gateways, {});
}

QList<PacketCheck> UpdateStream::takeProblems()
{
    return std::exchange(problems, {});
}

int UpdateStream::heldPacketLength() const
{
    // The framing word is read only once both of its bytes are held.
    return heldBytes >= 2 ? framedLength(buffer) : 0;
}

QString messageCheckText(MessageCheck check)
{
    switch (check) {
    case MessageCheck::Ok:
        break;
    case MessageCheck::Short:
        return QStringLiteral("short nsmessage packet len");
    case MessageCheck::BadLength:
        return QStringLiteral("bad nsmessage packet len");
    case MessageCheck::BadType:
        return QStringLiteral("bad nsmessage packet type");
    case MessageCheck::UnknownId:
        return QStringLiteral("unknown nsmessage packet id");
    case MessageCheck::UnknownLabel:
        return QStringLiteral("unknown nsmessage packet label");
    }
    return QString();
}

MessageCheck readMessage(const QByteArray &datagram, QString *text)
{
    const int size = int(datagram.size());
    const unsigned char *p = reinterpret_cast<const unsigned char *>(datagram.constData());
    // A datagram under 2 bytes gets length 0. At least 10 bytes are needed for the label at bytes
    // 4 to 9, so anything shorter is Short before the size is compared.
    const int length = size >= 2 ? framedLength(p) : 0;
    if (length <= 9)
        return MessageCheck::Short;
    if (length != size)
        return MessageCheck::BadLength;
    if (framedType(p) != 6)
        return MessageCheck::BadType;
    if (p[2] != 0x10 || p[3] != 0x00)
        return MessageCheck::UnknownId;
    if (std::memcmp(p + 4, "nsmsg=", 6) != 0)
        return MessageCheck::UnknownLabel;
    // The text is bytes 10 to length-2, so the last byte is left out: length 20 gives 9 bytes. For
    // length 10 or 11 the text is empty.
    const int n = length - 11;
    *text = n > 0 ? QString::fromLocal8Bit(reinterpret_cast<const char *>(p + 10), n) : QString();
    return MessageCheck::Ok;
}

} // namespace nameserver
