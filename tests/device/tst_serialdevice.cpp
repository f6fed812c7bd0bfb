// The serial device and its reader thread against the emulated access point on
// a pseudo-terminal.
#include "accesspoint.h"
#include "posixserialport.h"
#include "quixserialdeviceworkerthread.h"
#include "stdoutcapture.h"

#include <QMutex>
#include <QSignalSpy>
#include <QTest>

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
    void injectedTransmissionArrives();
    void splitAndGarbledBytes();
    void hangUpMidStream();
    void closeAndReopen();
    void discoveryFromEnvironment();
};

void SerialDeviceTest::openFailures_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("line");
    QTest::newRow("missing") << "/dev/tarnwick-no-such-port" << "Cannot open com port /dev/tarnwick-no-such-port";
    QTest::newRow("name under /dev") << "tarnwick-no-such-port" << "Cannot open com port tarnwick-no-such-port";
    QTest::newRow("not a terminal") << "/dev/null" << "Cannot set com port parameters for /dev/null, error=25";
}

void SerialDeviceTest::openFailures()
{
    QFETCH(QString, name);
    QFETCH(QString, line);
    Rig rig;
    StdoutCapture cap;
    QVERIFY(!rig.device->open(name, QuixSerialDevice::kAccessPoint));
    QCOMPARE(cap.lines(), QStringList{line});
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
    QCOMPARE(cap.lines(), QStringList{"Cannot open com port " + rig.ap.slavePath()});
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

void SerialDeviceTest::closeAndReopen()
{
    Rig rig;
    QVERIFY(rig.open());
    rig.device->startDevice();
    QTRY_VERIFY_WITH_TIMEOUT(rig.device->isRunning(), kWaitMs);
    // Status reports arrive while nobody listens; the next open must not hand them on.
    QTest::qWait(300);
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

void SerialDeviceTest::discoveryFromEnvironment()
{
    qputenv("TARNWICK_SERIAL_PORTS", "/dev/pts/77=AP0001, ttyEMU1=XYZ,=bad");
    AppLogFile log;
    StdoutCapture cap;
    QuixSerialDevice device(&log);
    qunsetenv("TARNWICK_SERIAL_PORTS");
    QHash<QString, QString> *table = device.getFTDIDeviceList();
    QVERIFY(table);
    QCOMPARE(table->value("/dev/pts/77"), QString("AP0001"));
    QCOMPARE(table->value("ttyEMU1"), QString("XYZ"));
    const QStringList lines = cap.lines();
    QVERIFY(lines.contains("FTDI serial device on VCP port /dev/pts/77"));
    QVERIFY(lines.contains("FTDI serial device /dev/pts/77 valid"));
    QVERIFY(lines.contains("TARNWICK_SERIAL_PORTS: ignoring \"=bad\""));
}

QTEST_GUILESS_MAIN(SerialDeviceTest)
#include "tst_serialdevice.moc"
