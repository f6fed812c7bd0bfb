#ifndef TARNWICK_TESTS_ACCESSPOINT_H
#define TARNWICK_TESTS_ACCESSPOINT_H

// An emulated Ruxa access point on a pseudo-terminal, for tests and for trying
// the program by hand.
//
// The emulator owns the master side of a pty and keeps a slave descriptor of
// its own open, so the host may close and reopen slavePath() as often as it
// likes; both sides are in raw mode. One thread of its own polls the master
// and runs every timer, so the caller needs no event loop. Every public call
// is thread-safe.
//
// Device model:
// - Control requests (type 1) and sets (type 0) are answered with a type-0
//   reply carrying the item and its value; a set is acknowledged with the
//   value it set. Anything not understood gets a NAK (02 00).
// - Start/stop (05 00 18 00 01/00) set the run state and are answered with
//   05 00 18 00 xx (a report, 05 20, with setRunStateAsReport). While running, a status report 07 20 90 00 rr ss dd goes
//   out every statusInterval ms (100 by default); dd is the free room of the
//   transmit buffer, bufferSize (100 frames by default) less the frames held.
// - A header message (2F A0) from the host while running starts a
//   transmission: transmit-state on (05 20 18 01 01), the header-transmitted
//   notice (the same 47 bytes with the framing word 2F 60; see
//   setHeaderNotices()) and a first data
//   request (04 60 03 00) go out at once. From then on, every 20 ms ("air
//   tick") one frame leaves the buffer for the air and, while the buffer has
//   room, one more data request goes out. Voice messages (12 C0) from the
//   host go into the buffer; one that finds it full is dropped and counted.
//   The transmission ends when the frame put on the air is a last frame
//   (position bit 6 set, or voice bytes 55 C8 7A with slow data 00 00 00), when
//   nothing has arrived or been sent for transmitTimeout ms (1000 by default),
//   when a new header arrives, or on stop; each end reports transmit-state off
//   (05 20 18 01 00) and drops what the buffer still holds. A header while
//   stopped and a voice message outside a transmission are only recorded.
// - injectTransmission() sends a header message and then one voice message
//   every 20 ms, whatever the run state; while it runs, status reports say
//   squelch open with the receive rssi.
// - Optional compressed audio requests (32 A0 + 48 zero bytes) every 20 ms
//   while running.
// - Every message from the host is recorded with a monotonic time stamp in
//   microseconds; bytes that do not frame (a length outside 2-20, 47, 50 and
//   322) are recorded as garbage, one record per run of such bytes; the bytes
//   of a message not yet complete are held (heldByteCount()). Everything the
//   emulator writes is recorded as well (deviceMessages()).
// - While nobody has the slave open, what the emulator writes waits in the
//   pty's input queue for the next open (or is dropped once that is full).

#include "dstar.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

class EmulatedAccessPoint
{
public:
    struct Identity
    {
        QByteArray name = "RUXA-AP";       // cut to 16 bytes in the reply
        QByteArray serialNumber = "RX0001234";
        unsigned bootVersion = 123;          // version times 100
        unsigned appVersion = 258;
        quint32 lowFrequency = 144000000;    // transmit frequency range, Hz
        quint32 highFrequency = 148000000;
    };

    struct Message
    {
        qint64 timeUs = 0;      // nowUs() when it was read or written
        QByteArray bytes;
        bool garbage = false;   // bytes that did not frame

        int length() const;     // from the framing word, 0 for garbage
        int type() const;
        unsigned item() const;  // bytes 2-3 of a control message, else 0
        bool startsWith(const QByteArray &prefix) const { return bytes.startsWith(prefix); }
        // The host's keep-alive, which it sends by itself every fifty idle
        // status reports, whatever else it does.
        bool isKeepAlive() const { return bytes == QByteArray("\x03\x60\x00", 3); }
    };

    enum class End { InProgress, LastFrame, TimedOut, Superseded, Stopped, HungUp };

