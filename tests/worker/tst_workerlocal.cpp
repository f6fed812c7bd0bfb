// Transmissions from the radio without a gateway: the callsign lock and the
// simplex rule, the end of a stream, the echo test, the status reply and the
// UR commands that need no link. Name server on .120.1 of the process's loopback block.
#include "testowner.h"

#include <QtTest>

#include <memory>

namespace {

// Turns hex text into bytes, so the test can write message prefixes and data bytes as short
// strings.
QByteArray hex(const char *text)
{
    return QByteArray::fromHex(text);
}

// A header is recognised by its first two bytes alone; nothing else in the message is checked.
bool isHeaderMessage(const EmulatedAccessPoint::Message &m)
{
    return m.startsWith(hex("2fa0"));
}

// A voice message is recognised by its first two bytes alone, the same way as a header.
bool isVoiceMessage(const EmulatedAccessPoint::Message &m)
{
    return m.startsWith(hex("12c0"));
}

// The stream messages (headers and voice) among messages, in order.
QList<QByteArray> streamMessages(const QList<EmulatedAccessPoint::Message> &messages)
{
    // Only the raw bytes are kept, dropping fields such as the time, so the list compares directly
    // with expectedReply's.
    QList<QByteArray> out;
    for (const auto &m : messages)
        if (isHeaderMessage(m) || isVoiceMessage(m))
            out << m.bytes;
    return out;
}

// The marker's lines (and its dump) are logged by the reader thread, so it may come before
// lines the worker logs for the messages ahead of it.
QStringList withoutMarker(QStringList lines)
{
    // Every copy of the marker line and its three-byte dump is removed, so index searches such as
    // the one for "New local RF stream:" only see lines the worker logged.
    lines.removeAll(WorkerFixture::markerLine());
    lines.removeAll(QStringLiteral("  0x0000: 03 e0 00                                          |...             |"));
    return lines;
}

// A frame of the radio's transmission that is not its last.
voiceframe_t talk(int n)
{
    // testFrames(n + 1) gives frames 0 to n, and the last of them is frame n; talk(3) is the
    // fourth of four frames.
    return EmulatedAccessPoint::testFrames(n + 1).last();
}

// The reply transmission as the access point must receive it, built from the
// wire layout alone: header, positions 0-17, 0x13 and the last (0x44).
QList<QByteArray> expectedReply(quint16 streamId, const QByteArray &my, int flag, const QByteArray &text20,
                                const char *soundHex)
{
    radioheader_t h;
    // The three flag bytes are packed into one int, low byte first: 0x030201 gives flag1 = 0x01,
    // flag2 = 0x02 and flag3 = 0x03.
    h.flag1 = uchar(flag);
    h.flag2 = uchar(flag >> 8);
    h.flag3 = uchar(flag >> 16);
    std::memcpy(h.rpt2, "DIRECT  ", 8);
    std::memcpy(h.rpt1, "DIRECT  ", 8);
    std::memcpy(h.ur, "CQCQCQ  ", 8);
    // MY is padded with blanks and only eight bytes are copied, so an empty callsign gives eight
    // blanks.
    std::memcpy(h.my, my.leftJustified(8, ' ').constData(), 8);
    std::memcpy(h.mysuffix, "Ruxa", 4);
    // The CRC is set after every field, so it covers all of them.
    setHeaderCRC(&h, false);
    // The header comes first and carries the same stream id as every voice message after it.
    QList<QByteArray> out{radioHeaderMessage(h, streamId)};

    // XORed into the three data bytes at positions 1 to 8, the ones that carry the text.
    const QByteArray scrambler = hex("704f93");
    // Voice bytes for each position that has no sound, including 0x13.
    const char *silence = "9e8d3288261a3f61e8";
    // Layout: prefix, stream id low byte first, position, counter, nine voice bytes, three data
    // bytes. For id 0x1234 at position 5 the message begins 12 c0 34 12 05 05.
    auto message = [&](int position, int counter, const char *voiceHex, QByteArray data) {
        QByteArray m = hex("12c0");
        m.append(char(streamId & 0xFF)).append(char(streamId >> 8)).append(char(position)).append(char(counter));
        return m + hex(voiceHex) + data;
    };
    // d is taken by value, so the caller's bytes stay unchanged; it needs at least three bytes.
    auto scrambled = [&](QByteArray d) {
        for (int i = 0; i < 3; ++i)
            d[i] = char(d[i] ^ scrambler[i]);
        return d;
    };
    // Positions 0 to 17, and each counter equals its position.
    for (int n = 0; n <= 17; ++n) {
        QByteArray data;
        if (n == 0) {
            // Position 0 has fixed data bytes.
            data = hex("552d16");
        } else if (n <= 8) {
            // The 20 characters go out in four blocks of five. An odd position sends 0x40 + block
            // and two characters; the even one after it sends the next three. For example,
            // position 5 sends 0x42 and text20[10..11], and position 6 sends text20[12..14].
            const int block = (n - 1) / 2;
            data = n % 2 ? QByteArray(1, char(0x40 + block)) + text20.mid(block * 5, 2)
                         : text20.mid(block * 5 + 2, 3);
            data = scrambled(data);
        } else {
            // Positions 9 to 17 share one fixed data pattern.
            data = hex("1629f5");
        }
        // A sound replaces silence only at positions 1 to 10; position 0 and positions 11 to 17
        // stay silent.
        out << message(n, n, soundHex && n >= 1 && n <= 10 ? soundHex : silence, data);
    }
    // Position and counter 0x13 come straight after 17.
    out << message(0x13, 0x13, silence, hex("555555"));
    // Only in the last message do position and counter differ: position 0x44, counter 0x14.
    out << message(0x44, 0x14, "55c87a000000000000", hex("000000"));
    return out;
}

} // namespace

