// The gateway-stream filter's rules, record by record, with no gateway, device
// or timer: each row feeds a fresh filter linked to TWGW1 module B.
#include "gatewaystreamfilter.h"
#include "gwvd.h"

#include <QTest>

#include <cstring>

namespace {

using Action = GatewayStreamFilter::Action;

// One row step, which is either an owner action (end or time-out) or a record fed to take();
// rules() reads the record only when both flags are false.
struct Step
{
    bool end = false;     // the owner ends the stream (last record, link down)
    bool timeout = false; // the owner times it out: the end it owes, then the end
    // Left unset for end and time-out steps, since rules() never passes it to the filter then.
    cmd12_t record;
};

// Builds a header record for stream id, with MY and the two repeater fields. The defaults put the
// gateway's own G in RPT1 and module B in RPT2, which is the "source in RPT2" case.
cmd12_t headerRecord(quint16 id, const char *my, const char *rpt1 = "TWGW1  G", const char *rpt2 = "TWGW1  B")
{
    cmd12_t c;
    // Zeroing first keeps every field not written below at zero, such as strhdr, orig and modid.
    // missingEndRecord sets those explicitly to see them copied into the end record.
    std::memset(&c, 0, sizeof c);
    gwvd::setStreamId(&c, id);
    c.strseq = gwvd::kHeaderFlag;
    dstar::putField(c.header.rpt2, 8, rpt2);
    dstar::putField(c.header.rpt1, 8, rpt1);
    dstar::putField(c.header.ur, 8, dstar::kCQCQCQ);
    dstar::putField(c.header.my, 8, my);
    dstar::putField(c.header.mysuffix, 4, "GW");
    return c;
}

Step header(quint16 id, const char *my, const char *rpt1 = "TWGW1  G", const char *rpt2 = "TWGW1  B")
{
    // A header step has both owner flags false, so rules() hands its record to take().
    return {false, false, headerRecord(id, my, rpt1, rpt2)};
}

// A voice record; frames of one tone unless told apart by fill.
Step voice(quint16 id, int sequence, unsigned char fill = 0x11)
{
    Step s;
    // The record is zeroed so that two voice steps with the same id, sequence and fill are
    // byte-for-byte equal, and the filter then sees them as duplicates.
    std::memset(&s.record, 0, sizeof s.record);
    gwvd::setStreamId(&s.record, id);
    // The sequence byte goes in raw: its low bits are the position and 0x40 marks the last frame.
    // For example, 0x45 is decided as "LastVoice 5".
    s.record.strseq = uchar(sequence);
    std::memset(s.record.frame.voice, fill, sizeof s.record.frame.voice);
    // The data bytes are always 0x22, so only the fill tells frames apart. "duplicate right after
    // itself" uses fill 0x12 to send a different record at position 3, and it is relayed.
    std::memset(s.record.frame.data, 0x22, sizeof s.record.frame.data);
    return s;
}

Step endOfStream()
{
    Step s;
    // Carries no record: rules() only calls endStream() for it.
    s.end = true;
    return s;
}

Step timeOut()
{
    Step s;
    // rules() asks the filter for the end it owes, then ends the stream.
    s.timeout = true;
    return s;
}

QString actionName(Action a)
{
    // Maps each action to its enumerator name so rows can list decisions as text; a value outside
    // the switch gives an empty string.
    switch (a) {
    case Action::UnknownSource: return QStringLiteral("UnknownSource");
    case Action::OtherModule: return QStringLiteral("OtherModule");
    case Action::RepeatedHeader: return QStringLiteral("RepeatedHeader");
    case Action::ConcurrentStream: return QStringLiteral("ConcurrentStream");
    case Action::NewStream: return QStringLiteral("NewStream");
    case Action::OtherStream: return QStringLiteral("OtherStream");
    case Action::OutsideSuperframe: return QStringLiteral("OutsideSuperframe");
    case Action::Duplicate: return QStringLiteral("Duplicate");
    case Action::Voice: return QStringLiteral("Voice");
    case Action::LastVoice: return QStringLiteral("LastVoice");
    }
    return QString();
}

// "NewStream B", "Duplicate 3 last", "OutsideSuperframe 21 notice", "OtherStream".
QString describe(const GatewayStreamFilter::Decision &d)
{
    // Module actions append the module letter, and position actions append the position and their
    // flags. For example, a duplicate of a last record at position 5 gives "Duplicate 5 last".
    QString text = actionName(d.action);
    switch (d.action) {
    case Action::OtherModule:
    case Action::RepeatedHeader:
    case Action::ConcurrentStream:
    case Action::NewStream:
        return text + QLatin1Char(' ') + QLatin1Char(d.module);
    case Action::OutsideSuperframe:
    case Action::Duplicate:
    case Action::Voice:
    case Action::LastVoice:
        text += QLatin1Char(' ') + QString::number(d.position);
        // " last" is left off LastVoice, whose name already says it.
        if (d.last && d.action != Action::LastVoice)
            text += QStringLiteral(" last");
        if (d.firstNotice)
            text += QStringLiteral(" notice");
        return text;
    default:
        return text;
    }
}

} // namespace

