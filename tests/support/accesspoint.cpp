/*
 * Emulates an access point on a pseudo-terminal. A device thread reads the host's framed messages
 * from the pty master, answers control gets and sets, and plays headers and voice frames onto a
 * simulated air at one frame per 20 ms tick. The same thread sends status reports, data and audio
 * requests, run-state changes and injected radio transmissions back. Test threads set behaviour
 * and faults through setters and read the records of received and sent messages and finished
 * transmissions. All of this happens under one mutex, with waiters woken through the `changed`
 * condition variable. Outgoing bytes collect in outQueue and reach the wire only through flushOut.
 */
#include "accesspoint.h"

#include "framing.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

namespace {

// One voice frame per 20 ms on the simulated air. The same spacing is used for injected messages
// and audio requests.
constexpr qint64 kAirTickUs = 20000;

// Item codes the emulator knows.
constexpr unsigned kDeviceName = 0x0001;
constexpr unsigned kSerialNumber = 0x0002;
constexpr unsigned kFirmwareVersion = 0x0004;
constexpr unsigned kRunState = 0x0018;
constexpr unsigned kRxFrequency = 0x0020;
constexpr unsigned kModulationMode = 0x0028;
constexpr unsigned kSquelchLevel = 0x0080;
constexpr unsigned kDeviceStatus = 0x0090;
constexpr unsigned kTransmitState = 0x0118;
// The last byte of MY in a header message.
constexpr int kMyLast = 6 + int(offsetof(radioheader_t, my)) + 7;
constexpr unsigned kTxFrequency = 0x0120;
constexpr unsigned kTxPowerLevel = 0x0138;
// Used in place of the rx or tx item when combinedFrequency is on.
constexpr unsigned kTxRxFrequency = 0x0220;
constexpr unsigned kFrequencyRange = 0x0230;

// Lengths the parser accepts as a message start: 2 to 20 for control messages, 47 for headers, and
// 50 and 322 for the answers that handleHostMessage ignores. The 18-byte voice message falls in
// the first range. Anything else is taken as garbage, one byte at a time.
bool acceptedLength(int length)
{
    return (length >= 2 && length <= 20) || length == 47 || length == 50 || length == 322;
}

const unsigned char *bytesOf(const QByteArray &a)
{
    return reinterpret_cast<const unsigned char *>(a.constData());
}

// Builds a 4-byte head (framing word with the total length and type, then the item as
// little-endian 16 bits) followed by the value. For example, reply(kRunState, byte(1)) is 5 bytes
// long.
QByteArray controlMessage(int type, unsigned item, const QByteArray &value)
{
    QByteArray m(4, '\0');
    auto *p = reinterpret_cast<unsigned char *>(m.data());
    putFramingWord(p, 4 + value.size(), type);
    putLE16(p + 2, item);
    return m + value;
}

// Type 0 answers requests and sets; unsolicited reports use type 1 (see runStateReport and
// statusReport).
QByteArray reply(unsigned item, const QByteArray &value)
{
    return controlMessage(0, item, value);
}

QByteArray le16(unsigned v)
{
    QByteArray a(2, '\0');
    putLE16(reinterpret_cast<unsigned char *>(a.data()), v);
    return a;
}

QByteArray le32(quint32 v)
{
    QByteArray a(4, '\0');
    putLE32(reinterpret_cast<unsigned char *>(a.data()), v);
    return a;
}

// Keeps the low 8 bits only, so a negative squelch such as -77 goes out as 0xB3.
QByteArray byte(int v)
{
    return QByteArray(1, char(v & 0xFF));
}

// Fixed messages sent as they are. kTransmitOn and kTransmitOff bracket a transmission unless a
// loss fault or setTransmitterOffReports suppresses them.
const QByteArray kNak = QByteArray::fromHex("0200");
const QByteArray kDataRequest = QByteArray::fromHex("04600300");
const QByteArray kTransmitOn = QByteArray::fromHex("0520180101");
const QByteArray kTransmitOff = QByteArray::fromHex("0520180100");

// The buffer holds only 47-byte headers and 18-byte voice messages, so size alone tells them
// apart.
bool isHeaderMessage(const QByteArray &m)
{
    return m.size() == 47;
}

// A frame is last either by the flag in its sequence byte (offset 4) or by carrying the end-frame
// payload at offset 6.
bool isLastFrame(const QByteArray &voice)
{
    if (voice.size() != 18)
        return false;
    const auto *frame = reinterpret_cast<const voiceframe_t *>(voice.constData() + 6);
    return (bytesOf(voice)[4] & dstar::kLastFrameFlag) || dstar::isEndFrame(frame);
}

} // namespace

// Garbage and fragments shorter than a framing word give 0 here and -1 from type(), so callers
// need no separate check.
int EmulatedAccessPoint::Message::length() const
{
    if (garbage || bytes.size() < 2)
        return 0;
    return framedLength(bytesOf(bytes));
}

int EmulatedAccessPoint::Message::type() const
{
    if (garbage || bytes.size() < 2)
        return -1;
    return framedType(bytesOf(bytes));
}

// Only types 0 and 1 carry an item after the framing word; anything else yields 0.
unsigned EmulatedAccessPoint::Message::item() const
{
    if (garbage || bytes.size() < 4 || type() > 1)
        return 0;
    return readLE16(bytesOf(bytes) + 2);
}

EmulatedAccessPoint::EmulatedAccessPoint() = default;

EmulatedAccessPoint::~EmulatedAccessPoint()
{
    stop();
}

