// The network side of the demo: a loopback name server that lists one
// gateway, and that gateway, until SIGINT or SIGTERM. The gateway prints a
// line for every stream a client sends it and, while a client is logged in,
// sends it a short stream of its own now and then, for module B.
//
//   tarnwick-demopeers [--name-server ADDRESS] [--gateway ADDRESS] [--stream SECONDS]
//
// Both listen on port 20001 of their loopback address (127.77.0.1 and
// 127.77.0.2 by default, or, while another demo holds those, two of a
// loopback block of this process's own); the first lines printed say where.
// Point Tarnwick at the name server with TARNWICK_NAME_SERVER=ADDRESS:20001.
// --stream 0 sends no streams.

#include "fakegateway.h"
#include "fakenameserver.h"
#include "testaddresses.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>
#include <QMetaObject>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

#include <pthread.h>

namespace {

const char gatewayCallsign[] = "DEMOGW";
const char streamCallsign[] = "W9DEM";
const int streamFrames = 105; // 2.1 s

void usage()
{
    std::fprintf(stderr,
                 "usage: tarnwick-demopeers [--name-server ADDRESS] [--gateway ADDRESS] [--stream SECONDS]\n");
}

// The radio fields of a "DSVT" header packet (58 bytes, framing word first).
radioheader_t headerOf(const QByteArray &packet)
{
    radioheader_t h;
    std::memcpy(&h, packet.constData() + 17, sizeof h);
    return h;
}

quint16 streamIdOf(const QByteArray &packet)
{
    return quint16(uchar(packet[14]) | (uchar(packet[15]) << 8));
}

// What the gateway hears from its client and says to it.
class DemoGateway
{
public:
    DemoGateway(FakeGateway &gateway, int streamSeconds) : gw(gateway), streamSeconds(streamSeconds) {}

    // Reads what came in since the last call; sends a stream when one is due.
    void poll(qint64 nowMs)
    {
        const QList<FakeGateway::Packet> packets = gw.packets();
        gw.clearPackets();
        for (const FakeGateway::Packet &p : packets)
            take(p.data, nowMs);
        if (loggedIn && streamSeconds > 0 && nowMs >= nextStreamMs) {
            sendStream();
            nextStreamMs = nowMs + qint64(streamSeconds) * 1000;
        }
    }

private:
    void take(const QByteArray &data, qint64 nowMs)
    {
        if (data.size() == 28 && data.startsWith(QByteArray("\x1c\xc0\x04\x00", 4))) {
            std::printf("gateway: client logged in\n");
            loggedIn = true;
            // The client plays its link prompt first.
            nextStreamMs = nowMs + 5000;
        } else if (data == FakeGateway::disconnectRequest()) {
            if (loggedIn)
                std::printf("gateway: client disconnected\n");
            loggedIn = false;
        } else if (data.size() == 58 && data.startsWith(QByteArray("\x3a\x80", 2))) {
            const quint16 id = streamIdOf(data);
            if (!streams.contains(id)) {
                streams.insert(id, {headerOf(data), 0});
            }
        } else if (data.size() >= 29 && data.startsWith(QByteArray("\x1d\x80", 2))) {
            auto it = streams.find(streamIdOf(data));
            if (it == streams.end())
                return;
            ++it->frames;
            if (uchar(data[16]) & dstar::kLastFrameFlag) {
                const radioheader_t &h = it->header;
                std::printf("gateway: stream from the client: MY %.8s/%.4s UR %.8s RPT1 %.8s RPT2 %.8s, %d frames\n",
                            h.my, h.mysuffix, h.ur, h.rpt1, h.rpt2, it->frames);
                streams.erase(it);
            }
        }
    }

