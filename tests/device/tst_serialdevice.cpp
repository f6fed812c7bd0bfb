// The serial device and its reader thread against the emulated access point on
// a pseudo-terminal.
#include "accesspoint.h"
#include "blockingcall.h"
#include "framing.h"
#include "onecpu.h"
#include "posixserialport.h"
#include "quixserialdeviceworkerthread.h"
#include "stdoutcapture.h"

#include <QMutex>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include <atomic>
#include <memory>

namespace {

constexpr int kWaitMs = 10000;

using Message = EmulatedAccessPoint::Message;

// What the worker's handler would see: every message passed on, in order.
class Listener
{
public:
    explicit Listener(QuixSerialDevice *device)
        : device(device)
    {
        QObject::connect(device, &QuixSerialDevice::packetReceived, device, [this] {
            quix_t *m = this->device->nextReceivedPacket();
            if (!m)
                return;
            QMutexLocker lock(&mutex);
            messages << QByteArray(reinterpret_cast<char *>(m), quix::messageLength(m));
            delete[] m;
        }, Qt::DirectConnection);
    }
    ~Listener() { QObject::disconnect(device, &QuixSerialDevice::packetReceived, nullptr, nullptr); }

    QList<QByteArray> all()
    {
        QMutexLocker lock(&mutex);
        return messages;
    }
    // The first message passed on that starts with prefix, waiting for it.
    QByteArray waitFor(const QByteArray &prefix)
    {
        QByteArray found;
        (void)QTest::qWaitFor([&] {
            for (const QByteArray &m : all())
                if (m.startsWith(prefix)) {
                    found = m;
                    return true;
                }
            return false;
        }, kWaitMs);
        return found;
    }
    void clear()
    {
        QMutexLocker lock(&mutex);
        messages.clear();
    }

private:
    QuixSerialDevice *device;
    QMutex mutex;
    QList<QByteArray> messages;
};

struct Rig {
    AppLogFile log;
    EmulatedAccessPoint ap;
    std::unique_ptr<QuixSerialDeviceWorkerThread> thread;
    QuixSerialDevice *device = nullptr;

    Rig()
    {
        if (!ap.start())
            qFatal("cannot start the emulated access point");
        thread = std::make_unique<QuixSerialDeviceWorkerThread>(&log);
        thread->start(QThread::TimeCriticalPriority);
        while (!(device = thread->device()))
            QThread::yieldCurrentThread();
    }
    bool open() { return device->open(ap.slavePath(), QuixSerialDevice::kAccessPoint); }
    void request(quix_t *m)
    {
        device->writePacket(m);
        delete[] m;
    }
};

QByteArray voiceBytes(quix_t *m)
{
    QByteArray b(reinterpret_cast<char *>(m), quix::messageLength(m));
    return b;
}

// count voice messages, each different, back to back.
QByteArray voiceBlock(int count)
{
    QByteArray block;
    for (int i = 0; i < count; ++i) {
        voiceframe_t f = {{quint8(i), quint8(i >> 8), 0, 0, 0, 0, 0, 0, 0}, {0x16, 0x29, 0xF5}};
        quix_t *m = quix::voiceMessage(0x0555, quint8(i % 21), 0, f);
        block += voiceBytes(m);
        delete[] m;
    }
    return block;
}

// The worker's part in following headers onto the air: hands the device link
// each transmitter report and header notice, and keeps what it answered.
class AirWatch
{
public:
    explicit AirWatch(QuixSerialDevice *device)
        : device(device)
    {
        QObject::connect(device, &QuixSerialDevice::packetReceived, device, [this] {
            quix_t *m = this->device->nextReceivedPacket();
            if (!m)
                return;
            const int length = quix::messageLength(m);
            quix::TransmitStateValue state;
            quix::HeaderMessage notice;
            quix::DeviceStatusReport status;
            QMutexLocker lock(&mutex);
            if (quix::readStatusValues(m, length, &status))
                ++reports;
            else if (quix::readTransmitStateValue(m, length, &state) && state != quix::TransmitStateValue::Unknown)
                offAir << this->device->transmitterSwitched(state == quix::TransmitStateValue::On);
            else if (framedType(m) == quix::TypeData && quix::readHeaderMessage(m, length, &notice))
                confirmed << this->device->headerTransmitted(notice.header);
            delete[] m;
        }, Qt::DirectConnection);
    }
    ~AirWatch() { QObject::disconnect(device, &QuixSerialDevice::packetReceived, nullptr, nullptr); }

