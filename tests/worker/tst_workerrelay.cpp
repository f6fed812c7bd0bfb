// The relay while linked: a transmission from the radio to the gateway, and
// the gateway module's streams to the radio with their filters. Name server
// on .121.1 of the process's loopback block, gateways on .121.2 and .3.
#include "testowner.h"

#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

QByteArray hex(const char *text)
{
    return QByteArray::fromHex(text);
}

QList<QByteArray> streamMessages(const QList<EmulatedAccessPoint::Message> &messages)
{
    QList<QByteArray> out;
    for (const auto &m : messages)
        if (m.startsWith(hex("2fa0")) || m.startsWith(hex("12c0")))
            out << m.bytes;
    return out;
}

radioheader_t gwHeader(const char *my, const char *rpt1 = "TWGW1  G", const char *rpt2 = "TWGW1  B")
{
    return RelayFixture::streamHeader(my, rpt1, rpt2);
}

// Frame n of a gateway stream: voice bytes of its own, the slow data of its position.
voiceframe_t gwFrame(int n)
{
    voiceframe_t f;
    for (int j = 0; j < 9; ++j)
        f.voice[j] = uchar(0x80 + (n * 9 + j) % 0x70);
    dstar::firstSuperframeSlowData(nullptr, n % dstar::kSuperframeFrames, f.data);
    return f;
}

// A header, frames 0 to frames-1 and, with last, a last frame.
QList<QByteArray> gwStream(quint16 id, const radioheader_t &h, int frames, bool last = true)
{
    QList<QByteArray> out{FakeGateway::headerPacket(id, h)};
    for (int n = 0; n < frames; ++n)
        out << FakeGateway::voicePacket(id, quint8(n % 21), gwFrame(n));
    if (last)
        out << FakeGateway::voicePacket(id, quint8((frames % 21) | 0x40), gwFrame(frames));
    return out;
}

// The header the gateway must get for the radio's N0CALL transmission.
radioheader_t gatewayHeader(const QByteArray &rpt1)
{
    radioheader_t h = RelayFixture::streamHeader("N0CALL", rpt1.constData(), "TWGW1  B");
    std::memcpy(h.mysuffix, "RUXA", 4);
    setHeaderCRC(&h, false);
    return h;
}

// What the access point must receive for it.
QByteArray deviceHeader(quint16 id, const radioheader_t &h)
{
    return radioHeaderMessage(h, id);
}

QByteArray deviceVoice(quint16 id, int seq, voiceframe_t f)
{
    QByteArray m = hex("12c0");
    m.append(char(id & 0xFF)).append(char(id >> 8)).append(char(seq)).append('\0');
    return m + QByteArray(reinterpret_cast<const char *>(&f), sizeof f);
}

QList<QByteArray> expectedOnDevice(quint16 id, const radioheader_t &h, int frames)
{
    QList<QByteArray> out{deviceHeader(id, h)};
    for (int n = 0; n < frames; ++n)
        out << deviceVoice(id, n % 21, gwFrame(n));
    voiceframe_t last = gwFrame(frames);
    last.voice[0] = 0x55;
    last.voice[1] = 0xC8;
    last.voice[2] = 0x7A;
    std::memset(last.data, 0, 3);
    out << deviceVoice(id, (frames % 21) | 0x40, last);
    return out;
}

} // namespace

class WorkerRelayTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase() { r.reset(); }
    void init();
    void cleanup();

    void voiceBeforeAnyHeader();
    void relayToRadio();
    void sources_data();
    void sources();
    void duplicates_data();
    void duplicates();
    void outsideSuperframe();
    void concurrentAndRepeatedHeaders_data();
    void concurrentAndRepeatedHeaders();
    void flushAtNewStream();
    void timeoutEndsStream();
    void endedStreamHasOneLastFrame();
    void relayQueueCapped();
    void replyWholeInRelayFlood();
    void radioToGateway();
    void headerToGateway_data();
    void headerToGateway();
    void recordsEveryDirection();

