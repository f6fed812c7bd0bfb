// The recording file's lines: what the formatter writes, byte for byte, and
// what the reader accepts and refuses.

#include "dvrecfile.h"
#include "gwvdproto.h"

#include <QTest>

#include <cstring>
#include <memory>

namespace {

// Gives the formatter a fixed wall time and a millisecond counter that the tests move by hand. The
// lambdas point at this object, so it must outlive any formatter built from clock().
struct FixedClock
{
    // Nothing changes this wall time, so every stamp reads kStamp.
    QDateTime now = QDateTime(QDate(2024, 3, 5), QTime(14, 25, 30, 123));
    // Elapsed times come from differences between readings of this counter; its starting value
    // does not matter.
    qint64 ms = 1000;

    dvrec::Formatter::Clock clock()
    {
        return {[this] { return now; }, [this] { return ms; }};
    }
};

// Returns a 48-byte header record, zeroed first so unset bytes print as 0. The bytes set here
// appear in kHeaderPart as 20, 0001, 02, 1234 and 80, and makeStationHeader supplies the 41-byte
// header with its checksum.
cmd12_t headerRecord()
{
    cmd12_t r;
    std::memset(&r, 0, sizeof r);
    r.strhdr = 0x20;
    r.orig[1] = 0x01;
    r.modid = 0x02;
    r.strid[0] = 0x12;
    r.strid[1] = 0x34;
    r.strseq = 0x80;
    dstar::makeStationHeader(&r.header, QStringLiteral("N0CALL"));
    return r;
}

// Returns the same record as a voice frame carrying nine voice bytes and the slow data abc
// scrambled. The line shows the data as 112df0 raw and as 616263 |abc| descrambled. Only the first
// 19 bytes are handed over as a voice record.
cmd12_t voiceRecord(unsigned char strseq)
{
    cmd12_t r = headerRecord();
    r.strseq = strseq;
    const unsigned char voice[9] = {0x9E, 0x8D, 0x32, 0x88, 0x26, 0x1A, 0x3F, 0x61, 0xE8};
    std::memcpy(r.frame.voice, voice, 9);
    r.frame.data[0] = 'a';
    r.frame.data[1] = 'b';
    r.frame.data[2] = 'c';
    scrambleSlowData(r.frame.data);
    return r;
}

// Nineteen characters: date, dash, time, dot and milliseconds.
const char kStamp[] = "20240305-142530.123";
// Every field sits at a fixed column: colons at 3, 6, 11, 14, 19, 22, 26, 33, 42, 51, 60 and 74
// and the slash at 69, 79 characters in all. The third callsign field is ur, the fourth my, and
// the suffix follows the slash.
const char kHeaderPart[] =
    "a2i:20:0001:02:1234:80:hdr:000000:DIRECT  :DIRECT  :CQCQCQ  :N0CALL  /Ruxa:412e";
// 65 characters: 18 hex voice digits, the raw slow data, #, the descrambled data in hex, then the
// data as text between bars.
const char kVoicePart[] =
    "i2a:20:0001:02:1234:03:vd :9e8d3288261a3f61e8:112df0#616263 |abc|";

// A line of the recorder for the record part given, with the elapsed time.
QByteArray line(const QByteArray &part)
{
    // +000 holds whenever the FixedClock counter has not moved since the previous stamp.
    return QByteArray(kStamp) + "+000>" + part + "\n";
}

} // namespace

class DVRecFileTest : public QObject
{
    Q_OBJECT
private slots:
    void headerLine();
    void headerRecordLine();
    void voiceRecordLines();
    void elapsedTime();
    void unprintableFieldBytesKeepTheColumns();
    void layoutFollowsTheLength();
    void deviceMessageLines();
    void roundTrip();
    void acceptedLines_data();
    void acceptedLines();
    void refusedLines_data();
    void refusedLines();
    void headerLineCheck_data();
    void headerLineCheck();
    void hexDigits();
    void messageWindow();
};

