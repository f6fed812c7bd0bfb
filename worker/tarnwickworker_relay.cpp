// Streams from the linked gateway module to the radio, as the stream filter
// lets them through: the header straight to the device, the voice frames
// through its transmit queue; a stream timed out after two seconds or cut off
// by the link's end is ended to the radio with a last frame of its own.
#include "tarnwickworker.h"

#include "gwvd.h"

#include <QTimerEvent>

#include <memory>

namespace {

QString describe(const radioheader_t &h)
{
    return QStringLiteral("from mycall (") + dstar::fieldText(h.my, 8) + QStringLiteral(") urcall (")
        + dstar::fieldText(h.ur, 8) + QStringLiteral(") rpt1 (") + dstar::fieldText(h.rpt1, 8) + QStringLiteral(") rpt2 (")
        + dstar::fieldText(h.rpt2, 8) + QStringLiteral(")");
}

} // namespace

void TarnwickWorker::dstarVoiceDataReceived(cmd12_t *cmd12p, int len)
{
    std::unique_ptr<cmd12_t> record(cmd12p);
    if (!cmd12p)
        return;
    using Action = GatewayStreamFilter::Action;
    const GatewayStreamFilter::Decision d = gatewayStream.take(cmd12p, gatewayCallsign.toLatin1(), gatewayModule);
    const radioheader_t &h = cmd12p->header;
    switch (d.action) {
    case Action::UnknownSource:
        log(QStringLiteral("unknown packet source rpt1 ") + dstar::fieldText(h.rpt1, 8) + QStringLiteral(" rpt2 ")
            + dstar::fieldText(h.rpt2, 8));
        return;
    case Action::OtherModule:
    case Action::RepeatedHeader:
    case Action::OtherStream:
        return;
    case Action::ConcurrentStream: {
        const QString m = QString::fromLocal8Bit(&d.module, 1);
        log(QStringLiteral("ignoring concurrent stream for module ") + m + QLatin1Char(' ') + describe(h));
        log(QStringLiteral("active stream on module ") + m + QLatin1Char(' ')
            + describe(gatewayStream.streamHeader().header));
        return;
    }
    case Action::NewStream:
        relayGatewayHeader(*cmd12p, len, d.module);
        return;
    case Action::OutsideSuperframe:
        if (d.firstNotice)
            log(QStringLiteral("Dropping gateway voice records outside the superframe (position ")
                + QString::number(d.position) + QStringLiteral(")"));
        return;
    case Action::Duplicate:
        log(QStringLiteral("dup packet ") + QString::number(d.position));
        if (!d.last)
            gatewayStreamTimer.start(kStreamTimeoutMs, this);
        return;
    case Action::Voice:
        gatewayStreamTimer.start(kStreamTimeoutMs, this);
        break;
    case Action::LastVoice:
        // The filter has rewritten the record as the end frame.
        gatewayStreamTimer.stop();
        log(QStringLiteral("end stream my (") + dstar::fieldText(gatewayStream.streamHeader().header.my, 8)
            + QStringLiteral(")"));
        endGatewayStream();
        break;
    }

    const unsigned streamId = gwvd::streamId(*cmd12p);
    const int dropped = device->queueTransmitPacketBounded(
        quix::voiceMessage(streamId, cmd12p->strseq, 0x00, cmd12p->frame), kMaxRelayQueue);
    if (dropped > 0 && !relayQueueNoticeLogged) {
        log(QStringLiteral("Device is not taking the gateway stream, dropping its oldest frames"));
        relayQueueNoticeLogged = true;
    }
    writeRecordLine(cmd12p, gwvd::kVoiceCmd12Length, "i2a");
}

void TarnwickWorker::relayGatewayHeader(const cmd12_t &record, int len, char module)
{
    const radioheader_t &h = record.header;
    const QString my = dstar::fieldText(h.my, 8);
    const QString suffix = dstar::fieldText(h.mysuffix, 4);
    const QString ur = dstar::fieldText(h.ur, 8);
    const QString rpt1 = dstar::fieldText(h.rpt1, 8);
    const QString rpt2 = dstar::fieldText(h.rpt2, 8);
    log(QStringLiteral("new stream my (") + my + QLatin1Char('/') + suffix + QStringLiteral(") ur (") + ur
        + QStringLiteral(") r1 (") + rpt1 + QStringLiteral(") r2 (") + rpt2 + QStringLiteral(") on gateway (")
        + gatewayCallsign + QStringLiteral(") module ") + QString::fromLocal8Bit(&module, 1));
    relayQueueNoticeLogged = false;
    emit updateCallsignDisplaySignal(my, suffix, ur, rpt1, rpt2);
    gatewayStreamTimer.start(kStreamTimeoutMs, this);
    receivingfromgateway = true;
    emitClockState();

    quix_t *message = quix::headerMessage(gwvd::streamId(record), record.strseq, h);
    device->flushTransmitQueue(0);
    device->writePacket(message);
    delete[] message;
    writeRecordLine(&record, len, "i2a");
}

void TarnwickWorker::endGatewayStream()
{
    gatewayStream.endStream();
    emit updateCallsignDisplaySignal(QString(), QString(), QString(), QString(), QString());
    receivingfromgateway = false;
    emitClockState();
}

void TarnwickWorker::timerEvent(QTimerEvent *event)
{
    if (event->timerId() != gatewayStreamTimer.timerId()) {
        QObject::timerEvent(event);
        return;
    }
    gatewayStreamTimer.stop();
    log(QStringLiteral("timeout stream my (") + dstar::fieldText(gatewayStream.streamHeader().header.my, 8)
        + QStringLiteral(")"));
    // The gateway went away mid-stream: the end goes behind whatever of the
    // stream still waits, and nothing is dropped for it.
    sendMissingGatewayEnd(false);
    endGatewayStream();
}

bool TarnwickWorker::sendMissingGatewayEnd(bool cutOff)
{
    // Without a last frame the access point stays keyed until its own
    // time-out. A closed device has nothing to end.
    cmd12_t end;
    if (!gatewayStream.takeMissingEnd(&end) || !device->isOpen())
        return false;
    quix_t *message = quix::voiceMessage(gwvd::streamId(end), end.strseq, 0x00, end.frame);
    if (cutOff) {
        // The link has gone: what still waits came over it, and whatever the
        // link's end sends next (the unlink prompt) would drop the queue, the
        // end with it, before its own header. So the end goes now.
        device->flushTransmitQueue(0);
        device->writePacket(message);
        delete[] message;
    } else {
        device->queueTransmitPacket(message);
    }
    writeRecordLine(&end, gwvd::kVoiceCmd12Length, "i2a");
    return true;
}