private:
    QList<QByteArray> deviceStream() { return streamMessages(r->f.ap.hostMessages()); }
    // Waits until the access point has had `count` stream messages.
    bool waitForDevice(int count)
    {
        return QTest::qWaitFor([&] { return deviceStream().size() >= count; }, 10000);
    }

    // The ended transmission of the stream id, or one InProgress if none ends in time.
    EmulatedAccessPoint::Transmission ended(quint16 id, int timeoutMs)
    {
        EmulatedAccessPoint::Transmission found;
        (void)QTest::qWaitFor([&] {
            for (const EmulatedAccessPoint::Transmission &t : r->f.ap.transmissions())
                if (t.header.mid(2, 2) == QByteArray(1, char(id & 0xFF)) + char(id >> 8))
                    found = t;
            return found.end != EmulatedAccessPoint::End::InProgress;
        }, timeoutMs);
        return found;
    }

    // Only a last frame (or the next header) ends the access point's
    // transmission, not its own time-out; init() sets it back.
    void longTransmitTimeout() { r->f.ap.setTransmitTimeout(60000); }

    // Stalled, the access point asks for nothing and reports nothing; once
    // stalled, what it sent before has been handled.
    void stallDevice(bool on)
    {
        r->f.ap.setStatusInterval(on ? 3600 * 1000 : 100);
        r->f.ap.setDataRequestsEnabled(!on);
        if (on) {
            StdoutCapture out;
            QVERIFY(r->f.sendFromDevice(out, QByteArray()));
        }
    }

    std::unique_ptr<RelayFixture> r;
};

void WorkerRelayTest::initTestCase()
{
    r = std::make_unique<RelayFixture>(TestNet::prefix(121));
    QVERIFY(r->start());
    StdoutCapture out;
    QVERIFY(r->link(out));
}

void WorkerRelayTest::init()
{
    r->f.sync();
    QCoreApplication::processEvents();
    r->f.ap.setTransmitTimeout(1000);
    r->f.ap.clearMessages();
    r->f.ap.clearTransmissions();
    r->f.owner.clearReports();
    r->gw1.clearPackets();
}

void WorkerRelayTest::cleanup()
{
    QCOMPARE(queueWarnings(), QStringList());
    // Every test leaves the link up.
    QCOMPARE(r->f.owner.ownerUiState(), 5);
}

void WorkerRelayTest::voiceBeforeAnyHeader()
{
    // Stream id 0 matches the history's empty header: nothing before a header is relayed.
    StdoutCapture out;
    QList<QByteArray> voices;
    for (int n = 0; n < 4; ++n)
        voices << FakeGateway::voicePacket(0, quint8(n), gwFrame(n));
    QVERIFY(r->fromGateway(out, r->gw1, voices));
    QTest::qWait(100);
    QCOMPARE(deviceStream(), QList<QByteArray>());
}

void WorkerRelayTest::relayToRadio()
{
    StdoutCapture out;
    const radioheader_t h = gwHeader("N1GW");
    QVERIFY(r->fromGateway(out, r->gw1, gwStream(0x5101, h, 25), 20));
    const QList<QByteArray> expected = expectedOnDevice(0x5101, h, 25);
    QVERIFY(waitForDevice(expected.size()));
    QCOMPARE(deviceStream(), expected);
    QVERIFY(r->f.ap.waitForTransmissions(1, 5000));
    QCOMPARE(int(r->f.ap.transmissions().first().end), int(EmulatedAccessPoint::End::LastFrame));

    const QStringList lines = out.lines();
    QVERIFY(lines.contains(QStringLiteral("new stream my (N1GW    /GW  ) ur (CQCQCQ  ) r1 (TWGW1  G) "
                                          "r2 (TWGW1  B) on gateway (TWGW1) module B")));
    QVERIFY(lines.contains(QStringLiteral("end stream my (N1GW    )")));
    QCOMPARE(r->f.owner.reports(QStringLiteral("updateCallsignDisplaySlot")),
             (QList<QVariantList>{{"N1GW    ", "GW  ", "CQCQCQ  ", "TWGW1  G", "TWGW1  B"},
                                  {QString(), QString(), QString(), QString(), QString()}}));
    const auto clocks = r->f.owner.reports(QStringLiteral("updateLCDClockStateSlot"));
    QVERIFY(clocks.contains(QVariantList{false, false, false, true, false}));
    QCOMPARE(clocks.last().value(3).toBool(), false);
}

