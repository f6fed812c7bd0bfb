/*
 * Tests the QUIX message builders and readers byte for byte against hand-written wire encodings.
 * Builders return new quix_t arrays that bytesOf copies and frees, so each row compares plain
 * QByteArrays. Readers get an explicit length and must refuse any field that would lie past it.
 * The data-driven tests (hostMessages, dispatcherReports) pair a _data method that adds rows with
 * a body that fetches and checks one row at a time.
 */
#include "framing.h"
#include "quix.h"

#include <QTest>

#include <cstring>
#include <memory>

namespace {

// Takes ownership of a builder's result: the bytes are copied into the QByteArray before the
// unique_ptr frees the array at return, so callers can pass a builder call straight in.
QByteArray bytesOf(quix_t *m)
{
    std::unique_ptr<quix_t[]> owned(m);
    return QByteArray(reinterpret_cast<const char *>(m), quix::messageLength(m));
}

// The pointer is valid only while b lives and is unchanged, so pass named arrays, not temporaries
// that end before the reader is called.
const unsigned char *u(const QByteArray &b)
{
    return reinterpret_cast<const unsigned char *>(b.constData());
}

} // namespace

class QuixMessagesTest : public QObject
{
    Q_OBJECT
private slots:
    void hostMessages_data();
    void hostMessages();
    void streamMessages();
    void framingWords();
    void acceptedLengths();
    void replyText();
    void firmwareVersion();
    void readersStayInsideShortMessages();
    void deviceReports();
    void dispatcherReports_data();
    void dispatcherReports();
};

void QuixMessagesTest::hostMessages_data()
{
    QTest::addColumn<QByteArray>("built");
    QTest::addColumn<QByteArray>("wire");
    // The first byte is the whole message length: "04200100" is 4 bytes, "0520040000" is 5,
    // because the firmware request carries one selector byte more.
    QTest::newRow("device name") << bytesOf(quix::requestItem(DeviceName)) << QByteArray::fromHex("04200100");
    QTest::newRow("serial number") << bytesOf(quix::requestItem(SerialNumber)) << QByteArray::fromHex("04200200");
    QTest::newRow("boot firmware") << bytesOf(quix::requestFirmwareVersion(0)) << QByteArray::fromHex("0520040000");
    QTest::newRow("app firmware") << bytesOf(quix::requestFirmwareVersion(1)) << QByteArray::fromHex("0520040001");
    QTest::newRow("frequency range") << bytesOf(quix::requestItem(FrequencyRange)) << QByteArray::fromHex("04203002");
    QTest::newRow("mode GMSK") << bytesOf(quix::setModulationMode(1)) << QByteArray::fromHex("0500280001");
    // Multi-byte values are little-endian: 146550000 is 0x08BC2CF0, sent as f0 2c bc 08; tx
    // differs from rx only in the byte 20 00 versus 20 01.
    QTest::newRow("rx frequency") << bytesOf(quix::setRxFrequency(146550000)) << QByteArray::fromHex("08002000f02cbc08");
    QTest::newRow("tx frequency") << bytesOf(quix::setTxFrequency(146550000)) << QByteArray::fromHex("08002001f02cbc08");
    // -80 fits one signed byte, 0xb0.
    QTest::newRow("squelch -80") << bytesOf(quix::setSquelchLevel(-80)) << QByteArray::fromHex("05008000b0");
    QTest::newRow("power 13") << bytesOf(quix::setTxPowerLevel(13)) << QByteArray::fromHex("060038010d00");
    // Power is a 16-bit signed field, so -2 becomes fe ff and 13 becomes 0d 00.
    QTest::newRow("power -2") << bytesOf(quix::setTxPowerLevel(-2)) << QByteArray::fromHex("06003801feff");
    QTest::newRow("start") << bytesOf(quix::runStateCommand(true)) << QByteArray::fromHex("0500180001");
    QTest::newRow("stop") << bytesOf(quix::runStateCommand(false)) << QByteArray::fromHex("0500180000");
    QTest::newRow("keep-alive") << bytesOf(quix::keepAlive()) << QByteArray::fromHex("036000");
}

void QuixMessagesTest::hostMessages()
{
    QFETCH(QByteArray, built);
    QFETCH(QByteArray, wire);
    // Comparing the spaced hex forms makes a failure print the differing byte readably.
    QCOMPARE(built.toHex(' '), wire.toHex(' '));
}

