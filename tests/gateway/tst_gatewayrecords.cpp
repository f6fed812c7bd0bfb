// The gateway datagram codec, and the client's receive path driven with it
// without a network.

#include "dstargateway.h"
#include "framing.h"
#include "gatewaytestaccess.h"
#include "stdoutcapture.h"
#include "testaddresses.h"

#include <QtTest>

#include <cstring>

namespace {

// Prepends the two-byte framing word, whose length counts those two bytes too. By the expected
// bytes in builtPackets_data, a 56-byte type-4 body becomes a 58-byte datagram that starts 3a 80,
// and type 6 puts c0 in the second byte.
QByteArray framed(int type, const QByteArray &body)
{
    QByteArray out(2, '\0');
    putFramingWord(reinterpret_cast<unsigned char *>(out.data()), int(body.size()) + 2, type);
    return out + body;
}

// Builds a record body with the type at offset 4, the 0x20 at offset 8 that buildVoiceRecordBytes
// also expects there, and stream id 0x1234 low byte first at offsets 12-13. The sequence byte sits
// at offset 14, followed by payload bytes 1, 2, 3 and so on. The body is 15 + payload bytes, so 41
// gives the 56-byte header and 12 gives the 27-byte voice record.
QByteArray dsvt(unsigned char type, unsigned char seq, int payload)
{
    QByteArray body("DSVT", 4);
    body += char(type);
    body += QByteArray("\x00\x81\x00\x20\x00\x01\x02\x34\x12", 9);
    body += char(seq);
    for (int i = 0; i < payload; ++i)
        body += char(i + 1);
    return body;
}

// What the receive path emitted, in order, as text.
struct Recorder
{
    // One string per signal, in the order emitted; rows compare the whole list, so an extra or
    // missing signal fails the row.
    QStringList events;
    // Bytes of each voice/data record, kept to compare against the datagram it came from.
    QList<QByteArray> records;

    // Each connection uses the gateway as context in the same thread, so the slots run directly
    // inside receive() and the lists are complete when it returns. The receiver owns every pointer
    // argument: each handler deletes it, and the tables go to delete[].
    void attach(DStarGateway *g)
    {
        QObject::connect(g, &DStarGateway::gwVoiceDataReceived, g, [this](cmd12_t *c, int len) {
            records << QByteArray(reinterpret_cast<const char *>(c), len);
            events << QStringLiteral("vd %1").arg(len);
            delete c;
        });
        QObject::connect(g, &DStarGateway::gwTextMessageReceived, g, [this](QString *s) {
            events << QStringLiteral("text [%1]").arg(*s);
            delete s;
        });
        QObject::connect(g, &DStarGateway::gwUserUpdateReceived, g, [this](QString *c, QString *r) {
            events << QStringLiteral("user [%1] [%2]").arg(*c, *r);
            delete c;
            delete r;
        });
        QObject::connect(g, &DStarGateway::gwSoftwareVersionReceived, g, [this](QString *s) {
            events << QStringLiteral("version [%1]").arg(*s);
            delete s;
        });
        QObject::connect(g, &DStarGateway::gwLinkedRepeatersReceived, g, [this](linktable_t *t, int n) {
            // Logs the count and the first raw byte of the first entry, or 0 when the table is
            // empty so t is not read.
            events << QStringLiteral("linked %1 %2").arg(n).arg(n ? t[0].raw[0] : 0);
            delete[] t;
        });
        QObject::connect(g, &DStarGateway::gwBrennochsReceived, g, [this](dngltable_t *t, int n) {
            events << QStringLiteral("brennochs %1").arg(n);
            delete[] t;
        });
        QObject::connect(g, &DStarGateway::gwLastHeardReceived, g, [this](lastheardtable_t *t, int n) {
            events << QStringLiteral("lastheard %1").arg(n);
            delete[] t;
        });
        QObject::connect(g, &DStarGateway::gwTimeReceived, g, [this](ulong t, QString *s) {
            events << QStringLiteral("time %1 [%2]").arg(t).arg(*s);
            delete s;
        });
        QObject::connect(g, &DStarGateway::nsTextMessageReceived, g, [this](QString *s) {
            events << QStringLiteral("ns [%1]").arg(*s);
            delete s;
        });
        QObject::connect(g, &DStarGateway::gatewayAdded, g, [this](const QString &c, const QString &a) {
            events << QStringLiteral("gw [%1] [%2]").arg(c, a);
        });
        QObject::connect(g, &DStarGateway::gwConnectionStateChange, g, [this](int s, const QString &m) {
            events << QStringLiteral("state %1 %2").arg(s).arg(m);
        });
        QObject::connect(g, &DStarGateway::gwDisconnectedByGateway, g,
                         [this] { events << QStringLiteral("ended by gateway"); });
    }
};

} // namespace

