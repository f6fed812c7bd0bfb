// Recording and playback through the worker, against the emulated access
// point: what the radio is sent, and how each playback ends.

#include "prompttable.h"
#include "slowdatatext.h"
#include "testowner.h"

#include "dvrecfile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <csignal>
#include <cstring>
#include <memory>
#include <sys/resource.h>

Q_DECLARE_METATYPE(EmulatedAccessPoint::HeaderNotice)

namespace {

struct Stream
{
    cmd12_t header;
    QList<cmd12_t> frames;
};

// A recorded transmission: a header whose RPT fields tell RPT1 from RPT2, and
// count voice frames whose slow data differ from the filler, the last marked.
Stream makeStream(unsigned char streamId, int count)
{
    Stream s;
    std::memset(&s.header, 0, sizeof s.header);
    s.header.strhdr = 0x20;
    s.header.orig[1] = 0x01;
    s.header.modid = 0x02;
    s.header.strid[0] = 0x4D;
    s.header.strid[1] = streamId;
    s.header.strseq = 0x80;
    radioheader_t &h = s.header.header;
    h.flag1 = 0x40;
    h.flag2 = h.flag3 = 0;
    std::memcpy(h.rpt2, "TWK1   G", 8);
    std::memcpy(h.rpt1, "TWK1   B", 8);
    std::memcpy(h.ur, "CQCQCQ  ", 8);
    std::memcpy(h.my, "K1ABC   ", 8);
    std::memcpy(h.mysuffix, "TEST", 4);
    setHeaderCRC(&h, false);
    for (int i = 0; i < count; ++i) {
        cmd12_t v = s.header;
        const int position = i % dstar::kSuperframeFrames;
        v.strseq = static_cast<unsigned char>(position | (i == count - 1 ? dstar::kLastFrameFlag : 0));
        for (int j = 0; j < 9; ++j)
            v.frame.voice[j] = static_cast<unsigned char>(i * 9 + j);
        if (position == 0) {
            std::memcpy(v.frame.data, dstar::kFrameSync, 3);
        } else {
            v.frame.data[0] = 0x11;
            v.frame.data[1] = 0x22;
            v.frame.data[2] = static_cast<unsigned char>(i);
        }
        s.frames.append(v);
    }
    return s;
}

QByteArray bytesOf(const void *p, int n)
{
    return QByteArray(static_cast<const char *>(p), n);
}

const char kUnlinked[] = "Unlinked            ";

radioheader_t sentHeader(const EmulatedAccessPoint::Transmission &t)
{
    radioheader_t h;
    std::memcpy(&h, t.header.constData() + 6, 41);
    return h;
}

QList<voiceframe_t> sentFrames(const EmulatedAccessPoint::Transmission &t)
{
    QList<voiceframe_t> frames;
    for (const QByteArray &m : t.frames) {
        voiceframe_t v;
        std::memcpy(&v, m.constData() + 6, 12);
        frames.append(v);
    }
    return frames;
}

// What the host sent the access point, its keep-alives aside.
int sentBesidesKeepAlives(const EmulatedAccessPoint &ap)
{
    int n = 0;
    for (const EmulatedAccessPoint::Message &m : ap.hostMessages())
        n += !m.isKeepAlive();
    return n;
}

// Header and voice messages the access point has been sent.
int streamMessagesSent(const EmulatedAccessPoint &ap)
{
    int n = 0;
    for (const EmulatedAccessPoint::Message &m : ap.hostMessages())
        n += m.startsWith("\x12\xc0") || m.startsWith("\x2f\xa0");
    return n;
}

// The transmissions that have ended (the list ends with the one on the air).
QList<EmulatedAccessPoint::Transmission> endedTransmissions(const EmulatedAccessPoint &ap)
{
    QList<EmulatedAccessPoint::Transmission> ended = ap.transmissions();
    if (!ended.isEmpty() && ended.last().end == EmulatedAccessPoint::End::InProgress)
        ended.removeLast();
    return ended;
}

// A transmission of something else, 150 frames queued to the device as a
// reply or a relayed stream would be, under stream id 0x7777.
void queueEarlierTransmission(QuixSerialDevice *d, int count = 150)
{
    d->queueTransmitPacket(quix::headerMessage(0x7777, 0x80, EmulatedAccessPoint::testHeader("W1AW")));
    const QList<voiceframe_t> frames = EmulatedAccessPoint::testFrames(count);
    for (int i = 0; i < frames.size(); ++i)
        d->queueTransmitPacket(quix::voiceMessage(
            0x7777, uchar((i % dstar::kSuperframeFrames) | (i == count - 1 ? dstar::kLastFrameFlag : 0)), 0,
            frames[i]));
}

} // namespace

class PlaybackTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void recordAndPlayBack();
    void textMessageAndStationHeader();
    void skipToNextKeyup();
    void skipWhileFramesAreQueued();
    void skipInTheLastWait();
    void stopPlayback();
    void stopInTheLastWait();
    void stopDropsTheQueuedHeader_data();
    void stopDropsTheQueuedHeader();
    void lateNoticeOfASkippedHeader_data();
    void lateNoticeOfASkippedHeader();
    void noticeFaultsHoldNoWait_data();
    void noticeFaultsHoldNoWait();
    void stopKeepsTheLastWaitsBound();
    void corruptRecording();
    void cutRecording_data();
    void cutRecording();
    void wholeAfterACut_data();
    void wholeAfterACut();
    void staleStopRequest_data();
    void staleStopRequest();
    void lookupOrder_data();
    void lookupOrder();
    void builtInPrompts_data();
    void builtInPrompts();
    void invalidSembraSendsNothing();
    void recordStopRecord();
    void diskFullWhileRecording();
    void deviceStopsTakingFrames();
    void hangUpDuringPlayback();

private:
    // Records the streams through the worker into name in the working directory.
    void record(const QString &name, const QList<Stream> &streams);
    // Asks for a playback as the owner does and waits for its end report.
    bool play(const QString &prefix, const char *usermessage, bool station, const QString &endReport,
              int transmissions);

    QTemporaryDir dir;
    QString previousDir;
    std::unique_ptr<WorkerFixture> f;
};

void PlaybackTest::initTestCase()
{
    QVERIFY(dir.isValid());
    previousDir = QDir::currentPath();
    QVERIFY(QDir::setCurrent(dir.path()));
    f = std::make_unique<WorkerFixture>(TestNet::address(95, 1));
    QVERIFY(f->start());
    QVERIFY(f->openDevice());
}

void PlaybackTest::init()
{
    f->ap.setQueueHeaders(false);
    f->ap.setBufferSize(100);
    f->ap.setHeaderNotices(EmulatedAccessPoint::HeaderNotice::Sent);
    f->ap.withholdHeaderNotices(0);
    f->ap.setHeaderNoticeEvery(1);
    f->ap.setHeaderNoticeDelay(0);
    f->ap.setTransmitterOffReports(true);
    f->ap.clearTransmissions();
    f->ap.clearMessages();
    f->owner.clearReports();
}

void PlaybackTest::cleanup()
{
    // Let the last transmission leave the air before the next test starts.
    QTRY_VERIFY_WITH_TIMEOUT(!f->ap.isTransmitting(), 15000);
    f->owner.setStopPlaybackRequested(false);
}

