#ifndef TARNWICK_POSIXSERIALPORT_H
#define TARNWICK_POSIXSERIALPORT_H

#include "quixport.h"

#include <QReadWriteLock>

#include <atomic>

// A serial port on a POSIX terminal descriptor: exclusive, raw 230400 baud 8N1,
// no flow control. The reader thread reads while the worker thread writes,
// opens and closes; close wakes a read that is waiting and never releases the
// descriptor while a read or write still uses it.
class PosixSerialPort : public QuixPort
{
public:
    PosixSerialPort();
    ~PosixSerialPort() override;

    OpenResult open(const QString &name, int *errorCode) override;
    void close() override;
    bool isOpen() const override { return fd.load() >= 0; }
    bool isHungUp() const override { return hungUp.load(); }
    int read(void *buffer, int maxLength, int waitMs) override;
    int write(const void *data, int length) override;

    // A name without a slash is a device under /dev/.
    static QString devicePath(const QString &name);

private:
    QReadWriteLock lock; // read: a read or write in progress; write: open and close
    std::atomic<int> fd{-1};
    std::atomic<bool> hungUp{false};
    int wakeFd = -1;
};

#endif
