#ifndef TARNWICK_QUIXSERIALDEVICE_H
#define TARNWICK_QUIXSERIALDEVICE_H

#include "applogfile.h"
#include "quix.h"
#include "quixport.h"

#include <QHash>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QWaitCondition>

#include <atomic>
#include <climits>
#include <memory>

// The host's side of the serial link to the access point: frames the received
// bytes into messages, answers the device's flow control and audio requests from
// inside the parse, and queues stream messages until the device asks for them.
class QuixSerialDevice : public QObject
{
    Q_OBJECT
public:
    static constexpr int kRxBufferSize = 65536;
    static constexpr int kAccessPoint = 2;

    // port: the channel to use (owned); null opens real serial ports.
    explicit QuixSerialDevice(AppLogFile *logFile, QObject *parent = nullptr,
                              QuixPort *port = nullptr);
    ~QuixSerialDevice() override;

    // Port discovery.
    QHash<QString, QString> *findFTDIDevices();
    QHash<QString, QString> *getFTDIDeviceList() const { return ftdiDeviceList; }

    // Port and device. On failure, failure (if given) says which port could
    // not be opened and why, for the operator.
    bool open(const QString &port, int type, QString *failure = nullptr);
    void close();
    int read(void *buffer, int maxLength);
    // The reader thread's read: waits up to waitMs for bytes.
    int readWait(void *buffer, int maxLength, int waitMs);
    bool isOpen() const;
    // Waits up to ms for open() to succeed; true when the port is open.
    bool waitForOpen(unsigned long ms);
    bool setDebug(bool on);
    // The host's start and stop. A run-state report of the state the device
    // is in already changes nothing. A stop neither of them asked for, while
    // running, is a restart of the access point: its buffer is gone, so what
    // is left of the transmission under way is dropped, from the queue and as
    // it is queued, until the next header (deviceRestarted); the start that
    // follows is part of it.
    void startDevice();
    void stopDevice();
    void resetReceiveBuffer();
    // Room left in the receive buffer: a read never asks for more.
    int receiveRoom();
    // Called by the reader when the port hung up or failed: ends every wait on
    // the port and emits deviceHungUp.
    void portHungUp();

    // Receiving.
    void processReceivedBytes(const unsigned char *data, int length);
    // Returns once no parse is running: a listener that has just disconnected
    // from packetReceived() is not called any more.
    void waitForParse();
    quix_t *nextReceivedPacket();

    // Sending.
    bool write(const void *data, int length);
    bool writePacket(const quix_t *message);
    void queueTransmitPacket(quix_t *message);
    // Queues like queueTransmitPacket, but keeps no more than limit messages
    // waiting: when the queue is full, the oldest voice messages of message's
    // stream (same stream id, last frames excepted) make room; nothing else is
    // dropped. For streams relayed from elsewhere, which arrive whether or
    // not the device takes them. Returns how many were dropped.
    int queueTransmitPacketBounded(quix_t *message, int limit);
    // Drops the banked credit; writing a header does so itself.
    void clearDataRequestCount();
    void flushTransmitQueue(int count);
    // Flushes all but the last keep queued messages in one step (the whole
    // queue when no more than keep are queued); a last frame stays, so the
    // radio still hears its transmission end; but what is left of a
    // transmission whose header goes in the same flush goes too, the kept
    // ones included (it would be heard with no header). Returns how many went;
    // *headerDropped, when given, tells whether a header went with them.
    int flushTransmitQueueKeepingLast(int keep, bool *headerDropped = nullptr);
    int transmitQueueLength();
    bool waitForTransmitQueueEmpty(unsigned long ms = ULONG_MAX);
    // As above, but ends (false unless the queue is empty) as soon as
    // interruptTransmitQueueWaits() has been called since interruptsSeen, a
    // value of transmitQueueWaitInterrupts() read before the caller last
    // looked at why it might be interrupted: no interrupt falls between.
    bool waitForTransmitQueueEmpty(unsigned long ms, unsigned interruptsSeen);
    // Ends every waitForTransmitQueueEmpty() under way now (false unless the
    // queue is empty), for a thread that must not wait out the round.
    void interruptTransmitQueueWaits();
    unsigned transmitQueueWaitInterrupts() const { return txWaitInterrupts; }
    // Counts the restarts; it moves (under the transmit queue lock) before
    // deviceRestarted() is emitted, so a player that read it before a
    // header knows whether that transmission was lost.
    unsigned restarts() const { return restartCount; }
    // Stopped by a restart, and not started again yet.
    bool restartUnderWay() const { return restarting; }
    // Header messages written to the port are numbered, one up each, and
    // followed onto the air: the access point sends them in the order
    // written, each between a transmitter-on and its transmitter-off, so a
    // waiter knows which of several alike headers is on the air and when it
    // is off again, whether or not its notice comes. What a lost report or
    // transmission puts out of step is put right once the host has sent
    // nothing since a transmitter-off and the device airs nothing of what
    // it holds (settleAir()), or by a restart.
    // The number the next header queued or written now will get.
    quint64 nextHeaderNumber();
    // The reader thread, at each transmitter-on (on) or -off report: the
    // number of the written header that has left the air with it (0: none).
    // Those written before it are off the air as well.
    quint64 transmitterSwitched(bool on);
    // The number of the header on the air that a notice of this radio header
    // confirms; 0 when none is known on the air (a notice that comes after
    // its transmission) or its bytes differ (a notice with a byte changed).
    quint64 headerTransmitted(const radioheader_t &header);
    // Every header numbered up to this one is off the air, known without
    // counting transmitter reports: the access point idle since a
    // transmitter-off (settleAir()), or a run state changed. Never goes down;
    // the reader thread raises it at a status or run-state report.
    quint64 headersOffAir() const { return offAirHeaders; }
    void flushTransmitCompQueue(int count);
    void flushTransmitUnCompQueue(int count);

