// The emulated access point seen from a plain POSIX client on its slave path.

#include "accesspoint.h"
#include "framing.h"

#include <QtTest>

#include <cerrno>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace {

// Default time-out for every wait in these tests; each wait returns as soon as its bytes arrive,
// so this only bounds a test that would otherwise hang.
constexpr int kWaitMs = 5000;

// The host's end of the line, kept as small as a client can be.
class HostPort
{
public:
    ~HostPort() { close(); }

    // Closes any earlier descriptor first, so reopening (closeAndReopen, hangUp) leaks nothing;
    // O_NONBLOCK lets fill's read return what is there after poll, O_NOCTTY keeps the pty from
    // becoming the test's controlling terminal, and raw mode stops the line discipline from
    // echoing or translating the binary bytes.
    bool open(const QString &path)
    {
        close();
        fd = ::open(path.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (fd < 0)
            return false;
        termios t;
        tcgetattr(fd, &t);
        cfmakeraw(&t);
        tcsetattr(fd, TCSANOW, &t);
        // Bytes buffered from the previous line would otherwise be parsed as the first messages of
        // the new one.
        in.clear();
        return true;
    }

    void close()
    {
        if (fd >= 0)
            ::close(fd);
        // Setting -1 makes close idempotent, so the destructor after an explicit close does
        // nothing.
        fd = -1;
    }

    void write(const QByteArray &bytes)
    {
        // A short write fails the test, so every message must go to the line in one write call;
        // nothing here retries the rest.
        QCOMPARE(::write(fd, bytes.constData(), size_t(bytes.size())), ssize_t(bytes.size()));
    }

    // Reads until `count` raw bytes are held; returns them (fewer on time-out).
    QByteArray readRaw(int count, int timeoutMs)
    {
        // One deadline spans every fill, so the whole call waits at most timeoutMs however many
        // chunks arrive; surplus bytes past count stay in the buffer for the next call.
        QDeadlineTimer deadline(timeoutMs);
        while (in.size() < count && fill(deadline)) {
        }
        QByteArray out = in.left(count);
        in.remove(0, out.size());
        return out;
    }

    // The next whole message by its framing word; empty on time-out.
    QByteArray next(int timeoutMs)
    {
        QDeadlineTimer deadline(timeoutMs);
        for (;;) {
            if (in.size() >= 2) {
                // The framing word in the first two bytes gives the message length; in the data
                // here the first byte equals the byte count, e.g. reply 0b000100525558412d4150 is
                // 11 bytes.
                const int length =
                    framedLength(reinterpret_cast<const unsigned char *>(in.constData()));
                if (length < 2)
                    return takeBytes(in.size()); // not framed: hand the bytes over as they are
                // A partial message stays buffered until the rest arrives, so one message split
                // over several reads still comes out whole.
                if (in.size() >= length)
                    return takeBytes(length);
            }
            // fill fails on time-out, EOF or a read error; any partial message stays in the
            // buffer.
            if (!fill(deadline))
                return QByteArray();
        }
    }

    // The first message starting with prefix; the ones before it go to *skipped.
    QByteArray waitFor(const QByteArray &prefix, QList<QByteArray> *skipped = nullptr,
                       int timeoutMs = kWaitMs)
    {
        QDeadlineTimer deadline(timeoutMs);
        while (!deadline.hasExpired()) {
            // The remaining time is clamped to at least 1 ms, so each round still polls once
            // instead of passing zero or a negative time.
            QByteArray m = next(int(qMax<qint64>(1, deadline.remainingTime())));
            if (m.startsWith(prefix))
                return m;
            // Messages that do not match are kept in arrival order; headerNotices and
            // dataRequestsWithheld inspect what came before the awaited one.
            if (skipped && !m.isEmpty())
                skipped->append(m);
        }
        return QByteArray();
    }

    // Public so hangUp can poll and read the descriptor directly.
    int fd = -1;

private:
    QByteArray takeBytes(int n)
    {
        QByteArray out = in.left(n);
        in.remove(0, n);
        return out;
    }

    // The remaining time is clamped to 0, so an expired deadline still checks once without
    // blocking; returns false on time-out, poll error, EOF, or a read error such as EIO after
    // hang-up.
    bool fill(const QDeadlineTimer &deadline)
    {
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, int(qMax<qint64>(0, deadline.remainingTime()))) <= 0)
            return false;
        char chunk[1024];
        ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n <= 0)
            return false;
        in.append(chunk, int(n));
        return true;
    }

    // Bytes read from the line but not yet handed out by readRaw, next or waitFor.
    QByteArray in;
};