    void sendStream()
    {
        radioheader_t h;
        std::memset(&h, 0, sizeof h);
        dstar::putField(h.rpt2, 8, QByteArray(gatewayCallsign) + " G");
        dstar::putField(h.rpt1, 8, QByteArray(gatewayCallsign) + " B");
        dstar::putField(h.ur, 8, dstar::kCQCQCQ);
        dstar::putField(h.my, 8, streamCallsign);
        dstar::putField(h.mysuffix, 4, "DEMO");
        setHeaderCRC(&h, false);
        const quint16 id = nextStreamId++;
        const QByteArray text = dstar::makeUserMessage(QStringLiteral("Hello from DEMOGW"));
        QList<QByteArray> datagrams{FakeGateway::headerPacket(id, h)};
        for (int i = 0; i < streamFrames; ++i) {
            voiceframe_t f;
            // Speech never repeats a frame exactly; the client drops repeats.
            std::memset(f.voice, 0, sizeof f.voice);
            f.voice[0] = static_cast<unsigned char>(i);
            f.voice[1] = static_cast<unsigned char>(i >> 8);
            const int position = i % dstar::kSuperframeFrames;
            dstar::firstSuperframeSlowData(i < dstar::kSuperframeFrames ? text.constData() : nullptr,
                                           position, f.data);
            const bool last = i == streamFrames - 1;
            if (last)
                dstar::markEndFrame(&f);
            datagrams << FakeGateway::voicePacket(id, quint8(position | (last ? dstar::kLastFrameFlag : 0)), f);
        }
        gw.sendStream(datagrams, 20);
        std::printf("gateway: stream to the client: MY %s, %d frames\n", streamCallsign, streamFrames);
    }

    struct Heard
    {
        radioheader_t header;
        int frames;
    };

    FakeGateway &gw;
    int streamSeconds;
    bool loggedIn = false;
    qint64 nextStreamMs = 0;
    quint16 nextStreamId = 0x5100;
    QHash<quint16, Heard> streams;
};

} // namespace

int main(int argc, char **argv)
{
    QHostAddress nameServerAddress(QStringLiteral("127.77.0.1"));
    QHostAddress gatewayAddress(QStringLiteral("127.77.0.2"));
    int streamSeconds = 15;
    bool addressGiven = false;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--stream") && i + 1 < argc) {
            streamSeconds = std::atoi(argv[++i]);
            continue;
        }
        QHostAddress *target = nullptr;
        if (!std::strcmp(argv[i], "--name-server"))
            target = &nameServerAddress;
        else if (!std::strcmp(argv[i], "--gateway"))
            target = &gatewayAddress;
        if (!target || i + 1 >= argc || !target->setAddress(QString::fromLocal8Bit(argv[++i]))) {
            usage();
            return 2;
        }
        addressGiven = true;
    }

    // Blocked before the peers' threads exist, so that only the waiting
    // thread below sees the stop signals; a shell starts background jobs with
    // SIGINT ignored, which would discard it.
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    QCoreApplication app(argc, argv);

    std::unique_ptr<FakeGateway> gatewayPeer;
    std::unique_ptr<FakeNameServer> nameServerPeer;
    QString failed;
    auto listen = [&] {
        gatewayPeer = std::make_unique<FakeGateway>(gatewayAddress);
        gatewayPeer->setKeepaliveInterval(1000);
        if (!gatewayPeer->start()) {
            failed = gatewayAddress.toString();
            return false;
        }
        nameServerPeer = std::make_unique<FakeNameServer>(nameServerAddress);
        nameServerPeer->setReply(FakeNameServer::nsupdatePacket(
            {{QByteArray(gatewayCallsign), gatewayAddress.toString().toLatin1(), 0x80}}));
        if (!nameServerPeer->start()) {
            failed = nameServerAddress.toString();
            gatewayPeer->stop();
            return false;
        }
        return true;
    };
    bool listening = listen();
    if (!listening && !addressGiven) {
        // Another demo (a test run beside this one) has the usual addresses.
        nameServerAddress = TestNet::host(0, 1);
        gatewayAddress = TestNet::host(0, 2);
        listening = listen();
    }
    if (!listening) {
        std::fprintf(stderr, "cannot listen on %s port 20001\n", qPrintable(failed));
        return 1;
    }
    FakeGateway &gateway = *gatewayPeer;
    FakeNameServer &nameServer = *nameServerPeer;

    std::printf("name server %s\n", nameServer.hostAndPort().constData());
    std::printf("gateway %s %s\n", gatewayCallsign, qPrintable(gatewayAddress.toString()));
    std::fflush(stdout);

    DemoGateway demo(gateway, streamSeconds);
    QElapsedTimer clock;
    clock.start();
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        demo.poll(clock.elapsed());
        std::fflush(stdout);
    });
    poll.start(200);

    std::thread waiter([&] {
        int signal = 0;
        sigwait(&stopSignals, &signal);
        QMetaObject::invokeMethod(&app, &QCoreApplication::quit, Qt::QueuedConnection);
    });
    app.exec();
    waiter.join();
    nameServer.stop();
    gateway.stop();
    return 0;
}
