// The voice-file check, and the built-in prompts that the build makes.

#include "sembrafile.h"
#include "prompttable.h"
#include "slowdatatext.h"

#include "gwvdproto.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <cstring>
#include <memory>

// Lets the outcome enum be used as a QTest data column.
Q_DECLARE_METATYPE(sembra::Check::Outcome)

namespace {

// A Qt resource path, so the prompts are read from the test binary itself and not from the working
// directory.
const QString kFolder = QStringLiteral(":/tarnwickresources/dvfiles/");

// Returns an empty array when the prompt cannot be opened, which checks_data turns into a failure
// through its QVERIFY.
QByteArray readPrompt(const char *name)
{
    QFile f(kFolder + QLatin1String(name) + QStringLiteral(".sembra"));
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    return f.readAll();
}

// Where record i of a file of one header and its voice records starts.
int recordAt(int i)
{
    // The header record is 58 bytes and each voice record 29 (a 2-byte length plus 56 or 27 bytes,
    // as checks() assumes). With the header at offset 10, recordAt(2) = 10 + 58 + 29 = 97, the
    // size the "97 bytes" row expects.
    return i == 0 ? sembra::kFirstRecord : sembra::kFirstRecord + 58 + (i - 1) * 29;
}

// Works on a copy and stores n in bytes 6 to 9, most significant byte first. The rows below use it
// to make the file claim a different record count.
QByteArray withCount(QByteArray file, quint32 n)
{
    file[6] = char(n >> 24);
    file[7] = char(n >> 16);
    file[8] = char(n >> 8);
    file[9] = char(n);
    return file;
}

// Works on a copy, so each row mutates its own version of the prompt.
QByteArray withByte(QByteArray file, int offset, unsigned char value)
{
    file[offset] = char(value);
    return file;
}

// The check over an exact-size copy, so a read past the data shows under the
// address sanitizer.
sembra::Check checkExact(const QByteArray &data)
{
    // Allocates at least one byte so an empty input still has a valid pointer.
    // QByteArray::fromRawData does not copy, so the check reads exactly this heap block.
    std::unique_ptr<char[]> exact(new char[size_t(qMax<qsizetype>(data.size(), 1))]);
    std::memcpy(exact.get(), data.constData(), size_t(data.size()));
    return sembra::checkFile(QByteArray::fromRawData(exact.get(), data.size()));
}

} // namespace

class SembraFileTest : public QObject
{
    Q_OBJECT
private slots:
    void checks_data();
    void checks();
    void promptsAreBuiltIn();
    void prompts_data();
    void prompts();
};

