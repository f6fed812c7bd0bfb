// Playing a voice file of the maker's format: checked whole first, then the
// header straight to the device and every voice frame into its queue.
#include "tarnwickworker.h"

#include "sembrafile.h"

#include <QFileInfo>

#include <cstring>

void TarnwickWorker::playSembraFile(const QString &path, const char *usermessage, bool usestationcallsign)
{
    const QString invalid = QStringLiteral("Sembra file format invalid");
    auto refuse = [this](const QString &status, const QString &line) {
        emit updateStatusMessageSignal(status);
        log(line);
    };
    const QFileInfo info(path);
    if (!info.exists()) {
        refuse(QStringLiteral("Sembra file not found"), QStringLiteral("Sembra file not found"));
        return;
    }
    const QString cannotOpen = QStringLiteral("Cannot open file ") + info.fileName();
    if (!info.isFile() || !info.isReadable()) {
        refuse(cannotOpen, cannotOpen);
        return;
    }
    if (info.size() < sembra::kMinimumSize) {
        refuse(invalid, QStringLiteral("Sembra file too short"));
        return;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        refuse(cannotOpen, cannotOpen);
        return;
    }
    // Everything below is bounded by what was read, not by the size asked.
    QByteArray data = file.readAll();
    file.close();

    const sembra::Check check = sembra::checkFile(data);
    switch (check.outcome) {
    case sembra::Check::TooShort:
        refuse(invalid, QStringLiteral("Sembra file too short"));
        return;
    case sembra::Check::MissingMagic:
        refuse(invalid, QStringLiteral("Sembra file missing magic"));
        return;
    case sembra::Check::Truncated:
        refuse(invalid, QStringLiteral("Sembra file short"));
        return;
    case sembra::Check::Walked:
        break;
    }
    if (!check.error.isEmpty())
        log(check.error);
    const QString count = QString::number(check.count);
    if (quint64(check.count) + 1 != quint64(check.records))
        log(QStringLiteral("Sembra file record count mismatch ") + count + QStringLiteral(" != ")
            + QString::number(check.records));
    log(QStringLiteral("Processing ") + count + QStringLiteral(" records from Sembra file ") + path);
    if (!check.valid) {
        refuse(invalid, QStringLiteral("Sembra records corrupted"));
        return;
    }

    // Stop (the owner's Stop, Close or end) ends the playback with its last
    // frame; before the header, nothing is sent at all.
    auto stopRequested = [this] { return mainWindow->ownerStopPlaybackRequested(); };
    if (stopRequested()) {
        log(QStringLiteral("Sembra playback stopped before it began"));
        emit finishedPlayingSembraFileSignal();
        return;
    }
    sembraPlaybackActive = true;
    struct Active
    {
        std::atomic<bool> &flag;
        ~Active() { flag = false; }
    } active{sembraPlaybackActive};
    // An access point that restarts from now on has lost the transmission:
    // the device link sends nothing more of it, and its waits end.
    const unsigned restartsBefore = device->restarts();
    auto restarted = [this, restartsBefore] { return device->restarts() != restartsBefore; };

    log(QStringLiteral("Playing ") + count + QStringLiteral(" records from sembra file ") + info.fileName());
    const auto *bytes = reinterpret_cast<const unsigned char *>(data.constData());
    MessageWindow window;
    quint32 k = 0;
    for (qsizetype offset : check.offsets) {
        const unsigned char *record = bytes + offset;
        const unsigned char position = record[sembra::kSequenceOffset];
        if (offset == check.offsets.first()) {
            radioheader_t header;
            std::memcpy(&header, record + sembra::kPayloadOffset, sizeof header);
            if (usestationcallsign)
                dstar::makeStationHeader(&header, mainWindow->ownerCallsign());
            emit updateCallsignDisplaySignal(QString::fromLocal8Bit(header.my, 8),
                                             QString::fromLocal8Bit(header.mysuffix, 4),
                                             QString::fromLocal8Bit(header.ur, 8),
                                             QString::fromLocal8Bit(header.rpt1, 8),
                                             QString::fromLocal8Bit(header.rpt2, 8));
            printHeader(&header, false);
            quix_t *message = quix::headerMessage(0, quix::kHeaderSequence, header);
            // Whatever was still queued for the device is dropped.
            device->flushTransmitQueue(0);
            awaitTransmission();
            device->writePacket(message);
            delete[] message;
            window.open();
            continue;
        }
        voiceframe_t frame;
        std::memcpy(&frame, record + sembra::kPayloadOffset, sizeof frame);
        window.apply(position, usermessage, frame.data);
        ++k;
        if (k > check.count) {
            log(QStringLiteral("ignored final packet"));
            continue;
        }
        const unsigned char sent = k == check.count ? position | dstar::kLastFrameFlag : position;
        device->queueTransmitPacket(quix::voiceMessage(0, sent, 0, frame));
    }
    data.clear();

    // Until the radio has heard the last frame, so that nothing sent next cuts
    // it off. Bounded: a device that is closed or takes nothing more ends the
    // wait, and with it what is left of the playback.
    DrainResult drained = stopRequested()
                              ? DrainResult::Interrupted
                              : waitForDeviceToSend(kPlaybackWaitMs, DrainUntil::OwnEnd, stopRequested);
    if (drained == DrainResult::Interrupted) {
        device->flushTransmitQueueKeepingLast(0);
        drained = waitForDeviceToSend(kPlaybackWaitMs, DrainUntil::OwnEnd, {});
    }
    if (stopRequested())
        log(QStringLiteral("Sembra playback stopped"));
    if (drained != DrainResult::Empty || restarted()) {
        device->flushTransmitQueue(0);
        const QString why = restarted() ? restartedText() : drainFailureText(drained);
        log(QStringLiteral("Sembra playback ended: ") + why);
        emit updateStatusMessageSignal(QStringLiteral("Playback ended: ") + why);
    }
    emit finishedPlayingSembraFileSignal();
}
