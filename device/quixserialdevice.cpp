#include "quixserialdevice.h"

#include "framing.h"
#include "posixserialport.h"

#include <QDeadlineTimer>
#include <QTextStream>

#include <cstring>

namespace {

// Keep-alive pacing: one every 50 status reports that find the link idle.
int idleStatusCountdown = 50;

// The process-wide counter of the voice trace.
int traceCounter = 0;

// A voice message that ends its transmission.
bool isLastFrame(const quix_t *m)
{
    return quix::messageLength(m) == quix::kVoiceMessageLength
        && ((m[4] & dstar::kLastFrameFlag) || dstar::isEndFrame(reinterpret_cast<const voiceframe_t *>(m + 6)));
}

// A header for the radio: what the device's header notices confirm.
bool isRadioHeader(const quix_t *m)
{
    return framedType(m) == quix::TypeStream && framedLength(m) == quix::kHeaderMessageLength;
}

bool isVoiceMessage(const quix_t *m)
{
    return framedType(m) == quix::TypeVoice && quix::messageLength(m) == quix::kVoiceMessageLength;
}

QDeadlineTimer deadline(unsigned long ms)
{
    if (ms == ULONG_MAX)
        return QDeadlineTimer(QDeadlineTimer::Forever);
    return QDeadlineTimer(qint64(ms));
}

} // namespace

QuixSerialDevice::QuixSerialDevice(AppLogFile *logFile, QObject *parent, QuixPort *port)
    : QObject(parent)
    , port(port ? port : new PosixSerialPort)
    , logFile(logFile)
{
    std::memset(rxBuffer, 0, sizeof rxBuffer);
    quix::fillIdleCompPacket(idleCompPacket);
    quix::fillSilenceUnCompPacket(silenceUnCompPacket);
    ftdiDeviceList = findFTDIDevices();
}

QuixSerialDevice::~QuixSerialDevice()
{
    close();
    for (QList<quix_t *> *queue : {&rxQueue, &txQueue, &txCompQueue, &txUnCompQueue}) {
        for (quix_t *m : *queue)
            delete[] m;
        queue->clear();
    }
    delete ftdiDeviceList;
}

void QuixSerialDevice::log(const QString &line)
{
    logLine(logFile, line);
}

// ---- port and device ----------------------------------------------------

bool QuixSerialDevice::open(const QString &name, int type, QString *failure)
{
    if (port->isOpen()) {
        // Refused before anything changes: the open session keeps its type, name and bytes.
        const QString reason = currentPortName() + QStringLiteral(" is open");
        log(QStringLiteral("Cannot open com port ") + name + QStringLiteral(": ") + reason);
        if (failure)
            *failure = QStringLiteral("Cannot open ") + PosixSerialPort::devicePath(name)
                       + QStringLiteral(": ") + reason;
        return false;
    }
    deviceType = type;
    {
        QMutexLocker lock(&portNameMutex);
        portName = name;
    }
    resetReceiveBuffer();
    resetCredit();
    int errorCode = 0;
    const QuixPort::OpenResult result = port->open(name, &errorCode);
    if (result != QuixPort::Opened) {
        const QString reason = PosixSerialPort::openFailureReason(name, errorCode);
        if (result == QuixPort::CannotOpen)
            log(QStringLiteral("Cannot open com port ") + name + QStringLiteral(": ") + reason);
        else
            log(QStringLiteral("Cannot set com port parameters for ") + name + QStringLiteral(", error=")
                + QString::number(errorCode) + QStringLiteral(" (") + reason + QStringLiteral(")"));
        if (failure)
            *failure = QStringLiteral("Cannot open ") + PosixSerialPort::devicePath(name)
                       + QStringLiteral(": ") + reason;
        return false;
    }
    log(QStringLiteral("Opened device ") + name);
    hangupReported = false;
    running = false;
    restarting = false;
    stopPending = false;
    startAsked = stopAsked = false;
    transmissionOpen = headerLost = false;
    clearPlayed();
    flushAudioQueues();
    flushTransmitQueue(0);
    forgetSentHeaders(); // the last session's headers will not be on the air
    // Whatever the last session left for the worker belongs to a closed port.
    flushReceiveQueue();
    {
        QMutexLocker lock(&openMutex);
    }
    openCondition.wakeAll(); // the reader starts reading now, not at its next look
    return true;
}

void QuixSerialDevice::close()
{
    flushAudioQueues();
    if (port->isOpen())
        port->close();
    running = false;
    restarting = false;
    resetReceiveBuffer();
    resetCredit();
    endWaits();
}

