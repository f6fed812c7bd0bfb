#ifndef TARNWICK_HOSTLOOKUP_H
#define TARNWICK_HOSTLOOKUP_H

#include <QDeadlineTimer>
#include <QHostAddress>
#include <QString>

#include <memory>

// The lookup of a host name's first address, run in a thread of its own so
// that its owner can wait for it with a deadline, or not at all. The resolver
// cannot be interrupted: a lookup that its owner gives up on or outlives ends
// on its own, and its answer is thrown away with the state it shares with the
// owner; it holds nothing of the owner's.
class HostLookup
{
public:
    HostLookup() = default;
    ~HostLookup() = default;
    HostLookup(const HostLookup &) = delete;
    HostLookup &operator=(const HostLookup &) = delete;

    // Starts looking host up, unless a lookup is already under way.
    void start(const QString &host);
    bool isStarted() const { return bool(shared); }
    // Waits until the lookup has answered or the deadline has passed, or until
    // breakFd (when not -1) is readable; *answered tells whether it answered.
    // An answer ends the lookup (the next start() asks again); a lookup that
    // has not answered goes on. The address is null on failure.
    QHostAddress wait(QDeadlineTimer deadline, bool *answered, int breakFd = -1);

private:
    struct Shared;
    std::shared_ptr<Shared> shared;
};

#endif
