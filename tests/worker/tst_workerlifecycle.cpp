// The worker's life: the start-up handshake, the command line, and its
// destruction while the device link is busy. Name servers on .93.x of the process's loopback block.
#include "testowner.h"

#include <QSemaphore>
#include <QtTest>

#include <vector>

class WorkerLifecycleTest : public QObject
{
    Q_OBJECT
private slots:
    void cleanup() { QCOMPARE(queueWarnings(), QStringList()); }

    void startUp();
    void debugOption_data();
    void debugOption();
    void destroyedDuringStream();
    void destructionWaitsForDispatch();
};

void WorkerLifecycleTest::startUp()
{
    StdoutCapture out;
    WorkerFixture f(TestNet::address(93, 1));
    QVERIFY(f.start());
    // Registered once, before the owner's wait ended.
    QCOMPARE(f.owner.setWorkerCalls(), 1);
    QCOMPARE(f.owner.worker(), f.worker);
    QVERIFY(out.lines().contains(QStringLiteral("O/S: Windows UNKNOWN")));

    QHash<QString, QString> *deviceList = nullptr;
    f.inWorker([&](TarnwickWorker *w) {
        deviceList = TarnwickWorkerTestAccess::device(w)->getFTDIDeviceList();
    });
    QCOMPARE(f.worker->getFTDIDeviceList(), deviceList);
    QCOMPARE(deviceList->value(f.port()), QStringLiteral("FT0001"));

    // A request right after the handshake reaches the worker.
    emit f.owner.dvFrequencyChangedSignal(146550000u);
    QVERIFY(waitForLine(out, QStringLiteral("new frequency (146550000)")));

    f.stop();
    QCOMPARE(f.thread, nullptr);
}

void WorkerLifecycleTest::debugOption_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("on");
    QTest::newRow("first") << QStringList{"-debug"} << true;
    QTest::newRow("later") << QStringList{"tarnwick", "-open", "-debug"} << true;
    QTest::newRow("longer") << QStringList{"tarnwick", "-debugging"} << true;
    QTest::newRow("five characters") << QStringList{"tarnwick", "-debu"} << false;
    QTest::newRow("capital D") << QStringList{"tarnwick", "-Debug"} << false;
}

void WorkerLifecycleTest::debugOption()
{
    QFETCH(QStringList, args);
    QFETCH(bool, on);
    WorkerFixture f(TestNet::address(93, 2));
    QVERIFY(f.start());
    QVERIFY(f.openDevice());
    std::vector<QByteArray> storage;
    std::vector<char *> argv;
    for (const QString &a : args)
        storage.push_back(a.toLocal8Bit());
    for (QByteArray &a : storage)
        argv.push_back(a.data());
    StdoutCapture out;
    f.worker->processCommandLine(int(argv.size()), argv.data());
    // The device's debug output shows in its writes.
    emit f.owner.squelchChangedSignal(-90);
    f.sync();
    QVERIFY(f.ap.waitForBytes(QByteArray::fromHex("05008000a6"), 5000));
    const QStringList lines = out.lines();
    QCOMPARE(int(lines.count(QStringLiteral("Set worker debug on"))), on ? 1 : 0);
    QCOMPARE(lines.contains(QStringLiteral("Write 5 bytes")), on);
}

// The worker goes while the radio's transmission still arrives: messages on
// their way to the worker thread are freed, and nothing is sent to the device
// but the stop that leaves it stopped.
void WorkerLifecycleTest::destroyedDuringStream()
{
    WorkerFixture f(TestNet::address(93, 3));
    QVERIFY(f.start());
    QVERIFY(f.openDevice());
    f.ap.injectTransmission(EmulatedAccessPoint::testHeader(), EmulatedAccessPoint::testFrames(100));
    // The stream is under way: some of its frames have gone to the host.
    const auto framesSent = [&] {
        int n = 0;
        for (const EmulatedAccessPoint::Message &m : f.ap.deviceMessages())
            n += m.startsWith(QByteArray::fromHex("12c0"));
        return n;
    };
    QVERIFY(QTest::qWaitFor([&] { return framesSent() >= 5; }, 10000));
    // Hold the worker thread so that frames pile up behind it, then stop it.
    QSemaphore held;
    QSemaphore release;
    QMetaObject::invokeMethod(f.worker, [&] {
        held.release();
        release.tryAcquire(1, 5000);
    }, Qt::QueuedConnection);
    QVERIFY(held.tryAcquire(1, 5000));
    QVERIFY(QTest::qWaitFor([&] { return TarnwickWorkerTestAccess::packetsInFlight(f.worker) >= 5; }, 10000));
    f.thread->stop();
    const int sent = f.ap.hostMessageCount();
    release.release();
    f.stop();
    QVERIFY(f.ap.waitForInjectionDone(10000));
    QVERIFY(f.ap.waitForRunning(false, 10000));
    for (const EmulatedAccessPoint::Message &m : f.ap.hostMessages().mid(sent))
        QVERIFY2(m.item() != RunState || m.bytes == QByteArray("\x05\x00\x18\x00\x00", 5),
                 m.bytes.toHex().constData());
}

// The dispatcher runs in the reader thread: destroying the worker waits for a
// dispatch that is inside it. A receiver of the received level holds one there.
void WorkerLifecycleTest::destructionWaitsForDispatch()
{
    WorkerFixture f(TestNet::address(93, 4));
    QVERIFY(f.start());
    QVERIFY(f.openDevice());
    QSemaphore inside;
    QSemaphore release;
    std::atomic<bool> first{true};
    connect(f.worker, &TarnwickWorker::rxPowerChangedSignal, f.worker,
            [&](int) {
                if (first.exchange(false)) {
                    inside.release();
                    release.tryAcquire(1, 10000);
                }
            },
            Qt::DirectConnection);
    QVERIFY(inside.tryAcquire(1, 5000));
    f.thread->stop();
    const bool endedDuringDispatch = f.thread->wait(500);
    release.release();
    f.stop();
    QVERIFY(!endedDuringDispatch);
}

QTEST_GUILESS_MAIN(WorkerLifecycleTest)
#include "tst_workerlifecycle.moc"
