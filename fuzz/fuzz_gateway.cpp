// Feeds arbitrary bytes into the gateway client's receive paths without a
// network: gateway datagrams in any link state, the name server's TCP stream
// and its UDP messages.
//
// Input: byte 0 picks the path and the link state, then records of a 2-byte
// little-endian length and that many bytes (the last record takes what is left).

#include "dstargateway.h"
#include "dstargatewaywriterthread.h"

#include <QCoreApplication>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <unistd.h>
#include <fcntl.h>

class DStarGatewayTestAccess
{
public:
    static void setState(DStarGateway *g, int state) { g->connState = state; }
    static int state(DStarGateway *g) { return g->connState; }
    static void receive(DStarGateway *g, const QByteArray &d) { g->processDatagram(d); }
    static void nsMessage(DStarGateway *g, const QByteArray &d) { g->processNSMessage(d); }
    static bool nsFeed(DStarGateway *g, unsigned char *buffer, int *held, const QByteArray &d)
    {
        int records = 0;
        int bad = 0;
        for (int at = 0; at < d.size();) {
            const int n = qMin(int(d.size()) - at, DStarGateway::kNsBufferSize - *held);
            std::memcpy(buffer + *held, d.constData() + at, size_t(n));
            *held += n;
            at += n;
            if (!g->splitNSUpdatePackets(buffer, held, &records, &bad))
                return false;
        }
        return true;
    }
    static constexpr int bufferSize() { return DStarGateway::kNsBufferSize; }
    // Leaves nothing running between inputs, so each input starts alike and
    // ends with what it allocated freed.
    static void settle(DStarGateway *g)
    {
        g->responseTimer.stop();
        g->pingInTimer.stop();
        g->pingOutTimer.stop();
        g->writerThread->stop();
        g->writerThread->wait();
        g->flushSendQueue();
        g->missedKeepalives = 0;
    }
};

namespace {

DStarGateway *gateway = nullptr;

void attachReceivers(DStarGateway *g)
{
    // Receivers that own and free what they get, as the worker and window do.
    QObject::connect(g, &DStarGateway::gwVoiceDataReceived, g, [](cmd12_t *c, int) { delete c; });
    QObject::connect(g, &DStarGateway::gwTextMessageReceived, g, [](QString *s) { delete s; });
    QObject::connect(g, &DStarGateway::gwUserUpdateReceived, g, [](QString *a, QString *b) {
        delete a;
        delete b;
    });
    QObject::connect(g, &DStarGateway::gwSoftwareVersionReceived, g, [](QString *s) { delete s; });
    QObject::connect(g, &DStarGateway::gwLinkedRepeatersReceived, g, [](linktable_t *t, int) { delete[] t; });
    QObject::connect(g, &DStarGateway::gwBrennochsReceived, g, [](dngltable_t *t, int) { delete[] t; });
    QObject::connect(g, &DStarGateway::gwLastHeardReceived, g, [](lastheardtable_t *t, int) { delete[] t; });
    QObject::connect(g, &DStarGateway::gwTimeReceived, g, [](ulong, QString *s) { delete s; });
    QObject::connect(g, &DStarGateway::nsTextMessageReceived, g, [](QString *s) { delete s; });
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    static QCoreApplication app(*argc, *argv);
    // The log would drown the fuzzer's own output.
    const int null = ::open("/dev/null", O_WRONLY);
    if (null >= 0)
        ::dup2(null, 1);
    qputenv("TARNWICK_NAME_SERVER", "127.0.0.1");
    static AppLogFile log;
    gateway = new DStarGateway(&log);
    attachReceivers(gateway);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    static const int states[6] = {gwConnecting, gwConnected, gwAuthenticating, gwLoggedIn, gwDisconnecting,
                                  gwLoggedIn};
    const int mode = data[0] >> 6;
    const int state = states[(data[0] & 0x3F) % 6];
    DStarGatewayTestAccess::setState(gateway, state);

    unsigned char buffer[DStarGatewayTestAccess::bufferSize()];
    int held = 0;
    size_t at = 1;
    while (at < size) {
        size_t n = size - at;
        if (n >= 2) {
            const size_t want = size_t(data[at]) | (size_t(data[at + 1]) << 8);
            at += 2;
            n = qMin(want, size - at);
        }
        const QByteArray chunk(reinterpret_cast<const char *>(data + at), int(n));
        at += n;
        if (mode == 1) {
            if (!DStarGatewayTestAccess::nsFeed(gateway, buffer, &held, chunk))
                break;
        } else if (mode == 2) {
            DStarGatewayTestAccess::nsMessage(gateway, chunk);
        } else {
            // A link back in state 1 hears nothing; start over in the chosen state.
            if (DStarGatewayTestAccess::state(gateway) == gwDisconnected)
                DStarGatewayTestAccess::setState(gateway, state);
            DStarGatewayTestAccess::receive(gateway, chunk);
        }
    }
    DStarGatewayTestAccess::settle(gateway);
    return 0;
}
