/*
 * Drives QuixSerialDevice over a FakePort with no real serial port. The tests cover how received
 * bytes are split into messages and resynchronised, how data-request credit and status reports
 * pace the transmit queue, run-state and restart handling, queue flushing and bounding, the audio
 * queues, and waits ended from other threads or by a closed or hung-up port. Rig builds and opens
 * a device, then feeds bytes as if they had been read from the port. Rig copies every delivered
 * message into received. The tests read the port's writes through taken(), and call it once to
 * discard what went before. StdoutCapture either checks the log lines or silences them.
 */
#include "blockingcall.h"
#include "fakeport.h"
#include "quixserialdevice.h"
#include "stdoutcapture.h"

#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <atomic>
#include <cstring>
#include <memory>

namespace {

// Short wrapper so that byte literals stay readable; a string with an odd digit count or non-hex
// characters is not checked here.
QByteArray hex(const char *h)
{
    return QByteArray::fromHex(h);
}

// Builds an 18-byte voice message that differs for each n: n goes into the first voice byte and
// into two header arguments. The second argument is taken modulo 21, so n = 25 gives 4.
QByteArray voiceMsg(int n)
{
    voiceframe_t f = {{0, 1, 2, 3, 4, 5, 6, 7, 8}, {0x16, 0x29, 0xF5}};
    f.voice[0] = static_cast<unsigned char>(n);
    quix_t *m = quix::voiceMessage(0x4242, static_cast<unsigned char>(n % 21),
                                   static_cast<unsigned char>(n), f);
    // Copies out exactly 18 bytes, the size every test counts as one voice message
    // (hugeChunkIsSliced divides by 18). The new[] buffer is then freed with delete[].
    QByteArray b(reinterpret_cast<char *>(m), 18);
    delete[] m;
    return b;
}

// Builds the 47-byte header message for a fixed station call. Each call gives the same bytes, so
// tests compare against a fresh headerMsg().
QByteArray headerMsg()
{
    radioheader_t h;
    dstar::makeStationHeader(&h, "N0CALL");
    quix_t *m = quix::headerMessage(0x4242, 0x80, h);
    QByteArray b(reinterpret_cast<char *>(m), 47);
    delete[] m;
    return b;
}

// Turns test bytes into a newly allocated quix_t for the APIs that take a pointer. The tests never
// free what they queue, but they do delete what they pass to writePacket.
quix_t *heap(const QByteArray &b)
{
    return quix::copyMessage(reinterpret_cast<const unsigned char *>(b.constData()), int(b.size()));
}

// These are fed in as device input and also compared against port writes.
// unaskedRunStateDropsTheLostTransmission relies on a start or stop request written by the host
// having the same bytes as the matching report.
const QByteArray kDataRequest = QByteArray::fromHex("04600300");
const QByteArray kStarted = QByteArray::fromHex("0500180001");
const QByteArray kStopped = QByteArray::fromHex("0500180000");

// The room value is the last byte of the status report; statusReportFlowControl shows it logged as
// "devq".
QByteArray status(int room)
{
    QByteArray s = QByteArray::fromHex("07209000b001");
    s.append(char(room));
    return s;
}

// A 50-byte compressed-audio request: two fixed bytes and 48 filler bytes, which
// resyncFindsAudioFraming looks for in garbage.
QByteArray compRequest()
{
    QByteArray r = QByteArray::fromHex("32a0");
    r.append(48, '\x11');
    return r;
}

// A 322-byte uncompressed-audio request: two fixed bytes and 320 filler bytes.
QByteArray uncompRequest()
{
    QByteArray r = QByteArray::fromHex("4281");
    r.append(320, '\x22');
    return r;
}

struct Rig {
    AppLogFile log;
    // Rig never deletes port; it is handed to the device's constructor and reached afterwards
    // through this pointer.
    FakePort *port = new FakePort;
    std::unique_ptr<QuixSerialDevice> device;
    // Every message delivered by packetReceived, in arrival order, as a byte copy.
    QList<QByteArray> received;

    explicit Rig(int type = QuixSerialDevice::kAccessPoint)
    {
        // Silences the log line that open writes ("Opened device fake", as
        // openStartsWithEmptyReceiveQueue shows).
        StdoutCapture quiet;
        device = std::make_unique<QuixSerialDevice>(&log, nullptr, port);
        // The type defaults to the access point; Rig(1) gives the other device type, whose audio
        // and stop handling differ.
        device->open("fake", type);
        // Like the worker's handler: take exactly one message per signal.
        QObject::connect(device.get(), &QuixSerialDevice::packetReceived, device.get(),
                         [this] {
                             // The handler takes one message per signal and frees it with
                             // delete[], so received mirrors the queue's order. Because of the
                             // DirectConnection below, it runs inside processReceivedBytes on the
                             // feeding thread, so received is already filled when feed returns.
                             quix_t *m = device->nextReceivedPacket();
                             // The copy length comes from the message itself, so voice, header and
                             // status messages all copy whole.
                             received << QByteArray(reinterpret_cast<char *>(m), quix::messageLength(m));
                             delete[] m;
                         }, Qt::DirectConnection);
    }
    void feed(const QByteArray &bytes)
    {
        // Passes bytes straight to the parser, as the reader would after a port read; the chunk
        // boundaries are whatever the test chooses.
        device->processReceivedBytes(reinterpret_cast<const unsigned char *>(bytes.constData()),
                                     int(bytes.size()));
    }
    void queue(const QByteArray &bytes) { device->queueTransmitPacket(heap(bytes)); }
};

} // namespace

class QuixEngineTest : public QObject
{
    Q_OBJECT
private slots:
    void partialMessagesAreHeld();
    void singleBytesWait();
    void resyncFindsAudioFraming();
    void resyncKeepsLastByte();
    void resyncRecoversWholeStream_data();
    void resyncRecoversWholeStream();
    void dataRequestBanksCreditAndReleasesOne();
    void dataRequestIsAnsweredWhateverFollows();
    void statusReportFlowControl_data();
    void statusReportFlowControl();
    void keepAliveEveryFiftyIdleReports();
    void runStates();
    void unaskedRunStateDropsTheLostTransmission_data();
    void unaskedRunStateDropsTheLostTransmission();
    void restartDropsTheBankedCredit();
    void stoppedReportLeavesRestOfChunkHandled();
    void nakIsConsumed();
    void compressedAudioAnswers();
    void uncompressedAudioDroppedForAccessPoint();
    void uncompressedAudioForOtherDevices();
    void flushes();
    void flushKeepingLast();
    void boundedQueueDropsOnlyTheRelayedStream();
    void controlWriteUsesBankedCredit();
    void creditBoundByReportedRoom();
    void headerTakesTheCredit_data();
    void headerTakesTheCredit();
    void reopenStartsWithoutCredit();
    void failedWriteKeepsCredit();
    void hugeChunkIsSliced();
    void queueOrderSurvivesConcurrentRequests();
    void waitForTransmitQueueEmpty();
    void closeWakesTransmitWaiter();
    void waitsEndWhenPortGoes_data();
    void waitsEndWhenPortGoes();
    void openStartsWithEmptyReceiveQueue();
    void openOnOpenPortChangesNothing();
    void portNameReadWhileReopening();
    void debugTraceShowsReadsAndWrites();
    void audioQueueLimits();
    void comfortNoise();
    void waitsForDeviceEvents();
    void packetsPlayedForOtherDevices();
    void voiceTrace();
    void startAndStop();
};

