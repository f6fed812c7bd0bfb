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
    // Runs in the owner's thread; the player reads the flag.
    log(QStringLiteral("Skipping to next keyup..."));
    skipToNextKeyup = true;
}

void TarnwickWorker::playbackStopRequestedSlot()
{
    // The owner's thread: the voice-file player waits on the frames it has
    // queued, so they are dropped now rather than played out, all but the
    // last, so that the radio hears the end of the transmission and unkeys.
    if (sembraPlaybackActive && mainWindow->ownerStopPlaybackRequested())
        device->flushTransmitQueueKeepingLast(0);
}

void TarnwickWorker::stopPlayingDVFileSlot()
{
    device->flushTransmitQueue(0);
    // The owner sets its stop request just before this request. Whatever it
    // was meant for has ended by now; left set, it would end the next
    // recording playback before its first line.
    mainWindow->clearStopPlaybackRequest();
}

TarnwickWorker::DrainResult TarnwickWorker::waitForDeviceToSend(
    int roundMs, int offsBefore, const std::function<bool()> &interrupt)
{
    auto deviceGone = [this] { return !device->isOpen() || !device->isRunning(); };
    QElapsedTimer sinceProgress;
    sinceProgress.start();
    int queued = device->transmitQueueLength();
    while (!device->waitForTransmitQueueEmpty(static_cast<unsigned long>(roundMs))) {
        if (interrupt && interrupt())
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
    if (offsBefore < 0)
        return DrainResult::Empty;
    QElapsedTimer sinceEmpty;
    sinceEmpty.start();
    for (;;) {
        {
            QMutexLocker lock(&transmitStateMutex);
            if (transmitOffCount <= offsBefore)
                transmitStateCondition.wait(&transmitStateMutex, QDeadlineTimer(roundMs));
            if (transmitOffCount > offsBefore)
                return DrainResult::Empty;
        }
        // A device that never says its transmitter is off holds nothing up for long.
        if (sinceEmpty.hasExpired(kTransmitterOffMs))
            return DrainResult::Empty;
        if (interrupt && interrupt())
            return DrainResult::Interrupted;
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

    int n = 0;
    bool valid = true;
    QString deviceFailure;
    // Transmissions ended before the last header was queued; none queued yet.
    int offsAtHeader = -1;
    MessageWindow window;
    while (!file.atEnd()) {
        if (mainWindow->ownerStopPlaybackRequested())
            break;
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
            emit invalidDVRecFileSignal(QStringLiteral("DVRec file invalid"));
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
            bool stop = false;
            const DrainResult drained = waitForDeviceToSend(kPlaybackWaitMs, offsAtHeader, [&] {
                if (mainWindow->ownerStopPlaybackRequested()) {
                    stop = true;
                    return true;
                }
                if (skipToNextKeyup) {
                    device->flushTransmitQueueKeepingLast(2);
                    skipToNextKeyup = false;
                    return true;
                }
                return false;
            });
            if (drained == DrainResult::DeviceGone || drained == DrainResult::Stalled)
                deviceFailure = drainFailureText(drained);
            if (stop || !deviceFailure.isEmpty() || mainWindow->ownerStopPlaybackRequested()) {
                delete[] message;
                break;
            }
            offsAtHeader = transmitOffCount;
            device->queueTransmitPacket(message);
            skipToNextKeyup = false;
            window.open();
            ++n;
            continue;
        }
        voiceframe_t frame = line.frame;
        const bool syncPattern = std::memcmp(frame.data, dstar::kPattern55, 3) == 0;
        window.apply(line.position, usermessage, frame.data);
        if (syncPattern || (line.position & dstar::kLastFrameFlag) || !skipToNextKeyup)
            device->queueTransmitPacket(quix::voiceMessage(streamId, line.position, 0, frame));
        ++n;
    }

    dvrecPlaybackActive = false;
    const bool stopped = mainWindow->ownerStopPlaybackRequested() || !deviceFailure.isEmpty();
    mainWindow->clearStopPlaybackRequest();
    file.close();
    emit updateCallsignDisplaySignal(QString(), QString(), QString(), QString(), QString());
    if (!valid) {
        emit updateStatusMessageSignal(QStringLiteral("DVRec file corrupted"));
        log(QStringLiteral("DVRec file corrupted"));
        emit invalidDVRecFileSignal(QStringLiteral("DVRec file invalid"));
    } else if (n == 0 && !stopped) { // stopped before its first line is not empty
        emit updateStatusMessageSignal(QStringLiteral("DVRec file empty"));
        log(QStringLiteral("DVRec file empty"));
        emit invalidDVRecFileSignal(QStringLiteral("DVRec file invalid"));
    } else {
        if (stopped)
            device->flushTransmitQueue(0);
        skipToNextKeyup = false;
        emit finishedPlayingDVRecFileSignal();
        if (!deviceFailure.isEmpty()) {
            log(QStringLiteral("DVRec playback ended: ") + deviceFailure);
            emit updateStatusMessageSignal(QStringLiteral("Playback ended: ") + deviceFailure);
        }
    }
}