    struct Transmission
    {
        QByteArray header;          // the 47-byte header message as received
        QList<QByteArray> frames;   // the 18-byte voice messages, in air order
        End end = End::InProgress;
        int dropped = 0;            // frames that found the buffer full or came after the end
        qint64 startUs = 0;
        qint64 endUs = 0;
    };

    // How outgoing messages are cut into writes (fault knob).
    struct WriteSplit
    {
        bool byteByByte = false;
        QList<int> offsets;   // cut before these byte offsets of every message
        int pauseUs = 1000;   // between the pieces
    };

    using Predicate = std::function<bool(const Message &)>;

    EmulatedAccessPoint();
    ~EmulatedAccessPoint();
    EmulatedAccessPoint(const EmulatedAccessPoint &) = delete;
    EmulatedAccessPoint &operator=(const EmulatedAccessPoint &) = delete;

    // Creates the pty and starts the thread; false if the pty cannot be made.
    // After a hang-up it starts over on a new pty (a new slavePath()).
    bool start();
    // Ends the thread and closes the pty (idempotent).
    void stop();
    QString slavePath() const;

    static qint64 nowUs();

    // Identity and configuration.
    void setIdentity(const Identity &identity);
    Identity identity() const;
    void setStatusInterval(int ms);          // the next report comes ms from now
    int statusInterval() const;
    void setBufferSize(int frames);          // 1 to 255
    void setTransmitTimeout(int ms);
    // Off (the default): a header during a transmission cuts it; on: it waits.
    void setQueueHeaders(bool on);
    // The header-transmitted notice at a transmission's start: sent as the
    // header came (the default), with one byte of its radio header changed
    // (MY's last), or not at all, as access points that do not confirm headers.
    enum class HeaderNotice { Sent, Altered, None };
    void setHeaderNotices(HeaderNotice notice);
    // Notice faults on top of that: the `count` transmissions after the next
    // `after` ones send none (notices lost on the line); from now on only every n-th transmission
    // started sends one, the first included (1: all); each goes out ms after
    // its transmission started, whatever has happened since (0: at once).
    void withholdHeaderNotices(int count, int after = 0);
    void setHeaderNoticeEvery(int n);
    void setHeaderNoticeDelay(int ms);
    // Off: no transmitter-off report ever goes out (the transmissions still end).
    void setTransmitterOffReports(bool on);
    // Lost on the line: the `count` transmitter-on (or -off) reports after
    // the next `after` ones are not sent; the transmissions go on as before.
    void loseTransmitterOnReports(int count, int after = 0);
    void loseTransmitterOffReports(int count, int after = 0);
    // The `count` headers from the host after the next `after` ones are
    // dropped with their voice messages up to the last frame, as if they had
    // never come: no transmitter-on, notice, data request or transmitter-off.
    void dropTransmissions(int count, int after = 0);
    // Flow-control habits the protocol leaves to the device, all off by
    // default: a data request for the room the last frame leaves as well
    // (it follows the transmitter-off); a data request with every status
    // report while the buffer has room, transmitting or not; the next
    // status report, and every n-th one after it, showing `extra` more room
    // than there is (0: none).
    void setRequestAfterLastFrame(bool on);
    void setRequestWithReports(bool on);
    void setExtraRoomReports(int every, int extra = 20);
    // Off (the default): the run state goes out as a reply, 05 00 18 00 xx,
    // to the host's start and stop and at a restart; on: as a report,
    // 05 20 18 00 xx.
    void setRunStateAsReport(bool on);
    // The habits the protocol leaves to the device, by name, each a setting
    // of the knobs above (and of setQueueHeaders, setHeaderNotices): the
    // first is the default, every other one differs from it in one knob
    // only. A test runs under the one TARNWICK_AP_HABIT names (the default
    // when unset); setHabit() sets every such knob, false for a name not
    // known. Set it again after an open for "reports-more-room": its extra
    // report is the next one.
    static QStringList habits();
    static QString habitFromEnvironment();
    bool setHabit(const QString &habit);
    void setSignal(int rssi, int squelch);   // status reports while not receiving
    void setReceiveRssi(int rssi);           // status reports during an injection
    void setAudioRequests(bool on);
    void setCombinedFrequencyReply(bool on); // answer frequency sets with item 20 02

