/*
 * Gives tests and fuzz targets direct reads and writes of the worker's private fields and calls to
 * its private methods, each a static one-line forward. Only packetsInFlight takes a lock, so
 * callers run these in the worker thread.
 */
#ifndef TARNWICK_TESTS_WORKERTESTACCESS_H
#define TARNWICK_TESTS_WORKERTESTACCESS_H

#include "tarnwickworker.h"

#include <QByteArray>
#include <QFile>
#include <QHash>
#include <QList>
#include <QMutexLocker>
#include <QString>

// Reaches into the worker, for the tests and the fuzz targets. Call it in the
// worker thread (WorkerFixture::inWorker).
class TarnwickWorkerTestAccess
{
public:
    static QuixSerialDevice *device(TarnwickWorker *w) { return w->device; }
    static DStarGateway *gateway(TarnwickWorker *w) { return w->gateway; }
    // Both return copies, so later changes in the worker do not show in them.
    static QList<QString> gatewayList(TarnwickWorker *w) { return w->gatewayList; }
    static QHash<QString, QString> gatewayAddresses(TarnwickWorker *w) { return w->gatewayAddresses; }
    static void setDvrecPlaybackActive(TarnwickWorker *w, bool on) { w->dvrecPlaybackActive = on; }
    static void setReceivingFromGateway(TarnwickWorker *w, bool on) { w->receivingfromgateway = on; }
    static bool deviceTransmitting(TarnwickWorker *w) { return w->devicetransmitting; }
    static void emitClockState(TarnwickWorker *w) { w->emitClockState(); }
    static void setDeviceMode(TarnwickWorker *w, int mode) { w->setDeviceMode(mode); }
    static void setDeviceSquelch(TarnwickWorker *w, int level) { w->setDeviceSquelch(level); }
    static void setDeviceTxPower(TarnwickWorker *w, int level) { w->setDeviceTxPower(level); }
    static void sendTransmissionResponse(TarnwickWorker *w, int flag, int mode, int voiceIndex,
                                         const char *text)
    {
        // The low three bytes of flag become the three flag arguments, lowest first: 0x030201
        // gives 0x01, 0x02, 0x03.
        w->sendTransmissionResponse(uchar(flag), uchar(flag >> 8), uchar(flag >> 16), mode, voiceIndex, text);
    }
    static bool callsignLocked(TarnwickWorker *w) { return w->callsignLocked; }
    static void setEchoPacketLimit(TarnwickWorker *w, int n) { w->echoPacketLimit = n; }
    // The "DSVT" voice record built for the last local voice frame.
    static QByteArray gatewayVoicePacket(TarnwickWorker *w)
    {
        // Copies the fixed record length from the worker's packet member; the copy does not follow
        // later changes.
        return QByteArray(reinterpret_cast<const char *>(&w->gatewayVoicePacket), gwvd::kVoiceRecordLength);
    }
    static QString gatewayCallsign(TarnwickWorker *w) { return w->gatewayCallsign; }
    // The gateway the worker takes itself to be linked to.
    static void setGatewayLink(TarnwickWorker *w, const QString &callsign, char module)
    {
        w->gatewayCallsign = callsign;
        // Only the two fields are set; no message goes to any gateway.
        w->gatewayModule = module;
    }
    static void writeRecordLine(TarnwickWorker *w, const cmd12_t *record, int length, const char *tag)
    {
        w->writeRecordLine(record, length, tag);
    }
    static QFile *recordingFile(TarnwickWorker *w) { return w->recordingFile; }
    static int packetsInFlight(TarnwickWorker *w)
    {
        // The in-flight set is guarded by the worker's own mutex, so this read takes it.
        QMutexLocker lock(&w->inFlightMutex);
        return int(w->inFlight.size());
    }
};

#endif