// All tests share one fixture and one open device. init resets the owner's state before each test,
// and cleanup fails any test that left queue warnings.
class WorkerLocalTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase() { f.reset(); }
    void init();
    // Runs after every test function, so a warning is charged to the test that caused it.
    void cleanup() { QCOMPARE(queueWarnings(), QStringList()); }

    void callsignLock_data();
    void callsignLock();
    void streamEndsAndLateFrames();
    void headerWithZeroMy();
    void unforwardedRecordsCarryFixedFields();
    void commandsWithoutLink_data();
    void commandsWithoutLink();
    void echoTestByteForByte();
    void echoCaptureCapped();
    void statusReply_data();
    void statusReply();
    void replyForms_data();
    void replyForms();
    void closedDeviceGetsNothing_data();
    void closedDeviceGetsNothing();

private:
    // The stream messages the host sends from now until `count` voice messages came.
    QList<QByteArray> hostStreamUntil(int from, int count);

    // Created in initTestCase and destroyed in cleanupTestCase, so the worker and device live
    // across all tests.
    std::unique_ptr<WorkerFixture> f;
};

void WorkerLocalTest::initTestCase()
{
    // The status reports stay on: the first of them after something is
    // queued starts the device's transmission.
    f = std::make_unique<WorkerFixture>(TestNet::address(120, 1));
    // If start fails, QVERIFY returns before the device is opened.
    QVERIFY(f->start());
    QVERIFY(f->openDevice());
}

void WorkerLocalTest::init()
{
    // Every test begins with callsign N0CALL, no link and UI state 3; tests that change these rely
    // on this reset.
    f->owner.setCallsign(QStringLiteral("N0CALL"));
    f->owner.setConnectedTo(QString());
    f->owner.setUiState(3);
    // The lock is cleared with the same signal callsignLock uses to set it, so a locked row does
    // not carry over.
    emit f->owner.callsignLockedSignal(false);
    // Messages, transmissions and reports are cleared only after settle, so whatever the reset
    // itself causes is never seen by a test.
    QVERIFY(f->settle());
    f->ap.clearMessages();
    f->ap.clearTransmissions();
    f->owner.clearReports();
}