// Lets QList<Step> be a QTest data column.
Q_DECLARE_METATYPE(QList<Step>)

class GatewayStreamFilterTest : public QObject
{
    Q_OBJECT
private slots:
    void rules_data();
    void rules();
    void lastRecordBecomesTheEndFrame();
    void missingEndRecord();
    void streamHeaderAfterTheEnd();
};

void GatewayStreamFilterTest::rules_data()
{
    QTest::addColumn<QList<Step>>("steps");
    QTest::addColumn<QStringList>("decisions");
    QTest::addColumn<QByteArray>("callsign");

    // The callsign handed to take(); in the 8-byte repeater fields it is padded with spaces and
    // the module letter sits in the last byte.
    const QByteArray gw("TWGW1");
    QTest::newRow("source in RPT2, RPT1 the gateway's own")
        << QList<Step>{header(0x6201, "N1GW")} << QStringList{"NewStream B"} << gw;
    QTest::newRow("source in RPT1")
        << QList<Step>{header(0x6201, "N1GW", "TWGW1  B", "DIRECT  ")} << QStringList{"NewStream B"} << gw;
    QTest::newRow("RPT1 wins over RPT2")
        << QList<Step>{header(0x6201, "N1GW", "TWGW1  C", "TWGW1  B")} << QStringList{"OtherModule C"} << gw;
    QTest::newRow("gateway in neither field")
        << QList<Step>{header(0x6201, "N1GW", "TWGW2  G", "TWGW2  B")} << QStringList{"UnknownSource"} << gw;
    QTest::newRow("the gateway's own G in both")
        << QList<Step>{header(0x6201, "N1GW", "TWGW1  G", "TWGW1  G")} << QStringList{"UnknownSource"} << gw;
    // A callsign that cannot fit the 8-byte field matches neither RPT1 nor RPT2, so even the
    // default header is of unknown source.
    QTest::newRow("a callsign longer than the field")
        << QList<Step>{header(0x6201, "N1GW")} << QStringList{"UnknownSource"} << QByteArray("TWGW1  B1");
    QTest::newRow("another module, then its voice")
        << QList<Step>{header(0x6201, "N1GW", "TWGW1  G", "TWGW1  C"), voice(0x6201, 0)}
        << QStringList{"OtherModule C", "OtherStream"} << gw;
    // A voice record with no header taken belongs to no stream and is dropped as OtherStream.
    QTest::newRow("voice before any header") << QList<Step>{voice(0, 0)} << QStringList{"OtherStream"} << gw;
    QTest::newRow("repeated header")
        << QList<Step>{header(0x6201, "N1GW"), header(0x6201, "N1GW"), voice(0x6201, 0)}
        << QStringList{"NewStream B", "RepeatedHeader B", "Voice 0"} << gw;
    // Both headers have an all-zero MY field, yet the second is still seen as a repeat of the
    // first.
    QTest::newRow("MY starting with a zero byte still runs")
        << QList<Step>{header(0x6201, "\0"), header(0x6201, "\0")}
        << QStringList{"NewStream B", "RepeatedHeader B"} << gw;
    QTest::newRow("concurrent stream, its voice dropped")
        << QList<Step>{header(0x6201, "N1GW"), header(0x6202, "K2GW"), voice(0x6202, 0), voice(0x6201, 0)}
        << QStringList{"NewStream B", "ConcurrentStream B", "OtherStream", "Voice 0"} << gw;
    // After endStream() the same id starts a new stream, and a second id is then concurrent with
    // it.
    QTest::newRow("after the end a header starts anew")
        << QList<Step>{header(0x6201, "N1GW"), voice(0x6201, 0x40), endOfStream(), header(0x6201, "N1GW"),
                       header(0x6202, "K2GW")}
        << QStringList{"NewStream B", "LastVoice 0", "NewStream B", "ConcurrentStream B"} << gw;
    QTest::newRow("voice of the ended stream's id still goes")
        << QList<Step>{header(0x6201, "N1GW"), voice(0x6201, 0x41), endOfStream(), voice(0x6201, 2)}
        << QStringList{"NewStream B", "LastVoice 1", "Voice 2"} << gw;
    QTest::newRow("duplicate right after itself")
        << QList<Step>{header(0x6201, "N1GW"), voice(0x6201, 3), voice(0x6201, 3), voice(0x6201, 3, 0x12)}
        << QStringList{"NewStream B", "Voice 3", "Duplicate 3", "Voice 3"} << gw;
    QTest::newRow("duplicate of the last record keeps its mark")
        << QList<Step>{header(0x6201, "N1GW"), voice(0x6201, 0x45), endOfStream(), voice(0x6201, 0x45)}
        << QStringList{"NewStream B", "LastVoice 5", "Duplicate 5 last"} << gw;
    // Voice 0 between the two position-20 records does not displace the stored 20, so the repeat
    // is still a duplicate.
    QTest::newRow("position 20 has its own entry")
        << QList<Step>{header(0x6201, "N1GW"), voice(0x6201, 20), voice(0x6201, 0), voice(0x6201, 20)}
        << QStringList{"NewStream B", "Voice 20", "Voice 0", "Duplicate 20"} << gw;
    // The notice flag is set once per stream, and the new stream after the end resets it.
    QTest::newRow("outside the superframe, noticed once a stream")
        << QList<Step>{header(0x6201, "N1GW"), voice(0x6201, 21), voice(0x6201, 31), endOfStream(),
                       header(0x6202, "K2GW"), voice(0x6202, 25)}
        << QStringList{"NewStream B", "OutsideSuperframe 21 notice", "OutsideSuperframe 31", "NewStream B",
                       "OutsideSuperframe 25 notice"}
        << gw;

    // A time-out gives "MissingEnd" and the position of the end record it
    // hands out, or "NoEnd".
    QTest::newRow("time-out: the end after the last frame relayed")
        << QList<Step>{header(0x6201, "N1GW"), voice(0x6201, 0), voice(0x6201, 1), voice(0x6201, 2), timeOut()}
        << QStringList{"NewStream B", "Voice 0", "Voice 1", "Voice 2", "MissingEnd 3"} << gw;
    // With no voice relayed, the owed end takes position 0.
    QTest::newRow("time-out after the header alone: the end at position 0")
        << QList<Step>{header(0x6201, "N1GW"), timeOut()} << QStringList{"NewStream B", "MissingEnd 0"} << gw;
    // Positions run 0 to 20, so the end after 20 wraps to 0.
    QTest::newRow("time-out after position 20: the end at 0")
        << QList<Step>{header(0x6201, "N1GW"), voice(0x6201, 20), timeOut()}
        << QStringList{"NewStream B", "Voice 20", "MissingEnd 0"} << gw;
    // Only the relayed Voice 4 counts, so the end goes at 5 and not after the duplicate or the
    // frame at 25.
    QTest::newRow("time-out: records not relayed do not count")
        << QList<Step>{header(0x6201, "N1GW"), voice(0x6201, 4), voice(0x6201, 4), voice(0x6201, 25), timeOut()}
        << QStringList{"NewStream B", "Voice 4", "Duplicate 4", "OutsideSuperframe 25 notice", "MissingEnd 5"} << gw;
    QTest::newRow("time-out after the last record: nothing owed")
        << QList<Step>{header(0x6201, "N1GW"), voice(0x6201, 0x41), endOfStream(), voice(0x6201, 2), timeOut()}
        << QStringList{"NewStream B", "LastVoice 1", "Voice 2", "NoEnd"} << gw;
    // rules() calls endStream() after every time-out, so the end is handed out once per stream
    // even though voice 1 is still relayed.
    QTest::newRow("a second time-out of the stream: no second end")
        << QList<Step>{header(0x6201, "N1GW"), voice(0x6201, 0), timeOut(), voice(0x6201, 1), timeOut()}
        << QStringList{"NewStream B", "Voice 0", "MissingEnd 1", "Voice 1", "NoEnd"} << gw;
    QTest::newRow("link down: nothing owed")
        << QList<Step>{header(0x6201, "N1GW"), voice(0x6201, 0), endOfStream(), timeOut()}
        << QStringList{"NewStream B", "Voice 0", "NoEnd"} << gw;
    // A new header clears the debt of the timed-out stream, and its own end starts at position 0.
    QTest::newRow("a new stream after a time-out owes its own end")
        << QList<Step>{header(0x6201, "N1GW"), voice(0x6201, 7), timeOut(), header(0x6202, "K2GW"), timeOut()}
        << QStringList{"NewStream B", "Voice 7", "MissingEnd 8", "NewStream B", "MissingEnd 0"} << gw;

    // Without the reset the second Voice 0 would be a duplicate of the first stream's frame.
    QTest::newRow("a new stream forgets the last one's frames")
        << QList<Step>{header(0x6201, "N1GW"), voice(0x6201, 0), endOfStream(), header(0x6201, "N1GW"),
                       voice(0x6201, 0)}
        << QStringList{"NewStream B", "Voice 0", "NewStream B", "Voice 0"} << gw;

    // The window: a record is a duplicate while at most ten records (itself
    // and the duplicates included) have been counted since it was stored;
    // frames outside the superframe are not counted.
    const auto between = [](int others, bool outside) {
        // Builds a header, voice 0, then positions 1 to others, optionally a frame at 21, then
        // voice 0 again. With nine others, voice 1 to 9 and the repeat make ten counted records,
        // so it is a duplicate; with ten others they make eleven and it is relayed again.
        QList<Step> steps{header(0x6201, "N1GW"), voice(0x6201, 0)};
        for (int n = 1; n <= others; ++n)
            steps << voice(0x6201, n);
        if (outside)
            steps << voice(0x6201, 21);
        steps << voice(0x6201, 0);
        return steps;
    };
    // Builds the decisions that between() yields, with last as the verdict on the repeated voice
    // 0.
    const auto expected = [](int others, bool outside, const QString &last) {
        QStringList d{"NewStream B", "Voice 0"};
        for (int n = 1; n <= others; ++n)
            d << QStringLiteral("Voice %1").arg(n);
        if (outside)
            d << QStringLiteral("OutsideSuperframe 21 notice");
        d << last;
        return d;
    };
    QTest::newRow("nine records between: still a duplicate")
        << between(9, false) << expected(9, false, "Duplicate 0") << gw;
    QTest::newRow("ten records between: relayed again")
        << between(10, false) << expected(10, false, "Voice 0") << gw;
    QTest::newRow("frames outside the superframe are not counted")
        << between(9, true) << expected(9, true, "Duplicate 0") << gw;

    // A station keyed up and silent: every superframe like the one before.
    QList<Step> silent{header(0x6201, "N1GW")};
    // Each superframe is 21 identical records, so a repeat arrives 21 records after its twin,
    // beyond the window of ten, and every frame is relayed.
    QStringList relayed{"NewStream B"};
    for (int superframe = 0; superframe < 3; ++superframe) {
        for (int n = 0; n <= 20; ++n) {
            silent << voice(0x6201, n);
            relayed << QStringLiteral("Voice %1").arg(n);
        }
    }
    QTest::newRow("silent superframes, each like the last: all relayed") << silent << relayed << gw;
}