    // Audio queues and waits.
    void queueAudioPacket(quix_t *packet);
    void setComfortNoise(bool on);
    void flushReceiveQueue();
    bool waitForPacket(unsigned long ms);
    bool waitForDataRequest(unsigned long ms);
    bool waitForDeviceStopped(unsigned long ms);
    bool waitForPacketsPlayed(int count, unsigned long ms);
    void setPacketsPlayedNotification(int count);
    void clearPacketsPlayedCount();
    int packetsPlayedCount() const { return playedCount; }
    void traceVoiceFrame(const unsigned char *record, int length);
    void sendMessage(unsigned short length, unsigned char type, unsigned char *buffer);

    // State for callers and tests.
    bool isRunning() const { return running; }
    int dataRequestCredit() const { return dataRequestCount; }
    // Counts the device's data requests: one goes out each frame time of a
    // transmission while the device has room, so a count that moves tells
    // that it is still sounding what it holds.
    unsigned dataRequestsReceived() const { return dataRequestsSeen; }
    int compQueueLength();
    int unCompQueueLength();
    QString currentPortName() const;

signals:
    void packetReceived();
    void dataRequestReceived();
    void deviceStarted();
    void deviceStopped();
    // A run-state report the host did not ask for (in the reader thread,
    // inside the parse, after the report's own deviceStarted/deviceStopped).
    void deviceRestarted();
    void transmitCompAudioPacketQueueEmpty();
    void transmitUnCompAudioPacketQueueEmpty();
    void packetsPlayedNotification();
    // The port hung up or failed (once each time, in the reader thread); it
    // stays unusable until closed.
    void deviceHungUp();

private:
    enum class WaitEnd { Holds, TimedOut, PortGone };
    // Waits on condition under mutex until holds() is true; a close or hang-up
    // during the wait, or a port unusable while holds() is false, ends it.
    template <typename Holds>
    WaitEnd waitUntil(QMutex &mutex, QWaitCondition &condition, unsigned long ms, Holds holds);
    int readPort(void *buffer, int maxLength, int waitMs);

    void log(const QString &line);
    void parseHeldBytes();
    void clearHeldBytes();
    void loseSync(int ndx, int left);
    bool findSync(int *ndx, int *left);
    void skip(int *ndx, int *left, int count);
    int cutShortAt(int ndx, int length, int left);
    void dispatch(const unsigned char *message, int length);
    void passOn(const unsigned char *message, int length);
    void handleStatusReport(const unsigned char *message);
    void handleDataRequest(const unsigned char *message);
    void handleRunState(const unsigned char *message);
    // A restart: the transmission the access point had is lost.
    void dropLostTransmission();
    void answerCompAudio();
    bool answerUnCompAudio();
    // Writes the next queued audio packet, or idle when none; true if that emptied the queue.
    bool answerFromQueue(QList<quix_t *> &queue, const unsigned char *idle, int length);
    bool portUsable() const;
    // After a close or hang-up: every wait on the port ends.
    void endWaits();
    bool writeAndDelete(quix_t *message);
    // Deletes count messages (0: all) from the front; true if that emptied the queue.
    bool flushQueue(QList<quix_t *> &queue, int count, const char *name);
    void flushAudioQueues();
    void consumeCredit();
    // A port opened or closed: no credit, and no room known.
    void resetCredit();
    void clearPlayed();

