// Opening and closing the access point, the gateway directory, and the
// dispatcher of the device's messages.
#include "tarnwickworker.h"

#include "framing.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QMutexLocker>

#include <utility>

void TarnwickWorker::openDeviceSlot(QString dvdevicename, QString mycall, QString sembraversion)
{
    const quint64 open = ++opensRun;
    clearGatewayDirectory();
    QString failure;
    if (!device->open(dvdevicename, QuixSerialDevice::kAccessPoint, &failure)) {
        log(QStringLiteral("Cannot open Sembra device ") + dvdevicename);
        emit openDeviceFailedSignal(failure);
        return;
    }
    if (!connect(device, SIGNAL(packetReceived()), this, SLOT(devicePacketReceived()),
                 Qt::DirectConnection)) {
        log(QStringLiteral("devicePacketReceived connect failed"));
        device->close();
        emit openDeviceFailedSignal(QStringLiteral("Cannot open ") + dvdevicename
                                    + QStringLiteral(": internal connection failed"));
        return;
    }
    emit openDeviceSucceededSignal();

    getDeviceInfo();
    QString name, serial, boot, app, start, end;
    {
        QMutexLocker lock(&deviceReplyMutex);
        name = deviceName;
        serial = deviceSerialNumber;
        boot = bootFirmwareVersion;
        app = appFirmwareVersion;
        start = txStartFrequency;
        end = txEndFrequency;
    }
    if (name.isEmpty() || serial.isEmpty() || boot.isEmpty() || app.isEmpty() || start.isEmpty()
        || end.isEmpty()) {
        // The packet connection stays: the next close removes it.
        device->close();
        emit getDeviceInfoFailedSignal();
        return;
    }

    setDeviceFrequencies();

    const QHash<QString, QString> *ports = mainWindow->ownerFtdiDeviceList();
    ftdiSerialNumber = ports ? ports->value(dvdevicename) : QString();
    emit updateDeviceInfoSignal(name, serial, boot, app, ftdiSerialNumber, start, end);

    QByteArray clientTag;
    clientTag.append(clientIdW).append(clientIdOs).append(clientIdI).append('Q').append('4');
    gateway->requestGatewayList(mycall, serial, ftdiSerialNumber, clientTag, sembraversion, false, open);
    // A Close or the worker's end is asked: the access point is not started
    // only to be stopped; the close queued behind, or the worker's end,
    // closes it.
    if (gateway->gatewayListFetchEnded(open))
        return;

    {
        // The device link's header numbers of the last session are off the air.
        QMutexLocker lock(&transmitStateMutex);
        awaitedHeader = confirmedHeader = endedHeader = 0;
    }
    processinglocalrfcommand = false;
    linkEndSentGatewayEnd = false;
    transmittingtogateway = false;
    receivingfromgateway = false;
    devicetransmitting = false;
    receivingfromaccesspoint = false;
    echoCapture = true;

    setDeviceMode(1);
    reportNextStatus = true;
    device->startDevice();
}

void TarnwickWorker::closeDeviceSlot()
{
    endStreamsUnderWay();
    closeDevice();
}

void TarnwickWorker::endStreamsUnderWay()
{
    const bool toGateway = endForwardingToGateway();
    // Close asks for the unlink first: its acknowledgement may have ended
    // the link, and sent the end, before the close came.
    const bool endSentByLink = std::exchange(linkEndSentGatewayEnd, false);
    // At once, in place of frames still waiting: the stop follows. The
    // stream itself ends as before, by its time-out or the link's end.
    const bool toRadio = sendMissingGatewayEnd(true) || endSentByLink;
    waitForGatewayEnd(toGateway);
    // The stop would cut the transmission short of its last frame.
    if (toRadio)
        waitForEndAired();
}

void TarnwickWorker::waitForEndAired()
{
    // The end goes out at once, behind what the access point holds; a busy
    // machine makes its reports late, not absent. The off report sets the
    // flag before it takes the lock to wake us.
    QElapsedTimer waited;
    waited.start();
    const QDeadlineTimer cap(kEndAiredWaitMs);
    QDeadlineTimer stall(kEndAiredStallMs);
    unsigned seen = device->dataRequestsReceived();
    QMutexLocker lock(&transmitStateMutex);
    while (devicetransmitting) {
        const unsigned requests = device->dataRequestsReceived();
        if (requests != seen) {
            seen = requests;
            stall.setRemainingTime(kEndAiredStallMs);
        }
        if (stall.hasExpired() || cap.hasExpired()) {
            log(QStringLiteral("The access point's transmitter was still on after %1 ms").arg(waited.elapsed()));
            break;
        }
        transmitStateCondition.wait(&transmitStateMutex, qMin(stall, cap));
    }
}

