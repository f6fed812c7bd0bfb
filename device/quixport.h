#ifndef TARNWICK_QUIXPORT_H
#define TARNWICK_QUIXPORT_H

#include <QString>

// The byte channel to the access point. The device's message engine only needs
// these few calls, so it can run on a real serial port or on a test's fake.
class QuixPort
{
public:
    enum OpenResult { Opened, CannotOpen, CannotSetParameters };

    virtual ~QuixPort() = default;

    // Opens name exclusively; errorCode gets the system's code on failure.
    virtual OpenResult open(const QString &name, int *errorCode) = 0;
    virtual void close() = 0;
    virtual bool isOpen() const = 0;
    // The far end went away (unplugged, hung up) or the line stopped taking
    // bytes; the port stays open, and unusable, until closed.
    virtual bool isHungUp() const { return false; }

    // Waits up to waitMs for bytes and reads at most maxLength of them: the count
    // read, 0 when none came, -1 when the port is closed or hung up.
    virtual int read(void *buffer, int maxLength, int waitMs) = 0;
    // Writes all length bytes or fails: the count written (length on success),
    // -1 when the port was already closed or hung up. A shorter count means the
    // port failed on the way (it is hung up from then on) or was closed meanwhile.
    virtual int write(const void *data, int length) = 0;
};

#endif