// Each row starts from a real prompt and changes one thing. `records` is how far the walk got,
// counting the header record.
void SembraFileTest::checks_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<sembra::Check::Outcome>("outcome");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("error");
    QTest::addColumn<int>("records");

    // Every mutation below is based on this one built-in prompt.
    const QByteArray p = readPrompt("alreadylinked");
    QVERIFY(!p.isEmpty());
    // The smallest well-formed file: header plus one voice record, with the count set to match.
    const QByteArray two = withCount(p.left(recordAt(2)), 1);   // header and one voice record
    using C = sembra::Check;
    const QString none;

    // The walk counts the header record with the voice records, so the whole prompt walks 136
    // records.
    QTest::newRow("prompt") << p << C::Walked << true << none << 136;
    QTest::newRow("97 bytes") << two << C::Walked << true << none << 2;
    // One byte below the two-record file is too short to check at all, so no record is walked.
    QTest::newRow("96 bytes") << two.chopped(1) << C::TooShort << false << none << 0;
    QTest::newRow("empty") << QByteArray() << C::TooShort << false << none << 0;
    // Byte 5 lies in the file's leading magic, which is checked before any record is walked.
    QTest::newRow("magic") << withByte(p, 5, 'a') << C::MissingMagic << false << none << 0;
    // Changes the first voice record's length byte. The walk has counted only the header when it
    // rejects that record.
    QTest::newRow("record length 30")
        << withByte(p, recordAt(1), 30) << C::Walked << false
        << QStringLiteral("Sembra file record length invalid") << 1;
    // Makes the second length byte of the first voice record nonzero, which gives the same error
    // at the same place.
    QTest::newRow("record length 0x1b01")
        << withByte(p, recordAt(1) + 1, 1) << C::Walked << false
        << QStringLiteral("Sembra file record length invalid") << 1;
    // Breaks the per-record magic two bytes into record 3, after three good records.
    QTest::newRow("no DSVT") << withByte(p, recordAt(3) + 2, 'X') << C::Walked << false
                             << QStringLiteral("Sembra file missing magic") << 3;
    // A header record whose sequence byte lacks the header flag is rejected before any record is
    // counted.
    QTest::newRow("header bit clear")
        << withByte(p, recordAt(0) + sembra::kSequenceOffset, 0x00) << C::Walked << false
        << QStringLiteral("Sembra file header record invalid") << 0;
    QTest::newRow("header type on a voice record")
        << withByte(p, recordAt(1) + sembra::kTypeOffset, 0x10) << C::Walked << false
        << QStringLiteral("Sembra file header record invalid") << 1;
    QTest::newRow("voice type on a header record")
        << withByte(p, recordAt(0) + sembra::kTypeOffset, 0x20) << C::Walked << false
        << QStringLiteral("Sembra file voice/data record invalid") << 0;
    // An unknown type on record 9 ends the walk with nine records counted.
    QTest::newRow("unknown type") << withByte(p, recordAt(9) + sembra::kTypeOffset, 0x30)
                                  << C::Walked << false
                                  << QStringLiteral("Sembra file unknown record type") << 9;
    // Drops the header record but keeps the 10-byte preamble, and adjusts the count so only the
    // missing header is wrong.
    QTest::newRow("voice first") << withCount(p.left(10) + p.mid(recordAt(1)), 134) << C::Walked
                                 << false << QStringLiteral("Sembra file first record is not header")
                                 << 0;
    // Splices a copy of the header record (10, 58 bytes) in after the first voice record, so the
    // duplicate is found as record 2.
    QTest::newRow("second header") << p.left(recordAt(2)) + p.mid(10, 58) + p.mid(recordAt(2))
                                   << C::Walked << false
                                   << QStringLiteral("Sembra file duplicate header record") << 2;
    // A count one off in either direction still lets the whole file be walked; only `valid` is
    // false, with no error text.
    QTest::newRow("count one less") << withCount(p, 134) << C::Walked << false << none << 136;
    QTest::newRow("count one more") << withCount(p, 136) << C::Walked << false << none << 136;
    // The largest count must not wrap any arithmetic: the walk still ends at the real 136 records.
    QTest::newRow("count at its largest") << withCount(p, 0xFFFFFFFF) << C::Walked << false << none
                                          << 136;
    // The last record loses part of its payload, so only the 135 records before it complete.
    QTest::newRow("last record cut") << p.chopped(5) << C::Truncated << false << none << 135;
    // A trailing byte cannot hold a length, so the file is Truncated even though all 136 records
    // are whole.
    QTest::newRow("one byte more") << p + QByteArray("\x1b", 1) << C::Truncated << false << none
                                   << 136;
    // A length field with no payload after it is Truncated too.
    QTest::newRow("a length and nothing") << p + QByteArray("\x1b\x00", 2) << C::Truncated << false
                                          << none << 136;
}

void SembraFileTest::checks()
{
    QFETCH(QByteArray, data);
    QFETCH(sembra::Check::Outcome, outcome);
    QFETCH(bool, valid);
    QFETCH(QString, error);
    QFETCH(int, records);
    // Uses the exact-size copy so any read past the end trips the sanitizer.
    const sembra::Check c = checkExact(data);
    QCOMPARE(c.outcome, outcome);
    QCOMPARE(c.valid, valid);
    QCOMPARE(c.error, error);
    QCOMPARE(c.records, records);
    // One offset is recorded per counted record.
    QCOMPARE(c.offsets.size(), records);
    // Each recorded offset plus its length field and payload stays inside the data: 2 + 56 for the
    // header at offset 10, 2 + 27 for voice records.
    for (qsizetype at : c.offsets)
        QVERIFY(at + 2 + (at == 10 ? 56 : 27) <= data.size());
}

