// The network side of the demo: a loopback name server that lists one
// gateway, and that gateway, until SIGINT or SIGTERM.
//
//   tarnwick-demopeers [--name-server ADDRESS] [--gateway ADDRESS]
//
// Both listen on port 20001 of their loopback address (127.77.0.1 and
// 127.77.0.2 by default); point Tarnwick at the name server with
// TARNWICK_NAME_SERVER=ADDRESS:20001.

#include "fakegateway.h"
#include "fakenameserver.h"

#include <QCoreApplication>
#include <QHostAddress>

#include <csignal>
#include <cstdio>
#include <cstring>

#include <pthread.h>

namespace {

const char gatewayCallsign[] = "DEMOGW";

void usage()
{
    std::fprintf(stderr, "usage: tarnwick-demopeers [--name-server ADDRESS] [--gateway ADDRESS]\n");
}

} // namespace

int main(int argc, char **argv)
{
    QHostAddress nameServerAddress(QStringLiteral("127.77.0.1"));
    QHostAddress gatewayAddress(QStringLiteral("127.77.0.2"));
    for (int i = 1; i < argc; ++i) {
        QHostAddress *target = nullptr;
        if (!std::strcmp(argv[i], "--name-server"))
            target = &nameServerAddress;
        else if (!std::strcmp(argv[i], "--gateway"))
            target = &gatewayAddress;
        if (!target || i + 1 >= argc || !target->setAddress(QString::fromLocal8Bit(argv[++i]))) {
            usage();
            return 2;
        }
    }

    // Blocked before the peers' threads exist, so that only sigwait below
    // sees the stop signals; a shell starts background jobs with SIGINT
    // ignored, which would discard it.
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    QCoreApplication app(argc, argv);

    FakeGateway gateway(gatewayAddress);
    gateway.setKeepaliveInterval(1000);
    if (!gateway.start()) {
        std::fprintf(stderr, "cannot listen on %s port 20001\n", qPrintable(gatewayAddress.toString()));
        return 1;
    }
    FakeNameServer nameServer(nameServerAddress);
    nameServer.setReply(FakeNameServer::nsupdatePacket(
        {{QByteArray(gatewayCallsign), gatewayAddress.toString().toLatin1(), 0x80}}));
    if (!nameServer.start()) {
        std::fprintf(stderr, "cannot listen on %s port 20001\n", qPrintable(nameServerAddress.toString()));
        return 1;
    }

    std::printf("name server %s\n", nameServer.hostAndPort().constData());
    std::printf("gateway %s %s\n", gatewayCallsign, qPrintable(gatewayAddress.toString()));
    std::fflush(stdout);

    int signal = 0;
    sigwait(&stopSignals, &signal);
    nameServer.stop();
    gateway.stop();
    return 0;
}
