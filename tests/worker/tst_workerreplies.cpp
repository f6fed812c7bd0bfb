// The device's control replies as the worker reads them, and the reply wait.
// Name servers on .91.x of the process's loopback block.
#include "testowner.h"

#include <QtTest>

#include <memory>

namespace {

QByteArray hex(const char *text)
{
    return QByteArray::fromHex(text);
}

// Runs hexDump under a capture of its own and returns its non-empty lines, so that reply() can
// compare them with the dump the reader logs after an unknown message.
QStringList dumpOf(const QByteArray &message)
{
    const QByteArray text = StdoutCapture::of([&] {
        hexDump(reinterpret_cast<const unsigned char *>(message.constData()), int(message.size()));
    });
    return QString::fromLatin1(text).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// The lines logged from the first one that starts with `from`.
QStringList linesFrom(const QStringList &lines, const QString &from)
{
    // Returns everything from the first line that starts with `from` to the end, and an empty list
    // when no line matches; reply() then takes as many lines after it as the dump has.
    for (int i = 0; i < lines.size(); ++i)
        if (lines.at(i).startsWith(from))
            return lines.mid(i);
    return {};
}

} // namespace

class WorkerRepliesTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase() { f.reset(); }
    // Every test must end with no queue warnings logged.
    void cleanup() { QCOMPARE(queueWarnings(), QStringList()); }

    void reply_data();
    void reply();
    void setsWithReplyWait_data();
    void setsWithReplyWait();
    void replyBeforeTheWaitBegins();

private:
    // One fixture serves every test. initTestCase() creates it with the device already open, and
    // cleanupTestCase() releases it.
    std::unique_ptr<WorkerFixture> f;
};

void WorkerRepliesTest::initTestCase()
{
    // The status interval is set before start() so that no status report can arrive between the
    // table's messages.
    f = std::make_unique<WorkerFixture>(TestNet::address(91, 1));
    // No status reports of its own: the table's messages are all that arrive.
    f->ap.setStatusInterval(3600 * 1000);
    QVERIFY(f->start());
    QVERIFY(f->openDevice());
}

void WorkerRepliesTest::reply_data()
{
    QTest::addColumn<QByteArray>("message");
    // Each row pairs a raw message from the access point with the single line the reader should
    // log for it.
    QTest::addColumn<QString>("line"); // empty: not recognised, logged as unknown

    QTest::newRow("name") << hex("0b000100") + "RUXA-XY" << "Device name (RUXA-XY)";
    QTest::newRow("name cut at NUL") << hex("09000100") + QByteArray("AB\0CD", 5) << "Device name (AB)";
    QTest::newRow("name without value") << hex("04000100") << "";
    QTest::newRow("serial") << hex("0a000200") + "RX0042" << "Device serial number (RX0042)";
    QTest::newRow("boot firmware 105") << hex("07000400006900") << "Device boot firmware version (1.05)";
    QTest::newRow("app firmware 0") << hex("07000400010000") << "Device app firmware version (0.00)";
    QTest::newRow("app firmware 258") << hex("07000400010201") << "Device app firmware version (2.58)";
    QTest::newRow("firmware selector 2") << hex("07000400020201") << "";
    QTest::newRow("firmware short") << hex("060004000069") << "";
    QTest::newRow("rx frequency") << hex("08002000f0345c08") << "Device receive frequency (140260592)";
    QTest::newRow("tx frequency") << hex("08002001f0345c08") << "Device transmit frequency (140260592)";
    QTest::newRow("tx/rx frequency") << hex("08002002ffffffff")
                                     << "Device transmit/receive frequency (4294967295)";
    QTest::newRow("frequency short") << hex("07002000f0345c") << "";
    QTest::newRow("range") << hex("0c00300200449508004dd208")
                           << "Device transmit frequency range (144000000 - 148000000)";
    QTest::newRow("range short") << hex("0b00300200449508004dd2") << "";
    QTest::newRow("mode FM") << hex("0500280000") << "Device modulation mode (FM)";
    QTest::newRow("mode GMSK") << hex("0500280001") << "Device modulation mode (GMSK)";
    QTest::newRow("mode 2") << hex("0500280002") << "Device modulation mode (UNKNOWN)";
    QTest::newRow("mode short") << hex("04002800") << "";
    QTest::newRow("squelch B0") << hex("05008000b0") << "Device squelch level (-80)";
    QTest::newRow("squelch short") << hex("04008000") << "";
    QTest::newRow("power F4 FF") << hex("06003801f4ff") << "Device tx power level (-12)";
    QTest::newRow("power short") << hex("05003801f4") << "";
    QTest::newRow("other item") << hex("0500990001") << "";
    QTest::newRow("no item") << hex("030001") << "";
}

