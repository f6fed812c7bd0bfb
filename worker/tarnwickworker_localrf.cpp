// Transmissions from the operator's radio: accepting their headers, forwarding
// them to the linked gateway, capturing the echo test, and their ends.
#include "tarnwickworker.h"

#include "gwvd.h"

#include <QElapsedTimer>

#include <cstring>
#include <memory>

namespace {

// The MY suffix of what goes to the gateway; the radio hears dstar::kStationSuffix.
constexpr char kGatewaySuffix[] = "RUXA";

// True only when all three bytes are zero; a voice frame whose data bytes are all zero marks the
// end of the radio's stream.
bool isZero(const unsigned char data[3])
{
    return data[0] == 0 && data[1] == 0 && data[2] == 0;
}

} // namespace

void TarnwickWorker::callsignLockedSlot(bool checked)
{
    callsignLocked = checked;
}

// Compares the radio's 8-byte MY field with the owner's callsign as an 8-byte field, position by
// position. A space in the station call from index 1 on ends the comparison: MY must hold a space
// there too, and whatever follows is ignored. For example, with station "W1AW    ", MY "W1AW   P"
// matches, but "W1AWX   " fails at index 4.
bool TarnwickWorker::stationCallsignMatches(const char *my)
{
    const QByteArray station = dstar::utf8Field(mainWindow->ownerCallsign(), 8);
    const QByteArray m(my, 8);
    log(QString::asprintf("Checking callsign (%8.8s) against station call (%8.8s)", m.constData(),
                          station.constData()));
    const int n = int(station.size());
    for (int i = 0; i < n; ++i) {
        if (i >= 1 && station[i] == ' ')
            return m[i] == ' ';
        if (station[i] != m[i])
            return false;
        // Reached only when the station field has no space from index 1 on. Then a field of 7 or
        // more characters matches outright; a shorter one also needs a space in MY just past its
        // end.
        if (i == n - 1)
            return n >= 7 || m[n] == ' ';
    }
    return false; // an empty station callsign
}