void SembraFileTest::promptsAreBuiltIn()
{
    // Voice files only: a recording there would be found before them.
    QStringList expected;
    // The expected list is built from the prompt table, so a table entry with no file, or a file
    // with no entry, both fail.
    for (const prompts::Prompt &p : prompts::kPrompts)
        expected << QLatin1String(p.name) + QStringLiteral(".sembra");
    expected.sort();
    // Sorting by name on both sides makes the comparison independent of resource order.
    QCOMPARE(QDir(kFolder).entryList(QDir::Files, QDir::Name), expected);
}

// One row per prompt table entry, named after the prompt.
void SembraFileTest::prompts_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QByteArray>("text");
    for (const prompts::Prompt &p : prompts::kPrompts)
        QTest::newRow(p.name) << QByteArray(p.name) << QByteArray(p.text);
}

void SembraFileTest::prompts()
{
    QFETCH(QByteArray, name);
    QFETCH(QByteArray, text);
    const QByteArray data = readPrompt(name.constData());
    const sembra::Check c = sembra::checkFile(data);
    QVERIFY(c.valid);
    // Every built-in prompt has the same number of voice records.
    QCOMPARE(c.count, quint32(prompts::kVoiceRecords));

    const auto *bytes = reinterpret_cast<const unsigned char *>(data.constData());
    // The header payload sits at the first recorded offset plus the payload offset within a
    // record.
    const auto *header = reinterpret_cast<const radioheader_t *>(bytes + c.offsets[0] + sembra::kPayloadOffset);
    QVERIFY(checkHeaderCRC(header, false));
    QCOMPARE(QByteArray(header->rpt1, 8), QByteArray("DIRECT  "));
    QCOMPARE(QByteArray(header->ur, 8), QByteArray("CQCQCQ  "));

    QList<voiceframe_t> frames;
    // Starts at 1 to skip the header record; i - 1 is the voice frame's index.
    for (int i = 1; i < c.records; ++i) {
        const unsigned char *r = bytes + c.offsets[i];
        const auto *f = reinterpret_cast<const voiceframe_t *>(r + sembra::kPayloadOffset);
        frames.append(*f);
        // Frame positions run 0 up to kSuperframeFrames - 1 and then repeat, so each record's
        // sequence byte must carry that position.
        const int position = (i - 1) % dstar::kSuperframeFrames;
        QCOMPARE(r[sembra::kSequenceOffset] & dstar::kPositionMask, position);
        // The first frame of every superframe carries one fixed 3-byte pattern. Frames after the
        // first superframe, except the last frame, carry another fixed pattern. The first
        // superframe's other frames are left to the slow-data text check below.
        if (position == 0)
            QCOMPARE(QByteArray(reinterpret_cast<const char *>(f->data), 3), QByteArray("\x55\x2d\x16"));
        else if (i > dstar::kSuperframeFrames && i < c.records - 1)
            QCOMPARE(QByteArray(reinterpret_cast<const char *>(f->data), 3), QByteArray::fromHex("1629f5"));
        // Only the final record carries both the last-frame flag and the end-frame payload.
        const bool last = i == c.records - 1;
        QCOMPARE(bool(r[sembra::kSequenceOffset] & dstar::kLastFrameFlag), last);
        QCOMPARE(dstar::isEndFrame(f), last);
    }
    // The slow data decoded across all frames must spell the table's text for this prompt.
    QCOMPARE(slowDataText(frames), text);
}

QTEST_MAIN(SembraFileTest)
#include "tst_sembrafile.moc"