void WorkerRepliesTest::reply()
{
    QFETCH(QByteArray, message);
    QFETCH(QString, line);
    // Before the capture: a nested capture would take the reader's lines.
    const QStringList dump = dumpOf(message);
    StdoutCapture out;
    f->ap.sendRaw(message);
    // Recognised message: wait for its line, and check that nothing was reported as unknown.
    if (!line.isEmpty()) {
        QVERIFY2(waitForLine(out, line), qPrintable(out.lines().join(QLatin1Char('\n'))));
        QCOMPARE(out.lines().filter(QStringLiteral("Unknown packet")), QStringList());
        return;
    }
    // Unknown message: the line carries the message's byte count. The hex dump follows it, and
    // QTRY_COMPARE allows for dump lines that are printed after the line itself.
    const QString unknown = QStringLiteral("Unknown packet received, len=%1 quixtype=0").arg(message.size());
    QVERIFY2(waitForLine(out, unknown), qPrintable(out.lines().join(QLatin1Char('\n'))));
    QTRY_COMPARE(linesFrom(out.lines(), unknown).mid(1, dump.size()), dump);
    // An unknown message must not also produce any "Device " line.
    QCOMPARE(out.lines().filter(QStringLiteral("Device ")), QStringList());
}

void WorkerRepliesTest::setsWithReplyWait_data()
{
    // kind 0 picks the mode setter, 1 the squelch setter, and any other value the power setter.
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("line");
    QTest::newRow("mode FM") << 0 << 0 << "Device modulation mode (FM)";
    QTest::newRow("mode 2") << 0 << 2 << "Device modulation mode (UNKNOWN)";
    QTest::newRow("squelch -80") << 1 << -80 << "Device squelch level (-80)";
    QTest::newRow("power -12") << 2 << -12 << "Device tx power level (-12)";
}

void WorkerRepliesTest::setsWithReplyWait()
{
    QFETCH(int, kind);
    QFETCH(int, value);
    QFETCH(QString, line);
    StdoutCapture out;
    // inWorker runs the setter on the worker's thread. The comparison below requires exactly the
    // one reply line and nothing else.
    f->inWorker([&](TarnwickWorker *w) {
        if (kind == 0)
            TarnwickWorkerTestAccess::setDeviceMode(w, value);
        else if (kind == 1)
            TarnwickWorkerTestAccess::setDeviceSquelch(w, value);
        else
            TarnwickWorkerTestAccess::setDeviceTxPower(w, value);
    });
    // Returned: the reply has been logged in the reader thread already.
    QCOMPARE(out.lines(), QStringList{line});
}

// A reply handled before the worker has begun to wait still ends the wait at
// once. Holding the log lock keeps the worker inside its write of the request
// (the device's debug line) while the reply is read and handled.
void WorkerRepliesTest::replyBeforeTheWaitBegins()
{
    QuixSerialDevice *device = nullptr;
    // The device pointer is taken inside the worker and then used from this thread for setDebug.
    f->inWorker([&](TarnwickWorker *w) { device = TarnwickWorkerTestAccess::device(w); });
    // Delays the emulated access point's squelch reply; the delay is set back to 0 further down so
    // later tests are not affected.
    f->ap.delayReply(SquelchLevel, 200);
    StdoutCapture out;
    // While this thread holds the lock, the worker's debug line for the request cannot be written,
    // so the worker stays inside its write.
    f->log.logMutex.lock();
    device->setDebug(true);
    // Queued rather than run through inWorker: this thread returns at once and keeps running while
    // the worker is held on the lock.
    QMetaObject::invokeMethod(f->worker, [w = f->worker] {
        TarnwickWorkerTestAccess::setDeviceSquelch(w, -90);
    }, Qt::QueuedConnection);
    // The request bytes the squelch setter is expected to write for -90.
    const QByteArray request = hex("05008000a6");
    // Results are stored and checked only after the unlock, so a failed check cannot return with
    // the log mutex still held.
    const bool requested = f->ap.waitForBytes(request, 5000);
    device->setDebug(false);
    // Waits until the request shows up among deviceMessages().
    const bool replied = QTest::qWaitFor([&] {
        for (const EmulatedAccessPoint::Message &m : f->ap.deviceMessages())
            if (m.bytes == request)
                return true;
        return false;
    }, 5000);
    QThread::msleep(100); // for the reader to take the reply in
    // Releasing the lock lets the worker finish its write and start waiting; the reply it has
    // already handled must end that wait at once.
    f->log.logMutex.unlock();
    f->sync();
    f->ap.delayReply(SquelchLevel, 0);
    QVERIFY(requested);
    QVERIFY(replied);
    const QStringList lines = out.lines();
    QVERIFY2(lines.contains(QStringLiteral("Device squelch level (-90)")), qPrintable(lines.join('\n')));
    // No "Timeout" line shows the earlier reply ended the wait instead of the time limit.
    QCOMPARE(lines.filter(QStringLiteral("Timeout")), QStringList());
}

QTEST_GUILESS_MAIN(WorkerRepliesTest)
#include "tst_workerreplies.moc"