// Monotonic, so wall-clock changes do not move deadlines. All recorded times in this emulator use
// this base.
qint64 EmulatedAccessPoint::nowUs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return qint64(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

// Raw mode keeps bytes unchanged (no echo or line editing). VMIN and VTIME of 0 make reads return
// at once.
static void makeRaw(int fd)
{
    termios t;
    if (tcgetattr(fd, &t) != 0)
        return;
    cfmakeraw(&t);
    cfsetispeed(&t, B230400);
    cfsetospeed(&t, B230400);
    t.c_cflag |= CLOCAL | CREAD;
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    tcsetattr(fd, TCSANOW, &t);
}

// Does nothing while a live thread runs. After a hang-up it joins the old thread and begins again
// on a new pty.
bool EmulatedAccessPoint::start()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (thread.joinable() && !hungUp)
            return true;
    }
    stop(); // after a hang-up: join the old thread, then start over on a new pty
    std::lock_guard<std::mutex> lock(mutex);
    int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0)
        return false;
    char name[128];
    if (grantpt(master) != 0 || unlockpt(master) != 0 || ptsname_r(master, name, sizeof name) != 0) {
        ::close(master);
        return false;
    }
    // Our own slave descriptor keeps the pty alive while the host has it closed
    // and keeps the master from seeing a hang-up between the host's opens.
    int slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave < 0) {
        ::close(master);
        return false;
    }
    makeRaw(slave);
    makeRaw(master);
    // A non-blocking master lets handleReadable's read loop end on EAGAIN and lets writeAll notice
    // a slave nobody reads.
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    // The pipe lets any thread interrupt the device thread's ppoll through wake().
    if (pipe2(wakeFds, O_NONBLOCK | O_CLOEXEC) != 0) {
        ::close(slave);
        ::close(master);
        return false;
    }
    masterFd = master;
    slaveFd = slave;
    path = QString::fromLocal8Bit(name);
    quit = false;
    hungUp = false;
    hangUpRequested = false;
    // Starts with the two equal, so setReading only waits for real changes.
    readingSeen = reading;
    running = false;
    transmitting = false;
    buffer.clear();
    // Per-run state is reset here. The records (received, sent, done) and the configuration
    // survive a restart.
    current = Transmission();
    inBuffer.clear();
    outQueue.clear();
    scheduled.clear();
    lateOut.clear();
    injection.reset();
    restartDueUs = -1;
    thread = std::thread([this] { run(); });
    return true;
}

// quit is set under the lock and the thread woken before the join. The descriptors are closed only
// after the join, so the thread never polls a closed one.
void EmulatedAccessPoint::stop()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!thread.joinable())
            return;
        quit = true;
    }
    wake();
    thread.join();
    std::lock_guard<std::mutex> lock(mutex);
    closePty();
    for (int &fd : wakeFds) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
    // A transmission still on the air is recorded as Stopped, and waiters are notified so they see
    // running turn false.
    if (transmitting)
        endTransmission(End::Stopped, nowUs());
    running = false;
    outQueue.clear();
    changed.notify_all();
}

void EmulatedAccessPoint::closePty()
{
    if (masterFd >= 0)
        ::close(masterFd);
    if (slaveFd >= 0)
        ::close(slaveFd);
    masterFd = slaveFd = -1;
}

QString EmulatedAccessPoint::slavePath() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return path;
}

void EmulatedAccessPoint::wake()
{
    if (wakeFds[1] >= 0) {
        char c = 1;
        ssize_t n = ::write(wakeFds[1], &c, 1);
        (void)n; // a full pipe already wakes the thread
    }
}

// ---- configuration -------------------------------------------------------

void EmulatedAccessPoint::setIdentity(const Identity &identity)
{
    std::lock_guard<std::mutex> lock(mutex);
    ident = identity;
}

EmulatedAccessPoint::Identity EmulatedAccessPoint::identity() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return ident;
}

void EmulatedAccessPoint::setStatusInterval(int ms)
{
    std::lock_guard<std::mutex> lock(mutex);
    statusIntervalMs = qMax(1, ms);
    // From now on: a longer interval holds back the report already due.
    nextStatusUs = nowUs() + qint64(statusIntervalMs) * 1000;
    wake();
}

// The free room in a status report is one byte, hence the 1 to 255 bound.
void EmulatedAccessPoint::setBufferSize(int frames)
{
    std::lock_guard<std::mutex> lock(mutex);
    bufferSize = qBound(1, frames, 255);
}

void EmulatedAccessPoint::setQueueHeaders(bool on)
{
    std::lock_guard<std::mutex> lock(mutex);
    queueHeaders = on;
}

void EmulatedAccessPoint::setHeaderNotices(HeaderNotice notice)
{
    std::lock_guard<std::mutex> lock(mutex);
    headerNotice = notice;
}

// Lets `after` notices go normally and then withholds the next `count`. For example, (1, 2) sends
// the third notice only. Both are consumed in startTransmission.
void EmulatedAccessPoint::withholdHeaderNotices(int count, int after)
{
    std::lock_guard<std::mutex> lock(mutex);
    noticesWithheld = qMax(count, 0);
    noticesBeforeWithheld = qMax(after, 0);
}

// Resets the counter. With n = 3, notices go for transmissions 1, 4, 7 and so on, counted from
// this call.
void EmulatedAccessPoint::setHeaderNoticeEvery(int n)
{
    std::lock_guard<std::mutex> lock(mutex);
    noticeEvery = qMax(n, 1);
    noticeCount = 0;
}

void EmulatedAccessPoint::setHeaderNoticeDelay(int ms)
{
    std::lock_guard<std::mutex> lock(mutex);
    noticeDelayMs = qMax(ms, 0);
}

void EmulatedAccessPoint::setTransmitterOffReports(bool on)
{
    std::lock_guard<std::mutex> lock(mutex);
    transmitterOffReports = on;
}

// The first `after` calls miss, the next `count` calls hit, and every call after that misses. For
// example, after 1 and count 2 give false, true, true, false.
bool EmulatedAccessPoint::CountedFault::hits()
{
    if (after > 0) {
        --after;
        return false;
    }
    if (count <= 0)
        return false;
    --count;
    return true;
}

void EmulatedAccessPoint::loseTransmitterOnReports(int count, int after)
{
    std::lock_guard<std::mutex> lock(mutex);
    lostOnReports = {qMax(after, 0), qMax(count, 0)};
}

void EmulatedAccessPoint::loseTransmitterOffReports(int count, int after)
{
    std::lock_guard<std::mutex> lock(mutex);
    lostOffReports = {qMax(after, 0), qMax(count, 0)};
}

