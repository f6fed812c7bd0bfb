#ifndef TARNWICK_TARNWICKWORKER_H
#define TARNWICK_TARNWICKWORKER_H

#include "applogfile.h"
#include "dvrecfile.h"
#include "dstargateway.h"
#include "gatewaystreamfilter.h"
#include "gwvdproto.h"
#include "newestmessagebox.h"
#include "quix.h"
#include "quixserialdevice.h"
#include "quixserialdeviceworkerthread.h"
#include "workerowner.h"

#include <QBasicTimer>
#include <QByteArray>
#include <QDeadlineTimer>
#include <QFile>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>
#include <QWaitCondition>

#include <atomic>
#include <functional>
#include <memory>

class DStar;
class QTimerEvent;
class TarnwickWorkerTestAccess;

// The centre of the program: configures the access point, relays between the
// radio and the linked gateway, answers the UR commands, records and plays.
// Built by TarnwickWorkerThread::run() and living in that thread; it owns the
// gateway client and the device link's reader thread.
//
// Threads: every slot runs in the worker thread except devicePacketReceived()
// (the device reader thread, inside the device's parse with its receive lock
// held), skipToNextKeyupSlot(), playbackStopRequestedSlot(), openRequestedSlot()
// and closeRequestedSlot() (the owner's thread, direct connections);
// endRequested() is called in the owner's thread.
// The device's deviceRestarted() reaches handleDeviceRestart() in the reader
// thread, inside the parse as well.
//
// Lock order of the device, this worker and the gateway. A lock may be taken
// while one on an earlier line is held, never the other way round:
//   0. TarnwickWorkerThread::workerMutex, held by its stop() while it asks the
//      worker to stop a playback, which takes the device's transmit queue lock,
//      and to end a gateway-list fetch (endRequested(), which takes no lock).
//   1. QuixSerialDevice::rxBufferMutex: the reader holds it through each parse,
//      so everything the parse does, devicePacketReceived() included, runs
//      under it.
//   2. QuixSerialDevice::txQueueMutex, or this worker's deviceReplyMutex (never
//      both): a queued message is written under the queue lock so that nothing
//      overtakes it, and waitForReply() writes its request under the reply lock
//      so that the reply finds it waiting.
//   3. QuixSerialDevice::writeMutex, held across the port's write.
//   4. Leaves, under which no lock but the log's is taken: the port's own lock;
//      the device's rxQueueMutex, dataRequestMutex, stoppedMutex, playedMutex,
//      openMutex, portNameMutex and sentHeadersMutex; this worker's clockMutex,
//      inFlightMutex and transmitStateMutex; the gateway's send queue (GatewaySender) and its
//      host lookup; DStar's ring; the owner's locks behind WorkerOwner; the
//      reader thread's start-up lock. The one pair among them: the gateway's
//      socket thread (GatewaySocketThread::mutex) sends its keep-alive through
//      the send queue's lock while it holds its own, never the other way round.
//   5. AppLogFile::logMutex, last of all: any code may log under any lock.
// So the receive lock is never taken with another held (waitForReply resets
// the receive buffer only after letting the reply lock go), no lock is held
// across a call into the gateway or the owner, and the only signals emitted
// under a lock are the parse's (rxBufferMutex), emitClockState()'s
// (clockMutex, queued to the owner) and DStar's finished messages (its ring).
//
// Pointers through signals belong to the receiver: the quix_t messages of
// localHeaderReceivedSignal/localVDReceivedSignal (delete[]), the cmd12_t of
// dstarVoiceDataReceived (delete).
class TarnwickWorker : public QObject
{
    Q_OBJECT
public:
    // The longest the worker thread is held once its end has been asked: a
    // stopped playback's last wait, then the last frames of the streams under
    // way. Its owner's wait for the worker at the end must be longer.
    static constexpr int kStoppedPlaybackMs = 10000;

    TarnwickWorker(WorkerOwner *mainwindow, AppLogFile *logFile);
    ~TarnwickWorker() override;