QList<QByteArray> WorkerLocalTest::hostStreamUntil(int from, int count)
{
    // The wait's result is not checked. On a time-out the messages so far are returned, and the
    // caller's comparison is what fails.
    f->ap.waitForMessages([](const EmulatedAccessPoint::Message &m) { return isVoiceMessage(m); }, count, 10000);
    return streamMessages(f->ap.hostMessages().mid(from));
}

void WorkerLocalTest::callsignLock_data()
{
    QTest::addColumn<QString>("station");
    QTest::addColumn<QByteArray>("my");
    QTest::addColumn<QByteArray>("rpt2");
    QTest::addColumn<bool>("locked");
    QTest::addColumn<bool>("accepted");

    const QByteArray direct("DIRECT  ");
    // Rows trace the lock rule. A five-letter station accepts blanks or a letter in the eighth
    // place, but not a sixth letter. Seven letters accept any eighth. Eight letters must all
    // match. Case counts, and an empty station rejects.
    QTest::newRow("5 chars, blanks") << "N0ABC" << QByteArray("N0ABC   ") << direct << true << true;
    QTest::newRow("5 chars, sixth char") << "N0ABC" << QByteArray("N0ABCD  ") << direct << true << false;
    QTest::newRow("5 chars, suffix letter") << "N0ABC" << QByteArray("N0ABC  P") << direct << true << true;
    QTest::newRow("6 chars, seventh char") << "N0ABCD" << QByteArray("N0ABCDE ") << direct << true << false;
    QTest::newRow("7 chars, any eighth") << "N0ABCDE" << QByteArray("N0ABCDEX") << direct << true << true;
    QTest::newRow("8 chars") << "N0ABCDEF" << QByteArray("N0ABCDEF") << direct << true << true;
    QTest::newRow("8 chars, last differs") << "N0ABCDEF" << QByteArray("N0ABCDEG") << direct << true << false;
    QTest::newRow("blank after first") << "N ABC" << QByteArray("N XYZ   ") << direct << true << true;
    QTest::newRow("blank after first, MY not") << "N ABC" << QByteArray("NXABC   ") << direct << true << false;
    QTest::newRow("case differs") << "n0abc" << QByteArray("N0ABC   ") << direct << true << false;
    QTest::newRow("empty station") << "" << QByteArray("N0ABC   ") << direct << true << false;
    // When unlocked, any MY passes the callsign check.
    QTest::newRow("unlocked, other call") << "N0ABC" << QByteArray("W1AW    ") << direct << false << true;
    // An RPT2 other than DIRECT is refused by the simplex rule even when unlocked, and it is not
    // counted as accepted.
    QTest::newRow("repeater RPT2") << "N0ABC" << QByteArray("N0ABC   ") << QByteArray("W1AW   G") << false << false;
}

void WorkerLocalTest::callsignLock()
{
    QFETCH(QString, station);
    QFETCH(QByteArray, my);
    QFETCH(QByteArray, rpt2);
    QFETCH(bool, locked);
    QFETCH(bool, accepted);
    f->owner.setCallsign(station);
    emit f->owner.callsignLockedSignal(locked);
    // XYZ is no command, so an accepted header ends in "Unknown command". That line is the test's
    // sign of acceptance.
    radioheader_t h = radioHeader(QStringLiteral("N0CALL"), "XYZ     ");
    std::memcpy(h.my, my.constData(), 8);
    std::memcpy(h.rpt2, rpt2.constData(), 8);
    StdoutCapture out;
    // An end frame right after the header closes the stream in the same write.
    QVERIFY(f->sendFromDevice(out, radioHeaderMessage(h) + radioVoiceMessage(dstar::kEndFrame, 1)));
    const QStringList lines = out.lines();
    QCOMPARE(lines.contains(QStringLiteral("Unknown command (XYZ     )")), accepted);
    // The lock notice appears only when the lock is on and MY was refused.
    QCOMPARE(lines.contains(QStringLiteral("Ignoring non-station callsign while locked")), locked && !accepted);
    QCOMPARE(lines.contains(QStringLiteral(
                 "Ignoring transmission from radio not in simplex mode.  RPT1/RPT2 must be set to DIRECT.")),
             rpt2 != "DIRECT  ");
    // %8.8s right-aligns the station in eight places, so "N0ABC" prints as "   N0ABC"; MY prints
    // as its eight bytes.
    if (locked)
        QVERIFY(lines.contains(QString::asprintf("Checking callsign (%s) against station call (%8.8s)",
                                                 my.constData(), station.toLatin1().constData())));
    // A rejected header starts nothing: no display, no clock.
    QCOMPARE(f->owner.count(QStringLiteral("updateCallsignDisplaySlot")) > 0, accepted);
}