QByteArray hex(const char *text)
{
    return QByteArray::fromHex(text);
}

// Six bytes of framing word, little-endian stream id and flag byte 0x80, then the raw header; the
// tests find it on the line by the prefix 2fa0.
QByteArray headerMessage(quint16 streamId)
{
    const radioheader_t header = EmulatedAccessPoint::testHeader(QStringLiteral("N0CALL"));
    QByteArray m(6, '\0');
    auto *p = reinterpret_cast<unsigned char *>(m.data());
    putFramingWord(p, 47, 5);
    // Little-endian: 0x5678 goes out as 78 56, as injectedTransmission expects.
    putLE16(p + 2, streamId);
    p[4] = 0x80;
    return m + QByteArray(reinterpret_cast<const char *>(&header), sizeof header);
}

// Byte 4 is the position in a 21-frame superframe, with 0x40 added on the last frame, and byte 5
// is the running index; e.g. the last of 50 frames, index 49, gives byte 4 = 7|0x40 = 0x47 and
// byte 5 = 0x31.
QByteArray voiceMessage(quint16 streamId, int index, const voiceframe_t &frame, bool last)
{
    QByteArray m(6, '\0');
    auto *p = reinterpret_cast<unsigned char *>(m.data());
    putFramingWord(p, 18, 6);
    putLE16(p + 2, streamId);
    p[4] = static_cast<unsigned char>(index % 21) | (last ? 0x40 : 0);
    p[5] = static_cast<unsigned char>(index);
    return m + QByteArray(reinterpret_cast<const char *>(&frame), sizeof frame);
}

} // namespace

// Needed so these enums can be QTest data columns read back with QFETCH.
Q_DECLARE_METATYPE(EmulatedAccessPoint::End)
Q_DECLARE_METATYPE(EmulatedAccessPoint::HeaderNotice)

class TestAccessPoint : public QObject
{
    Q_OBJECT

private slots:
    // Runs before each test function, so every test gets a fresh emulator on a new pty and a newly
    // opened host port, with no state carried over.
    void init()
    {
        ap = std::make_unique<EmulatedAccessPoint>();
        QVERIFY(ap->start());
        QVERIFY(ap->slavePath().startsWith("/dev/"));
        port = std::make_unique<HostPort>();
        QVERIFY(port->open(ap->slavePath()));
    }

    void cleanup()
    {
        // The host end is closed before the emulator goes, the same order as the member
        // declarations at the bottom.
        port.reset();
        ap.reset();
    }

    // Each row is a request and the exact reply expected; set commands are echoed back unchanged,
    // while firmware selector 2 and an unknown item both get the two-byte reply 0200.
    void controlReplies_data()
    {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QByteArray>("reply");
        QTest::newRow("device name") << hex("04200100") << hex("0b000100525558412d4150");
        QTest::newRow("serial number") << hex("04200200") << hex("0d000200525830303031323334");
        QTest::newRow("boot firmware") << hex("0520040000") << hex("07000400007b00");
        QTest::newRow("app firmware") << hex("0520040001") << hex("07000400010201");
        QTest::newRow("frequency range") << hex("04203002") << hex("0c00300200449508004dd208");
        QTest::newRow("mode set") << hex("0500280001") << hex("0500280001");
        QTest::newRow("rx frequency set") << hex("080020006027ac08") << hex("080020006027ac08");
        QTest::newRow("tx frequency set") << hex("080020016027ac08") << hex("080020016027ac08");
        QTest::newRow("squelch set") << hex("05008000b0") << hex("05008000b0");
        QTest::newRow("power set") << hex("06003801f4ff") << hex("06003801f4ff");
        QTest::newRow("firmware selector 2") << hex("0520040002") << hex("0200");
        QTest::newRow("unknown item") << hex("04207700") << hex("0200");
    }