    // The device link's table of serial-port name to FTDI serial number; built
    // once, never changed, so any thread may read it.
    QHash<QString, QString> *getFTDIDeviceList();
    // Called from the owner's thread with the whole command line.
    void processCommandLine(int argc, char **argv);
    void getOSVersion(char *clientIdW, char *clientIdOs, char *clientIdI);

    // Registers the pointer types that travel through queued connections.
    static void registerMetaTypes();

    // The owner's thread, as the worker's end is asked: a gateway-list fetch
    // under way ends at once, and an open still to come fetches none.
    void endRequested();

signals:
    void finishedRecordingDevicePackets();
    void openDeviceFailedSignal(QString message);
    void openDeviceSucceededSignal();
    void getDeviceInfoFailedSignal();
    void updateDeviceInfoSignal(QString dvdevicereportedname, QString dvdevicereportedserialnumber,
                                QString dvdevicereportedbootfw, QString dvdevicereportedappfw,
                                QString dvdeviceftdiserialnumber, QString dvdevicereportedtxstartfreq,
                                QString dvdevicereportedtxendfreq);
    void updateStatusMessageSignal(QString message);
    void sembraFileInvalidSignal(QString message);
    void finishedPlayingSembraFileSignal();
    void stoppedPlayingSembraFileSignal();
    void stoppedRecordingDVRecFileSignal();
    void finishedPlayingDVRecFileSignal();
    void updateCallsignDisplaySignal(QString mycall, QString mysuffix, QString urcall, QString rpt1,
                                     QString rpt2);
    void dataSentSignal(QString contents, QString filename);
    void updateBitErrorsSignal(QString biterrors);
    void cleanupFromGatewayDisconnectSignal();
    void appendDataByteSignal(QString bytestring);
    void enableTransmitSignal(bool lockcheckboxenabled);
    void disableTransmitSignal(bool lockcheckboxenabled);
    void setPTTStateSignal(bool transmitting);
    void userMessageReceivedSignal(QByteArray qba);
    void startOneSecondTimerSignal();
    void finishedSendingPTTPacketsSignal();
    void dstarConnectionStateChangedSignal(int newstate, QString msg);
    // Emit only through emitClockState().
    void updateLCDClockStateSignal(bool transmittingtogateway, bool receivingfromaccesspoint,
                                   bool devicetransmitting, bool receivingfromgateway,
                                   bool processinglocalrfcommand);
    void dstarGatewayLoginCompleteSignal(QString gwcallsign, char gwmodule, bool cantransmit);
    void invalidDVRecFileSignal(QString message);
    void rxPowerChangedSignal(int level);
    void setUIStateSignal(int newstate);
    // A message and its fields as the dispatcher read them.
    void localHeaderReceivedSignal(quix_t *quixp, const quix::HeaderMessage &header);
    void localVDReceivedSignal(quix_t *quixp, const quix::VoiceMessage &voice);
    // The recording could not be written (disk full, file gone) and has ended;
    // what was written before stays. stoppedRecordingDVRecFileSignal() follows.
    void recordingFailedSignal(QString message);
    // A request of the owner's startPlayingDVFileSignal has been served, by a
    // player or not (nothing found): the last report of that request.
    void playRequestDoneSignal(QString dvfilenameprefix);
    // The open access point went away (unplugged, port failed); the worker has
    // closed it.
    void deviceHungUpSignal();

public slots:
    void openDeviceSlot(QString dvdevicename, QString mycall, QString sembraversion);
    void closeDeviceSlot();
    // The device's hang-up report, queued from the reader thread.
    void deviceHungUpSlot();
    void callsignLockedSlot(bool checked);
    void disconnectFromGatewaySlot();
    void cleanupFromGatewayDisconnect();
    void dstarGatewayAdded(QString callsign, QString ipaddr);
    void startRecordingDVRecFileSlot(QFile *recordingfile);
    void stopRecordingDVRecFileSlot();
    void stopPlayingDVFileSlot();
    void skipToNextKeyupSlot();
    void playbackStopRequestedSlot();
    // The owner's thread, as it asks for an open and for a close (neither
    // takes a lock): a Close ends the gateway-list fetch of every open asked
    // before it, the one under way at once, and such an open does not start
    // the access point.
    void openRequestedSlot();
    void closeRequestedSlot();
    void startPlayingDVFileSlot(QString dvfilenameprefix, const char *usermessage,
                                bool usestationcallsign);
    void startQuixDeviceSlot();
    void stopQuixDeviceSlot();
    void devicePacketReceived();
    void dstarGatewayTimeout();
    void dstarGatewayDisconnected();
    void dstarGatewayLoginComplete(bool cantransmit);
    void dstarConnectionStateChangedSlot(int newstate, QString msg);
    void dstarVoiceDataReceived(cmd12_t *cmd12p, int len);
    void txPowerChangedSlot(int level);
    void squelchChangedSlot(int level);
    void dvFrequencyChangedSlot(uint frequency);
    // Call takeLocalPacket(quixp) first: the message then belongs to the slot.
    void localHeaderReceivedSlot(quix_t *quixp, const quix::HeaderMessage &received);
    void localVDReceivedSlot(quix_t *quixp, const quix::VoiceMessage &received);
    void localStreamTimeoutHandler();

protected:
    // The gateway-stream time-out (gatewayStreamTimer).
    void timerEvent(QTimerEvent *event) override;

private:
    friend class TarnwickWorkerTestAccess;

