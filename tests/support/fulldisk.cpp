/*
 * Mounts a size-limited tmpfs of its own over a temporary folder, then lets a test use up its room
 * with one zero-filled file and give the room back by deleting that file. The constructor leaves
 * the folder unmounted and sets a reason when not root, when there is no folder, or when mount
 * fails. The destructor undoes only a successful mount.
 */
#include "fulldisk.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

namespace {

const char kFiller[] = "filler";

} // namespace

FullDisk::FullDisk(int sizeKiB)
{
    if (geteuid() != 0) {
        why = QStringLiteral("mounting a tmpfs needs root");
        return;
    }
    if (!dir.isValid()) {
        why = QStringLiteral("no temporary folder");
        return;
    }
    // For sizeKiB 1024 the options read size=1024k,mode=0700.
    const QByteArray options = "size=" + QByteArray::number(sizeKiB) + "k,mode=0700";
    if (::mount("tarnwick-fulldisk", QFile::encodeName(dir.path()).constData(), "tmpfs",
                MS_NOSUID | MS_NODEV, options.constData()) != 0) {
        why = QStringLiteral("cannot mount a tmpfs: ") + QString::fromLocal8Bit(std::strerror(errno));
        return;
    }
    mounted = true;
}

FullDisk::~FullDisk()
{
    // MNT_DETACH detaches the mount even while files on it are still open.
    if (mounted)
        ::umount2(QFile::encodeName(dir.path()).constData(), MNT_DETACH);
}

QString FullDisk::filePath(const QString &name) const
{
    return dir.filePath(name);
}

bool FullDisk::fill()
{
    const int fd = ::open(QFile::encodeName(filePath(QLatin1String(kFiller))).constData(),
                          O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    static const char chunk[4096] = {};
    ssize_t n;
    while ((n = ::write(fd, chunk, sizeof chunk)) > 0) {
    }
    // Then byte by byte, for what a page no longer held.
    while ((n = ::write(fd, chunk, 1)) > 0) {
    }
    // Only ENOSPC on the last write counts as full; any other error, or a failed open, gives
    // false.
    const bool full = n < 0 && errno == ENOSPC;
    ::close(fd);
    return full;
}

void FullDisk::release()
{
    QFile::remove(filePath(QLatin1String(kFiller)));
}
