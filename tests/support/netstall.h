#ifndef TARNWICK_TESTS_NETSTALL_H
#define TARNWICK_TESTS_NETSTALL_H

// Stalls in the C library's network calls, for tests: host lookups that are
// slow or never answer, and a pause after connecting to a given peer (so that
// the peer can speak before the client goes on). Linking netstall.cpp into a
// test program (the object library tarnwick_testsupport_netstall) puts its
// getaddrinfo and connect in front of the C library's, for Qt's calls too;
// names and peers it was not told about go straight through.

#include <QByteArray>
#include <QHostAddress>

namespace NetStall {

// Lookups of name block until release().
void holdLookup(const QByteArray &name);
// Lookups of name answer address after delayMs (or at release(), if sooner).
void answerLookupLate(const QByteArray &name, const QHostAddress &address, int delayMs);
// Held lookups return "no such name" and late ones answer now; the names stay
// configured, so a later lookup of a held name blocks again.
void release();
// Lookups of configured names started so far, and those not returned yet.
int lookupsStarted();
int lookupsPending();
// Waits until no configured lookup is pending; false after timeoutMs.
bool waitLookupsIdle(int timeoutMs);

// Holds lookups of a name for its life, then releases them and waits for
// them to return: Qt waits for its own lookups at exit.
class HeldLookup
{
public:
    explicit HeldLookup(const QByteArray &name) { holdLookup(name); }
    ~HeldLookup()
    {
        release();
        waitLookupsIdle(10000);
    }
    HeldLookup(const HeldLookup &) = delete;
    HeldLookup &operator=(const HeldLookup &) = delete;
};

// Every connect() to address:port returns only pauseMs after the connection
// was started (0: no pause).
void pauseAfterConnect(const QHostAddress &address, quint16 port, int pauseMs);

// A TCP listener on an IPv4 address:port that never accepts, its queue
// filled by a connection of its own: the SYN of every other connection is
// dropped, so a connect to it stays under way, as to a host behind a firewall
// that drops. ok() once it is listening and full.
class FullListener
{
public:
    FullListener(const QHostAddress &address, quint16 port);
    ~FullListener();
    FullListener(const FullListener &) = delete;
    FullListener &operator=(const FullListener &) = delete;
    bool ok() const { return full; }

private:
    int listener = -1;
    int filler = -1;
    bool full = false;
};

} // namespace NetStall

#endif