    // Puts a name-server message into nsMessages and, when the owner has no
    // hand-over coming, queues one to the owner's thread.
    void nsTextMessageFromGateway(QString *message);

    // The most gateways the directory keeps from one list.
    static constexpr int kMaxGateways = 5000;
    static constexpr int kReplyWaitMs = 300;
    static constexpr int kReplyAttempts = 3;

    // Device control requests, worker thread.
    void getDeviceInfo();
    void setDeviceFrequencies();
    void setDeviceMode(int mode);
    void setDeviceSquelch(int level);
    void setDeviceTxPower(int level);
    // Sends request (and frees it) until the string `reply` is filled, at most
    // three times; logs the time-out and failure lines of the item.
    void waitForReply(quix_t *request, QString TarnwickWorker::*reply, const char *timeoutLine,
                      const char *failureLine, bool resetOnTimeout = false);
    // Reader thread: one reply of the device; false when it is not recognised.
    bool processControlReply(const quix_t *message);

    // Reader thread: the dispatcher's handlers.
    void handleStatusReport(const quix::DeviceStatusReport &report);
    void handleTransmitState(quix::TransmitStateValue state);
    void deviceHeaderTransmitted(const quix::HeaderMessage &notice);
    void logUnknownPacket(const quix_t *message);

    void clearGatewayDirectory();

    // Recording. Every file handed over with startRecordingDVRecFileSlot gets
    // exactly one stoppedRecordingDVRecFileSignal(), in the order handed over.
    // For the stream Parts: appends the line of a gateway voice/data record
    // (cmd12_t, length bytes) with its direction tag ("i2a", "a2i", "a2a") when
    // a recording runs; a failed write ends the recording and reports it.
    void writeRecordLine(const cmd12_t *record, int length, const char *tag);
    QByteArray formatRecordLine(const cmd12_t *record, int length, const char *tag);
    void writeRecordingBytes(const QByteArray &line);
    void finishRecording();