void QuixMessagesTest::streamMessages()
{
    radioheader_t h;
    dstar::makeStationHeader(&h, "N0CALL");
    const QByteArray header = bytesOf(quix::headerMessage(0x1234, 0x80, h));
    // 47 bytes: 2 framing bytes, stream id 34 12 (little-endian 0x1234), sequence 0x80, a 00 byte,
    // then the 41-byte header copied as is.
    QCOMPARE(header.size(), 47);
    QCOMPARE(header.left(6).toHex(' '), QByteArray("2f a0 34 12 80 00"));
    QCOMPARE(header.mid(6), QByteArray(reinterpret_cast<const char *>(&h), 41));

    voiceframe_t f = {{1, 2, 3, 4, 5, 6, 7, 8, 9}, {0x16, 0x29, 0xF5}};
    // The position byte is 0x40 | 20 = 0x54; the voice message is 18 bytes: framing, id, position,
    // 07, 9 voice bytes, 3 data bytes.
    const QByteArray voice = bytesOf(quix::voiceMessage(0x1234, 0x40 | 20, 7, f));
    QCOMPARE(voice.toHex(' '), QByteArray("12 c0 34 12 54 07 01 02 03 04 05 06 07 08 09 16 29 f5"));

    unsigned streamId;
    unsigned char seq;
    radioheader_t back;
    QVERIFY(quix::readHeaderMessage(u(header), int(header.size()), &streamId, &seq, &back));
    QCOMPARE(streamId, 0x1234u);
    QCOMPARE(seq, quint8(0x80));
    // The header read back must still pass the CRC check made over it by makeStationHeader.
    QVERIFY(checkHeaderCRC(&back, false));
    voiceframe_t fb;
    unsigned char pos;
    QVERIFY(quix::readVoiceMessage(u(voice), int(voice.size()), &streamId, &pos, &fb));
    QCOMPARE(pos, quint8(0x54));
    QCOMPARE(fb.voice[8], quint8(9));
}

void QuixMessagesTest::framingWords()
{
    const struct {
        int length, type;
        const char *hex;
    } cases[] = {{322, 4, "4281"}, {47, 5, "2fa0"}, {18, 6, "12c0"}, {47, 3, "2f60"}, {258, 7, "02e1"}};
    for (const auto &c : cases) {
        unsigned char w[2];
        putFramingWord(w, c.length, c.type);
        QCOMPARE(QByteArray(reinterpret_cast<char *>(w), 2).toHex(), QByteArray(c.hex));
        QCOMPARE(framedLength(w), c.length);
        QCOMPARE(framedType(w), c.type);
    }
    unsigned char idle[50];
    quix::fillIdleCompPacket(idle);
    QCOMPARE(QByteArray(reinterpret_cast<char *>(idle), 50).toHex(),
             QByteArray("32a0ec13000030100040000000004800000000000000ff002080") + QByteArray(48, '0'));
    unsigned char silence[322];
    quix::fillSilenceUnCompPacket(silence);
    QCOMPARE(QByteArray(reinterpret_cast<char *>(silence), 322),
             QByteArray::fromHex("4281") + QByteArray(320, '\0'));
}

void QuixMessagesTest::acceptedLengths()
{
    QList<int> accepted;
    // 8192 is 2^13, every value the length field can hold.
    for (int n = 0; n < 8192; ++n)
        if (quix::isAcceptedLength(n))
            accepted << n;
    QList<int> expected;
    for (int n = 2; n <= 20; ++n)
        expected << n;
    expected << 47 << 50 << 322;
    QCOMPARE(accepted, expected);
    const unsigned char zeroLength[2] = {0x00, 0x80};
    // 00 80 encodes length 0 with type 4, and length 0 must be refused.
    QVERIFY(!quix::isAcceptedLength(framedLength(zeroLength)));
}

void QuixMessagesTest::replyText()
{
    // The length byte 0x0c covers all 12 bytes, but the text stops at the NUL, so "zzz" is
    // dropped.
    const QByteArray withNul = QByteArray::fromHex("0c000100") + QByteArray("RUXA\0zzz", 8);
    QCOMPARE(quix::replyText(u(withNul), int(withNul.size())), QByteArray("RUXA"));
    const QByteArray full = QByteArray::fromHex("0a000200") + QByteArray("A12345");
    QCOMPARE(quix::replyText(u(full), int(full.size())), QByteArray("A12345"));
    // A 4-byte reply has no text and yields an empty array.
    const QByteArray empty = QByteArray::fromHex("04000100");
    QCOMPARE(quix::replyText(u(empty), int(empty.size())), QByteArray());
}

void QuixMessagesTest::firmwareVersion()
{
    // Selector 01, then version 02 01 read little-endian as 0x0102 = 258, shown as 258 / 100 and
    // 258 % 100, i.e. "2.58".
    const QByteArray reply = QByteArray::fromHex("07000400010201");
    int selector, version;
    QVERIFY(quix::readFirmwareVersion(u(reply), int(reply.size()), &selector, &version));
    QCOMPARE(selector, 1);
    QCOMPARE(version, 258);
    QCOMPARE(QString::asprintf("%d.%02d", version / 100, version % 100), QString("2.58"));
}

