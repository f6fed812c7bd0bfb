// The name-server codec: the server setting, the request, the nsupdate stream
// and the nsmessage datagrams, without a network.

#include "framing.h"
#include "nameserver.h"

#include <QtTest>

using nameserver::PacketCheck;
using State = nameserver::UpdateStream::State;

namespace {

// Builds one 26-byte update record. The address goes in bytes 0 to 15, cut at 16 and zero-padded.
// The callsign is written from byte 16 over its own length, and the flags go in byte 25. Every
// other byte stays zero. The callsigns used here are at most 8 bytes, so they end before the
// flags.
QByteArray record(const QByteArray &address, const QByteArray &call, unsigned char flags)
{
    QByteArray r(26, '\0');
    r.replace(0, int(qMin<qsizetype>(address.size(), 16)), address.left(16));
    r.replace(16, int(call.size()), call);
    r[25] = char(flags);
    return r;
}

// Puts an 8-byte header before the records and writes the framing word over its first two bytes.
// The fault rows below show its layout: the length sits in the low 13 bits of the little-endian
// word and the type in the top three. So an empty type-6 packet starts 08 c0, and 01 c4 frames
// 1025 bytes.
QByteArray packet(const QByteArray &records, int type = 6)
{
    QByteArray p = QByteArray(8, '\0') + records;
    putFramingWord(reinterpret_cast<unsigned char *>(p.data()), int(p.size()), type);
    return p;
}

// Builds one type-6 packet of count records numbered from first, each named GWn at 10.0.0.n and
// flagged 0x80. Its size is 8 + 26 × count, so listOf(1, 3) is 86 bytes.
QByteArray listOf(int first, int count)
{
    QByteArray records;
    for (int i = first; i < first + count; ++i)
        records += record("10.0.0." + QByteArray::number(i), "GW" + QByteArray::number(i), 0x80);
    return packet(records);
}

// Turns each entry into callsign=address, so a single comparison checks both fields and their
// order.
QStringList names(const QList<nameserver::GatewayEntry> &list)
{
    QStringList out;
    for (const nameserver::GatewayEntry &g : list)
        out << g.callsign + QLatin1Char('=') + g.address;
    return out;
}

} // namespace