void PlaybackTest::cleanupTestCase()
{
    f.reset();
    QDir::setCurrent(previousDir);
}

void PlaybackTest::record(const QString &name, const QList<Stream> &streams)
{
    auto *file = new QFile(name);
    QVERIFY(file->open(QIODevice::ReadWrite | QIODevice::Truncate | QIODevice::Text
                       | QIODevice::Unbuffered));
    const int stopped = f->owner.count(QStringLiteral("stoppedRecordingDVRecFileSlot"));
    emit f->owner.startRecordingDVRecFileSignal(file);
    f->inWorker([&streams](TarnwickWorker *w) {
        for (const Stream &s : streams) {
            TarnwickWorkerTestAccess::writeRecordLine(w, &s.header, 48, "i2a");
            for (const cmd12_t &v : s.frames)
                TarnwickWorkerTestAccess::writeRecordLine(w, &v, 19, "i2a");
        }
    });
    emit f->owner.stopRecordingDVRecFileSignal();
    QVERIFY(f->owner.waitFor(QStringLiteral("stoppedRecordingDVRecFileSlot"), stopped + 1));
    file->close();
    delete file;
}

bool PlaybackTest::play(const QString &prefix, const char *usermessage, bool station,
                        const QString &endReport, int transmissions)
{
    emit f->owner.startPlayingDVFileSignal(prefix, usermessage, station);
    if (!f->owner.waitFor(endReport, 1, 30000))
        return false;
    return transmissions == 0 || f->ap.waitForTransmissions(transmissions, 30000);
}

void PlaybackTest::recordAndPlayBack()
{
    const QList<Stream> streams = {makeStream(0x01, 30), makeStream(0x02, 25)};
    record(QStringLiteral("tarnwick.dvrec"), streams);
    QVERIFY(play(QStringLiteral("tarnwick"), nullptr, false, QStringLiteral("finishedPlayingDVRecFileSlot"), 2));

    const QList<EmulatedAccessPoint::Transmission> sent = f->ap.transmissions();
    QCOMPARE(sent.size(), 2);
    for (int t = 0; t < 2; ++t) {
        const Stream &s = streams[t];
        const QByteArray header = sent[t].header;
        QCOMPARE(header.mid(2, 2), bytesOf(s.header.strid, 2));
        QCOMPARE(quint8(header[4]), quint8(0x80));
        QCOMPARE(header.mid(6), bytesOf(&s.header.header, 41));
        QCOMPARE(sent[t].frames.size(), s.frames.size());
        for (int i = 0; i < s.frames.size(); ++i) {
            QCOMPARE(quint8(sent[t].frames[i][4]), s.frames[i].strseq);
            QCOMPARE(sent[t].frames[i].mid(6), bytesOf(&s.frames[i].frame, 12));
        }
        QCOMPARE(sent[t].end, EmulatedAccessPoint::End::LastFrame);
    }
    // The display followed the headers the device reported sent (the first
    // one at least: the player may end before the second is on the air),
    // then was cleared.
    const QVariantList heard{"K1ABC   ", "TEST", "CQCQCQ  ", "TWK1   B", "TWK1   G"};
    const QVariantList cleared{QString(), QString(), QString(), QString(), QString()};
    const QList<QVariantList> shown = f->owner.reports(QStringLiteral("updateCallsignDisplaySlot"));
    QVERIFY(shown.size() >= 2);
    QCOMPARE(shown.first(), heard);
    QCOMPARE(shown.last(), cleared);
    for (const QVariantList &fields : shown)
        QVERIFY(fields == heard || fields == cleared);
}

void PlaybackTest::textMessageAndStationHeader()
{
    record(QStringLiteral("texted.dvrec"), {makeStream(0x03, 45)});
    QVERIFY(play(QStringLiteral("texted"), kUnlinked, true, QStringLiteral("finishedPlayingDVRecFileSlot"), 1));
    const EmulatedAccessPoint::Transmission t = f->ap.transmissions().value(0);
    const radioheader_t h = sentHeader(t);
    QCOMPARE(bytesOf(h.my, 8), QByteArray("N0CALL  "));
    QCOMPARE(bytesOf(h.ur, 8), QByteArray("CQCQCQ  "));
    QCOMPARE(bytesOf(h.rpt1, 8), QByteArray("DIRECT  "));
    QCOMPARE(bytesOf(h.rpt2, 8), QByteArray("DIRECT  "));
    QCOMPARE(bytesOf(h.mysuffix, 4), QByteArray("Ruxa"));
    QVERIFY(checkHeaderCRC(&h, false));

    const QList<voiceframe_t> frames = sentFrames(t);
    QCOMPARE(frames.size(), 45);
    QCOMPARE(slowDataText(frames), QByteArray(kUnlinked));
    QCOMPARE(bytesOf(frames[0].data, 3), bytesOf(dstar::kFrameSync, 3));
    for (int i = 9; i < 20; ++i)
        QCOMPARE(bytesOf(frames[i].data, 3), bytesOf(dstar::kFillerScrambled, 3));
    // From position 0x14 on, the slow data go out as recorded.
    const Stream recorded = makeStream(0x03, 45);
    for (int i = 20; i < 45; ++i)
        QCOMPARE(bytesOf(frames[i].data, 3), bytesOf(recorded.frames[i].frame.data, 3));
}

void PlaybackTest::skipToNextKeyup()
{
    record(QStringLiteral("skip.dvrec"), {makeStream(0x04, 150), makeStream(0x05, 150)});
    StdoutCapture out;
    emit f->owner.startPlayingDVFileSignal(QStringLiteral("skip"), nullptr, false);
    QVERIFY(f->ap.waitForMessages([](const EmulatedAccessPoint::Message &m) { return m.startsWith("\x12\xc0"); },
                                  5, 10000));
    emit f->owner.skipToNextKeyupSignal();   // direct: runs here, as from the window
    QVERIFY(f->owner.waitFor(QStringLiteral("finishedPlayingDVRecFileSlot"), 1, 30000));
    QVERIFY(f->ap.waitForTransmissions(2, 30000));
    QVERIFY(waitForLine(out, QStringLiteral("Skipping to next keyup...")));

    const QList<EmulatedAccessPoint::Transmission> sent = f->ap.transmissions();
    QCOMPARE(sent.size(), 2);
    // The first is cut short: the next header follows at once, right after
    // the last frames that were still queued, its end among them.
    QVERIFY(sent[0].frames.size() < 150);
    QList<QByteArray> stream;
    for (const EmulatedAccessPoint::Message &m : f->ap.hostMessages())
        if (m.startsWith("\x2f\xa0") || m.startsWith("\x12\xc0"))
            stream << m.bytes;
    const int second = int(stream.indexOf(sent[1].header));
    QVERIFY(second >= 2);
    const Stream recorded = makeStream(0x04, 150);
    QCOMPARE(stream[second - 1].mid(6), bytesOf(&recorded.frames[149].frame, 12));
    QCOMPARE(sent[1].frames.size(), 150);
    QCOMPARE(sent[1].end, EmulatedAccessPoint::End::LastFrame);
}

