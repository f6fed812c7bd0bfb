// Feeds arbitrary bytes into the gateway client's receive path without a
// network: gateway datagrams in any link state (through the datagram codec),
// and the name server's UDP messages. The name server's TCP stream has its
// own target (fuzz_nameserver).
//
// Input: byte 0 picks the path (bit 7: name-server messages) and the link
// state, then records of a 2-byte little-endian length and that many bytes
// (the last record takes what is left), one datagram each.

#include "dstargateway.h"
#include "fuzzrecords.h"
#include "gatewaytestaccess.h"

#include <QCoreApplication>

#include <cstdint>
#include <fcntl.h>
#include <unistd.h>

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
    const bool nsMessages = data[0] & 0x80;
    const int state = states[(data[0] & 0x3F) % 6];
    DStarGatewayTestAccess::setState(gateway, state);

    forEachRecord(data + 1, size - 1, [state, nsMessages](const QByteArray &chunk) {
        if (nsMessages) {
            DStarGatewayTestAccess::nsMessage(gateway, chunk);
        } else {
            // A link back in state 1 hears nothing; start over in the chosen state.
            if (DStarGatewayTestAccess::state(gateway) == gwDisconnected)
                DStarGatewayTestAccess::setState(gateway, state);
            DStarGatewayTestAccess::receive(gateway, chunk);
        }
    });
    DStarGatewayTestAccess::settle(gateway);
    return 0;
}
