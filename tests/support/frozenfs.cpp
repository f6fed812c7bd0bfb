/*
 * Makes a 16 MiB ext4 image in a temporary folder and loop-mounts it, so a test can write files
 * there and then freeze the file system with FIFREEZE, which makes writes block. Each constructor
 * step that fails leaves its reason in why and stops. freeze() forks a detached watchdog that
 * thaws the file system after maxMs and reports this through a status pipe. Once the test closes
 * the control pipe or exits, the watchdog thaws, lazily unmounts and removes the image and the
 * folders. thaw(), frozen() and the destructor work on the descriptors that the watchdog shares.
 */
#include "frozenfs.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <linux/fs.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

QString tool(const QString &name)
{
    // Falls back to /usr/sbin and /sbin when PATH does not reach the tool.
    QString path = QStandardPaths::findExecutable(name);
    if (path.isEmpty())
        path = QStandardPaths::findExecutable(name, {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")});
    return path;
}

// Runs a tool to its end; empty when it worked, else what went wrong.
QString run(const QString &program, const QStringList &arguments)
{
    // Output is merged so that a failure message carries whatever the tool printed; a tool still
    // running after 60 s is killed.
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, arguments);
    if (!p.waitForFinished(60000)) {
        p.kill();
        p.waitForFinished();
        return program + QStringLiteral(" did not finish");
    }
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return program + QStringLiteral(" failed: ") + QString::fromLocal8Bit(p.readAll()).trimmed();
    return QString();
}

// Closes every descriptor but the three kept (in rising order).
void closeAllBut(int a, int b, int c)
{
    // Sorted so the gaps between kept descriptors can be closed in one pass: keeping 7, 3 and 5
    // closes 0-2, 4, 6 and then 8 upward.
    int keep[3] = {a, b, c};
    std::sort(keep, keep + 3);
    unsigned from = 0;
    for (int fd : keep) {
        // Equal or adjacent kept descriptors leave no gap, so no range is closed.
        if (fd > int(from))
            close_range(from, unsigned(fd) - 1, 0);
        from = unsigned(fd) + 1;
    }
    close_range(from, ~0u, 0);
}

} // namespace