    void controlReplies()
    {
        QFETCH(QByteArray, request);
        QFETCH(QByteArray, reply);
        port->write(request);
        QCOMPARE(port->next(kWaitMs).toHex(), reply.toHex());
        // The emulator must also have recorded the request bytes as the host sent them.
        QVERIFY(ap->waitForBytes(request, kWaitMs));
    }

    void setsTakeEffect()
    {
        // Three sets in one write; waiting for the power reply, the last, ensures all three were
        // handled before the getters are read: 6027ac08 little-endian is 145500000 Hz, b0 as a
        // signed byte is -80, f4ff is -12.
        port->write(hex("080020006027ac08") + hex("05008000b0") + hex("06003801f4ff"));
        QVERIFY(!port->waitFor(hex("06003801")).isEmpty());
        QCOMPARE(ap->rxFrequency(), 145500000u);
        QCOMPARE(ap->squelchLevel(), -80);
        QCOMPARE(ap->txPowerLevel(), -12);
        // With combined replies on, the tx frequency set is answered under item 0x0002 instead of
        // 0x0001.
        ap->setCombinedFrequencyReply(true);
        port->write(hex("080020016027ac08"));
        QCOMPARE(port->next(kWaitMs).toHex(), hex("080020026027ac08").toHex());
    }

    void startStopAndStatus()
    {
        port->write(hex("0500180001"));
        QCOMPARE(port->next(kWaitMs).toHex(), hex("0500180001").toHex());
        QVERIFY(ap->isRunning());
        // Idle: rssi -120, squelch closed, the whole buffer free.
        QCOMPARE(port->waitFor(hex("07209000")).toHex(), hex("0720900088" "00" "64").toHex());
        port->write(hex("0500180000"));
        QVERIFY(!port->waitFor(hex("0500180000")).isEmpty());
        QVERIFY(!ap->isRunning());
    }

    void streamDrainedInOrder_data()
    {
        QTest::addColumn<int>("frames");
        QTest::addColumn<int>("ending"); // 0 last-frame flag, 1 end pattern, 2 none
        QTest::addColumn<EmulatedAccessPoint::End>("end");
        QTest::newRow("last-frame flag") << 12 << 0 << EmulatedAccessPoint::End::LastFrame;
        QTest::newRow("end pattern") << 12 << 1 << EmulatedAccessPoint::End::LastFrame;
        QTest::newRow("time-out") << 4 << 2 << EmulatedAccessPoint::End::TimedOut;
    }

