#include "hostlookup.h"

#include <QUrl>

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include <netdb.h>
#include <sys/socket.h>

struct HostLookup::Shared
{
    std::mutex mutex;
    std::condition_variable done;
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
    if (rc == EAI_BADFLAGS) {
        hints.ai_flags = 0;
        rc = ::getaddrinfo(name.constData(), nullptr, &hints, &result);
    }
    QHostAddress address;
    if (rc != 0)
        return address;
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
    if (shared)
        return;
    shared = std::make_shared<Shared>();
    const QByteArray name = QUrl::toAce(host);
    if (name.isEmpty()) {
        shared->finished = true;
        return;
    }
    try {
        std::thread([state = shared, name]() {
            const QHostAddress address = firstAddress(name);
            std::lock_guard<std::mutex> lock(state->mutex);
            state->address = address;
            state->finished = true;
            state->done.notify_all();
        }).detach();
    } catch (const std::system_error &) {
        shared->finished = true; // no thread: a failed lookup, asked again next time
    }
}

QHostAddress HostLookup::wait(QDeadlineTimer deadline, bool *answered)
{
    *answered = false;
    if (!shared)
        return QHostAddress();
    QHostAddress address;
    {
        std::unique_lock<std::mutex> lock(shared->mutex);
        const auto finished = [this] { return shared->finished; };
        if (deadline.isForever())
            shared->done.wait(lock, finished);
        else
            shared->done.wait_for(lock, std::chrono::milliseconds(deadline.remainingTime()), finished);
        if (!shared->finished)
            return QHostAddress();
        address = shared->address;
    }
    *answered = true;
    shared.reset();
    return address;
}