    std::unique_ptr<QuixPort> port;
    mutable QMutex portNameMutex; // the reader logs the name while open sets it
    QString portName;
    // Counts closes and hang-ups, so that a wait knows its port went away.
    std::atomic<unsigned> portSession{0};
    std::atomic<int> deviceType{0};

    QMutex rxBufferMutex;
    QMutex writeMutex;
    unsigned char rxBuffer[kRxBufferSize];
    int rxCount = 0;
    // Out of step after a framing error, and the bytes skipped since.
    bool inSync = true;
    int skippedBytes = 0;

    int uncompSilencePackets = 25;
    std::atomic<int> uncompSilenceLeft{0};
    int stopDelayPackets = 25;
    std::atomic<int> stopDelayLeft{0};
    std::atomic<int> playedCount{0};
    std::atomic<int> playedTarget{0};
    std::atomic<int> dataRequestCount{0};
    // The credit's bound: the room of the device's last status report. Until
    // the first report, a request vouches for one message only.
    static constexpr int kUnreportedRoom = 1;
    std::atomic<int> deviceRoom{kUnreportedRoom};
    std::atomic<unsigned> dataRequestsSeen{0}; // dataRequestsReceived()
    std::atomic<bool> playedFlag{false};
    std::atomic<bool> debug{false};
    std::atomic<bool> stopPending{false};
    std::atomic<bool> running{false};
    std::atomic<bool> hangupReported{false};
    // A start or stop the host asked for whose report has not come yet: the
    // report clears it, so a lost one misleads about one report at most.
    std::atomic<bool> startAsked{false};
    std::atomic<bool> stopAsked{false};
    std::atomic<bool> restarting{false};
    // A header has been written since the last frame written: the access
    // point holds a transmission of ours.
    std::atomic<bool> transmissionOpen{false};
    // That transmission was lost: its frames queued from now on are dropped,
    // until a header is queued or written.
    std::atomic<bool> headerLost{false};
    std::atomic<unsigned> restartCount{0};
    // Changed under txQueueMutex, so that a wait on txEmptyCondition sees it.
    std::atomic<unsigned> txWaitInterrupts{0};
    // The headers written and not yet off the air, in the order written (a
    // few at most: one transmission at a time), and the number of the last
    // one written. With the transmitter on, the first of them is on the air
    // (Listed) or something written before the list began (Unlisted).
    struct SentHeader
    {
        quint64 number;
        QByteArray header;
    };
    enum class Air { Off, Listed, Unlisted };
    static constexpr int kSentHeadersKept = 16;
    QMutex sentHeadersMutex; // a leaf: nothing else is locked under it
    QList<SentHeader> sentHeaders;
    Air air = Air::Off;
    quint64 headersWritten = 0;
    // The anchor that a lost transmitter report cannot move, on the host's
    // own side: at a transmitter-off, the headers written by then (0: none
    // to settle) and the stream messages written by then (streamWrites,
    // headers and voice messages); the room of the last status report since
    // (-1: none yet, or something was queued).
    quint64 settleUpTo = 0;
    quint64 writesAtOff = 0;
    int roomAfterOff = -1;
    std::atomic<quint64> streamWrites{0};
    std::atomic<quint64> offAirHeaders{0};
    // No header written so far will be on the air (an open, a start or a stop).
    void forgetSentHeaders();
    // At a status report, under txQueueMutex: every header written before
    // the last transmitter-off is off the air once the host has written no
    // stream message since, nothing is queued, and two reports show the
    // same room.
    void settleAir(int room, bool queued);

    QMutex openMutex;
    QWaitCondition openCondition;
    QMutex rxQueueMutex;
    QMutex txQueueMutex;
    QMutex dataRequestMutex;
    QMutex stoppedMutex;
    QMutex playedMutex;
    QList<quix_t *> rxQueue;
    QList<quix_t *> txQueue;
    QList<quix_t *> txCompQueue;
    QList<quix_t *> txUnCompQueue;
    QWaitCondition packetCondition;
    QWaitCondition dataRequestCondition;
    QWaitCondition stoppedCondition;
    QWaitCondition playedCondition;
    QWaitCondition txEmptyCondition;

    unsigned char idleCompPacket[quix::kCompAudioLength];
    unsigned char silenceUnCompPacket[quix::kUncompAudioLength];

    AppLogFile *logFile;
    QHash<QString, QString> *ftdiDeviceList = nullptr;
};

#endif