    void streamDrainedInOrder()
    {
        QFETCH(int, frames);
        QFETCH(int, ending);
        QFETCH(EmulatedAccessPoint::End, end);
        port->write(hex("0500180001"));
        QVERIFY(!port->waitFor(hex("0500180001")).isEmpty());

        const QByteArray header = headerMessage(0x1234);
        port->write(header);
        QVERIFY(!port->waitFor(hex("0520180101")).isEmpty());
        // The header notice is the host's own header with byte 1 changed from 0xa0 to 0x60.
        QByteArray notice = header;
        notice[1] = char(0x60);
        QCOMPARE(port->waitFor(hex("2f60")).toHex(), notice.toHex());

        QList<voiceframe_t> voice = EmulatedAccessPoint::testFrames(frames);
        // Ending 1 ends the stream with the end pattern in the last frame instead of the
        // last-frame flag.
        if (ending == 1)
            dstar::markEndFrame(&voice.last());
        QList<QByteArray> sent;
        for (int i = 0; i < frames; ++i) {
            // One stream message per data request, as the host's flow control does.
            QVERIFY2(!port->waitFor(hex("046003")).isEmpty(), "no data request");
            sent.append(voiceMessage(0x1234, i, voice.at(i), ending == 0 && i == frames - 1));
            port->write(sent.last());
        }
        if (ending == 2)
            ap->setTransmitTimeout(200); // only now, so that a slow writer cannot trip it
        // The transmitter-off message (0520180100) only comes once the stream has ended, by flag,
        // pattern or time-out.
        QVERIFY(!port->waitFor(hex("0520180100")).isEmpty());
        QVERIFY(ap->waitForTransmissions(1, kWaitMs));

        const EmulatedAccessPoint::Transmission t = ap->transmissions().first();
        QCOMPARE(t.header.toHex(), header.toHex());
        // Every voice message must be recorded byte for byte and in order, with none dropped.
        QCOMPARE(t.frames, sent);
        QCOMPARE(t.end, end);
        QCOMPARE(t.dropped, 0);
        QVERIFY(!ap->isTransmitting());

        // The host's messages are recorded in order with rising time stamps.
        QList<EmulatedAccessPoint::Message> host = ap->hostMessages();
        QList<QByteArray> stream;
        qint64 last = 0;
        for (const auto &m : host) {
            QVERIFY(m.timeUs >= last);
            last = m.timeUs;
            // Only stream messages, headers (2fa0) and voice (12c0), are compared; the control
            // messages in between are ignored.
            if (m.startsWith(hex("2fa0")) || m.startsWith(hex("12c0")))
                stream.append(m.bytes);
        }
        QCOMPARE(stream, QList<QByteArray>{header} + sent);
    }

    void headerDuringTransmission_data()
    {
        QTest::addColumn<bool>("queueHeaders");
        QTest::newRow("header cuts") << false;
        QTest::newRow("header waits") << true;
    }

    // A second header while the first transmission still has 50 frames (1 s)
    // in the buffer: it cuts the transmission, or waits for its end.
    void headerDuringTransmission()
    {
        QFETCH(bool, queueHeaders);
        ap->setQueueHeaders(queueHeaders);
        port->write(hex("0500180001"));
        QVERIFY(!port->waitFor(hex("0500180001")).isEmpty());
        const QList<voiceframe_t> voice = EmulatedAccessPoint::testFrames(50);
        port->write(headerMessage(0x1111));
        QVERIFY(!port->waitFor(hex("0520180101")).isEmpty());
        // All 50 voice messages go out without waiting for data requests, so they sit in the
        // buffer when the second header arrives.
        for (int i = 0; i < 50; ++i)
            port->write(voiceMessage(0x1111, i, voice.at(i), i == 49));
        port->write(headerMessage(0x2222));
        for (int i = 0; i < 3; ++i)
            port->write(voiceMessage(0x2222, i, voice.at(i), i == 2));
        QVERIFY(ap->waitForTransmissions(2, kWaitMs));

        const QList<EmulatedAccessPoint::Transmission> t = ap->transmissions();
        QCOMPARE(t[0].header.mid(2, 2).toHex(), QByteArray("1111"));
        // Whether cut or not, each of the 50 frames is either transmitted or counted as dropped.
        QCOMPARE(t[0].frames.size() + t[0].dropped, 50);
        if (queueHeaders) {
            QCOMPARE(t[0].end, EmulatedAccessPoint::End::LastFrame);
            QCOMPARE(t[0].frames.size(), 50);
        } else {
            QCOMPARE(t[0].end, EmulatedAccessPoint::End::Superseded);
            QVERIFY(t[0].frames.size() < 50);
        }
        QCOMPARE(t[1].header.mid(2, 2).toHex(), QByteArray("2222"));
        QCOMPARE(t[1].frames.size(), 3);
        QCOMPARE(t[1].end, EmulatedAccessPoint::End::LastFrame);
        // In both modes the second transmission starts no earlier than the first one ended.
        QVERIFY(t[1].startUs >= t[0].endUs);
    }

    void headerNotices_data()
    {
        QTest::addColumn<EmulatedAccessPoint::HeaderNotice>("notice");
        QTest::newRow("sent") << EmulatedAccessPoint::HeaderNotice::Sent;
        QTest::newRow("altered") << EmulatedAccessPoint::HeaderNotice::Altered;
        QTest::newRow("none") << EmulatedAccessPoint::HeaderNotice::None;
    }