    // State set by the host.
    bool isRunning() const;
    bool isTransmitting() const;
    quint32 rxFrequency() const;
    quint32 txFrequency() const;
    int modulationMode() const;
    int squelchLevel() const;
    int txPowerLevel() const;
    int bufferedFrames() const;

    // What the host sent (and what the emulator wrote).
    QList<Message> hostMessages() const;
    QList<Message> takeHostMessages();
    int hostMessageCount() const;   // a `from` for waitForMessage
    QList<Message> deviceMessages() const;
    void clearMessages();
    // Waits until a host message recorded at or after index `from` matches;
    // already recorded messages count. Stores the match in *found. The
    // predicate runs under the emulator's lock: it must not call the emulator.
    bool waitForMessage(const Predicate &match, int timeoutMs, Message *found = nullptr,
                        int from = 0);
    bool waitForBytes(const QByteArray &prefix, int timeoutMs, Message *found = nullptr);
    // Waits until `count` host messages match.
    bool waitForMessages(const Predicate &match, int count, int timeoutMs);
    int heldByteCount() const;   // host bytes of an incomplete message

    QList<Transmission> transmissions() const;
    void clearTransmissions();
    // Waits until `count` transmissions have ended.
    bool waitForTransmissions(int count, int timeoutMs);
    bool waitForRunning(bool running, int timeoutMs);

    // Radio traffic towards the host.
    void injectTransmission(const radioheader_t &header, const QList<voiceframe_t> &frames,
                            bool endPattern = true, quint16 streamId = 0x4D21);
    bool isInjecting() const;
    bool waitForInjectionDone(int timeoutMs);
    void sendRaw(const QByteArray &bytes);
    // A station header and `count` frames with sync/filler slow data.
    static radioheader_t testHeader(const QString &mycall = QStringLiteral("N0CALL"));
    static QList<voiceframe_t> testFrames(int count);

    // Fault knobs.
    void withholdReply(unsigned item, bool on = true);   // the request is ignored
    // The next `count` control messages from the host that begin with prefix
    // are ignored (a prefix tells the two firmware requests apart).
    void withholdReplies(const QByteArray &prefix, int count);
    void delayReply(unsigned item, int ms);              // 0: no delay
    void sendGarbage(int count = 8);                     // 0xFF bytes
    void setWriteSplit(const WriteSplit &split);
    void setDataRequestsEnabled(bool on);
    // Off: the emulator reads nothing from the host, so the host's writes stall
    // once the pty is full; on again, it reads what waited. Takes effect
    // before it returns.
    void setReading(bool on);
    // Closes the master (returns once it is closed): the host's descriptor
    // sees POLLHUP/EIO; the emulator is then stopped until start() again.
    void hangUp();
    bool isHungUp() const;
    // The access point restarts by itself, once: when the transmission on the
    // air (or the next) has put `frames` frames on the air, it stops as a
    // stop from the host would stop it (the transmission ends, its buffer is
    // dropped) and reports run-state 0 (05 00 18 00 00) unasked, then gapMs
    // later starts again and reports run-state 1. A start or stop from the
    // host in the gap cancels the second report. 0 frames: disarmed. Without
    // offReport, the transmission it cuts ends with no transmitter-off.
    void restartAfterFrames(int frames, int gapMs = 50, bool offReport = true);
    // The same restart, once, as the `count`-th transmission from now puts
    // its last frame on the air: between two transmissions, its stop
    // reported in place of that one's transmitter-off.
    void restartAfterTransmissions(int count, int gapMs = 50);
    // A report of the run state it is in (05 20 18 00 xx), which changes
    // nothing, once: when the transmission on the air (or the next) has put
    // `frames` frames on the air (0: disarmed).
    void reportRunStateAfterFrames(int frames);

private:
    struct Scheduled
    {
        qint64 dueUs;
        QByteArray bytes;   // a host request whose handling was delayed
    };
    struct Injection
    {
        QList<QByteArray> messages;   // header first, then voice messages
        int next = 0;
        qint64 dueUs = 0;
    };

