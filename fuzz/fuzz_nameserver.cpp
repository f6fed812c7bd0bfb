// Feeds arbitrary bytes to the name-server codec: the nsupdate stream in
// pieces, each piece also as an nsmessage datagram, or a TARNWICK_NAME_SERVER
// text for the setting parser.
//
// Input: byte 0 with bit 7 set: the rest is the setting's text. Otherwise
// records of a 2-byte little-endian length and that many bytes (the last
// record takes what is left), each one piece of the stream.
//
// Besides the sanitizers' checks: the stream must read the same list whatever
// the pieces, and never hold more than its buffer.

#include "fuzzrecords.h"
#include "nameserver.h"

#include <cstdint>
#include <cstdlib>

namespace {

void checkSetting(const uint8_t *data, size_t size)
{
    const QString text = QString::fromLocal8Bit(reinterpret_cast<const char *>(data), int(size));
    const nameserver::ServerSetting s = nameserver::parseServerSetting(text);
    if (s.port == 0)
        std::abort();
}

struct Result
{
    QStringList gateways;
    QList<nameserver::PacketCheck> problems;
    int state;
    int records;
    int held;
};

Result take(nameserver::UpdateStream *stream, Result r)
{
    for (const nameserver::GatewayEntry &g : stream->takeGateways())
        r.gateways << g.callsign + QLatin1Char('=') + g.address;
    r.problems += stream->takeProblems();
    r.state = int(stream->state());
    r.records = stream->records();
    r.held = stream->held();
    if (r.held < 0 || r.held > nameserver::kBufferSize)
        std::abort();
    return r;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    if (data[0] & 0x80) {
        checkSetting(data + 1, size - 1);
        return 0;
    }

    nameserver::UpdateStream pieces;
    Result inPieces{};
    QByteArray whole;
    forEachRecord(data + 1, size - 1, [&](const QByteArray &chunk) {
        whole += chunk;
        pieces.feed(chunk.constData(), int(chunk.size()));
        inPieces = take(&pieces, inPieces);

        QString text;
        nameserver::readMessage(chunk, &text);
    });

    nameserver::UpdateStream atOnce;
    atOnce.feed(whole.constData(), int(whole.size()));
    const Result inOne = take(&atOnce, Result{});
    // What a stream that has gone out of step still holds depends on the pieces.
    const bool reading = inOne.state == int(nameserver::UpdateStream::State::Reading);
    const bool heldDiffers = reading && inOne.held != inPieces.held;
    if (inOne.gateways != inPieces.gateways || inOne.problems != inPieces.problems || inOne.state != inPieces.state
        || inOne.records != inPieces.records || heldDiffers)
        std::abort();
    return 0;
}
