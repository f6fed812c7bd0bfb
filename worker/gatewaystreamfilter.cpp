/*
 * Decides what becomes of each record from the linked gateway. take() sends records with the
 * header flag in strseq to takeHeader and all others to takeVoice. takeHeader accepts a header
 * that names the gateway and module in RPT1 or RPT2; when no stream runs, it stores the whole
 * record and clears the per-position history. takeVoice accepts only the stored stream id and
 * drops a record equal to the one last kept at its position when it comes again soon. It rewrites
 * a last frame as the end frame. The owner calls endStream(), and takeMissingEnd() beforehand
 * supplies an end record if the stream never sent one.
 */
#include "gatewaystreamfilter.h"

#include <cstddef>
#include <cstring>

namespace {

// RPT1 or RPT2 names the linked gateway (a prefix of the field), with a
// module letter in place of the gateway's own 'G'.
bool isSourceField(const char *rpt, const QByteArray &gatewayCallsign)
{
    // The size check keeps memcmp within the 8-character field. A gateway "XYZ" matches "XYZ    B"
    // with module 'B', but not "XYZ    G". With an empty callsign, any field whose eighth
    // character is not 'G' matches.
    return gatewayCallsign.size() <= 8
        && std::memcmp(rpt, gatewayCallsign.constData(), size_t(gatewayCallsign.size())) == 0
        && rpt[7] != 'G';
}

} // namespace

GatewayStreamFilter::GatewayStreamFilter()
{
    std::memset(&gatewayStreamHeader, 0, sizeof gatewayStreamHeader);
    std::memset(&gatewayFrameHistory, 0, sizeof gatewayFrameHistory);
}

GatewayStreamFilter::Decision GatewayStreamFilter::take(cmd12_t *record, const QByteArray &gatewayCallsign,
                                                        char gatewayModule)
{
    if (record->strseq & gwvd::kHeaderFlag)
        return takeHeader(*record, gatewayCallsign, gatewayModule);
    return takeVoice(record);
}

void GatewayStreamFilter::endStream()
{
    // headerAccepted and the stored stream id stay, so takeVoice still accepts late records of
    // that id.
    gatewayStreamHeader.header.my[0] = 0;
    active = false;
    endOwed = false;
}

bool GatewayStreamFilter::takeMissingEnd(cmd12_t *record)
{
    if (!endOwed)
        return false;
    endOwed = false;
    std::memset(record, 0, sizeof *record);
    // Everything before strseq, the stream id included, comes from the stored header; the rest
    // starts at zero. If position 5 was the last relayed, strseq becomes 6 with the last-frame
    // flag.
    std::memcpy(record, &gatewayStreamHeader, offsetof(cmd12_t, strseq));
    record->strseq = static_cast<unsigned char>(nextPosition | dstar::kLastFrameFlag);
    record->frame = dstar::kEndFrame;
    return true;
}

GatewayStreamFilter::Decision GatewayStreamFilter::takeHeader(const cmd12_t &record,
                                                              const QByteArray &gatewayCallsign,
                                                              char gatewayModule)
{
    const radioheader_t &h = record.header;
    const char *source = nullptr;
    // RPT1 is checked first, so when both fields name the gateway the module comes from RPT1.
    if (isSourceField(h.rpt1, gatewayCallsign))
        source = h.rpt1;
    else if (isSourceField(h.rpt2, gatewayCallsign))
        source = h.rpt2;
    if (!source)
        return {Action::UnknownSource};
    Decision d{Action::NewStream};
    d.module = source[7];
    if (d.module != gatewayModule) {
        d.action = Action::OtherModule;
        return d;
    }
    // While a stream runs, neither an identical header nor a different one replaces the stored
    // header or history.
    if (active) {
        d.action = std::memcmp(&h, &gatewayStreamHeader.header, sizeof h) == 0 ? Action::RepeatedHeader
                                                                               : Action::ConcurrentStream;
        return d;
    }
    std::memcpy(&gatewayStreamHeader, &record, sizeof gatewayStreamHeader);
    std::memset(&gatewayFrameHistory, 0, sizeof gatewayFrameHistory);
    active = true;
    headerAccepted = true;
    positionNoticeGiven = false;
    endOwed = true;
    nextPosition = 0;
    return d;
}

GatewayStreamFilter::Decision GatewayStreamFilter::takeVoice(cmd12_t *record)
{
    // Of the current stream id, which stays after the stream has ended.
    if (!headerAccepted || std::memcmp(record->strid, gatewayStreamHeader.strid, 2) != 0)
        return {Action::OtherStream};
    Decision d{Action::Voice};
    d.position = record->strseq & dstar::kPositionMask;
    d.last = record->strseq & dstar::kLastFrameFlag;
    if (d.position >= dstar::kSuperframeFrames) {
        d.action = Action::OutsideSuperframe;
        d.firstNotice = !positionNoticeGiven;
        positionNoticeGiven = true;
        return d;
    }
    const int serial = ++gatewayFrameHistory.serial;
    GatewayFrameHistory::Entry &entry = gatewayFrameHistory.entries[d.position];
    // With the same bytes at position 3 under serials 4 and 12, the gap is 8, so the second is a
    // Duplicate. A Duplicate does not update the entry's serial, so later repeats are still
    // measured from serial 4.
    if (std::memcmp(entry.record, record, sizeof entry.record) == 0 && serial - entry.serial <= kDuplicateWindow) {
        d.action = Action::Duplicate;
        return d;
    }
    std::memcpy(entry.record, record, sizeof entry.record);
    entry.serial = serial;
    if (d.last) {
        d.action = Action::LastVoice;
        // The frame is rewritten in place, so the caller relays the end frame.
        dstar::markEndFrame(&record->frame);
    }
    // Wraps to 0 after the superframe's last position; takeMissingEnd uses this value.
    nextPosition = (d.position + 1) % dstar::kSuperframeFrames;
    return d;
}
