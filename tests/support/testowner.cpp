/*
 * Stands in for the main window in worker tests and builds the fixtures around it. The TestOwner
 * answers the worker's owner queries from mutex-guarded text and atomics, because the worker
 * thread reads them. It records each report slot by name, in arrival order, on the test thread,
 * and with followStates or windowPrompts on it also moves its state and asks for prompts.
 * WorkerFixture starts the emulator, the name server and the worker thread in that order, and
 * knows earlier work is done through marker messages and a blocking call into the worker thread.
 */
#include "testowner.h"

#include "slowdatatext.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QMutexLocker>
#include <QTest>

// ---- TestOwner ----------------------------------------------------------------

TestOwner::TestOwner(QObject *parent)
    : QObject(parent)
{
}

// Called from the worker thread, hence the atomics; the count lets a test check how many times the
// worker registered.
void TestOwner::setWorker(TarnwickWorker *worker)
{
    registered = worker;
    ++setWorkerCount;
}

QString TestOwner::ownerCallsign() const
{
    QMutexLocker lock(&textMutex);
    return callsign;
}

QString TestOwner::ownerConnectedTo() const
{
    QMutexLocker lock(&textMutex);
    return connectedTo;
}

// The hook runs in the caller's thread under hookMutex before the flag is read, so
// setStopRequestReadHook waits for a running hook to return; an empty function is skipped.
bool TestOwner::ownerStopPlaybackRequested() const
{
    {
        QMutexLocker lock(&hookMutex);
        if (stopRequestReadHook)
            stopRequestReadHook();
    }
    return stopPlaybackRequested;
}

void TestOwner::setStopRequestReadHook(const std::function<void()> &hook)
{
    QMutexLocker lock(&hookMutex);
    stopRequestReadHook = hook;
}

void TestOwner::setCallsign(const QString &text)
{
    QMutexLocker lock(&textMutex);
    callsign = text;
}

void TestOwner::setConnectedTo(const QString &text)
{
    QMutexLocker lock(&textMutex);
    connectedTo = text;
}

// Scans every report in arrival order and keeps the argument lists of those with this name; test
// thread only, as received has no lock.
QList<QVariantList> TestOwner::reports(const QString &name) const
{
    QList<QVariantList> out;
    for (const Report &r : received)
        if (r.name == name)
            out << r.args;
    return out;
}

int TestOwner::count(const QString &name) const
{
    int n = 0;
    for (const Report &r : received)
        n += r.name == name ? 1 : 0;
    return n;
}

// qWaitFor runs the event loop while polling, which is what lets the queued reports arrive; false
// when fewer than n have come within timeoutMs.
bool TestOwner::waitFor(const QString &name, int n, int timeoutMs)
{
    return QTest::qWaitFor([&] { return count(name) >= n; }, timeoutMs);
}

bool TestOwner::waitForReport(const QString &name, const QVariantList &args, int timeoutMs)
{
    // Matches only when the whole argument list compares equal, element by element.
    return QTest::qWaitFor([&] { return reports(name).contains(args); }, timeoutMs);
}

// The report is appended before reported is emitted, so a listener already finds it in received.
void TestOwner::record(const QString &name, const QVariantList &args)
{
    received.append({name, args});
    emit reported(name);
}

void TestOwner::openDeviceFailedSlot(QString message)
{
    record(QStringLiteral("openDeviceFailedSlot"), {message});
}
void TestOwner::openDeviceSucceededSlot()
{
    // With followStates on, a successful open sets uiState to 3, the value unlink() later checks
    // for.
    if (followStates)
        uiState = 3;
    record(QStringLiteral("openDeviceSucceededSlot"));
}
void TestOwner::getDeviceInfoFailedSlot() { record(QStringLiteral("getDeviceInfoFailedSlot")); }

void TestOwner::updateDeviceInfoSlot(QString name, QString serial, QString boot, QString app,
                                     QString ftdi, QString start, QString end)
{
    record(QStringLiteral("updateDeviceInfoSlot"), {name, serial, boot, app, ftdi, start, end});
}

void TestOwner::finishedPlayingSembraFileSlot() { record(QStringLiteral("finishedPlayingSembraFileSlot")); }
void TestOwner::finishedPlayingDVRecFileSlot() { record(QStringLiteral("finishedPlayingDVRecFileSlot")); }

void TestOwner::invalidDVRecFileSlot(QString message)
{
    record(QStringLiteral("invalidDVRecFileSlot"), {message});
}