// Two complete messages are delivered at once; the first 5 header bytes are held until the rest of
// the header arrives in a later chunk.
void QuixEngineTest::partialMessagesAreHeld()
{
    Rig rig;
    const QByteArray header = headerMsg();
    rig.feed(status(100) + voiceMsg(1) + header.left(5));
    QCOMPARE(rig.received.size(), 2);
    QCOMPARE(rig.received[0], status(100));
    QCOMPARE(rig.received[1], voiceMsg(1));
    rig.feed(header.mid(5));
    QCOMPARE(rig.received.size(), 3);
    QCOMPARE(rig.received[2], header);
}

// A message arriving one byte at a time is delivered only after its 18th byte, and only once.
void QuixEngineTest::singleBytesWait()
{
    Rig rig;
    const QByteArray v = voiceMsg(3);
    rig.feed(v.left(1));
    QVERIFY(rig.received.isEmpty());
    rig.feed(v.mid(1, 1));
    QVERIFY(rig.received.isEmpty());
    for (int i = 2; i < v.size(); ++i)
        rig.feed(v.mid(i, 1));
    QCOMPARE(rig.received, QList<QByteArray>{v});
}

// After the start, three garbage bytes come before a compressed request. The log counts 3 + 50 =
// 53 bytes pending and finds the framing 3 bytes on. The request is still answered with exactly
// one write and passed on.
void QuixEngineTest::resyncFindsAudioFraming()
{
    Rig rig;
    rig.feed(kStarted);
    // Discards whatever was written before this point so that only the answer to the request is
    // counted.
    rig.port->taken();
    StdoutCapture cap;
    rig.feed(hex("ffffff") + compRequest());
    const QStringList lines = cap.lines();
    QCOMPARE(lines.first(), QString("AMBE out of sync!  bytesleft=53 ndx=0"));
    QVERIFY(lines.contains("AMBE found next packet 3 bytes away (32:a0)"));
    // Handled: answered with the idle packet and passed on.
    QCOMPARE(rig.received, QList<QByteArray>{compRequest()});
    QCOMPARE(rig.port->taken().size(), 1);
}

// Ten bytes come in, and none of them make a message. The scan skips 9 bytes and keeps the final
// 02, which the next 00 completes into the two-byte NAK that nakIsConsumed shows. lines[1] is the
// dump row and is not checked.
void QuixEngineTest::resyncKeepsLastByte()
{
    Rig rig;
    StdoutCapture cap;
    rig.feed(hex("ffffffffffffffffff02"));
    QVERIFY(rig.received.isEmpty());
    // The last byte was kept: it opens the NAK that the next chunk completes.
    rig.feed(hex("00"));
    const QStringList lines = cap.lines();
    QCOMPARE(lines.size(), 4);
    QCOMPARE(lines[0], QString("AMBE out of sync!  bytesleft=10 ndx=0"));
    QCOMPARE(lines[2], QString("AMBE found next packet 9 bytes away (02:00)"));
    QCOMPARE(lines[3], QString("quix NAK"));
}

void QuixEngineTest::resyncRecoversWholeStream_data()
{
    QTest::addColumn<QByteArray>("bad");
    // The row names treat a message's first byte as its length: a status report is 7 bytes and
    // starts with 07, and 2f in the regain line is 47, the header's size.
    QTest::addColumn<int>("chunk"); // bytes fed at a time, 0: all at once
    QTest::newRow("stray byte") << hex("ff") << 0;
    QTest::newRow("stray bytes, fed one by one") << hex("ffffff") << 1;
    QTest::newRow("length 0, type 4") << hex("0080") << 0;
    QTest::newRow("length 21") << hex("1500") << 0;
    QTest::newRow("audio word inside garbage") << hex("ff32a0ffff") << 0;
    QTest::newRow("zero bytes, fed in threes") << QByteArray(40, '\0') << 3;
    QTest::newRow("truncated header") << headerMsg().left(10) << 0;
    QTest::newRow("truncated voice message") << voiceMsg(9).left(7) << 0;
    QTest::newRow("truncated status report") << status(100).left(4) << 0;
}

void QuixEngineTest::resyncRecoversWholeStream()
{
    // Whatever the framing error, the parser is back in step at the first
    // message after it, and says so once on losing and once on regaining step.
    QFETCH(QByteArray, bad);
    QFETCH(int, chunk);
    const QList<QByteArray> stream = {headerMsg(), voiceMsg(1), status(90), voiceMsg(2), voiceMsg(3)};
    // A good voice message first puts the parser in step, so each row's bad bytes are what make it
    // lose step.
    QByteArray bytes = voiceMsg(0) + bad;
    for (const QByteArray &m : stream)
        bytes += m;
    Rig rig;
    StdoutCapture cap;
    // With chunk 0 the loop runs once over the whole stream, using mid(at, -1) to take the rest.
    // With chunk 3 the 40 zero bytes come as 14 feeds, the last one shorter.
    for (int at = 0; at < bytes.size(); at += chunk ? chunk : int(bytes.size()))
        rig.feed(bytes.mid(at, chunk ? chunk : -1));
    QCOMPARE(rig.received, QList<QByteArray>{voiceMsg(0)} + stream);
    const QStringList lines = cap.lines();
    QCOMPARE(lines.size(), 3); // the loss, one row of its bytes, the regain
    QVERIFY(lines[0].startsWith("AMBE out of sync!  bytesleft="));
    // The skip count equals the number of bad bytes, so nothing of the header after them was
    // consumed while searching.
    QCOMPARE(lines[2], "AMBE found next packet " + QString::number(bad.size()) + " bytes away (2f:a0)");
}

// With nothing queued, a request banks one credit and emits dataRequestReceived, but it is not
// passed on as a message. The next queued message spends that credit at once. Later requests each
// release one queued message without emitting the signal again, as the count staying at 1 shows.
void QuixEngineTest::dataRequestBanksCreditAndReleasesOne()
{
    Rig rig;
    QSignalSpy requests(rig.device.get(), &QuixSerialDevice::dataRequestReceived);
    rig.feed(kDataRequest);
    QCOMPARE(requests.size(), 1);
    QCOMPARE(rig.device->dataRequestCredit(), 1);
    QVERIFY(rig.received.isEmpty());
    rig.queue(voiceMsg(1));
    QCOMPARE(rig.port->taken(), QList<QByteArray>{voiceMsg(1)});
    QCOMPARE(rig.device->dataRequestCredit(), 0);
    // With the queue drained, even a zero timeout returns true.
    QVERIFY(rig.device->waitForTransmitQueueEmpty(0));

    rig.queue(voiceMsg(2));
    rig.queue(voiceMsg(3));
    // With no credit, queued messages stay queued until a request comes.
    QVERIFY(rig.port->taken().isEmpty());
    rig.feed(kDataRequest);
    QCOMPARE(rig.port->taken(), QList<QByteArray>{voiceMsg(2)});
    QCOMPARE(requests.size(), 1);
    rig.feed(kDataRequest);
    QCOMPARE(rig.port->taken(), QList<QByteArray>{voiceMsg(3)});
    QCOMPARE(rig.device->dataRequestCredit(), 0);
}

void QuixEngineTest::dataRequestIsAnsweredWhateverFollows()
{
    // Whatever bytes follow a data request, it releases the next message.
    Rig rig;
    rig.queue(voiceMsg(1));
    rig.feed(kDataRequest + hex("0500027f") + hex("00"));
    QCOMPARE(rig.port->taken(), QList<QByteArray>{voiceMsg(1)});
    Rig last;
    last.queue(voiceMsg(2));
    last.feed(kDataRequest);
    QCOMPARE(last.port->taken(), QList<QByteArray>{voiceMsg(2)});
}

