// Recording into the owner's recording file, and playing a recording back to
// the radio with skip and stop.
#include "tarnwickworker.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFileInfo>

#include <cstring>

// ---- recording ----------------------------------------------------------------

void TarnwickWorker::startRecordingDVRecFileSlot(QFile *recordingfile)
{
    // One report per file handed over, so the owner can tell which file a
    // report lets go of.
    if (recordingFile)
        finishRecording();
    if (!recordingfile)
        return;
    recordingFile = recordingfile;
    writeRecordingBytes(recordFormatter.headerLine());
}

void TarnwickWorker::stopRecordingDVRecFileSlot()
{
    // Nothing to report when the recording has ended already (a failed write).
    if (recordingFile)
        finishRecording();
}

void TarnwickWorker::finishRecording()
{
    recordingFile = nullptr;
    emit stoppedRecordingDVRecFileSignal();
}

QByteArray TarnwickWorker::formatRecordLine(const cmd12_t *record, int length, const char *tag)
{
    return recordFormatter.formatRecordLine(reinterpret_cast<const unsigned char *>(record), length, tag);
}

void TarnwickWorker::writeRecordLine(const cmd12_t *record, int length, const char *tag)
{
    if (recordingFile)
        writeRecordingBytes(formatRecordLine(record, length, tag));
}

void TarnwickWorker::writeRecordingBytes(const QByteArray &line)
{
    if (!recordingFile || line.isEmpty())
        return;
    const qint64 before = recordingFile->size();
    qint64 written = recordingFile->write(line);
    bool failed = written < 0;
    // The rest of a short line is tried once more: that ends the line, or
    // fails and gives the system's reason (a full disk, a size limit).
    if (written >= 0 && written < line.size()) {
        const qint64 more = recordingFile->write(line.constData() + written, line.size() - written);
        failed = more < 0;
        written += qMax<qint64>(more, 0);
    }
    if (written == line.size())
        return;
    const QString reason = failed ? recordingFile->errorString()
                                  : QStringLiteral("%1 of %2 bytes written").arg(written).arg(line.size());
    // A part of a line would end the file in a line the player refuses; the
    // whole lines before it stay.
    if (written > 0)
        recordingFile->resize(before);
    const QString name = QFileInfo(recordingFile->fileName()).fileName();
    log(QStringLiteral("Recording file ") + name + QStringLiteral(" write failed (") + reason
        + QStringLiteral("), recording stopped"));
    emit recordingFailedSignal(QStringLiteral("Recording stopped: cannot write ") + name
                               + QStringLiteral(": ") + reason);
    finishRecording();
}

// ---- recording playback -----------------------------------------------------------

void TarnwickWorker::skipToNextKeyupSlot()
{
    // Runs in the owner's thread; the player reads the flag, at once when it waits.
    log(QStringLiteral("Skipping to next keyup..."));
    skipToNextKeyup = true;
    wakePlayerWaits();
}

void TarnwickWorker::wakePlayerWaits()
{
    if (!sembraPlaybackActive && !dvrecPlaybackActive)
        return;
    device->interruptTransmitQueueWaits();
    QMutexLocker lock(&transmitStateMutex);
    transmitStateCondition.wakeAll();
}

void TarnwickWorker::playbackStopRequestedSlot()
{
    // The owner's thread: the voice-file player waits on the frames it has
    // queued, so they are dropped now rather than played out, all but the
    // last, so that the radio hears the end of the transmission and unkeys.
    // A recording's player ends its transmission itself; its waits end now.
    if (!mainWindow->ownerStopPlaybackRequested())
        return;
    if (sembraPlaybackActive)
        device->flushTransmitQueueKeepingLast(0);
    wakePlayerWaits();
}

void TarnwickWorker::stopPlayingDVFileSlot()
{
    device->flushTransmitQueue(0);
    // The owner sets its stop request just before this request. Whatever it
    // was meant for has ended by now; left set, it would end the next
    // recording playback before its first line.
    mainWindow->clearStopPlaybackRequest();
}