void WorkerRelayTest::sources_data()
{
    QTest::addColumn<QByteArray>("rpt1");
    QTest::addColumn<QByteArray>("rpt2");
    QTest::addColumn<bool>("heard");
    QTest::addColumn<QString>("line"); // logged, when not empty

    QTest::newRow("RPT2 names the module") << QByteArray("TWGW1  G") << QByteArray("TWGW1  B") << true << QString();
    QTest::newRow("RPT1 names the module") << QByteArray("TWGW1  B") << QByteArray("DIRECT  ") << true << QString();
    QTest::newRow("prefix of the gateway") << QByteArray("TWGW12 B") << QByteArray("DIRECT  ") << true << QString();
    QTest::newRow("another module") << QByteArray("TWGW1  C") << QByteArray("TWGW1  G") << false << QString();
    QTest::newRow("another gateway") << QByteArray("W1AW   B") << QByteArray("W1AW   G") << false
                                     << QStringLiteral("unknown packet source rpt1 W1AW   B rpt2 W1AW   G");
}

void WorkerRelayTest::sources()
{
    QFETCH(QByteArray, rpt1);
    QFETCH(QByteArray, rpt2);
    QFETCH(bool, heard);
    QFETCH(QString, line);
    StdoutCapture out;
    const radioheader_t h = gwHeader("N1GW", rpt1.constData(), rpt2.constData());
    QVERIFY(r->fromGateway(out, r->gw1, gwStream(0x5201, h, 3)));
    if (heard) {
        QVERIFY(waitForDevice(5));
        QCOMPARE(deviceStream(), expectedOnDevice(0x5201, h, 3));
    } else {
        QTest::qWait(100);
        QCOMPARE(deviceStream(), QList<QByteArray>());
        QCOMPARE(r->f.owner.count(QStringLiteral("updateCallsignDisplaySlot")), 0);
    }
    const QStringList lines = out.lines();
    QCOMPARE(lines.contains(line), !line.isEmpty());
    if (line.isEmpty())
        QVERIFY(!lines.join('\n').contains(QLatin1String("unknown packet source")));
}

void WorkerRelayTest::duplicates_data()
{
    // Frame n of a stream at position n % 21: a talking stream's frames all
    // differ, a silent one's are the same every superframe. A last frame of
    // its own ends each stream.
    QTest::addColumn<bool>("silent");
    QTest::addColumn<QList<int>>("sent");
    QTest::addColumn<QList<int>>("relayed");
    QTest::addColumn<QList<int>>("dups"); // positions logged as "dup packet "

    auto range = [](int from, int to) {
        QList<int> out;
        for (int n = from; n <= to; ++n)
            out << n;
        return out;
    };
    QTest::newRow("repeat right after: dropped") << false << QList<int>{0, 1, 1, 2} << QList<int>{0, 1, 2}
                                                 << QList<int>{1};
    QTest::newRow("repeat after nine newer: dropped")
        << false << range(0, 10) + QList<int>{1} << range(0, 10) << QList<int>{1};
    QTest::newRow("repeat after ten newer: relayed")
        << false << range(0, 11) + QList<int>{1} << range(0, 11) + QList<int>{1} << QList<int>();
    QTest::newRow("same frame 21 records later: relayed") << true << range(0, 41) << range(0, 41) << QList<int>();
    QTest::newRow("210 silent frames: all relayed") << true << range(0, 209) << range(0, 209) << QList<int>();
    QList<int> twice = range(0, 20);
    for (int n = 21; n <= 41; ++n)
        twice << n << n;
    QTest::newRow("a superframe later, each twice: the copies dropped")
        << true << twice << range(0, 41) << range(0, 20);
}