void WorkerLocalTest::streamEndsAndLateFrames()
{
    StdoutCapture out;
    // Frames before any header: one notice for all of them (a frame of a
    // stream first, so no notice is pending from before).
    QVERIFY(f->sendFromDevice(out, radioHeaderMessage(radioHeader("N0CALL", "XYZ     "))
                                       + radioVoiceMessage(dstar::kEndFrame, 0)));
    // The earlier lines are discarded, so the count below sees only the three frames that have no
    // header.
    out.take();
    QVERIFY(f->sendFromDevice(out, radioVoiceMessage(talk(1), 1) + radioVoiceMessage(talk(2), 2)
                                       + radioVoiceMessage(talk(3), 3)));
    // Three orphan frames give one notice, not three.
    QCOMPARE(out.lines().count(QStringLiteral("Dropping extra voice/data packets")), 1);

    // Slow data 00 00 00 ends the stream even without the end pattern; the
    // gateway record then has no last-frame mark.
    out.take();
    voiceframe_t quiet = talk(4);
    // Clears the three slow-data bytes of frame 4, which is not an end pattern.
    std::memset(quiet.data, 0, 3);
    QVERIFY(f->sendFromDevice(out, radioHeaderMessage(radioHeader("N0CALL", "XYZ     ")) + radioVoiceMessage(talk(1), 1)
                                       + radioVoiceMessage(quiet, 2) + radioVoiceMessage(talk(3), 3)));
    QStringList lines = out.lines();
    QVERIFY(lines.contains(QStringLiteral("Local RF stream end")));
    // Frame 3, arriving after the quiet frame ended the stream, is dropped with one notice.
    QCOMPARE(lines.count(QStringLiteral("Dropping extra voice/data packets")), 1);
    QByteArray record;
    f->inWorker([&](TarnwickWorker *w) { record = TarnwickWorkerTestAccess::gatewayVoicePacket(w); });
    // Byte 14 holds the counter plus 0x40 on a last frame. The quiet frame had counter 2, giving
    // plain 0x02.
    QCOMPARE(uchar(record[14]), uchar(0x02));

    // The end pattern with slow data 00 00 00 is marked as the last frame.
    QVERIFY(f->sendFromDevice(out, radioHeaderMessage(radioHeader("N0CALL", "XYZ     "))
                                       + radioVoiceMessage(dstar::kEndFrame, 5)));
    f->inWorker([&](TarnwickWorker *w) { record = TarnwickWorkerTestAccess::gatewayVoicePacket(w); });
    // End frame with counter 5: 0x40 | 5 = 0x45.
    QCOMPARE(uchar(record[14]), uchar(0x45));

    // Two seconds without a frame end the stream; a frame after that is dropped.
    out.take();
    QVERIFY(f->sendFromDevice(out, radioHeaderMessage(radioHeader("N0CALL", "XYZ     ")) + radioVoiceMessage(talk(1), 1)));
    // The five-second wait leaves margin over the two-second stream time-out.
    QVERIFY(waitForLine(out, QStringLiteral("Local RF stream packet timeout"), 5000));
    QVERIFY(f->sendFromDevice(out, radioVoiceMessage(talk(2), 2)));
    lines = linesStartingWith(out.lines(), {"Local RF", "Unknown command", "Dropping"});
    // From the time-out on, the command check at the stream's end comes before the late frame is
    // dropped.
    QCOMPARE(lines.mid(lines.indexOf(QStringLiteral("Local RF stream packet timeout"))),
             (QStringList{"Local RF stream packet timeout", "Unknown command (XYZ     )",
                          "Dropping extra voice/data packets"}));
    // The clock: receiving while the stream ran, all clear at its end.
    const auto clocks = f->owner.reports(QStringLiteral("updateLCDClockStateSlot"));
    QVERIFY(!clocks.isEmpty());
    // The clock's five values are all false once the stream ends, and at least one report had the
    // second value set while it ran.
    QCOMPARE(clocks.last(), (QVariantList{false, false, false, false, false}));
    QVERIFY(clocks.contains(QVariantList{false, true, false, false, false}));
}

