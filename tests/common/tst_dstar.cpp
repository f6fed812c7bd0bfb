/*
 * Qt tests for the D-STAR helpers, covering the header CRC in its two stored forms and the
 * scrambling of slow data. They also cover the slow data of a first superframe carrying a user
 * message, station headers, end frames, and the printed form of headers and gateway packets, read
 * from captured standard output. blankHeader gives each test the same known starting header.
 */
#include "dstar.h"
#include "stdoutcapture.h"

#include <QTest>

#include <cstring>

namespace {

// Every byte is set to a space, the CRC bytes included, and then the three flag bytes are set to
// zero.
radioheader_t blankHeader()
{
    radioheader_t h;
    std::memset(&h, ' ', sizeof h);
    h.flag1 = h.flag2 = h.flag3 = 0;
    return h;
}

} // namespace

class DStarTest : public QObject
{
    Q_OBJECT
private slots:
    void crcOfBlankHeader();
    void crcDetectsEveryChangedByte();
    void crcFormsDiffer();
    void scrambleRoundTrip();
    void notLinkedTextLayout();
    void firstSuperframeFillerAndSync();
    void stationHeader();
    void callsignCutToField_data();
    void callsignCutToField();
    void endFrame();
    void printHeaderVerdict();
    void printGatewayPacketLines();
};

void DStarTest::crcOfBlankHeader()
{
    radioheader_t h = blankHeader();
    QCOMPARE(headerCRC(&h), quint16(0x38B6));
    // The CRC is stored low byte first, so 0x38B6 becomes crc[0] = 0xB6 and crc[1] = 0x38. The
    // other form stores different bytes.
    setHeaderCRC(&h, false);
    QCOMPARE(h.crc[0], quint8(0xB6));
    QCOMPARE(h.crc[1], quint8(0x38));
    QVERIFY(checkHeaderCRC(&h, false));
    setHeaderCRC(&h, true);
    QCOMPARE(h.crc[0], quint8(0x6D));
    QCOMPARE(h.crc[1], quint8(0x1C));
    QVERIFY(checkHeaderCRC(&h, true));
}

void DStarTest::crcDetectsEveryChangedByte()
{
    radioheader_t h = blankHeader();
    dstar::putField(h.my, 8, "N0CALL");
    setHeaderCRC(&h, false);
    // The header is 41 bytes. Flipping the lowest bit of any one of them, the two CRC bytes
    // included, must make the check fail.
    for (int i = 0; i < 41; ++i) {
        radioheader_t c = h;
        reinterpret_cast<unsigned char *>(&c)[i] ^= 0x01;
        QVERIFY2(!checkHeaderCRC(&c, false), qPrintable(QString::number(i)));
    }
}

void DStarTest::crcFormsDiffer()
{
    radioheader_t h = blankHeader();
    setHeaderCRC(&h, true);
    // Each check accepts only the form it is given, so a header set in one form fails the other.
    QVERIFY(!checkHeaderCRC(&h, false));
    setHeaderCRC(&h, false);
    QVERIFY(!checkHeaderCRC(&h, true));
}

void DStarTest::scrambleRoundTrip()
{
    unsigned char d[3] = {'f', 'f', 'f'};
    // Scrambling twice gives back the input. "fff" scrambles to the same three bytes as the filler
    // constant.
    scrambleSlowData(d);
    QCOMPARE(QByteArray(reinterpret_cast<char *>(d), 3), QByteArray::fromHex("1629f5"));
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(dstar::kFillerScrambled), 3),
             QByteArray::fromHex("1629f5"));
    scrambleSlowData(d);
    QCOMPARE(QByteArray(reinterpret_cast<char *>(d), 3), QByteArray("fff"));
}