class TestGatewayRecords : public QObject
{
    Q_OBJECT

private:
    // Passed to every gateway built here.
    AppLogFile log;

    // The name-server variable is set before the gateway is constructed. setState puts the gateway
    // straight into the requested state with no handshake, so rows can start already logged in.
    std::unique_ptr<DStarGateway> makeGateway(int state)
    {
        qputenv("TARNWICK_NAME_SERVER", TestNet::addressBytes(9, 1));
        auto g = std::make_unique<DStarGateway>(&log);
        DStarGatewayTestAccess::setState(g.get(), state);
        return g;
    }

private slots:
    void buildHeaderPacketFields()
    {
        gwvdproto_t record;
        // Filled with 0xEE so any byte the builder leaves untouched shows up in the checks.
        std::memset(&record, 0xEE, sizeof record);
        // The 9-character call must be cut to 8 and the empty rpt2 padded with spaces, as the
        // checks below expect.
        DStarGateway::buildHeaderPacket(&record, 1, 2, 3, "N0CALLXYZ", "Ruxa", "CQCQCQ  ", "N0CALL B", "");
        const unsigned char *b = reinterpret_cast<const unsigned char *>(&record);
        // Bytes 12 and 13 are not checked. Byte 14 is the sequence byte, and its 0x80 bit is what
        // the receive path requires of a header.
        QCOMPARE(QByteArray(reinterpret_cast<const char *>(b), 12),
                 QByteArray("DSVT\x10\x00\x81\x00\x20\x00\x01\x02", 12));
        QCOMPARE(int(b[14]), 0x80);
        const radioheader_t &h = record.cmd12.header;
        QCOMPARE(int(h.flag1), 1);
        QCOMPARE(int(h.flag3), 3);
        QCOMPARE(QByteArray(h.my, 8), QByteArray("N0CALLXY"));
        QCOMPARE(QByteArray(h.mysuffix, 4), QByteArray("Ruxa"));
        QCOMPARE(QByteArray(h.ur, 8), QByteArray("CQCQCQ  "));
        QCOMPARE(QByteArray(h.rpt1, 8), QByteArray("N0CALL B"));
        QCOMPARE(QByteArray(h.rpt2, 8), QByteArray("        "));
        // The checksum must match the fields written above.
        QVERIFY(checkHeaderCRC(&h, false));
    }

    void builtPackets_data()
    {
        QTest::addColumn<QByteArray>("packet");
        QTest::addColumn<QByteArray>("expected");
        // The 4-byte prefix is a 28-byte type-6 framing word followed by 04 00, then three 8-byte
        // fields. The 9-character call loses its last character, and the null middle field becomes
        // eight zero bytes.
        QTest::newRow("login, fields cut and zero-filled")
            << gwvd::loginPacket(QStringLiteral("N0CALLXYZ"), QString(), QStringLiteral("RX12"))
            << QByteArray("\x1c\xc0\x04\x00" "N0CALLXY" "\0\0\0\0\0\0\0\0" "RX12\0\0\0\0", 28);
        QTest::newRow("login, all fields") << gwvd::loginPacket("A", "B", "C")
                                           << QByteArray("\x1c\xc0\x04\x00" "A\0\0\0\0\0\0\0" "B\0\0\0\0\0\0\0"
                                                         "C\0\0\0\0\0\0\0", 28);
        gwvdproto_t header;
        // A header built with empty rpt1 and rpt2, reused below as the base for the voice rows.
        DStarGateway::buildHeaderPacket(&header, 0, 0, 0, "N0CALL", "Ruxa", "CQCQCQ", "", "");
        // A header goes out whole: all 56 record bytes behind a 58-byte type-4 framing word.
        QTest::newRow("header record") << gwvd::voiceDataPacket(header)
                                       << QByteArray("\x3a\x80", 2)
                + QByteArray(reinterpret_cast<const char *>(&header), 56);
        gwvdproto_t voice = header;
        voice.type = gwvd::kVoiceType;
        // Voice takes only the first 27 bytes of the record, framed as 29.
        QTest::newRow("voice record") << gwvd::voiceDataPacket(voice)
                                      << QByteArray("\x1d\x80", 2) + QByteArray(reinterpret_cast<const char *>(&voice), 27);
        voice.type = 0x33;
        // Any type other than the header type is sent in the 27-byte voice form.
        QTest::newRow("other record goes as voice") << gwvd::voiceDataPacket(voice)
                                                    << QByteArray("\x1d\x80", 2)
                + QByteArray(reinterpret_cast<const char *>(&voice), 27);
    }