void TarnwickWorker::awaitTransmission()
{
    const quint64 number = device->nextHeaderNumber();
    transmitterOffBound = QDeadlineTimer(QDeadlineTimer::Forever);
    QMutexLocker lock(&transmitStateMutex);
    awaitedHeader = number;
}

bool TarnwickWorker::awaitedTransmissionEnded()
{
    QMutexLocker lock(&transmitStateMutex);
    return awaitedEndedLocked();
}

bool TarnwickWorker::awaitedEndedLocked() const
{
    // Off the air by the device link's count of transmitter reports, or cut
    // off by a later header on the air.
    return awaitedHeader == 0 || endedHeader >= awaitedHeader || confirmedHeader > awaitedHeader;
}

TarnwickWorker::DrainResult TarnwickWorker::waitForDeviceToSend(
    int roundMs, DrainUntil until, const std::function<bool()> &interrupt)
{
    // A restart's stop is not the end: the access point starts again by
    // itself, and a device that never does takes nothing (a stall).
    auto deviceGone = [this] {
        return !device->isOpen() || (!device->isRunning() && !device->restartUnderWay());
    };
    // The owner's Stop and Skip count up the device's wait interrupts before
    // they wake this wait: read before each look at interrupt(), the count
    // lets no wake-up fall between that look and the wait that follows.
    unsigned wakes = device->transmitQueueWaitInterrupts();
    auto interrupted = [&] {
        wakes = device->transmitQueueWaitInterrupts();
        return interrupt && interrupt();
    };
    if (interrupted())
        return DrainResult::Interrupted;
    QElapsedTimer sinceProgress;
    sinceProgress.start();
    int queued = device->transmitQueueLength();
    while (!device->waitForTransmitQueueEmpty(static_cast<unsigned long>(roundMs), wakes)) {
        if (interrupted())
            return DrainResult::Interrupted;
        // A closed or hung-up port returns from its wait at once: no spinning.
        if (deviceGone())
            return DrainResult::DeviceGone;
        const int now = device->transmitQueueLength();
        if (now < queued) {
            queued = now;
            sinceProgress.restart();
        } else if (sinceProgress.hasExpired(kPlaybackStallMs)) {
            return DrainResult::Stalled;
        }
    }
    if (until == DrainUntil::QueueEmpty)
        return DrainResult::Empty;
    auto done = [this, until] {
        if (until == DrainUntil::TransmitterOff)
            return !devicetransmitting;
        return awaitedEndedLocked();
    };
    // One bound for the transmission's end, however often its waits are
    // woken and begun again (a Stop, the end): a Stop never makes it longer.
    if (transmitterOffBound.isForever())
        transmitterOffBound = QDeadlineTimer(kTransmitterOffMs);
    for (;;) {
        {
            QMutexLocker lock(&transmitStateMutex);
            if (done())
                return DrainResult::Empty;
            if (device->transmitQueueWaitInterrupts() == wakes)
                transmitStateCondition.wait(&transmitStateMutex,
                                            qMin(QDeadlineTimer(roundMs), transmitterOffBound));
            if (done())
                return DrainResult::Empty;
        }
        if (interrupted())
            return DrainResult::Interrupted;
        // A device that never says its transmitter is off holds nothing up for long.
        if (transmitterOffBound.hasExpired())
            return DrainResult::Empty;
        if (deviceGone())
            return DrainResult::DeviceGone;
    }
}

QString TarnwickWorker::drainFailureText(DrainResult result)
{
    return result == DrainResult::DeviceGone ? QStringLiteral("the access point is closed")
                                             : QStringLiteral("the access point takes no frames");
}

