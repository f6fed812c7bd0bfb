#include "dstarbitstream.h"

#include <QTest>

#include <algorithm>
#include <array>
#include <cstring>

// The decoder here is written from the air format (scrambler, interleaver,
// rate-1/2 K=3 code) on its own, not from the builder's helpers.

namespace {

constexpr int kMsg = DStar::kMessageLength;

int bitOf(const unsigned char *p, int n)
{
    return (p[n / 8] >> (n % 8)) & 1;
}

QVector<int> bitsOf(const void *p, int from, int count)
{
    QVector<int> bits;
    for (int i = 0; i < count; ++i)
        bits.append(bitOf(static_cast<const unsigned char *>(p), from + i));
    return bits;
}

QVector<int> bitsOfText(const char *text)
{
    QVector<int> bits;
    for (; *text; ++text)
        bits.append(*text == '1');
    return bits;
}

// Collects every handed-out message and where in the ring it was.
struct Collector
{
    explicit Collector(DStar *d)
    {
        QObject::connect(d, &DStar::dstarPacketBufferAvailable, [this](unsigned char *b) {
            pointers.append(b);
            messages.append(QByteArray(reinterpret_cast<const char *>(b), kMsg));
        });
    }
    QVector<const unsigned char *> pointers;
    QVector<QByteArray> messages;
};

voiceframe_t testFrame(int i, unsigned char fill = 0)
{
    voiceframe_t f;
    auto *b = reinterpret_cast<unsigned char *>(&f);
    for (int k = 0; k < 12; ++k)
        b[k] = fill ? fill : static_cast<unsigned char>(i * 37 + k * 11 + 1);
    return f;
}

const char kAirEndSync[] = "000100110101111";

// The encoded frame as the air format has it; a last frame's 136 bits end in zeros.
QVector<int> expectedFrameBits(const voiceframe_t &f, bool last)
{
    if (!last)
        return bitsOf(&f, 0, 96);
    QVector<int> bits = bitsOf(&f, 0, 72);
    for (int i = 0; i < 32; ++i)
        bits.append(i & 1);
    bits += bitsOfText(kAirEndSync);
    bits += QVector<int>(17, 0);
    return bits;
}

radioheader_t testHeader()
{
    radioheader_t h;
    h.flag1 = 0x40;
    h.flag2 = 0x00;
    h.flag3 = 0x01;
    std::memcpy(h.rpt2, "DIRECT  ", 8);
    std::memcpy(h.rpt1, "DIRECT  ", 8);
    std::memcpy(h.ur, "CQCQCQ  ", 8);
    std::memcpy(h.my, "N0CALL B", 8);
    std::memcpy(h.mysuffix, "Ruxa", 4);
    h.crc[0] = 0xAA;
    h.crc[1] = 0xBB;
    return h;
}

// Scrambling sequence: x^7 + x^4 + 1 from the all-ones register.
QVector<int> airScrambler()
{
    QVector<int> seq;
    unsigned reg = 0x7F;
    do {
        const int out = ((reg >> 3) ^ (reg >> 6)) & 1;
        seq.append(out);
        reg = ((reg << 1) & 0x7F) | unsigned(out);
    } while (reg != 0x7F && seq.size() < 200);
    return seq;
}

// Position i on the air carries coded bit order[i]: 24 rows of 28 columns,
// written by column, the last column 12 deep, read by row.
QVector<int> airInterleaveOrder()
{
    QVector<int> order;
    for (int row = 0; row < 24; ++row)
        for (int col = 0; col < 28; ++col)
            if (col * 24 + row < 660)
                order.append(col * 24 + row);
    return order;
}

// Hard-decision Viterbi for generators 111 and 101, two zero tail bits.
// Returns the 328 data bits; *errors is the Hamming distance of the best path.
QVector<int> viterbiDecode(const QVector<int> &coded, int *errors)
{
    const int steps = coded.size() / 2;
    const int inf = 1 << 20;
    int metric[4] = {0, inf, inf, inf}; // state: x(j-1) | x(j-2) << 1
    QVector<std::array<int, 4>> from(steps), input(steps);
    for (int j = 0; j < steps; ++j) {
        int next[4] = {inf, inf, inf, inf};
        for (int s = 0; s < 4; ++s) {
            if (metric[s] >= inf)
                continue;
            const int x1 = s & 1, x2 = s >> 1;
            for (int x = 0; x < 2; ++x) {
                const int d = ((x ^ x1 ^ x2) != coded[2 * j]) + ((x ^ x2) != coded[2 * j + 1]);
                const int t = x | (x1 << 1);
                if (metric[s] + d < next[t]) {
                    next[t] = metric[s] + d;
                    from[j][t] = s;
                    input[j][t] = x;
                }
            }
        }
        std::memcpy(metric, next, sizeof metric);
    }
    *errors = metric[0];
    QVector<int> bits(steps);
    for (int j = steps - 1, s = 0; j >= 0; --j) {
        bits[j] = input[j][s];
        s = from[j][s];
    }
    bits.resize(steps - 2);
    return bits;
}

// The 660 air bits of a header back to the 41 header bytes.
QByteArray decodeHeader(const QVector<int> &air, int *errors)
{
    const QVector<int> scrambler = airScrambler();
    const QVector<int> order = airInterleaveOrder();
    QVector<int> coded(660);
    for (int i = 0; i < 660; ++i)
        coded[order[i]] = air[i] ^ scrambler[i % 127];
    const QVector<int> bits = viterbiDecode(coded, errors);
    QByteArray bytes(41, '\0');
    for (int n = 0; n < bits.size(); ++n)
        if (bits[n])
            bytes[n / 8] = char(bytes[n / 8] | (1 << (n % 8)));
    return bytes;
}

} // namespace