QString QuixSerialDevice::currentPortName() const
{
    QMutexLocker lock(&portNameMutex);
    return portName;
}

int QuixSerialDevice::read(void *buffer, int maxLength)
{
    return readPort(buffer, maxLength, 0);
}

int QuixSerialDevice::readWait(void *buffer, int maxLength, int waitMs)
{
    return readPort(buffer, maxLength, waitMs);
}

int QuixSerialDevice::readPort(void *buffer, int maxLength, int waitMs)
{
    const int n = port->read(buffer, maxLength, waitMs);
    if (n < 0 && port->isOpen() && port->isHungUp() && !hangupReported.exchange(true))
        portHungUp();
    return n;
}

bool QuixSerialDevice::isOpen() const
{
    return port->isOpen();
}

bool QuixSerialDevice::waitForOpen(unsigned long ms)
{
    QMutexLocker lock(&openMutex);
    if (!port->isOpen())
        openCondition.wait(&openMutex, deadline(ms));
    return port->isOpen();
}

bool QuixSerialDevice::portUsable() const
{
    return port->isOpen() && !port->isHungUp();
}

void QuixSerialDevice::portHungUp()
{
    log(QStringLiteral("Device port ") + currentPortName() + QStringLiteral(" hung up"));
    running = false;
    restarting = false;
    endWaits();
    emit deviceHungUp();
}

void QuixSerialDevice::endWaits()
{
    ++portSession;
    // Each mutex is taken so that a waiter between its test and its wait cannot miss the wake.
    const std::pair<QMutex *, QWaitCondition *> waits[] = {
        {&txQueueMutex, &txEmptyCondition},  {&dataRequestMutex, &dataRequestCondition},
        {&stoppedMutex, &stoppedCondition},  {&rxQueueMutex, &packetCondition},
        {&playedMutex, &playedCondition}};
    for (const auto &wait : waits) {
        QMutexLocker lock(wait.first);
        wait.second->wakeAll();
    }
}

bool QuixSerialDevice::setDebug(bool on)
{
    return debug.exchange(on);
}

void QuixSerialDevice::startDevice()
{
    resetReceiveBuffer();
    uncompSilenceLeft = uncompSilencePackets;
    stopDelayLeft = stopDelayPackets;
    clearPlayed();
    flushAudioQueues();
    // Asked before it goes: the report may come back before the write returns.
    startAsked = true;
    if (!writeAndDelete(quix::runStateCommand(true)))
        startAsked = false;
}

void QuixSerialDevice::stopDevice()
{
    if (deviceType == kAccessPoint) {
        stopAsked = true;
        if (!writeAndDelete(quix::runStateCommand(false)))
            stopAsked = false;
    } else if (running) {
        stopAsked = true;
        stopPending = true;
    } else {
        log(QStringLiteral("FTDI device stop requested while already stopped"));
    }
}

void QuixSerialDevice::resetReceiveBuffer()
{
    QMutexLocker rx(&rxBufferMutex);
    clearHeldBytes();
}

void QuixSerialDevice::clearHeldBytes()
{
    rxCount = 0;
    inSync = true;
    skippedBytes = 0;
}

int QuixSerialDevice::receiveRoom()
{
    QMutexLocker rx(&rxBufferMutex);
    return kRxBufferSize - rxCount;
}

// ---- receiving ------------------------------------------------------------

void QuixSerialDevice::processReceivedBytes(const unsigned char *data, int length)
{
    if (!data || length <= 0)
        return;
    QMutexLocker rx(&rxBufferMutex);
    if (debug) {
        log(QStringLiteral("Read ") + QString::number(length) + QStringLiteral(" bytes"));
        hexDump(data, length);
    }
    // A chunk larger than the free room is taken in slices; after each parse at
    // most one incomplete message stays held, so every slice finds room.
    while (length > 0) {
        int room = kRxBufferSize - rxCount;
        if (room <= 0) {
            log(QStringLiteral("receive buffer full, dropping ") + QString::number(rxCount)
                + QStringLiteral(" bytes"));
            clearHeldBytes();
            room = kRxBufferSize;
        }
        const int n = qMin(length, room);
        std::memcpy(rxBuffer + rxCount, data, size_t(n));
        rxCount += n;
        data += n;
        length -= n;
        parseHeldBytes();
    }
}

void QuixSerialDevice::waitForParse()
{
    QMutexLocker rx(&rxBufferMutex);
}