    // Playback, worker thread; each call plays to its end.
    void playDVFile(const QString &dvfilenameprefix, const char *usermessage, bool usestationcallsign);
    void playDVRecFile(const QString &path, const char *usermessage, bool usestationcallsign);
    void playSembraFile(const QString &path, const char *usermessage, bool usestationcallsign);
    enum class DrainResult { Empty, Interrupted, DeviceGone, Stalled };
    // What a wait for the device waits for once the transmit queue is empty.
    enum class DrainUntil {
        QueueEmpty,      // nothing more
        OwnEnd,          // the end of the transmission noted by awaitTransmission()
        TransmitterOff,  // the device's transmitter off, whatever it sent
    };
    // Notes the transmission that the next OwnEnd wait is for, just before
    // its header goes to the device: it has ended once the device link has
    // seen that header (by its number) leave the air, or a later one
    // confirmed on it, so neither the end of an earlier transmission (one
    // cut short by this header, or still on the air before it) nor a notice
    // of an earlier header alike counts, and no notice is needed.
    void awaitTransmission();
    // Whether the awaited transmission has ended (or none is awaited).
    bool awaitedTransmissionEnded();
    bool awaitedEndedLocked() const; // under transmitStateMutex
    // Owner's or reader thread: a running player's waits look at its flags now.
    void wakePlayerWaits();
    // Reader thread: the headers the device link knows off the air end the
    // waits for them.
    void takeHeadersOffAir();
    // Reader thread, at a restart of the access point.
    void handleDeviceRestart();
    // Waits in rounds of roundMs until the device has taken the transmit
    // queue and then for what `until` says, so that a new header does not cut
    // off frames still in the device's own buffer. interrupt(), asked at once
    // and whenever a round ends or the owner's Stop or Skip wakes the wait,
    // may end it. Ends as well when the device is closed or has taken nothing
    // for kPlaybackStallMs; the transmitter is waited for at most
    // kTransmitterOffMs.
    DrainResult waitForDeviceToSend(int roundMs, DrainUntil until, const std::function<bool()> &interrupt);
    // Why a wait that ended DeviceGone or Stalled ended a playback.
    static QString drainFailureText(DrainResult result);
    // Why a playback ended whose access point restarted during its (last)
    // transmission (device->restarts() moved): the rest of it is lost, and
    // nothing more of it is sent, not even a last frame.
    static QString restartedText() { return QStringLiteral("the access point restarted"); }
    static constexpr int kPlaybackWaitMs = 200;
    static constexpr int kPlaybackStallMs = 3000;
    static constexpr int kTransmitterOffMs = 5000;

    // Sends the five clock flags as they are now. Whoever changes a flag calls
    // it; snapshots from different threads reach the owner in the order taken,
    // so a stale one never follows a newer one.
    void emitClockState();

    // The reader thread hands headers and voice messages to the worker thread
    // through queued signals; until a slot has taken one it is noted here, so
    // that the destructor frees the messages whose delivery never ran.
    void passToWorkerThread(quix_t *message, const quix::HeaderMessage &header);
    void passToWorkerThread(quix_t *message, const quix::VoiceMessage &voice);
    void takeLocalPacket(quix_t *message);

    void log(const QString &line);

    // ---- replies, UR commands, the local and the gateway streams ----
    static constexpr int kStreamTimeoutMs = 2000;
    // The echo test keeps the first three minutes of a transmission.
    static constexpr int kMaxEchoPackets = 9000;
    // Relayed gateway frames the device may leave waiting (5 s of voice).
    static constexpr int kMaxRelayQueue = 250;

    // A header and silent frames whose slow data carry usermessage (mode 1),
    // or a header and one frame (mode 0); voiceIndex -1 or 0 to 13.
    void sendTransmissionResponse(unsigned char flag1, unsigned char flag2, unsigned char flag3,
                                  int mode, int voiceIndex, const char *usermessage);
    // The command step at the end of every local stream; it ends the stream.
    void processLocalRFCommand();
    void runEndOfLocalStream();
    bool stationCallsignMatches(const char *my);
    // Plays a prompt to the radio under the station header; returns when it has played.
    void playPrompt(const QString &prefix, const QByteArray &usermessage);
    // Nothing is played to a closed device: false (and a log line) then.
    bool deviceOpenFor(const char *what);
    QByteArray linkedMessage() const;
    // A header the stream filter has taken: to the device ahead of all else.
    void relayGatewayHeader(const cmd12_t &record, int len, char module);
    void endGatewayStream();
    // The end a stream without its last record owes the radio: behind what
    // of it still waits, or (cutOff) at once, in place of what waits. True
    // when one went to the device.
    bool sendMissingGatewayEnd(bool cutOff);

