#ifndef TARNWICK_DSTARGATEWAYWRITERTHREAD_H
#define TARNWICK_DSTARGATEWAYWRITERTHREAD_H

#include <QThread>

#include <atomic>

class DStarGateway;

// Drains the gateway's send queue: header packets at once, each voice packet
// at least 15 ms after the previous write. Sleeps on the queue while it is
// empty, so an idle link costs nothing.
class DStarGatewayWriterThread : public QThread
{
    Q_OBJECT
public:
    static constexpr int kVoiceSpacingMs = 15;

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