void DVRecFileTest::headerLine()
{
    FixedClock c;
    dvrec::Formatter f(c.clock());
    // The header line carries the records' stamp, and isHeaderLine accepts it.
    QCOMPARE(f.headerLine(), QByteArray("#DVREC 20240305-142530.123 Tarnwick\n"));
    QVERIFY(dvrec::isHeaderLine(f.headerLine()));
}

void DVRecFileTest::headerRecordLine()
{
    FixedClock c;
    dvrec::Formatter f(c.clock());
    f.headerLine();
    const cmd12_t r = headerRecord();
    // 48 is the header record's length; the length, not strseq, picks the layout.
    const QByteArray l = f.formatRecordLine(reinterpret_cast<const unsigned char *>(&r), 48, "a2i");
    QCOMPARE(l, line(kHeaderPart));
    // The part runs from kRecordPartStart up to the line feed.
    const QByteArray part = l.mid(dvrec::kRecordPartStart, l.size() - dvrec::kRecordPartStart - 1);
    QCOMPARE(part.size(), dvrec::kHeaderPartLength);
    for (int col : {3, 6, 11, 14, 19, 22, 26, 33, 42, 51, 60, 74})
        QCOMPARE(part[col], ':');
    QCOMPARE(part[69], '/');
}

void DVRecFileTest::voiceRecordLines()
{
    FixedClock c;
    dvrec::Formatter f(c.clock());
    f.headerLine();
    cmd12_t r = voiceRecord(0x03);
    const auto *bytes = reinterpret_cast<const unsigned char *>(&r);
    // 19 bytes are the record's leading fields plus the 12-byte frame.
    QByteArray l = f.formatRecordLine(bytes, 19, "i2a");
    QCOMPARE(l, line(kVoicePart));
    const QByteArray part = l.mid(dvrec::kRecordPartStart, dvrec::kVoicePartLength);
    QCOMPARE(part[45], ':');
    QCOMPARE(part[52], '#');
    QCOMPARE(part[59], ' ');
    QCOMPARE(part[60], '|');
    QCOMPARE(part[64], '|');

    // The last frame, and a record of 22 bytes with its three extra bytes.
    r.strseq = 0x43;
    QCOMPARE(f.formatRecordLine(bytes, 19, "i2a"),
             line("i2a:20:0001:02:1234:43:vde:9e8d3288261a3f61e8:112df0#616263 |abc|"));
    // Bytes past the 19th are printed after the part as extra and their hex.
    unsigned char extra[22];
    std::memcpy(extra, bytes, 19);
    extra[19] = 0xAB;
    extra[20] = 0xCD;
    extra[21] = 0xEF;
    QCOMPARE(f.formatRecordLine(extra, 22, "i2a"),
             line("i2a:20:0001:02:1234:43:vde:9e8d3288261a3f61e8:112df0#616263 |abc| extra abcdef"));

    // Descrambled bytes with no character form show as dots.
    r.strseq = 0x03;
    // These raw bytes are chosen so that, descrambled, they are 00, 80 and 0a: a NUL, a high byte
    // and a line feed. Each shows as a dot, while the raw hex reads 70cf99.
    r.frame.data[0] = 0x70;
    r.frame.data[1] = 0x4F ^ 0x80;
    r.frame.data[2] = 0x93 ^ 0x0A;
    QVERIFY(f.formatRecordLine(bytes, 19, "a2a").endsWith(":70cf99#00800a |...|\n"));
}

void DVRecFileTest::elapsedTime()
{
    FixedClock c;
    dvrec::Formatter f(c.clock());
    const cmd12_t r = voiceRecord(0x01);
    const auto *bytes = reinterpret_cast<const unsigned char *>(&r);
    f.headerLine();
    // The elapsed part sits at columns 19 to 23 and counts milliseconds since the previous stamp:
    // 0, then 20; 2500 is capped at 999.
    QCOMPARE(f.formatRecordLine(bytes, 19, "a2a").mid(19, 5), QByteArray("+000>"));
    c.ms += 20;
    QCOMPARE(f.formatRecordLine(bytes, 19, "a2a").mid(19, 5), QByteArray("+020>"));
    c.ms += 2500;
    QCOMPARE(f.formatRecordLine(bytes, 19, "a2a").mid(19, 5), QByteArray("+999>"));
    c.ms += 999;
    // 999 ms is shown as it is.
    QCOMPARE(f.recordTimestamp(true), QByteArray("20240305-142530.123+999"));
    c.ms += 1000;
    // A stamp without the elapsed part still moves the reference, so the next stamp reads +000.
    QCOMPARE(f.recordTimestamp(false), QByteArray(kStamp));
    QCOMPARE(f.recordTimestamp(true), QByteArray("20240305-142530.123+000"));
}