void TarnwickWorker::closeDevice()
{
    // The owner asks whatever plays to stop as it closes; that has ended by
    // now, and a request left set would end the next playback at its start.
    mainWindow->clearStopPlaybackRequest();
    clearGatewayDirectory();
    device->stopDevice();
    device->close();
    if (!disconnect(device, SIGNAL(packetReceived()), this, SLOT(devicePacketReceived())))
        log(QStringLiteral("devicePacketReceived disconnect failed"));
}

void TarnwickWorker::deviceHungUpSlot()
{
    // A Close or a failed open that ran first has closed the port already.
    if (!device->isOpen())
        return;
    log(QStringLiteral("Ruxa device disconnected, closing ") + device->currentPortName());
    const int state = mainWindow->ownerUiState();
    if (state == UiState::Connecting || state == UiState::Linked)
        disconnectFromGatewaySlot();
    closeDevice();
    emit deviceHungUpSignal();
}

void TarnwickWorker::clearGatewayDirectory()
{
    gatewayList.clear();
    gatewayAddresses.clear();
    directoryFullLogged = false;
}

void TarnwickWorker::dstarGatewayAdded(QString callsign, QString ipaddr)
{
    if (callsign.contains(QLatin1String("GCNT")))
        return;
    // The list is the name server's word: take addresses, never names that
    // would need a lookup when the radio asks for the link.
    if (QHostAddress(ipaddr).isNull()) {
        log(QStringLiteral("Gateway address is not an IP address (") + callsign + QStringLiteral(" ")
            + ipaddr + QStringLiteral(")"));
        return;
    }
    // The list and the hash hold the same callsigns; the hash finds one at once.
    if (gatewayAddresses.contains(callsign)) {
        log(QStringLiteral("DUP gateway found in list (") + callsign + QStringLiteral(")"));
        return;
    }
    if (gatewayList.size() >= kMaxGateways) {
        if (!directoryFullLogged)
            log(QStringLiteral("Gateway directory full, ignoring gateways from (") + callsign
                + QStringLiteral(") on"));
        directoryFullLogged = true;
        return;
    }
    gatewayList.append(callsign);
    gatewayAddresses.insert(callsign, ipaddr);
}

// ---- the dispatcher, in the device reader thread ---------------------------

void TarnwickWorker::devicePacketReceived()
{
    quix_t *m = device->nextReceivedPacket();
    if (!m)
        return;
    const int length = quix::messageLength(m);
    const int type = framedType(m);
    quix::DeviceStatusReport status;
    quix::TransmitStateValue transmitState;
    quix::HeaderMessage header;
    quix::VoiceMessage voice;

    // The codec's readers tell each kind of message, and what none of them
    // takes is logged as unknown; headers and voice messages go on with the
    // fields read here.
    if (type == quix::TypeSet) {
        if (processControlReply(m)) {
            delete[] m;
            return;
        }
    } else if (quix::readStatusValues(m, length, &status)) {
        handleStatusReport(status);
        delete[] m;
        return;
    } else if (quix::readTransmitStateValue(m, length, &transmitState)) {
        handleTransmitState(transmitState);
        delete[] m;
        return;
    } else if (type == quix::TypeStream && quix::readHeaderMessage(m, length, &header)) {
        passToWorkerThread(m, header);
        return;
    } else if (quix::readVoiceMessage(m, length, &voice)) {
        passToWorkerThread(m, voice);
        return;
    } else if (type == quix::TypeData && quix::readHeaderMessage(m, length, &header)) {
        delete[] m;
        deviceHeaderTransmitted(header);
        return;
    }
    logUnknownPacket(m);
    delete[] m;
}

void TarnwickWorker::logUnknownPacket(const quix_t *message)
{
    const int length = quix::messageLength(message);
    log(QStringLiteral("Unknown packet received, len=") + QString::number(length)
        + QStringLiteral(" quixtype=") + QString::number(framedType(message)));
    hexDump(message, length);
}

