#ifndef TARNWICK_NEWESTMESSAGEBOX_H
#define TARNWICK_NEWESTMESSAGEBOX_H

#include <QElapsedTimer>
#include <QMutex>
#include <QMutexLocker>
#include <QString>

// Hands text messages from one thread to another where only the newest
// matters: a message put while an older one still waits replaces it, and the
// older one is dropped. Whoever puts into an empty box wakes the receiver
// once; the receiver takes what is newest when it gets to it, so however fast
// messages come, one waits and one wake-up is on its way at a time.
class NewestMessageBox
{
public:
    NewestMessageBox() = default;
    NewestMessageBox(const NewestMessageBox &) = delete;
    NewestMessageBox &operator=(const NewestMessageBox &) = delete;
    ~NewestMessageBox() { delete waiting; }

    // Takes over message; true when the box was empty, so that the receiver
    // must be woken.
    bool put(QString *message)
    {
        QString *replaced;
        bool wasEmpty;
        {
            QMutexLocker lock(&mutex);
            replaced = waiting;
            wasEmpty = waiting == nullptr;
            if (replaced)
                ++dropped;
            waiting = message;
        }
        delete replaced;
        return wasEmpty;
    }

    // The waiting message, which the caller now owns, or null; *droppedCount
    // is how many it replaced since the last take.
    QString *take(int *droppedCount = nullptr)
    {
        QMutexLocker lock(&mutex);
        QString *message = waiting;
        waiting = nullptr;
        if (message)
            lastTaken.start();
        if (droppedCount)
            *droppedCount = dropped;
        dropped = 0;
        return message;
    }

    // Milliseconds until gapMs have passed since the last message was taken;
    // 0 when they have, or when none was ever taken.
    int msUntilGap(int gapMs)
    {
        QMutexLocker lock(&mutex);
        if (!lastTaken.isValid())
            return 0;
        const qint64 left = gapMs - lastTaken.elapsed();
        return left > 0 ? int(left) : 0;
    }

private:
    QMutex mutex;
    QString *waiting = nullptr;
    int dropped = 0;
    QElapsedTimer lastTaken;
};

#endif
