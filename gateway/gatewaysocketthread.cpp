#include "gatewaysocketthread.h"

#include "gwvd.h"

#include <QMutexLocker>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <utility>

#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Room kept in the queue once it is drained.
constexpr qsizetype kKeptCapacity = 64;

qint64 monotonicNs()
{
    timespec ts;
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

} // namespace

GatewaySocketThread::GatewaySocketThread(GatewaySender *sender, std::function<void()> waiting,
                                         QObject *parent)
    : QThread(parent), sender(sender), waiting(std::move(waiting))
{
    wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

GatewaySocketThread::~GatewaySocketThread()
{
    finish();
    QMutexLocker lock(&mutex);
    if (wantedFd >= 0)
        toClose.push_back(int(wantedFd));
    wantedFd = -1;
    std::sort(toClose.begin(), toClose.end());
    toClose.erase(std::unique(toClose.begin(), toClose.end()), toClose.end());
    for (int fd : toClose)
        ::close(fd);
    toClose.clear();
    if (wakeFd >= 0)
        ::close(wakeFd);
}

void GatewaySocketThread::wake()
{
    const quint64 one = 1;
    if (wakeFd >= 0) {
        const ssize_t n = ::write(wakeFd, &one, sizeof one);
        (void)n; // a full counter (EAGAIN) wakes the thread as well
    }
}

GatewaySocketThread::Dropped GatewaySocketThread::attach(qintptr fd)
{
    Dropped previous;
    {
        QMutexLocker lock(&mutex);
        if (wantedFd >= 0)
            toClose.push_back(int(wantedFd));
        wantedFd = fd;
        ++generation;
        waitingDatagrams = QList<Datagram>();
        waitingBytes = 0;
        previous = std::exchange(dropped, Dropped());
    }
    wake();
    return previous;
}

void GatewaySocketThread::startKeepalives(int periodMs)
{
    {
        QMutexLocker lock(&mutex);
        keepalivePeriodNs = qint64(periodMs) * 1000000;
        keepaliveDueNs = monotonicNs() + keepalivePeriodNs;
    }
    wake();
}

void GatewaySocketThread::stopKeepalives()
{
    // The thread sends under the lock, so none is written after this returns.
    QMutexLocker lock(&mutex);
    keepaliveDueNs = 0;
}

bool GatewaySocketThread::take(Datagram *datagram, Dropped *droppedSince)
{
    QMutexLocker lock(&mutex);
    *droppedSince = std::exchange(dropped, Dropped());
    if (waitingDatagrams.isEmpty()) {
        linkNotified = false;
        // What a flood left room for is given back; a stream's few are kept.
        if (waitingDatagrams.capacity() > kKeptCapacity)
            waitingDatagrams = QList<Datagram>();
        return false;
    }
    *datagram = waitingDatagrams.takeFirst();
    waitingBytes -= datagram->data.size();
    return true;
}

void GatewaySocketThread::finish()
{
    {
        QMutexLocker lock(&mutex);
        finishing = true;
    }
    wake();
    if (isRunning())
        wait();
}

void GatewaySocketThread::readAll(int fd, quint64 adopted, std::vector<char> *buffer)
{
    for (;;) {
        sockaddr_storage from;
        socklen_t fromLength = sizeof from;
        // MSG_TRUNC: n is the datagram's own length, also when the buffer held less.
        const ssize_t n = ::recvfrom(fd, buffer->data(), buffer->size(), MSG_DONTWAIT | MSG_TRUNC,
                                     reinterpret_cast<sockaddr *>(&from), &fromLength);
        if (n < 0) {
            if (errno == EINTR || errno == ECONNREFUSED)
                continue; // an ICMP error of an earlier send: the next datagram may follow
            if (errno != EAGAIN && errno != EWOULDBLOCK) {
                int error = 0;
                socklen_t errorLength = sizeof error;
                ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &errorLength);
            }
            return;
        }
        const bool tooLong = n > gwvd::kLongestPacketLength;
        Datagram d;
        if (!tooLong) {
            d.data = QByteArray(buffer->data(), qsizetype(n));
            d.from = QHostAddress(reinterpret_cast<const sockaddr *>(&from));
            d.fromPort = from.ss_family == AF_INET6
                ? ntohs(reinterpret_cast<sockaddr_in6 *>(&from)->sin6_port)
                : ntohs(reinterpret_cast<sockaddr_in *>(&from)->sin_port);
        }
        bool notify = false;
        {
            QMutexLocker lock(&mutex);
            if (adopted != generation)
                return; // that socket has been replaced; what it held is stale
            if (tooLong) {
                ++dropped.tooLong;
            } else if (waitingDatagrams.size() < kMaxWaiting
                       && waitingBytes + d.data.size() <= kMaxWaitingBytes) {
                waitingBytes += d.data.size();
                waitingDatagrams.append(std::move(d));
            } else {
                ++dropped.tooMany;
            }
            if (!linkNotified) {
                linkNotified = true;
                notify = true;
            }
        }
        if (notify)
            waiting();
    }
}

void GatewaySocketThread::run()
{
    // The longest datagram the link takes and a byte more; a longer one is
    // told by its own length (MSG_TRUNC) and dropped.
    std::vector<char> buffer(gwvd::kLongestPacketLength + 1);
    const QByteArray keepalive = gwvd::keepalive();
    for (;;) {
        int fd = -1;
        quint64 adopted = 0;
        int timeoutMs = -1;
        std::vector<int> closing;
        {
            QMutexLocker lock(&mutex);
            if (finishing)
                return;
            closing.swap(toClose);
            fd = int(wantedFd);
            adopted = generation;
            if (keepaliveDueNs != 0) {
                const qint64 now = monotonicNs();
                if (now >= keepaliveDueNs) {
                    // Under the lock, so that a stop is never overtaken.
                    sender->send(keepalive);
                    keepaliveDueNs += keepalivePeriodNs;
                    if (keepaliveDueNs <= now)
                        keepaliveDueNs = now + keepalivePeriodNs;
                }
                // Rounded up, so the wait never ends just before the time.
                timeoutMs = int((keepaliveDueNs - now + 999999) / 1000000);
            }
        }
        // Nothing reads these any longer, and the sender was withdrawn from them.
        for (int old : closing)
            if (old != fd)
                ::close(old);

        pollfd fds[2];
        fds[0].fd = wakeFd;
        fds[0].events = POLLIN;
        fds[0].revents = 0;
        fds[1].fd = fd;
        fds[1].events = POLLIN;
        fds[1].revents = 0;
        const int ready = ::poll(fds, fd >= 0 ? 2 : 1, timeoutMs);
        if (ready < 0)
            continue; // EINTR; nothing else can fail here
        if (fds[0].revents & POLLIN) {
            quint64 count;
            const ssize_t n = ::read(wakeFd, &count, sizeof count);
            (void)n;
        }
        if (fd >= 0 && (fds[1].revents & POLLNVAL)) {
            // Not ours to close any more: stop watching it rather than wake for it.
            QMutexLocker lock(&mutex);
            if (adopted == generation && wantedFd == fd)
                wantedFd = -1;
        } else if (fd >= 0 && (fds[1].revents & (POLLIN | POLLERR))) {
            readAll(fd, adopted, &buffer);
        }
    }
}