void WorkerRelayTest::duplicates()
{
    QFETCH(bool, silent);
    QFETCH(QList<int>, sent);
    QFETCH(QList<int>, relayed);
    QFETCH(QList<int>, dups);
    StdoutCapture out;
    const quint16 id = 0x5301;
    const radioheader_t h = gwHeader("N1GW");
    auto frame = [&](int n) {
        if (!silent)
            return gwFrame(n);
        voiceframe_t f;
        std::memcpy(f.voice, quix::kSilenceFrame, 9);
        dstar::firstSuperframeSlowData(nullptr, n % 21, f.data);
        return f;
    };
    const int lastPosition = (sent.last() + 1) % 21;
    QList<QByteArray> d{FakeGateway::headerPacket(id, h)};
    for (int n : sent)
        d << FakeGateway::voicePacket(id, quint8(n % 21), frame(n));
    d << FakeGateway::voicePacket(id, quint8(0x40 | lastPosition), gwFrame(999));
    QVERIFY(r->fromGateway(out, r->gw1, d, 2));

    QList<QByteArray> expected{deviceHeader(id, h)};
    for (int n : relayed)
        expected << deviceVoice(id, n % 21, frame(n));
    voiceframe_t last = gwFrame(999);
    dstar::markEndFrame(&last);
    expected << deviceVoice(id, 0x40 | lastPosition, last);
    QVERIFY(waitForDevice(expected.size()));
    QTest::qWait(100);
    QCOMPARE(deviceStream(), expected);
    QStringList expectedDups;
    for (int p : dups)
        expectedDups << QStringLiteral("dup packet %1").arg(p);
    QCOMPARE(out.lines().filter(QRegularExpression(QStringLiteral("^dup packet "))), expectedDups);
}

void WorkerRelayTest::outsideSuperframe()
{
    // Positions 21 to 31 have no place in the history: dropped, one line a stream.
    StdoutCapture out;
    const quint16 id = 0x5401;
    const radioheader_t h = gwHeader("N1GW");
    QList<QByteArray> d{FakeGateway::headerPacket(id, h), FakeGateway::voicePacket(id, 0, gwFrame(0)),
                        FakeGateway::voicePacket(id, 25, gwFrame(1)), FakeGateway::voicePacket(id, 31, gwFrame(2)),
                        FakeGateway::voicePacket(id, 1, gwFrame(1)),
                        FakeGateway::voicePacket(id, 0x40 | 2, gwFrame(2))};
    QVERIFY(r->fromGateway(out, r->gw1, d));
    QList<QByteArray> expected{deviceHeader(id, h), deviceVoice(id, 0, gwFrame(0)), deviceVoice(id, 1, gwFrame(1))};
    voiceframe_t last = gwFrame(2);
    dstar::markEndFrame(&last);
    expected << deviceVoice(id, 0x42, last);
    QVERIFY(waitForDevice(expected.size()));
    QCOMPARE(deviceStream(), expected);
    QCOMPARE(out.lines().count(QStringLiteral("Dropping gateway voice records outside the superframe (position 25)")), 1);
    QVERIFY(!out.text().contains("(position 31)"));
}

void WorkerRelayTest::concurrentAndRepeatedHeaders_data()
{
    QTest::addColumn<bool>("zeroMy");
    QTest::newRow("MY a callsign") << false;
    QTest::newRow("MY opening with a zero byte") << true;
}

void WorkerRelayTest::concurrentAndRepeatedHeaders()
{
    QFETCH(bool, zeroMy);
    StdoutCapture out;
    const quint16 a = 0x5501, b = 0x5502;
    radioheader_t ha = gwHeader("N1GW");
    if (zeroMy) {
        ha.my[0] = 0;
        setHeaderCRC(&ha, false);
    }
    const radioheader_t hb = gwHeader("K2GW");
    QList<QByteArray> d{FakeGateway::headerPacket(a, ha), FakeGateway::headerPacket(a, ha)};
    d << FakeGateway::voicePacket(a, 0, gwFrame(0)) << FakeGateway::headerPacket(b, hb)
      << FakeGateway::voicePacket(b, 0, gwFrame(50)) << FakeGateway::headerPacket(a, ha)
      << FakeGateway::voicePacket(a, 1, gwFrame(1)) << FakeGateway::voicePacket(b, 1, gwFrame(51))
      << FakeGateway::voicePacket(a, 0x42, gwFrame(2));
    QVERIFY(r->fromGateway(out, r->gw1, d));
    const QList<QByteArray> expected = expectedOnDevice(a, ha, 2);
    QVERIFY(waitForDevice(expected.size()));
    QTest::qWait(100);
    QCOMPARE(deviceStream(), expected);
    const QString myA = zeroMy ? QString(QChar(0)) + QStringLiteral("1GW    ") : QStringLiteral("N1GW    ");
    const QString fields = QStringLiteral(") urcall (CQCQCQ  ) rpt1 (TWGW1  G) rpt2 (TWGW1  B)");
    const QStringList lines = out.lines();
    QCOMPARE(linesStartingWith(lines, {"ignoring concurrent", "active stream"}),
             (QStringList{"ignoring concurrent stream for module B from mycall (K2GW    " + fields,
                          "active stream on module B from mycall (" + myA + fields}));
    QCOMPARE(lines.count(QStringLiteral("new stream my (") + myA + "/GW  ) ur (CQCQCQ  ) r1 (TWGW1  G) r2 (TWGW1  B) "
                                                                     "on gateway (TWGW1) module B"),
             1);
}