FrozenFs::FrozenFs()
{
    if (geteuid() != 0) {
        why = QStringLiteral("a loop-mounted file system needs root");
        return;
    }
    if (!QFile::exists(QStringLiteral("/dev/loop-control"))) {
        why = QStringLiteral("no loop devices (/dev/loop-control)");
        return;
    }
    const QString mkfs = tool(QStringLiteral("mkfs.ext4"));
    const QString mount = tool(QStringLiteral("mount"));
    if (mkfs.isEmpty() || mount.isEmpty()) {
        why = QStringLiteral("mkfs.ext4 or mount not found");
        return;
    }
    if (!dir.isValid()) {
        why = QStringLiteral("no temporary folder");
        return;
    }
    const QString image = dir.filePath(QStringLiteral("fs.img"));
    mountPoint = dir.filePath(QStringLiteral("mnt"));
    QFile file(image);
    if (!file.open(QIODevice::WriteOnly) || !file.resize(16 * 1024 * 1024)) {
        why = QStringLiteral("cannot make ") + image;
        return;
    }
    file.close();
    if (::mkdir(QFile::encodeName(mountPoint).constData(), 0755) != 0) {
        why = QStringLiteral("cannot make ") + mountPoint;
        return;
    }
    why = run(mkfs, {QStringLiteral("-q"), QStringLiteral("-F"), image});
    if (why.isEmpty())
        why = run(mount, {QStringLiteral("-o"), QStringLiteral("loop"), image, mountPoint});
    if (!why.isEmpty())
        return;
    mounted = true;
    // The handle for FIFREEZE and FITHAW, kept open for the object's life; if it cannot be opened,
    // the mount is undone at once.
    mountFd = ::open(QFile::encodeName(mountPoint).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (mountFd < 0) {
        why = QStringLiteral("cannot open ") + mountPoint;
        mounted = false;
        umount2(QFile::encodeName(mountPoint).constData(), MNT_DETACH);
    }
}

FrozenFs::~FrozenFs()
{
    // Thawed before the lazy unmount; closing the watchdog's pipes afterwards lets it finish its
    // own cleanup.
    thaw();
    if (mounted)
        umount2(QFile::encodeName(mountPoint).constData(), MNT_DETACH);
    stopWatchdog();
    if (mountFd >= 0)
        ::close(mountFd);
}

QString FrozenFs::filePath(const QString &name) const
{
    return mountPoint + QLatin1Char('/') + name;
}

bool FrozenFs::freeze(int maxMs)
{
    // One freeze at a time; the pipes of any earlier watchdog are closed first.
    if (!mounted || frozenHere)
        return false;
    stopWatchdog();
    int control[2];
    int status[2];
    // The test keeps the write end of control, and closing it or exiting wakes the watchdog;
    // status gives the test a non-blocking read end that the watchdog writes to before it thaws.
    if (pipe2(control, O_CLOEXEC) != 0)
        return false;
    if (pipe2(status, O_CLOEXEC | O_NONBLOCK) != 0) {
        ::close(control[0]);
        ::close(control[1]);
        return false;
    }
    const QByteArray point = QFile::encodeName(mountPoint);
    const QByteArray image = QFile::encodeName(dir.filePath(QStringLiteral("fs.img")));
    const QByteArray folder = QFile::encodeName(dir.path());
    const pid_t child = fork();
    if (child == 0) {
        // Only system calls from here: the test process has other threads.
        if (fork() != 0)
            _exit(0);
        // The grandchild, now nobody's in the test's tree: a test killed on
        // its time-out, with its process group, does not take it along.
        setsid();
        // Keeps only the control read end, the status write end and the mount descriptor.
        closeAllBut(control[0], status[1], mountFd);
        pollfd p = {control[0], POLLIN, 0};
        int r;
        // Waits on the control pipe and retries after signals; r is 0 when maxMs passes with the
        // test still holding its end.
        while ((r = poll(&p, 1, maxMs)) < 0 && errno == EINTR) {
        }
        bool gone = r != 0;
        // The status byte goes out before the thaw, so frozen() can turn false just before writes
        // resume.
        const char thawed = 1;
        if (write(status[1], &thawed, 1) < 0) {
        }
        ioctl(mountFd, FITHAW, 0);
        // After a time-out the watchdog stays until the control pipe hangs up, so it still cleans
        // up when the test ends.
        while (!gone) {
            gone = poll(&p, 1, -1) != 0 || errno != EINTR;
        }
        // The test has gone (or is done): nothing is left mounted or behind.
        ioctl(mountFd, FITHAW, 0);
        ::close(mountFd);
        umount2(point.constData(), MNT_DETACH);
        unlink(image.constData());
        rmdir(point.constData());
        rmdir(folder.constData());
        _exit(0);
    }
    ::close(control[0]);
    ::close(status[1]);
    if (child < 0) {
        ::close(control[1]);
        ::close(status[0]);
        return false;
    }
    // Reaps the first child, which exits at once, so the grandchild is orphaned and not left as a
    // zombie of the test.
    while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
    controlFd = control[1];
    statusFd = status[0];
    // The watchdog runs before the freeze starts, so the freeze is bounded by maxMs; if the ioctl
    // fails, closing the pipes sends the watchdog into its cleanup.
    if (ioctl(mountFd, FIFREEZE, 0) != 0) {
        stopWatchdog();
        return false;
    }
    frozenHere = true;
    return true;
}

void FrozenFs::thaw()
{
    // Only a freeze made by freeze() is undone here.
    if (frozenHere)
        ioctl(mountFd, FITHAW, 0);
    frozenHere = false;
}

bool FrozenFs::frozen()
{
    if (!frozenHere)
        return false;
    // The watchdog says so before it thaws.
    char byte;
    // EAGAIN means no byte has come yet and the watchdog still holds the write end. A byte (it
    // thawed on time-out) or end-of-file (it has gone) means not frozen, and frozenHere is cleared
    // so that thaw() then does nothing.
    if (statusFd >= 0 && read(statusFd, &byte, 1) < 0 && errno == EAGAIN)
        return true;
    frozenHere = false;
    return false;
}

void FrozenFs::stopWatchdog()
{
    // Closing controlFd hangs up the watchdog's poll.
    if (controlFd >= 0)
        ::close(controlFd);
    if (statusFd >= 0)
        ::close(statusFd);
    controlFd = statusFd = -1;
}
