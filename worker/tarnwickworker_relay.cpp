// Streams from the linked gateway module to the radio: one stream at a time,
// repeated records dropped, the last frame rewritten as the end of the
// transmission.
#include "tarnwickworker.h"

#include "gwvd.h"

#include <QTimerEvent>

#include <cstring>
#include <memory>

namespace {

// RPT1 or RPT2 names the linked gateway (a prefix of the field), with a
// module letter in place of the gateway's own 'G'.
bool isSourceField(const char *rpt, const QByteArray &gatewayCallsign)
{
    return gatewayCallsign.size() <= 8 && std::memcmp(rpt, gatewayCallsign.constData(), size_t(gatewayCallsign.size())) == 0
        && rpt[7] != 'G';
}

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
    if (cmd12p->strseq & gwvd::kHeaderFlag) {
        const radioheader_t &h = cmd12p->header;
        const QByteArray callsign = gatewayCallsign.toLatin1();
        const char *source = nullptr;
        if (isSourceField(h.rpt1, callsign))
            source = h.rpt1;
        else if (isSourceField(h.rpt2, callsign))
            source = h.rpt2;
        if (!source) {
            log(QStringLiteral("unknown packet source rpt1 ") + dstar::fieldText(h.rpt1, 8) + QStringLiteral(" rpt2 ")
                + dstar::fieldText(h.rpt2, 8));
            return;
        }
        const char module = source[7];
        if (module != gatewayModule)
            return;
        if (gatewayStreamActive) {
            if (std::memcmp(&h, &gatewayStreamHeader.header, sizeof h) == 0)
                return; // a repeated header
            const QString m = QString::fromLocal8Bit(&module, 1);
            log(QStringLiteral("ignoring concurrent stream for module ") + m + QLatin1Char(' ') + describe(h));
            log(QStringLiteral("active stream on module ") + m + QLatin1Char(' ')
                + describe(gatewayStreamHeader.header));
            return;
        }

        const QString my = dstar::fieldText(h.my, 8);
        const QString suffix = dstar::fieldText(h.mysuffix, 4);
        const QString ur = dstar::fieldText(h.ur, 8);
        const QString rpt1 = dstar::fieldText(h.rpt1, 8);
        const QString rpt2 = dstar::fieldText(h.rpt2, 8);
        log(QStringLiteral("new stream my (") + my + QLatin1Char('/') + suffix + QStringLiteral(") ur (") + ur
            + QStringLiteral(") r1 (") + rpt1 + QStringLiteral(") r2 (") + rpt2 + QStringLiteral(") on gateway (")
            + gatewayCallsign + QStringLiteral(") module ") + QString::fromLocal8Bit(&module, 1));
        std::memcpy(&gatewayStreamHeader, cmd12p, sizeof gatewayStreamHeader);
        gatewayStreamActive = true;
        gatewayHeaderAccepted = true;
        positionNoticeLogged = false;
        relayQueueNoticeLogged = false;
        emit updateCallsignDisplaySignal(my, suffix, ur, rpt1, rpt2);
        gatewayStreamTimer.start(kStreamTimeoutMs, this);
        receivingfromgateway = true;
        emitClockState();

        const unsigned streamId = gwvd::streamId(*cmd12p);
        quix_t *message = quix::headerMessage(streamId, cmd12p->strseq, h);
        device->clearDataRequestCount();
        device->flushTransmitQueue(0);
        device->writePacket(message);
        delete[] message;
        std::memset(&gatewayFrameHistory, 0, sizeof gatewayFrameHistory);
        writeRecordLine(cmd12p, len, "i2a");
        return;
    }

    // A voice record: of the current stream id, which stays after the stream has ended.
    if (!gatewayHeaderAccepted || std::memcmp(cmd12p->strid, gatewayStreamHeader.strid, 2) != 0)
        return;
    const unsigned char seq = cmd12p->strseq;
    const int position = seq & dstar::kPositionMask;
    if (position >= dstar::kSuperframeFrames) {
        if (!positionNoticeLogged)
            log(QStringLiteral("Dropping gateway voice records outside the superframe (position ")
                + QString::number(position) + QStringLiteral(")"));
        positionNoticeLogged = true;
        return;
    }
    const bool last = seq & dstar::kLastFrameFlag;
    // Every record counts, so a stream that repeats itself (silence) is not
    // taken for duplicates a superframe later: only a record seen again
    // within the next ten is one. A record relayed again is the one its own
    // repeats are measured from.
    const int serial = ++gatewayFrameHistory.serial;
    GatewayFrameHistory::Entry &entry = gatewayFrameHistory.entries[position];
    if (std::memcmp(entry.record, cmd12p, sizeof entry.record) == 0 && serial - entry.serial <= 10) {
        log(QStringLiteral("dup packet ") + QString::number(position));
        if (!last)
            gatewayStreamTimer.start(kStreamTimeoutMs, this);
        return;
    }
    std::memcpy(entry.record, cmd12p, sizeof entry.record);
    entry.serial = serial;

    if (!last) {
        gatewayStreamTimer.start(kStreamTimeoutMs, this);
    } else {
        gatewayStreamTimer.stop();
        log(QStringLiteral("end stream my (") + dstar::fieldText(gatewayStreamHeader.header.my, 8) + QStringLiteral(")"));
        endGatewayStream();
        dstar::markEndFrame(&cmd12p->frame);
    }

    const unsigned streamId = gwvd::streamId(*cmd12p);
    const int dropped = device->queueTransmitPacketBounded(
        quix::voiceMessage(streamId, seq, 0x00, cmd12p->frame), kMaxRelayQueue);
    if (dropped > 0 && !relayQueueNoticeLogged) {
        log(QStringLiteral("Device is not taking the gateway stream, dropping its oldest frames"));
        relayQueueNoticeLogged = true;
    }
    writeRecordLine(cmd12p, gwvd::kVoiceCmd12Length, "i2a");
}

void TarnwickWorker::endGatewayStream()
{
    gatewayStreamHeader.header.my[0] = 0;
    gatewayStreamActive = false;
    if (!gatewayStreamCutByHangUp)
        emit updateCallsignDisplaySignal(QString(), QString(), QString(), QString(), QString());
    gatewayStreamCutByHangUp = false;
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
    log(QStringLiteral("timeout stream my (") + dstar::fieldText(gatewayStreamHeader.header.my, 8) + QStringLiteral(")"));
    endGatewayStream();
}