void PlaybackTest::skipWhileFramesAreQueued()
{
    // Skip pressed while the player queues a transmission's frames: the rest
    // are dropped but those whose slow data read 555555 and the last frame.
    Stream s = makeStream(0x0F, 150);
    for (cmd12_t &v : s.frames)
        if ((v.strseq & dstar::kPositionMask) == 19)
            std::memset(v.frame.data, 0x55, 3);
    record(QStringLiteral("queued.dvrec"), {s});
    std::atomic<int> reads{0};
    TarnwickWorker *w = f->worker;
    // The player reads the stop request before each line: press in the middle.
    f->owner.setStopRequestReadHook([&reads, w] {
        if (++reads == 40)
            w->skipToNextKeyupSlot();
    });
    const bool played = play(QStringLiteral("queued"), nullptr, false, QStringLiteral("finishedPlayingDVRecFileSlot"), 1);
    f->owner.setStopRequestReadHook({});
    QVERIFY(played);
    const EmulatedAccessPoint::Transmission t = f->ap.transmissions().value(0);
    QCOMPARE(t.end, EmulatedAccessPoint::End::LastFrame);
    const QList<voiceframe_t> sent = sentFrames(t);
    QVERIFY(sent.size() < 150);
    int whole = 0; // frames sent as recorded before the skip
    while (whole < sent.size() && bytesOf(&sent[whole], 12) == bytesOf(&s.frames[whole].frame, 12))
        ++whole;
    QList<QByteArray> rest;
    for (int i = whole; i < sent.size(); ++i)
        rest << bytesOf(&sent[i], 12);
    QList<QByteArray> kept;
    for (int i = whole; i < s.frames.size(); ++i)
        if (bytesOf(s.frames[i].frame.data, 3) == QByteArray(3, 0x55) || i == s.frames.size() - 1)
            kept << bytesOf(&s.frames[i].frame, 12);
    QVERIFY(kept.size() >= 2);
    QCOMPARE(rest, kept);
}

void PlaybackTest::skipInTheLastWait()
{
    // Skip once every line is queued, while the player waits for the radio to
    // hear the last transmission: that transmission is cut short too.
    record(QStringLiteral("last.dvrec"), {makeStream(0x14, 300)});
    QuixSerialDevice *d = TarnwickWorkerTestAccess::device(f->worker);
    TarnwickWorker *w = f->worker;
    bool skipped = false;
    // Runs in the worker thread at each look at the stop request: a look that
    // finds the header and all 300 frames queued or sent is the last wait's;
    // the header on the air, so that the Skip cannot drop it.
    f->owner.setStopRequestReadHook([&] {
        if (!skipped && f->ap.isTransmitting() && d->transmitQueueLength() + streamMessagesSent(f->ap) >= 301) {
            skipped = true;
            w->skipToNextKeyupSlot();
        }
    });
    const bool played = play(QStringLiteral("last"), nullptr, false, QStringLiteral("finishedPlayingDVRecFileSlot"), 1);
    f->owner.setStopRequestReadHook({});
    QVERIFY(played);
    QVERIFY(skipped);
    const EmulatedAccessPoint::Transmission t = f->ap.transmissions().value(0);
    QCOMPARE(t.end, EmulatedAccessPoint::End::LastFrame);
    QVERIFY2(t.frames.size() < 300, qPrintable(QString::number(t.frames.size())));
    const Stream recorded = makeStream(0x14, 300);
    QCOMPARE(t.frames.last().mid(6), bytesOf(&recorded.frames.last().frame, 12));
}

void PlaybackTest::stopPlayback()
{
    record(QStringLiteral("stop.dvrec"), {makeStream(0x06, 150), makeStream(0x07, 150)});
    emit f->owner.startPlayingDVFileSignal(QStringLiteral("stop"), nullptr, false);
    QVERIFY(f->ap.waitForMessages([](const EmulatedAccessPoint::Message &m) { return m.startsWith("\x12\xc0"); },
                                  5, 10000));
    // As the window's Stop: the flag first, then the request.
    f->owner.setStopPlaybackRequested(true);
    emit f->owner.stopPlayingDVFileSignal();
    QVERIFY(f->owner.waitFor(QStringLiteral("finishedPlayingDVRecFileSlot"), 1, 30000));
    QVERIFY(!f->owner.ownerStopPlaybackRequested());
    QVERIFY(f->ap.waitForTransmissions(1, 30000));
    f->sync();
    QTRY_VERIFY_WITH_TIMEOUT(!f->ap.isTransmitting(), 15000);
    // The second transmission never started, and the first was cut.
    const auto headers = [](const EmulatedAccessPoint::Message &m) { return m.startsWith("\x2f\xa0"); };
    int sentHeaders = 0;
    for (const EmulatedAccessPoint::Message &m : f->ap.hostMessages())
        sentHeaders += headers(m);
    QCOMPARE(sentHeaders, 1);
    QVERIFY(f->ap.transmissions().value(0).frames.size() < 150);
    // Its last frame stayed, so the radio unkeyed.
    QCOMPARE(f->ap.transmissions().value(0).end, EmulatedAccessPoint::End::LastFrame);
}

void PlaybackTest::stopInTheLastWait()
{
    // Stop once every line is queued, the transmission on the air and most of
    // it still waiting for the device: the radio hears the last frame and none
    // of the rest.
    record(QStringLiteral("laststop.dvrec"), {makeStream(0x19, 300)});
    QuixSerialDevice *d = TarnwickWorkerTestAccess::device(f->worker);
    emit f->owner.startPlayingDVFileSignal(QStringLiteral("laststop"), nullptr, false);
    QVERIFY(QTest::qWaitFor([&] {
        return f->ap.isTransmitting() && d->transmitQueueLength() + streamMessagesSent(f->ap) >= 301;
    }, 10000));
    // As the window's Stop: the flag first, then the request.
    const int stoppedAt = f->ap.hostMessageCount();
    f->owner.setStopPlaybackRequested(true);
    emit f->owner.stopPlayingDVFileSignal();
    QVERIFY(f->owner.waitFor(QStringLiteral("finishedPlayingDVRecFileSlot"), 1, 30000));
    QVERIFY(f->ap.waitForTransmissions(1, 30000));
    const EmulatedAccessPoint::Transmission t = f->ap.transmissions().value(0);
    QCOMPARE(t.end, EmulatedAccessPoint::End::LastFrame);
    QCOMPARE(t.frames.last().mid(6), bytesOf(&makeStream(0x19, 300).frames.last().frame, 12));
    const QList<EmulatedAccessPoint::Message> sent = f->ap.hostMessages();
    int framesAfter = 0;
    for (int i = stoppedAt; i < sent.size(); ++i)
        framesAfter += sent[i].startsWith("\x12\xc0");
    // The last frame, and those the device took before the Stop reached the player.
    QVERIFY2(framesAfter >= 1 && framesAfter <= 25, qPrintable(QString::number(framesAfter)));
}

void PlaybackTest::stopDropsTheQueuedHeader_data()
{
    // Queued when the Stop (or Skip) comes: the header and every frame, the
    // player in its last wait; or the header and 50 frames, the player among
    // the lines.
    QTest::addColumn<int>("stopAt");
    QTest::addColumn<bool>("skip");
    QTest::newRow("in the last wait") << 151 << false;
    QTest::newRow("among the lines") << 51 << false;
    QTest::newRow("Skip in the last wait") << 151 << true;
}

