/*
 * Resolves a host name on a detached std::thread, so the owner can wait with a deadline or beside
 * a break descriptor. start() creates a Shared holding a mutex, the answer and an eventfd. Both
 * the thread and the owner hold a shared_ptr to it, so whichever lets go last frees it and closes
 * the descriptor. The thread stores the address and sets finished under the mutex, then signals
 * the eventfd. wait() polls that eventfd, checks finished each round, and drops its reference once
 * it has an answer.
 */
#include "hostlookup.h"

#include <QUrl>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <mutex>
#include <system_error>
#include <thread>

#include <netdb.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

// done is readable once the lookup has answered, so that its owner can wait
// for the answer beside a descriptor of its own.
struct HostLookup::Shared
{
    ~Shared()
    {
        if (done >= 0)
            ::close(done);
    }
    std::mutex mutex;
    // eventfd can fail and leave -1. start() then reports a failed lookup at once, and the
    // destructor closes only a real descriptor.
    int done = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    bool finished = false;
    QHostAddress address;
};

namespace {

// The first IPv4 or IPv6 address of name, asked for as Qt's own lookup asks.
QHostAddress firstAddress(const QByteArray &name)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_flags = AI_ADDRCONFIG;
    addrinfo *result = nullptr;
    int rc = ::getaddrinfo(name.constData(), nullptr, &hints, &result);
    // Some resolvers reject AI_ADDRCONFIG; the lookup is then asked again without any flags.
    if (rc == EAI_BADFLAGS) {
        hints.ai_flags = 0;
        rc = ::getaddrinfo(name.constData(), nullptr, &hints, &result);
    }
    QHostAddress address;
    if (rc != 0)
        return address;
    // Takes the first IPv4 or IPv6 node in the resolver's order; the loop stops once the address
    // is set.
    for (const addrinfo *node = result; node && address.isNull(); node = node->ai_next) {
        if (node->ai_family == AF_INET || node->ai_family == AF_INET6)
            address.setAddress(node->ai_addr);
    }
    ::freeaddrinfo(result);
    return address;
}

} // namespace

void HostLookup::start(const QString &host)
{
    // A lookup that has not answered keeps shared, so a second start() does nothing until wait()
    // has answered.
    if (shared)
        return;
    shared = std::make_shared<Shared>();
    // toAce gives the ASCII form of an internationalized name. It is empty for a name it cannot
    // convert, which counts as a failed lookup.
    const QByteArray name = QUrl::toAce(host);
    // No descriptor to wait on, or no thread: a failed lookup, asked again next time.
    if (name.isEmpty() || shared->done < 0) {
        shared->finished = true;
        return;
    }
    try {
        // The lambda holds its own copy of the shared_ptr, so Shared outlives this HostLookup if
        // the owner goes away mid-lookup.
        std::thread([state = shared, name]() {
            const QHostAddress address = firstAddress(name);
            {
                std::lock_guard<std::mutex> lock(state->mutex);
                state->address = address;
                state->finished = true;
            }
            // Signals only after the lock is released. wait() reads finished rather than the
            // counter, so the counter is never drained.
            const uint64_t one = 1;
            (void)!::write(state->done, &one, sizeof one);
        }).detach();
    } catch (const std::system_error &) {
        // If the thread cannot be created, the lookup is answered at once as failed.
        shared->finished = true;
    }
}

QHostAddress HostLookup::wait(QDeadlineTimer deadline, bool *answered, int breakFd)
{
    *answered = false;
    if (!shared)
        return QHostAddress();
    QHostAddress address;
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(shared->mutex);
            if (shared->finished) {
                address = shared->address;
                break;
            }
        }
        // The remaining time is clamped to int. Once the deadline has passed, waitMs is 0 and the
        // call returns unanswered without polling.
        const int waitMs = deadline.isForever() ? -1 : int(qMin<qint64>(deadline.remainingTime(), INT_MAX));
        if (waitMs == 0)
            return QHostAddress();
        pollfd fds[2] = {{shared->done, POLLIN, 0}, {breakFd, POLLIN, 0}};
        // A wake-up or EINTR goes round the loop, and finished decides the outcome. If the break
        // descriptor is readable, the lookup is left running for a later wait().
        const int ready = ::poll(fds, breakFd >= 0 ? 2 : 1, waitMs);
        if (ready < 0 && errno != EINTR)
            return QHostAddress();
        if (breakFd >= 0 && (fds[1].revents & POLLIN))
            return QHostAddress();
    }
    *answered = true;
    // Dropping the state makes the next start() ask again.
    shared.reset();
    return address;
}