void QuixEngineTest::statusReportFlowControl_data()
{
    QTest::addColumn<int>("room");
    QTest::addColumn<int>("written");
    QTest::addColumn<QStringList>("logged");
    // Across the rows, 0 logs both lines, 49 logs only the status line, 85 is quiet and releases
    // nothing, and 86 releases two of the three queued messages.
    QTest::newRow("full") << 0 << 0
                          << QStringList{"txq 3 devq 0 squelch 1 rssi 176",
                                         "device tx queue full, tx queue len 3"};
    QTest::newRow("low room") << 49 << 0 << QStringList{"txq 3 devq 49 squelch 1 rssi 176"};
    QTest::newRow("85") << 85 << 0 << QStringList{};
    QTest::newRow("86") << 86 << 2 << QStringList{};
}

void QuixEngineTest::statusReportFlowControl()
{
    QFETCH(int, room);
    QFETCH(int, written);
    QFETCH(QStringList, logged);
    Rig rig;
    for (int i = 0; i < 3; ++i)
        rig.queue(voiceMsg(i));
    StdoutCapture cap;
    rig.feed(status(room));
    QCOMPARE(cap.lines(), logged);
    const QList<QByteArray> out = rig.port->taken();
    QCOMPARE(out.size(), written);
    for (int i = 0; i < written; ++i)
        QCOMPARE(out[i], voiceMsg(i));
    // Whatever is not written stays queued in order: at room 86, voice 2 remains.
    QCOMPARE(rig.device->transmitQueueLength(), 3 - written);
    QCOMPARE(rig.received, QList<QByteArray>{status(room)}); // passed on in every case
}

void QuixEngineTest::keepAliveEveryFiftyIdleReports()
{
    Rig rig;
    int reports = 0;
    // Reports are fed until the first keep-alive appears, which takes at most 50, since the
    // counter's phase at the start is not fixed. After that, exactly every 50th idle report writes
    // the 3-byte keep-alive.
    while (rig.port->taken().isEmpty()) {
        rig.feed(status(100));
        QVERIFY(++reports <= 50);
    }
    for (int i = 1; i <= 50; ++i) {
        rig.feed(status(100));
        const QList<QByteArray> out = rig.port->taken();
        QCOMPARE(out.size(), i == 50 ? 1 : 0);
        if (i == 50)
            QCOMPARE(out[0], hex("036000"));
    }
    // A report that finds messages queued does not count towards the next keep-alive.
    rig.queue(voiceMsg(1));
    // Sixty reports with a message queued and room 50 write nothing at all, keep-alive included,
    // even though 60 is more than 50.
    for (int i = 0; i < 60; ++i)
        rig.feed(status(50));
    QCOMPARE(rig.port->taken().size(), 0);
}

void QuixEngineTest::runStates()
{
    Rig rig;
    QSignalSpy started(rig.device.get(), &QuixSerialDevice::deviceStarted);
    QSignalSpy stopped(rig.device.get(), &QuixSerialDevice::deviceStopped);
    StdoutCapture cap;
    // A report with a different second byte also counts as started. An unknown state value, 7, is
    // logged with the value and leaves the device running.
    rig.feed(hex("0520180001"));
    QVERIFY(rig.device->isRunning());
    QCOMPARE(started.size(), 1);
    rig.feed(hex("0500180007"));
    QVERIFY(rig.device->isRunning());
    rig.feed(kStopped);
    QVERIFY(!rig.device->isRunning());
    QCOMPARE(stopped.size(), 1);
    QCOMPARE(cap.lines(), (QStringList{"Quix device started", "unknown start/stop response7",
                                       "Quix device stopped"}));
    // Run-state reports are handled inside the device and never reach packetReceived.
    QVERIFY(rig.received.isEmpty());
}

void QuixEngineTest::unaskedRunStateDropsTheLostTransmission_data()
{
    QTest::addColumn<QList<QByteArray>>("reports");
    // The host asked for the first report's state.
    QTest::addColumn<bool>("asked");
    // A second transmission queued behind the first one's frames.
    QTest::addColumn<bool>("behind");
    QTest::addColumn<QList<QByteArray>>("sent");
    QTest::addColumn<int>("restarts");
    const QByteArray h = headerMsg();
    const QByteArray startedReport = QByteArray::fromHex("0520180001");
    const QByteArray stoppedReport = QByteArray::fromHex("0520180000");
    // whole is every frame in queue order. cut is what survives an unasked stop: voices 1, 2 and 3
    // of the lost transmission go, and the later header and voice 4 remain.
    const QList<QByteArray> whole{voiceMsg(1), voiceMsg(2), voiceMsg(3), h, voiceMsg(4)};
    const QList<QByteArray> cut{h, voiceMsg(4)};
    QTest::newRow("asked start") << QList<QByteArray>{kStarted} << true << false << whole << 0;
    QTest::newRow("asked stop") << QList<QByteArray>{kStopped} << true << false << whole << 0;
    // An asked stop drops nothing, so the second transmission's header and voice 5 go out in queue
    // order, ahead of voice 3, which was queued later.
    QTest::newRow("asked stop, one behind")
        << QList<QByteArray>{kStopped} << true << true
        << QList<QByteArray>{voiceMsg(1), voiceMsg(2), h, voiceMsg(5), voiceMsg(3), h, voiceMsg(4)} << 0;
    QTest::newRow("started, again") << QList<QByteArray>{kStarted} << false << false << whole << 0;
    QTest::newRow("started, again as a report") << QList<QByteArray>{startedReport} << false << false << whole << 0;
    QTest::newRow("unasked stop") << QList<QByteArray>{kStopped} << false << false << cut << 1;
    QTest::newRow("unasked stop as a report") << QList<QByteArray>{stoppedReport} << false << false << cut << 1;
    // The drop stops at the second queued header, so that transmission stays whole. Voice 3,
    // queued after it, belongs to it as well and is kept.
    QTest::newRow("unasked stop, one behind")
        << QList<QByteArray>{kStopped} << false << true << QList<QByteArray>{h, voiceMsg(5), voiceMsg(3), h, voiceMsg(4)}
        << 1;
    QTest::newRow("unasked stop, then the start that follows")
        << QList<QByteArray>{kStopped, startedReport} << false << false << cut << 1;
    QTest::newRow("unasked stop, reported twice")
        << QList<QByteArray>{kStopped, stoppedReport, kStarted} << false << false << cut << 1;
}