    // What the notices confirmed, and the numbers that left the air (0: none).
    QList<quint64> confirmations()
    {
        QMutexLocker lock(&mutex);
        return confirmed;
    }
    QList<quint64> offTheAir()
    {
        QMutexLocker lock(&mutex);
        QList<quint64> ended;
        for (quint64 n : std::as_const(offAir))
            if (n != 0)
                ended << n;
        return ended;
    }
    // The status reports passed on, each after the device link has seen it.
    int statusReports()
    {
        QMutexLocker lock(&mutex);
        return reports;
    }

private:
    QuixSerialDevice *device;
    QMutex mutex;
    QList<quint64> confirmed;
    QList<quint64> offAir;
    int reports = 0;
};

quix_t *headerFrom(const QString &mycall)
{
    return quix::headerMessage(0x0555, 0x80, EmulatedAccessPoint::testHeader(mycall));
}

// Remembers which thread emitted deviceHungUp, and how often.
struct HangUpWatch {
    std::atomic<int> count{0};
    std::atomic<QThread *> thread{nullptr};
    explicit HangUpWatch(QuixSerialDevice *device)
    {
        QObject::connect(device, &QuixSerialDevice::deviceHungUp, device, [this] {
            thread = QThread::currentThread();
            ++count;
        }, Qt::DirectConnection);
    }
};

// A serial port that counts the reads the reader makes while a close runs.
class CountingPort : public PosixSerialPort
{
public:
    int read(void *buffer, int maxLength, int waitMs) override
    {
        if (closing)
            ++readsDuringClose;
        if (waitMs > 0)
            waiting = true;
        return PosixSerialPort::read(buffer, maxLength, waitMs);
    }
    std::atomic<bool> closing{false};
    std::atomic<bool> waiting{false};
    std::atomic<int> readsDuringClose{0};
};

} // namespace

class SerialDeviceTest : public QObject
{
    Q_OBJECT
private slots:
    void openFailures_data();
    void openFailures();
    void exclusiveOpenRefused();
    void configureRoundTrip();
    void startAndStop();
    void streamDrainsInOrder();
    void staleRequestsLeaveTransmissionsPaced();
    void injectedTransmissionArrives();
    void splitAndGarbledBytes();
    void hangUpMidStream();
    void hangUpEndsWaitsAndIsSignalled();
    void idleReadIsNotAHangUp();
    void shortWritesAreCompleted();
    void stalledWriteFailsThePort();
    void closeAndReopen();
    void staleInputIsDroppedOnOpen();
    void closeDoesNotSpinTheReader();
    void discoveryFromEnvironment();
    void queuedHeadersAreNumberedFirst();
    void headersOfTheLastSessionAreForgotten();
    void unwrittenHeaderTakesNoTransmission();
    void lostTransmitterOnEndsAtTheOff();
    void idleAccessPointSettlesHeadersBeforeItsOff();
    void firstReportAfterTheOffSettlesNothing();
};

void SerialDeviceTest::openFailures_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("failure"); // for the operator
    QTest::newRow("missing") << "/dev/tarnwick-no-such-port"
                             << "Cannot open com port /dev/tarnwick-no-such-port: No such file or directory"
                             << "Cannot open /dev/tarnwick-no-such-port: No such file or directory";
    QTest::newRow("name under /dev") << "tarnwick-no-such-port"
                                     << "Cannot open com port tarnwick-no-such-port: No such file or directory"
                                     << "Cannot open /dev/tarnwick-no-such-port: No such file or directory";
    QTest::newRow("a folder") << "/" << "Cannot open com port /: Is a directory" << "Cannot open /: Is a directory";
    QTest::newRow("not a terminal")
        << "/dev/null" << "Cannot set com port parameters for /dev/null, error=25 (Inappropriate ioctl for device)"
        << "Cannot open /dev/null: Inappropriate ioctl for device";
}

void SerialDeviceTest::openFailures()
{
    QFETCH(QString, name);
    QFETCH(QString, line);
    QFETCH(QString, failure);
    Rig rig;
    StdoutCapture cap;
    QString told;
    QVERIFY(!rig.device->open(name, QuixSerialDevice::kAccessPoint, &told));
    QCOMPARE(cap.lines(), QStringList{line});
    QCOMPARE(told, failure);
    QVERIFY(!rig.device->isOpen());
    QCOMPARE(PosixSerialPort::devicePath("ttyUSB0"), QString("/dev/ttyUSB0"));
}

void SerialDeviceTest::exclusiveOpenRefused()
{
    Rig rig;
    QVERIFY(rig.open());
    AppLogFile log;
    StdoutCapture cap;
    QuixSerialDevice other(&log);
    cap.take();
    QVERIFY(!other.open(rig.ap.slavePath(), QuixSerialDevice::kAccessPoint));
    QCOMPARE(cap.lines(), QStringList{"Cannot open com port " + rig.ap.slavePath() + ": Device or resource busy"});
    // Once released, the port can be had again.
    rig.device->close();
    QVERIFY(other.open(rig.ap.slavePath(), QuixSerialDevice::kAccessPoint));
    other.close();
}