void WorkerRelayTest::flushAtNewStream()
{
    // Messages still waiting for the device (the rest of a prompt, say) go
    // when a new stream comes; its header goes out at once.
    r->f.ap.setStatusInterval(3600 * 1000);
    {
        // The reports sent before it have been handled.
        StdoutCapture out;
        QVERIFY(r->f.sendFromDevice(out, QByteArray()));
    }
    int queued = 0;
    r->f.inWorker([&](TarnwickWorker *w) {
        QuixSerialDevice *d = TarnwickWorkerTestAccess::device(w);
        d->clearDataRequestCount();
        for (int n = 0; n < 5; ++n)
            d->queueTransmitPacket(quix::voiceMessage(0x7777, uchar(n), uchar(n), gwFrame(n)));
        queued = d->transmitQueueLength();
    });
    QCOMPARE(queued, 5);
    StdoutCapture out;
    const radioheader_t h = gwHeader("N1GW");
    QVERIFY(r->fromGateway(out, r->gw1, gwStream(0x5601, h, 3), 20));
    r->f.ap.setStatusInterval(100);
    const QList<QByteArray> expected = expectedOnDevice(0x5601, h, 3);
    QVERIFY(waitForDevice(expected.size()));
    QCOMPARE(deviceStream(), expected);
    QVERIFY(out.lines().contains(QStringLiteral("flushing 5 packets from transmit queue")));
}

void WorkerRelayTest::timeoutEndsStream()
{
    // The gateway falls silent mid-stream: at the time-out the radio gets a
    // last frame after the frames relayed, at the next position, and unkeys.
    // A recording keeps the end as it went to the radio.
    longTransmitTimeout();
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QFile file(dir.filePath(QStringLiteral("tarnwick.dvrec")));
    QVERIFY(file.open(QIODevice::ReadWrite | QIODevice::Truncate | QIODevice::Unbuffered));
    emit r->f.owner.startRecordingDVRecFileSignal(&file);
    StdoutCapture out;
    const quint16 id = 0x5701;
    const radioheader_t h = gwHeader("N1GW");
    QVERIFY(r->fromGateway(out, r->gw1, gwStream(id, h, 3, false), 20));
    const EmulatedAccessPoint::Transmission t = ended(id, 10000);
    QVERIFY(out.lines().contains(QStringLiteral("timeout stream my (N1GW    )")));
    emit r->f.owner.stopRecordingDVRecFileSignal();
    QVERIFY(r->f.owner.waitFor(QStringLiteral("stoppedRecordingDVRecFileSlot")));
    file.seek(0);
    const QList<QByteArray> lines = file.readAll().trimmed().split('\n');
    QCOMPARE(lines.size(), 6); // the file's first line, the header, three frames, the end
    QCOMPARE(lines.last().mid(dvrec::kRecordPartStart, 27), QByteArray("i2a:20:0001:02:0157:43:vde:"));
    QCOMPARE(int(t.end), int(EmulatedAccessPoint::End::LastFrame));
    const QList<QByteArray> expected =
        expectedOnDevice(id, h, 3).mid(0, 4) + QList<QByteArray>{deviceVoice(id, 0x43, dstar::kEndFrame)};
    QCOMPARE(t.frames, expected.mid(1));
    QCOMPARE(deviceStream(), expected);
    QVERIFY(r->f.owner.waitFor(QStringLiteral("updateCallsignDisplaySlot"), 2));
    // The clock is reported after the display, by the same handler.
    r->f.sync();
    QCOMPARE(r->f.owner.reports(QStringLiteral("updateCallsignDisplaySlot")).last(),
             (QVariantList{QString(), QString(), QString(), QString(), QString()}));
    QCOMPARE(r->f.owner.reports(QStringLiteral("updateLCDClockStateSlot")).last().value(3).toBool(), false);
    // A new stream is heard after it.
    const radioheader_t h2 = gwHeader("K2GW");
    QVERIFY(r->fromGateway(out, r->gw1, gwStream(0x5702, h2, 1)));
    QVERIFY(waitForDevice(8));
    QCOMPARE(deviceStream().mid(5), expectedOnDevice(0x5702, h2, 1));
    QCOMPARE(int(ended(0x5702, 5000).end), int(EmulatedAccessPoint::End::LastFrame));
}