// A transmission's header has gone and its frames wait when run-state
// reports come. One the host asked for changes nothing, nor does one of the
// state the device is in already; a stop it did not ask for (the access
// point restarted, its buffer gone) drops the rest of that transmission, its
// frames queued later as well, up to the next header, and the start that
// follows it is part of the same restart.
void QuixEngineTest::unaskedRunStateDropsTheLostTransmission()
{
    QFETCH(QList<QByteArray>, reports);
    QFETCH(bool, asked);
    QFETCH(bool, behind);
    QFETCH(QList<QByteArray>, sent);
    QFETCH(int, restarts);
    Rig rig;
    StdoutCapture quiet;
    // startDevice writes a start request, which is why written below begins with kStarted.
    rig.device->startDevice();
    rig.feed(kStarted);
    // Banks one credit so that the header goes out the moment it is queued, leaving voices 1 and 2
    // waiting.
    rig.feed(kDataRequest);
    rig.queue(headerMsg()); // written at once, on the request's credit
    rig.queue(voiceMsg(1));
    rig.queue(voiceMsg(2));
    if (behind) {
        rig.queue(headerMsg());
        rig.queue(voiceMsg(5));
    }
    if (asked)
        reports.first() == kStarted ? rig.device->startDevice() : rig.device->stopDevice();
    QList<QByteArray> written{kStarted, headerMsg()};
    if (asked)
        written << reports.first(); // a request has the bytes of its report
    QCOMPARE(rig.port->taken(), written);
    // restarts() is unsigned; taking the difference from a baseline keeps the check independent of
    // anything counted earlier.
    const unsigned restartsBefore = rig.device->restarts();
    for (const QByteArray &report : reports)
        rig.feed(report);
    QCOMPARE(int(rig.device->restarts() - restartsBefore), restarts);
    rig.queue(voiceMsg(3));
    rig.queue(headerMsg());
    rig.queue(voiceMsg(4));
    // Eight requests are more than the at most seven messages queued, so any message not written
    // was dropped rather than left waiting.
    for (int i = 0; i < 8; ++i)
        rig.feed(kDataRequest);
    QCOMPARE(rig.port->taken(), sent);
}

void QuixEngineTest::restartDropsTheBankedCredit()
{
    // The access point asked for frames while nothing waited, then
    // restarted: what it asked for went with its buffer, so a header queued
    // while it is stopped waits for its next request.
    Rig rig;
    StdoutCapture quiet;
    rig.device->startDevice();
    rig.feed(kStarted);
    // Room 100 lets credit grow past one; without a report, five requests would bank only one (see
    // creditBoundByReportedRoom).
    rig.feed(status(100));
    for (int i = 0; i < 5; ++i)
        rig.feed(kDataRequest);
    rig.port->taken();
    QCOMPARE(rig.device->dataRequestCredit(), 5);
    rig.feed(kStopped);
    rig.queue(headerMsg());
    // The five banked credits were dropped by the stop, so the header waits even though credit
    // existed before.
    QVERIFY(rig.port->taken().isEmpty());
    rig.feed(kStarted);
    // The start report by itself neither restores credit nor writes anything; only the next
    // request does.
    QVERIFY(rig.port->taken().isEmpty());
    rig.feed(kDataRequest);
    QCOMPARE(rig.port->taken(), QList<QByteArray>{headerMsg()});
}

void QuixEngineTest::stoppedReportLeavesRestOfChunkHandled()
{
    Rig rig;
    rig.feed(kStarted);
    rig.queue(voiceMsg(1));
    // The stop report comes first in the chunk. The voices after it are still delivered, and the
    // data request still releases the message queued before the stop.
    rig.feed(kStopped + voiceMsg(5) + kDataRequest + voiceMsg(6));
    QCOMPARE(rig.received, (QList<QByteArray>{voiceMsg(5), voiceMsg(6)}));
    QCOMPARE(rig.port->taken(), QList<QByteArray>{voiceMsg(1)});
}

void QuixEngineTest::nakIsConsumed()
{
    Rig rig;
    StdoutCapture cap;
    // The NAK is logged and consumed; the voice message right behind it in the same chunk is still
    // delivered.
    rig.feed(hex("0200") + voiceMsg(1));
    QCOMPARE(cap.lines(), QStringList{"quix NAK"});
    QCOMPARE(rig.received, QList<QByteArray>{voiceMsg(1)});
}

void QuixEngineTest::compressedAudioAnswers()
{
    Rig rig;
    // Before the device reports started, a compressed request is neither answered nor passed on.
    rig.feed(compRequest());
    QVERIFY(rig.port->taken().isEmpty());
    QVERIFY(rig.received.isEmpty());

    rig.feed(kStarted);
    rig.port->taken();
    QSignalSpy empty(rig.device.get(), &QuixSerialDevice::transmitCompAudioPacketQueueEmpty);
    QByteArray packet = hex("32a0");
    packet.append(48, '\x5a');
    rig.device->queueAudioPacket(heap(packet));
    rig.feed(compRequest());
    // A queued audio packet answers the request, and taking the last one emits the queue-empty
    // signal once.
    QCOMPARE(rig.port->taken(), QList<QByteArray>{packet});
    QCOMPARE(empty.size(), 1);
    // With the audio queue empty, the answer is the 50-byte idle packet that fillIdleCompPacket
    // builds; both started-state requests are passed on.
    rig.feed(compRequest());
    unsigned char idle[50];
    quix::fillIdleCompPacket(idle);
    QCOMPARE(rig.port->taken(), QList<QByteArray>{QByteArray(reinterpret_cast<char *>(idle), 50)});
    QCOMPARE(rig.received.size(), 2);
}

void QuixEngineTest::uncompressedAudioDroppedForAccessPoint()
{
    Rig rig;
    rig.feed(kStarted);
    rig.port->taken();
    // For the access point, an uncompressed request is dropped even when running: no answer and no
    // delivery.
    rig.feed(uncompRequest());
    QVERIFY(rig.port->taken().isEmpty());
    QVERIFY(rig.received.isEmpty());
}

void QuixEngineTest::uncompressedAudioForOtherDevices()
{
    Rig rig(1);
    rig.device->startDevice();
    rig.feed(kStarted);
    rig.port->taken();
    QByteArray silence = hex("4281");
    silence.append(320, '\0');
    // The first 25 requests after a start get silence and go no further.
    for (int i = 0; i < 25; ++i)
        rig.feed(uncompRequest());
    QCOMPARE(rig.port->taken().size(), 25);
    QVERIFY(rig.received.isEmpty());
    QByteArray packet = hex("4281");
    packet.append(320, '\x33');
    rig.device->queueAudioPacket(heap(packet));
    QSignalSpy empty(rig.device.get(), &QuixSerialDevice::transmitUnCompAudioPacketQueueEmpty);
    rig.feed(uncompRequest());
    rig.feed(uncompRequest());
    // The queued packet answers the next request and emits queue-empty once. The request after it
    // gets silence again, and both are delivered.
    QCOMPARE(rig.port->taken(), (QList<QByteArray>{packet, silence}));
    QCOMPARE(empty.size(), 1);
    QCOMPARE(rig.received.size(), 2);
}

void QuixEngineTest::flushes()
{
    Rig rig;
    for (int i = 0; i < 5; ++i)
        rig.queue(voiceMsg(i));
    StdoutCapture cap;
    // flushTransmitQueue(n) drops up to n of the oldest messages: 5 minus 2 leaves 3, and asking
    // for 10 then empties the queue. The log line repeats the requested count, not the number
    // dropped, and a flush of 0 logs nothing.
    rig.device->flushTransmitQueue(2);
    QCOMPARE(rig.device->transmitQueueLength(), 3);
    rig.device->flushTransmitQueue(10);
    QCOMPARE(rig.device->transmitQueueLength(), 0);
    rig.device->flushTransmitQueue(0);
    QCOMPARE(cap.lines(), (QStringList{"flushing 2 packets from transmit queue",
                                       "flushing 10 packets from transmit queue"}));
    // What was left after the partial flush is what goes out next.
    for (int i = 0; i < 3; ++i)
        rig.queue(voiceMsg(10 + i));
    // With 10, 11 and 12 queued, dropping one from the front makes 11 the next write.
    rig.device->flushTransmitQueue(1);
    rig.feed(kDataRequest);
    QCOMPARE(rig.port->taken(), QList<QByteArray>{voiceMsg(11)});
}

