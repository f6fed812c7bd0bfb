// Slots whose behaviour is still to come. Each does nothing yet beyond freeing
// what it is handed; each group moves to a file of its own when it is built.
#include "tarnwickworker.h"

// ---- recording --------------------------------------------------------------

void TarnwickWorker::startRecordingDVRecFileSlot(QFile *)
{
}

void TarnwickWorker::stopRecordingDVRecFileSlot()
{
}

// ---- recording playback -----------------------------------------------------

void TarnwickWorker::stopPlayingDVFileSlot()
{
}

void TarnwickWorker::skipToNextKeyupSlot()
{
}

// ---- playback requests ------------------------------------------------------

void TarnwickWorker::startPlayingDVFileSlot(QString, const char *, bool)
{
}