    // What comes between the transmitter on and the first data request.
    void headerNotices()
    {
        QFETCH(EmulatedAccessPoint::HeaderNotice, notice);
        ap->setHeaderNotices(notice);
        port->write(hex("0500180001"));
        QVERIFY(!port->waitFor(hex("0500180001")).isEmpty());
        const QByteArray header = headerMessage(0x1234);
        port->write(header);
        QVERIFY(!port->waitFor(hex("0520180101")).isEmpty());
        QList<QByteArray> between;
        QVERIFY(!port->waitFor(hex("046003"), &between).isEmpty());
        QList<QByteArray> notices;
        for (const QByteArray &m : between)
            if (m.startsWith(hex("2f60")))
                notices << m;
        QByteArray expected = header;
        expected[1] = char(0x60);
        switch (notice) {
        case EmulatedAccessPoint::HeaderNotice::Sent:
            QCOMPARE(notices, QList<QByteArray>{expected});
            break;
        case EmulatedAccessPoint::HeaderNotice::Altered:
            QCOMPARE(notices.size(), 1);
            QCOMPARE(notices[0].size(), expected.size());
            // MY's last byte, and nothing else.
            for (int i = 0; i < expected.size(); ++i)
                QCOMPARE(notices[0][i] != expected[i], i == 6 + 3 + 3 * 8 + 7);
            break;
        case EmulatedAccessPoint::HeaderNotice::None:
            QCOMPARE(notices, QList<QByteArray>{});
            break;
        }
    }

    void injectedTransmission()
    {
        const radioheader_t header = EmulatedAccessPoint::testHeader(QStringLiteral("N0CALL"));
        const QList<voiceframe_t> frames = EmulatedAccessPoint::testFrames(5);
        // The injected stream reaches the host as a header message with stream id 0x5678, then
        // five voice messages and a sixth carrying dstar::kEndFrame.
        ap->injectTransmission(header, frames, true, 0x5678);

        QByteArray h = port->next(kWaitMs);
        QCOMPARE(h.left(6).toHex(), hex("2fa078568000").toHex());
        QCOMPARE(h.mid(6), QByteArray(reinterpret_cast<const char *>(&header), sizeof header));
        // Six voice messages (i = 0..5): bytes 4 and 5 both equal i, with no 0x40 set even on the
        // sixth, the end frame.
        for (int i = 0; i <= 5; ++i) {
            const QByteArray v = port->next(kWaitMs);
            // 18 bytes: the six-byte prefix and a 12-byte voice frame.
            QCOMPARE(v.size(), 18);
            QCOMPARE(v.left(4).toHex(), hex("12c07856").toHex());
            QCOMPARE(int(uchar(v.at(4))), i);
            QCOMPARE(int(uchar(v.at(5))), i);
            const voiceframe_t &expected = i < 5 ? frames.at(i) : dstar::kEndFrame;
            QCOMPARE(v.mid(6), QByteArray(reinterpret_cast<const char *>(&expected), 12));
        }
        QVERIFY(ap->waitForInjectionDone(kWaitMs));
    }

    void audioRequestsAnswered()
    {
        ap->setAudioRequests(true);
        port->write(hex("0500180001"));
        const QByteArray request = port->waitFor(hex("32a0"));
        // Once the host starts the radio with audio requests on, a 50-byte 32a0 request comes up;
        // the answer is 26 fixed bytes padded with 24 zeros to the same size.
        QCOMPARE(request.size(), 50);
        const QByteArray answer = hex("32a0" "ec130000301000400000000048000000" "00000000ff002080")
            + QByteArray(24, '\0');
        QCOMPARE(answer.size(), 50);
        port->write(answer);
        QVERIFY(ap->waitForBytes(answer, kWaitMs));
    }