void PlaybackTest::stopDropsTheQueuedHeader()
{
    QFETCH(int, stopAt);
    QFETCH(bool, skip);
    // The Stop comes while the recording's header still waits in the
    // transmit queue: the device takes nothing until then. Nothing of it goes
    // on the air, and the playback ends at once, not when the wait for a
    // transmission that never comes gives up; the radio, keyed at the Stop
    // for three seconds, still transmits when the end is reported.
    record(QStringLiteral("dropped.dvrec"), {makeStream(0x15, 150)});
    QuixSerialDevice *d = TarnwickWorkerTestAccess::device(f->worker);
    // The worker's answer to the radio of a row before goes out first.
    QVERIFY(QTest::qWaitFor([d] { return d->transmitQueueLength() == 0; }, 15000));
    QVERIFY(f->settle());
    f->ap.setDataRequestsEnabled(false);
    f->ap.setStatusInterval(3600 * 1000);
    QVERIFY(f->settle());
    f->ap.clearTransmissions();
    f->ap.clearMessages();
    f->owner.clearReports();
    // No credit left from the data requests of the transmissions before.
    f->inWorker([d](TarnwickWorker *) { d->clearDataRequestCount(); });
    bool stopped = false;
    f->owner.setStopRequestReadHook([&] {
        if (!stopped && d->transmitQueueLength() == stopAt) {
            stopped = true;
            if (skip)
                f->worker->skipToNextKeyupSlot();
            else
                f->owner.setStopPlaybackRequested(true);
            f->ap.injectTransmission(radioHeader("N1XYZ"), EmulatedAccessPoint::testFrames(150));
            f->ap.setDataRequestsEnabled(true);
            f->ap.setStatusInterval(100);
        }
    });
    emit f->owner.startPlayingDVFileSignal(QStringLiteral("dropped"), nullptr, false);
    const bool finished = f->owner.waitFor(QStringLiteral("finishedPlayingDVRecFileSlot"), 1, 30000);
    const bool injecting = f->ap.isInjecting();
    // What the playback sent (the worker may answer the radio's transmission later).
    const QList<EmulatedAccessPoint::Message> sent = f->ap.hostMessages();
    const int transmissions = int(f->ap.transmissions().size()); // ended or not
    f->owner.setStopRequestReadHook({});
    f->ap.setDataRequestsEnabled(true);
    f->ap.setStatusInterval(100);
    QVERIFY(f->ap.waitForInjectionDone(10000));
    QVERIFY(finished);
    QVERIFY(stopped);
    QVERIFY2(injecting, "the playback ended only after the radio's transmission");
    int headers = 0;
    for (const EmulatedAccessPoint::Message &m : sent)
        headers += m.startsWith("\x2f\xa0");
    QCOMPARE(headers, 0);
    QCOMPARE(transmissions, 0);
    // The worker's reply to the radio is heard before the next row starts.
    QVERIFY(f->ap.waitForTransmissions(1, 10000));
    QVERIFY(f->settle());
    // Nor, then or later, an end frame of the player's own for it (a stray
    // end with nothing on the air), nor the recording's own last frame.
    const QByteArray end(reinterpret_cast<const char *>(&dstar::kEndFrame), 12);
    for (const EmulatedAccessPoint::Message &m : f->ap.hostMessages()) {
        QVERIFY(!(m.startsWith("\x12\xc0") && m.bytes.mid(2, 2) == "\x4d\x15" && m.bytes.mid(6) == end));
        QVERIFY2(!(m.startsWith("\x12\xc0") && m.bytes.mid(2, 2) == "\x4d\x15"),
                 "a frame of the dropped transmission reached the access point");
    }
}

void PlaybackTest::lateNoticeOfASkippedHeader_data()
{
    QTest::addColumn<EmulatedAccessPoint::HeaderNotice>("notice");
    QTest::addColumn<int>("secondFrames");
    QTest::newRow("notices") << EmulatedAccessPoint::HeaderNotice::Sent << 150;
    // The second's frames still wait in the host's queue when the first
    // leaves the air: its transmitter-off is not the second's end.
    QTest::newRow("no notices, frames still queued") << EmulatedAccessPoint::HeaderNotice::None << 400;
}

void PlaybackTest::lateNoticeOfASkippedHeader()
{
    QFETCH(EmulatedAccessPoint::HeaderNotice, notice);
    QFETCH(int, secondFrames);
    // An access point that queues headers is still sending something else
    // when a recording of two transmissions under the same header starts.
    // Skip ends the wait for the first before its notice has come; that
    // notice, when it comes, is the first's: the playback is over only once
    // the radio has heard the second, whole.
    f->ap.setQueueHeaders(true);
    f->ap.setBufferSize(255);
    if (notice != EmulatedAccessPoint::HeaderNotice::Sent) {
        // A fresh open: nothing confirmed by this access point so far.
        emit f->owner.closeDeviceSignal();
        f->sync();
        QVERIFY(f->ap.waitForRunning(false, 5000));
        f->ap.setHeaderNotices(notice);
        QVERIFY(f->openDevice());
    }
    const QList<Stream> streams = {makeStream(0x16, 10), makeStream(0x17, secondFrames)};
    record(QStringLiteral("alike.dvrec"), streams);
    f->inWorker([](TarnwickWorker *w) { queueEarlierTransmission(TarnwickWorkerTestAccess::device(w), 300); });
    QVERIFY(f->ap.waitForMessages([](const EmulatedAccessPoint::Message &m) { return m.startsWith("\x12\xc0"); },
                                  20, 10000));
    emit f->owner.startPlayingDVFileSignal(QStringLiteral("alike"), nullptr, false);
    // The first's last frame is with the access point, the earlier transmission still on the air.
    const QByteArray firstId = bytesOf(streams[0].header.strid, 2);
    QVERIFY(f->ap.waitForMessage(
        [&](const EmulatedAccessPoint::Message &m) {
            return m.startsWith("\x12\xc0") && m.bytes.mid(2, 2) == firstId
                && (uchar(m.bytes[4]) & dstar::kLastFrameFlag);
        },
        20000));
    const auto ended = [this](const QByteArray &id) {
        QList<EmulatedAccessPoint::Transmission> found;
        for (const EmulatedAccessPoint::Transmission &t : endedTransmissions(f->ap))
            if (t.header.mid(2, 2) == id)
                found << t;
        return found;
    };
    QCOMPARE(ended("\x77\x77").size(), 0);
    emit f->owner.skipToNextKeyupSignal();
    QVERIFY(f->owner.waitFor(QStringLiteral("finishedPlayingDVRecFileSlot"), 1, 30000));
    // Reported once the second has ended.
    QCOMPARE(ended("\x77\x77").size(), 1);
    for (const Stream &s : streams) {
        const QList<EmulatedAccessPoint::Transmission> t = ended(bytesOf(s.header.strid, 2));
        QCOMPARE(t.size(), 1);
        QCOMPARE(t[0].end, EmulatedAccessPoint::End::LastFrame);
        QCOMPARE(t[0].frames.size(), s.frames.size());
    }
    // The large buffer asked for frames the host did not have yet, for
    // seconds: that credit would overrun the next test's smaller buffer.
    QVERIFY(f->settle());
    f->inWorker([](TarnwickWorker *w) { TarnwickWorkerTestAccess::device(w)->clearDataRequestCount(); });
}