QByteArray lastVoiceMsg(int n)
{
    QByteArray m = voiceMsg(n);
    // ORs the last-frame flag into byte 4 without touching the other bytes.
    m[4] = char(m[4] | dstar::kLastFrameFlag);
    return m;
}

void QuixEngineTest::flushKeepingLast()
{
    Rig rig;
    // Five queued: three go, the last two stay.
    for (int i = 0; i < 5; ++i)
        rig.queue(voiceMsg(i));
    // The return value is the number dropped: 5 queued, 2 kept, so 3 go.
    QCOMPARE(rig.device->flushTransmitQueueKeepingLast(2), 3);
    rig.feed(kDataRequest);
    rig.feed(kDataRequest);
    QCOMPARE(rig.port->taken(), (QList<QByteArray>{voiceMsg(3), voiceMsg(4)}));

    // Two or fewer: all go but a transmission's end.
    rig.queue(voiceMsg(1));
    rig.queue(voiceMsg(2));
    QCOMPARE(rig.device->flushTransmitQueueKeepingLast(2), 2);
    QCOMPARE(rig.device->transmitQueueLength(), 0);
    rig.queue(voiceMsg(1));
    rig.queue(lastVoiceMsg(2));
    // A frame carrying the last-frame flag is not flushed, so only voice 1 goes and the last frame
    // stays queued.
    QCOMPARE(rig.device->flushTransmitQueueKeepingLast(2), 1);

    // The end of one transmission stays in front of the next one's frames.
    QByteArray end = voiceMsg(7);
    // Copies the end-frame pattern over the 12 bytes at offset 6, so this message counts as a
    // transmission's end.
    std::memcpy(end.data() + 6, &dstar::kEndFrame, 12);
    rig.queue(voiceMsg(3));
    rig.queue(end);
    rig.queue(headerMsg());
    rig.queue(voiceMsg(4));
    rig.queue(voiceMsg(5));
    rig.queue(voiceMsg(6));
    // The header's own frames go with it, the two kept ones too.
    QCOMPARE(rig.device->flushTransmitQueueKeepingLast(2), 5);
    for (int i = 0; i < 4; ++i)
        rig.feed(kDataRequest);
    // Only the two survivors are written; the other two requests bank credit instead.
    QCOMPARE(rig.port->taken(), (QList<QByteArray>{lastVoiceMsg(2), end}));
    QCOMPARE(rig.device->flushTransmitQueueKeepingLast(2), 0);

    // The end of the transmission on the air stays; the rest of one whose
    // header goes as well (its last frame, and the frames kept) would be
    // heard with no header: it goes with it, up to the next header.
    for (int keep : {0, 2}) {
        // Clears the credit left over from the extra requests above, so the messages queued next
        // stay queued until the flush.
        rig.device->clearDataRequestCount();
        rig.queue(lastVoiceMsg(1));
        rig.queue(headerMsg());
        rig.queue(voiceMsg(2));
        rig.queue(voiceMsg(3));
        rig.queue(lastVoiceMsg(4));
        bool headerDropped = false;
        // The queue is last1, header, v2, v3, last4, and both keep values drop four. That includes
        // last4, because with its header gone it would be heard without one. headerDropped reports
        // that loss to the caller.
        QCOMPARE(rig.device->flushTransmitQueueKeepingLast(keep, &headerDropped), 4);
        QVERIFY(headerDropped);
        rig.feed(kDataRequest);
        rig.feed(kDataRequest);
        QCOMPARE(rig.port->taken(), QList<QByteArray>{lastVoiceMsg(1)});
    }
    rig.device->clearDataRequestCount();
    rig.queue(headerMsg());
    rig.queue(lastVoiceMsg(5));
    rig.queue(headerMsg());
    rig.queue(voiceMsg(6));
    // The first header and its last frame go (2 dropped). The second transmission, a header and
    // one frame, stays whole.
    QCOMPARE(rig.device->flushTransmitQueueKeepingLast(2), 2);
    rig.feed(kDataRequest);
    rig.feed(kDataRequest);
    QCOMPARE(rig.port->taken(), (QList<QByteArray>{headerMsg(), voiceMsg(6)}));
}

void QuixEngineTest::boundedQueueDropsOnlyTheRelayedStream()
{
    // Frames of a relayed stream (its own stream id) among another
    // transmission's messages.
    auto relayed = [](int n, bool last = false) {
        QByteArray m = last ? lastVoiceMsg(n) : voiceMsg(n);
        // Bytes 2 and 3 carry the stream id; 0x51 in both marks these frames as the relayed
        // stream's.
        m[2] = 0x51;
        m[3] = 0x51;
        return m;
    };
    Rig rig;
    for (const QByteArray &m : {headerMsg(), voiceMsg(1), relayed(1), relayed(2, true), relayed(3), voiceMsg(2)})
        rig.queue(m);
    // Full: the oldest relayed frame that is not a last frame makes room.
    QCOMPARE(rig.device->queueTransmitPacketBounded(heap(relayed(4)), 6), 1);
    // Nothing but the relayed frames goes, even when the rest stays over the limit.
    QCOMPARE(rig.device->queueTransmitPacketBounded(heap(relayed(5)), 3), 2);
    QCOMPARE(rig.device->transmitQueueLength(), 5);
    for (int i = 0; i < 5; ++i)
        rig.feed(kDataRequest);
    QCOMPARE(rig.port->taken(),
             (QList<QByteArray>{headerMsg(), voiceMsg(1), relayed(2, true), voiceMsg(2), relayed(5)}));
}

void QuixEngineTest::controlWriteUsesBankedCredit()
{
    Rig rig;
    rig.feed(kDataRequest);
    QCOMPARE(rig.device->dataRequestCredit(), 1);
    quix_t *request = quix::requestItem(DeviceName);
    // A direct write of a control message spends the banked credit, so the voice message queued
    // after it waits.
    rig.device->writePacket(request);
    delete[] request;
    QCOMPARE(rig.device->dataRequestCredit(), 0);
    rig.queue(voiceMsg(1));
    QCOMPARE(rig.device->transmitQueueLength(), 1);
}

void QuixEngineTest::creditBoundByReportedRoom()
{
    // Requests banked while nothing is queued never promise more room than the
    // device's last status report gave, however often it asks.
    Rig rig;
    QSignalSpy requests(rig.device.get(), &QuixSerialDevice::dataRequestReceived);
    auto ask = [&](int times) {
        for (int i = 0; i < times; ++i)
            rig.feed(kDataRequest);
        return rig.device->dataRequestCredit();
    };
    auto report = [&](int room) {
        StdoutCapture quiet; // a low room is logged
        rig.feed(status(room));
    };
    // Trace: five requests with no room reported bank 1. Room 3 caps ten requests at 3. Room 0
    // clears the bank and four more requests add nothing. Room 100 caps 150 requests at 100.
    // Signals: 5 + 10 + 4 + 150 = 169.
    QCOMPARE(ask(5), 1); // no room reported yet: one message
    report(3);
    QCOMPARE(ask(10), 3);
    report(0);
    QCOMPARE(rig.device->dataRequestCredit(), 0); // a full device takes back what was banked
    QCOMPARE(ask(4), 0);
    // Room 100 needs no quiet capture, because, as the flow-control rows show, high room values
    // are not logged.
    rig.feed(status(100));
    QCOMPARE(ask(150), 100);
    QCOMPARE(requests.size(), 169); // each request is still told
}