    void builtPackets()
    {
        QFETCH(QByteArray, packet);
        QFETCH(QByteArray, expected);
        // Hex with spaces lets a failure show which byte differs.
        QCOMPARE(packet.toHex(' '), expected.toHex(' '));
    }

    void buildVoiceRecordBytes()
    {
        gwvdproto_t header;
        std::memset(&header, 0, sizeof header);
        // Distinct values at offsets 5-7 and 9-11 let the check see that those bytes are copied
        // from the header.
        std::memcpy(&header, "DSVT\x10\x01\x81\x02\x20\x03\x04\x05", 12);
        gwvdproto_t record;
        std::memset(&record, 0xEE, sizeof record);
        voiceframe_t frame;
        for (int i = 0; i < 9; ++i)
            frame.voice[i] = uchar(0xA0 + i);
        frame.data[0] = 0x11;
        frame.data[1] = 0x22;
        frame.data[2] = 0x33;
        // Stream id 0x4D21 and sequence 0x45 go to offsets 12-13 and 14.
        gwvd::buildVoiceRecord(&record, header, 0x4D21, 0x45, frame);
        // The header's bytes but its type, the stream id low byte first, and
        // nothing written past the 27 bytes.
        const QByteArray expected = QByteArray::fromHex("44535654" "20" "018102" "20030405" "214d" "45"
                                                        "a0a1a2a3a4a5a6a7a8" "112233")
            + QByteArray(29, char(0xEE));
        QCOMPARE(QByteArray(reinterpret_cast<const char *>(&record), 56).toHex(' '), expected.toHex(' '));
    }

    void buildHeaderFromRadioHeaderRecomputesChecksum()
    {
        radioheader_t in;
        dstar::makeStationHeader(&in, QStringLiteral("N0CALL"));
        // Flips a checksum byte so that a copied checksum would fail the final check.
        in.crc[0] ^= 0xFF;
        QVERIFY(!checkHeaderCRC(&in, false));
        cmd12_t cmd;
        std::memset(&cmd, 0, sizeof cmd);
        DStarGateway::buildHeaderFromRadioHeader(&cmd, &in);
        // The fixed prefix values the builder writes into cmd12_t ahead of the radio header.
        QCOMPARE(int(cmd.strhdr), 0x20);
        QCOMPARE(int(cmd.orig[1]), 0x01);
        QCOMPARE(int(cmd.modid), 0x02);
        QCOMPARE(int(cmd.strseq), 0x80);
        QVERIFY(checkHeaderCRC(&cmd.header, false));
        // The header's own 8-byte call, padded with spaces, is carried over.
        QCOMPARE(QByteArray(cmd.header.my, 8), QByteArray("N0CALL  "));
    }