void WorkerLocalTest::headerWithZeroMy()
{
    // MY opening with a zero byte is still a stream: its frames are not dropped.
    radioheader_t h = radioHeader("N0CALL", "XYZ     ");
    // A zero first byte in MY must not make the header count as missing.
    h.my[0] = 0;
    StdoutCapture out;
    QVERIFY(f->sendFromDevice(out, radioHeaderMessage(h) + radioVoiceMessage(talk(1), 1)
                                       + radioVoiceMessage(dstar::kEndFrame, 2)));
    const QStringList lines = out.lines();
    QVERIFY(!lines.contains(QStringLiteral("Dropping extra voice/data packets")));
    QVERIFY(!lines.contains(QStringLiteral("Skipping stream with no header")));
    QVERIFY(lines.contains(QStringLiteral("Local RF stream end")));
    // The stream still reaches the command check at its end.
    QVERIFY(lines.contains(QStringLiteral("Unknown command (XYZ     )")));
}

void WorkerLocalTest::unforwardedRecordsCarryFixedFields()
{
    StdoutCapture out;
    // Stream id 0x1234 on both header and end frame, so it shows in the record.
    QVERIFY(f->sendFromDevice(out, radioHeaderMessage(radioHeader("N0CALL", "XYZ     "), 0x1234)
                                       + radioVoiceMessage(dstar::kEndFrame, 0, 0x1234)));
    QByteArray record;
    f->inWorker([&](TarnwickWorker *w) { record = TarnwickWorkerTestAccess::gatewayVoicePacket(w); });
    // "DSVT", voice, 00 81 00, then 20 00 01 02 as in every record of ours.
    QCOMPARE(record.left(15).toHex(), QByteArray("445356542000810020000102341240"));
}

void WorkerLocalTest::commandsWithoutLink_data()
{
    QTest::addColumn<QByteArray>("ur");
    QTest::addColumn<QStringList>("atHeader"); // the line after the header print, if any
    QTest::addColumn<QStringList>("atEnd");    // lines after "Local RF stream end", in this order
    QTest::addColumn<QByteArray>("prompt");    // the text of the prompt the radio hears

    // Ruxa with an unknown last letter is neither linked nor run.
    QTest::newRow("device command unknown") << QByteArray("Ruxa   X")
        << QStringList{"Ignoring transmit while not connected (Ruxa   X)"}
        << QStringList{"Processing command (Ruxa   X)", "Unknown command (Ruxa   X)"} << QByteArray();
    QTest::newRow("device command ending in L") << QByteArray("RuxaABCL")
        << QStringList{"Starting Link request (RuxaABCL)"}
        << QStringList{"Processing command (RuxaABCL)", "Unknown command (RuxaABCL)"} << QByteArray();
    QTest::newRow("identification") << QByteArray("Ruxa   I") << QStringList{"Starting ID request (Ruxa   I)"}
        << QStringList{"Processing command (Ruxa   I)"} << QByteArray("Not Linked          ");
    // Unlinking while unlinked still gives a spoken prompt.
    QTest::newRow("unlink, not linked") << QByteArray("       U") << QStringList{"Starting Unlink request (       U)"}
        << QStringList{"Disconnect requested", "Disconnect requested while not currently linked"}
        << QByteArray("Already unlinked    ");
    QTest::newRow("unknown gateway") << QByteArray("NOSUCH L") << QStringList{"Starting Link request (NOSUCH L)"}
        << QStringList{"Connect requested", "Connect requested to unknown gateway (NOSUCH)"}
        << QByteArray("Gateway unknown     ");
    // An empty prompt column means no stream message may reach the radio.
    QTest::newRow("no command") << QByteArray("XYZ     ") << QStringList{"Ignoring transmit while not connected (XYZ     )"}
        << QStringList{"Unknown command (XYZ     )"} << QByteArray();
}