void TestOwner::updateCallsignDisplaySlot(QString mycall, QString mysuffix, QString urcall,
                                          QString rpt1, QString rpt2)
{
    record(QStringLiteral("updateCallsignDisplaySlot"), {mycall, mysuffix, urcall, rpt1, rpt2});
}

void TestOwner::updateStatusMessageSlot(QString message)
{
    record(QStringLiteral("updateStatusMessageSlot"), {message});
}

void TestOwner::cleanupFromGatewayDisconnectSlot()
{
    // A disconnect clears the connected-to text and returns uiState to 3, as a successful open
    // does.
    if (followStates) {
        setConnectedTo(QString());
        uiState = 3;
    }
    record(QStringLiteral("cleanupFromGatewayDisconnectSlot"));
}

void TestOwner::stoppedRecordingDVRecFileSlot() { record(QStringLiteral("stoppedRecordingDVRecFileSlot")); }

void TestOwner::recordingFailedSlot(QString message)
{
    record(QStringLiteral("recordingFailedSlot"), {message});
}

void TestOwner::playRequestDoneSlot(QString dvfilenameprefix)
{
    record(QStringLiteral("playRequestDoneSlot"), {dvfilenameprefix});
}

void TestOwner::deviceHungUpSlot()
{
    record(QStringLiteral("deviceHungUpSlot"), {});
}

void TestOwner::dstarGatewayLoginCompleteSlot(QString gwcallsign, char gwmodule, bool cantransmit)
{
    if (windowPrompts) {
        // The text is cut or padded with spaces to exactly 20 bytes and copied into the member
        // buffer, whose 21st byte stays zero, because the play request carries only the buffer's
        // address and must outlive this slot; e.g. "TWGW1" and 'B' give "Linked to TWGW1 B" plus
        // three spaces.
        const QByteArray text = ("Linked to " + gwcallsign.toLocal8Bit() + ' ' + gwmodule).leftJustified(20, ' ', true);
        std::memcpy(linkText, text.constData(), 20);
        emit startPlayingDVFileSignal(cantransmit ? QStringLiteral("remotesystemlinked")
                                                  : QStringLiteral("remotesystemlinkedro"),
                                      linkText, true);
    }
    if (followStates) {
        uiState = 5;
        // Example: "TWGW1", 'B' and no transmit right give "TWGW1 B R/O".
        setConnectedTo(gwcallsign + QLatin1Char(' ') + QLatin1Char(gwmodule)
                       + (cantransmit ? QString() : QStringLiteral(" R/O")));
    }
    // The module is stored as a char QVariant, so waitForReport has to pass it the same way to
    // match.
    record(QStringLiteral("dstarGatewayLoginCompleteSlot"),
           {gwcallsign, QVariant::fromValue(gwmodule), cantransmit});
}

void TestOwner::dstarConnectionStateChangedSlot(int newstate, QString msg)
{
    // The unlinked prompt's text is 20 characters, space padded, like the linked one.
    if (windowPrompts && newstate == 1)
        emit startPlayingDVFileSignal(QStringLiteral("remotesystemunlinked"), "Unlinked            ", true);
    // State 1 is the change unlink() counts as the link going down; state 6 sets uiState to 5
    // without touching the connected-to text.
    if (followStates && newstate == 1) {
        uiState = 3;
        setConnectedTo(QString());
    } else if (followStates && newstate == 6) {
        uiState = 5;
    }
    record(QStringLiteral("dstarConnectionStateChangedSlot"), {newstate, msg});
}

void TestOwner::setUIStateSlot(int newstate)
{
    if (followStates) {
        uiState = newstate;
        // Any state of 4 or more clears the connected-to text.
        if (newstate >= 4)
            setConnectedTo(QString());
    }
    record(QStringLiteral("setUIStateSlot"), {newstate});
}
void TestOwner::rxPowerChangedSlot(int level) { record(QStringLiteral("rxPowerChangedSlot"), {level}); }

void TestOwner::updateLCDClockStateSlot(bool transmittingtogateway, bool receivingfromaccesspoint,
                                        bool devicetransmitting, bool receivingfromgateway,
                                        bool processinglocalrfcommand)
{
    record(QStringLiteral("updateLCDClockStateSlot"),
           {transmittingtogateway, receivingfromaccesspoint, devicetransmitting, receivingfromgateway,
            processinglocalrfcommand});
}