// A hit on a header drops the whole transmission: handleVoice then discards frames up to and
// including its last one.
void EmulatedAccessPoint::dropTransmissions(int count, int after)
{
    std::lock_guard<std::mutex> lock(mutex);
    droppedHeaders = {qMax(after, 0), qMax(count, 0)};
}

void EmulatedAccessPoint::setRequestAfterLastFrame(bool on)
{
    std::lock_guard<std::mutex> lock(mutex);
    requestAfterLastFrame = on;
}

void EmulatedAccessPoint::setRequestWithReports(bool on)
{
    std::lock_guard<std::mutex> lock(mutex);
    requestWithReports = on;
}

// Resets the report counter, so the very next report is among those that claim `extra` more room.
void EmulatedAccessPoint::setExtraRoomReports(int every, int extra)
{
    std::lock_guard<std::mutex> lock(mutex);
    extraRoomEvery = qMax(every, 0);
    extraRoom = qMax(extra, 0);
    statusReportsSent = 0;
}

void EmulatedAccessPoint::setRunStateAsReport(bool on)
{
    std::lock_guard<std::mutex> lock(mutex);
    runStateAsReport = on;
}

// The first habit is the default when TARNWICK_AP_HABIT is unset or empty.
QStringList EmulatedAccessPoint::habits()
{
    return {QStringLiteral("asks-while-transmitting"), QStringLiteral("asks-after-last-frame"),
            QStringLiteral("asks-with-reports"),       QStringLiteral("reports-more-room"),
            QStringLiteral("run-state-as-report"),     QStringLiteral("queues-headers"),
            QStringLiteral("no-notices")};
}

QString EmulatedAccessPoint::habitFromEnvironment()
{
    const QString habit = qEnvironmentVariable("TARNWICK_AP_HABIT");
    return habit.isEmpty() ? habits().first() : habit;
}

// An unknown name changes nothing. A known one sets every habit's setter, so switching habits
// clears the previous habit's settings. With a 500 ms status interval, "reports-more-room" gives
// every 20th report.
bool EmulatedAccessPoint::setHabit(const QString &habit)
{
    if (!habits().contains(habit))
        return false;
    setRequestAfterLastFrame(habit == QLatin1String("asks-after-last-frame"));
    setRequestWithReports(habit == QLatin1String("asks-with-reports"));
    // The next report, and one every ten seconds.
    setExtraRoomReports(habit == QLatin1String("reports-more-room") ? 10000 / qMax(1, statusInterval()) : 0);
    setRunStateAsReport(habit == QLatin1String("run-state-as-report"));
    setQueueHeaders(habit == QLatin1String("queues-headers"));
    setHeaderNotices(habit == QLatin1String("no-notices") ? HeaderNotice::None : HeaderNotice::Sent);
    return true;
}

int EmulatedAccessPoint::statusInterval() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return statusIntervalMs;
}

void EmulatedAccessPoint::setTransmitTimeout(int ms)
{
    std::lock_guard<std::mutex> lock(mutex);
    transmitTimeoutMs = qMax(1, ms);
}

// Idle values. While an injection is under way, statusReport uses receiveRssi and a squelch of 1
// instead.
void EmulatedAccessPoint::setSignal(int rssi, int squelchState)
{
    std::lock_guard<std::mutex> lock(mutex);
    idleRssi = rssi;
    idleSquelch = squelchState;
}

void EmulatedAccessPoint::setReceiveRssi(int rssi)
{
    std::lock_guard<std::mutex> lock(mutex);
    receiveRssi = rssi;
}

// The first request comes one tick after enabling, not at once from a stale nextAudioUs.
void EmulatedAccessPoint::setAudioRequests(bool on)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (on && !audioRequests)
        nextAudioUs = nowUs() + kAirTickUs;
    audioRequests = on;
    wake();
}

void EmulatedAccessPoint::setCombinedFrequencyReply(bool on)
{
    std::lock_guard<std::mutex> lock(mutex);
    combinedFrequency = on;
}

void EmulatedAccessPoint::withholdReply(unsigned item, bool on)
{
    std::lock_guard<std::mutex> lock(mutex);
    withheld[item] = on;
}

// Swallows the next `count` host messages that start with the prefix. These are checked before the
// per-item withholds and delays.
void EmulatedAccessPoint::withholdReplies(const QByteArray &prefix, int count)
{
    std::lock_guard<std::mutex> lock(mutex);
    withheldCounts.append({prefix, qMax(0, count)});
}

// A positive delay queues the message; runTimers answers it once it is due. 0 answers at once.
void EmulatedAccessPoint::delayReply(unsigned item, int ms)
{
    std::lock_guard<std::mutex> lock(mutex);
    delays[item] = qMax(0, ms);
}

void EmulatedAccessPoint::setWriteSplit(const WriteSplit &s)
{
    std::lock_guard<std::mutex> lock(mutex);
    split = s;
}

void EmulatedAccessPoint::setDataRequestsEnabled(bool on)
{
    std::lock_guard<std::mutex> lock(mutex);
    dataRequests = on;
}

// When off, the thread stops polling the master, so the host's bytes wait in the pty. The wait is
// bounded at 10 s and also ends if the thread is gone or hung up.
void EmulatedAccessPoint::setReading(bool on)
{
    std::unique_lock<std::mutex> lock(mutex);
    reading = on;
    wake();
    // Returns once the thread goes by it: no read starts after this.
    changed.wait_for(lock, std::chrono::seconds(10),
                     [&] { return readingSeen == on || !thread.joinable() || hungUp; });
}

// The device thread closes the pty and exits, so the host sees the line drop. Waits up to 10 s;
// start() then opens a new pty.
void EmulatedAccessPoint::hangUp()
{
    std::unique_lock<std::mutex> lock(mutex);
    if (!thread.joinable() || hungUp)
        return;
    hangUpRequested = true;
    wake();
    changed.wait_for(lock, std::chrono::seconds(10), [this] { return hungUp; });
}

bool EmulatedAccessPoint::isHungUp() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return hungUp;
}