void WorkerLocalTest::commandsWithoutLink()
{
    QFETCH(QByteArray, ur);
    QFETCH(QStringList, atHeader);
    QFETCH(QStringList, atEnd);
    QFETCH(QByteArray, prompt);
    StdoutCapture out;
    QVERIFY(f->sendFromDevice(out, radioHeaderMessage(radioHeader("N0CALL", ur)) + radioVoiceMessage(talk(1), 1)
                                       + radioVoiceMessage(dstar::kEndFrame, 2)));
    // The transmission went out in one write.
    qint64 endSentUs = 0;
    // The time of the last header the device sent marks the transmission; since it went out in one
    // write, that time stands for its end.
    for (const auto &m : f->ap.deviceMessages())
        if (isHeaderMessage(m))
            endSentUs = m.timeUs;
    QVERIFY(endSentUs > 0);
    const QStringList lines = withoutMarker(out.lines());
    // Indexes refer to the list without the marker, whose lines may arrive out of order.
    const int header = int(lines.indexOf(QStringLiteral("New local RF stream:")));
    QVERIFY(header >= 0);
    // The header print takes the lines that start with a blank or a field name.
    QStringList afterPrint;
    // Only "Starting" and "Ignoring" lines are kept, which skips the header print's field lines.
    for (int i = header + 1; i < lines.size(); ++i)
        if (lines[i].startsWith(QLatin1String("Starting")) || lines[i].startsWith(QLatin1String("Ignoring")))
            afterPrint << lines[i];
    QCOMPARE(afterPrint, atHeader);
    const int end = int(lines.indexOf(QStringLiteral("Local RF stream end")));
    QVERIFY(end >= 0);
    // The command's lines, in order; the player's own lines may come between.
    QStringList found;
    // Greedy in-order match: for atEnd {A, B} and lines A, X, B both are found, and other lines
    // are skipped.
    for (const QString &l : lines.mid(end + 1))
        if (found.size() < atEnd.size() && l == atEnd[found.size()])
            found << l;
    QCOMPARE(found, atEnd);

    if (prompt.isEmpty()) {
        // With no prompt, the host sent no header or voice at all.
        QCOMPARE(streamMessages(f->ap.hostMessages()), QList<QByteArray>());
    } else {
        // The prompt goes out under the station header with the command's text.
        QVERIFY(f->ap.waitForTransmissions(1, 10000));
        const EmulatedAccessPoint::Transmission t = f->ap.transmissions().first();
        QCOMPARE(transmissionMy(t), QByteArray("N0CALL  "));
        QCOMPARE(transmissionText(t), prompt);
        // The identification prompt must start at least 500000 µs after the header went out.
        if (ur == "Ruxa   I") // half a second after the transmission ended
            QVERIFY(t.startUs - endSentUs >= 500000);
    }
    // The heard-station display is blanked at the end.
    const auto displays = f->owner.reports(QStringLiteral("updateCallsignDisplaySlot"));
    // Five empty strings blank the display.
    QVERIFY(displays.contains(QVariantList{QString(), QString(), QString(), QString(), QString()}));
}

void WorkerLocalTest::echoTestByteForByte()
{
    StdoutCapture out;
    f->ap.injectTransmission(radioHeader("N0CALL", "Ruxa   E"), EmulatedAccessPoint::testFrames(30));
    QVERIFY(f->ap.waitForInjectionDone(5000));
    // The injected frames become a header plus 31 voice messages, 32 in all, and the echo must
    // match them byte for byte.
    QVERIFY(waitForLine(out, QStringLiteral("Playing (32) packets")));
    const QList<QByteArray> sent = streamMessages(f->ap.deviceMessages());
    QCOMPARE(sent.size(), 32);
    QCOMPARE(hostStreamUntil(0, 31), sent);
    QVERIFY(f->ap.waitForTransmissions(1, 5000));
    // The echo ends with a proper last frame, not by a time-out.
    QCOMPARE(int(f->ap.transmissions().first().end), int(EmulatedAccessPoint::End::LastFrame));
    // The command is on the clock from its header.
    QVERIFY(f->owner.waitForReport(QStringLiteral("updateLCDClockStateSlot"),
                                   QVariantList{false, true, false, false, true}));
}