void QuixSerialDevice::parseHeldBytes()
{
    int ndx = 0;
    int left = rxCount;
    while (left > 1) {
        if (!inSync && !findSync(&ndx, &left))
            break;
        const int length = framedLength(rxBuffer + ndx);
        if (!quix::isAcceptedLength(length)) {
            loseSync(ndx, left);
            skip(&ndx, &left, 1);
            continue;
        }
        if (length > left)
            break;
        if (const int cut = cutShortAt(ndx, length, left)) {
            loseSync(ndx, left);
            skip(&ndx, &left, cut);
            findSync(&ndx, &left);
            continue;
        }
        dispatch(rxBuffer + ndx, length);
        ndx += length;
        left -= length;
    }
    if (ndx > 0 && left > 0)
        std::memmove(rxBuffer, rxBuffer + ndx, size_t(left));
    rxCount = left;
}

// Lost bytes can cut a message short, so that its framing word swallows the
// start of the messages after it. When a complete message is followed by a bad
// framing word and a whole run of good messages starts inside it, the run is
// what the device sent: the distance to it, else 0.
int QuixSerialDevice::cutShortAt(int ndx, int length, int left)
{
    if (left < length + 2 || quix::isAcceptedLength(framedLength(rxBuffer + ndx + length)))
        return 0;
    for (int cut = 1; cut < length; ++cut) {
        if (quix::syncAt(rxBuffer + ndx + cut, left - cut, true) == quix::SyncFound)
            return cut;
    }
    return 0;
}

void QuixSerialDevice::loseSync(int ndx, int left)
{
    // One report for each loss, however many chunks the search takes.
    constexpr int kDumpBytes = 16;
    log(QStringLiteral("AMBE out of sync!  bytesleft=") + QString::number(left)
        + QStringLiteral(" ndx=") + QString::number(ndx));
    hexDump(rxBuffer + ndx, qMin(left, kDumpBytes));
    inSync = false;
    skippedBytes = 0;
}

void QuixSerialDevice::skip(int *ndx, int *left, int count)
{
    *ndx += count;
    *left -= count;
    skippedBytes += count;
}

// Out of step: moves to the next position that starts a run of messages the
// access point sends (the audio requests' framing words among them). Drops what
// cannot start one and keeps the bytes that are too few to tell; true once in step.
bool QuixSerialDevice::findSync(int *ndx, int *left)
{
    for (int p = 0; p < *left; ++p) {
        const unsigned char *at = rxBuffer + *ndx + p;
        const quix::SyncCheck check = quix::syncAt(at, *left - p, false);
        if (check == quix::NoSync)
            continue;
        skip(ndx, left, p);
        if (check == quix::SyncNeedsMore)
            return false;
        log(QStringLiteral("AMBE found next packet ") + QString::number(skippedBytes)
            + QStringLiteral(" bytes away (") + QString::asprintf("%02x:%02x", at[0], at[1])
            + QStringLiteral(")"));
        inSync = true;
        skippedBytes = 0;
        return true;
    }
    skip(ndx, left, *left);
    return false;
}

void QuixSerialDevice::dispatch(const unsigned char *m, int length)
{
    const int type = framedType(m);
    if (quix::isStatusReport(m, length)) {
        handleStatusReport(m);
        passOn(m, length);
    } else if (quix::isDataRequest(m, length)) {
        handleDataRequest(m);
    } else if (quix::isNak(m, length)) {
        log(QStringLiteral("quix NAK"));
    } else if (quix::isRunState(m, length)) {
        handleRunState(m);
    } else if (type == quix::TypeStream && length == quix::kCompAudioLength) {
        if (running) {
            answerCompAudio();
            passOn(m, length);
        }
    } else if (type == quix::TypeUncompAudio && length == quix::kUncompAudioLength) {
        if (running && deviceType != kAccessPoint && answerUnCompAudio())
            passOn(m, length);
    } else {
        passOn(m, length);
    }
}

void QuixSerialDevice::passOn(const unsigned char *message, int length)
{
    quix_t *copy = quix::copyMessage(message, length);
    {
        QMutexLocker lock(&rxQueueMutex);
        rxQueue.append(copy);
    }
    packetCondition.wakeAll();
    emit packetReceived();
}

