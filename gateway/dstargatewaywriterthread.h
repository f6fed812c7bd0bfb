#ifndef TARNWICK_DSTARGATEWAYWRITERTHREAD_H
#define TARNWICK_DSTARGATEWAYWRITERTHREAD_H

#include <QThread>

#include <atomic>

class DStarGateway;

// Drains the gateway's send queue: each voice packet at least 15 ms after the
// previous write, other packets (the header copies) 1 ms after it. Sleeps on
// the queue while it is empty and until each packet's time comes, so it never
// polls and an idle link costs nothing.
class DStarGatewayWriterThread : public QThread
{
    Q_OBJECT
public:
    static constexpr int kVoiceSpacingMs = 15;
    static constexpr int kPacketSpacingUs = 1000;

    explicit DStarGatewayWriterThread(DStarGateway *gateway);
    ~DStarGatewayWriterThread() override;

    // Asks the thread to end after its current packet; does not wait.
    void stop();
    void clearStop() { stopRequested.store(false); }
    bool isStopRequested() const { return stopRequested.load(); }

protected:
    void run() override;

private:
    DStarGateway *gateway;
    std::atomic<bool> stopRequested{false};
};

#endif