void WorkerLocalTest::echoCaptureCapped()
{
    // A limit of ten packets makes the capture fill during the 30-frame transmission.
    f->inWorker([](TarnwickWorker *w) { TarnwickWorkerTestAccess::setEchoPacketLimit(w, 10); });
    StdoutCapture out;
    f->ap.injectTransmission(radioHeader("N0CALL", "Ruxa   E"), EmulatedAccessPoint::testFrames(30));
    QVERIFY(f->ap.waitForInjectionDone(5000));
    // Eleven is the ten kept packets plus the end frame.
    QVERIFY(waitForLine(out, QStringLiteral("Playing (11) packets")));
    // The limit is restored before any check, so a failing check cannot leave later tests capped
    // at ten.
    f->inWorker([](TarnwickWorker *w) { TarnwickWorkerTestAccess::setEchoPacketLimit(w, 9000); });
    QCOMPARE(out.lines().count(QStringLiteral("Echo test capture full, keeping the first 10 packets")), 1);
    // The first ten and the end.
    const QList<QByteArray> sent = streamMessages(f->ap.deviceMessages());
    // The header and nine voice messages, then the device's last message as the end.
    QCOMPARE(hostStreamUntil(0, 10), sent.mid(0, 10) + QList<QByteArray>{sent.last()});
}

void WorkerLocalTest::statusReply_data()
{
    QTest::addColumn<QString>("connectedTo");
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("not linked") << QString() << QByteArray("Not Linked          ");
    QTest::newRow("linked") << QStringLiteral("TWGW1 B") << QByteArray("Linked to TWGW1 B   ");
    // "Linked to TWGW1 B R/O" has 21 characters, so the final O is cut at 20.
    QTest::newRow("linked, read only") << QStringLiteral("TWGW1 B R/O") << QByteArray("Linked to TWGW1 B R/");
}

void WorkerLocalTest::statusReply()
{
    QFETCH(QString, connectedTo);
    QFETCH(QByteArray, text);
    f->owner.setConnectedTo(connectedTo);
    StdoutCapture out;
    f->ap.injectTransmission(radioHeader("N0CALL", "CQCQCQ  "), EmulatedAccessPoint::testFrames(3));
    QVERIFY(f->ap.waitForInjectionDone(5000));
    QVERIFY(waitForLine(out, QStringLiteral("Sent transmission response to radio")));
    // The reply has 20 voice messages, so 21 stream messages in all.
    const QList<QByteArray> got = hostStreamUntil(0, 20);
    QCOMPARE(got.size(), 21);
    // The stream id is read from bytes 2 and 3, low byte first, because it is not known in
    // advance.
    const quint16 id = quint16(uchar(got[0][2]) | uchar(got[0][3]) << 8);
    QCOMPARE(got, expectedReply(id, "N0CALL", 0, text, nullptr));
}