void QuixSerialDevice::handleStatusReport(const unsigned char *m)
{
    const unsigned rssi = m[4];
    const unsigned squelch = m[5];
    const unsigned room = m[6];
    bool emptied = false;
    {
        QMutexLocker tx(&txQueueMutex);
        // Requests banked before the report vouch for no more than its room.
        deviceRoom = int(room);
        int credit = dataRequestCount.load();
        while (credit > int(room) && !dataRequestCount.compare_exchange_weak(credit, int(room))) {
        }
        const int queued = int(txQueue.size());
        if (room < 50)
            log(QStringLiteral("txq ") + QString::number(queued) + QStringLiteral(" devq ")
                + QString::number(room) + QStringLiteral(" squelch ") + QString::number(squelch)
                + QStringLiteral(" rssi ") + QString::number(rssi));
        if (room == 0) {
            log(QString::asprintf("device tx queue full, tx queue len %d", queued));
        } else if (queued > 0) {
            if (room > 85) {
                for (int i = 0; i < 2 && !txQueue.isEmpty(); ++i)
                    writeAndDelete(txQueue.takeFirst());
            }
            emptied = txQueue.isEmpty();
        } else if (--idleStatusCountdown <= 0) {
            writeAndDelete(quix::keepAlive());
            idleStatusCountdown = 50;
        }
        settleAir(int(room), !txQueue.isEmpty());
    }
    if (emptied)
        txEmptyCondition.wakeAll();
}

void QuixSerialDevice::settleAir(int room, bool queued)
{
    quint64 dropped = 0;
    quint64 upTo = 0;
    {
        QMutexLocker lock(&sentHeadersMutex);
        if (settleUpTo == 0)
            return;
        // Written since the off: a transmission under way (its transmitter-on
        // lost, or a header still on its way at the off); its own off anchors.
        if (streamWrites != writesAtOff) {
            settleUpTo = 0;
            return;
        }
        // Nothing of ours waits here, and the device's buffer holds still
        // between two reports: it airs nothing of what it had. Its data
        // requests, which only bank credit now, tell nothing either way.
        if (queued) {
            roomAfterOff = -1;
            return;
        }
        if (roomAfterOff != room) {
            roomAfterOff = room;
            return;
        }
        while (!sentHeaders.isEmpty() && sentHeaders.first().number <= settleUpTo) {
            sentHeaders.removeFirst();
            ++dropped;
        }
        upTo = settleUpTo;
        if (upTo > offAirHeaders)
            offAirHeaders = upTo;
        settleUpTo = 0;
    }
    if (dropped > 0)
        log(QStringLiteral("Access point idle after transmitter off: headers up to %1 off the air, %2 not reported")
                .arg(upTo)
                .arg(dropped));
}

void QuixSerialDevice::handleDataRequest(const unsigned char *m)
{
    // The value traced is the request's own last byte: nothing past the message is read.
    if (debug)
        printElapsed(QString::asprintf("got dataRequest %d", int(m[3])));
    ++dataRequestsSeen;
    bool credited = false;
    bool emptied = false;
    {
        QMutexLocker tx(&txQueueMutex);
        if (txQueue.isEmpty()) {
            // Banked up to the device's last reported room only: an access point
            // that keeps asking while nothing is queued must not earn a burst
            // larger than its buffer.
            int credit = dataRequestCount.load();
            while (credit < deviceRoom && !dataRequestCount.compare_exchange_weak(credit, credit + 1)) {
            }
            credited = true;
        } else {
            // Written under the queue lock so that no queued message can overtake it.
            writeAndDelete(txQueue.takeFirst());
        }
        emptied = txQueue.isEmpty();
    }
    if (credited) {
        {
            QMutexLocker lock(&dataRequestMutex);
            dataRequestCondition.wakeAll();
        }
        emit dataRequestReceived();
    }
    if (emptied)
        txEmptyCondition.wakeAll();
}

void QuixSerialDevice::handleRunState(const unsigned char *m)
{
    const int v = m[4];
    if (v != 0 && v != 1) {
        log(QStringLiteral("unknown start/stop response") + QChar(48 + v));
        return;
    }
    const bool on = v == 1;
    // The answer to the host's own start or stop, if it asked for this state.
    const bool asked = (on ? startAsked : stopAsked).exchange(false);
    // The device may report the state it is in as often as it likes: a
    // report of it again changes nothing.
    if (!asked && on == running)
        return;
    // Stopped by itself while running: the access point restarts, and what
    // it held is gone. The start that follows is part of it.
    const bool restart = !asked && !on;
    restarting = restart;
    // No header written so far will be on the air.
    forgetSentHeaders();
    running = on;
    stopPending = false;
    if (on) {
        log(QStringLiteral("Quix device started"));
        emit deviceStarted();
        return;
    }
    clearPlayed();
    flushAudioQueues();
    {
        QMutexLocker lock(&stoppedMutex);
        stoppedCondition.wakeAll();
    }
    log(QStringLiteral("Quix device stopped"));
    emit deviceStopped();
    if (restart)
        dropLostTransmission();
}