void QuixEngineTest::headerTakesTheCredit_data()
{
    QTest::addColumn<bool>("queued");
    QTest::newRow("header queued") << true;
    QTest::newRow("header written at once") << false;
}

void QuixEngineTest::headerTakesTheCredit()
{
    // Credit banked before a transmission is stale: its header goes, and the
    // voice messages after it wait for the device's own requests.
    QFETCH(bool, queued);
    Rig rig;
    rig.feed(status(100));
    for (int i = 0; i < 5; ++i)
        rig.feed(kDataRequest);
    QCOMPARE(rig.device->dataRequestCredit(), 5);
    rig.port->taken();
    if (queued) {
        rig.queue(headerMsg());
    } else {
        quix_t *header = heap(headerMsg());
        rig.device->writePacket(header);
        delete[] header;
    }
    for (int i = 0; i < 3; ++i)
        rig.queue(voiceMsg(i));
    QCOMPARE(rig.port->taken(), QList<QByteArray>{headerMsg()});
    QCOMPARE(rig.device->dataRequestCredit(), 0);
    QCOMPARE(rig.device->transmitQueueLength(), 3);
    rig.feed(kDataRequest);
    QCOMPARE(rig.port->taken(), QList<QByteArray>{voiceMsg(0)});
}

void QuixEngineTest::reopenStartsWithoutCredit()
{
    Rig rig;
    rig.feed(status(100));
    for (int i = 0; i < 5; ++i)
        rig.feed(kDataRequest);
    QCOMPARE(rig.device->dataRequestCredit(), 5);
    {
        StdoutCapture quiet;
        rig.device->close();
        QVERIFY(rig.device->open("fake", QuixSerialDevice::kAccessPoint));
    }
    // Reopening clears credit. Five requests then bank only one, as before any status report, so
    // only voice 1 goes.
    QCOMPARE(rig.device->dataRequestCredit(), 0);
    // The last session's room is forgotten with it.
    for (int i = 0; i < 5; ++i)
        rig.feed(kDataRequest);
    rig.queue(voiceMsg(1));
    rig.queue(voiceMsg(2));
    QCOMPARE(rig.port->taken(), QList<QByteArray>{voiceMsg(1)});
}

void QuixEngineTest::failedWriteKeepsCredit()
{
    Rig rig;
    rig.feed(kDataRequest);
    rig.port->failWrites = true;
    quix_t *request = quix::requestItem(DeviceName);
    // The write fails and returns false, and the banked credit is kept for the next message.
    QVERIFY(!rig.device->writePacket(request));
    QCOMPARE(rig.device->dataRequestCredit(), 1);
    rig.device->close();
    // Once closed, writePacket returns false.
    QVERIFY(!rig.device->writePacket(request));
    delete[] request;
}

void QuixEngineTest::hugeChunkIsSliced()
{
    Rig rig;
    QByteArray chunk;
    // Builds a chunk at least three times the receive buffer size, all whole voice messages, so
    // that feeding it in one call exercises slicing.
    while (chunk.size() < 3 * QuixSerialDevice::kRxBufferSize)
        chunk += voiceMsg(int(chunk.size() / 18) % 200);
    chunk += headerMsg().left(10);
    rig.feed(chunk);
    // Integer division by 18 ignores the 10 trailing header bytes, which are fewer than 18, so the
    // count is exactly the voice messages.
    QCOMPARE(rig.received.size(), int(chunk.size() / 18));
    QCOMPARE(rig.received.last(), voiceMsg(int(rig.received.size() - 1) % 200));
    // The partial header held over from the large chunk is completed by the next feed.
    rig.feed(headerMsg().mid(10));
    QCOMPARE(rig.received.last(), headerMsg());
}

void QuixEngineTest::queueOrderSurvivesConcurrentRequests()
{
    // Two threads queue while the reader answers data requests: the port must
    // see each thread's messages once each and in order, and no data request
    // may release more than one message.
    Rig rig;
    rig.port->slowWrites = true;
    constexpr int perThread = 1500;
    auto tagged = [](int thread, int n) {
        // The message number n goes in its low and high bytes into the first two voice bytes,
        // which the check reads back at offsets 6 and 7. 1500 does not fit in one byte.
        voiceframe_t f = {{quint8(n), quint8(n >> 8), 0, 0, 0, 0, 0, 0, 0}, {0x16, 0x29, 0xF5}};
        // The thread number goes in the first argument; the check reads it back at byte 2.
        quix_t *m = quix::voiceMessage(unsigned(thread), quint8(n % 21), 0, f);
        return m;
    };
    // Counts the running appenders down to 0 so the reader knows when to stop.
    std::atomic<int> appending{2};
    auto appender = [&](int thread) {
        return QThread::create([&, thread] {
            for (int i = 0; i < perThread; ++i) {
                // Paced like a stream: mostly the queue is empty and a credit waits.
                while (rig.device->transmitQueueLength() > 1)
                    QThread::yieldCurrentThread();
                rig.device->queueTransmitPacket(tagged(thread, i));
            }
            --appending;
        });
    };
    int requests = 0;
    QThread *reader = QThread::create([&] {
        // One request at a time, and only once the last one's credit is spent:
        // a credit of one is what two threads could both take.
        while (appending > 0 || rig.device->transmitQueueLength() > 0) {
            if (rig.device->dataRequestCredit() == 0) {
                rig.feed(kDataRequest);
                ++requests;
            } else {
                QThread::yieldCurrentThread();
            }
        }
    });
    QThread *first = appender(1);
    QThread *second = appender(2);
    reader->start();
    first->start();
    second->start();
    for (QThread *t : {first, second, reader}) {
        t->wait();
        delete t;
    }
    const QList<QByteArray> out = rig.port->taken();
    QCOMPARE(out.size(), 2 * perThread);
    // Each request either released one message or is still banked as credit, so nothing was
    // released twice.
    QCOMPARE(requests, int(out.size()) + rig.device->dataRequestCredit());
    // Indexed by thread number 1 or 2; slot 0 is unused.
    int next[3] = {0, 0, 0};
    for (const QByteArray &b : out) {
        const int thread = quint8(b[2]);
        QVERIFY(thread == 1 || thread == 2);
        const int n = quint8(b[6]) | quint8(b[7]) << 8;
        QCOMPARE(n, next[thread]);
        ++next[thread];
    }
}

void QuixEngineTest::waitForTransmitQueueEmpty()
{
    Rig rig;
    QVERIFY(rig.device->waitForTransmitQueueEmpty(0));
    rig.queue(voiceMsg(1));
    // With one message queued and no credit, a 20 ms wait times out false.
    QVERIFY(!rig.device->waitForTransmitQueueEmpty(20));
    QThread *reader = QThread::create([&rig] {
        QThread::msleep(50);
        rig.feed(kDataRequest);
    });
    reader->start();
    // The reader's request after 50 ms releases the message, so an unbounded wait returns true.
    QVERIFY(rig.device->waitForTransmitQueueEmpty(ULONG_MAX));
    reader->wait();
    delete reader;
}

void QuixEngineTest::closeWakesTransmitWaiter()
{
    Rig rig;
    rig.queue(voiceMsg(1));
    QThread *closer = QThread::create([&rig] {
        QThread::msleep(50);
        StdoutCapture quiet;
        rig.device->close();
    });
    closer->start();
    // The close from another thread ends the unbounded wait with false while the message is still
    // queued.
    QVERIFY(!rig.device->waitForTransmitQueueEmpty(ULONG_MAX));
    closer->wait();
    delete closer;
    // A hung-up port ends the wait the same way.
    Rig hung;
    hung.queue(voiceMsg(1));
    // Setting hungUp makes the wait return false without any close.
    hung.port->hungUp = true;
    QVERIFY(!hung.device->waitForTransmitQueueEmpty(ULONG_MAX));
}