// Once the transmission on the air has aired `frames` frames, the device stops for gapMs and
// starts again by itself. Setting this also clears a transmission-count restart; 0 disables it.
void EmulatedAccessPoint::restartAfterFrames(int frames, int gapMs, bool offReport)
{
    std::lock_guard<std::mutex> lock(mutex);
    restartFrames = qMax(frames, 0);
    restartEnds = 0;
    restartGapMs = qMax(gapMs, 0);
    restartOffReport = offReport;
}

// The restart comes at the last frame of the count-th finished transmission. airTick ends that
// transmission itself before restartNow runs, so restartOffReport plays no part on this path.
void EmulatedAccessPoint::restartAfterTransmissions(int count, int gapMs)
{
    std::lock_guard<std::mutex> lock(mutex);
    restartFrames = 0;
    restartEnds = qMax(count, 0);
    restartGapMs = qMax(gapMs, 0);
    restartOffReport = true;
}

// Sends one run-state report once the transmission on the air reaches that many aired frames; 0
// disables it.
void EmulatedAccessPoint::reportRunStateAfterFrames(int frames)
{
    std::lock_guard<std::mutex> lock(mutex);
    runStateReportFrames = qMax(frames, 0);
}

// ---- state ---------------------------------------------------------------

bool EmulatedAccessPoint::isRunning() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return running;
}

bool EmulatedAccessPoint::isTransmitting() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return transmitting;
}

quint32 EmulatedAccessPoint::rxFrequency() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return rxFreq;
}

quint32 EmulatedAccessPoint::txFrequency() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return txFreq;
}

int EmulatedAccessPoint::modulationMode() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return mode;
}

int EmulatedAccessPoint::squelchLevel() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return squelch;
}

int EmulatedAccessPoint::txPowerLevel() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return power;
}

// Counts voice frames only; a queued header takes no room.
int EmulatedAccessPoint::bufferedFrames() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return bufferedFrameCount();
}

// ---- records -------------------------------------------------------------

QList<EmulatedAccessPoint::Message> EmulatedAccessPoint::hostMessages() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return received;
}

// Swapping empties the record and hands back its contents in a single locked step.
QList<EmulatedAccessPoint::Message> EmulatedAccessPoint::takeHostMessages()
{
    std::lock_guard<std::mutex> lock(mutex);
    QList<Message> all;
    all.swap(received);
    return all;
}

QList<EmulatedAccessPoint::Message> EmulatedAccessPoint::deviceMessages() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return sent;
}

int EmulatedAccessPoint::hostMessageCount() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return received.size();
}

void EmulatedAccessPoint::clearMessages()
{
    std::lock_guard<std::mutex> lock(mutex);
    received.clear();
    sent.clear();
}

// `scanned` persists across wake-ups, so each wake-up only checks new messages. If the record was
// cleared below that index, the scan restarts from 0.
bool EmulatedAccessPoint::waitForMessage(const Predicate &match, int timeoutMs, Message *found,
                                         int from)
{
    std::unique_lock<std::mutex> lock(mutex);
    int scanned = qMax(0, from);
    auto hit = [&] {
        if (scanned > received.size())
            scanned = 0; // cleared meanwhile
        for (; scanned < received.size(); ++scanned) {
            if (match(received.at(scanned))) {
                if (found)
                    *found = received.at(scanned);
                return true;
            }
        }
        return false;
    };
    return changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), hit);
}

bool EmulatedAccessPoint::waitForBytes(const QByteArray &prefix, int timeoutMs, Message *found)
{
    return waitForMessage([&](const Message &m) { return !m.garbage && m.startsWith(prefix); },
                          timeoutMs, found);
}

// Rescans the whole record on every wake-up and counts every match, including matches from before
// the call.
bool EmulatedAccessPoint::waitForMessages(const Predicate &match, int count, int timeoutMs)
{
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        int n = 0;
        for (const Message &m : received)
            n += match(m) ? 1 : 0;
        return n >= count;
    });
}

int EmulatedAccessPoint::heldByteCount() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return inBuffer.size();
}

// The transmission still on the air is appended as it stands, after the finished ones.
QList<EmulatedAccessPoint::Transmission> EmulatedAccessPoint::transmissions() const
{
    std::lock_guard<std::mutex> lock(mutex);
    QList<Transmission> all = done;
    if (transmitting)
        all.append(current);
    return all;
}

void EmulatedAccessPoint::clearTransmissions()
{
    std::lock_guard<std::mutex> lock(mutex);
    done.clear();
}

// Counts finished transmissions only; clearTransmissions resets this count.
bool EmulatedAccessPoint::waitForTransmissions(int count, int timeoutMs)
{
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                            [&] { return done.size() >= count; });
}

bool EmulatedAccessPoint::waitForRunning(bool on, int timeoutMs)
{
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                            [&] { return running == on; });
}

// ---- traffic towards the host --------------------------------------------

radioheader_t EmulatedAccessPoint::testHeader(const QString &mycall)
{
    radioheader_t header;
    dstar::makeStationHeader(&header, mycall);
    return header;
}

// Voice bytes count up from 0x10 by nine per frame, wrapping as unsigned char, so frames differ
// (frame 1 starts at 0x19). Slow data follows the first superframe's pattern by position.
QList<voiceframe_t> EmulatedAccessPoint::testFrames(int count)
{
    QList<voiceframe_t> frames;
    for (int i = 0; i < count; ++i) {
        voiceframe_t f;
        for (int j = 0; j < 9; ++j)
            f.voice[j] = static_cast<unsigned char>(0x10 + i * 9 + j);
        dstar::firstSuperframeSlowData(nullptr, i % dstar::kSuperframeFrames, f.data);
        frames.append(f);
    }
    return frames;
}