// The unique_ptr frees the message on every early return; only the echo test releases it, into
// echoPackets.
void TarnwickWorker::localHeaderReceivedSlot(quix_t *quixp, const quix::HeaderMessage &received)
{
    takeLocalPacket(quixp);
    std::unique_ptr<quix_t[]> message(quixp);
    const radioheader_t *h = &received.header;

    if (localStreamActive)
        log(QStringLiteral("New stream started during an active stream"));
    log(QStringLiteral("New local RF stream:"));
    printHeader(h, false);

    // A rejected header changes no stream state: no timer start, no new stream header, no flags.
    if (callsignLocked && !stationCallsignMatches(h->my)) {
        log(QStringLiteral("Ignoring non-station callsign while locked"));
        return;
    }
    if (std::memcmp(h->rpt1, dstar::kDirect, 8) != 0 || std::memcmp(h->rpt2, dstar::kDirect, 8) != 0) {
        log(QStringLiteral(
            "Ignoring transmission from radio not in simplex mode.  RPT1/RPT2 must be set to DIRECT."));
        return;
    }

    // The time-out restarts here and on each voice frame that is not the end, so only silence from
    // the radio fires it.
    localStreamTimer.start(kStreamTimeoutMs);
    DStarGateway::buildHeaderFromRadioHeader(&localStreamHeader, h);
    // The recorded header carries the radio's stream ID and sequence.
    gwvd::setStreamId(&localStreamHeader, received.streamId);
    localStreamHeader.strseq = received.sequence;
    localStreamActive = true;
    echoFullLogged = false;

    const QString ur = dstar::fieldText(h->ur, 8);
    emit updateCallsignDisplaySignal(dstar::fieldText(h->my, 8), dstar::fieldText(h->mysuffix, 4), ur, dstar::fieldText(h->rpt1, 8),
                                     dstar::fieldText(h->rpt2, 8));
    receivingfromaccesspoint = true;

    // Marks the stream as a command. It is then never forwarded, and its command step runs at the
    // stream's end.
    const auto startCommand = [&](const char *what) {
        log(QLatin1String(what) + ur + QStringLiteral(")"));
        processinglocalrfcommand = true;
    };
    if (std::memcmp(h->ur, "Ruxa   E", 8) == 0) {
        startCommand("Starting echo test (");
        emitClockState();
        for (quix_t *m : echoPackets)
            delete[] m;
        echoPackets.clear();
        echoPackets.append(message.release());
        echoCapture = true;
        writeRecordLine(&localStreamHeader, gwvd::kHeaderCmd12Length, "a2a");
        return;
    }
    if (std::memcmp(h->ur, "Ruxa   I", 8) == 0) {
        startCommand("Starting ID request (");
        writeRecordLine(&localStreamHeader, gwvd::kHeaderCmd12Length, "a2a");
    } else if (h->ur[7] == 'L') {
        startCommand("Starting Link request (");
        writeRecordLine(&localStreamHeader, gwvd::kHeaderCmd12Length, "a2a");
    } else if (h->ur[7] == 'U') {
        startCommand("Starting Unlink request (");
        writeRecordLine(&localStreamHeader, gwvd::kHeaderCmd12Length, "a2a");
    }

    // Only a stream that is not a command may be forwarded. Each branch still records the header:
    // "a2i" when it goes to the gateway, "a2a" otherwise.
    if (!processinglocalrfcommand) {
        const bool linked = ownerShowsLink();
        if (linked && canTransmit) {
            transmittingtogateway = true;
            log(QStringLiteral("Transmitting to gateway (") + ur + QStringLiteral(")"));
            // Reflectors take a stream only when RPT1 ends in a module
            // letter and every field is in the D-STAR character set.
            char rpt1[9] = {};
            // Both fields are 7 characters plus the module letter in byte 7. The arrays are 9
            // bytes and zeroed, so the tail stays zero.
            dstar::putField(rpt1, 7, dstar::utf8Field(mainWindow->ownerCallsign(), 7));
            rpt1[7] = gatewayModule;
            char rpt2[9] = {};
            dstar::putField(rpt2, 7, gatewayCallsign.toLatin1());
            rpt2[7] = gatewayModule;
            DStarGateway::buildHeaderPacket(&gatewayHeaderPacket, 0, 0, 0, "", kGatewaySuffix,
                                            dstar::kCQCQCQ, rpt1, rpt2);
            // MY goes on as the radio sent it, whatever bytes it holds.
            std::memcpy(gatewayHeaderPacket.cmd12.header.my, h->my, 8);
            // The CRC is computed only after MY is copied in, since it must cover the bytes
            // actually sent.
            setHeaderCRC(&gatewayHeaderPacket.cmd12.header, false);
            gwvd::setStreamId(&gatewayHeaderPacket.cmd12, received.streamId);
            gatewayHeaderPacket.cmd12.strseq = received.sequence;
            // The count includes the header, so 1 after a queued header. endForwardingToGateway
            // reads a count above 1 as proof that voice frames went out.
            gatewayPacketsSent = gateway->sendVDPacket(&gatewayHeaderPacket) ? 1 : 0;
            writeRecordLine(&localStreamHeader, gwvd::kHeaderCmd12Length, "a2i");
        } else if (linked) {
            log(QStringLiteral("Ignoring transmit in receive only mode (") + ur + QStringLiteral(")"));
            writeRecordLine(&localStreamHeader, gwvd::kHeaderCmd12Length, "a2a");
        } else {
            log(QStringLiteral("Ignoring transmit while not connected (") + ur + QStringLiteral(")"));
            writeRecordLine(&localStreamHeader, gwvd::kHeaderCmd12Length, "a2a");
        }
    }
    emitClockState();
}