    // Before the device is stopped at Close or at the worker's end: each
    // stream under way ends with its last frame, the radio's to the gateway
    // and the gateway's to the radio, and each has left (waits that go on
    // while the writer or the access point gets on, bounded by kEndSentWaitMs
    // and kEndAiredWaitMs). Close asks for the unlink first, which ends the
    // forwarding to the gateway the same way; if the link's end comes first,
    // the end it sends the radio is waited for the same way.
    void endStreamsUnderWay();
    // A stream from the radio being forwarded gets its last packet and is
    // forwarded no further; true when the packet was queued.
    bool endForwardingToGateway();
    // Waits for a queued last packet to leave: while the writer sends a
    // packet at least every kEndSentStallMs, kEndSentWaitMs at most.
    bool waitForGatewayEnd(bool queued);
    // Until the access point reports its transmitter off: while it still
    // asks for frames (looked at every kEndAiredStallMs), kEndAiredWaitMs at
    // most.
    void waitForEndAired();
    // Stops and closes the device as it is.
    void closeDevice();
    // The writer sends a voice packet every 15 ms, the access point asks for
    // a frame every 20 ms: the stall bounds are many of those, for a loaded
    // machine, and the caps leave room for what is still queued.
    static constexpr int kEndSentStallMs = 300;
    static constexpr int kEndSentWaitMs = 600;
    static constexpr int kEndAiredStallMs = 500;
    static constexpr int kEndAiredWaitMs = 1400;
    static_assert(kStoppedPlaybackMs >= kPlaybackStallMs + kTransmitterOffMs + kEndSentWaitMs + kEndAiredWaitMs,
                  "a stopped playback's last wait (the rest of a stalled drain, then the transmitter), "
                  "then the streams' last frames");

    // Whether the owner shows a gateway link: the radio's commands and the
    // forwarding go by what the operator sees, which follows the worker's
    // own linkSession a report later (and not at all after Close).
    bool ownerShowsLink() const;
    // The radio's Unlink and the owner's Force disconnect.
    void requestUnlink();

    // The opens asked by the owner (its thread), and those run here (the
    // worker thread): each open's fetch goes by the number of its run, which
    // is the number of its asking, since the asks reach the slot in order.
    std::atomic<quint64> opensRequested{0};
    quint64 opensRun = 0;