void QuixSerialDevice::dropLostTransmission()
{
    bool lost = false;
    int dropped = 0;
    bool emptied;
    {
        QMutexLocker tx(&txQueueMutex);
        ++restartCount;
        // Requests for a buffer that is gone: nothing is written to the
        // stopped device until it asks again.
        dataRequestCount = 0;
        if (transmissionOpen.exchange(false)) {
            // What is left of it would reach the access point with no header
            // before it; a header queued behind it starts a transmission of
            // its own, which goes as it is.
            lost = true;
            while (!txQueue.isEmpty() && !isRadioHeader(txQueue.first())) {
                delete[] txQueue.takeFirst();
                ++dropped;
            }
            headerLost = txQueue.isEmpty();
        }
        emptied = txQueue.isEmpty();
    }
    if (lost)
        log(QStringLiteral("The access point stopped by itself, dropping the rest of its transmission (")
            + QString::number(dropped) + QStringLiteral(" packets queued)"));
    if (emptied)
        txEmptyCondition.wakeAll();
    emit deviceRestarted();
}

bool QuixSerialDevice::answerFromQueue(QList<quix_t *> &queue, const unsigned char *idle, int length)
{
    QMutexLocker tx(&txQueueMutex);
    if (queue.isEmpty()) {
        write(idle, length);
        return false;
    }
    writeAndDelete(queue.takeFirst());
    return queue.isEmpty();
}

void QuixSerialDevice::answerCompAudio()
{
    if (stopPending && --stopDelayLeft == 1)
        writeAndDelete(quix::runStateCommand(false));
    if (answerFromQueue(txCompQueue, idleCompPacket, quix::kCompAudioLength))
        emit transmitCompAudioPacketQueueEmpty();
}

bool QuixSerialDevice::answerUnCompAudio()
{
    if (playedTarget > 0 && ++playedCount == playedTarget) {
        playedFlag = true;
        playedTarget = 0;
        {
            QMutexLocker lock(&playedMutex);
            playedCondition.wakeAll();
        }
        emit packetsPlayedNotification();
    }
    if (uncompSilenceLeft > 0) {
        --uncompSilenceLeft;
        write(silenceUnCompPacket, sizeof silenceUnCompPacket);
        return false;
    }
    if (answerFromQueue(txUnCompQueue, silenceUnCompPacket, quix::kUncompAudioLength))
        emit transmitUnCompAudioPacketQueueEmpty();
    return true;
}

quix_t *QuixSerialDevice::nextReceivedPacket()
{
    QMutexLocker lock(&rxQueueMutex);
    return rxQueue.isEmpty() ? nullptr : rxQueue.takeFirst();
}

// ---- sending --------------------------------------------------------------

void QuixSerialDevice::consumeCredit()
{
    int credit = dataRequestCount.load();
    while (credit > 0 && !dataRequestCount.compare_exchange_weak(credit, credit - 1)) {
    }
}

bool QuixSerialDevice::write(const void *data, int length)
{
    if (!portUsable() || length <= 0)
        return false;
    int count;
    {
        QMutexLocker lock(&writeMutex);
        count = port->write(data, length);
    }
    if (count == length)
        consumeCredit();
    else if (count >= 0 && port->isHungUp())
        // Never a silent partial: the port is failed and the reader reports it.
        log(QStringLiteral("Write to device port ") + currentPortName() + QStringLiteral(" failed after ")
            + QString::number(count) + QStringLiteral(" of ") + QString::number(length)
            + QStringLiteral(" bytes"));
    if (debug && count >= 0) {
        log(QStringLiteral("Write ") + QString::number(count) + QStringLiteral(" bytes"));
        hexDump(static_cast<const unsigned char *>(data), count);
    }
    return count == length;
}

bool QuixSerialDevice::writePacket(const quix_t *message)
{
    const int length = framedLength(message);
    // A header starts a transmission: what was banked before it is stale, so
    // the messages after it wait for the device's own requests.
    if (isRadioHeader(message)) {
        clearDataRequestCount();
        transmissionOpen = true;
        headerLost = false;
    }
    quix::HeaderMessage sent;
    if (!isRadioHeader(message) || !quix::readHeaderMessage(message, length, &sent)) {
        const bool written = write(message, length);
        if (written && isVoiceMessage(message))
            ++streamWrites;
        if (written && isLastFrame(message))
            transmissionOpen = false;
        return written;
    }
    // Noted before it goes: the device's notice may come back before write() returns.
    quint64 number = 0;
    {
        QMutexLocker lock(&sentHeadersMutex);
        number = ++headersWritten;
        if (sentHeaders.size() >= kSentHeadersKept) {
            // An access point that reports no transmitter state: nothing ever leaves.
            sentHeaders.removeFirst();
            if (air == Air::Listed)
                air = Air::Unlisted;
        }
        sentHeaders.append({number, QByteArray(reinterpret_cast<const char *>(&sent.header), int(sizeof sent.header))});
    }
    const bool written = write(message, length);
    // Counted once it has gone: an off that comes meanwhile is taken as
    // followed by it.
    if (written)
        ++streamWrites;
    if (!written) {
        // Never sent: it takes no transmitter-on of the headers after it.
        QMutexLocker lock(&sentHeadersMutex);
        for (qsizetype i = 0; i < sentHeaders.size(); ++i)
            if (sentHeaders.at(i).number == number) {
                sentHeaders.removeAt(i);
                if (i == 0 && air == Air::Listed)
                    air = Air::Unlisted;
                break;
            }
    }
    return written;
}