void PlaybackTest::noticeFaultsHoldNoWait_data()
{
    QTest::addColumn<int>("lost");
    QTest::addColumn<int>("every");
    QTest::addColumn<int>("lateMs");
    QTest::newRow("the second's notice lost") << 1 << 1 << 0;
    QTest::newRow("every other notice") << 0 << 2 << 0;
    QTest::newRow("notices a second late") << 0 << 1 << 1000;
}

// Transmissions under one header, each shorter than a notice's lateness: a
// notice lost, missing or late holds no wait for long, and every
// transmission goes out whole after the one before.
void PlaybackTest::noticeFaultsHoldNoWait()
{
    QFETCH(int, lost);
    QFETCH(int, every);
    QFETCH(int, lateMs);
    const QList<Stream> streams = {makeStream(0x20, 10), makeStream(0x21, 10), makeStream(0x22, 10),
                                   makeStream(0x23, 10)};
    record(QStringLiteral("alike4.dvrec"), streams);
    f->ap.clearTransmissions();
    f->ap.withholdHeaderNotices(lost, 1);
    f->ap.setHeaderNoticeEvery(every);
    f->ap.setHeaderNoticeDelay(lateMs);
    QVERIFY(play(QStringLiteral("alike4"), nullptr, false, QStringLiteral("finishedPlayingDVRecFileSlot"), 4));
    const QList<EmulatedAccessPoint::Transmission> t = f->ap.transmissions();
    QCOMPARE(t.size(), 4);
    for (int i = 0; i < t.size(); ++i) {
        QCOMPARE(t[i].end, EmulatedAccessPoint::End::LastFrame);
        QCOMPARE(t[i].frames.size(), 10);
        // Far short of the wait's 5 s bound, which each gap ran without the mend.
        if (i > 0)
            QVERIFY2(t[i].startUs - t[i - 1].endUs < 2500 * 1000,
                     qPrintable(QStringLiteral("gap %1 ms before transmission %2")
                                    .arg((t[i].startUs - t[i - 1].endUs) / 1000)
                                    .arg(i)));
    }
}

void PlaybackTest::stopKeepsTheLastWaitsBound()
{
    // An access point that never reports its transmitter off: the player's
    // last wait runs to its bound, and a Stop half way through does not
    // begin that bound again. The radio, keyed at the Stop for four seconds,
    // still transmits when the end is reported.
    f->ap.setTransmitterOffReports(false);
    record(QStringLiteral("nooff.dvrec"), {makeStream(0x24, 20)});
    emit f->owner.startPlayingDVFileSignal(QStringLiteral("nooff"), nullptr, false);
    QVERIFY(f->ap.waitForTransmissions(1, 10000));
    QTest::qWait(2500);
    QCOMPARE(f->owner.count(QStringLiteral("finishedPlayingDVRecFileSlot")), 0);
    f->owner.setStopPlaybackRequested(true);
    f->ap.injectTransmission(radioHeader("N1XYZ"), EmulatedAccessPoint::testFrames(200));
    emit f->owner.stopPlayingDVFileSignal();
    const bool finished = f->owner.waitFor(QStringLiteral("finishedPlayingDVRecFileSlot"), 1, 30000);
    const bool injecting = f->ap.isInjecting();
    f->ap.setTransmitterOffReports(true);
    QVERIFY(f->ap.waitForInjectionDone(10000));
    QVERIFY(finished);
    QVERIFY2(injecting, "the Stop began the wait's bound again");
    // The worker's reply to the radio is heard before the next test.
    QVERIFY(f->ap.waitForTransmissions(2, 10000));
    QVERIFY(f->settle());
}

void PlaybackTest::corruptRecording()
{
    // Long enough to be still on the air if a report came at the bad line.
    record(QStringLiteral("corrupt.dvrec"), {makeStream(0x08, 150)});
    QFile file(QStringLiteral("corrupt.dvrec"));
    QVERIFY(file.open(QIODevice::Append));
    file.write("20240305-142530.123+020>i2a:20:0001:02:4d08:0a:vd :0102\n");
    file.close();
    StdoutCapture out;
    emit f->owner.startPlayingDVFileSignal(QStringLiteral("corrupt"), nullptr, false);
    QVERIFY(f->owner.waitFor(QStringLiteral("invalidDVRecFileSlot"), 1, 30000));
    // Reported once the radio has heard what came before the bad line.
    QCOMPARE(endedTransmissions(f->ap).size(), 1);
    QVERIFY(f->owner.waitFor(QStringLiteral("invalidDVRecFileSlot"), 2));
    QCOMPARE(f->owner.reports(QStringLiteral("invalidDVRecFileSlot")),
             (QList<QVariantList>{{QStringLiteral("DVRec file invalid")}, {QStringLiteral("DVRec file invalid")}}));
    QVERIFY(f->owner.reports(QStringLiteral("updateStatusMessageSlot"))
                .contains(QVariantList{QStringLiteral("DVRec file corrupted")}));
    QVERIFY(waitForLine(out, QStringLiteral("DVRec file record (151) invalid format (20240305-142530.123+020>i2a:"
                                            "20:0001:02:4d08:0a:vd :0102)")));
    // What came before the bad line was sent.
    QCOMPARE(f->ap.transmissions().value(0).frames.size(), 150);
    QCOMPARE(f->owner.count(QStringLiteral("finishedPlayingDVRecFileSlot")), 0);
}

void PlaybackTest::cutRecording_data()
{
    QTest::addColumn<bool>("midLine");
    QTest::addColumn<QString>("report");
    // A full disk: the last line half written, or the recording ended
    // between lines before the transmission's last frame.
    QTest::newRow("cut in a line") << true << QStringLiteral("invalidDVRecFileSlot");
    QTest::newRow("cut at a line end") << false << QStringLiteral("finishedPlayingDVRecFileSlot");
}

void PlaybackTest::cutRecording()
{
    QFETCH(bool, midLine);
    QFETCH(QString, report);
    record(QStringLiteral("cut.dvrec"), {makeStream(0x10, 60)});
    QFile file(QStringLiteral("cut.dvrec"));
    QVERIFY(file.open(QIODevice::ReadWrite));
    QByteArray data = file.readAll();
    const int lastLine = int(data.lastIndexOf('\n', data.size() - 2)) + 1;
    const int cutAt = midLine ? lastLine + (data.size() - lastLine) / 2 : lastLine;
    QVERIFY(file.resize(cutAt));
    file.close();

    QVERIFY(play(QStringLiteral("cut"), nullptr, false, report, 1));
    const EmulatedAccessPoint::Transmission t = f->ap.transmissions().value(0);
    // Ended by a last frame of the player's own, right after the 59 recorded.
    QCOMPARE(t.end, EmulatedAccessPoint::End::LastFrame);
    QCOMPARE(t.frames.size(), 60);
    const QByteArray end = t.frames.last();
    QCOMPARE(end.mid(2, 2), bytesOf(makeStream(0x10, 1).header.strid, 2));
    QCOMPARE(quint8(end[4]), quint8((59 % dstar::kSuperframeFrames) | dstar::kLastFrameFlag));
    voiceframe_t frame;
    std::memcpy(&frame, end.constData() + 6, sizeof frame);
    QVERIFY(dstar::isEndFrame(&frame));
}

