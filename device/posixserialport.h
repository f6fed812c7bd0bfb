#ifndef TARNWICK_POSIXSERIALPORT_H
#define TARNWICK_POSIXSERIALPORT_H

#include "quixport.h"

#include <atomic>
#include <condition_variable>
#include <mutex>

// A serial port on a POSIX terminal descriptor: exclusive, raw 230400 baud 8N1,
// no flow control. The reader thread reads while the worker thread writes,
// opens and closes; close wakes a read or write that is waiting and never
// releases the descriptor while a read or write still uses it.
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
    // Why name could not be opened, in the system's words; for a permission
    // error also how to get access (the group of the device node).
    static QString openFailureReason(const QString &name, int errorCode);

private:
    // A read or write holds the descriptor between these two; -1: closed or hung up.
    int acquire();
    void release();
    // The far end is gone or the line stopped taking bytes: every later read
    // and write fails at once, and a read waiting on the line wakes to see it.
    void markHungUp();

    // Guards users and closing. A close sets closing first and only then wakes
    // the waiting read, so the woken reader blocks in acquire() instead of
    // finding the wake again: a real-time reader never spins while a close on
    // the same CPU waits for it.
    std::mutex mutex;
    std::condition_variable changed;
    int users = 0;
    bool closing = false;
    std::atomic<int> fd{-1};
    std::atomic<bool> hungUp{false};
    int wakeFd = -1;
};

#endif