    void run();
    void wake();
    void handleReadable();
    void parseHostBytes();
    void handleHostMessage(const QByteArray &message, qint64 now);
    void handleControl(const QByteArray &message, qint64 now);
    void handleHeader(const QByteArray &message, qint64 now);
    void handleVoice(const QByteArray &message, qint64 now);
    void startTransmission(const QByteArray &header, qint64 now);
    int bufferedFrameCount() const;   // voice frames in the buffer, headers not counted
    void airTick(qint64 now);
    void endTransmission(End how, qint64 now, bool offReport = true);
    // Stops as a stop from the host would, unasked, and starts again later.
    void restartNow(qint64 now);
    void runTimers(qint64 now);
    qint64 nextDeadline() const;
    void queueOut(const QByteArray &bytes);
    void flushOut();
    void writeAll(const QByteArray &bytes);
    void closePty();
    QByteArray statusReport(int extraRoom = 0) const;
    QByteArray runStateReport() const;
    // The run state `state` as this device gives it: reply or report.
    QByteArray runStateMessage(int state) const;

    mutable std::mutex mutex;
    std::condition_variable changed;
    std::thread thread;
    bool quit = false;
    bool hungUp = false;
    bool hangUpRequested = false;
    int restartFrames = 0;
    int restartEnds = 0;
    int restartGapMs = 50;
    bool restartOffReport = true;
    int runStateReportFrames = 0;
    qint64 restartDueUs = -1;   // the unasked start, while one is coming
    int masterFd = -1;
    int slaveFd = -1;
    int wakeFds[2] = {-1, -1};
    QString path;

    Identity ident;
    int statusIntervalMs = 100;
    int bufferSize = 100;
    int transmitTimeoutMs = 1000;
    bool queueHeaders = false;
    HeaderNotice headerNotice = HeaderNotice::Sent;
    int noticesWithheld = 0;
    int noticesBeforeWithheld = 0;
    int noticeEvery = 1;
    int noticeCount = 0;
    int noticeDelayMs = 0;
    bool transmitterOffReports = true;
    // Hits `count` events after the next `after` ones.
    struct CountedFault
    {
        int after = 0;
        int count = 0;
        bool hits();
    };
    CountedFault lostOnReports;
    CountedFault lostOffReports;
    CountedFault droppedHeaders;
    bool droppingFrames = false; // a dropped header's voice messages come
    QList<Scheduled> lateOut;   // notices written once due
    int idleRssi = -120;
    int idleSquelch = 0;
    int receiveRssi = -60;
    bool audioRequests = false;
    bool combinedFrequency = false;
    bool dataRequests = true;
    bool requestAfterLastFrame = false;
    bool runStateAsReport = false;
    bool requestWithReports = false;
    int extraRoomEvery = 0;
    int extraRoom = 0;
    qint64 statusReportsSent = 0;
    bool reading = true;
    bool readingSeen = true; // what the thread last went by
    WriteSplit split;
    std::map<unsigned, int> delays;
    std::map<unsigned, bool> withheld;
    QList<QPair<QByteArray, int>> withheldCounts;

    bool running = false;
    quint32 rxFreq = 145000000;
    quint32 txFreq = 145000000;
    int mode = 1;
    int squelch = -100;
    int power = 0;

    QByteArray inBuffer;
    QList<Message> received;
    QList<Message> sent;
    QList<QByteArray> outQueue;
    QList<Scheduled> scheduled;

    bool transmitting = false;
    QList<QByteArray> buffer;
    QList<Transmission> done;
    Transmission current;
    qint64 nextAirUs = 0;
    qint64 lastActivityUs = 0;
    qint64 nextStatusUs = 0;
    qint64 nextAudioUs = 0;
    std::unique_ptr<Injection> injection;
};

#endif