// Builds the whole message list outside the lock: a 47-byte header, then 18-byte voice messages
// carrying the stream id, position i % kSuperframeFrames and counter i & 0xFF. It replaces any
// injection under way; the first message is due now and runTimers sends one per tick.
void EmulatedAccessPoint::injectTransmission(const radioheader_t &header,
                                             const QList<voiceframe_t> &frames, bool endPattern,
                                             quint16 streamId)
{
    auto inj = std::make_unique<Injection>();
    QByteArray h(6, '\0');
    auto *p = reinterpret_cast<unsigned char *>(h.data());
    putFramingWord(p, 47, 5);
    putLE16(p + 2, streamId);
    p[4] = 0x80;
    p[5] = 0;
    h.append(reinterpret_cast<const char *>(&header), sizeof header);
    inj->messages.append(h);
    QList<voiceframe_t> all = frames;
    if (endPattern)
        all.append(dstar::kEndFrame);
    for (int i = 0; i < all.size(); ++i) {
        QByteArray v(6, '\0');
        auto *q = reinterpret_cast<unsigned char *>(v.data());
        putFramingWord(q, 18, 6);
        putLE16(q + 2, streamId);
        q[4] = static_cast<unsigned char>(i % dstar::kSuperframeFrames);
        q[5] = static_cast<unsigned char>(i & 0xFF);
        v.append(reinterpret_cast<const char *>(&all.at(i)), sizeof(voiceframe_t));
        inj->messages.append(v);
    }
    std::lock_guard<std::mutex> lock(mutex);
    inj->dueUs = nowUs();
    injection = std::move(inj);
    wake();
}

// Turns false once the last injected message is queued, which can be before it is written.
bool EmulatedAccessPoint::isInjecting() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return injection != nullptr;
}

bool EmulatedAccessPoint::waitForInjectionDone(int timeoutMs)
{
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                            [&] { return injection == nullptr; });
}

// The bytes go out unparsed, in queue order with the emulator's own messages.
void EmulatedAccessPoint::sendRaw(const QByteArray &bytes)
{
    std::lock_guard<std::mutex> lock(mutex);
    outQueue.append(bytes);
    wake();
}

// At least one 0xFF byte.
void EmulatedAccessPoint::sendGarbage(int count)
{
    sendRaw(QByteArray(qMax(1, count), char(0xFF)));
}

// ---- the device thread ---------------------------------------------------

void EmulatedAccessPoint::run()
{
    // Each turn, under the lock: handle quit or a hang-up request, fire due timers and take the
    // next deadline. Outside the lock it flushes output, then sleeps in ppoll until that deadline,
    // host bytes or a wake.
    for (;;) {
        qint64 deadline;
        bool readHost;
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (quit)
                break;
            // Closes the pty so the host sees a hang-up, records any transmission as HungUp, drops
            // all pending output and timers, and ends the thread.
            if (hangUpRequested) {
                closePty();
                if (transmitting)
                    endTransmission(End::HungUp, nowUs());
                running = false;
                injection.reset();
                scheduled.clear();
                lateOut.clear();
                outQueue.clear();
                restartDueUs = -1;
                hungUp = true;
                changed.notify_all();
                break;
            }
            runTimers(nowUs());
            deadline = nextDeadline();
            readHost = reading;
            // Marks that this turn saw the new reading setting, which releases setReading.
            if (readingSeen != reading) {
                readingSeen = reading;
                changed.notify_all();
            }
        }
        flushOut();

        // A descriptor of -1 is ignored by ppoll, so with reading off only the wake pipe is
        // watched.
        pollfd fds[2] = {{readHost ? masterFd : -1, POLLIN, 0}, {wakeFds[0], POLLIN, 0}};
        timespec ts;
        timespec *tp = nullptr;
        // With no deadline, tp stays null and ppoll blocks until the host writes or another thread
        // wakes it.
        if (deadline >= 0) {
            qint64 wait = qMax<qint64>(0, deadline - nowUs());
            ts.tv_sec = wait / 1000000;
            ts.tv_nsec = (wait % 1000000) * 1000;
            tp = &ts;
        }
        int n = ppoll(fds, 2, tp, nullptr);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        // Drains the pipe fully so old wake bytes do not make later polls return at once.
        if (fds[1].revents & POLLIN) {
            char sink[64];
            while (::read(wakeFds[0], sink, sizeof sink) > 0) {
            }
        }
        if (fds[0].revents & POLLIN)
            handleReadable();
        else if (fds[0].revents & (POLLHUP | POLLERR))
            usleep(10000); // cannot happen while we hold a slave; never spin
    }
}

// Reads until the non-blocking master has nothing left. Each chunk is parsed under the lock. If
// reading was switched off meanwhile, it stops after that chunk. Replies queued during parsing are
// flushed at the end.
void EmulatedAccessPoint::handleReadable()
{
    char chunk[4096];
    for (;;) {
        ssize_t n = ::read(masterFd, chunk, sizeof chunk);
        if (n <= 0)
            break;
        std::lock_guard<std::mutex> lock(mutex);
        inBuffer.append(chunk, int(n));
        parseHostBytes();
        if (!reading)
            break;
    }
    flushOut();
}

// Walks inBuffer message by message. At each position whose length word is not accepted, one byte
// becomes garbage and the scan moves one byte on. Runs of garbage are recorded as one Message just
// before the next good one. An incomplete message stays in the buffer for the next read.
void EmulatedAccessPoint::parseHostBytes()
{
    const qint64 now = nowUs();
    QByteArray garbage;
    int pos = 0;
    auto flushGarbage = [&] {
        if (garbage.isEmpty())
            return;
        Message m;
        m.timeUs = now;
        m.bytes = garbage;
        m.garbage = true;
        received.append(m);
        garbage.clear();
    };
    while (inBuffer.size() - pos >= 2) {
        const int length = framedLength(bytesOf(inBuffer) + pos);
        if (!acceptedLength(length)) {
            garbage.append(inBuffer.at(pos));
            ++pos;
            continue;
        }
        // Keeps the partial tail; the garbage before it is still flushed and removed below.
        if (length > inBuffer.size() - pos)
            break;
        flushGarbage();
        Message m;
        m.timeUs = now;
        m.bytes = inBuffer.mid(pos, length);
        received.append(m);
        pos += length;
        handleHostMessage(m.bytes, now);
    }
    flushGarbage();
    inBuffer.remove(0, pos);
    changed.notify_all();
}

