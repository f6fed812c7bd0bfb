#ifndef TARNWICK_FROZENFS_H
#define TARNWICK_FROZENFS_H

#include <QString>
#include <QTemporaryDir>

// A small ext4 file system of the test's own, loop-mounted in a temporary
// folder, that the test can freeze: a write to a file on it then waits in the
// kernel, unkillable, until it is thawed, as on a stalled disk or share. Needs
// root and loop devices; reason() says why when ok() is false.
// The thaw is sure: freeze() starts a watchdog process, outside the test's
// process tree and group, that thaws after at most maxMs, and thaws and
// unmounts as soon as the test process goes, however it goes. The destructor
// thaws and unmounts too. Open the files to be written while it is thawed:
// opening for writing waits on a frozen file system as well.
class FrozenFs
{
public:
    FrozenFs();
    ~FrozenFs();
    FrozenFs(const FrozenFs &) = delete;
    FrozenFs &operator=(const FrozenFs &) = delete;

    bool ok() const { return mounted; }
    QString reason() const { return why; }
    // A path on the file system.
    QString filePath(const QString &name) const;

    bool freeze(int maxMs);
    void thaw();
    // Frozen still: neither thawed here nor by the watchdog.
    bool frozen();

private:
    void stopWatchdog();

    QTemporaryDir dir;
    QString mountPoint;
    QString why;
    bool mounted = false;
    bool frozenHere = false;
    int mountFd = -1;
    int controlFd = -1; // the watchdog thaws and unmounts when this closes
    int statusFd = -1;  // a byte from the watchdog: it has thawed
};

#endif