void PlaybackTest::wholeAfterACut_data()
{
    QTest::addColumn<bool>("queueHeaders");
    QTest::addColumn<bool>("prompts");
    QTest::addColumn<bool>("notices"); // false: an access point that sends no header notice
    QTest::newRow("recording, header cuts") << false << false << true;
    QTest::newRow("recording, header waits") << true << false << true;
    QTest::newRow("two prompts, header cuts") << false << true << true;
    QTest::newRow("two prompts, header waits") << true << true << true;
    QTest::newRow("recording, header cuts, no notices") << false << false << false;
    QTest::newRow("recording, header waits, no notices") << true << false << false;
    QTest::newRow("two prompts, header cuts, no notices") << false << true << false;
    QTest::newRow("two prompts, header waits, no notices") << true << true << false;
}

// A transmission of something else is still on the air when a playback of
// three recorded transmissions, or two prompts asked for in a row, start:
// each of them goes out whole, on an access point whose next header cuts what
// it still holds and on one that queues the header, with the header notices
// or without.
void PlaybackTest::wholeAfterACut()
{
    QFETCH(bool, queueHeaders);
    QFETCH(bool, prompts);
    QFETCH(bool, notices);
    if (!notices) {
        // A fresh open, for an access point that has confirmed no header yet.
        emit f->owner.closeDeviceSignal();
        f->sync();
        QVERIFY(f->ap.waitForRunning(false, 5000));
        f->ap.setHeaderNotices(EmulatedAccessPoint::HeaderNotice::None);
        QVERIFY(f->openDevice());
    }
    const QList<Stream> streams = {makeStream(0x11, 40), makeStream(0x12, 40), makeStream(0x13, 40)};
    if (!prompts)
        record(QStringLiteral("three.dvrec"), streams);
    f->ap.setQueueHeaders(queueHeaders);
    const quint16 earlierId = 0x7777;
    f->inWorker([earlierId](TarnwickWorker *w) {
        QuixSerialDevice *d = TarnwickWorkerTestAccess::device(w);
        d->queueTransmitPacket(quix::headerMessage(earlierId, 0x80, EmulatedAccessPoint::testHeader("W1AW")));
        const QList<voiceframe_t> frames = EmulatedAccessPoint::testFrames(150);
        for (int i = 0; i < frames.size(); ++i)
            d->queueTransmitPacket(quix::voiceMessage(
                earlierId, uchar((i % dstar::kSuperframeFrames) | (i == 149 ? dstar::kLastFrameFlag : 0)), 0,
                frames[i]));
    });
    QVERIFY(f->ap.waitForMessages([](const EmulatedAccessPoint::Message &m) { return m.startsWith("\x12\xc0"); },
                                  20, 10000));
    int expected = 0;
    if (prompts) {
        emit f->owner.startPlayingDVFileSignal(QStringLiteral("alreadylinked"), nullptr, true);
        emit f->owner.startPlayingDVFileSignal(QStringLiteral("alreadyunlinked"), nullptr, true);
        QVERIFY(f->owner.waitFor(QStringLiteral("finishedPlayingSembraFileSlot"), 2, 30000));
        expected = 2;
    } else {
        QVERIFY(play(QStringLiteral("three"), nullptr, false, QStringLiteral("finishedPlayingDVRecFileSlot"), 0));
        expected = 3;
    }
    QVERIFY(f->ap.waitForTransmissions(expected + 1, 30000));
    QList<EmulatedAccessPoint::Transmission> played;
    for (const EmulatedAccessPoint::Transmission &t : f->ap.transmissions())
        if (t.header.mid(2, 2) != QByteArray("\x77\x77"))
            played << t;
    QCOMPARE(played.size(), expected);
    // The earlier transmission: cut by the recording's first header, or whole
    // before it. (A voice file drops what is queued first, its end included.)
    const EmulatedAccessPoint::Transmission earlier = f->ap.transmissions().first();
    QCOMPARE(earlier.header.mid(2, 2), QByteArray("\x77\x77"));
    if (!prompts)
        QCOMPARE(earlier.end, queueHeaders ? EmulatedAccessPoint::End::LastFrame : EmulatedAccessPoint::End::Superseded);
    for (int i = 0; i < played.size(); ++i) {
        const EmulatedAccessPoint::Transmission &t = played[i];
        QCOMPARE(t.end, EmulatedAccessPoint::End::LastFrame);
        QCOMPARE(t.dropped, 0);
        if (prompts) {
            QCOMPARE(t.frames.size(), prompts::kVoiceRecords);
        } else {
            QCOMPARE(t.header.mid(2, 2), bytesOf(streams[i].header.strid, 2));
            QCOMPARE(t.frames.size(), 40);
        }
    }
}

void PlaybackTest::staleStopRequest_data()
{
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("report");
    QTest::newRow("after a voice file") << QStringLiteral("stale") << QStringLiteral("finishedPlayingSembraFileSlot");
    QTest::newRow("after a name not found") << QStringLiteral("nothing") << QStringLiteral("updateStatusMessageSlot");
}

void PlaybackTest::staleStopRequest()
{
    // The operator stops a playback that is not a recording (a voice file, or
    // a name that found nothing); a later recording playback that the window
    // does not start itself (a prompt) must still play.
    QFETCH(QString, before);
    QFETCH(QString, report);
    QFile::remove(QStringLiteral("stale.sembra"));
    QVERIFY(QFile::copy(QStringLiteral(":/tarnwickresources/dvfiles/alreadylinked.sembra"),
                        QStringLiteral("stale.sembra")));
    record(QStringLiteral("next.dvrec"), {makeStream(0x09, 5)});
    f->owner.setStopPlaybackRequested(true);
    emit f->owner.startPlayingDVFileSignal(before, nullptr, true);
    emit f->owner.stopPlayingDVFileSignal();
    QVERIFY(f->owner.waitFor(report, 1, 30000));
    QTRY_VERIFY_WITH_TIMEOUT(!f->ap.isTransmitting(), 15000);
    f->ap.clearTransmissions();
    QVERIFY(play(QStringLiteral("next"), nullptr, true, QStringLiteral("finishedPlayingDVRecFileSlot"), 1));
    QCOMPARE(f->ap.transmissions().value(0).frames.size(), 5);
    QCOMPARE(f->owner.count(QStringLiteral("invalidDVRecFileSlot")), 0);
}

