#ifndef TARNWICK_TESTS_BLOCKINGCALL_H
#define TARNWICK_TESTS_BLOCKINGCALL_H

#include <QThread>

#include <atomic>
#include <functional>
#include <memory>

// Runs one blocking call on a thread of its own, so that a test can see whether
// something else ends it. The thread is always joined, also when a check fails.
class BlockingCall
{
public:
    explicit BlockingCall(std::function<bool()> call)
        : thread(QThread::create([this, call] { result = call() ? 1 : 0; }))
    {
        thread->start();
    }
    ~BlockingCall() { thread->wait(); }
    BlockingCall(const BlockingCall &) = delete;
    BlockingCall &operator=(const BlockingCall &) = delete;

    bool endsWithin(unsigned long ms) { return thread->wait(ms); }
    // -1 while the call runs, else what it returned.
    std::atomic<int> result{-1};

private:
    std::unique_ptr<QThread> thread;
};

#endif