void WorkerLocalTest::replyForms_data()
{
    QTest::addColumn<QString>("callsign");
    QTest::addColumn<int>("flag");
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("voiceIndex");
    QTest::addColumn<QByteArray>("text"); // null: no text
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<QByteArray>("sound");

    QTest::newRow("20 characters") << "N0CALL" << 0 << 1 << -1 << QByteArray("ABCDEFGHIJKLMNOPQRST")
                                   << QByteArray("ABCDEFGHIJKLMNOPQRST") << QByteArray();
    QTest::newRow("longer, cut") << "N0CALL" << 0 << 1 << -1 << QByteArray("ABCDEFGHIJKLMNOPQRSTUVWXYZ")
                                 << QByteArray("ABCDEFGHIJKLMNOPQRST") << QByteArray();
    QTest::newRow("no text") << "N0CALL" << 0 << 1 << -1 << QByteArray() << QByteArray(20, ' ') << QByteArray();
    // 0x030201 puts a different value in each of the three flag bytes; an eight-character callsign
    // fills MY with no padding.
    QTest::newRow("8-char callsign, flags") << "N0CALLAB" << 0x030201 << 1 << -1 << QByteArray("Hi")
                                            << QByteArray("Hi").leftJustified(20) << QByteArray();
    // An empty callsign must give eight blanks in MY.
    QTest::newRow("empty callsign") << "" << 0 << 1 << -1 << QByteArray("Hi") << QByteArray("Hi").leftJustified(20)
                                    << QByteArray();
    // The sound rows give a voice index and the nine bytes it must produce at positions 1 to 10.
    QTest::newRow("sound 3") << "N0CALL" << 0 << 1 << 3 << QByteArray("Hi") << QByteArray("Hi").leftJustified(20)
                             << QByteArray("830824b2851154c72c");
    QTest::newRow("sound 13") << "N0CALL" << 0 << 1 << 13 << QByteArray("Hi") << QByteArray("Hi").leftJustified(20)
                              << QByteArray("c34938b25241350a28");
}

void WorkerLocalTest::replyForms()
{
    QFETCH(QString, callsign);
    QFETCH(int, flag);
    QFETCH(int, mode);
    QFETCH(int, voiceIndex);
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, sent);
    QFETCH(QByteArray, sound);
    f->owner.setCallsign(callsign);
    f->inWorker([&](TarnwickWorker *w) {
        // The reply is called directly in the worker thread, with no radio stream before it; a
        // null text stands for no text.
        TarnwickWorkerTestAccess::sendTransmissionResponse(w, flag, mode, voiceIndex,
                                                           text.isNull() ? nullptr : text.constData());
    });
    const QList<QByteArray> got = hostStreamUntil(0, 20);
    QCOMPARE(got.size(), 21);
    const quint16 id = quint16(uchar(got[0][2]) | uchar(got[0][3]) << 8);
    QCOMPARE(got, expectedReply(id, callsign.toLatin1(), flag, sent, sound.isEmpty() ? nullptr : sound.constData()));
}

void WorkerLocalTest::closedDeviceGetsNothing_data()
{
    QTest::addColumn<QByteArray>("ur");
    QTest::addColumn<QString>("line");
    QTest::newRow("status reply") << QByteArray("CQCQCQ  ") << "Device not open, not playing transmission response";
    QTest::newRow("echo test") << QByteArray("Ruxa   E") << "Device not open, not playing echo test";
    QTest::newRow("prompt") << QByteArray("NOSUCH L") << "Device not open, not playing gatewayunknown";
}

void WorkerLocalTest::closedDeviceGetsNothing()
{
    QFETCH(QByteArray, ur);
    QFETCH(QString, line);
    StdoutCapture out;
    // The device closes while the transmission runs; its end comes by the time-out.
    QVERIFY(f->sendFromDevice(out, radioHeaderMessage(radioHeader("N0CALL", ur)) + radioVoiceMessage(talk(1), 1)));
    // The device closes after the header and one frame, so the stream can end only by the
    // time-out.
    emit f->owner.closeDeviceSignal();
    QVERIFY(waitForLine(out, QStringLiteral("Local RF stream packet timeout"), 5000));
    // sync lets the worker finish its reply handling before the log is read.
    f->sync();
    QVERIFY(out.lines().contains(line));
    int queued = -1;
    // Nothing was queued for the closed device.
    f->inWorker([&](TarnwickWorker *w) { queued = TarnwickWorkerTestAccess::device(w)->transmitQueueLength(); });
    QCOMPARE(queued, 0);
    // Reopened so the next row and later tests have a device.
    QVERIFY(f->openDevice());
}

QTEST_GUILESS_MAIN(WorkerLocalTest)
#include "tst_workerlocal.moc"
