#ifndef TARNWICK_GATEWAYSTREAMFILTER_H
#define TARNWICK_GATEWAYSTREAMFILTER_H

#include "dstar.h"
#include "gwvdproto.h"

#include <QByteArray>

// Which records of the linked gateway go on to the radio: one stream at a
// time, from the linked gateway and module, each voice record once, the last
// one rewritten as the end of the transmission. It only remembers and
// decides; its owner acts on each decision (logs, relays, times the stream
// out) and ends the stream with endStream(): at its last record, at the
// time-out and when the link goes. A stream that times out or goes with the
// link still owes the radio its last frame: takeMissingEnd() gives it.
class GatewayStreamFilter
{
public:
    enum class Action {
        UnknownSource,     // a header that names the gateway in neither RPT field
        OtherModule,       // a header of another module of the gateway
        RepeatedHeader,    // the running stream's header once more
        ConcurrentStream,  // another stream's header while one runs
        NewStream,         // a header that starts the stream
        OtherStream,       // a voice record not of the last stream started
        OutsideSuperframe, // a voice record whose position lies past the superframe
        Duplicate,         // a voice record seen again within the window
        Voice,             // a voice record to relay
        LastVoice,         // the stream's last record, rewritten as its end frame
    };
    struct Decision
    {
        Action action;
        char module = 0;          // a header from the gateway: its module letter
        int position = 0;         // a voice record: its frame position
        bool last = false;        // a voice record: marked as the stream's last
        bool firstNotice = false; // OutsideSuperframe: the first of the stream
    };

    GatewayStreamFilter();

    // record: a header or voice record from the gateway (a whole cmd12_t
    // either way). The last record is rewritten in place.
    Decision take(cmd12_t *record, const QByteArray &gatewayCallsign, char gatewayModule);
    void endStream();
    // The stream has not had its last record: the end record to relay in its
    // place (the stream's id, the position after the last one relayed, the end
    // frame), once a stream. Call it before endStream(), which forgets the debt.
    bool takeMissingEnd(cmd12_t *record);
    bool streamActive() const { return active; }
    // The header of the last stream started, MY[0] cleared once it has ended.
    // Its stream id stays: records of that id are relayed after the end too.
    const cmd12_t &streamHeader() const { return gatewayStreamHeader; }

private:
    Decision takeHeader(const cmd12_t &record, const QByteArray &gatewayCallsign, char gatewayModule);
    Decision takeVoice(cmd12_t *record);

    // Every record counts, so a stream that repeats itself (silence) is not
    // taken for duplicates a superframe later: only a record seen again
    // within the next ten is one. A record relayed again is the one its own
    // repeats are measured from.
    static constexpr int kDuplicateWindow = 10;
    struct GatewayFrameHistory
    {
        struct Entry
        {
            unsigned char record[gwvd::kVoiceCmd12Length];
            int serial;
        };
        Entry entries[dstar::kSuperframeFrames];
        int serial;
    };

    cmd12_t gatewayStreamHeader;
    GatewayFrameHistory gatewayFrameHistory;
    // A header whose MY starts with a zero byte still starts a stream: the
    // flag says whether one runs, MY[0] is cleared as well when it ends.
    bool active = false;
    // Until a header is taken no voice record has a stream to join.
    bool headerAccepted = false;
    bool positionNoticeGiven = false;
    // From the header until the stream ends or its end record is handed out:
    // the access point keeps the transmission open without a last frame.
    bool endOwed = false;
    int nextPosition = 0;
};

#endif