class TestNameServerCodec : public QObject
{
    Q_OBJECT

private slots:
    // A missing or refused port leaves 20001, and blanks around the text are dropped. A bare v6
    // address is not split at its colons, and brackets come off a v6 host. Ports 0 and 65536 both
    // count as bad.
    void serverSetting_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::addColumn<bool>("badPort");
        QTest::newRow("name") << "ns.example.org" << "ns.example.org" << 20001 << false;
        QTest::newRow("name and port") << " ns.example.org:20744 " << "ns.example.org" << 20744 << false;
        QTest::newRow("v4 and port") << "127.0.44.1:1" << "127.0.44.1" << 1 << false;
        QTest::newRow("bare v6") << "::1" << "::1" << 20001 << false;
        QTest::newRow("bracketed v6 and port") << "[::1]:20002" << "::1" << 20002 << false;
        QTest::newRow("bracketed v6") << "[fe80::1]" << "fe80::1" << 20001 << false;
        QTest::newRow("port 0") << "host:0" << "host" << 20001 << true;
        QTest::newRow("port too big") << "host:65536" << "host" << 20001 << true;
        QTest::newRow("port not a number") << "host:2x" << "host" << 20001 << true;
        QTest::newRow("bad port after v6") << "[::1]:-5" << "::1" << 20001 << true;
    }

    void serverSetting()
    {
        QFETCH(QString, text);
        QFETCH(QString, host);
        QFETCH(int, port);
        QFETCH(bool, badPort);
        const nameserver::ServerSetting s = nameserver::parseServerSetting(text);
        QCOMPARE(s.host, host);
        QCOMPARE(int(s.port), port);
        QCOMPARE(s.badPort, badPort);
    }

    void request()
    {
        // Fields 8, 8, 8, 12 and 16 bytes wide, blank-padded, cut to width.
        const QByteArray r = nameserver::buildRequest(QStringLiteral("N0CALLXYZ"), QStringLiteral("RX1"),
                                                      QString(), QByteArray("TAG-LONGER-THAN-12"),
                                                      QStringLiteral("1.0"), true);
        // The framing word gives 56 bytes of type 6 (4 + 8 + 8 + 8 + 12 + 16). The empty third
        // argument comes out as eight blanks, and N0CALLXYZ loses its last character to the 8-byte
        // width.
        QCOMPARE(r, QByteArray("\x38\xc0\x01\x02", 4) + "N0CALLXY" + "RX1     " + "        " + "TAG-LONGER-T"
                        + "1.0             ");
        // The UDP copy keeps the framing word and everything from byte 4; only bytes 2 and 3
        // differ.
        QCOMPARE(nameserver::udpCopy(r), QByteArray("\x38\xc0\x10\x01", 4) + r.mid(4));
    }

    void updateRecords()
    {
        // Flags 0x80, 0x40 and 0xC0 each list a gateway and 0x3F does not, yet records() counts
        // all four. The callsigns show the cuts: trailing blanks go, a NUL ends the name, and
        // "N0CALL B" gives N0CALL.
        QByteArray records = record("10.0.0.1", "W1AW   ", 0x80);
        records += record("10.0.0.2", "SKIPPED", 0x3F);
        // The address fills all 16 bytes, and only its first 15 characters come back.
        records += record("123.123.123.123" "9", "K1ABC\0\0\0", 0x40); // 15 characters, no NUL
        records += record("10.0.0.4", "N0CALL B", 0xC0);
        // An empty packet is only its 8-byte header. On either side of the list it adds no gateway
        // and no problem.
        const QByteArray empty = packet(QByteArray());
        nameserver::UpdateStream stream;
        // A 4-record packet is 8 + 4 × 26 = 112 bytes, so the length covers all three packets.
        QCOMPARE(stream.feed((empty + packet(records) + empty).constData(), 8 + 112 + 8), State::Reading);
        QCOMPARE(names(stream.takeGateways()),
                 (QStringList{"W1AW=10.0.0.1", "K1ABC=123.123.123.123", "N0CALL=10.0.0.4"}));
        QCOMPARE(stream.records(), 4);
        QCOMPARE(stream.takeProblems(), QList<PacketCheck>());
        QCOMPARE(stream.held(), 0);
        // takeGateways hands the list over and leaves it empty.
        QVERIFY(stream.takeGateways().isEmpty());
    }

    void updateStreamAnyCut()
    {
        // Whatever the pieces, the same list; a cut inside a packet holds it back.
        const QByteArray all = listOf(1, 3) + packet(QByteArray()) + listOf(4, 2);
        const QStringList expected{"GW1=10.0.0.1", "GW2=10.0.0.2", "GW3=10.0.0.3", "GW4=10.0.0.4",
                                   "GW5=10.0.0.5"};
        // Tries every cut from 0 to 154 bytes, including packet edges and a cut between the two
        // framing bytes.
        for (int cut = 0; cut <= all.size(); ++cut) {
            nameserver::UpdateStream stream;
            stream.feed(all.constData(), cut);
            const QStringList first = names(stream.takeGateways());
            const int held = stream.held();
            // held() is what lies past the last whole packet. A cut at 100 passes the edge at 94
            // and holds 6 bytes; a cut at 154 holds none.
            QCOMPARE(held, cut - (cut >= 154 ? 154 : cut >= 94 ? 94 : cut >= 86 ? 86 : 0));
            // Once both framing bytes are in, the length of the packet in progress is known: 86,
            // then 8, then 60. With one held byte the word is incomplete.
            if (held >= 2)
                QCOMPARE(stream.heldPacketLength(), cut < 86 ? 86 : cut < 94 ? 8 : 60);
            stream.feed(all.constData() + cut, int(all.size()) - cut);
            QCOMPARE(first + names(stream.takeGateways()), expected);
            QCOMPARE(stream.held(), 0);
            // records() counts across both feeds; the empty packet adds none.
            QCOMPARE(stream.records(), 5);
        }
    }

    void updateStreamFaults_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("state");
        QTest::addColumn<QList<PacketCheck>>("problems");
        QTest::addColumn<int>("gateways");
        QTest::addColumn<int>("badLength");

        // Each faulty start is followed by this one-record packet, which shows whether reading
        // goes on after the fault.
        const QByteArray good = listOf(1, 1);
        const int reading = int(State::Reading), framing = int(State::FramingError);
        // A wrong type or bad layout is reported as a problem and skipped, and the state stays
        // Reading, so the good packet still gives its gateway.
        QTest::newRow("type not 6") << packet(QByteArray(), 1) + good << reading
                                    << QList<PacketCheck>{PacketCheck::BadType} << 1 << 0;
        // Length 9 leaves one byte after the header, not a whole number of 26-byte records.
        QTest::newRow("not whole records") << QByteArray("\x09\xc0\0\0\0\0\0\0\0", 9) + good << reading
                                           << QList<PacketCheck>{PacketCheck::BadFormat} << 1 << 0;
        // Length 2 is the framing word alone, shorter than the 8-byte header. It is a format
        // problem, not a framing error.
        QTest::newRow("length 2") << QByteArray("\x02\xc0", 2) + good << reading
                                  << QList<PacketCheck>{PacketCheck::BadFormat} << 1 << 0;
        // Lengths 0 and 1 stop the stream with a framing error, and badLength() keeps the length
        // read. The good packet after it is not read.
        QTest::newRow("length 0") << QByteArray("\x00\xc0\0\0", 4) + good << framing << QList<PacketCheck>() << 0
                                  << 0;
        QTest::newRow("length 1") << QByteArray("\x01\xc0\0\0", 4) << framing << QList<PacketCheck>() << 0 << 1;
        // The good packet before the 1025-byte frame is kept; then the stream stops and reports
        // 1025.
        QTest::newRow("length over the buffer") << good + QByteArray("\x01\xc4", 2) + QByteArray(2000, 'x')
                                                << framing << QList<PacketCheck>() << 1 << 1025;
        // 260 packets of 39 records are fed. The first 257 give 10023 gateways, and the stream
        // stops with none of the 258th packet's records kept.
        QByteArray many;
        for (int i = 0; i < 260; ++i)
            many += listOf(1, 39);
        QTest::newRow("too many records") << many << int(State::TooMany) << QList<PacketCheck>() << 10023 << 0;
    }

    void updateStreamFaults()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, state);
        QFETCH(QList<PacketCheck>, problems);
        QFETCH(int, gateways);
        QFETCH(int, badLength);
        nameserver::UpdateStream stream;
        QCOMPARE(int(stream.feed(bytes.constData(), int(bytes.size()))), state);
        QCOMPARE(stream.takeProblems(), problems);
        QCOMPARE(int(stream.takeGateways().size()), gateways);
        QCOMPARE(stream.badLength(), badLength);
        // Once out of step, the stream takes nothing more.
        if (state != int(State::Reading)) {
            const QByteArray more = listOf(7, 1);
            // listOf(7, 1) is fine on its own, so an unchanged state and an empty list come from
            // the stopped stream.
            QCOMPARE(int(stream.feed(more.constData(), int(more.size()))), state);
            QVERIFY(stream.takeGateways().isEmpty());
        }
    }

    void packetCheckTexts()
    {
        QCOMPARE(nameserver::packetCheckText(PacketCheck::BadLength), QStringLiteral("bad nsupdate packet len"));
        QCOMPARE(nameserver::packetCheckText(PacketCheck::BadType), QStringLiteral("bad nsupdate packet type"));
        QCOMPARE(nameserver::packetCheckText(PacketCheck::BadFormat), QStringLiteral("bad nsupdate packet format"));
        // A packet handed over with a length other than its framed one.
        QList<nameserver::GatewayEntry> list;
        int records = 0;
        const QByteArray one = listOf(1, 1);
        // The framed length is 34 (8 + 26). Handing the packet over with 30 gives BadLength before
        // any record is counted.
        QCOMPARE(nameserver::readUpdatePacket(reinterpret_cast<const unsigned char *>(one.constData()), 30, &list,
                                              &records),
                 PacketCheck::BadLength);
        QCOMPARE(records, 0);
    }

    void messages_data()
    {
        QTest::addColumn<QByteArray>("datagram");
        QTest::addColumn<QString>("result");

        // Builds two framing bytes followed by body, framed to the whole size with the given type.
        auto framed = [](int type, const QByteArray &body) {
            QByteArray out = QByteArray(2, '\0') + body;
            putFramingWord(reinterpret_cast<unsigned char *>(out.data()), int(out.size()), type);
            return out;
        };
        // After the id bytes 10 00 and the label nsmsg= comes the text, whose last byte is left
        // out. So ! gives empty text and Z! gives Z. Under 10 bytes the datagram is short.
        QTest::newRow("10 bytes") << framed(6, QByteArray("\x10\x00nsmsg=", 8)) << "text []";
        QTest::newRow("11 bytes") << framed(6, QByteArray("\x10\x00nsmsg=!", 9)) << "text []";
        QTest::newRow("12 bytes") << framed(6, QByteArray("\x10\x00nsmsg=Z!", 10)) << "text [Z]";
        QTest::newRow("empty") << QByteArray() << "short nsmessage packet len";
        QTest::newRow("one byte") << QByteArray("\x0c", 1) << "short nsmessage packet len";
        QTest::newRow("9 bytes") << framed(6, QByteArray("\x10\x00nsmsg", 7)) << "short nsmessage packet len";
        // The datagram is one byte longer than its framed 12.
        QTest::newRow("size differs") << framed(6, QByteArray("\x10\x00nsmsg=Z!", 10)) + 'x'
                                      << "bad nsmessage packet len";
        QTest::newRow("type") << framed(5, QByteArray("\x10\x00nsmsg=Z!", 10)) << "bad nsmessage packet type";
        QTest::newRow("id") << framed(6, QByteArray("\x11\x00nsmsg=Z!", 10)) << "unknown nsmessage packet id";
        QTest::newRow("label") << framed(6, QByteArray("\x10\x00nsmsgXZ!", 10)) << "unknown nsmessage packet label";
    }

    void messages()
    {
        QFETCH(QByteArray, datagram);
        QFETCH(QString, result);
        QString text;
        const nameserver::MessageCheck check = nameserver::readMessage(datagram, &text);
        // Folds both outcomes into one string, so each row needs a single expected value.
        QCOMPARE(check == nameserver::MessageCheck::Ok ? QStringLiteral("text [%1]").arg(text)
                                                         : nameserver::messageCheckText(check),
                 result);
    }
};

QTEST_GUILESS_MAIN(TestNameServerCodec)
#include "tst_nameservercodec.moc"