    void receivePath_data()
    {
        QTest::addColumn<QByteArray>("datagram");
        QTest::addColumn<QStringList>("events");
        QTest::addColumn<QString>("logLine");

        const QStringList none;
        // With fewer than two bytes there is no framing word to read, so only a log line appears.
        QTest::newRow("empty datagram") << QByteArray() << none << "short packet from gateway, len 0";
        QTest::newRow("one byte") << QByteArray("\x05", 1) << none << "short packet from gateway, len 1";
        // The framing word claims 9 bytes but only 4 arrived, so the datagram is dropped without
        // any log.
        QTest::newRow("length mismatch") << QByteArray("\x09\x80\x01\x02", 4) << none << "";
        QTest::newRow("type 1") << framed(1, "ab") << none << "unknown packet type 1";
        // Type-6 datagrams too short to hold a code are dropped silently.
        QTest::newRow("type 6, two bytes") << QByteArray("\x02\xc0", 2) << none << "";
        QTest::newRow("type 6, three bytes") << QByteArray("\x03\xc0\x10", 3) << none << "";

        // A 58-byte header datagram yields a 48-byte record, because the first 8 body bytes are
        // not part of it.
        QTest::newRow("header") << framed(4, dsvt(0x10, 0x80, 41)) << QStringList{"vd 48"} << "";
        // A header record needs both DSVT and the 0x80 sequence bit; a record missing either one
        // is logged.
        QTest::newRow("header without header bit") << framed(4, dsvt(0x10, 0x00, 41)) << none
                                                   << "Invalid header received";
        QTest::newRow("header not DSVT") << framed(4, QByteArray("XSVT") + dsvt(0x10, 0x80, 41).mid(4))
                                         << none << "Invalid header received";
        // A 27-byte voice body makes a 29-byte datagram and a 19-byte record.
        QTest::newRow("voice") << framed(4, dsvt(0x20, 0x05, 12)) << QStringList{"vd 19"} << "";
        // Three trailing bytes after the voice record are ignored, not rejected.
        QTest::newRow("voice padded") << framed(4, dsvt(0x20, 0x05, 12) + QByteArray(3, 'x'))
                                      << QStringList{"vd 19"} << "";
        // A voice record that carries the header bit is dropped without a log.
        QTest::newRow("voice with header bit") << framed(4, dsvt(0x20, 0x85, 12)) << none << "";
        // One more payload byte makes a 30-byte datagram that fits neither form; the log gives the
        // framed length.
        QTest::newRow("voice/data odd length") << framed(4, dsvt(0x20, 0x05, 13)) << none
                                               << "unknown voice/data packet len 30";
        QTest::newRow("short voice/data") << framed(4, QByteArray("DS")) << none
                                          << "unknown voice/data packet len 4";

        // Text starts after the 2-byte code and the 6-character label and loses the body's last
        // byte. So 10 bytes leave nothing, and A followed by 0x01 leaves A.
        QTest::newRow("text, label, 10 bytes") << framed(6, QByteArray("\x10\x00gwmsg=", 8))
                                               << QStringList{"text []"} << "";
        QTest::newRow("text, 12 bytes") << framed(6, QByteArray("\x10\x00gwmsg=A\x01", 10))
                                        << QStringList{"text [A]"} << "";
        // Without the full label the text is logged instead of emitted, again after 6 characters
        // and minus the last byte. gwms leaves nothing, and gwXsg=hello! leaves hello.
        QTest::newRow("text, 8 bytes, no label") << framed(6, QByteArray("\x10\x00gwms", 6)) << none
                                                 << "unknown gateway message: \n";
        QTest::newRow("text, wrong label") << framed(6, QByteArray("\x10\x00gwXsg=hello!", 14)) << none
                                           << "unknown gateway message: hello\n";
        // Code 3 in a 24-byte datagram reads two 8-character fields and ignores the rest. The 23,
        // 25 and 5 byte rows with the same code are read as version text minus its last byte.
        QTest::newRow("user update") << framed(6, QByteArray("\x03\x00N0CALL  W1AW   Bxxxx", 22))
                                     << QStringList{"user [N0CALL  ] [W1AW   B]"} << "";
        QTest::newRow("version, 23 bytes") << framed(6, QByteArray("\x03\x00" "version 1.2.3 abcd!", 21))
                                           << QStringList{"version [version 1.2.3 abcd]"} << "";
        QTest::newRow("version, 25 bytes") << framed(6, QByteArray("\x03\x00" "version 1.2.3 abcdef!", 23))
                                           << QStringList{"version [version 1.2.3 abcdef]"} << "";
        QTest::newRow("version, 5 bytes") << framed(6, QByteArray("\x03\x00!", 3))
                                          << QStringList{"version []"} << "";
        // Linked tables are 20-byte entries after an 8-byte datagram prefix. No entries give count
        // 0, and one entry of 7s gives 1 7.
        QTest::newRow("linked, 8 bytes") << framed(6, QByteArray("\x05\x00....", 6))
                                         << QStringList{"linked 0 0"} << "";
        QTest::newRow("linked, one entry") << framed(6, QByteArray("\x05\x01....", 6) + QByteArray(20, '\x07'))
                                           << QStringList{"linked 1 7"} << "";
        // 22 bytes after the prefix leave 2 over a whole entry, so the table is refused and
        // logged.
        QTest::newRow("linked, 30 bytes") << framed(6, QByteArray("\x05\x00....", 6) + QByteArray(22, 'x'))
                                          << none << "bad linked repeater response, size=22 extra=2";
        // Brennoch entries are also 20 bytes, so 40 bytes give 2. Code 1 is read as the same list,
        // so 21 bytes leave 1 over.
        QTest::newRow("brennochs") << framed(6, QByteArray("\x06\x00....", 6) + QByteArray(40, 'x'))
                                   << QStringList{"brennochs 2"} << "";
        QTest::newRow("brennochs, bad") << framed(6, QByteArray("\x01\x00....", 6) + QByteArray(21, 'x'))
                                        << none << "bad brennoch list response, size=21 extra=1";
        // Last-heard entries follow a 10-byte prefix and are 24 bytes each: 24 bytes give one
        // entry, and 30 leave 6 over.
        QTest::newRow("last heard, 34 bytes") << framed(6, QByteArray("\x07\x00......", 8) + QByteArray(24, 'x'))
                                              << QStringList{"lastheard 1"} << "";
        QTest::newRow("last heard, 40 bytes") << framed(6, QByteArray("\x07\x00......", 8) + QByteArray(30, 'x'))
                                              << none << "bad last heard repeater response, size=30 extra=6";
        // Time is a 4-byte value read low byte first, here 1, followed by text minus its last
        // byte.
        QTest::newRow("time") << framed(6, QByteArray("\x08\x00\x01\x00\x00\x00noon!", 11))
                              << QStringList{"time 1 [noon]"} << "";
        // Stream id 0x1234 and count 0x10 are both read low byte first; the count prints as 16 and
        // the stream in hex.
        QTest::newRow("remote receiver")
            << framed(6, QByteArray("\x0b\x00\x34\x12\x10\x00\x00\x00", 8)) << none
            << "Remote receiver reported 16 packets received on stream 1234";
        // An unhandled code is dropped with no log.
        QTest::newRow("unknown code") << framed(6, QByteArray("\x09\x00zz", 4)) << none << "";
    }