// Dispatches on length and the framing word's second byte: headers, voice, ignored answers, then
// gets and sets. Anything else gets a NAK.
void EmulatedAccessPoint::handleHostMessage(const QByteArray &message, qint64 now)
{
    const auto *p = bytesOf(message);
    const int length = message.size();
    if (length == 47 && p[1] == 0xA0) {
        handleHeader(message, now);
        return;
    }
    if (length == 18 && p[1] == 0xC0) {
        handleVoice(message, now);
        return;
    }
    if ((length == 3 && p[1] == 0x60 && p[2] == 0x00) || (length == 50 && p[1] == 0xA0)
        || (length == 322 && p[1] == 0x81))
        return; // keep-alive and audio answers: nothing to do
    // For gets and sets, a prefix withhold counts first, then a per-item withhold, then a delay.
    // Only a message that passes all three is answered now.
    if (length >= 4 && (p[1] == 0x00 || p[1] == 0x20)) {
        const unsigned item = readLE16(p + 2);
        for (auto &counted : withheldCounts) {
            if (counted.second > 0 && message.startsWith(counted.first)) {
                --counted.second;
                return;
            }
        }
        auto w = withheld.find(item);
        if (w != withheld.end() && w->second)
            return;
        auto d = delays.find(item);
        if (d != delays.end() && d->second > 0) {
            scheduled.append({now + qint64(d->second) * 1000, message});
            return;
        }
        handleControl(message, now);
        return;
    }
    queueOut(kNak);
}

// The second byte tells a request (get) from a set. Gets are answered from current state; sets
// change state and echo the value set.
void EmulatedAccessPoint::handleControl(const QByteArray &message, qint64 now)
{
    const auto *p = bytesOf(message);
    const int length = message.size();
    const bool request = p[1] == 0x20;
    const unsigned item = readLE16(p + 2);

    if (request) {
        if (item == kFirmwareVersion) {
            // The firmware version takes a one-byte selector, 0 for boot and 1 for application,
            // which the reply echoes in front of the version.
            if (length != 5 || p[4] > 1) {
                queueOut(kNak);
                return;
            }
            const unsigned v = p[4] == 0 ? ident.bootVersion : ident.appVersion;
            queueOut(reply(item, byte(p[4]) + le16(v)));
            return;
        }
        // Every other get must be exactly the 4-byte head.
        if (length != 4) {
            queueOut(kNak);
            return;
        }
        switch (item) {
        case kDeviceName:
            queueOut(reply(item, ident.name.left(16)));
            return;
        case kSerialNumber:
            queueOut(reply(item, ident.serialNumber.left(16)));
            return;
        case kRunState:
            queueOut(reply(item, byte(running ? 1 : 0)));
            return;
        case kRxFrequency:
            queueOut(reply(item, le32(rxFreq)));
            return;
        case kTxFrequency:
            queueOut(reply(item, le32(txFreq)));
            return;
        case kModulationMode:
            queueOut(reply(item, byte(mode)));
            return;
        case kSquelchLevel:
            queueOut(reply(item, byte(squelch)));
            return;
        case kDeviceStatus:
            // Reuses the status report's value by dropping its 4-byte head.
            queueOut(reply(item, statusReport().mid(4)));
            return;
        case kTransmitState:
            queueOut(reply(item, byte(transmitting ? 1 : 0)));
            return;
        case kTxPowerLevel:
            queueOut(reply(item, le16(unsigned(power) & 0xFFFF)));
            return;
        case kFrequencyRange:
            queueOut(reply(item, le32(ident.lowFrequency) + le32(ident.highFrequency)));
            return;
        default:
            queueOut(kNak);
            return;
        }
    }

    // A set: acknowledged with the item and the value it set.
    switch (item) {
    case kRunState:
        if (length == 5 && p[4] <= 1)
            restartDueUs = -1; // the host's word wins over a restart under way
        if (length == 5 && p[4] == 1) {
            // Only a real start resets the status and audio timers; a repeated start is just
            // acknowledged.
            if (!running) {
                running = true;
                nextStatusUs = now + qint64(statusIntervalMs) * 1000;
                nextAudioUs = now + kAirTickUs;
            }
            queueOut(runStateMessage(1));
            changed.notify_all();
            return;
        }
        // A stop ends any transmission as Stopped, whatever was still buffered.
        if (length == 5 && p[4] == 0) {
            if (transmitting)
                endTransmission(End::Stopped, now);
            running = false;
            queueOut(runStateMessage(0));
            changed.notify_all();
            return;
        }
        // A wrong length or a value above 1 falls through to the NAK.
        break;
    case kRxFrequency:
    case kTxFrequency:
        if (length == 8) {
            const quint32 f = quint32(readLE32(p + 4));
            // In combined mode both frequencies take the value and the answer uses the combined
            // item.
            if (combinedFrequency) {
                rxFreq = txFreq = f;
                queueOut(reply(kTxRxFrequency, le32(f)));
            } else {
                (item == kRxFrequency ? rxFreq : txFreq) = f;
                queueOut(reply(item, le32(f)));
            }
            return;
        }
        break;
    case kModulationMode:
        if (length == 5) {
            mode = p[4];
            queueOut(reply(item, byte(mode)));
            return;
        }
        break;
    case kSquelchLevel:
        if (length == 5) {
            // Signed, so a byte of 0xB3 reads back as -77.
            squelch = static_cast<signed char>(p[4]);
            queueOut(reply(item, byte(squelch)));
            return;
        }
        break;
    case kTxPowerLevel:
        if (length == 6) {
            power = static_cast<qint16>(readLE16(p + 4));
            queueOut(reply(item, le16(unsigned(power) & 0xFFFF)));
            return;
        }
        break;
    default:
        break;
    }
    queueOut(kNak);
}

// Headers are ignored while the device is stopped.
void EmulatedAccessPoint::handleHeader(const QByteArray &message, qint64 now)
{
    if (!running)
        return;
    // Decided once per header; the outcome covers the frames that follow until a last frame.
    droppingFrames = droppedHeaders.hits();
    if (droppingFrames)
        return;
    if (transmitting && queueHeaders) {
        // Waits in the buffer, behind the frames of the transmission on the air.
        buffer.append(message);
        lastActivityUs = now;
        return;
    }
    // Otherwise a new header cuts off the current transmission as Superseded.
    if (transmitting)
        endTransmission(End::Superseded, now);
    startTransmission(message, now);
}