void QuixEngineTest::waitsEndWhenPortGoes_data()
{
    QTest::addColumn<QString>("wait");
    QTest::addColumn<bool>("hangUp");
    for (const char *wait : {"transmit queue empty", "data request", "device stopped", "packet",
                             "packets played"}) {
        QTest::addRow("%s, close", wait) << QString(wait) << false;
        QTest::addRow("%s, hang-up", wait) << QString(wait) << true;
    }
}

void QuixEngineTest::waitsEndWhenPortGoes()
{
    // A wait that nothing else would end is ended, false, by a close or a hang-up.
    QFETCH(QString, wait);
    QFETCH(bool, hangUp);
    // The played-count wait uses type 1, because the access point never counts played packets (see
    // packetsPlayedForOtherDevices).
    Rig rig(wait == "packets played" ? 1 : QuixSerialDevice::kAccessPoint);
    QuixSerialDevice *device = rig.device.get();
    rig.feed(kStarted);
    // With no credit, the message stays queued, so the transmit-queue wait cannot end by itself.
    rig.queue(voiceMsg(1)); // no credit: it stays queued
    QSignalSpy hungUp(device, &QuixSerialDevice::deviceHungUp);
    StdoutCapture cap;
    // Longer than the checks below wait: only the port's going can end it in time.
    constexpr unsigned long kLongMs = 30000;
    BlockingCall waiter([&] {
        if (wait == "transmit queue empty")
            return device->waitForTransmitQueueEmpty(kLongMs);
        if (wait == "data request")
            return device->waitForDataRequest(kLongMs);
        if (wait == "device stopped")
            return device->waitForDeviceStopped(kLongMs);
        if (wait == "packet")
            return device->waitForPacket(kLongMs);
        return device->waitForPacketsPlayed(3, kLongMs);
    });
    // After 100 ms the waiter is still blocked, showing that nothing but the port's loss will end
    // it.
    QVERIFY(!waiter.endsWithin(100));
    if (hangUp) {
        rig.port->hungUp = true;
        unsigned char byte;
        // The hang-up is seen by a read, which returns -1; the tests then expect the waiter to end
        // and deviceHungUp to be emitted.
        QCOMPARE(device->readWait(&byte, 1, 100), -1); // how the reader finds it
    } else {
        device->close();
    }
    QVERIFY(waiter.endsWithin(10000));
    // A result of 0 means the wait returned false.
    QCOMPARE(waiter.result.load(), 0);
    QCOMPARE(hungUp.size(), hangUp ? 1 : 0);
    if (wait == "data request")
        QVERIFY(cap.lines().contains("data request wait ended: device port fake is gone"));
    // The port stays gone: the next wait does not sleep either.
    QVERIFY(!device->waitForDataRequest(kLongMs));
}

void QuixEngineTest::openStartsWithEmptyReceiveQueue()
{
    AppLogFile log;
    StdoutCapture cap;
    auto *port = new FakePort;
    QuixSerialDevice device(&log, nullptr, port);
    device.open("fake", QuixSerialDevice::kAccessPoint);
    const QByteArray v = voiceMsg(1);
    device.processReceivedBytes(reinterpret_cast<const unsigned char *>(v.constData()), 18);
    device.queueTransmitPacket(heap(voiceMsg(2)));
    device.close();
    // Discards what was logged up to the close, so the lines checked below all come from the
    // reopen, including both flushes.
    cap.take();
    QVERIFY(device.open("fake", QuixSerialDevice::kAccessPoint));
    // The reopen dropped the received voice message and the queued one, each logged as a
    // one-packet flush.
    QCOMPARE(device.nextReceivedPacket(), nullptr);
    QCOMPARE(device.transmitQueueLength(), 0);
    QCOMPARE(cap.lines(), (QStringList{"Opened device fake", "flushing 1 packets from transmit queue",
                                       "flushing 1 packets"}));
}

void QuixEngineTest::openOnOpenPortChangesNothing()
{
    Rig rig;
    const QByteArray v = voiceMsg(1);
    rig.feed(v.left(5));
    StdoutCapture cap;
    // Opening while a port is open fails and logs both names.
    QVERIFY(!rig.device->open("other", 1));
    QCOMPARE(cap.lines(), QStringList{"Cannot open com port other: fake is open"});
    QCOMPARE(rig.device->currentPortName(), QString("fake"));
    rig.feed(v.mid(5));
    // The first 5 bytes held before the failed open join the rest, so the parser state survived
    // the failed open.
    QCOMPARE(rig.received, QList<QByteArray>{v}); // the held bytes were kept
    // The failed open kept the access-point type, so the stop is written at once rather than
    // deferred as for type 1 in startAndStop.
    rig.device->stopDevice(); // still the access point: the stop goes out at once
    QCOMPARE(rig.port->taken(), QList<QByteArray>{kStopped});
}

void QuixEngineTest::portNameReadWhileReopening()
{
    // The reader logs the port name (a hang-up) while the worker reopens.
    Rig rig;
    std::atomic<bool> done{false};
    std::atomic<int> odd{0};
    QThread *reader = QThread::create([&] {
        while (!done)
            odd += rig.device->currentPortName().startsWith("port") ? 0 : 1;
    });
    StdoutCapture quiet;
    // The first reopen to "port" happens before the reader starts, so every name it can read
    // should begin with "port".
    rig.device->close();
    rig.device->open("port", QuixSerialDevice::kAccessPoint);
    reader->start();
    // Three thousand close/open cycles race the reader; odd counts any read that saw a name not
    // starting with "port".
    for (int i = 0; i < 3000; ++i) {
        rig.device->close();
        rig.device->open(QString("port%1").arg(i), QuixSerialDevice::kAccessPoint);
    }
    done = true;
    reader->wait();
    delete reader;
    QCOMPARE(odd.load(), 0);
}

void QuixEngineTest::debugTraceShowsReadsAndWrites()
{
    Rig rig;
    // setDebug returns the previous setting: false the first time, true when it is set again.
    QVERIFY(!rig.device->setDebug(true));
    QVERIFY(rig.device->setDebug(true));
    StdoutCapture cap;
    rig.feed(hex("0200"));
    quix_t *m = quix::keepAlive();
    rig.device->writePacket(m);
    delete[] m;
    const QStringList lines = cap.lines();
    QCOMPARE(lines[0], QString("Read 2 bytes"));
    QVERIFY(lines[1].startsWith("  0x0000: 02 00 "));
    QCOMPARE(lines[2], QString("quix NAK"));
    // A written message is traced like a read: a byte count line, then a hex row starting at
    // offset 0.
    QCOMPARE(lines[3], QString("Write 3 bytes"));
    QVERIFY(lines[4].startsWith("  0x0000: 03 60 00 "));
}