void DStarTest::notLinkedTextLayout()
{
    // The message is 20 bytes. Positions 1 to 8 carry it in pairs of three-byte pieces, each pair
    // one header byte from 0x40 to 0x43 followed by five text bytes. The text is padded with
    // spaces.
    const QByteArray msg = dstar::makeUserMessage("Not Linked");
    QCOMPARE(msg.size(), 20);
    const char *expected[8] = {"\x40No", "t L", "\x41in", "ked", "\x42  ", "   ", "\x43  ", "   "};
    for (int pos = 1; pos <= 8; ++pos) {
        unsigned char out[3];
        dstar::firstSuperframeSlowData(msg.constData(), pos, out);
        scrambleSlowData(out);
        QCOMPARE(QByteArray(reinterpret_cast<char *>(out), 3), QByteArray(expected[pos - 1], 3));
    }
}

void DStarTest::firstSuperframeFillerAndSync()
{
    const QByteArray msg = dstar::makeUserMessage("Linked to X");
    unsigned char out[3];
    // Position 0 holds a fixed sync pattern, and positions 9 to 20 hold scrambled filler. A null
    // message also gives filler, here at position 3.
    dstar::firstSuperframeSlowData(msg.constData(), 0, out);
    QCOMPARE(QByteArray(reinterpret_cast<char *>(out), 3), QByteArray::fromHex("552d16"));
    for (int pos = 9; pos <= 20; ++pos) {
        dstar::firstSuperframeSlowData(msg.constData(), pos, out);
        QCOMPARE(QByteArray(reinterpret_cast<char *>(out), 3), QByteArray::fromHex("1629f5"));
    }
    dstar::firstSuperframeSlowData(nullptr, 3, out);
    QCOMPARE(QByteArray(reinterpret_cast<char *>(out), 3), QByteArray::fromHex("1629f5"));
}

void DStarTest::stationHeader()
{
    radioheader_t h;
    // The header gets zero flags, DIRECT for both repeaters, CQCQCQ for ur, the call padded to 8
    // bytes, the suffix "Ruxa", and a CRC in the ordinary form.
    dstar::makeStationHeader(&h, "N0CALL");
    const QByteArray bytes(reinterpret_cast<char *>(&h), 41);
    QCOMPARE(bytes.left(39),
             QByteArray("\0\0\0DIRECT  DIRECT  CQCQCQ  N0CALL  Ruxa", 39));
    QVERIFY(checkHeaderCRC(&h, false));
}

void DStarTest::callsignCutToField_data()
{
    QTest::addColumn<QString>("call");
    QTest::addColumn<QByteArray>("field");
    QTest::newRow("short") << "K1A" << QByteArray("K1A     ");
    QTest::newRow("exact") << "AB1CDE B" << QByteArray("AB1CDE B");
    // A longer call is cut to the eight-byte field.
    QTest::newRow("long") << "AB1CDEFGHIJ" << QByteArray("AB1CDEFG");
    // Seven ASCII bytes then a two-byte character: the character does not fit and is left out.
    QTest::newRow("utf8 at the edge") << QString::fromUtf8("ABCDEFG\xc3\xa9") << QByteArray("ABCDEFG ");
    // Five two-byte characters make 10 UTF-8 bytes; four of them fit in 8 bytes and the fifth is
    // left out.
    QTest::newRow("utf8 wide") << QString::fromUtf8("\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9")
                               << QByteArray("\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9");
}

void DStarTest::callsignCutToField()
{
    QFETCH(QString, call);
    QFETCH(QByteArray, field);
    radioheader_t h;
    // Filling with 0x7A first shows that every byte of the my and mysuffix fields is written.
    std::memset(&h, 0x7A, sizeof h);
    dstar::makeStationHeader(&h, call);
    QCOMPARE(QByteArray(h.my, 8), field);
    QCOMPARE(QByteArray(h.mysuffix, 4), QByteArray("Ruxa"));
}

void DStarTest::endFrame()
{
    voiceframe_t f;
    std::memset(&f, 0x11, sizeof f);
    QVERIFY(!dstar::isEndFrame(&f));
    dstar::markEndFrame(&f);
    QVERIFY(dstar::isEndFrame(&f));
    // Marking makes the frame an end frame but leaves voice[3] untouched.
    QCOMPARE(f.voice[3], quint8(0x11));
    QVERIFY(dstar::isEndFrame(&dstar::kEndFrame));
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(&dstar::kEndFrame), 12),
             QByteArray::fromHex("55c87a000000000000000000"));
}