// Frames arriving with no accepted header are dropped. The notice is logged once per run of drops
// and re-armed by the next accepted frame.
void TarnwickWorker::localVDReceivedSlot(quix_t *quixp, const quix::VoiceMessage &received)
{
    takeLocalPacket(quixp);
    std::unique_ptr<quix_t[]> message(quixp);
    if (!localStreamActive) {
        if (!dropNoticeLogged)
            log(QStringLiteral("Dropping extra voice/data packets"));
        dropNoticeLogged = true;
        return;
    }
    dropNoticeLogged = false;

    const voiceframe_t &frame = received.frame;
    const bool end = isZero(frame.data);

    const bool capturing = echoCapture;
    // The flag is copied here because it is cleared only after runEndOfLocalStream has handed the
    // capture over.
    if (capturing) {
        // A full capture still takes the end, so the replay ends as the radio did.
        if (echoPackets.size() < echoPacketLimit || end) {
            echoPackets.append(message.release());
        } else if (!echoFullLogged) {
            log(QStringLiteral("Echo test capture full, keeping the first ")
                + QString::number(echoPacketLimit) + QStringLiteral(" packets"));
            echoFullLogged = true;
        }
    }

    // The last-frame flag needs both all-zero data and the end voice pattern; zero data alone ends
    // the stream without the flag.
    unsigned char sequence = received.position;
    if (end && std::memcmp(frame.voice, dstar::kEndVoice, 3) == 0)
        sequence |= dstar::kLastFrameFlag;
    // The packet is built even when nothing is forwarded, so the recording logs the frame as
    // "a2a".
    gwvd::buildVoiceRecord(&gatewayVoicePacket, gatewayHeaderPacket, received.streamId, sequence, frame);

    if (transmittingtogateway) {
        if (gateway->sendVDPacket(&gatewayVoicePacket))
            ++gatewayPacketsSent;
        writeRecordLine(&gatewayVoicePacket.cmd12, gwvd::kVoiceCmd12Length, "a2i");
    } else {
        writeRecordLine(&gatewayVoicePacket.cmd12, gwvd::kVoiceCmd12Length, "a2a");
    }

    if (!end) {
        localStreamTimer.start(kStreamTimeoutMs);
        return;
    }
    log(QStringLiteral("Local RF stream end"));
    // An echo test hands its captured messages, this one included, to the device.
    runEndOfLocalStream();
    if (capturing)
        echoCapture = false;
}

// A silent radio ends the stream as an end frame would, and ends any echo capture.
void TarnwickWorker::localStreamTimeoutHandler()
{
    log(QStringLiteral("Local RF stream packet timeout"));
    runEndOfLocalStream();
    echoCapture = false;
}

// The command step runs first, while the stream's flags are still set, then the flags are cleared.
void TarnwickWorker::runEndOfLocalStream()
{
    processLocalRFCommand();
    receivingfromaccesspoint = false;
    processinglocalrfcommand = false;
    if (transmittingtogateway) {
        const unsigned streamId = gwvd::streamId(gatewayHeaderPacket.cmd12);
        log(QStringLiteral("Finished transmitting to gateway, ") + QString::number(gatewayPacketsSent)
            + QStringLiteral(" packets sent on stream ") + QString::number(streamId, 16));
        transmittingtogateway = false;
    }
    emitClockState();
}

// Returns whether an end packet was queued to the gateway. It returns false without sending
// anything when nothing is being forwarded.
bool TarnwickWorker::endForwardingToGateway()
{
    if (!transmittingtogateway)
        return false;
    // The gateway would otherwise hold the stream open until its own
    // time-out. The position follows the last frame forwarded.
    const unsigned streamId = gwvd::streamId(gatewayHeaderPacket.cmd12);
    // The position follows the last forwarded frame only if voice frames went out on this stream.
    // For example, a last position of kSuperframeFrames - 1 wraps to 0. After a header alone, the
    // end takes position 0.
    const bool framesSent = gatewayPacketsSent > 1 && gwvd::streamId(gatewayVoicePacket.cmd12) == streamId;
    const int next =
        framesSent ? ((gatewayVoicePacket.cmd12.strseq & dstar::kPositionMask) + 1) % dstar::kSuperframeFrames : 0;
    gwvd::buildVoiceRecord(&gatewayVoicePacket, gatewayHeaderPacket, streamId,
                           static_cast<unsigned char>(next | dstar::kLastFrameFlag), dstar::kEndFrame);
    const bool queued = gateway->sendVDPacket(&gatewayVoicePacket);
    if (queued)
        ++gatewayPacketsSent;
    writeRecordLine(&gatewayVoicePacket.cmd12, gwvd::kVoiceCmd12Length, "a2i");
    log(QStringLiteral("Finished transmitting to gateway, ") + QString::number(gatewayPacketsSent)
        + QStringLiteral(" packets sent on stream ") + QString::number(streamId, 16));
    // The stream itself runs on to its own end and command step.
    transmittingtogateway = false;
    emitClockState();
    return queued;
}

// Returns true when nothing was queued or the end went out within the wait. False means the wait
// gave up, and the elapsed time is logged.
bool TarnwickWorker::waitForGatewayEnd(bool queued)
{
    // The writer thread sends it; a UDP write never waits on the peer, so
    // this waits for the packets' spacing, behind what is still queued.
    if (!queued)
        return true;
    QElapsedTimer waited;
    waited.start();
    if (gateway->waitUntilSent(kEndSentStallMs, kEndSentWaitMs))
        return true;
    log(QStringLiteral("The gateway's last packet was not sent within %1 ms").arg(waited.elapsed()));
    return false;
}