void WorkerRelayTest::endedStreamHasOneLastFrame()
{
    // A stream that ended with its own last record, then a straggler of its
    // id (relayed, the timer started again): its time-out sends no end.
    longTransmitTimeout();
    StdoutCapture out;
    const quint16 id = 0x5711;
    const radioheader_t h = gwHeader("N1GW");
    QVERIFY(r->fromGateway(out, r->gw1, gwStream(id, h, 3) << FakeGateway::voicePacket(id, 4, gwFrame(50))));
    QVERIFY(waitForLine(out, QStringLiteral("timeout stream my (") + QChar(0) + QStringLiteral("1GW    )"), 5000));
    // Nothing left waiting; a message written behind the time-out marks how
    // far the access point has read.
    int queued = -1;
    r->f.inWorker([&](TarnwickWorker *w) {
        QuixSerialDevice *d = TarnwickWorkerTestAccess::device(w);
        queued = d->transmitQueueLength();
        quix_t *marker = quix::voiceMessage(0x5A5A, 0, 0, gwFrame(0));
        d->writePacket(marker);
        delete[] marker;
    });
    QCOMPARE(queued, 0);
    QVERIFY(r->f.ap.waitForBytes(hex("12c05a5a"), 5000));
    QList<QByteArray> expected = expectedOnDevice(id, h, 3);
    expected << deviceVoice(id, 4, gwFrame(50));
    QCOMPARE(deviceStream().mid(0, expected.size()), expected);
    QCOMPARE(deviceStream().size(), expected.size() + 1);
    QCOMPARE(int(ended(id, 5000).end), int(EmulatedAccessPoint::End::LastFrame));
}

void WorkerRelayTest::relayQueueCapped()
{
    // A device that takes nothing: the relay keeps the newest frames only.
    // The gateway then falls silent: the last frame goes behind all of them.
    longTransmitTimeout();
    stallDevice(true);
    StdoutCapture out;
    const quint16 id = 0x5801;
    QList<QByteArray> d{FakeGateway::headerPacket(id, gwHeader("N1GW"))};
    for (int n = 0; n < 400; ++n)
        d << FakeGateway::voicePacket(id, quint8(n % 21), gwFrame(n));
    QVERIFY(r->fromGateway(out, r->gw1, d, 1));
    int queued = 0;
    r->f.inWorker([&](TarnwickWorker *w) { queued = TarnwickWorkerTestAccess::device(w)->transmitQueueLength(); });
    QVERIFY(queued > 0);
    QVERIFY(queued <= 250);
    QCOMPARE(out.lines().count(QStringLiteral("Device is not taking the gateway stream, dropping its oldest frames")), 1);
    QVERIFY(waitForLine(out, QStringLiteral("timeout stream my (N1GW    )"), 5000));
    stallDevice(false);
    const EmulatedAccessPoint::Transmission t = ended(id, 20000);
    QCOMPARE(int(t.end), int(EmulatedAccessPoint::End::LastFrame));
    QCOMPARE(t.dropped, 0);
    QCOMPARE(int(t.frames.size()), queued + 1);
    QCOMPARE(t.frames.at(queued - 1), deviceVoice(id, 399 % 21, gwFrame(399)));
    QCOMPARE(t.frames.last(), deviceVoice(id, 0x40 | (400 % 21), dstar::kEndFrame));
}