    void receivePath()
    {
        QFETCH(QByteArray, datagram);
        QFETCH(QStringList, events);
        QFETCH(QString, logLine);
        // Each row gets a fresh gateway, already logged in.
        auto g = makeGateway(gwLoggedIn);
        Recorder rec;
        rec.attach(g.get());
        StdoutCapture out;
        DStarGatewayTestAccess::receive(g.get(), datagram);
        QCOMPARE(rec.events, events);
        const QString text = QString::fromLocal8Bit(out.text());
        // An empty logLine means the row must print nothing at all.
        if (logLine.isEmpty())
            QCOMPARE(text, QString());
        else
            QVERIFY2(text.contains(logLine), qPrintable(text));
        // For the two rows that emit a record, it must equal the datagram from offset 10, which is
        // 2 framing bytes plus 8 body bytes.
        if (events == QStringList{"vd 19"} || events == QStringList{"vd 48"})
            QCOMPARE(rec.records.first(), datagram.mid(10, rec.records.first().size()));
    }

    void receiveWithoutReceiversAllocatesNothing()
    {
        // Nothing connected: under the leak checker an allocation here would show.
        auto g = makeGateway(gwLoggedIn);
        StdoutCapture out;
        DStarGatewayTestAccess::receive(g.get(), framed(4, dsvt(0x20, 0x05, 12)));
        DStarGatewayTestAccess::receive(g.get(), framed(6, QByteArray("\x10\x00gwmsg=hi!", 11)));
        DStarGatewayTestAccess::receive(g.get(), framed(6, QByteArray("\x05\x00....", 6) + QByteArray(40, 'x')));
        // The name-server path is fed separately through nsMessage, with an nsmsg label.
        DStarGatewayTestAccess::nsMessage(g.get(), framed(6, QByteArray("\x10\x00nsmsg=hi!", 11)));
        // With nobody listening, none of these well-formed datagrams prints anything either.
        QCOMPARE(out.text(), QByteArray());
    }