class DStarBitStreamTest : public QObject
{
    Q_OBJECT
private slots:
    void airTablesOfTheTest();
    void headerDecodesBack();
    void voiceFrameBits();
    void fillLevelsAndSplits_data();
    void fillLevelsAndSplits();
    void ringOrder();
    void usedRingGivesSameBytes();
};

// The decoder's own tables against the values the air format is known by.
void DStarBitStreamTest::airTablesOfTheTest()
{
    const QVector<int> seq = airScrambler();
    QCOMPARE(seq.size(), 127);
    QCOMPARE(seq.mid(0, 32), bitsOfText("00001110111100101100100100000010"));

    const QVector<int> order = airInterleaveOrder();
    QCOMPARE(order.size(), 660);
    QCOMPARE(order[0], 0);
    QCOMPARE(order[1], 24);
    QCOMPARE(order[27], 648);
    QCOMPARE(order[28], 1);
    QCOMPARE(order[658], 623);
    QCOMPARE(order[659], 647);
    QVector<int> sorted = order;
    std::sort(sorted.begin(), sorted.end());
    for (int i = 0; i < 660; ++i)
        QCOMPARE(sorted[i], i);
}

void DStarBitStreamTest::headerDecodesBack()
{
    DStar d;
    Collector out(&d);
    radioheader_t h = testHeader();
    d.addHeader(&h);
    QCOMPARE(out.messages.size(), 0);
    d.flushPacketBuffer();
    QCOMPARE(out.messages.size(), 1);

    // The caller's header ends with its checksum in the ordinary form.
    QVERIFY(checkHeaderCRC(&h, false));
    const radioheader_t original = testHeader();
    QVERIFY(std::memcmp(&h, &original, 39) == 0);

    const auto *m = reinterpret_cast<const unsigned char *>(out.messages[0].constData());
    QVector<int> preamble;
    for (int i = 0; i < 128; ++i)
        preamble.append((i & 1) ? 0 : 1);
    QCOMPARE(bitsOf(m, 16, 128), preamble);
    QCOMPARE(bitsOf(m, 144, 15), bitsOfText("111011001010000"));

    QVector<int> air = bitsOf(m, 159, 660);
    int errors = -1;
    QCOMPARE(decodeHeader(air, &errors), QByteArray(reinterpret_cast<const char *>(&h), 41));
    QCOMPARE(errors, 0); // an exact codeword

    // A few scattered bit errors are corrected, so the bits really are the code.
    air[7] ^= 1;
    air[300] ^= 1;
    air[611] ^= 1;
    QCOMPARE(decodeHeader(air, &errors), QByteArray(reinterpret_cast<const char *>(&h), 41));
    QCOMPARE(errors, 3);

    // Header bits 16 to 818; the upper five bits of byte 102 are not padded.
    QCOMPARE(m[102] & 0xF8, 0);
    for (int i = 103; i < kMsg; ++i)
        QCOMPARE(m[i], quint8(0x55));
}

void DStarBitStreamTest::voiceFrameBits()
{
    const voiceframe_t f = testFrame(3);
    for (bool last : {false, true}) {
        unsigned char buf[24];
        std::memset(buf, 0xFF, sizeof buf);
        const int n = last ? 136 : 96;
        QCOMPARE(DStar::encodeVoiceFrameBits(&f, buf, 5, last), 5 + n);
        QCOMPARE(bitsOf(buf, 5, n), expectedFrameBits(f, last));
        QCOMPARE(bitOf(buf, 4), 1);
        QCOMPARE(bitOf(buf, 5 + n), 1);
    }
}

