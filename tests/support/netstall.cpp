/*
 * Defines getaddrinfo and connect in this program so they run before the C library's, forwarding
 * to the next definitions found through dlsym. Both consult one shared, mutex-guarded State that
 * the NetStall functions configure. Lookups of listed names wait on its condition variable until a
 * release or until their delay ends. Connects to listed peers sleep after the real call.
 * FullListener stands apart: it builds a listen queue that is already full.
 */
#include "netstall.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include <arpa/inet.h>
#include <dlfcn.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

struct Lookup
{
    bool hold = false;
    std::string address; // numeric, for a late answer
    int delayMs = 0;
};

// releases is a generation count: a lookup remembers it on entry and ends its wait once it
// changes, so release() frees only lookups already waiting and a later one waits anew.
struct State
{
    std::mutex mutex;
    std::condition_variable changed;
    std::map<std::string, Lookup> lookups;
    std::map<std::string, int> connectPauses; // "address port" -> ms
    quint64 releases = 0;
    int pending = 0;
    int started = 0;
};

State &state()
{
    // Never destroyed: a lookup may still be inside at exit.
    static State *s = new State;
    return *s;
}

template <typename Fn>
Fn real(const char *name)
{
    // RTLD_NEXT finds the next definition after this object in search order, which skips these
    // overrides.
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

std::string peerKey(const std::string &address, quint16 port)
{
    return address + ' ' + std::to_string(port);
}

std::string peerKey(const struct sockaddr *addr)
{
    char text[INET6_ADDRSTRLEN] = {0};
    if (addr->sa_family == AF_INET) {
        const auto *in = reinterpret_cast<const sockaddr_in *>(addr);
        inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
        return peerKey(text, ntohs(in->sin_port));
    }
    if (addr->sa_family == AF_INET6) {
        const auto *in6 = reinterpret_cast<const sockaddr_in6 *>(addr);
        inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
        return peerKey(text, ntohs(in6->sin6_port));
    }
    // Other families give an empty key, and every configured key holds a space, so connects to
    // them never pause.
    return std::string();
}

} // namespace

extern "C" int getaddrinfo(const char *node, const char *service, const struct addrinfo *hints,
                           struct addrinfo **res)
{
    using Fn = int (*)(const char *, const char *, const struct addrinfo *, struct addrinfo **);
    static const Fn next = real<Fn>("getaddrinfo");
    State &s = state();
    std::unique_lock<std::mutex> lock(s.mutex);
    // A null node, a lookup by service only, always goes straight through.
    const auto it = node ? s.lookups.find(node) : s.lookups.end();
    if (it == s.lookups.end()) {
        lock.unlock();
        return next(node, service, hints, res);
    }
    // Copied because the lock is dropped while waiting and the entry may be replaced meanwhile.
    const Lookup lookup = it->second;
    ++s.pending;
    ++s.started;
    const quint64 releases = s.releases;
    const auto released = [&s, releases] { return s.releases != releases; };
    if (lookup.hold)
        s.changed.wait(lock, released);
    else
        s.changed.wait_for(lock, std::chrono::milliseconds(lookup.delayMs), released);
    --s.pending;
    // Wakes waitLookupsIdle, which waits on the same variable for pending to reach 0.
    s.changed.notify_all();
    lock.unlock();
    if (lookup.hold)
        return EAI_NONAME;
    // AI_NUMERICHOST makes the real call parse the stored address text instead of querying a
    // resolver, so the late answer comes at once.
    struct addrinfo numeric = hints ? *hints : addrinfo{};
    numeric.ai_flags |= AI_NUMERICHOST;
    return next(lookup.address.c_str(), service, &numeric, res);
}

extern "C" int connect(int fd, const struct sockaddr *addr, socklen_t length)
{
    using Fn = int (*)(int, const struct sockaddr *, socklen_t);
    static const Fn next = real<Fn>("connect");
    // The real connect runs first, so the pause delays only its return to the caller; a
    // non-blocking connect is already under way meanwhile.
    const int rc = next(fd, addr, length);
    // Saved because locking and sleeping may change errno before the caller reads it.
    const int savedErrno = errno;
    int pauseMs = 0;
    if (addr) {
        State &s = state();
        std::lock_guard<std::mutex> lock(s.mutex);
        const auto it = s.connectPauses.find(peerKey(addr));
        if (it != s.connectPauses.end())
            pauseMs = it->second;
    }
    if (pauseMs > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
    errno = savedErrno;
    return rc;
}

namespace NetStall {

void holdLookup(const QByteArray &name)
{
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    // operator[] adds the name or reuses its entry, and the reset drops an earlier delay, address
    // or hold.
    Lookup &l = s.lookups[name.toStdString()];
    l = Lookup();
    l.hold = true;
}

void answerLookupLate(const QByteArray &name, const QHostAddress &address, int delayMs)
{
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    Lookup &l = s.lookups[name.toStdString()];
    l = Lookup();
    l.address = address.toString().toStdString();
    l.delayMs = delayMs;
}

void release()
{
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    ++s.releases;
    s.changed.notify_all();
}

int lookupsStarted()
{
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.started;
}

int lookupsPending()
{
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.pending;
}

bool waitLookupsIdle(int timeoutMs)
{
    State &s = state();
    std::unique_lock<std::mutex> lock(s.mutex);
    return s.changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&s] { return s.pending == 0; });
}

void pauseAfterConnect(const QHostAddress &address, quint16 port, int pauseMs)
{
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    const std::string key = peerKey(address.toString().toStdString(), port);
    // A pause of 0 or less removes the peer, so its connects go straight through again.
    if (pauseMs > 0)
        s.connectPauses[key] = pauseMs;
    else
        s.connectPauses.erase(key);
}

FullListener::FullListener(const QHostAddress &address, quint16 port)
{
    sockaddr_in at = {};
    at.sin_family = AF_INET;
    at.sin_port = htons(port);
    at.sin_addr.s_addr = htonl(address.toIPv4Address());
    const int on = 1;
    listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Any failing step returns with full still false, so ok() reports it.
    if (listener < 0 || ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0
        || ::bind(listener, reinterpret_cast<const sockaddr *>(&at), sizeof at) != 0 || ::listen(listener, 0) != 0)
        return;
    // A backlog of 0 holds one connection; once it is queued (the listener
    // reads readable), the queue is full.
    filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (filler < 0 || ::connect(filler, reinterpret_cast<const sockaddr *>(&at), sizeof at) != 0)
        return;
    pollfd queued = {listener, POLLIN, 0};
    // Waits up to 10 s for the filler's connection to show in the queue.
    full = ::poll(&queued, 1, 10000) == 1;
}

FullListener::~FullListener()
{
    if (filler >= 0)
        ::close(filler);
    if (listener >= 0)
        ::close(listener);
}

} // namespace NetStall