void DVRecFileTest::unprintableFieldBytesKeepTheColumns()
{
    // A NUL, a byte of 0x80 and above, a line feed and a colon in the
    // callsign fields: each stays one character wide, so the line plays back.
    FixedClock c;
    dvrec::Formatter f(c.clock());
    f.headerLine();
    cmd12_t r = headerRecord();
    std::memcpy(r.header.my, "N\xe9" "CALL\0\0", 8);
    std::memcpy(r.header.ur, "CQ\nCQ:Q ", 8);
    std::memcpy(r.header.mysuffix, "\xff\x00ux", 4);
    const QByteArray l = f.formatRecordLine(reinterpret_cast<const unsigned char *>(&r), 48, "a2a");
    QCOMPARE(l.size(), dvrec::kRecordPartStart + dvrec::kHeaderPartLength + 1);
    QCOMPARE(l.count('\n'), 1);
    // Fields are cut by column, not at colons, so the colon inside ur does not shift the my field.
    QVERIFY(l.contains(":CQ.CQ:Q :N.CALL../..ux:"));
    const dvrec::RecordLine parsed = dvrec::parseRecordLine(l);
    QCOMPARE(parsed.kind, dvrec::RecordLine::Header);
    // The parsed fields hold the dots, not the bytes that were recorded.
    QCOMPARE(QByteArray(parsed.header.my, 8), QByteArray("N.CALL.."));
    QCOMPARE(QByteArray(parsed.header.rpt1, 8), QByteArray("DIRECT  "));
}

void DVRecFileTest::layoutFollowsTheLength()
{
    // Each record sits in a buffer of exactly its length, so a read past it
    // shows under the address sanitizer.
    FixedClock c;
    dvrec::Formatter f(c.clock());
    f.headerLine();
    // 0x85 has the header bit, yet with 19 bytes the kind is vd.
    const cmd12_t v = voiceRecord(0x80 | 0x05);   // a voice record with the header bit
    std::unique_ptr<unsigned char[]> voice(new unsigned char[19]);
    std::memcpy(voice.get(), &v, 19);
    const QByteArray l = f.formatRecordLine(voice.get(), 19, "i2a");
    QCOMPARE(l.mid(dvrec::kRecordPartStart + 22, 5), QByteArray(":vd :"));
    QCOMPARE(l.size(), dvrec::kRecordPartStart + dvrec::kVoicePartLength + 1);

    cmd12_t h = headerRecord();
    h.strseq = 0x00;                                // a header record without the header bit
    const QByteArray hl = f.formatRecordLine(reinterpret_cast<const unsigned char *>(&h), 48, "i2a");
    QCOMPARE(hl.mid(dvrec::kRecordPartStart + 22, 5), QByteArray(":hdr:"));

    // A record one byte short of a voice record, and a null record, each give an empty line rather
    // than a partial one.
    std::unique_ptr<unsigned char[]> shortRecord(new unsigned char[18]);
    std::memcpy(shortRecord.get(), &v, 18);
    QVERIFY(f.formatRecordLine(shortRecord.get(), 18, "i2a").isEmpty());
    QVERIFY(f.formatRecordLine(nullptr, 48, "i2a").isEmpty());
}