void PlaybackTest::lookupOrder_data()
{
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<QString>("report");
    QTest::addColumn<bool>("builtIn");
    QTest::addColumn<bool>("station"); // under the station header, as the prompts are
    const QString dvrec = QStringLiteral("finishedPlayingDVRecFileSlot");
    const QString sembra = QStringLiteral("finishedPlayingSembraFileSlot");
    QTest::newRow("recording before the prompt")
        << QStringList{"alreadylinked.dvrec"} << "alreadylinked" << dvrec << false << true;
    QTest::newRow("voice file before the prompt")
        << QStringList{"alreadylinked.sembra"} << "alreadylinked" << sembra << false << true;
    QTest::newRow("built-in prompt") << QStringList{} << "alreadylinked" << sembra << true << true;
    QTest::newRow("recording before voice file")
        << QStringList{"both.dvrec", "both.sembra"} << "both" << dvrec << false << true;
    // As the window's Playback: the file's own header.
    QTest::newRow("voice file only") << QStringList{"tarnwick.sembra"} << "tarnwick" << sembra << false << false;
}

void PlaybackTest::lookupOrder()
{
    QFETCH(QStringList, files);
    QFETCH(QString, prefix);
    QFETCH(QString, report);
    QFETCH(bool, builtIn);
    QFETCH(bool, station);
    for (const QString &name : QDir().entryList({"*.dvrec", "*.sembra"}, QDir::Files))
        QFile::remove(name);
    // A voice file in the working directory carries its own text; the
    // built-in prompt carries the prompt table's.
    const QByteArray ownText = "Working directory   ";
    for (const QString &name : files) {
        if (name.endsWith(QLatin1String(".dvrec"))) {
            record(name, {makeStream(0x0A, 4)});
        } else {
            QFile in(QStringLiteral(":/tarnwickresources/dvfiles/remotesystembusy.sembra"));
            QVERIFY(in.open(QIODevice::ReadOnly));
            QByteArray data = in.readAll();
            // A header whose RPT fields tell RPT1 from RPT2.
            radioheader_t header;
            std::memcpy(&header, data.constData() + 10 + 2 + 15, sizeof header);
            std::memcpy(header.rpt2, "TWK1   G", 8);
            std::memcpy(header.rpt1, "TWK1   B", 8);
            setHeaderCRC(&header, false);
            std::memcpy(data.data() + 10 + 2 + 15, &header, sizeof header);
            // The first superframe's text: positions 1 to 8 of record 1 to 8.
            voiceframe_t frame;
            for (int position = 1; position <= 8; ++position) {
                dstar::firstSuperframeSlowData(ownText.constData(), position, frame.data);
                std::memcpy(data.data() + 10 + 58 + position * 29 + 2 + 15 + 9, frame.data, 3);
            }
            QFile out(name);
            QVERIFY(out.open(QIODevice::WriteOnly));
            out.write(data);
        }
    }
    QVERIFY(play(prefix, nullptr, station, report, 1));
    QTRY_VERIFY_WITH_TIMEOUT(!f->ap.isTransmitting(), 15000);
    const EmulatedAccessPoint::Transmission t = f->ap.transmissions().value(0);
    if (report.contains(QLatin1String("Sembra"))) {
        QCOMPARE(slowDataText(sentFrames(t)), builtIn ? QByteArray("Already linked      ") : ownText);
        // The display shows the header as sent.
        const radioheader_t h = sentHeader(t);
        QCOMPARE(bytesOf(h.rpt1, 8), station ? QByteArray("DIRECT  ") : QByteArray("TWK1   B"));
        QCOMPARE(f->owner.reports(QStringLiteral("updateCallsignDisplaySlot")).value(0),
                 (QVariantList{QString::fromLatin1(bytesOf(h.my, 8)), QString::fromLatin1(bytesOf(h.mysuffix, 4)),
                               QString::fromLatin1(bytesOf(h.ur, 8)), QString::fromLatin1(bytesOf(h.rpt1, 8)),
                               QString::fromLatin1(bytesOf(h.rpt2, 8))}));
    } else {
        QCOMPARE(t.frames.size(), 4);
    }
    for (const QString &name : files)
        QFile::remove(name);
}

void PlaybackTest::builtInPrompts_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("text");
    for (const prompts::Prompt &p : prompts::kPrompts)
        QTest::newRow(p.name) << QString::fromLatin1(p.name) << QByteArray(p.text);
}

void PlaybackTest::builtInPrompts()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, text);
    // Data requests the device made while nothing was queued are stale by the
    // time a prompt starts: more of them than the device's buffer holds, which
    // bank as much as the room it reports (all of its 100 frames). The access
    // point's own status reports wait meanwhile: every fiftieth idle one has
    // the host write a keep-alive, which takes a credit.
    f->ap.setStatusInterval(3600 * 1000);
    StdoutCapture out;
    const bool handled = f->sendFromDevice(
        out, QByteArray::fromHex("072090008800" "64") + QByteArray::fromHex("04600300").repeated(120));
    int credit = 0;
    f->inWorker([&](TarnwickWorker *w) { credit = TarnwickWorkerTestAccess::device(w)->dataRequestCredit(); });
    f->ap.setStatusInterval(100);
    QVERIFY(handled);
    QCOMPARE(credit, 100);
    QVERIFY(play(name, nullptr, true, QStringLiteral("finishedPlayingSembraFileSlot"), 1));
    const EmulatedAccessPoint::Transmission t = f->ap.transmissions().value(0);
    QCOMPARE(t.end, EmulatedAccessPoint::End::LastFrame);
    // The prompt went at the device's pace: no frame found its buffer full.
    QCOMPARE(t.dropped, 0);
    QCOMPARE(t.frames.size(), prompts::kVoiceRecords);
    QVERIFY(quint8(t.frames.last()[4]) & dstar::kLastFrameFlag);
    const radioheader_t h = sentHeader(t);
    QCOMPARE(bytesOf(h.my, 8), QByteArray("N0CALL  "));
    QVERIFY(checkHeaderCRC(&h, false));
    const QList<voiceframe_t> frames = sentFrames(t);
    QCOMPARE(slowDataText(frames), text);
    // The display showed the station header as sent.
    QCOMPARE(f->owner.reports(QStringLiteral("updateCallsignDisplaySlot")).value(0),
             (QVariantList{"N0CALL  ", "Ruxa", "CQCQCQ  ", "DIRECT  ", "DIRECT  "}));
}

void PlaybackTest::invalidSembraSendsNothing()
{
    QFile in(QStringLiteral(":/tarnwickresources/dvfiles/gatewayunknown.sembra"));
    QVERIFY(in.open(QIODevice::ReadOnly));
    QByteArray data = in.readAll();
    data[9] = char(134);   // one less than the voice records
    QFile out(QStringLiteral("miscounted.sembra"));
    QVERIFY(out.open(QIODevice::WriteOnly));
    out.write(data);
    out.close();
    StdoutCapture log;
    QVERIFY(play(QStringLiteral("miscounted"), nullptr, true, QStringLiteral("updateStatusMessageSlot"), 0));
    QCOMPARE(f->owner.reports(QStringLiteral("updateStatusMessageSlot")).value(0).value(0).toString(),
             QStringLiteral("Sembra file format invalid"));
    const QStringList lines = log.lines();
    const int mismatch = int(lines.indexOf(QStringLiteral("Sembra file record count mismatch 134 != 136")));
    QVERIFY(mismatch >= 0);
    QCOMPARE(lines.value(mismatch + 1),
             QStringLiteral("Processing 134 records from Sembra file miscounted.sembra"));
    QCOMPARE(lines.value(mismatch + 2), QStringLiteral("Sembra records corrupted"));
    f->sync();
    QCOMPARE(sentBesidesKeepAlives(f->ap), 0);
    QCOMPARE(f->owner.count(QStringLiteral("finishedPlayingSembraFileSlot")), 0);

    // A name with nothing behind it.
    f->owner.clearReports();
    QVERIFY(play(QStringLiteral("nosuchprompt"), nullptr, true, QStringLiteral("updateStatusMessageSlot"), 0));
    QCOMPARE(f->owner.reports(QStringLiteral("updateStatusMessageSlot")).value(0).value(0).toString(),
             QStringLiteral("DV file nosuchprompt not found"));
    QCOMPARE(sentBesidesKeepAlives(f->ap), 0);
}

