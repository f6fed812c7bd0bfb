/*
 * Joins each of the worker's report signals to the owner's slot of the same name, with "Slot" for
 * "Signal", using Qt's string-based connect. Signatures are therefore matched only at run time: a
 * mismatch gives a Qt warning, and that report then reaches no slot.
 */
#include "workerowner.h"

#include "tarnwickworker.h"

#include <QObject>

void WorkerOwner::connectWorkerReports(TarnwickWorker *worker)
{
    QObject *const owner = ownerObject();
    // Uses the default connection type, so it is queued when the worker and owner live in
    // different threads. Calling connectWorkerReports twice makes every connection twice, and each
    // report would then arrive twice.
    const auto join = [worker, owner](const char *report, const char *slot) {
        QObject::connect(worker, report, owner, slot);
    };
    // Each signature must match the worker's signal and TARNWICK_OWNER_REPORT_SLOTS exactly,
    // written in Qt's normalised form with no spaces between argument types.
    join(SIGNAL(openDeviceFailedSignal(QString)), SLOT(openDeviceFailedSlot(QString)));
    join(SIGNAL(openDeviceSucceededSignal()), SLOT(openDeviceSucceededSlot()));
    join(SIGNAL(getDeviceInfoFailedSignal()), SLOT(getDeviceInfoFailedSlot()));
    join(SIGNAL(updateDeviceInfoSignal(QString,QString,QString,QString,QString,QString,QString)),
         SLOT(updateDeviceInfoSlot(QString,QString,QString,QString,QString,QString,QString)));
    join(SIGNAL(finishedPlayingSembraFileSignal()), SLOT(finishedPlayingSembraFileSlot()));
    join(SIGNAL(finishedPlayingDVRecFileSignal()), SLOT(finishedPlayingDVRecFileSlot()));
    join(SIGNAL(invalidDVRecFileSignal(QString)), SLOT(invalidDVRecFileSlot(QString)));
    join(SIGNAL(updateCallsignDisplaySignal(QString,QString,QString,QString,QString)),
         SLOT(updateCallsignDisplaySlot(QString,QString,QString,QString,QString)));
    join(SIGNAL(updateStatusMessageSignal(QString)), SLOT(updateStatusMessageSlot(QString)));
    join(SIGNAL(cleanupFromGatewayDisconnectSignal()), SLOT(cleanupFromGatewayDisconnectSlot()));
    join(SIGNAL(stoppedRecordingDVRecFileSignal()), SLOT(stoppedRecordingDVRecFileSlot()));
    // Across threads each argument type must be known to Qt's meta-type system; QString, char,
    // bool and int are built in.
    join(SIGNAL(dstarGatewayLoginCompleteSignal(QString,char,bool)),
         SLOT(dstarGatewayLoginCompleteSlot(QString,char,bool)));
    join(SIGNAL(dstarConnectionStateChangedSignal(int,QString)),
         SLOT(dstarConnectionStateChangedSlot(int,QString)));
    join(SIGNAL(setUIStateSignal(int)), SLOT(setUIStateSlot(int)));
    join(SIGNAL(rxPowerChangedSignal(int)), SLOT(rxPowerChangedSlot(int)));
    join(SIGNAL(updateLCDClockStateSignal(bool,bool,bool,bool,bool)),
         SLOT(updateLCDClockStateSlot(bool,bool,bool,bool,bool)));
    join(SIGNAL(deviceHungUpSignal()), SLOT(deviceHungUpSlot()));
    join(SIGNAL(recordingFailedSignal(QString)), SLOT(recordingFailedSlot(QString)));
    join(SIGNAL(playRequestDoneSignal(QString)), SLOT(playRequestDoneSlot(QString)));
}