void DVRecFileTest::deviceMessageLines()
{
    FixedClock c;
    dvrec::Formatter f(c.clock());
    const cmd12_t h = headerRecord();
    // A 47-byte device header: six leading bytes, then the 41-byte header. The first two bytes
    // (0x2F is 47) are not printed; bytes 2 and 3 show as 214d, bytes 4 and 5 as 80 and 00.
    unsigned char header[47] = {0x2F, 0xA0, 0x21, 0x4D, 0x80, 0x00};
    std::memcpy(header + 6, &h.header, 41);
    QCOMPARE(f.formatDeviceHeaderLine(header, 47),
             QByteArray(">214d:80:00:hdr:000000:DIRECT  :DIRECT  :CQCQCQ  :N0CALL  /Ruxa:412e\n"));
    const cmd12_t v = voiceRecord(0x00);
    // 18 bytes: the six leading bytes and the 12-byte frame. 0x54 carries the 0x40 bit, so the
    // kind is vde.
    unsigned char voice[18] = {0x12, 0xC0, 0x21, 0x4D, 0x54, 0x00};
    std::memcpy(voice + 6, &v.frame, 12);
    QCOMPARE(f.formatDeviceVoiceLine(voice, 18),
             QByteArray(">214d:54:00:vde:9e8d3288261a3f61e8:112df0#616263 |abc|\n"));
    // One byte short of either message gives an empty line.
    QVERIFY(f.formatDeviceHeaderLine(header, 46).isEmpty());
    QVERIFY(f.formatDeviceVoiceLine(voice, 17).isEmpty());
}

void DVRecFileTest::roundTrip()
{
    // Uses the default clock, since the round trip does not depend on the times.
    dvrec::Formatter f;
    f.headerLine();
    cmd12_t h = headerRecord();
    h.header.flag1 = 0x40;
    h.header.crc[0] ^= 0x55;   // a bad checksum is carried as recorded
    const dvrec::RecordLine hl =
        dvrec::parseRecordLine(f.formatRecordLine(reinterpret_cast<const unsigned char *>(&h), 48, "i2a"));
    QCOMPARE(hl.kind, dvrec::RecordLine::Header);
    // All 41 header bytes come back, checksum included.
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(&hl.header), 41),
             QByteArray(reinterpret_cast<const char *>(&h.header), 41));
    QCOMPARE(hl.streamId[0], quint8(0x12));
    QCOMPARE(hl.streamId[1], quint8(0x34));
    QCOMPARE(hl.position, quint8(0x80));

    const cmd12_t v = voiceRecord(0x47);
    const dvrec::RecordLine vl =
        dvrec::parseRecordLine(f.formatRecordLine(reinterpret_cast<const unsigned char *>(&v), 19, "a2a"));
    QCOMPARE(vl.kind, dvrec::RecordLine::Voice);
    // The frame comes back as the scrambled bytes of the record.
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(&vl.frame), 12),
             QByteArray(reinterpret_cast<const char *>(&v.frame), 12));
    QCOMPARE(vl.position, quint8(0x47));
}

void DVRecFileTest::acceptedLines_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("kind");
    const QByteArray stamp(kStamp);
    QTest::newRow("header") << line(kHeaderPart) << int(dvrec::RecordLine::Header);
    QTest::newRow("voice") << line(kVoicePart) << int(dvrec::RecordLine::Voice);
    // Lines ending in CR LF, LF or nothing are all accepted.
    QTest::newRow("header CR LF") << QByteArray(line(kHeaderPart)).replace("\n", "\r\n")
                                  << int(dvrec::RecordLine::Header);
    QTest::newRow("voice CR LF") << QByteArray(line(kVoicePart)).replace("\n", "\r\n")
                                 << int(dvrec::RecordLine::Voice);
    QTest::newRow("no line end") << line(kVoicePart).chopped(1) << int(dvrec::RecordLine::Voice);
    // The elapsed part is optional: > may follow the stamp directly.
    QTest::newRow("without elapsed time")
        << stamp + ">" + kHeaderPart + "\n" << int(dvrec::RecordLine::Header);
    // Text after the 65-character voice part is ignored.
    QTest::newRow("trailing text") << stamp + "+000>" + kVoicePart + " extra 010203\n"
                                   << int(dvrec::RecordLine::Voice);
    // A whole line starting with # is a comment, and so is a part starting with #.
    QTest::newRow("comment") << QByteArray("# a note\n") << int(dvrec::RecordLine::Comment);
    QTest::newRow("comment part") << stamp + "+000>#note\n" << int(dvrec::RecordLine::Comment);
    // g2i is accepted as a tag, like i2a and a2i.
    QTest::newRow("other tag") << stamp + "+000>g2i" + QByteArray(kVoicePart).mid(3) + "\n"
                               << int(dvrec::RecordLine::Voice);
}