    WorkerOwner *mainWindow;
    // Name-server messages on their way to the owner: shared with the
    // hand-over queued to the owner, which may run after the worker has gone.
    std::shared_ptr<NewestMessageBox> nsMessages = std::make_shared<NewestMessageBox>();
    char clientIdI = 'I';
    char clientIdW = 'W';
    char clientIdOs = ' ';
    QString ftdiSerialNumber;
    // The reply strings: only under deviceReplyMutex.
    QString deviceName;
    QString deviceSerialNumber;
    QString bootFirmwareVersion;
    QString appFirmwareVersion;
    QString modulationMode;
    QString rxFrequencyText;
    QString txFrequencyText;
    QString squelchLevelText;
    QString txPowerLevelText;
    QString txStartFrequency;
    QString txEndFrequency;
    QFile *recordingFile = nullptr; // the owner's
    dvrec::Formatter recordFormatter; // worker thread only
    QHash<QString, QString> *ftdiDeviceList = nullptr;
    QuixSerialDeviceWorkerThread *deviceThread = nullptr;
    QuixSerialDevice *device = nullptr;
    DStar *dstar = nullptr; // the radio bit-stream builder; nothing feeds it yet
    DStarGateway *gateway = nullptr;
    QString gatewayCallsign;
    QString gatewayAddress;
    char gatewayModule = ' ';
    bool canTransmit = false;
    bool callsignLocked = false;
    std::atomic<bool> skipToNextKeyup{false};
    std::atomic<bool> dvrecPlaybackActive{false};
    std::atomic<bool> sembraPlaybackActive{false};
    std::atomic<bool> workerDebug{false};
    gwvdproto_t gatewayHeaderPacket;
    gwvdproto_t gatewayVoicePacket; // 27 bytes used
    int gatewayPacketsSent = 0;
    QMutex deviceReplyMutex;
    QWaitCondition deviceReplyCondition;
    AppLogFile *logFile;
    cmd12_t localStreamHeader;
    // The gateway stream's header (gatewayStreamHeader) and its duplicate
    // filter (gatewayFrameHistory) are kept by the filter.
    GatewayStreamFilter gatewayStream;
    QTimer localStreamTimer;
    QList<quix_t *> echoPackets;
    bool echoCapture = true;
    // The clock flags: devicetransmitting is written in the reader thread,
    // the others in the worker thread.
    std::atomic<bool> processinglocalrfcommand{false};
    std::atomic<bool> transmittingtogateway{false};
    std::atomic<bool> receivingfromgateway{false};
    std::atomic<bool> devicetransmitting{false};
    std::atomic<bool> receivingfromaccesspoint{false};
    // The transmission a player waits for (awaitTransmission()): its
    // header's number (0: none), and the last of the device link's header
    // numbers known off the air (by a transmitter report, or the access
    // point idle since one) and confirmed on it since the open (0: none);
    // written by the worker thread (awaitedHeader, at each await and open)
    // and the reader thread (the other two, at the device's reports).
    // transmitterOffBound: when a wait for the awaited transmission's end
    // gives up; set by the first such wait, worker thread only.
    // transmitStateCondition is woken at each change, and by a stop request.
    QMutex transmitStateMutex;
    quint64 awaitedHeader = 0;
    quint64 confirmedHeader = 0;
    quint64 endedHeader = 0;
    QDeadlineTimer transmitterOffBound{QDeadlineTimer::Forever};
    QWaitCondition transmitStateCondition;
    QHash<QString, QString> gatewayAddresses;
    QList<QString> gatewayList;
    QBasicTimer gatewayStreamTimer;
    unsigned int txFrequency = 0;
    unsigned int rxFrequency = 0;

    // The dispatcher's squelch state (reader thread only), kept across opens.
    bool squelchOpen = false;
    signed char lastRss = 0;
    signed char rssMax = -127;
    signed char rssMin = 127;
    // What the last report handed to the owner said: an unchanged report is
    // not sent again, except the first one after an open.
    signed char reportedRss = 0;
    unsigned char reportedSquelch = 0;
    std::atomic<bool> reportNextStatus{true};

    bool directoryFullLogged = false;
    QMutex clockMutex;
    QMutex inFlightMutex;
    QSet<quix_t *> inFlight;

    // A header whose MY starts with a zero byte still starts a stream: the
    // flag says whether one runs, MY[0] is cleared as well when it ends.
    bool localStreamActive = false;
    bool dropNoticeLogged = false;
    int echoPacketLimit = kMaxEchoPackets;
    bool echoFullLogged = false;
    // Once per gateway stream.
    bool relayQueueNoticeLogged = false;
    // The link's end has sent a gateway stream it cut off its end (worker
    // thread only, until the next open): a Close or the worker's end that
    // follows waits for it to air as for an end of its own.
    bool linkEndSentGatewayEnd = false;
    // The link the Link command started, as the gateway client's reports move
    // it: Requested until the login, LoggedIn from then, Unlinking once the
    // radio's Unlink or the owner's Force disconnect asked to end it; the
    // link's end (and only that) returns to Idle. A link the command did not
    // start, or an unlink with none under way, leaves it Idle. A Requested
    // link that ends is reported as failed, with the reason the client gave.
    enum class LinkSession { Idle, Requested, LoggedIn, Unlinking };
    LinkSession linkSession = LinkSession::Idle;
    QString linkFailureReason;
};

#endif