void DStarTest::printHeaderVerdict()
{
    radioheader_t h;
    dstar::makeStationHeader(&h, "N0CALL");
    QByteArray out = StdoutCapture::of([&] { printHeader(&h, false); });
    // The line prints the flags as colon-separated hex, each labelled field, my/suffix, "fc" with
    // the two CRC bytes in stored order, then OK or BAD from the CRC check.
    QCOMPARE(out, QByteArray("hdr f 00:00:00 r2 DIRECT   r1 DIRECT   ur CQCQCQ   my N0CALL  /Ruxa fc ")
                      + QByteArray::number(h.crc[0] >> 4, 16) + QByteArray::number(h.crc[0] & 15, 16)
                      + QByteArray::number(h.crc[1] >> 4, 16) + QByteArray::number(h.crc[1] & 15, 16)
                      + " OK\n");
    // Changing a field without setting the CRC again turns the verdict to BAD.
    h.ur[0] = 'X';
    out = StdoutCapture::of([&] { printHeader(&h, false); });
    QVERIFY(out.endsWith(" BAD\n"));
}

void DStarTest::printGatewayPacketLines()
{
    // Four tag bytes and an 11-byte prefix come before the 41-byte header, making 56. The two-byte
    // fields print with their second byte first, so 3412 shows as 1234. Three lines plus the
    // trailing newline split into 4 parts.
    QByteArray rec = QByteArray("DSVT") + QByteArray::fromHex("10000000" "20" "0100" "02" "3412" "80");
    radioheader_t h;
    dstar::makeStationHeader(&h, "N0CALL");
    rec += QByteArray(reinterpret_cast<char *>(&h), 41);
    QCOMPARE(rec.size(), 56);
    QList<QByteArray> lines = StdoutCapture::of([&] {
        printGatewayPacket(reinterpret_cast<const unsigned char *>(rec.constData()), int(rec.size()), false);
    }).split('\n');
    QCOMPARE(lines.size(), 4);
    QCOMPARE(lines[0], QByteArray("gwvdproto m DSVT type 10 typeext 00:00:00"));
    QCOMPARE(lines[1], QByteArray("  cmd12 strhdr 20 orig 0001 modid 02 strid 1234 strseq 80"));
    QVERIFY(lines[2].startsWith("    hdr f 00:00:00 r2 DIRECT   r1 DIRECT   ur CQCQCQ   my N0CALL  /Ruxa fc "));
    QVERIFY(lines[2].endsWith(" OK"));

    // The 15-byte prefix, 9 voice bytes and 3 slow-data bytes make 27. The data prints as
    // received, then descrambled in parentheses, then as text between bars.
    QByteArray voice = QByteArray("DSVT") + QByteArray::fromHex("20000000" "20" "0100" "02" "3412" "05")
        + QByteArray::fromHex("010203040506070809") + QByteArray::fromHex("1629f5");
    QCOMPARE(voice.size(), 27);
    lines = StdoutCapture::of([&] {
        printGatewayPacket(reinterpret_cast<const unsigned char *>(voice.constData()), int(voice.size()), false);
    }).split('\n');
    QCOMPARE(lines[2], QByteArray("    vd v 01:02:03:04:05:06:07:08:09 d 16:29:f5 (66:66:66) |fff|"));

    // A record too short for its type is refused, not read past its end.
    const QByteArray out = StdoutCapture::of([&] {
        // 30 bytes fall short of the 56 a header record needs, so the output is only one line.
        printGatewayPacket(reinterpret_cast<const unsigned char *>(rec.constData()), 30, false);
    });
    QCOMPARE(out, QByteArray("gwvdproto short record, 30 bytes\n"));
}

QTEST_GUILESS_MAIN(DStarTest)
#include "tst_dstar.moc"