void QuixMessagesTest::readersStayInsideShortMessages()
{
    // Its length byte claims 6, but only 5 bytes are passed, so readers must trust the given
    // length.
    const QByteArray shortFw = QByteArray::fromHex("0600040001");
    int selector, version;
    QVERIFY(!quix::readFirmwareVersion(u(shortFw), 5, &selector, &version));
    unsigned long hz;
    // A 4-byte read at offset 4 needs bytes 4 to 7, so it fails, as does a negative offset.
    QVERIFY(!quix::readU32(u(shortFw), 5, 4, &hz));
    QVERIFY(!quix::readU32(u(shortFw), 5, -1, &hz));
    int v;
    QVERIFY(!quix::readS16(u(shortFw), 5, 4, &v));
    // Offset 4 is the last byte inside, so a one-byte read succeeds where the 16-bit read fails.
    QVERIFY(quix::readS8(u(shortFw), 5, 4, &v));
    unsigned item;
    QVERIFY(!quix::controlItem(u(shortFw), 3, &item));
    radioheader_t h;
    unsigned sid;
    unsigned char seq;
    // 24 bytes, far short of a header's 47, although the framing word claims 47.
    const QByteArray truncated = QByteArray::fromHex("2fa03412") + QByteArray(20, 'x');
    QVERIFY(!quix::readHeaderMessage(u(truncated), int(truncated.size()), &sid, &seq, &h));
}

void QuixMessagesTest::deviceReports()
{
    // b0 is RSSI -80, 01 the squelch state, 64 the room value 100.
    const QByteArray status = QByteArray::fromHex("07209000b00164");
    quix::DeviceStatusReport r;
    QVERIFY(quix::readDeviceStatus(u(status), 7, &r));
    QCOMPARE(r.rssi, -80);
    QCOMPARE(r.squelch, 1u);
    QCOMPARE(r.room, 100u);
    bool on = false;
    const QByteArray tx = QByteArray::fromHex("0520180101");
    QVERIFY(quix::readTransmitState(u(tx), 5, &on));
    QVERIFY(on);
    // Transmit state and run state differ only in the byte after 18: 01 is transmit, 00 is run
    // state.
    QVERIFY(!quix::isRunState(u(tx), 5));
    QVERIFY(quix::isRunState(u(QByteArray::fromHex("0520180001")), 5));
    QVERIFY(quix::isDataRequest(u(QByteArray::fromHex("04600377")), 4));
    QVERIFY(quix::isNak(u(QByteArray::fromHex("0200")), 2));
}

void QuixMessagesTest::dispatcherReports_data()
{
    // What the worker's dispatcher reads: a report of the item that holds the
    // bytes read, a longer one too; a reply, another item or a short report is
    // none. The status columns are -1 where the status reader says no.
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<int>("rss");
    QTest::addColumn<int>("squelch");
    QTest::addColumn<int>("transmit"); // -1 none, else the TransmitStateValue
    const int off = int(quix::TransmitStateValue::Off);
    const int on = int(quix::TransmitStateValue::On);
    const int unknown = int(quix::TransmitStateValue::Unknown);
    QTest::newRow("status") << QByteArray::fromHex("07209000b00164") << -80 << 1 << -1;
    // a6 is -90; the extra trailing byte is accepted.
    QTest::newRow("longer status") << QByteArray::fromHex("08209000a6006400") << -90 << 0 << -1;
    QTest::newRow("short status") << QByteArray::fromHex("06209000b001") << -1 << -1 << -1;
    // The same bytes with 00 in place of 0x20 in the second byte are refused.
    QTest::newRow("status as a reply") << QByteArray::fromHex("07009000b00164") << -1 << -1 << -1;
    QTest::newRow("transmit on") << QByteArray::fromHex("0520180101") << -1 << -1 << on;
    QTest::newRow("transmit off") << QByteArray::fromHex("0520180100") << -1 << -1 << off;
    // An unrecognised value still counts as a transmit report, read as Unknown.
    QTest::newRow("transmit 7") << QByteArray::fromHex("0520180107") << -1 << -1 << unknown;
    QTest::newRow("longer transmit") << QByteArray::fromHex("062018010100") << -1 << -1 << on;
    QTest::newRow("short transmit") << QByteArray::fromHex("04201801") << -1 << -1 << -1;
    QTest::newRow("run state") << QByteArray::fromHex("0520180001") << -1 << -1 << -1;
}

void QuixMessagesTest::dispatcherReports()
{
    QFETCH(QByteArray, message);
    QFETCH(int, rss);
    QFETCH(int, squelch);
    QFETCH(int, transmit);
    // Exactly as long as the message: a read past it is seen by the sanitizer.
    std::unique_ptr<unsigned char[]> m(new unsigned char[size_t(message.size())]);
    std::memcpy(m.get(), message.constData(), size_t(message.size()));
    const int length = int(message.size());
    // Zero-initialised so an unread field never holds garbage.
    quix::DeviceStatusReport report{};
    // The reader must return true exactly when the row gives a non-negative squelch.
    QCOMPARE(quix::readStatusValues(m.get(), length, &report), squelch >= 0);
    if (squelch >= 0) {
        QCOMPARE(report.rssi, rss);
        QCOMPARE(int(report.squelch), squelch);
    }
    quix::TransmitStateValue value = quix::TransmitStateValue::Unknown;
    QCOMPARE(quix::readTransmitStateValue(m.get(), length, &value), transmit >= 0);
    if (transmit >= 0)
        QCOMPARE(int(value), transmit);
}

// Runs the test object without a GUI application, so it needs no display.
QTEST_GUILESS_MAIN(QuixMessagesTest)
#include "tst_quixmessages.moc"