void PlaybackTest::recordStopRecord()
{
    // Record, Stop, Record before the first report arrives: one report for
    // each file handed over, in order, and none for a stop with nothing left
    // to stop; the second file is the one written.
    auto *first = new QFile(QStringLiteral("first.dvrec"));
    auto *second = new QFile(QStringLiteral("second.dvrec"));
    QVERIFY(first->open(QIODevice::ReadWrite | QIODevice::Truncate | QIODevice::Unbuffered));
    QVERIFY(second->open(QIODevice::ReadWrite | QIODevice::Truncate | QIODevice::Unbuffered));
    emit f->owner.startRecordingDVRecFileSignal(first);
    emit f->owner.stopRecordingDVRecFileSignal();
    emit f->owner.startRecordingDVRecFileSignal(second);
    const Stream s = makeStream(0x0B, 1);
    f->inWorker([&s](TarnwickWorker *w) { TarnwickWorkerTestAccess::writeRecordLine(w, &s.header, 48, "a2a"); });
    emit f->owner.stopRecordingDVRecFileSignal();
    emit f->owner.stopRecordingDVRecFileSignal();
    f->sync();
    QCOMPARE(f->owner.count(QStringLiteral("stoppedRecordingDVRecFileSlot")), 2);
    f->inWorker([](TarnwickWorker *w) { QVERIFY(!TarnwickWorkerTestAccess::recordingFile(w)); });
    first->close();
    second->close();
    QCOMPARE(QFile(QStringLiteral("first.dvrec")).size(), qint64(dvrec::kHeaderLineLength + 1));
    QFile written(QStringLiteral("second.dvrec"));
    QVERIFY(written.open(QIODevice::ReadOnly));
    QVERIFY(dvrec::isHeaderLine(written.readLine()));
    QCOMPARE(dvrec::parseRecordLine(written.readLine()).kind, dvrec::RecordLine::Header);
    QVERIFY(written.atEnd());
    delete first;
    delete second;
}

void PlaybackTest::diskFullWhileRecording()
{
    // A file-size limit stands in for a full disk: writes past it fail. The
    // capture keeps it off the log, which may be a file of its own.
    StdoutCapture out;
    rlimit saved;
    QCOMPARE(getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    const rlim_t limit = 4000;
    rlimit small = saved;
    small.rlim_cur = limit;
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);

    auto *file = new QFile(QStringLiteral("full.dvrec"));
    QVERIFY(file->open(QIODevice::ReadWrite | QIODevice::Truncate | QIODevice::Text | QIODevice::Unbuffered));
    emit f->owner.startRecordingDVRecFileSignal(file);
    const Stream s = makeStream(0x0C, 100);
    bool ended = false;
    f->inWorker([&](TarnwickWorker *w) {
        for (const cmd12_t &v : s.frames) {
            TarnwickWorkerTestAccess::writeRecordLine(w, &v, 19, "a2i");
            ended = !TarnwickWorkerTestAccess::recordingFile(w);
            if (ended)
                break;
        }
    });
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousHandler);
    QVERIFY(ended);
    emit f->owner.stopRecordingDVRecFileSignal();   // the operator's Stop, later
    f->sync();
    QCOMPARE(f->owner.reports(QStringLiteral("recordingFailedSlot")),
             QList<QVariantList>{{QStringLiteral("Recording stopped: cannot write full.dvrec: File too large")}});
    QVERIFY(waitForLine(out, QStringLiteral("Recording file full.dvrec write failed ("), 5000, true));
    QCOMPARE(f->owner.count(QStringLiteral("stoppedRecordingDVRecFileSlot")), 1);
    file->close();
    delete file;

    // Every line that was written is whole and plays.
    QFile written(QStringLiteral("full.dvrec"));
    QVERIFY(written.open(QIODevice::ReadOnly));
    QVERIFY(written.size() <= qint64(limit));
    QVERIFY(written.size() > qint64(limit) - 200);
    QVERIFY(dvrec::isHeaderLine(written.readLine()));
    int lines = 0;
    while (!written.atEnd()) {
        const QByteArray line = written.readLine();
        QVERIFY(line.endsWith('\n'));
        QCOMPARE(dvrec::parseRecordLine(line).kind, dvrec::RecordLine::Voice);
        ++lines;
    }
    QVERIFY(lines > 10);
}

void PlaybackTest::deviceStopsTakingFrames()
{
    // The device stops asking for frames in the middle of a prompt: the
    // playback ends instead of holding the worker thread.
    f->ap.setDataRequestsEnabled(false);
    f->ap.setStatusInterval(600000);
    StdoutCapture out;
    emit f->owner.startPlayingDVFileSignal(QStringLiteral("remotesystembusy"), nullptr, true);
    QVERIFY(f->owner.waitFor(QStringLiteral("finishedPlayingSembraFileSlot"), 1, 20000));
    f->ap.setDataRequestsEnabled(true);
    f->ap.setStatusInterval(100);
    QVERIFY(waitForLine(out, QStringLiteral("Sembra playback ended: the access point takes no frames")));
    QVERIFY(f->owner.reports(QStringLiteral("updateStatusMessageSlot"))
                .contains(QVariantList{QStringLiteral("Playback ended: the access point takes no frames")}));
    // The worker answers again.
    f->sync();
    f->inWorker([](TarnwickWorker *w) {
        QCOMPARE(TarnwickWorkerTestAccess::device(w)->transmitQueueLength(), 0);
    });
}

void PlaybackTest::hangUpDuringPlayback()
{
    // Last: the access point goes away (unplugged) while a recording plays.
    record(QStringLiteral("long.dvrec"), {makeStream(0x0D, 150), makeStream(0x0E, 150)});
    StdoutCapture out;
    emit f->owner.startPlayingDVFileSignal(QStringLiteral("long"), nullptr, false);
    QVERIFY(f->ap.waitForMessages([](const EmulatedAccessPoint::Message &m) { return m.startsWith("\x12\xc0"); },
                                  5, 10000));
    f->ap.hangUp();
    QVERIFY(f->owner.waitFor(QStringLiteral("finishedPlayingDVRecFileSlot"), 1, 20000));
    QVERIFY(waitForLine(out, QStringLiteral("DVRec playback ended: the access point is closed")));
    f->sync();
}

QTEST_MAIN(PlaybackTest)
#include "tst_playback.moc"
