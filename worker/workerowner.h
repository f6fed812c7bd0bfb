#ifndef TARNWICK_WORKEROWNER_H
#define TARNWICK_WORKEROWNER_H

#include <QHash>
#include <QString>

class QObject;
class TarnwickWorker;

// What the worker needs of the object that owns it (the main window, or a
// test's stand-in). The worker never touches a widget: the owner keeps copies
// of the values it reads, current in the GUI thread and safe to read from the
// worker thread.
//
// ownerObject() emits the requests the worker connects to, by signature:
//   openDeviceSignal(QString,QString,QString), closeDeviceSignal(),
//   callsignLockedSignal(bool), disconnectFromGatewaySignal(),
//   startRecordingDVRecFileSignal(QFile*), stopRecordingDVRecFileSignal(),
//   stopPlayingDVFileSignal(), startPlayingDVFileSignal(QString,const char*,bool),
//   skipToNextKeyupSignal(), startQuixDeviceSignal(), stopQuixDeviceSignal(),
//   txPowerChangedSignal(int), squelchChangedSignal(int),
//   dvFrequencyChangedSignal(uint)
// and has the slots the worker joins the gateway client to:
//   dstarTextMessageReceivedSlot(QString*), dstarNSTextMessageReceivedSlot(QString*)
//   (the newest name-server message only, handed over in the owner's thread),
//   dstarGatewayListUnavailableSlot()
// It is also the QObject parent of the worker thread.
class WorkerOwner
{
public:
    virtual ~WorkerOwner() = default;

    virtual QObject *ownerObject() = 0;
    // Called once, from the worker thread, once the worker exists.
    virtual void setWorker(TarnwickWorker *worker) = 0;

    // Read from the worker thread.
    virtual QString ownerCallsign() const = 0;    // the station callsign field's text
    virtual QString ownerConnectedTo() const = 0; // the connected-to label's text
    virtual int ownerUiState() const = 0;
    virtual QHash<QString, QString> *ownerFtdiDeviceList() const = 0;
    // Set by the owner's Stop; read and cleared by the recording player.
    virtual bool ownerStopPlaybackRequested() const = 0;
    virtual void clearStopPlaybackRequest() = 0;
};

#endif
