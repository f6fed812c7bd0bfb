// Recording and playback: Record, Playback, Skip and Stop, and the worker's
// reports of their ends.
#include "mainwindow.h"

#include "applogfile.h"
#include "ui_mainwindow.h"

namespace {

bool buttonReads(const QPushButton *button, const char *text)
{
    return button->text() == QLatin1String(text);
}

bool deviceOpenState(int state)
{
    return state >= uiStateNumber(UiState::Opening) && state <= uiStateNumber(UiState::Linked);
}

const char kRecordingFileName[] = "tarnwick.dvrec";

} // namespace

bool MainWindow::playbackFree(int state) const
{
    const bool stoppedNotEnded =
        playbackRequestPending && buttonReads(ui->pushButton_playback, "Playback");
    return (state == UiState::Opening || state == UiState::Open)
           && buttonReads(ui->pushButton_record, "Record") && !stoppedNotEnded;
}

void MainWindow::enablePlaybackIfFree()
{
    ui->pushButton_playback->setEnabled(playbackFree(uiState));
}

void MainWindow::setPlaybackIdle()
{
    ui->pushButton_playback->setText(QStringLiteral("Playback"));
    ui->pushButton_record->setEnabled(deviceOpenState(uiState));
    ui->pushButton_skiptonext->setEnabled(false);
    // Until the worker has served the request, a new one would be taken for it.
    if (playbackRequestPending)
        ui->pushButton_playback->setEnabled(false);
}

void MainWindow::recordDVRecFileClicked()
{
    statusHeldByFailure = false;
    if (buttonReads(ui->pushButton_record, "Record")) {
        auto *file = new QFile(QLatin1String(kRecordingFileName));
        if (!file->open(QIODevice::ReadWrite | QIODevice::Truncate | QIODevice::Text
                        | QIODevice::Unbuffered)) {
            const QString failure = QStringLiteral("Cannot open recording file ")
                                    + QLatin1String(kRecordingFileName) + QStringLiteral(": ")
                                    + file->errorString();
            logLine(logFile, failure);
            showFailure(failure);
            delete file;
            return;
        }
        recordingFile = file;
        handedOverRecordings.append(file);
        ui->pushButton_playback->setEnabled(false);
        ui->pushButton_record->setText(QStringLiteral("Stop recording"));
        emit startRecordingDVRecFileSignal(file);
    } else {
        // The file stays open until the worker says it has stopped writing.
        ui->pushButton_record->setText(QStringLiteral("Record"));
        enablePlaybackIfFree();
        emit stopRecordingDVRecFileSignal();
    }
}

void MainWindow::stoppedRecordingDVRecFileSlot()
{
    // One report for every file handed over, in order.
    if (handedOverRecordings.isEmpty())
        return;
    QFile *file = handedOverRecordings.takeFirst();
    if (file == recordingFile)
        recordingFile = nullptr;
    file->close();
    delete file;
}

void MainWindow::recordingFailedSlot(QString message)
{
    // It is about the oldest file handed over (its stopped report follows);
    // that one is on the button only when no newer one has been handed over.
    if (handedOverRecordings.size() == 1 && buttonReads(ui->pushButton_record, "Stop recording")) {
        ui->pushButton_record->setText(QStringLiteral("Record"));
        enablePlaybackIfFree();
    }
    showFailure(message);
}

void MainWindow::playDVRecFileClicked()
{
    statusHeldByFailure = false;
    if (buttonReads(ui->pushButton_playback, "Playback")) {
        if (playbackRequestPending)
            return;
        ui->pushButton_record->setEnabled(false);
        ui->pushButton_skiptonext->setEnabled(true);
        ui->pushButton_playback->setText(QStringLiteral("Stop playback"));
        stopPlaybackRequested = false;
        playbackRequestPending = true;
        emit startPlayingDVFileSignal(QStringLiteral("tarnwick"), nullptr, false);
    } else {
        // The flag first: the player polls it while the stop request waits
        // in the worker's queue behind the playback.
        stopPlaybackRequested = true;
        setPlaybackIdle();
        emit stopPlayingDVFileSignal();
    }
}

void MainWindow::skipToNextKeyupClicked()
{
    if (buttonReads(ui->pushButton_playback, "Stop playback"))
        emit skipToNextKeyupSignal();
}

void MainWindow::finishedPlayingDVRecFileSlot()
{
    setPlaybackIdle();
    showStatus(QStringLiteral("Stopped playing DVRec file"));
    logLine(logFile, QStringLiteral("Finished playing DVRec file"));
}

void MainWindow::invalidDVRecFileSlot(QString message)
{
    setPlaybackIdle();
    showFailure(message);
}

void MainWindow::finishedPlayingSembraFileSlot()
{
    updateCallsignDisplay(QString(), QString(), QString(), QString(), QString());
    logLine(logFile, QStringLiteral("Finished playing Sembra file"));
}

void MainWindow::playRequestDoneSlot(QString dvfilenameprefix)
{
    // Only Playback asks for this name; the prompts' ends touch no control,
    // and a failure reported meanwhile holds the status line by itself.
    if (dvfilenameprefix != QLatin1String("tarnwick"))
        return;
    if (!playbackRequestPending)
        return;
    playbackRequestPending = false;
    if (buttonReads(ui->pushButton_playback, "Stop playback"))
        setPlaybackIdle();
    if (buttonReads(ui->pushButton_record, "Record"))
        enablePlaybackIfFree();
}

void MainWindow::startedPlayingDVRecFileSlot(QString filename)
{
    ui->pushButton_playback->setText(QStringLiteral("Stop playback"));
    setStatusText(QStringLiteral("Playing ") + filename);
    ui->pushButton_skiptonext->setEnabled(true);
    logLine(logFile, QStringLiteral("Playing ") + filename);
}

void MainWindow::finishedPlayingDVFileSlot(QString dvfilename)
{
    if (dvfilename.contains(QLatin1String(".sembra")))
        finishedPlayingSembraFileSlot();
    else if (dvfilename.contains(QLatin1String(".dvrec")))
        finishedPlayingDVRecFileSlot();
}
