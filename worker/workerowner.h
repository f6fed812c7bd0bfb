#ifndef TARNWICK_WORKEROWNER_H
#define TARNWICK_WORKEROWNER_H

#include "states.h"

#include <QHash>
#include <QString>

class QFile;
class QObject;
class TarnwickWorker;

// What the worker needs of the object that owns it (the main window, or a
// test's stand-in). The worker never touches a widget: the owner keeps copies
// of the values it reads, current in the GUI thread and safe to read from the
// worker thread.
//
// ownerObject() emits the requests the worker connects to, by signature: every
// owner declares them with TARNWICK_OWNER_REQUEST_SIGNALS in its signals
// section (a macro, since the window's one QObject base is QMainWindow). It
// has a slot for each of the worker's reports, of the report's name with
// "Slot" for "Signal", joined by connectWorkerReports(); and the slots the
// worker joins the gateway client to:
//   dstarTextMessageReceivedSlot(QString*), dstarNSTextMessageReceivedSlot(QString*)
//   (the newest name-server message only, handed over in the owner's thread),
//   dstarGatewayListUnavailableSlot()
// It is also the QObject parent of the worker thread.
#define TARNWICK_OWNER_REQUEST_SIGNALS \
    void openDeviceSignal(QString dvdevicename, QString mycall, QString tarnwickversion); \
    void closeDeviceSignal(); \
    void callsignLockedSignal(bool checked); \
    void disconnectFromGatewaySignal(); \
    void startRecordingDVRecFileSignal(QFile *recordingfile); \
    void stopRecordingDVRecFileSignal(); \
    void stopPlayingDVFileSignal(); \
    void startPlayingDVFileSignal(QString dvfilenameprefix, const char *usermessage, \
                                  bool usestationcallsign); \
    void skipToNextKeyupSignal(); \
    void startQuixDeviceSignal(); \
    void stopQuixDeviceSignal(); \
    void txPowerChangedSignal(int level); \
    void squelchChangedSignal(int level); \
    void dvFrequencyChangedSignal(uint frequency);

// The owner's slot for each of the worker's reports, declared once in the
// same way, each in its report's name with "Slot" for "Signal". Among them:
// openDeviceFailedSlot, the port could not be opened (the message names the
// port and the reason); recordingFailedSlot, the worker could not write the
// recording and has ended it (the message says why); playRequestDoneSlot, the worker has served a playback request of this
// owner, whatever it came to (played, refused, not found); deviceHungUpSlot,
// the worker has closed an access point that went away.
#define TARNWICK_OWNER_REPORT_SLOTS \
    void openDeviceFailedSlot(QString message); \
    void openDeviceSucceededSlot(); \
    void getDeviceInfoFailedSlot(); \
    void updateDeviceInfoSlot(QString dvdevicereportedname, QString dvdevicereportedserialnumber, \
                              QString dvdevicereportedbootfw, QString dvdevicereportedappfw, \
                              QString dvdeviceftdiserialnumber, QString dvdevicereportedtxstartfreq, \
                              QString dvdevicereportedtxendfreq); \
    void finishedPlayingSembraFileSlot(); \
    void finishedPlayingDVRecFileSlot(); \
    void invalidDVRecFileSlot(QString message); \
    void updateCallsignDisplaySlot(QString mycall, QString mysuffix, QString urcall, QString rpt1, \
                                   QString rpt2); \
    void updateStatusMessageSlot(QString message); \
    void cleanupFromGatewayDisconnectSlot(); \
    void stoppedRecordingDVRecFileSlot(); \
    void dstarGatewayLoginCompleteSlot(QString gwcallsign, char gwmodule, bool cantransmit); \
    void dstarConnectionStateChangedSlot(int newstate, QString msg); \
    void setUIStateSlot(int newstate); \
    void rxPowerChangedSlot(int level); \
    void updateLCDClockStateSlot(bool transmittingtogateway, bool receivingfromaccesspoint, \
                                 bool devicetransmitting, bool receivingfromgateway, \
                                 bool processinglocalrfcommand); \
    void deviceHungUpSlot(); \
    void recordingFailedSlot(QString message); \
    void playRequestDoneSlot(QString dvfilenameprefix);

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
    // Set by the owner's Stop, Close and end; read by the players, cleared by
    // the recording player, the stop request and the close request.
    virtual bool ownerStopPlaybackRequested() const = 0;
    virtual void clearStopPlaybackRequest() = 0;

    // Joins the worker's reports to ownerObject()'s slots, queued into the
    // owner's thread; called once the owner has the worker.
    void connectWorkerReports(TarnwickWorker *worker);
};

#endif