void TestOwner::dstarGatewayListUnavailableSlot()
{
    record(QStringLiteral("dstarGatewayListUnavailableSlot"));
}

void TestOwner::dstarNSTextMessageReceivedSlot(QString *message)
{
    // The slot owns the string: a null pointer is recorded as an empty text, and the pointer is
    // deleted either way, since deleting null does nothing.
    record(QStringLiteral("dstarNSTextMessageReceivedSlot"), {message ? *message : QString()});
    delete message;
}

void TestOwner::dstarTextMessageReceivedSlot(QString *msg)
{
    record(QStringLiteral("dstarTextMessageReceivedSlot"), {msg ? *msg : QString()});
    delete msg;
}

radioheader_t radioHeader(const QString &mycall, const QByteArray &ur)
{
    // Starts from the emulator's test header for mycall and writes ur into the 8-byte UR field;
    // the CRC is recomputed afterwards because a field changed.
    radioheader_t h = EmulatedAccessPoint::testHeader(mycall);
    dstar::putField(h.ur, 8, ur);
    setHeaderCRC(&h, false);
    return h;
}

namespace {

QByteArray take(quix_t *m)
{
    // Takes a message allocated with new[]: copies its messageLength bytes, then frees it, so
    // callers get a value and nothing is left to free.
    const QByteArray bytes(reinterpret_cast<const char *>(m), quix::messageLength(m));
    delete[] m;
    return bytes;
}

} // namespace

QByteArray radioHeaderMessage(const radioheader_t &header, quint16 streamId)
{
    return take(quix::headerMessage(streamId, quix::kHeaderSequence, header));
}

QByteArray radioVoiceMessage(const voiceframe_t &frame, int position, quint16 streamId)
{
    // The position is passed as both of the message's sequence values.
    return take(quix::voiceMessage(streamId, uchar(position), uchar(position), frame));
}

QByteArray transmissionMy(const EmulatedAccessPoint::Transmission &t)
{
    // Skips a 6-byte message prefix, 3 flag bytes and three 8-byte callsign fields, so MY is the 8
    // bytes from offset 6 + 3 + 24 = 33.
    return t.header.mid(6 + 3 + 3 * 8, 8);
}

QByteArray transmissionText(const EmulatedAccessPoint::Transmission &t)
{
    QList<voiceframe_t> frames;
    for (const QByteArray &m : t.frames) {
        voiceframe_t f;
        // Each message must hold the 6-byte prefix and a whole voice frame; a single shorter
        // message makes the result empty rather than decoding part of the transmission.
        if (m.size() < 6 + int(sizeof f))
            return QByteArray();
        std::memcpy(&f, m.constData() + 6, sizeof f);
        frames << f;
    }
    return slowDataText(frames);
}

QStringList linesStartingWith(const QStringList &lines, const QStringList &prefixes)
{
    QStringList out;
    for (const QString &l : lines)
        for (const QString &p : prefixes)
            if (l.startsWith(p)) {
                out << l;
                // The break adds a line once even when several prefixes match it; lines keep their
                // order.
                break;
            }
    return out;
}

bool waitForLine(StdoutCapture &out, const QString &line, int timeoutMs, bool prefix)
{
    return QTest::qWaitFor([&] {
        // The captured lines are re-read at each poll, so lines written while waiting count.
        const QStringList lines = out.lines();
        for (const QString &l : lines)
            if (prefix ? l.startsWith(line) : l == line)
                return true;
        return false;
    }, timeoutMs);
}

// ---- the queue-warning trap -----------------------------------------------------

namespace {

QMutex trapMutex;
QStringList trapped;
QtMessageHandler previousHandler = nullptr;
bool trapInstalled = false;

// Collects each message carrying the queue text, then hands every message on to the handler
// installed before, so the output still appears.
void trapHandler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (message.contains(QLatin1String("Cannot queue arguments"))) {
        QMutexLocker lock(&trapMutex);
        trapped << message;
    }
    if (previousHandler)
        previousHandler(type, context, message);
}

} // namespace

void trapQueueWarnings()
{
    QMutexLocker lock(&trapMutex);
    // A second install would make previousHandler the trap itself and every message would recurse;
    // the flag, read under the lock, keeps it to one install per process.
    if (trapInstalled)
        return;
    trapInstalled = true;
    previousHandler = qInstallMessageHandler(trapHandler);
}

QStringList queueWarnings()
{
    QMutexLocker lock(&trapMutex);
    return trapped;
}