void GatewayStreamFilterTest::rules()
{
    QFETCH(QList<Step>, steps);
    QFETCH(QStringList, decisions);
    QFETCH(QByteArray, callsign);
    // A fresh filter per row, so no stream state passes from one row to the next.
    GatewayStreamFilter filter;
    QStringList got;
    for (Step &s : steps) {
        // Read only when takeMissingEnd() returns true and has filled it.
        cmd12_t end;
        if (s.timeout) {
            // Prints the masked position of the end record handed out, so the row states where the
            // missing end goes.
            got << (filter.takeMissingEnd(&end)
                        ? QStringLiteral("MissingEnd %1").arg(end.strseq & dstar::kPositionMask)
                        : QStringLiteral("NoEnd"));
            // Ended after the time-out as an owner would, so a later time-out of the same stream
            // owes nothing.
            filter.endStream();
        } else if (s.end) {
            filter.endStream();
        } else
            got << describe(filter.take(&s.record, callsign, 'B'));
    }
    QCOMPARE(got, decisions);
}

void GatewayStreamFilterTest::lastRecordBecomesTheEndFrame()
{
    GatewayStreamFilter filter;
    Step h = header(0x6201, "N1GW");
    filter.take(&h.record, "TWGW1", 'B');
    // 0x47 is the last-frame mark with position 7, and fill 0x33 shows which voice bytes take()
    // leaves as received.
    Step last = voice(0x6201, 0x47, 0x33);
    const GatewayStreamFilter::Decision d = filter.take(&last.record, "TWGW1", 'B');
    QCOMPARE(d.action, Action::LastVoice);
    // Voice bytes 0-2 and the slow data rewritten, the rest as received.
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(&last.record), gwvd::kVoiceCmd12Length).toHex(' '),
             QByteArray::fromHex("00000000" "0162" "47" "55c87a333333333333" "000000").toHex(' '));
    // A record that is not the last goes as received.
    Step other = voice(0x6201, 0x06, 0x33);
    // A copy of the whole record taken beforehand, to show that take() leaves a record that is not
    // the last untouched.
    const QByteArray before(reinterpret_cast<const char *>(&other.record), sizeof other.record);
    QCOMPARE(filter.take(&other.record, "TWGW1", 'B').action, Action::Voice);
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(&other.record), sizeof other.record), before);
}