void WorkerRelayTest::replyWholeInRelayFlood()
{
    // The access point stalls during a relayed stream; the station's reply
    // waits behind the stream's header, then the stream floods the queue.
    stallDevice(true);
    StdoutCapture out;
    const quint16 id = 0x5811;
    const radioheader_t h = gwHeader("N1GW");
    QVERIFY(r->fromGateway(out, r->gw1, {FakeGateway::headerPacket(id, h)}));
    QVERIFY(r->radio(out, "CQCQCQ  "));
    QVERIFY(out.lines().contains(QStringLiteral("Sent transmission response to radio")));
    QList<QByteArray> flood;
    for (int n = 0; n < 300; ++n)
        flood << FakeGateway::voicePacket(id, quint8(n % 21), gwFrame(n));
    QVERIFY(r->fromGateway(out, r->gw1, flood, 1));
    QCOMPARE(out.lines().count(QStringLiteral("Device is not taking the gateway stream, dropping its oldest frames")), 1);
    stallDevice(false);

    // The reply goes out whole, header, 20 frames and its end, under its own stream id.
    const auto reply = [&] {
        for (const EmulatedAccessPoint::Transmission &t : r->f.ap.transmissions())
            if (transmissionMy(t) == "N0CALL  ")
                return t;
        return EmulatedAccessPoint::Transmission();
    };
    QVERIFY(QTest::qWaitFor([&] { return reply().end != EmulatedAccessPoint::End::InProgress; }, 10000));
    const EmulatedAccessPoint::Transmission t = reply();
    QCOMPARE(int(t.end), int(EmulatedAccessPoint::End::LastFrame));
    QCOMPARE(t.frames.size(), 20);
    for (const QByteArray &frame : t.frames)
        QCOMPARE(frame.mid(2, 2).toHex(), t.header.mid(2, 2).toHex());
    QCOMPARE(transmissionText(t), QByteArray("Linked to TWGW1 B   "));
    // What is left of the stream is no longer wanted; it ends by its time-out.
    r->f.inWorker([](TarnwickWorker *w) { TarnwickWorkerTestAccess::device(w)->flushTransmitQueue(0); });
    QVERIFY(waitForLine(out, QStringLiteral("timeout stream my (N1GW    )"), 5000));
}

void WorkerRelayTest::radioToGateway()
{
    StdoutCapture out;
    r->f.ap.injectTransmission(radioHeader("N0CALL", "CQCQCQ  "), EmulatedAccessPoint::testFrames(30), true, 0x4D21);
    QVERIFY(r->f.ap.waitForInjectionDone(5000));
    QVERIFY(waitForLine(out, QStringLiteral("Finished transmitting to gateway, 32 packets sent on stream 4d21")));
    QVERIFY(out.lines().contains(QStringLiteral("Transmitting to gateway (CQCQCQ  )")));
    QVERIFY(QTest::qWaitFor([&] { return r->gw1.voiceDataPackets().size() >= 36; }, 5000));
    const QList<FakeGateway::Packet> packets = r->gw1.voiceDataPackets();
    QCOMPARE(packets.size(), 36);

    // Five copies of the header, the radio's stream id (its fields: headerToGateway).
    const QByteArray header = FakeGateway::headerPacket(0x4D21, gatewayHeader("N0CALL B"));
    for (int i = 0; i < 5; ++i)
        QCOMPARE(packets[i].data.toHex(), header.toHex());

    const QList<voiceframe_t> frames = EmulatedAccessPoint::testFrames(30) + QList<voiceframe_t>{dstar::kEndFrame};
    for (int i = 0; i < frames.size(); ++i) {
        const quint8 seq = quint8(i % 21) | (i == 30 ? 0x40 : 0);
        QCOMPARE(packets[5 + i].data.toHex(), FakeGateway::voicePacket(0x4D21, seq, frames[i]).toHex());
    }
    // Voice leaves at least 15 ms apart (the kernel's arrival times keep the
    // sender's spacing whenever the fake gateway gets to read them).
    for (int i = 6; i < packets.size(); ++i) {
        QVERIFY(packets[i].arrivalNs > 0);
        QVERIFY2(packets[i].arrivalNs - packets[i - 1].arrivalNs >= 15000000 - 100000,
                 qPrintable(QString::number(packets[i].arrivalNs - packets[i - 1].arrivalNs)));
    }
    QVERIFY(r->f.owner.reports(QStringLiteral("updateLCDClockStateSlot"))
                .contains(QVariantList{true, true, false, false, false}));
}