// Queues, in order, the transmitter-on report, the header notice and a data request. The notice is
// the header with its second byte set to 0x60; Altered also flips the low bit of MY's last byte.
void EmulatedAccessPoint::startTransmission(const QByteArray &header, qint64 now)
{
    transmitting = true;
    current = Transmission();
    current.header = header;
    current.startUs = now;
    if (!lostOnReports.hits())
        queueOut(kTransmitOn);
    if (headerNotice != HeaderNotice::None) {
        QByteArray notice = header;
        notice[1] = char(0x60);
        if (headerNotice == HeaderNotice::Altered)
            notice[kMyLast] = char(notice[kMyLast] ^ 0x01);
        // noticeCount advances for every transmission, including those whose notice is withheld.
        bool goes = noticeCount++ % noticeEvery == 0;
        if (noticesBeforeWithheld > 0) {
            --noticesBeforeWithheld;
        } else if (noticesWithheld > 0) {
            --noticesWithheld;
            goes = false;
        }
        if (goes && noticeDelayMs > 0)
            lateOut.append({now + qint64(noticeDelayMs) * 1000, notice});
        else if (goes)
            queueOut(notice);
    }
    if (dataRequests)
        queueOut(kDataRequest);
    nextAirUs = now + kAirTickUs;
    lastActivityUs = now;
    changed.notify_all();
}

// While dropping, frames are discarded up to and including the last one. Frames outside a
// transmission are ignored. Frames arriving with the buffer full count as dropped.
void EmulatedAccessPoint::handleVoice(const QByteArray &message, qint64 now)
{
    if (droppingFrames) {
        droppingFrames = !isLastFrame(message);
        return;
    }
    if (!transmitting)
        return;
    if (bufferedFrameCount() >= bufferSize) {
        ++current.dropped;
        return;
    }
    buffer.append(message);
    lastActivityUs = now;
}

int EmulatedAccessPoint::bufferedFrameCount() const
{
    int frames = 0;
    for (const QByteArray &m : buffer)
        frames += !isHeaderMessage(m);
    return frames;
}

// Moves one message per tick from the buffer onto the air. It also handles the run-state report
// and restart faults and times out a silent transmission.
void EmulatedAccessPoint::airTick(qint64 now)
{
    // endTransmission keeps this queued header and starts its transmission at once.
    if (!buffer.isEmpty() && isHeaderMessage(buffer.first())) {
        // A queued header with no end before it: it starts its transmission now.
        endTransmission(End::Superseded, now);
        return;
    }
    if (!buffer.isEmpty()) {
        const QByteArray frame = buffer.takeFirst();
        current.frames.append(frame);
        lastActivityUs = now;
        if (runStateReportFrames > 0 && current.frames.size() >= runStateReportFrames) {
            runStateReportFrames = 0;
            queueOut(runStateReport());
        }
        if (restartFrames > 0 && current.frames.size() >= restartFrames) {
            restartFrames = 0;
            restartNow(now);
            return;
        }
        if (isLastFrame(frame)) {
            if (restartEnds > 0 && --restartEnds == 0) {
                // Its stop reported in place of the transmitter-off.
                endTransmission(End::LastFrame, now, false);
                restartNow(now);
                return;
            }
            endTransmission(End::LastFrame, now);
            if (dataRequests && requestAfterLastFrame && running)
                queueOut(kDataRequest);
            return;
        }
    } else if (now - lastActivityUs >= qint64(transmitTimeoutMs) * 1000) {
        endTransmission(End::TimedOut, now);
        return;
    }
    if (dataRequests && bufferedFrameCount() < bufferSize)
        queueOut(kDataRequest);
    // Keeps a fixed cadence; if the thread fell more than a tick behind, it resyncs instead of
    // airing a burst.
    nextAirUs += kAirTickUs;
    if (nextAirUs <= now)
        nextAirUs = now + kAirTickUs;
    changed.notify_all();
}

// The cleared buffer means nothing of the old transmission airs after the start. runTimers
// completes the start at restartDueUs, unless a host run-state set cancels it first.
void EmulatedAccessPoint::restartNow(qint64 now)
{
    // A reset: nobody asked for the stop, and the start follows by itself.
    if (transmitting)
        endTransmission(End::Stopped, now, restartOffReport);
    buffer.clear();
    running = false;
    queueOut(runStateMessage(0));
    restartDueUs = now + qint64(restartGapMs) * 1000;
    changed.notify_all();
}

// Buffered frames are dropped and counted. When the end is neither Stopped nor HungUp, dropping
// stops at a queued header, which then starts at once.
void EmulatedAccessPoint::endTransmission(End how, qint64 now, bool offReport)
{
    current.end = how;
    current.endUs = now;
    // What this transmission still held is lost; a queued header and what
    // follows it go on, unless the device stops.
    const bool goesOn = how != End::Stopped && how != End::HungUp;
    while (!buffer.isEmpty() && !(goesOn && isHeaderMessage(buffer.first()))) {
        if (!isHeaderMessage(buffer.first()))
            ++current.dropped;
        buffer.removeFirst();
    }
    done.append(current);
    current = Transmission();
    transmitting = false;
    // The off report is skipped after a hang-up, when the caller suppresses it, when off reports
    // are disabled, or when the loss fault hits.
    if (how != End::HungUp && offReport && transmitterOffReports && !lostOffReports.hits())
        queueOut(kTransmitOff);
    if (!buffer.isEmpty())
        startTransmission(buffer.takeFirst(), now);
    changed.notify_all();
}

// Always a report (type 1). runStateMessage uses type 1 only under the run-state-as-report habit.
QByteArray EmulatedAccessPoint::runStateReport() const
{
    return controlMessage(1, kRunState, byte(running ? 1 : 0));
}

QByteArray EmulatedAccessPoint::runStateMessage(int state) const
{
    return controlMessage(runStateAsReport ? 1 : 0, kRunState, byte(state));
}