void DStarBitStreamTest::fillLevelsAndSplits_data()
{
    QTest::addColumn<bool>("header");
    QTest::addColumn<int>("frames"); // the last of them is the last frame when `last`
    QTest::addColumn<bool>("last");
    QTest::addColumn<int>("beforeFlush");
    QTest::addColumn<int>("afterFlush");
    QTest::addColumn<int>("padFrom"); // first 0x55 byte of the final message

    QTest::newRow("header only") << true << 0 << false << 0 << 1 << 103;
    QTest::newRow("header, 12 frames: bit 1971") << true << 12 << false << 0 << 1 << 247;
    QTest::newRow("13th frame split 93 + 3") << true << 13 << false << 1 << 2 << 3;
    QTest::newRow("last frame, 93 bits room: split") << true << 13 << true << 2 << 2 << 8;
    QTest::newRow("last frame, 189 bits room: whole") << true << 12 << true << 1 << 1 << 252;
    QTest::newRow("ordinary frame, 125 bits room: whole") << true << 34 << false << 1 << 2 << 255;
    QTest::newRow("last frame, 125 bits room: split") << true << 34 << true << 3 << 3 << 4;
    QTest::newRow("no header, last frame, 128 bits room") << false << 21 << true << 2 << 2 << 3;
    QTest::newRow("64 frames fill 3 messages exactly") << false << 64 << false << 3 << 3 << 258;
}

void DStarBitStreamTest::fillLevelsAndSplits()
{
    QFETCH(bool, header);
    QFETCH(int, frames);
    QFETCH(bool, last);
    QFETCH(int, beforeFlush);
    QFETCH(int, afterFlush);
    QFETCH(int, padFrom);

    DStar d;
    Collector out(&d);
    QVector<int> expected;
    if (header) {
        radioheader_t h = testHeader();
        d.addHeader(&h);
        expected = QVector<int>(803, -1); // checked by headerDecodesBack
    }
    for (int i = 0; i < frames; ++i) {
        const bool isLast = last && i == frames - 1;
        const voiceframe_t f = testFrame(i);
        d.addVoiceFrame(&f, isLast);
        expected += expectedFrameBits(f, isLast);
    }
    QCOMPARE(out.messages.size(), beforeFlush);
    d.flushPacketBuffer();
    QCOMPARE(out.messages.size(), afterFlush);

    // The stream runs on across messages without a gap.
    QVector<int> stream;
    for (const QByteArray &m : out.messages) {
        QCOMPARE(m.left(2), QByteArray("\x02\xE1", 2));
        stream += bitsOf(m.constData(), 16, 2048);
    }
    for (int i = 0; i < expected.size(); ++i)
        if (expected[i] >= 0 && stream[i] != expected[i])
            QFAIL(qPrintable(QString("stream bit %1 differs").arg(i)));

    const int fill = 16 + expected.size() - 2048 * (afterFlush - 1);
    QCOMPARE((fill + 7) / 8, padFrom);
    const QByteArray &final = out.messages.last();
    for (int n = fill; n < padFrom * 8; ++n)
        QCOMPARE(bitOf(reinterpret_cast<const unsigned char *>(final.constData()), n), 0);
    for (int i = padFrom; i < kMsg; ++i)
        QCOMPARE(quint8(final[i]), quint8(0x55));
}

void DStarBitStreamTest::ringOrder()
{
    DStar d;
    Collector out(&d);
    radioheader_t h = testHeader();
    const voiceframe_t f = testFrame(1);

    d.addHeader(&h); // a fresh builder passes message 0 over
    d.flushPacketBuffer();
    for (int i = 0; i < 9; ++i)
        d.addVoiceFrame(&f, true);
    d.addHeader(&h); // nothing to flush; message 1 passed over
    d.flushPacketBuffer();
    d.addVoiceFrame(&f, false);
    d.addHeader(&h); // hands out 3, passes 4 over
    d.flushPacketBuffer();

    const unsigned char *base = *std::min_element(out.pointers.begin(), out.pointers.end());
    QVector<int> order;
    for (const unsigned char *p : out.pointers) {
        QCOMPARE((p - base) % kMsg, 0);
        order.append(int((p - base) / kMsg));
    }
    QCOMPARE(order, (QVector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 2, 3, 5}));
    for (const QByteArray &m : out.messages)
        QCOMPARE(m.left(2), QByteArray("\x02\xE1", 2));
}

// Bits of a message's previous round never show through its unpadded end.
void DStarBitStreamTest::usedRingGivesSameBytes()
{
    DStar fresh;
    Collector freshOut(&fresh);
    radioheader_t h = testHeader();
    fresh.addHeader(&h);
    fresh.flushPacketBuffer();

    DStar used;
    Collector usedOut(&used);
    const voiceframe_t ones = testFrame(0, 0xFF);
    for (int i = 0; i < 21 * 12; ++i)
        used.addVoiceFrame(&ones, false);
    QVERIFY(usedOut.messages.size() >= DStar::kRingSize);
    h = testHeader();
    used.addHeader(&h);
    used.flushPacketBuffer();

    QCOMPARE(usedOut.messages.last(), freshOut.messages.last());
}

QTEST_GUILESS_MAIN(DStarBitStreamTest)
#include "tst_dstarbitstream.moc"