void WorkerRelayTest::headerToGateway_data()
{
    QTest::addColumn<QString>("station");
    QTest::addColumn<QByteArray>("rpt1");
    QTest::newRow("6 characters, padded") << "N0CALL" << QByteArray("N0CALL B");
    QTest::newRow("3 characters, padded") << "K1A" << QByteArray("K1A    B");
    QTest::newRow("8 characters, cut") << "AB1CDEFG" << QByteArray("AB1CDEFB");
}

void WorkerRelayTest::headerToGateway()
{
    // What a reflector takes: RPT1 the station with the module letter, the
    // suffix in capitals; MY as the radio sent it.
    QFETCH(QString, station);
    QFETCH(QByteArray, rpt1);
    r->f.owner.setCallsign(station);
    StdoutCapture out;
    const bool handled = r->radio(out, "XYZ     ");
    r->f.owner.setCallsign(QStringLiteral("N0CALL"));
    QVERIFY(handled);
    QVERIFY(QTest::qWaitFor([&] { return r->gw1.voiceDataPackets().size() >= 6; }, 5000));
    const QByteArray sent = r->gw1.voiceDataPackets().first().data;
    QCOMPARE(sent.mid(2, 15).toHex(), QByteArray("445356541000810020000102214d80"));
    QCOMPARE(sent.mid(17, 39), QByteArray("\0\0\0TWGW1  B", 11) + rpt1 + "CQCQCQ  N0CALL  RUXA");
    QCOMPARE(sent.toHex(), FakeGateway::headerPacket(0x4D21, gatewayHeader(rpt1)).toHex());
}

void WorkerRelayTest::recordsEveryDirection()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    auto *file = new QFile(dir.filePath(QStringLiteral("tarnwick.dvrec")));
    QVERIFY(file->open(QIODevice::ReadWrite | QIODevice::Truncate | QIODevice::Unbuffered));
    emit r->f.owner.startRecordingDVRecFileSignal(file);
    StdoutCapture out;
    // To the gateway (a2i), from it (i2a), a command that stays here (a2a).
    QVERIFY(r->f.sendFromDevice(out, radioHeaderMessage(radioHeader("N0CALL", "XYZ     "))
                                         + radioVoiceMessage(EmulatedAccessPoint::testFrames(1).first(), 0)
                                         + radioVoiceMessage(dstar::kEndFrame, 1)));
    QVERIFY(r->fromGateway(out, r->gw1, gwStream(0x5901, gwHeader("N1GW"), 2)));
    QVERIFY(r->f.sendFromDevice(out, radioHeaderMessage(radioHeader("N0CALL", "RuxaABCL"))
                                         + radioVoiceMessage(dstar::kEndFrame, 0)));
    emit r->f.owner.stopRecordingDVRecFileSignal();
    QVERIFY(r->f.owner.waitFor(QStringLiteral("stoppedRecordingDVRecFileSlot")));
    file->seek(0);
    const QList<QByteArray> lines = file->readAll().split('\n');
    file->close();
    delete file;
    QStringList kinds;
    for (const QByteArray &l : lines.mid(1))
        if (!l.isEmpty())
            kinds << QString::fromLatin1(l.mid(dvrec::kRecordPartStart, 3) + l.mid(dvrec::kRecordPartStart + 22, 5));
    QCOMPARE(kinds, (QStringList{"a2i:hdr:", "a2i:vd :", "a2i:vde:", "i2a:hdr:", "i2a:vd :", "i2a:vd :",
                                 "i2a:vde:", "a2a:hdr:", "a2a:vde:"}));
    // The records of our own carry our fixed fields and the radio's stream id.
    QByteArray last;
    for (const QByteArray &l : lines)
        if (!l.isEmpty())
            last = l;
    QCOMPARE(last.mid(dvrec::kRecordPartStart, 23), QByteArray("a2a:20:0001:02:214d:40:"));
}

QTEST_GUILESS_MAIN(WorkerRelayTest)
#include "tst_workerrelay.moc"