quint64 QuixSerialDevice::nextHeaderNumber()
{
    // The headers still queued go out first, in queue order.
    QMutexLocker tx(&txQueueMutex);
    quint64 queued = 0;
    for (const quix_t *m : std::as_const(txQueue))
        queued += isRadioHeader(m);
    QMutexLocker lock(&sentHeadersMutex);
    return headersWritten + queued + 1;
}

quint64 QuixSerialDevice::transmitterSwitched(bool on)
{
    QMutexLocker lock(&sentHeadersMutex);
    quint64 ended = 0;
    // A transmitter-on while one is listed on the air, or a transmitter-off
    // with none: the report between them was lost, and the first header
    // written has been on the air all the same.
    if (!sentHeaders.isEmpty() && (air == Air::Listed || (!on && air == Air::Off)))
        ended = sentHeaders.takeFirst().number;
    if (on) {
        air = sentHeaders.isEmpty() ? Air::Unlisted : Air::Listed;
        settleUpTo = 0;
    } else {
        air = Air::Off;
        settleUpTo = headersWritten;
        writesAtOff = streamWrites;
        roomAfterOff = -1;
    }
    return ended;
}

quint64 QuixSerialDevice::headerTransmitted(const radioheader_t &header)
{
    QMutexLocker lock(&sentHeadersMutex);
    if (air != Air::Listed)
        return 0;
    const SentHeader &first = sentHeaders.first();
    return first.header == QByteArray::fromRawData(reinterpret_cast<const char *>(&header), int(sizeof header))
        ? first.number
        : 0;
}

void QuixSerialDevice::forgetSentHeaders()
{
    QMutexLocker lock(&sentHeadersMutex);
    sentHeaders.clear();
    air = Air::Off;
    settleUpTo = 0;
    if (headersWritten > offAirHeaders)
        offAirHeaders = headersWritten;
}

bool QuixSerialDevice::writeAndDelete(quix_t *message)
{
    const bool written = writePacket(message);
    delete[] message;
    return written;
}

void QuixSerialDevice::queueTransmitPacket(quix_t *message)
{
    bool written = false;
    {
        QMutexLocker tx(&txQueueMutex);
        if (isRadioHeader(message))
            headerLost = false;
        if (headerLost && isVoiceMessage(message)) {
            // Of a transmission the access point lost with its restart.
            delete[] message;
        } else if (dataRequestCount > 0 && txQueue.isEmpty()) {
            writeAndDelete(message);
            written = true;
        } else {
            txQueue.append(message);
        }
    }
    if (written)
        txEmptyCondition.wakeAll();
}

int QuixSerialDevice::queueTransmitPacketBounded(quix_t *message, int limit)
{
    // Only the relayed stream's own frames make room: whatever else waits (a
    // reply, a prompt) goes out whole, and no header or last frame is lost.
    const auto droppable = [message](const quix_t *m) {
        return isVoiceMessage(m) && !isLastFrame(m) && m[2] == message[2] && m[3] == message[3];
    };
    int dropped = 0;
    {
        QMutexLocker tx(&txQueueMutex);
        // The reader only ever takes from the queue, so the room made here
        // is still there when the message goes in below.
        for (int i = 0; i < txQueue.size() && txQueue.size() >= qMax(limit, 1);) {
            if (droppable(txQueue.at(i))) {
                delete[] txQueue.takeAt(i);
                ++dropped;
            } else {
                ++i;
            }
        }
    }
    queueTransmitPacket(message);
    return dropped;
}

void QuixSerialDevice::clearDataRequestCount()
{
    dataRequestCount = 0;
}

void QuixSerialDevice::resetCredit()
{
    dataRequestCount = 0;
    deviceRoom = kUnreportedRoom;
}

void QuixSerialDevice::flushTransmitQueue(int count)
{
    if (flushQueue(txQueue, qMax(count, 0), "transmit queue"))
        txEmptyCondition.wakeAll();
}

