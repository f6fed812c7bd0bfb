#ifndef TARNWICK_QUIXSERIALDEVICEWORKERTHREAD_H
#define TARNWICK_QUIXSERIALDEVICEWORKERTHREAD_H

#include "applogfile.h"
#include "quixserialdevice.h"

#include <QMutex>
#include <QThread>
#include <QWaitCondition>

#include <atomic>

// Owns the serial device and feeds its parser: waits on the port and hands every
// chunk read to processReceivedBytes. It has no event loop.
class QuixSerialDeviceWorkerThread : public QThread
{
    Q_OBJECT
public:
    explicit QuixSerialDeviceWorkerThread(AppLogFile *logFile, QuixPort *port = nullptr);
    ~QuixSerialDeviceWorkerThread() override;

    void stop() { stopRequested = true; }
    QuixSerialDevice *device() const { return serialDevice.load(std::memory_order_acquire); }
    // Blocks until run() has built the device (the port discovery included);
    // call it only once the thread has been started.
    QuixSerialDevice *waitForDevice();

protected:
    void run() override;

private:
    void askForRealTime();

    std::atomic<QuixSerialDevice *> serialDevice{nullptr};
    QMutex deviceMutex;
    QWaitCondition deviceBuilt;
    std::atomic<bool> stopRequested{false};
    AppLogFile *logFile;
    QuixPort *port; // handed to the device, which owns it
};

#endif