void DVRecFileTest::acceptedLines()
{
    QFETCH(QByteArray, text);
    QFETCH(int, kind);
    const dvrec::RecordLine l = dvrec::parseRecordLine(text);
    QCOMPARE(int(l.kind), kind);
    QCOMPARE(l.error, dvrec::LineError::None);
    if (kind == dvrec::RecordLine::Header) {
        QCOMPARE(QByteArray(l.header.my, 8), QByteArray("N0CALL  "));
        // makeStationHeader's checksum survives parsing, so the header still checks.
        QVERIFY(checkHeaderCRC(&l.header, false));
    }
    if (kind == dvrec::RecordLine::Voice)
        QCOMPARE(l.frame.voice[8], quint8(0xE8));
}

void DVRecFileTest::refusedLines_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("error");
    const int invalid = int(dvrec::LineError::Invalid);
    const int unknown = int(dvrec::LineError::UnknownType);
    const int shortPart = int(dvrec::LineError::Short);
    const int format = int(dvrec::LineError::InvalidFormat);
    const QByteArray stamp(kStamp);
    const QByteArray h = QByteArray(kHeaderPart);
    const QByteArray v = QByteArray(kVoicePart);
    auto with = [](QByteArray part, int column, char c) {
        part[column] = c;
        return part;
    };
    // The stamp and its dash (column 8), dot (15) and > (23, after +000) are checked first; a
    // failure there is Invalid.
    QTest::newRow("empty") << QByteArray("\n") << invalid;
    QTest::newRow("nothing at all") << QByteArray() << invalid;
    QTest::newRow("19 characters") << stamp << invalid;
    QTest::newRow("no dash") << with(line(h), 8, '_') << invalid;
    QTest::newRow("no dot") << with(line(h), 15, ',') << invalid;
    QTest::newRow("no >") << with(line(h), 23, '<') << invalid;
    QTest::newRow("ends before the >") << stamp + "+00" << invalid;
    // A part of 26 characters or fewer is Short, and a trailing CR is not counted.
    QTest::newRow("nothing after >") << stamp + "+000>\n" << shortPart;
    QTest::newRow("two characters") << stamp + "+000>i2\n" << shortPart;
    QTest::newRow("26 characters") << line(h.left(26)) << shortPart;
    QTest::newRow("26 characters CR LF") << stamp + "+000>" + h.left(26) + "\r\n" << shortPart;
    // Tags are compared exactly as written, so upper case is unknown.
    QTest::newRow("unknown tag") << line("xyz" + h.mid(3)) << unknown;
    QTest::newRow("upper-case tag") << line("I2A" + h.mid(3)) << unknown;
    // Replacing any separator of the stream fields with - gives InvalidFormat.
    for (int col : {3, 6, 11, 14, 19, 22, 26})
        QTest::newRow(qPrintable(QStringLiteral("stream colon %1").arg(col)))
            << line(with(h, col, '-')) << format;
    QTest::newRow("unknown kind") << line(with(h, 23, 'x')) << format;
    // A header part one short of 79 characters is a format fault rather than Short, and so is a
    // voice part one short of 65.
    QTest::newRow("header 78 characters") << line(h.left(78)) << format;
    for (int col : {33, 42, 51, 60, 69, 74})
        QTest::newRow(qPrintable(QStringLiteral("header column %1").arg(col)))
            << line(with(h, col, '!')) << format;
    QTest::newRow("voice 64 characters") << line(v.left(64)) << format;
    // The CR does not count as the missing 65th character.
    QTest::newRow("voice line cut by CR LF") << stamp + "+000>" + v.left(64) + "\r\n" << format;
    for (int col : {45, 52, 59, 60, 64})
        QTest::newRow(qPrintable(QStringLiteral("voice column %1").arg(col)))
            << line(with(v, col, '!')) << format;
}

