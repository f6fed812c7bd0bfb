// Slots whose behaviour is still to come. Each does nothing yet beyond freeing
// what it is handed; each group moves to a file of its own when it is built.
#include "tarnwickworker.h"

#include <QTimerEvent>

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

// ---- local RF stream --------------------------------------------------------

void TarnwickWorker::localHeaderReceivedSlot(quix_t *quixp)
{
    takeLocalPacket(quixp);
    delete[] quixp;
}

void TarnwickWorker::localVDReceivedSlot(quix_t *quixp)
{
    takeLocalPacket(quixp);
    delete[] quixp;
}

void TarnwickWorker::localStreamTimeoutHandler()
{
}

void TarnwickWorker::callsignLockedSlot(bool)
{
}

// ---- gateway stream relay ---------------------------------------------------

void TarnwickWorker::dstarVoiceDataReceived(cmd12_t *cmd12p, int)
{
    delete cmd12p;
}

void TarnwickWorker::timerEvent(QTimerEvent *)
{
}

// ---- gateway link events ----------------------------------------------------

void TarnwickWorker::dstarConnectionStateChangedSlot(int, QString)
{
}

void TarnwickWorker::dstarGatewayLoginComplete(bool)
{
}

void TarnwickWorker::dstarGatewayTimeout()
{
}

void TarnwickWorker::cleanupFromGatewayDisconnect()
{
}

void TarnwickWorker::disconnectFromGatewaySlot()
{
}