void SerialDeviceTest::configureRoundTrip()
{
    Rig rig;
    QVERIFY(rig.open());
    Listener heard(rig.device);
    rig.request(quix::requestItem(DeviceName));
    rig.request(quix::requestItem(SerialNumber));
    rig.request(quix::requestFirmwareVersion(0));
    rig.request(quix::requestFirmwareVersion(1));
    rig.request(quix::requestItem(FrequencyRange));
    rig.request(quix::setRxFrequency(146550000));
    rig.request(quix::setTxFrequency(146550000));
    rig.request(quix::setModulationMode(1));
    rig.request(quix::setSquelchLevel(-80));
    rig.request(quix::setTxPowerLevel(13));

    auto reply = [&](QuixItem item) {
        QByteArray found;
        (void)QTest::qWaitFor([&] {
            for (const QByteArray &b : heard.all())
                if (quix::isReply(reinterpret_cast<const unsigned char *>(b.constData()), int(b.size()), item)) {
                    found = b;
                    return true;
                }
            return false;
        }, kWaitMs);
        return found;
    };
    const auto u = [](const QByteArray &b) { return reinterpret_cast<const unsigned char *>(b.constData()); };
    QByteArray m = reply(DeviceName);
    QCOMPARE(quix::replyText(u(m), int(m.size())), QByteArray("RUXA-AP"));
    m = reply(SerialNumber);
    QCOMPARE(quix::replyText(u(m), int(m.size())), QByteArray("RX0001234"));
    m = reply(FrequencyRange);
    unsigned long low = 0, high = 0;
    QVERIFY(quix::readU32(u(m), int(m.size()), 4, &low));
    QVERIFY(quix::readU32(u(m), int(m.size()), 8, &high));
    QCOMPARE(low, 144000000ul);
    QCOMPARE(high, 148000000ul);
    QVERIFY(!reply(TxPowerLevel).isEmpty());
    int versions = 0;
    for (const QByteArray &b : heard.all()) {
        int selector, version;
        if (quix::readFirmwareVersion(u(b), int(b.size()), &selector, &version))
            versions += selector == 0 ? version * 1000 : version;
    }
    QCOMPARE(versions, 123 * 1000 + 258);
    QCOMPARE(rig.ap.rxFrequency(), 146550000u);
    QCOMPARE(rig.ap.txFrequency(), 146550000u);
    QCOMPARE(rig.ap.squelchLevel(), -80);
    QCOMPARE(rig.ap.txPowerLevel(), 13);
    QCOMPARE(rig.ap.modulationMode(), 1);
}