void TarnwickWorker::takeHeadersOffAir()
{
    const quint64 offAir = device->headersOffAir();
    QMutexLocker lock(&transmitStateMutex);
    if (offAir > endedHeader) {
        endedHeader = offAir;
        transmitStateCondition.wakeAll();
    }
}

void TarnwickWorker::handleDeviceRestart()
{
    // Stopped by itself, the access point transmits nothing, whether or not
    // it said so: nothing written to it is on the air any more.
    if (devicetransmitting.exchange(false))
        emitClockState();
    takeHeadersOffAir();
    wakePlayerWaits();
}

void TarnwickWorker::handleStatusReport(const quix::DeviceStatusReport &report)
{
    // The device link has seen the report first: an access point idle since
    // its transmitter-off ends what the reports may have missed.
    takeHeadersOffAir();
    const signed char rss = static_cast<signed char>(report.rssi);
    const unsigned squelch = report.squelch;
    if (squelch == 1) {
        if (squelchOpen) {
            if (rss != lastRss)
                log(QStringLiteral("rss (") + QString::number(rss) + QStringLiteral(")"));
            rssMax = qMax(rssMax, rss);
            rssMin = qMin(rssMin, rss);
            lastRss = rss;
        } else {
            log(QStringLiteral("Squelch open, device rss (") + QString::number(rss)
                + QStringLiteral(")"));
            rssMax = -127;
            rssMin = 127;
            squelchOpen = true;
            lastRss = rss;
        }
    } else if (squelch == 0 && squelchOpen) {
        log(QStringLiteral("Squelch closed, device rss (") + QString::number(rss)
            + QStringLiteral(") min (") + QString::number(rssMin) + QStringLiteral(") max (")
            + QString::number(rssMax) + QStringLiteral(")"));
        rssMax = -127;
        rssMin = 127;
        lastRss = 0;
        squelchOpen = false;
    }
    // The device reports ten times a second, mostly the same: only a change
    // is worth waking the window for.
    if (reportNextStatus.exchange(false) || rss != reportedRss || squelch != reportedSquelch) {
        reportedRss = rss;
        reportedSquelch = static_cast<unsigned char>(squelch);
        emit rxPowerChangedSignal(int(rss));
    }
}

void TarnwickWorker::handleTransmitState(quix::TransmitStateValue state)
{
    if (state != quix::TransmitStateValue::Unknown) {
        const bool on = state == quix::TransmitStateValue::On;
        devicetransmitting = on;
        emitClockState();
        // Which header left the air, if any: the device link's lock first.
        const quint64 ended = device->transmitterSwitched(on);
        {
            QMutexLocker lock(&transmitStateMutex);
            endedHeader = qMax(endedHeader, ended);
            transmitStateCondition.wakeAll();
        }
        log(QStringLiteral("Transmit state (") + (on ? QStringLiteral("ON") : QStringLiteral("OFF"))
            + QStringLiteral(")"));
    } else {
        log(QStringLiteral("Transmit state (UNKNOWN)"));
    }
}

void TarnwickWorker::deviceHeaderTransmitted(const quix::HeaderMessage &notice)
{
    // The header on the air, if the notice is its own: recordings repeat the
    // same header, and a notice may come late or not at all. One
    // transmitter: a header on the air ends what was on it before.
    const quint64 number = device->headerTransmitted(notice.header);
    if (number != 0) {
        QMutexLocker lock(&transmitStateMutex);
        confirmedHeader = qMax(confirmedHeader, number);
        transmitStateCondition.wakeAll();
    }
    if (!dvrecPlaybackActive)
        return;
    const radioheader_t &h = notice.header;
    const QString my = QString::fromLocal8Bit(h.my, sizeof h.my);
    const QString suffix = QString::fromLocal8Bit(h.mysuffix, sizeof h.mysuffix);
    const QString ur = QString::fromLocal8Bit(h.ur, sizeof h.ur);
    const QString rpt1 = QString::fromLocal8Bit(h.rpt1, sizeof h.rpt1);
    const QString rpt2 = QString::fromLocal8Bit(h.rpt2, sizeof h.rpt2);
    log(QStringLiteral("Header transmitted"));
    emit updateCallsignDisplaySignal(my, suffix, ur, rpt1, rpt2);
    printHeader(&h, false);
}