int QuixSerialDevice::flushTransmitQueueKeepingLast(int keep, bool *headerDropped)
{
    if (headerDropped)
        *headerDropped = false;
    int flushed = 0;
    bool emptied;
    {
        QMutexLocker tx(&txQueueMutex);
        const int size = int(txQueue.size());
        const int count = size > keep ? size - keep : size;
        // A last frame stays for a transmission on the air. What is left of
        // one whose header goes with this flush (its last frame, and the
        // frames that keep would leave) would reach the radio with no header
        // before it: it goes too.
        bool orphaned = false;
        int at = 0;
        for (int i = 0; i < count; ++i) {
            if (isLastFrame(txQueue[at]) && !orphaned) {
                ++at;
                continue;
            }
            if (isRadioHeader(txQueue[at])) {
                orphaned = true;
                if (headerDropped)
                    *headerDropped = true;
            } else if (isLastFrame(txQueue[at])) {
                orphaned = false;
            }
            delete[] txQueue.takeAt(at);
            ++flushed;
        }
        while (orphaned && at < txQueue.size() && !isRadioHeader(txQueue[at])) {
            orphaned = !isLastFrame(txQueue[at]);
            delete[] txQueue.takeAt(at);
            ++flushed;
        }
        if (flushed > 0)
            log(QStringLiteral("flushing ") + QString::number(flushed)
                + QStringLiteral(" packets from transmit queue"));
        emptied = txQueue.isEmpty();
    }
    if (emptied)
        txEmptyCondition.wakeAll();
    return flushed;
}

bool QuixSerialDevice::flushQueue(QList<quix_t *> &queue, int count, const char *name)
{
    QMutexLocker tx(&txQueueMutex);
    if (queue.isEmpty())
        return false;
    if (count == 0)
        count = int(queue.size());
    log(QStringLiteral("flushing ") + QString::number(count) + QStringLiteral(" packets from ")
        + QLatin1String(name));
    for (int i = 0; i < count && !queue.isEmpty(); ++i)
        delete[] queue.takeFirst();
    return queue.isEmpty();
}

void QuixSerialDevice::flushTransmitCompQueue(int count)
{
    flushQueue(txCompQueue, count, "transmit comp queue");
}

void QuixSerialDevice::flushTransmitUnCompQueue(int count)
{
    flushQueue(txUnCompQueue, count, "transmit uncomp queue");
}

void QuixSerialDevice::flushAudioQueues()
{
    flushTransmitCompQueue(0);
    flushTransmitUnCompQueue(0);
}

int QuixSerialDevice::transmitQueueLength()
{
    QMutexLocker tx(&txQueueMutex);
    return int(txQueue.size());
}

int QuixSerialDevice::compQueueLength()
{
    QMutexLocker tx(&txQueueMutex);
    return int(txCompQueue.size());
}

int QuixSerialDevice::unCompQueueLength()
{
    QMutexLocker tx(&txQueueMutex);
    return int(txUnCompQueue.size());
}

template <typename Holds>
QuixSerialDevice::WaitEnd QuixSerialDevice::waitUntil(QMutex &mutex, QWaitCondition &condition,
                                                      unsigned long ms, Holds holds)
{
    QMutexLocker lock(&mutex);
    const unsigned session = portSession;
    bool timedOut = false;
    for (;;) {
        // A port that is closed or hung up will never bring what the wait is for.
        if (portSession != session)
            return WaitEnd::PortGone;
        if (holds())
            return WaitEnd::Holds;
        if (!portUsable())
            return WaitEnd::PortGone;
        if (timedOut)
            return WaitEnd::TimedOut;
        timedOut = !condition.wait(&mutex, deadline(ms));
    }
}

bool QuixSerialDevice::waitForTransmitQueueEmpty(unsigned long ms)
{
    return waitForTransmitQueueEmpty(ms, txWaitInterrupts);
}

bool QuixSerialDevice::waitForTransmitQueueEmpty(unsigned long ms, unsigned interruptsSeen)
{
    bool empty = false;
    const WaitEnd end = waitUntil(txQueueMutex, txEmptyCondition, ms, [&] {
        empty = txQueue.isEmpty();
        return empty || txWaitInterrupts != interruptsSeen;
    });
    return end == WaitEnd::Holds && empty;
}

void QuixSerialDevice::interruptTransmitQueueWaits()
{
    {
        QMutexLocker tx(&txQueueMutex);
        ++txWaitInterrupts;
    }
    txEmptyCondition.wakeAll();
}

// ---- audio queues and waits -----------------------------------------------