    void withheldAndDelayedReplies()
    {
        // Item 0x0001 goes out as 0100 in the request, so only the device-name reply is held back;
        // the serial number reply then comes first.
        ap->withholdReply(0x0001);
        port->write(hex("04200100") + hex("04200200"));
        QVERIFY(port->next(kWaitMs).startsWith(hex("0d000200")));
        QVERIFY(ap->waitForBytes(hex("04200100"), kWaitMs)); // still recorded

        ap->withholdReply(0x0001, false);
        // With a 100 ms delay the device-name reply comes after the serial number reply even
        // though it was asked for first.
        ap->delayReply(0x0001, 100);
        port->write(hex("04200100") + hex("04200200"));
        QVERIFY(port->next(kWaitMs).startsWith(hex("0d000200")));
        QVERIFY(port->next(kWaitMs).startsWith(hex("0b000100")));
    }

    void splitWritesAndGarbage()
    {
        EmulatedAccessPoint::WriteSplit split;
        split.byteByByte = true;
        split.pauseUs = 200;
        // Byte-by-byte writes with 200 µs pauses: next must still put the reply together from many
        // small reads.
        ap->setWriteSplit(split);
        port->write(hex("04200100"));
        QCOMPARE(port->next(kWaitMs).toHex(), hex("0b000100525558412d4150").toHex());

        ap->setWriteSplit(EmulatedAccessPoint::WriteSplit());
        ap->sendGarbage(3);
        // readRaw, since garbage bytes are not a framed message that next could split off.
        QCOMPARE(port->readRaw(3, kWaitMs).toHex(), hex("ffffff").toHex());

        // Garbage from the host is recorded apart from the message after it.
        ap->clearMessages();
        port->write(hex("ffffff04200100"));
        QVERIFY(ap->waitForBytes(hex("04200100"), kWaitMs));
        QByteArray garbage;
        for (const auto &m : ap->hostMessages())
            if (m.garbage)
                garbage += m.bytes;
        QCOMPARE(garbage.toHex(), hex("ffffff").toHex());
        // After the garbage and the message no bytes stay held as an unfinished message.
        QCOMPARE(ap->heldByteCount(), 0);
    }

    void dataRequestsWithheld()
    {
        // With data requests off, no 046003 may come before the device-name reply, even though the
        // transmission started.
        ap->setDataRequestsEnabled(false);
        port->write(hex("0500180001"));
        port->write(headerMessage(0x0101));
        port->write(hex("04200100"));
        QList<QByteArray> before;
        QVERIFY(!port->waitFor(hex("0b000100"), &before).isEmpty());
        for (const QByteArray &m : before)
            QVERIFY2(!m.startsWith(hex("046003")), m.toHex().constData());
        QVERIFY(ap->isTransmitting());
    }

    void closeAndReopen()
    {
        // The same slave path can be closed and reopened, and the emulator answers on the new
        // descriptor.
        port->close();
        QVERIFY(port->open(ap->slavePath()));
        port->write(hex("04200200"));
        QVERIFY(port->next(kWaitMs).startsWith(hex("0d000200")));
    }

    void hangUp()
    {
        port->write(hex("0500180001"));
        QVERIFY(ap->waitForRunning(true, kWaitMs));
        // Hang-up closes the emulator's side: the host sees POLLHUP, then drains what was in
        // flight until read returns 0 or fails with EIO.
        ap->hangUp();
        QVERIFY(ap->isHungUp());
        QVERIFY(!ap->isRunning());
        pollfd p = {port->fd, POLLIN, 0};
        QVERIFY(poll(&p, 1, kWaitMs) > 0);
        QVERIFY(p.revents & POLLHUP);
        char c[512];
        ssize_t n;
        while ((n = ::read(port->fd, c, sizeof c)) > 0) {
        } // what was in flight
        QVERIFY(n == 0 || errno == EIO);

        // It starts over on a new pty.
        QVERIFY(ap->start());
        QVERIFY(port->open(ap->slavePath()));
        port->write(hex("04200200"));
        QVERIFY(port->next(kWaitMs).startsWith(hex("0d000200")));
    }

private:
    std::unique_ptr<EmulatedAccessPoint> ap;
    std::unique_ptr<HostPort> port;
};

// Runs the tests under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestAccessPoint)
#include "tst_accesspoint.moc"