void GatewayStreamFilterTest::missingEndRecord()
{
    // The stream's id and fixed fields, the last-frame mark, the end frame.
    GatewayStreamFilter filter;
    Step h = header(0x6201, "N1GW");
    // Nonzero fixed fields in the header, so the end record shows they are copied from it.
    h.record.strhdr = 0x20;
    h.record.orig[1] = 0x01;
    h.record.modid = 0x02;
    filter.take(&h.record, "TWGW1", 'B');
    // The last relayed position is 12, so the end goes at 13, which is 0x4d with the last mark.
    Step v = voice(0x6201, 12);
    filter.take(&v.record, "TWGW1", 'B');
    cmd12_t end;
    // Filled with 0xAA so any byte takeMissingEnd() did not write would show in the comparison.
    std::memset(&end, 0xAA, sizeof end);
    QVERIFY(filter.takeMissingEnd(&end));
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(&end), gwvd::kVoiceCmd12Length).toHex(' '),
             QByteArray::fromHex("20000102" "0162" "4d" "55c87a000000000000" "000000").toHex(' '));
    // The end is owed only once; after it has been taken, a second call returns false.
    QVERIFY(!filter.takeMissingEnd(&end));
}

void GatewayStreamFilterTest::streamHeaderAfterTheEnd()
{
    // The owner's lines name the stream by the header kept: whole while the
    // stream runs, MY[0] cleared once it has ended, the stream id kept.
    GatewayStreamFilter filter;
    // No stream runs before the first header.
    QVERIFY(!filter.streamActive());
    Step h = header(0x6201, "N1GW");
    filter.take(&h.record, "TWGW1", 'B');
    QVERIFY(filter.streamActive());
    QCOMPARE(QByteArray(filter.streamHeader().header.my, 8), QByteArray("N1GW    "));
    filter.endStream();
    QVERIFY(!filter.streamActive());
    // Only the first byte of MY is zeroed, and the rest of the header stays as received.
    QCOMPARE(QByteArray(filter.streamHeader().header.my, 8), QByteArray("\0" "1GW    ", 8));
    QCOMPARE(gwvd::streamId(filter.streamHeader()), 0x6201u);
}

// Runs the tests with a core application only, since the filter needs no GUI.
QTEST_GUILESS_MAIN(GatewayStreamFilterTest)
#include "tst_gatewaystreamfilter.moc"