void DVRecFileTest::refusedLines()
{
    QFETCH(QByteArray, text);
    QFETCH(int, error);
    // An exact-size copy: a read past the line shows under the address sanitizer.
    std::unique_ptr<char[]> exact(new char[size_t(qMax<qsizetype>(text.size(), 1))]);
    std::memcpy(exact.get(), text.constData(), size_t(text.size()));
    const dvrec::RecordLine l = dvrec::parseRecordLine(QByteArray::fromRawData(exact.get(), text.size()));
    QCOMPARE(l.kind, dvrec::RecordLine::Bad);
    QCOMPARE(int(l.error), error);
}

void DVRecFileTest::headerLineCheck_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("ours") << QByteArray("#DVREC 20240305-142530.123 Tarnwick\n") << true;
    QTest::newRow("CR LF") << QByteArray("#DVREC 20240305-142530.123 Tarnwick\r\n") << true;
    // Only #DVREC, the stamp's dash and dot, and the blanks before and after the stamp are
    // checked, which is 27 characters. The program name after them is not checked, and lower case
    // is refused.
    QTest::newRow("27 characters") << QByteArray("#DVREC 20240305-142530.123 ") << true;
    QTest::newRow("26 characters") << QByteArray("#DVREC 20240305-142530.123") << false;
    QTest::newRow("lower case") << QByteArray("#dvrec 20240305-142530.123 Tarnwick\n") << false;
    QTest::newRow("no dash") << QByteArray("#DVREC 20240305 142530.123 Tarnwick\n") << false;
    QTest::newRow("no dot") << QByteArray("#DVREC 20240305-142530,123 Tarnwick\n") << false;
    QTest::newRow("no blank") << QByteArray("#DVREC 20240305-142530.123-Tarnwick\n") << false;
    QTest::newRow("empty") << QByteArray() << false;
}

void DVRecFileTest::headerLineCheck()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, accepted);
    QCOMPARE(dvrec::isHeaderLine(text), accepted);
}

void DVRecFileTest::hexDigits()
{
    QCOMPARE(dvrec::hexByte("00"), quint8(0x00));
    QCOMPARE(dvrec::hexByte("9f"), quint8(0x9F));
    QCOMPARE(dvrec::hexByte("A0"), quint8(0xA0));
    // Anything else counts as 0, whatever its sign as a char.
    QCOMPARE(dvrec::hexByte("g1"), quint8(0x01));
    QCOMPARE(dvrec::hexByte("\xff\x80"), quint8(0x00));
    QCOMPARE(dvrec::hexByte(":/"), quint8(0x00));
}

void DVRecFileTest::messageWindow()
{
    const char text[] = "Unlinked            ";
    MessageWindow w;
    unsigned char d[3] = {1, 2, 3};
    // Nothing is written while the window is closed.
    w.apply(1, text, d);
    QCOMPARE(d[0], quint8(1));   // closed: as carried
    w.open();
    w.apply(0, text, d);
    QCOMPARE(d[0], quint8(1));   // the frame sync stays
    w.apply(1, text, d);
    // The window writes scrambled slow data. Scrambling it once more gives plain bytes: @ and then
    // the text's first two characters.
    scrambleSlowData(d);
    QCOMPARE(QByteArray(reinterpret_cast<char *>(d), 3), QByteArray("@Un"));
    w.apply(0x49, text, d);      // last-frame mark inside the window: filler
    QCOMPARE(QByteArray(reinterpret_cast<char *>(d), 3), QByteArray::fromHex("1629f5"));
    // After position 0x14 the window reports itself closed, and a later apply leaves the bytes as
    // they are.
    w.apply(0x14, text, d);
    QVERIFY(!w.opened());
    d[0] = 7;
    w.apply(2, text, d);
    QCOMPARE(d[0], quint8(7));
    w.open();
    d[0] = 7;
    w.apply(2, nullptr, d);      // no text: as carried
    QCOMPARE(d[0], quint8(7));
}

QTEST_APPLESS_MAIN(DVRecFileTest)
#include "tst_dvrecfile.moc"
