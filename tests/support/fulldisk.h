#ifndef TARNWICK_FULLDISK_H
#define TARNWICK_FULLDISK_H

#include <QString>
#include <QTemporaryDir>

// A small tmpfs of the test's own, mounted in a temporary folder, that the
// test fills up: a write that needs more room on it then fails with ENOSPC,
// as on a full disk, until release() makes room again. Needs root (to mount);
// reason() says why when ok() is false. The destructor unmounts it.
class FullDisk
{
public:
    explicit FullDisk(int sizeKiB = 1024);
    ~FullDisk();
    FullDisk(const FullDisk &) = delete;
    FullDisk &operator=(const FullDisk &) = delete;

    bool ok() const { return mounted; }
    QString reason() const { return why; }
    // A path on the file system.
    QString filePath(const QString &name) const;

    // Takes all the room left with a file of its own; true when it is full.
    bool fill();
    // Removes that file.
    void release();

private:
    QTemporaryDir dir;
    QString why;
    bool mounted = false;
};

#endif
