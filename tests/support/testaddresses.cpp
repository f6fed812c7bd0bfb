#include "testaddresses.h"

#include <QtGlobal>

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr char kBlockVariable[] = "TARNWICK_TEST_LOOPBACK_BLOCK";
// 127.0/16 is the machine's own loopback; 127.77/16 is the demo's.
constexpr int kDemoBlock = 77;
// Port of the claim: its own, so it meets no peer of any test.
constexpr quint16 kClaimPort = 29999;

// The claim is a datagram socket bound without address reuse to 127.B.255.254:
// the kernel lets one process at a time hold it, and frees it when the
// process ends however it ends.
bool claim(int b)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(kClaimPort);
    where.sin_addr.s_addr = htonl((127u << 24) | (unsigned(b) << 16) | (255u << 8) | 254u);
    if (::bind(fd, reinterpret_cast<sockaddr *>(&where), sizeof where) == 0)
        return true; // held, deliberately, for the life of the process
    ::close(fd);
    return false;
}

int claimBlock()
{
    bool ok = false;
    const int inherited = qEnvironmentVariableIntValue(kBlockVariable, &ok);
    if (ok && inherited > 0 && inherited < 255)
        return inherited;
    const int start = int(::getpid() % 253);
    for (int i = 0; i < 253; ++i) {
        const int b = 1 + (start + i) % 253;
        if (b == kDemoBlock)
            continue;
        if (claim(b)) {
            qputenv(kBlockVariable, QByteArray::number(b));
            return b;
        }
    }
    std::fprintf(stderr, "no free loopback block 127.B.0.0/16 for this test process\n");
    std::abort();
}

} // namespace

namespace TestNet {

int block()
{
    static std::once_flag once;
    static int b = 0;
    std::call_once(once, [] { b = claimBlock(); });
    return b;
}

QString prefix(int third)
{
    return QStringLiteral("127.%1.%2").arg(block()).arg(third);
}

QString address(int third, int fourth)
{
    return prefix(third) + QLatin1Char('.') + QString::number(fourth);
}

QHostAddress host(int third, int fourth)
{
    return QHostAddress(address(third, fourth));
}

QByteArray addressBytes(int third, int fourth)
{
    return address(third, fourth).toLatin1();
}

} // namespace TestNet
