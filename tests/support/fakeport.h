#ifndef TARNWICK_TESTS_FAKEPORT_H
#define TARNWICK_TESTS_FAKEPORT_H

#include "quixport.h"

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QThread>

#include <atomic>

// A port that keeps every write, for driving the message engine with byte
// chunks (the device tests and the device fuzz targets).
class FakePort : public QuixPort
{
public:
    OpenResult open(const QString &, int *) override
    {
        if (opened)
            return CannotOpen;
        opened = true;
        hungUp = false;
        return Opened;
    }
    void close() override { opened = false; }
    bool isOpen() const override { return opened; }
    bool isHungUp() const override { return hungUp; }
    int read(void *, int, int) override { return opened && !hungUp ? 0 : -1; }
    int write(const void *data, int length) override
    {
        if (slowWrites)
            QThread::yieldCurrentThread(); // as a real port's system call lets others run
        QMutexLocker lock(&mutex);
        if (failWrites)
            return 0;
        writes.append(QByteArray(static_cast<const char *>(data), length));
        return length;
    }

    QList<QByteArray> taken()
    {
        QMutexLocker lock(&mutex);
        QList<QByteArray> all = writes;
        writes.clear();
        return all;
    }

    std::atomic<bool> opened{false};
    std::atomic<bool> hungUp{false};
    std::atomic<bool> failWrites{false};
    std::atomic<bool> slowWrites{false};

private:
    QMutex mutex;
    QList<QByteArray> writes;
};

#endif