    void controlPacketsByState_data()
    {
        QTest::addColumn<int>("state");
        QTest::addColumn<QByteArray>("datagram");
        QTest::addColumn<int>("after");
        QTest::addColumn<QStringList>("events");

        // Type-0 control datagrams of 5 bytes: the last byte is 1 in the connect ack and 0 in the
        // disconnect ack.
        const QByteArray connectAck("\x05\x00\x18\x00\x01", 5);
        const QByteArray disconnectAck("\x05\x00\x18\x00\x00", 5);
        // Login replies arrive as type-6, code-4 datagrams.
        const QByteArray okrw = framed(6, QByteArray("\x04\x00OKRW", 6));
        const QByteArray fail = framed(6, QByteArray("\x04\x00" "FAIL", 6));
        // A connect ack in state 6, 4 or 7 leaves the link in state 7, Disconnecting.
        QTest::newRow("connect ack in 6") << 6 << connectAck << 7 << QStringList{"state 7 Disconnecting..."};
        QTest::newRow("connect ack in 4") << 4 << connectAck << 7 << QStringList{"state 7 Disconnecting..."};
        QTest::newRow("connect ack in 7") << 7 << connectAck << 7 << QStringList{"state 7 Disconnecting..."};
        // A disconnect ack while authenticating changes nothing.
        QTest::newRow("disconnect ack in 4") << 4 << disconnectAck << 4 << QStringList();
        // Unasked while logged in: the gateway's own disconnect ends the link.
        QTest::newRow("the gateway's disconnect in 6")
            << 6 << disconnectAck << 1
            << QStringList{"ended by gateway", "state 1 Disconnected by gateway (0 seconds)"};
        // A last byte of 2, or a 6-byte control datagram, is ignored.
        QTest::newRow("other control byte") << 7 << QByteArray("\x05\x00\x18\x00\x02", 5) << 7 << QStringList();
        QTest::newRow("control of other length") << 7 << QByteArray("\x06\x00\x18\x00\x00\x00", 6) << 7
                                                 << QStringList();
        QTest::newRow("late OKRW in 7 is ignored") << 7 << okrw << 7 << QStringList();
        QTest::newRow("late FAIL in 7 is ignored") << 7 << fail << 7 << QStringList();
        // FAIL while authenticating emits two state changes, both to state 7.
        QTest::newRow("FAIL in 4") << 4 << fail << 7
                                   << QStringList{"state 7 Disconnecting...", "state 7 Gateway login failed"};
        // Only the first three characters are compared, so OKRx in state 2 connects.
        QTest::newRow("OKR in 2") << 2 << framed(6, QByteArray("\x04\x00OKRx", 6)) << 6
                                  << QStringList{"state 6 Connected"};
        // OKXW is neither OKR nor FAIL, so it counts as unknown and starts a disconnect.
        QTest::newRow("O and junk") << 4 << framed(6, QByteArray("\x04\x00OKXW", 6)) << 7
                                    << QStringList{"state 7 Disconnecting...", "state 7 Gateway response unknown"};
    }

    void controlPacketsByState()
    {
        QFETCH(int, state);
        QFETCH(QByteArray, datagram);
        QFETCH(int, after);
        QFETCH(QStringList, events);
        auto g = makeGateway(state);
        Recorder rec;
        rec.attach(g.get());
        StdoutCapture out;
        // Only one datagram is sent; the state and events are read right after it.
        DStarGatewayTestAccess::receive(g.get(), datagram);
        QCOMPARE(DStarGatewayTestAccess::state(g.get()), after);
        QCOMPARE(rec.events, events);
    }

    void disconnectingKeepsItsDeadline()
    {
        // A stray datagram in state 7 must not cancel the wait for the acknowledgement.
        auto g = makeGateway(gwLoggedIn);
        StdoutCapture out;
        // Moves the link to state 7 and starts the response timer.
        g->disconnectFromGateway();
        QVERIFY(DStarGatewayTestAccess::responseTimerActive(g.get()));
        // A 3-byte type-3 datagram arrives during the wait.
        DStarGatewayTestAccess::receive(g.get(), QByteArray("\x03\x60\x00", 3));
        QVERIFY(DStarGatewayTestAccess::responseTimerActive(g.get()));
        QCOMPARE(DStarGatewayTestAccess::state(g.get()), int(gwDisconnecting));
    }
};

QTEST_GUILESS_MAIN(TestGatewayRecords)
#include "tst_gatewayrecords.moc"