void QuixEngineTest::audioQueueLimits()
{
    Rig rig;
    QByteArray comp = hex("32a0");
    comp.append(48, '\0');
    QByteArray uncomp = hex("4281");
    uncomp.append(320, '\0');
    // Fills the queues to 51 compressed and 11 uncompressed packets, then checks that this last
    // uncompressed one logs nothing and leaves the compressed count at 51.
    for (int i = 0; i < 51; ++i)
        rig.device->queueAudioPacket(heap(comp));
    for (int i = 0; i < 10; ++i)
        rig.device->queueAudioPacket(heap(uncomp));
    StdoutCapture cap;
    rig.device->queueAudioPacket(heap(uncomp));
    QVERIFY(cap.take().isEmpty());
    QCOMPARE(rig.device->compQueueLength(), 51);
    for (int i = 0; i < 40; ++i)
        rig.device->queueAudioPacket(heap(uncomp));
    // Drops the lines from the 40 added uncompressed packets; only the lines from the next
    // compressed packet are checked.
    cap.take();
    rig.device->queueAudioPacket(heap(comp));
    QCOMPARE(cap.lines(), (QStringList{"flushing 50 packets from transmit comp queue",
                                       "flushing 50 packets from transmit uncomp queue",
                                       "flushing audio queues"}));
    // Each queue lost 50: 51 + 1 - 50 = 2 compressed and 51 - 50 = 1 uncompressed.
    QCOMPARE(rig.device->compQueueLength(), 2);
    QCOMPARE(rig.device->unCompQueueLength(), 1);
    QByteArray odd(100, '\0');
    odd[0] = 100;
    // A 100-byte packet is neither audio size, so it is logged and not queued.
    rig.device->queueAudioPacket(heap(odd));
    QCOMPARE(cap.lines().last(), QString("Unknown AMBE audio packet len 100"));
    QCOMPARE(rig.device->compQueueLength(), 2);
}

void QuixEngineTest::comfortNoise()
{
    Rig rig;
    rig.feed(kStarted);
    rig.port->taken();
    StdoutCapture cap;
    rig.device->setComfortNoise(false);
    rig.feed(compRequest());
    // Bytes 26 to 34 of the idle reply are the part that comfort noise changes: a fixed non-zero
    // pattern when it is disabled, and zeros when it is enabled.
    QCOMPARE(rig.port->taken().first().mid(26, 9), hex("9e8d3288261a3f61e8"));
    rig.device->setComfortNoise(true);
    rig.feed(compRequest());
    QCOMPARE(rig.port->taken().first().mid(26, 9), QByteArray(9, '\0'));
    QCOMPARE(cap.lines(), (QStringList{"Disabling comfort noise", "Enabling comfort noise"}));
}

void QuixEngineTest::waitsForDeviceEvents()
{
    Rig rig;
    // A device that never started already counts as stopped.
    QVERIFY(rig.device->waitForDeviceStopped(0));
    rig.feed(kDataRequest);
    // A zero-timeout wait succeeds on a banked request and leaves the credit in place.
    QVERIFY(rig.device->waitForDataRequest(0));
    QCOMPARE(rig.device->dataRequestCredit(), 1);
    // Clearing the count makes the next wait time out and log "data request timeout".
    rig.device->clearDataRequestCount();
    {
        StdoutCapture cap;
        QVERIFY(!rig.device->waitForDataRequest(10));
        QCOMPARE(cap.lines(), QStringList{"data request timeout"});
    }
    QVERIFY(!rig.device->waitForPacket(10));
    QThread *feeder = QThread::create([&rig] {
        QThread::msleep(30);
        rig.feed(kStarted);
        QThread::msleep(30);
        rig.feed(kDataRequest);
        QThread::msleep(30);
        rig.feed(kStopped);
    });
    rig.received.clear();
    // Disconnecting the handler leaves received packets queued, so waitForPacket can see them. It
    // also keeps the feeder thread from touching received.
    QObject::disconnect(rig.device.get(), &QuixSerialDevice::packetReceived, nullptr, nullptr);
    feeder->start();
    QVERIFY(rig.device->waitForDataRequest(ULONG_MAX));
    // QTRY_VERIFY polls with the event loop until the feeder's stop report arrives.
    QTRY_VERIFY(!rig.device->isRunning());
    QVERIFY(rig.device->waitForDeviceStopped(5000));
    feeder->wait();
    delete feeder;
    rig.feed(voiceMsg(1));
    QVERIFY(rig.device->waitForPacket(0));
    // Flushing the receive queue empties it, so a zero-timeout packet wait fails again.
    rig.device->flushReceiveQueue();
    QVERIFY(!rig.device->waitForPacket(0));
}

void QuixEngineTest::packetsPlayedForOtherDevices()
{
    for (int type : {1, QuixSerialDevice::kAccessPoint}) {
        Rig rig(type);
        rig.feed(kStarted);
        QSignalSpy played(rig.device.get(), &QuixSerialDevice::packetsPlayedNotification);
        std::atomic<bool> stop{false};
        QThread *feeder = QThread::create([&rig, &stop] {
            while (!stop) {
                rig.feed(uncompRequest());
                QThread::msleep(20);
            }
        });
        feeder->start();
        // Type 1 gets up to 10 s to reach three played packets; the access point gets 300 ms,
        // enough to show it never counts them.
        const bool reached = rig.device->waitForPacketsPlayed(3, type == 1 ? 10000 : 300);
        stop = true;
        feeder->wait();
        delete feeder;
        QCOMPARE(reached, type == 1);
        QCOMPARE(played.size(), type == 1 ? 1 : 0);
        // After the played notification, the count is reset to 0; it also stays 0 for the access
        // point.
        QCOMPARE(rig.device->packetsPlayedCount(), 0);
    }
}

void QuixEngineTest::voiceTrace()
{
    Rig rig;
    unsigned char header[43] = {};
    unsigned char frame[14] = {0x0e, 0xc0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0x16, 0x29, 0xF5};
    StdoutCapture cap;
    // Neither the 43-byte header nor the 13-byte frame logs anything; each 14-byte frame logs one
    // line, and its leading counter goes from 0 to 1.
    rig.device->traceVoiceFrame(header, 43);
    rig.device->traceVoiceFrame(frame, 14);
    rig.device->traceVoiceFrame(frame, 14);
    rig.device->traceVoiceFrame(frame, 13);
    QCOMPARE(cap.lines(), (QStringList{"  0-0 (0) 01:02:03:04:05:06:07:08:09 16:29:f5 66:66:66 |fff|",
                                       "  1-1 (0) 01:02:03:04:05:06:07:08:09 16:29:f5 66:66:66 |fff|"}));
}

void QuixEngineTest::startAndStop()
{
    Rig rig(1);
    StdoutCapture cap;
    // Stopping a type-1 device that is already stopped only logs a warning and writes nothing.
    rig.device->stopDevice();
    QCOMPARE(cap.lines(), QStringList{"FTDI device stop requested while already stopped"});
    rig.device->startDevice();
    QCOMPARE(rig.port->taken(), QList<QByteArray>{kStarted});
    rig.feed(kStarted);
    rig.device->stopDevice(); // deferred until 24 compressed audio requests have been answered
    for (int i = 0; i < 23; ++i)
        rig.feed(compRequest());
    QList<QByteArray> out = rig.port->taken();
    QCOMPARE(out.size(), 23);
    QVERIFY(!out.contains(kStopped));
    rig.feed(compRequest());
    out = rig.port->taken();
    QCOMPARE(out.first(), kStopped);

    Rig ap;
    // The access point writes its stop at once. After close, startDevice writes nothing.
    ap.device->stopDevice();
    QCOMPARE(ap.port->taken(), QList<QByteArray>{kStopped});
    ap.device->close();
    ap.device->startDevice(); // closed: nothing is written
    QVERIFY(ap.port->taken().isEmpty());
}

QTEST_GUILESS_MAIN(QuixEngineTest)
#include "tst_quixengine.moc"