// room = bufferSize - buffered frames + extra, clamped to one byte. For example, a size of 20 with
// 5 buffered and extra 10 reports 25.
QByteArray EmulatedAccessPoint::statusReport(int extra) const
{
    const bool receiving = injection != nullptr;
    const int room = qBound(0, bufferSize - bufferedFrameCount() + extra, 255);
    return controlMessage(1, kDeviceStatus,
                          byte(receiving ? receiveRssi : idleRssi)
                              + byte(receiving ? 1 : idleSquelch) + byte(room));
}

// Fires in a fixed order: delayed controls earliest first, late notices, restart completion, the
// air tick, the status report, the audio request, then due injected messages.
void EmulatedAccessPoint::runTimers(qint64 now)
{
    for (;;) {
        int first = -1;
        for (int i = 0; i < scheduled.size(); ++i) {
            if (scheduled.at(i).dueUs <= now
                && (first < 0 || scheduled.at(i).dueUs < scheduled.at(first).dueUs))
                first = i;
        }
        if (first < 0)
            break;
        const QByteArray m = scheduled.takeAt(first).bytes;
        handleControl(m, now);
    }
    for (int i = 0; i < lateOut.size();) {
        if (lateOut.at(i).dueUs <= now)
            queueOut(lateOut.takeAt(i).bytes);
        else
            ++i;
    }
    if (restartDueUs >= 0 && now >= restartDueUs) {
        restartDueUs = -1;
        running = true;
        nextStatusUs = now + qint64(statusIntervalMs) * 1000;
        nextAudioUs = now + kAirTickUs;
        queueOut(runStateMessage(1));
        changed.notify_all();
    }
    if (transmitting && now >= nextAirUs)
        airTick(now);
    if (running && now >= nextStatusUs) {
        ++statusReportsSent;
        // The first report after setExtraRoomReports has statusReportsSent 1, so (1 - 1) % every
        // is 0 and it carries the extra room.
        const bool extra = extraRoomEvery > 0 && (statusReportsSent - 1) % extraRoomEvery == 0;
        queueOut(statusReport(extra ? extraRoom : 0));
        if (dataRequests && requestWithReports && bufferedFrameCount() < bufferSize)
            queueOut(kDataRequest);
        nextStatusUs += qint64(statusIntervalMs) * 1000;
        if (nextStatusUs <= now)
            nextStatusUs = now + qint64(statusIntervalMs) * 1000;
    }
    if (running && audioRequests && now >= nextAudioUs) {
        queueOut(QByteArray::fromHex("32A0") + QByteArray(48, '\0'));
        nextAudioUs += kAirTickUs;
        if (nextAudioUs <= now)
            nextAudioUs = now + kAirTickUs;
    }
    // Catches up: if the thread woke late, every injected message already due goes out in this
    // pass.
    while (injection && now >= injection->dueUs) {
        queueOut(injection->messages.at(injection->next++));
        if (injection->next >= injection->messages.size()) {
            injection.reset();
            changed.notify_all();
        } else {
            injection->dueUs += kAirTickUs;
        }
    }
}

// Earliest pending time, or -1 when nothing is pending. Pending output gives 0, so ppoll returns
// at once.
qint64 EmulatedAccessPoint::nextDeadline() const
{
    qint64 d = -1;
    auto take = [&d](qint64 t) {
        if (d < 0 || t < d)
            d = t;
    };
    for (const Scheduled &s : scheduled)
        take(s.dueUs);
    for (const Scheduled &s : lateOut)
        take(s.dueUs);
    if (transmitting)
        take(nextAirUs);
    if (restartDueUs >= 0)
        take(restartDueUs);
    if (running)
        take(nextStatusUs);
    if (running && audioRequests)
        take(nextAudioUs);
    if (injection)
        take(injection->dueUs);
    if (!outQueue.isEmpty())
        take(0);
    return d;
}

// Only appends; callers hold the lock, and writing is left to flushOut.
void EmulatedAccessPoint::queueOut(const QByteArray &bytes)
{
    outQueue.append(bytes);
}

// Only the device thread writes, so the order of outQueue is the wire order.
void EmulatedAccessPoint::flushOut()
{
    for (;;) {
        QByteArray bytes;
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (outQueue.isEmpty() || masterFd < 0)
                return;
            bytes = outQueue.takeFirst();
        }
        const qint64 t = nowUs();
        writeAll(bytes);
        std::lock_guard<std::mutex> lock(mutex);
        Message m;
        m.timeUs = t;
        m.bytes = bytes;
        sent.append(m);
        changed.notify_all();
    }
}

// Splits the message into pieces at the configured offsets, or after every byte, with an optional
// pause between pieces. For example, offsets {3, 3, 50} on a 10-byte message give cuts 3 and 10;
// the repeated 3 is skipped by the cut <= pos check.
void EmulatedAccessPoint::writeAll(const QByteArray &bytes)
{
    WriteSplit s;
    {
        std::lock_guard<std::mutex> lock(mutex);
        s = split;
    }
    QList<int> cuts;
    if (s.byteByByte) {
        for (int i = 1; i < bytes.size(); ++i)
            cuts.append(i);
    } else {
        for (int c : s.offsets)
            if (c > 0 && c < bytes.size())
                cuts.append(c);
        std::sort(cuts.begin(), cuts.end());
    }
    cuts.append(bytes.size());
    int pos = 0;
    for (int cut : cuts) {
        if (cut <= pos)
            continue;
        if (pos > 0 && s.pauseUs > 0)
            usleep(useconds_t(s.pauseUs));
        while (pos < cut) {
            ssize_t n = ::write(masterFd, bytes.constData() + pos, size_t(cut - pos));
            if (n > 0) {
                pos += int(n);
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && errno == EAGAIN) {
                // Nobody reads the slave: wait a little, then give the rest up.
                pollfd pfd = {masterFd, POLLOUT, 0};
                if (poll(&pfd, 1, 200) > 0 && (pfd.revents & POLLOUT))
                    continue;
            }
            // Any other error, or no room within 200 ms, abandons the rest of this message.
            // flushOut still records it as sent.
            return;
        }
    }
}