// ---- WorkerFixture --------------------------------------------------------------

namespace {

AppLogFile &processLog()
{
    // Built once on first use, shared by every fixture in the process, and never deleted.
    static AppLogFile *log = new AppLogFile;
    return *log;
}

} // namespace

WorkerFixture::WorkerFixture(const QString &nameServerAddress)
    : log(processLog())
    , ns(QHostAddress(nameServerAddress))
{
    // Two listed gateways by default; tests change the list before start().
    gateways = {{"TWK1", "10.0.0.1"}, {"TWK2", "10.0.0.2"}};
}

WorkerFixture::~WorkerFixture()
{
    stop();
}

bool WorkerFixture::start()
{
    // Trapping first means warnings raised while the worker starts are caught too.
    trapQueueWarnings();
    if (!ap.start())
        return false;
    ns.setReply(FakeNameServer::nsupdatePacket(gateways));
    if (!ns.start())
        return false;
    // Both variables are set before the worker thread starts; the serial value pairs the
    // emulator's port with the FTDI serial as "port=serial".
    qputenv("TARNWICK_SERIAL_PORTS", (port() + QLatin1Char('=') + ftdiSerial).toLocal8Bit());
    qputenv("TARNWICK_NAME_SERVER", ns.hostAndPort());
    owner.setCallsign(callsign);
    thread = new TarnwickWorkerThread(&owner, &log);
    thread->start(QThread::InheritPriority);
    worker = thread->waitForWorker();
    // A false return here leaves the thread set, so stop() still ends and frees it.
    if (!worker)
        return false;
    owner.connectWorkerReports(worker);
    owner.setFtdiDeviceList(worker->getFTDIDeviceList());
    return true;
}

void WorkerFixture::stop()
{
    // Without a thread this does nothing, which lets the destructor run after a failed or absent
    // start and makes a second stop harmless.
    if (!thread)
        return;
    thread->stop();
    thread->wait();
    delete thread;
    thread = nullptr;
    worker = nullptr;
}

void WorkerFixture::requestOpen(const QString &portName)
{
    emit owner.dvFrequencyChangedSignal(frequency);
    emit owner.openDeviceSignal(portName, callsign, version);
}

bool WorkerFixture::openDevice()
{
    // Failures already recorded are counted first, so only a failure of this open makes it return
    // false.
    const int failed = owner.count(QStringLiteral("openDeviceFailedSlot"))
        + owner.count(QStringLiteral("getDeviceInfoFailedSlot"));
    requestOpen(port());
    sync();
    if (owner.count(QStringLiteral("openDeviceFailedSlot"))
            + owner.count(QStringLiteral("getDeviceInfoFailedSlot")) > failed)
        return false;
    return ap.waitForRunning(true, 5000);
}

bool WorkerFixture::sendFromDevice(StdoutCapture &out, const QByteArray &messages)
{
    // Counting the marker lines already captured tells this marker apart from earlier ones.
    const int before = int(out.lines().count(markerLine()));
    ap.sendRaw(messages + QByteArray::fromHex("03e000"));
    const bool seen =
        QTest::qWaitFor([&] { return out.lines().count(markerLine()) > before; }, 10000);
    // The messages before the marker were queued to the worker before it was logged.
    sync();
    return seen;
}

bool WorkerFixture::settle(int timeoutMs)
{
    // The transmitter's state is the reader thread's (an atomic).
    const bool quiet = QTest::qWaitFor([&] {
        // All three must be idle at the same poll; the worker's flag is read from the test thread
        // here.
        return !ap.isTransmitting() && !ap.isInjecting()
            && !TarnwickWorkerTestAccess::deviceTransmitting(worker);
    }, timeoutMs);
    if (!quiet)
        return false;
    // With the emulator stopped no marker can come back, so draining the worker thread is all
    // there is to wait for.
    if (!ap.isRunning()) {
        sync();
        return true;
    }
    // The reader handles the marker after the transmitter's off and the
    // status reports before it; the worker then finishes what it had.
    StdoutCapture out;
    // An empty message list sends just the marker.
    return sendFromDevice(out, QByteArray());
}

void WorkerFixture::inWorker(const std::function<void(TarnwickWorker *)> &fn)
{
    TarnwickWorker *w = worker;
    // BlockingQueuedConnection holds the test thread until fn has returned in the worker thread,
    // which is why fn can be captured by reference; called from the worker thread itself it would
    // deadlock. sendPostedEvents then delivers the reports the worker queued meanwhile.
    QMetaObject::invokeMethod(w, [w, &fn] { fn(w); }, Qt::BlockingQueuedConnection);
    QCoreApplication::sendPostedEvents();
}