void SerialDeviceTest::startAndStop()
{
    Rig rig;
    QVERIFY(rig.open());
    QSignalSpy started(rig.device, &QuixSerialDevice::deviceStarted);
    rig.device->startDevice();
    QVERIFY(rig.ap.waitForRunning(true, kWaitMs));
    QTRY_VERIFY_WITH_TIMEOUT(rig.device->isRunning(), kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(started.size(), 1, kWaitMs);
    rig.device->stopDevice();
    QVERIFY(rig.ap.waitForRunning(false, kWaitMs));
    QVERIFY(rig.device->waitForDeviceStopped(kWaitMs));
}

void SerialDeviceTest::streamDrainsInOrder()
{
    Rig rig;
    QVERIFY(rig.open());
    rig.device->startDevice();
    QTRY_VERIFY_WITH_TIMEOUT(rig.device->isRunning(), kWaitMs);

    const int frames = 63;
    const QList<voiceframe_t> voice = EmulatedAccessPoint::testFrames(frames);
    QList<QByteArray> sent;
    rig.device->clearDataRequestCount();
    quix_t *header = quix::headerMessage(0x0777, 0x80, EmulatedAccessPoint::testHeader());
    rig.device->writePacket(header);
    delete[] header;
    for (int i = 0; i < frames; ++i) {
        voiceframe_t f = voice[i];
        unsigned char position = static_cast<unsigned char>(i % 21);
        if (i == frames - 1) {
            dstar::markEndFrame(&f);
            position |= dstar::kLastFrameFlag;
        }
        quix_t *m = quix::voiceMessage(0x0777, position, 0, f);
        sent << voiceBytes(m);
        rig.device->queueTransmitPacket(m);
    }
    QVERIFY(rig.device->waitForTransmitQueueEmpty(ULONG_MAX));
    QVERIFY(rig.ap.waitForTransmissions(1, kWaitMs));
    const EmulatedAccessPoint::Transmission t = rig.ap.transmissions().first();
    QCOMPARE(t.end, EmulatedAccessPoint::End::LastFrame);
    QCOMPARE(t.dropped, 0);
    QCOMPARE(t.frames, sent);
    // No garbage reached the device.
    for (const Message &m : rig.ap.hostMessages())
        QVERIFY(!m.garbage);
}

void SerialDeviceTest::staleRequestsLeaveTransmissionsPaced()
{
    // The access point asks for data while a stream stalls and while idle;
    // none of it may let a later transmission overrun its buffer.
    Rig rig;
    rig.ap.setBufferSize(10);
    rig.ap.setTransmitTimeout(400);
    QVERIFY(rig.open());
    Listener heard(rig.device);
    rig.device->startDevice();
    QTRY_VERIFY_WITH_TIMEOUT(rig.device->isRunning(), kWaitMs);
    const QList<voiceframe_t> voice = EmulatedAccessPoint::testFrames(40);
    auto frame = [&](unsigned id, int i, bool last) {
        voiceframe_t f = voice[i];
        unsigned char position = static_cast<unsigned char>(i % 21);
        if (last) {
            dstar::markEndFrame(&f);
            position |= dstar::kLastFrameFlag;
        }
        return quix::voiceMessage(id, position, 0, f);
    };

    // A relayed stream that stalls: the device asks at every air tick until it gives up.
    rig.request(quix::headerMessage(0x0111, 0x80, EmulatedAccessPoint::testHeader("W1AW")));
    for (int i = 0; i < 3; ++i)
        rig.device->queueTransmitPacket(frame(0x0111, i, false));
    QVERIFY(rig.ap.waitForTransmissions(1, kWaitMs));
    QCOMPARE(rig.ap.transmissions().first().end, EmulatedAccessPoint::End::TimedOut);
    // Then it asks while idle; a voice message of a stream of its own behind
    // the requests marks them handled.
    quix_t *own = frame(0x0bee, 0, false);
    const QByteArray marker = voiceBytes(own);
    delete[] own;
    rig.ap.sendRaw(QByteArray::fromHex("04600300").repeated(30) + marker);
    QCOMPARE(heard.waitFor(marker), marker);
    QCOMPARE(rig.device->dataRequestCredit(), 10); // the room its reports give, no more

    // A prompt queued at once goes at the device's pace.
    QList<QByteArray> sent;
    rig.device->queueTransmitPacket(quix::headerMessage(0x0222, 0x80, EmulatedAccessPoint::testHeader("N0CALL")));
    for (int i = 0; i < voice.size(); ++i) {
        quix_t *m = frame(0x0222, i, i == voice.size() - 1);
        sent << voiceBytes(m);
        rig.device->queueTransmitPacket(m);
    }
    QVERIFY(rig.ap.waitForTransmissions(2, kWaitMs));
    EmulatedAccessPoint::Transmission t = rig.ap.transmissions().at(1);
    QCOMPARE(t.end, EmulatedAccessPoint::End::LastFrame);
    QCOMPARE(t.dropped, 0);
    QCOMPARE(t.frames, sent);

    // A stream relayed as it comes, at the air rate, still reaches the air whole.
    sent.clear();
    rig.device->flushTransmitQueue(0);
    rig.request(quix::headerMessage(0x0333, 0x80, EmulatedAccessPoint::testHeader("N1GW")));
    for (int i = 0; i < 30; ++i) {
        QThread::msleep(20);
        quix_t *m = frame(0x0333, i, i == 29);
        sent << voiceBytes(m);
        rig.device->queueTransmitPacketBounded(m, 20);
    }
    QVERIFY(rig.ap.waitForTransmissions(3, kWaitMs));
    t = rig.ap.transmissions().at(2);
    QCOMPARE(t.end, EmulatedAccessPoint::End::LastFrame);
    QCOMPARE(t.dropped, 0);
    QCOMPARE(t.frames, sent);
}

void SerialDeviceTest::injectedTransmissionArrives()
{
    Rig rig;
    QVERIFY(rig.open());
    Listener heard(rig.device);
    rig.device->startDevice();
    QTRY_VERIFY_WITH_TIMEOUT(rig.device->isRunning(), kWaitMs);
    const radioheader_t header = EmulatedAccessPoint::testHeader("DL1ABC");
    rig.ap.injectTransmission(header, EmulatedAccessPoint::testFrames(30), true, 0x1234);
    QVERIFY(rig.ap.waitForInjectionDone(kWaitMs));
    QTRY_VERIFY_WITH_TIMEOUT([&] {
        int voice = 0;
        for (const QByteArray &m : heard.all())
            voice += m.startsWith(QByteArray::fromHex("12c03412"));
        return voice >= 31;
    }(), kWaitMs);
    const QByteArray h = heard.waitFor(QByteArray::fromHex("2fa03412"));
    QCOMPARE(h.mid(6), QByteArray(reinterpret_cast<const char *>(&header), 41));
    int expected = 0;
    for (const QByteArray &m : heard.all()) {
        if (!m.startsWith(QByteArray::fromHex("12c03412")))
            continue;
        QCOMPARE(int(m[4]) & dstar::kPositionMask, expected % 21);
        ++expected;
    }
}

void SerialDeviceTest::splitAndGarbledBytes()
{
    Rig rig;
    QVERIFY(rig.open());
    Listener heard(rig.device);
    EmulatedAccessPoint::WriteSplit split;
    split.byteByByte = true;
    split.pauseUs = 200;
    rig.ap.setWriteSplit(split);
    rig.request(quix::requestItem(DeviceName));
    const QByteArray name = heard.waitFor(QByteArray::fromHex("0b000100"));
    QCOMPARE(quix::replyText(reinterpret_cast<const unsigned char *>(name.constData()), int(name.size())),
             QByteArray("RUXA-AP"));
    // Garbage, then an audio request's framing word: the parser finds its feet again.
    rig.ap.setWriteSplit({});
    StdoutCapture cap;
    heard.clear();
    rig.ap.sendRaw(QByteArray::fromHex("ffff01") + QByteArray::fromHex("32a0") + QByteArray(48, '\0'));
    rig.request(quix::requestItem(SerialNumber));
    QTRY_VERIFY_WITH_TIMEOUT(!heard.all().isEmpty(), kWaitMs);
    QVERIFY(cap.lines().contains("AMBE found next packet 3 bytes away (32:a0)"));
}

void SerialDeviceTest::hangUpMidStream()
{
    Rig rig;
    QVERIFY(rig.open());
    rig.device->startDevice();
    QTRY_VERIFY_WITH_TIMEOUT(rig.device->isRunning(), kWaitMs);
    rig.device->clearDataRequestCount();
    quix_t *header = quix::headerMessage(0x0999, 0x80, EmulatedAccessPoint::testHeader());
    rig.device->writePacket(header);
    delete[] header;
    const QList<voiceframe_t> voice = EmulatedAccessPoint::testFrames(500);
    for (int i = 0; i < voice.size(); ++i)
        rig.device->queueTransmitPacket(quix::voiceMessage(0x0999, quint8(i % 21), 0, voice[i]));
    QVERIFY(rig.ap.waitForMessages([](const Message &m) { return m.startsWith(QByteArray::fromHex("12c0")); },
                                   5, kWaitMs));
    StdoutCapture cap;
    rig.ap.hangUp();
    // Without a device nothing will ever drain the queue: the wait must end.
    QVERIFY(!rig.device->waitForTransmitQueueEmpty(ULONG_MAX));
    QVERIFY(rig.device->transmitQueueLength() > 0);
    QTRY_VERIFY_WITH_TIMEOUT(cap.lines().contains("Device port " + rig.ap.slavePath() + " hung up"), kWaitMs);
    QVERIFY(!rig.device->isRunning());
    rig.device->close();
    QVERIFY(!rig.device->isOpen());
}

void SerialDeviceTest::hangUpEndsWaitsAndIsSignalled()
{
    Rig rig;
    QVERIFY(rig.open());
    HangUpWatch watch(rig.device);
    rig.device->clearDataRequestCount();
    BlockingCall waiter([&] { return rig.device->waitForDataRequest(60000); });
    QVERIFY(!waiter.endsWithin(100)); // nothing asks for data: it waits
    StdoutCapture cap;
    rig.ap.hangUp();
    QVERIFY(waiter.endsWithin(kWaitMs));
    QCOMPARE(waiter.result.load(), 0);
    const QString path = rig.ap.slavePath();
    QTRY_VERIFY_WITH_TIMEOUT(cap.lines().contains("data request wait ended: device port " + path + " is gone"),
                             kWaitMs);
    QVERIFY(cap.lines().contains("Device port " + path + " hung up"));
    QCOMPARE(watch.count.load(), 1);
    QCOMPARE(watch.thread.load(), rig.thread.get()); // told from the reader thread
    QTest::qWait(300);
    QCOMPARE(watch.count.load(), 1); // once, however long the port stays hung up
}

void SerialDeviceTest::idleReadIsNotAHangUp()
{
    AppLogFile log;
    EmulatedAccessPoint ap;
    QVERIFY(ap.start());
    StdoutCapture quiet;
    QuixSerialDevice device(&log);
    QVERIFY(device.open(ap.slavePath(), QuixSerialDevice::kAccessPoint));
    unsigned char buffer[64];
    // Nothing waits on the line: an empty read, not an end of file.
    QCOMPARE(device.read(buffer, sizeof buffer), 0);
    QCOMPARE(device.readWait(buffer, sizeof buffer, 20), 0);
    quix_t *request = quix::requestItem(DeviceName);
    QVERIFY(device.writePacket(request));
    delete[] request;
    QByteArray got;
    for (QDeadlineTimer limit(kWaitMs); got.size() < 4 && !limit.hasExpired();) {
        const int n = device.readWait(buffer, sizeof buffer, 100);
        QVERIFY(n >= 0);
        got.append(reinterpret_cast<char *>(buffer), n);
    }
    QVERIFY(got.startsWith(QByteArray::fromHex("0b000100")));
}

void SerialDeviceTest::shortWritesAreCompleted()
{
    // Far more than a pty takes at once: the line accepts it in pieces.
    EmulatedAccessPoint ap;
    QVERIFY(ap.start());
    PosixSerialPort port;
    int error = 0;
    QCOMPARE(port.open(ap.slavePath(), &error), QuixPort::Opened);
    const QByteArray block = voiceBlock(15000);
    QCOMPARE(port.write(block.constData(), int(block.size())), int(block.size()));
    QVERIFY(ap.waitForMessages([](const Message &m) { return m.startsWith(QByteArray::fromHex("12c0")); },
                               15000, kWaitMs));
    QByteArray got;
    for (const Message &m : ap.hostMessages())
        got += m.bytes;
    QCOMPARE(got, block);
    QVERIFY(!port.isHungUp());
}

void SerialDeviceTest::stalledWriteFailsThePort()
{
    Rig rig;
    QVERIFY(rig.open());
    HangUpWatch watch(rig.device);
    const QString path = rig.ap.slavePath();
    rig.ap.setReading(false); // the device takes nothing: the line fills and stalls
    StdoutCapture cap;
    const QByteArray block = voiceBlock(15000);
    QVERIFY(!rig.device->write(block.constData(), int(block.size())));
    QTRY_COMPARE_WITH_TIMEOUT(watch.count.load(), 1, kWaitMs);
    QCOMPARE(watch.thread.load(), rig.thread.get());
    const QStringList lines = cap.lines();
    QVERIFY(std::any_of(lines.begin(), lines.end(), [&](const QString &l) {
        return l.startsWith("Write to device port " + path + " failed after ")
            && l.endsWith(" of " + QString::number(block.size()) + " bytes");
    }));
    QVERIFY(lines.contains("Device port " + path + " hung up"));
    // Failed like a hang-up: nothing more goes out, and nothing is waited for.
    rig.ap.setReading(true);
    quix_t *keep = quix::keepAlive();
    QVERIFY(!rig.device->writePacket(keep));
    delete[] keep;
    QVERIFY(!rig.device->waitForDataRequest(60000));
    QCOMPARE(watch.count.load(), 1);
    // The frame cut short is the last thing on the line: the device got
    // whole messages, then the start of one, and nothing after it.
    const QRegularExpression written("failed after (\\d+) of");
    int sent = 0;
    for (const QString &l : lines)
        if (const QRegularExpressionMatch m = written.match(l); m.hasMatch())
            sent = m.captured(1).toInt();
    QVERIFY(sent > 0 && sent < block.size());
    QVERIFY(rig.ap.waitForMessages([](const Message &m) { return m.startsWith(QByteArray::fromHex("12c0")); },
                                   sent / 18, kWaitMs));
    QTRY_COMPARE_WITH_TIMEOUT(rig.ap.heldByteCount(), sent % 18, kWaitMs);
    QCOMPARE(rig.ap.hostMessageCount(), sent / 18);
}

void SerialDeviceTest::closeAndReopen()
{
    Rig rig;
    QVERIFY(rig.open());
    rig.device->startDevice();
    QTRY_VERIFY_WITH_TIMEOUT(rig.device->isRunning(), kWaitMs);
    // Status reports arrive while nobody listens; the next open must not hand them on.
    const auto reports = [&] {
        int n = 0;
        for (const Message &m : rig.ap.deviceMessages())
            n += m.startsWith(QByteArray::fromHex("072090"));
        return n;
    };
    QTRY_VERIFY_WITH_TIMEOUT(reports() >= 2, kWaitMs);
    rig.device->stopDevice();
    QVERIFY(rig.ap.waitForRunning(false, kWaitMs));
    rig.device->close();
    QVERIFY(!rig.device->isOpen());
    rig.device->close(); // closing twice is harmless

    QVERIFY(rig.open());
    QCOMPARE(rig.device->nextReceivedPacket(), nullptr);
    Listener heard(rig.device);
    rig.request(quix::requestItem(DeviceName));
    QVERIFY(!heard.waitFor(QByteArray::fromHex("0b000100")).isEmpty());
    QCOMPARE(heard.all().size(), 1);
}

void SerialDeviceTest::staleInputIsDroppedOnOpen()
{
    Rig rig;
    Listener heard(rig.device);
    QVERIFY(rig.open());
    rig.device->close();
    // The device talks while nobody has the port open.
    const int before = int(rig.ap.deviceMessages().size());
    rig.ap.sendRaw(QByteArray::fromHex("07209000b00164"));
    QTRY_VERIFY_WITH_TIMEOUT(rig.ap.deviceMessages().size() > before, kWaitMs);
    QVERIFY(rig.open());
    rig.request(quix::requestItem(DeviceName));
    QVERIFY(!heard.waitFor(QByteArray::fromHex("0b000100")).isEmpty());
    QCOMPARE(heard.all().size(), 1);
}

void SerialDeviceTest::closeDoesNotSpinTheReader()
{
    // The closing thread and the reader share one CPU: once woken, the reader
    // must block until the close is done, not come back for more. At SCHED_FIFO
    // (where permitted) a reader that comes back starves the close outright.
    OneCpu pinned;
    AppLogFile log;
    EmulatedAccessPoint ap;
    QVERIFY(ap.start());
    auto *port = new CountingPort;
    QuixSerialDeviceWorkerThread thread(&log, port);
    thread.start(QThread::TimeCriticalPriority);
    QuixSerialDevice *device;
    while (!(device = thread.device()))
        QThread::yieldCurrentThread();
    StdoutCapture quiet;
    for (int round = 0; round < 3; ++round) {
        QVERIFY(device->open(ap.slavePath(), QuixSerialDevice::kAccessPoint));
        port->waiting = false;
        QTRY_VERIFY_WITH_TIMEOUT(port->waiting, kWaitMs); // the reader waits on the line
        port->readsDuringClose = 0;
        port->closing = true;
        device->close();
        port->closing = false;
        QVERIFY2(port->readsDuringClose <= 3, qPrintable(QString::number(port->readsDuringClose)
                                                         + " reads while closing"));
    }
    thread.stop();
}

void SerialDeviceTest::discoveryFromEnvironment()
{
    EmulatedAccessPoint ap;
    QVERIFY(ap.start());
    qputenv("TARNWICK_SERIAL_PORTS", (ap.slavePath() + "=AP0001, null=XYZ ,/dev/tarnwick-no-such-port=S1,"
                                      "tarnwick-missing,=bad").toLocal8Bit());
    AppLogFile log;
    StdoutCapture cap;
    QuixSerialDevice device(&log);
    qunsetenv("TARNWICK_SERIAL_PORTS");
    QHash<QString, QString> *table = device.getFTDIDeviceList();
    QVERIFY(table);
    QCOMPARE(table->value(ap.slavePath()), QString("AP0001"));
    QCOMPARE(table->value("null"), QString("XYZ")); // a name without a slash is under /dev
    QVERIFY(!table->contains("/dev/tarnwick-no-such-port"));
    QVERIFY(!table->contains("tarnwick-missing"));
    const QStringList lines = cap.lines();
    QVERIFY(lines.contains("FTDI serial device on VCP port " + ap.slavePath()));
    QVERIFY(lines.contains("FTDI serial device " + ap.slavePath() + " valid"));
    QVERIFY(lines.contains("TARNWICK_SERIAL_PORTS: no port /dev/tarnwick-no-such-port, not offered"));
    QVERIFY(lines.contains("TARNWICK_SERIAL_PORTS: no port /dev/tarnwick-missing, not offered"));
    QVERIFY(lines.contains("TARNWICK_SERIAL_PORTS: ignoring \"=bad\""));
}

void SerialDeviceTest::queuedHeadersAreNumberedFirst()
{
    // A header waiting in the transmit queue goes out before one written
    // now: the number told for the next header counts it.
    Rig rig;
    rig.ap.setStatusInterval(3600 * 1000); // nothing releases the queue
    QVERIFY(rig.open());
    rig.device->startDevice();
    QTRY_VERIFY_WITH_TIMEOUT(rig.device->isRunning(), kWaitMs);
    AirWatch watch(rig.device);
    rig.device->clearDataRequestCount();
    const quint64 queuedNumber = rig.device->nextHeaderNumber();
    rig.device->queueTransmitPacket(headerFrom(QStringLiteral("W1AW")));
    const quint64 next = rig.device->nextHeaderNumber();
    QCOMPARE(next, queuedNumber + 1);
    rig.ap.setStatusInterval(100); // the queued header goes at the next report
    QTRY_COMPARE_WITH_TIMEOUT(watch.confirmations(), QList<quint64>{queuedNumber}, kWaitMs);
    rig.request(headerFrom(QStringLiteral("N0CALL")));
    QTRY_COMPARE_WITH_TIMEOUT(watch.confirmations(), (QList<quint64>{queuedNumber, next}), kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(watch.offTheAir(), (QList<quint64>{queuedNumber, next}), kWaitMs);
}

void SerialDeviceTest::headersOfTheLastSessionAreForgotten()
{
    // An access point that queues headers airs one while the host has the
    // port closed; on the open that follows (the device still running), the
    // next header alike is the one on the air, not the last session's.
    Rig rig;
    rig.ap.setQueueHeaders(true);
    rig.ap.setTransmitTimeout(200);
    QVERIFY(rig.open());
    rig.device->startDevice();
    QTRY_VERIFY_WITH_TIMEOUT(rig.device->isRunning(), kWaitMs);
    {
        AirWatch watch(rig.device);
        rig.request(headerFrom(QStringLiteral("W1AW")));
        QTRY_COMPARE_WITH_TIMEOUT(watch.confirmations().size(), 1, kWaitMs);
        rig.request(headerFrom(QStringLiteral("N0CALL"))); // behind W1AW's transmission
    }
    rig.device->close();
    QVERIFY(rig.ap.waitForTransmissions(2, kWaitMs));
    // Both transmitter-offs written before the open, which drops them.
    const QByteArray off = QByteArray::fromHex("0520180100");
    const auto offs = [&] {
        int n = 0;
        for (const Message &m : rig.ap.deviceMessages())
            n += m.bytes == off;
        return n;
    };
    QTRY_COMPARE_WITH_TIMEOUT(offs(), 2, kWaitMs);
    QVERIFY(rig.open());
    AirWatch watch(rig.device);
    const quint64 number = rig.device->nextHeaderNumber();
    rig.request(headerFrom(QStringLiteral("N0CALL")));
    QVERIFY(rig.ap.waitForTransmissions(3, kWaitMs));
    QTRY_COMPARE_WITH_TIMEOUT(watch.offTheAir(), QList<quint64>{number}, kWaitMs);
    QCOMPARE(watch.confirmations(), QList<quint64>{number});
}

void SerialDeviceTest::unwrittenHeaderTakesNoTransmission()
{
    // A header whose write failed is not on the air whatever the access
    // point reports next.
    Rig rig;
    QVERIFY(rig.open());
    rig.device->close();
    radioheader_t header = EmulatedAccessPoint::testHeader();
    quix_t *m = quix::headerMessage(0x0555, 0x80, header);
    QVERIFY(!rig.device->writePacket(m));
    delete[] m;
    QCOMPARE(rig.device->transmitterSwitched(true), quint64(0));
    QCOMPARE(rig.device->headerTransmitted(header), quint64(0));
    QCOMPARE(rig.device->transmitterSwitched(false), quint64(0));
}

void SerialDeviceTest::lostTransmitterOnEndsAtTheOff()
{
    // The next header cuts a transmission, and its transmitter-on is lost:
    // what the host writes of it after the off says it is on the air,
    // however idle the device looks between its frames (nothing queued, its
    // buffer empty, its data requests only banking credit), and its own
    // transmitter-off takes it off.
    Rig rig;
    rig.ap.setTransmitTimeout(60000); // a transmission waits for its frames
    rig.ap.setRequestWithReports(true);
    rig.ap.loseTransmitterOnReports(1, 1);
    QVERIFY(rig.open());
    rig.device->startDevice();
    QTRY_VERIFY_WITH_TIMEOUT(rig.device->isRunning(), kWaitMs);
    AirWatch watch(rig.device);
    const quint64 first = rig.device->nextHeaderNumber();
    rig.request(headerFrom(QStringLiteral("W1AW")));
    QTRY_COMPARE_WITH_TIMEOUT(watch.confirmations(), QList<quint64>{first}, kWaitMs);
    rig.request(headerFrom(QStringLiteral("N0CALL")));
    QTRY_COMPARE_WITH_TIMEOUT(watch.offTheAir(), QList<quint64>{first}, kWaitMs);
    const QList<voiceframe_t> frames = EmulatedAccessPoint::testFrames(5);
    for (int i = 0; i < frames.size(); ++i)
        rig.device->queueTransmitPacket(quix::voiceMessage(0x0555, quint8(i), 0, frames[i]));
    const int reports = watch.statusReports();
    QTRY_VERIFY_WITH_TIMEOUT(watch.statusReports() >= reports + 4, kWaitMs);
    QCOMPARE(rig.ap.bufferedFrames(), 0);
    QVERIFY(rig.ap.isTransmitting());
    QVERIFY2(rig.device->headersOffAir() <= first, "a header on the air was taken off it");
    rig.device->queueTransmitPacket(quix::voiceMessage(0x0555, dstar::kLastFrameFlag | 5, 0, dstar::kEndFrame));
    QTRY_COMPARE_WITH_TIMEOUT(watch.offTheAir(), (QList<quint64>{first, first + 1}), kWaitMs);
}

void SerialDeviceTest::idleAccessPointSettlesHeadersBeforeItsOff()
{
    // One transmission dropped whole (no report of it at all), then one under
    // the same header: its reports are taken for the dropped one's. The host
    // has sent nothing since its transmitter-off, and two reports show the
    // same room: it is off the air, whatever the device's data requests (one
    // with each report) say. A header written after that (dropped as well)
    // stays on.
    Rig rig;
    rig.ap.setStatusInterval(3600 * 1000); // reports once the test asks for them
    rig.ap.setTransmitTimeout(200);
    rig.ap.setRequestWithReports(true);
    rig.ap.dropTransmissions(1);
    QVERIFY(rig.open());
    rig.device->startDevice();
    QTRY_VERIFY_WITH_TIMEOUT(rig.device->isRunning(), kWaitMs);
    AirWatch watch(rig.device);
    const quint64 dropped = rig.device->nextHeaderNumber();
    rig.request(headerFrom(QStringLiteral("N0CALL")));
    rig.request(headerFrom(QStringLiteral("N0CALL")));
    QTRY_COMPARE_WITH_TIMEOUT(watch.offTheAir(), QList<quint64>{dropped}, kWaitMs);
    rig.ap.setStatusInterval(100);
    QTRY_COMPARE_WITH_TIMEOUT(rig.device->headersOffAir(), dropped + 1, kWaitMs);
    rig.ap.dropTransmissions(1);
    rig.request(headerFrom(QStringLiteral("N0CALL")));
    const int reports = watch.statusReports();
    QTRY_VERIFY_WITH_TIMEOUT(watch.statusReports() >= reports + 3, kWaitMs);
    QCOMPARE(rig.device->headersOffAir(), dropped + 1);
}

void SerialDeviceTest::firstReportAfterTheOffSettlesNothing()
{
    // A header written just before a transmitter-off (the one before it
    // ends with it, and its own transmitter-on is lost) may not have its
    // frames out yet when the first status report after the off comes: that
    // report takes nothing off the air, and the frames written next keep the
    // header on it. The access point asks for no frames, and the reports are
    // the test's own.
    Rig rig;
    rig.ap.setStatusInterval(3600 * 1000);
    rig.ap.setDataRequestsEnabled(false);
    rig.ap.setTransmitTimeout(60000);
    rig.ap.loseTransmitterOnReports(1, 1);
    QVERIFY(rig.open());
    rig.device->startDevice();
    QTRY_VERIFY_WITH_TIMEOUT(rig.device->isRunning(), kWaitMs);
    AirWatch watch(rig.device);
    const quint64 first = rig.device->nextHeaderNumber();
    rig.request(headerFrom(QStringLiteral("W1AW")));
    QTRY_COMPARE_WITH_TIMEOUT(watch.confirmations(), QList<quint64>{first}, kWaitMs);
    rig.request(headerFrom(QStringLiteral("N0CALL")));
    QTRY_COMPARE_WITH_TIMEOUT(watch.offTheAir(), QList<quint64>{first}, kWaitMs);
    const QByteArray report = QByteArray::fromHex("0720900088" "00" "64"); // room 100
    auto reportOnce = [&] {
        const int before = watch.statusReports();
        rig.ap.sendRaw(report);
        return QTest::qWaitFor([&] { return watch.statusReports() > before; }, kWaitMs);
    };
    QVERIFY(reportOnce());
    QVERIFY2(rig.device->headersOffAir() <= first, "taken off the air at the first report");
    const QList<voiceframe_t> frames = EmulatedAccessPoint::testFrames(10);
    for (int i = 0; i < frames.size(); ++i)
        rig.device->queueTransmitPacket(quix::voiceMessage(0x0555, quint8(i), 0, frames[i]));
    for (int i = 0; i < 8; ++i)
        QVERIFY(reportOnce());
    QVERIFY(rig.ap.isTransmitting());
    QVERIFY2(rig.device->headersOffAir() <= first, "a header on the air was taken off it");
}

QTEST_GUILESS_MAIN(SerialDeviceTest)
#include "tst_serialdevice.moc"