void QuixSerialDevice::queueAudioPacket(quix_t *packet)
{
    QStringList notes;
    bool full;
    {
        QMutexLocker tx(&txQueueMutex);
        full = txCompQueue.size() > 50 && txUnCompQueue.size() > 50;
    }
    if (full) {
        flushTransmitCompQueue(50);
        flushTransmitUnCompQueue(50);
        notes << QStringLiteral("flushing audio queues");
    }
    {
        QMutexLocker tx(&txQueueMutex);
        const int length = framedLength(packet);
        if (length == quix::kCompAudioLength) {
            txCompQueue.append(packet);
        } else if (length == quix::kUncompAudioLength) {
            txUnCompQueue.append(packet);
        } else {
            notes << QStringLiteral("Unknown AMBE audio packet len ") + QString::number(length);
            delete[] packet;
        }
    }
    for (const QString &note : notes)
        log(note);
}

void QuixSerialDevice::setComfortNoise(bool on)
{
    {
        QMutexLocker tx(&txQueueMutex);
        if (on)
            std::memset(idleCompPacket + 26, 0, 9);
        else
            std::memcpy(idleCompPacket + 26, quix::kSilenceFrame, 9);
    }
    log(on ? QStringLiteral("Enabling comfort noise") : QStringLiteral("Disabling comfort noise"));
}

void QuixSerialDevice::flushReceiveQueue()
{
    QMutexLocker lock(&rxQueueMutex);
    if (rxQueue.isEmpty())
        return;
    log(QStringLiteral("flushing ") + QString::number(rxQueue.size()) + QStringLiteral(" packets"));
    for (quix_t *m : rxQueue)
        delete[] m;
    rxQueue.clear();
}

bool QuixSerialDevice::waitForPacket(unsigned long ms)
{
    return waitUntil(rxQueueMutex, packetCondition, ms, [this] { return !rxQueue.isEmpty(); })
        == WaitEnd::Holds;
}

bool QuixSerialDevice::waitForDataRequest(unsigned long ms)
{
    const WaitEnd end = waitUntil(dataRequestMutex, dataRequestCondition, ms,
                                  [this] { return dataRequestCount > 0; });
    if (end == WaitEnd::TimedOut)
        log(QStringLiteral("data request timeout"));
    else if (end == WaitEnd::PortGone)
        log(QStringLiteral("data request wait ended: device port ") + currentPortName()
            + QStringLiteral(" is gone"));
    return end == WaitEnd::Holds;
}

bool QuixSerialDevice::waitForDeviceStopped(unsigned long ms)
{
    return waitUntil(stoppedMutex, stoppedCondition, ms, [this] { return !running; })
        == WaitEnd::Holds;
}

bool QuixSerialDevice::waitForPacketsPlayed(int count, unsigned long ms)
{
    setPacketsPlayedNotification(count);
    const WaitEnd end = waitUntil(playedMutex, playedCondition, ms, [this] { return playedFlag.load(); });
    clearPlayed();
    return end == WaitEnd::Holds;
}

void QuixSerialDevice::setPacketsPlayedNotification(int count)
{
    playedFlag = false;
    playedTarget = count;
    playedCount = 0;
}

void QuixSerialDevice::clearPlayed()
{
    playedFlag = false;
    playedCount = 0;
    playedTarget = 0;
}

void QuixSerialDevice::clearPacketsPlayedCount()
{
    playedCount = 0;
    playedFlag = false;
}

void QuixSerialDevice::traceVoiceFrame(const unsigned char *record, int length)
{
    if (length == 43) {
        traceCounter = 0;
        return;
    }
    if (length != 14)
        return;
    unsigned char d[3] = {record[11], record[12], record[13]};
    scrambleSlowData(d);
    auto shown = [](unsigned char c) { return (c >= 0x20 && c <= 0x7D) ? char(c) : '.'; };
    log(QString::asprintf("%3d-%-2d(%d) %02x:%02x:%02x:%02x:%02x:%02x:%02x:%02x:%02x "
                          "%02x:%02x:%02x %02x:%02x:%02x |%c%c%c|",
                          traceCounter, traceCounter % 21, int(dataRequestCount), record[2],
                          record[3], record[4], record[5], record[6], record[7], record[8],
                          record[9], record[10], record[11], record[12], record[13], d[0], d[1],
                          d[2], shown(d[0]), shown(d[1]), shown(d[2])));
    ++traceCounter;
}

void QuixSerialDevice::sendMessage(unsigned short length, unsigned char type, unsigned char *buffer)
{
    putFramingWord(buffer, length, type);
    write(buffer, length);
}