// ---- RelayFixture ---------------------------------------------------------------

RelayFixture::RelayFixture(const QString &base)
    : f(base + QStringLiteral(".1"))
    , gw1(QHostAddress(base + QStringLiteral(".2")))
    , gw2(QHostAddress(base + QStringLiteral(".3")))
{
    // Each gateway is listed at the address its fake listens on, beside the name server on .1.
    f.gateways = {{"TWGW1", (base + QStringLiteral(".2")).toLatin1()},
                  {"TWGW2", (base + QStringLiteral(".3")).toLatin1()}};
}

bool RelayFixture::start()
{
    // Well inside the client's patience with a silent gateway.
    gw1.setKeepaliveInterval(1000);
    gw2.setKeepaliveInterval(1000);
    if (!gw1.start() || !gw2.start())
        return false;
    // Following must be on before start so that the open already moves uiState.
    f.owner.setFollowStates(true);
    return f.start() && f.openDevice();
}

bool RelayFixture::radio(StdoutCapture &out, const QByteArray &ur, const QString &mycall)
{
    // The transmission is a header and a single end frame at position 1, with the dispatcher
    // marker sent after them.
    return f.sendFromDevice(out, radioHeaderMessage(radioHeader(mycall, ur))
                                     + radioVoiceMessage(dstar::kEndFrame, 1));
}

bool RelayFixture::link(StdoutCapture &out, const QByteArray &ur)
{
    const int logins = f.owner.count(QStringLiteral("dstarGatewayLoginCompleteSlot"));
    // Counting logins first means only a login caused by this command passes; uiState 5 is what
    // followStates sets at a login.
    return radio(out, ur) && f.owner.waitFor(QStringLiteral("dstarGatewayLoginCompleteSlot"), logins + 1)
        && f.owner.ownerUiState() == 5;
}

bool RelayFixture::unlink(StdoutCapture &out)
{
    int downs = 0;
    const auto countDowns = [&] {
        int n = 0;
        for (const QVariantList &r : f.owner.reports(QStringLiteral("dstarConnectionStateChangedSlot")))
            n += r.value(0).toInt() == 1 ? 1 : 0;
        return n;
    };
    downs = countDowns();
    // UR "       U" is seven spaces and U; success needs a new change to state 1 within 10 seconds
    // and uiState back at 3.
    return radio(out, "       U") && QTest::qWaitFor([&] { return countDowns() > downs; }, 10000)
        && f.owner.ownerUiState() == 3;
}

radioheader_t RelayFixture::streamHeader(const char *my, const char *rpt1, const char *rpt2)
{
    radioheader_t h;
    // The flags are zeroed explicitly; the rest is filled field by field and the CRC set last.
    h.flag1 = h.flag2 = h.flag3 = 0;
    dstar::putField(h.rpt2, 8, rpt2);
    dstar::putField(h.rpt1, 8, rpt1);
    dstar::putField(h.ur, 8, dstar::kCQCQCQ);
    dstar::putField(h.my, 8, my);
    dstar::putField(h.mysuffix, 4, "GW");
    setHeaderCRC(&h, false);
    return h;
}

bool RelayFixture::fromGateway(StdoutCapture &out, FakeGateway &gw, const QList<QByteArray> &datagrams,
                               int intervalMs)
{
    const int before = int(out.lines().count(gatewayMarkerLine()));
    // A framed datagram of type 1 with no payload, which the client logs as gatewayMarkerLine;
    // when streaming, it goes last in the same stream.
    const QByteArray marker = FakeGateway::framed(1, QByteArray());
    if (intervalMs > 0) {
        gw.sendStream(datagrams + QList<QByteArray>{marker}, intervalMs);
    } else {
        for (const QByteArray &d : datagrams)
            gw.send(d);
        gw.send(marker);
    }
    // The wait grows with the stream: 20 datagrams 20 ms apart give 10000 + 400 = 10400 ms.
    const int timeout = 10000 + int(datagrams.size()) * intervalMs;
    const bool seen =
        QTest::qWaitFor([&] { return out.lines().count(gatewayMarkerLine()) > before; }, timeout);
    // sync then lets the worker thread finish what was queued to it before the marker's line was
    // logged.
    f.sync();
    return seen;
}
