#include "quixserialdeviceworkerthread.h"

#include <pthread.h>
#include <sched.h>

#include <vector>

namespace {

// How long one wait on an open port lasts before the stop flag is looked at again.
constexpr int kReadWaitMs = 100;
constexpr int kClosedPollMs = 250;

} // namespace

QuixSerialDeviceWorkerThread::QuixSerialDeviceWorkerThread(AppLogFile *logFile, QuixPort *port)
    : QThread(nullptr)
    , logFile(logFile)
    , port(port)
{
}

QuixSerialDeviceWorkerThread::~QuixSerialDeviceWorkerThread()
{
    stop();
    wait();
    delete serialDevice.load();
}

QuixSerialDevice *QuixSerialDeviceWorkerThread::waitForDevice()
{
    QMutexLocker lock(&deviceMutex);
    while (!serialDevice.load(std::memory_order_acquire))
        deviceBuilt.wait(&deviceMutex);
    return serialDevice.load(std::memory_order_acquire);
}

void QuixSerialDeviceWorkerThread::askForRealTime()
{
    // Data requests must be answered within a frame; where the system lets us,
    // run ahead of ordinary work.
    sched_param param {};
    param.sched_priority = sched_get_priority_min(SCHED_FIFO) + 10;
    if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) != 0)
        logLine(logFile, QStringLiteral(
                             "Device reader runs at normal priority: real-time scheduling is not permitted"));
}

void QuixSerialDeviceWorkerThread::run()
{
    askForRealTime();
    auto *device = new QuixSerialDevice(logFile, nullptr, port);
    {
        QMutexLocker lock(&deviceMutex);
        serialDevice.store(device, std::memory_order_release);
    }
    deviceBuilt.wakeAll();
    std::vector<unsigned char> buffer(QuixSerialDevice::kRxBufferSize);
    while (!stopRequested) {
        if (!device->isOpen()) {
            device->waitForOpen(kClosedPollMs); // woken at once by open()
            continue;
        }
        const int room = qMin(int(buffer.size()), device->receiveRoom());
        const int n = device->readWait(buffer.data(), room, kReadWaitMs);
        if (n > 0)
            device->processReceivedBytes(buffer.data(), n);
        else if (n < 0 && device->isOpen())
            msleep(kClosedPollMs); // hung up: nothing to wait on until it is closed
    }
}