void TarnwickWorker::playDVRecFile(const QString &path, const char *usermessage, bool usestationcallsign)
{
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    if (!dvrec::isHeaderLine(dvrec::readLine(file))) {
        log(QStringLiteral("DVRec file header invalid"));
        emit invalidDVRecFileSignal(QStringLiteral("DVRec file header invalid"));
        return;
    }
    skipToNextKeyup = false;
    dvrecPlaybackActive = true;
    // An access point that restarts has lost the transmission it had, and
    // nothing more of that one is sent (the device link drops it); the next
    // transmission goes as ever. The restarts seen so far:
    unsigned restartsSeen = device->restarts();
    auto restarted = [&] { return device->restarts() != restartsSeen; };

    auto stopRequested = [this] { return mainWindow->ownerStopPlaybackRequested(); };
    // A wait's interrupt: a stop ends it; a Skip cuts the transmission short
    // (its last frames stay) and, with skipEnds, ends the wait as well.
    auto stopOrSkip = [&](bool skipEnds) {
        if (stopRequested())
            return true;
        if (!skipToNextKeyup)
            return false;
        device->flushTransmitQueueKeepingLast(2);
        skipToNextKeyup = false;
        return skipEnds;
    };
    int n = 0;
    bool valid = true;
    bool stopped = false;
    QString deviceFailure;
    // Why a wait ended the playback, if it did.
    auto failureAfter = [&](DrainResult drained) {
        if (drained == DrainResult::DeviceGone || drained == DrainResult::Stalled)
            return drainFailureText(drained);
        return QString();
    };
    // The transmission queued last: whether its last frame has been queued
    // as well, and its stream id and last position, for an end of our own.
    bool anyQueued = false;
    bool underWay = false;
    unsigned underWayStream = 0;
    unsigned char underWayPosition = 0;
    MessageWindow window;
    while (!file.atEnd()) {
        if (stopRequested()) {
            stopped = true;
            break;
        }
        const QByteArray text = dvrec::readLine(file);
        const dvrec::RecordLine line = dvrec::parseRecordLine(text);
        if (line.kind == dvrec::RecordLine::Comment) {
            ++n;
            continue;
        }
        if (line.kind == dvrec::RecordLine::Bad) {
            QByteArray shown = text;
            while (shown.endsWith('\n') || shown.endsWith('\r'))
                shown.chop(1);
            log(QStringLiteral("DVRec file record (") + QString::number(n)
                + QLatin1String(dvrec::lineErrorText(line.error)) + QString::fromLatin1(shown)
                + QStringLiteral(")"));
            valid = false;
            break;
        }
        const unsigned streamId = line.streamId[0] | (unsigned(line.streamId[1]) << 8);
        if (line.kind == dvrec::RecordLine::Header) {
            radioheader_t header = line.header;
            if (usestationcallsign)
                dstar::makeStationHeader(&header, mainWindow->ownerCallsign());
            quix_t *message = quix::headerMessage(streamId, line.position, header);
            // The recorded pause becomes the device's pace: the transmission
            // before goes out whole first, unless the operator skips it.
            const DrainResult drained =
                waitForDeviceToSend(kPlaybackWaitMs, anyQueued ? DrainUntil::OwnEnd : DrainUntil::QueueEmpty,
                                    [&] { return stopOrSkip(true); });
            deviceFailure = failureAfter(drained);
            if (!deviceFailure.isEmpty() || stopRequested()) {
                delete[] message;
                stopped = deviceFailure.isEmpty();
                break;
            }
            if (restarted()) {
                log(QStringLiteral("DVRec playback: the access point restarted, going on with the next transmission"));
                restartsSeen = device->restarts();
            }
            awaitTransmission();
            device->queueTransmitPacket(message);
            anyQueued = true;
            underWay = true;
            underWayStream = streamId;
            underWayPosition = dstar::kSuperframeFrames - 1; // the first frame is position 0
            skipToNextKeyup = false;
            window.open();
            ++n;
            continue;
        }
        voiceframe_t frame = line.frame;
        const bool syncPattern = std::memcmp(frame.data, dstar::kPattern55, 3) == 0;
        window.apply(line.position, usermessage, frame.data);
        if (syncPattern || (line.position & dstar::kLastFrameFlag) || !skipToNextKeyup) {
            const bool last = (line.position & dstar::kLastFrameFlag) || dstar::isEndFrame(&frame);
            device->queueTransmitPacket(quix::voiceMessage(streamId, line.position, 0, frame));
            if (streamId == underWayStream) {
                underWayPosition = line.position & dstar::kPositionMask;
                underWay = underWay && !last;
            }
        }
        ++n;
    }

    if (anyQueued && deviceFailure.isEmpty()) {
        // A stop drops what waits but the last frames; a transmission that
        // has not had its last frame (stopped, or the file ends or goes bad
        // in its middle) gets one now, so that the radio unkeys at once.
        // Should its header go unsent, only what was on the air before it is left.
        DrainUntil until = DrainUntil::OwnEnd;
        auto dropForStop = [&] {
            bool headerDropped = false;
            device->flushTransmitQueueKeepingLast(0, &headerDropped);
            if (headerDropped) {
                underWay = false;
                until = DrainUntil::TransmitterOff;
            }
        };
        if (stopped)
            dropForStop();
        if (underWay && !awaitedTransmissionEnded()) {
            const unsigned char position = (underWayPosition + 1) % dstar::kSuperframeFrames;
            device->queueTransmitPacket(quix::voiceMessage(
                underWayStream, static_cast<unsigned char>(position | dstar::kLastFrameFlag), 0, dstar::kEndFrame));
        }
        // Finished once the radio has heard the last frame; until then Stop
        // ends the transmission and Skip cuts it short (a Skip before has
        // already dropped the lines after it). A Skip that drops the header
        // still queued leaves only what was on the air before it.
        bool skipDroppedHeader = false;
        auto finalStopOrSkip = [&] {
            if (stopRequested())
                return true;
            if (!skipToNextKeyup)
                return false;
            device->flushTransmitQueueKeepingLast(2, &skipDroppedHeader);
            skipToNextKeyup = false;
            return skipDroppedHeader;
        };
        skipToNextKeyup = false;
        DrainResult drained = waitForDeviceToSend(kPlaybackWaitMs, until, finalStopOrSkip);
        if (drained == DrainResult::Interrupted && !stopRequested()) {
            underWay = false;
            until = DrainUntil::TransmitterOff;
            drained = waitForDeviceToSend(kPlaybackWaitMs, until, finalStopOrSkip);
        }
        if (drained == DrainResult::Interrupted) {
            stopped = true;
            dropForStop();
            drained = waitForDeviceToSend(kPlaybackWaitMs, until, {});
        }
        deviceFailure = failureAfter(drained);
        // The last transmission was the one the restart cut short.
        if (deviceFailure.isEmpty() && !stopped && restarted())
            deviceFailure = restartedText();
    }

    dvrecPlaybackActive = false;
    stopped = stopped || stopRequested();
    mainWindow->clearStopPlaybackRequest();
    file.close();
    emit updateCallsignDisplaySignal(QString(), QString(), QString(), QString(), QString());
    if (!deviceFailure.isEmpty())
        device->flushTransmitQueue(0);
    if (!valid) {
        // Both reports at the end: the owner's controls stay with the
        // playback until its last transmission has been heard.
        emit invalidDVRecFileSignal(QStringLiteral("DVRec file invalid"));
        emit updateStatusMessageSignal(QStringLiteral("DVRec file corrupted"));
        log(QStringLiteral("DVRec file corrupted"));
        emit invalidDVRecFileSignal(QStringLiteral("DVRec file invalid"));
    } else if (n == 0 && !stopped && deviceFailure.isEmpty()) { // stopped before its first line is not empty
        emit updateStatusMessageSignal(QStringLiteral("DVRec file empty"));
        log(QStringLiteral("DVRec file empty"));
        emit invalidDVRecFileSignal(QStringLiteral("DVRec file invalid"));
    } else {
        skipToNextKeyup = false;
        emit finishedPlayingDVRecFileSignal();
        if (!deviceFailure.isEmpty()) {
            log(QStringLiteral("DVRec playback ended: ") + deviceFailure);
            emit updateStatusMessageSignal(QStringLiteral("Playback ended: ") + deviceFailure);
        }
    }
}
