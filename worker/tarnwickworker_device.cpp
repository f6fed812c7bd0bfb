// Control requests to the access point and the handling of its replies.
#include "tarnwickworker.h"

#include "framing.h"

#include <QDeadlineTimer>
#include <QMutexLocker>

// Sends the request up to kReplyAttempts times. Each attempt waits up to kReplyWaitMs for the
// member named by reply to become non-empty; processControlReply fills it under the same mutex and
// wakes the condition. The caller must clear that member first, or the request counts as answered
// without being sent. The request is freed once here, on every path, after all attempts have
// resent the same bytes.
void TarnwickWorker::waitForReply(quix_t *request, QString TarnwickWorker::*reply,
                                  const char *timeoutLine, const char *failureLine,
                                  bool resetOnTimeout)
{
    const int length = quix::messageLength(request);
    bool answered = false;
    for (int attempt = 0; attempt < kReplyAttempts && !answered; ++attempt) {
        bool timedOut = false;
        {
            // Written under the lock, so a reply that comes back at once
            // finds us waiting (the reader takes the lock to store it).
            QMutexLocker lock(&deviceReplyMutex);
            // Already filled means no write at all. For example, a TxRxFrequency reply to the
            // receive set also fills txFrequencyText, so the transmit set is never sent.
            if (!(this->*reply).isEmpty()) {
                answered = true;
                break;
            }
            device->write(request, length);
            // Each attempt gets a fresh deadline that starts after its write.
            const QDeadlineTimer deadline(kReplyWaitMs);
            while ((this->*reply).isEmpty()) {
                // A false return means the deadline passed. A true return may come from a reply
                // for a different field, so the loop checks this field again.
                if (!deviceReplyCondition.wait(&deviceReplyMutex, deadline))
                    break;
            }
            answered = !(this->*reply).isEmpty();
            timedOut = !answered;
            if (timedOut)
                log(QString::fromLatin1(timeoutLine));
        }
        // The receive lock comes before ours: never taken while we hold it.
        if (timedOut && resetOnTimeout)
            device->resetReceiveBuffer();
    }
    delete[] request;
    if (!answered)
        log(QString::fromLatin1(failureLine));
}

// The fields are cleared under the lock so that values from an earlier query do not count as
// answers. Only the device-name request resets the receive buffer on a timeout; the later calls
// leave that argument out.
void TarnwickWorker::getDeviceInfo()
{
    {
        QMutexLocker lock(&deviceReplyMutex);
        deviceName.clear();
        deviceSerialNumber.clear();
        bootFirmwareVersion.clear();
        appFirmwareVersion.clear();
        txStartFrequency.clear();
        txEndFrequency.clear();
    }
    waitForReply(quix::requestItem(DeviceName), &TarnwickWorker::deviceName,
                 "Timeout getting device name", "Cannot get device name", true);
    waitForReply(quix::requestItem(SerialNumber), &TarnwickWorker::deviceSerialNumber,
                 "Timeout getting device serial number", "Cannot get device serial number");
    waitForReply(quix::requestFirmwareVersion(0), &TarnwickWorker::bootFirmwareVersion,
                 "Timeout getting device boot firmware version",
                 "Cannot get device boot firmware version");
    waitForReply(quix::requestFirmwareVersion(1), &TarnwickWorker::appFirmwareVersion,
                 "Timeout getting device application firmware version",
                 "Cannot get device app firmware version");
    // The range request waits on txEndFrequency only. processControlReply sets start and end
    // together under one lock, so a filled end implies a filled start.
    waitForReply(quix::requestItem(FrequencyRange), &TarnwickWorker::txEndFrequency,
                 "Timeout getting device frequency range", "Cannot get device frequency range");
}

// Receive is set first because a combined transmit/receive reply to it fills both texts and lets
// the second call return at once.
void TarnwickWorker::setDeviceFrequencies()
{
    {
        QMutexLocker lock(&deviceReplyMutex);
        rxFrequencyText.clear();
        txFrequencyText.clear();
    }
    waitForReply(quix::setRxFrequency(rxFrequency), &TarnwickWorker::rxFrequencyText,
                 "Timeout setting device receive frequency", "Cannot set device receive frequency");
    // A combined reply to the receive set has filled this one already.
    waitForReply(quix::setTxFrequency(txFrequency), &TarnwickWorker::txFrequencyText,
                 "Timeout setting device transmit frequency", "Cannot set device transmit frequency");
}

void TarnwickWorker::setDeviceMode(int mode)
{
    {
        QMutexLocker lock(&deviceReplyMutex);
        modulationMode.clear();
    }
    waitForReply(quix::setModulationMode(mode), &TarnwickWorker::modulationMode,
                 "Timeout setting device mode", "Cannot set device mode");
}

void TarnwickWorker::setDeviceSquelch(int level)
{
    {
        QMutexLocker lock(&deviceReplyMutex);
        squelchLevelText.clear();
    }
    waitForReply(quix::setSquelchLevel(level), &TarnwickWorker::squelchLevelText,
                 "Timeout setting device squelch", "Cannot set device squelch");
}

void TarnwickWorker::setDeviceTxPower(int level)
{
    {
        QMutexLocker lock(&deviceReplyMutex);
        txPowerLevelText.clear();
    }
    waitForReply(quix::setTxPowerLevel(level), &TarnwickWorker::txPowerLevelText,
                 "Timeout setting device tx power level", "Cannot set device tx power level");
}

// Unlike the setDevice methods, these slots write once and never wait for or check a reply; the
// message is freed right after writePacket.
void TarnwickWorker::squelchChangedSlot(int level)
{
    quix_t *m = quix::setSquelchLevel(level);
    device->writePacket(m);
    delete[] m;
}

void TarnwickWorker::txPowerChangedSlot(int level)
{
    quix_t *m = quix::setTxPowerLevel(level);
    device->writePacket(m);
    delete[] m;
}

// Only the stored values change here; the device receives them when setDeviceFrequencies runs.
void TarnwickWorker::dvFrequencyChangedSlot(uint frequency)
{
    txFrequency = frequency;
    rxFrequency = frequency;
    log(QStringLiteral("new frequency (") + QString::number(frequency) + QStringLiteral(")"));
}

void TarnwickWorker::startQuixDeviceSlot()
{
    device->startDevice();
}

void TarnwickWorker::stopQuixDeviceSlot()
{
    device->stopDevice();
}

namespace {

QString firmwareText(int version)
{
    // The version is in hundredths: 123 gives "1.23" and 5 gives "0.05".
    return QString::asprintf("%d.%02d", version / 100, version % 100);
}

} // namespace

// Returns true only for a set-type control reply with a known item and enough bytes. That value is
// stored in its member under deviceReplyMutex and any waitForReply is woken. Every other message
// returns false with no member changed.
bool TarnwickWorker::processControlReply(const quix_t *message)
{
    // Every value is read only when the message holds it: a short reply is
    // not recognised and the dispatcher logs it as unknown.
    const int length = quix::messageLength(message);
    unsigned item;
    if (!quix::controlItem(message, length, &item) || framedType(message) != quix::TypeSet)
        return false;

    QString *first = nullptr;
    QString *second = nullptr;
    QString value;
    QString label;
    unsigned long u = 0;
    unsigned long u2 = 0;
    int s = 0;
    switch (item) {
    case DeviceName:
    case SerialNumber:
        // A name or serial reply shorter than 5 bytes is rejected before its text is read.
        if (length < 5)
            return false;
        value = QString::fromLatin1(quix::replyText(message, length));
        first = item == DeviceName ? &deviceName : &deviceSerialNumber;
        label = item == DeviceName ? QStringLiteral("Device name (")
                                   : QStringLiteral("Device serial number (");
        break;
    case FirmwareVersion: {
        int selector;
        int version;
        // Selector 0 is boot firmware and 1 is application firmware; any other selector is
        // rejected like a short reply.
        if (!quix::readFirmwareVersion(message, length, &selector, &version)
            || (selector != 0 && selector != 1))
            return false;
        value = firmwareText(version);
        first = selector == 0 ? &bootFirmwareVersion : &appFirmwareVersion;
        label = selector == 0 ? QStringLiteral("Device boot firmware version (")
                              : QStringLiteral("Device app firmware version (");
        break;
    }
    case RxFrequency:
    case TxFrequency:
    case TxRxFrequency:
        // All three frequency items carry one 32-bit value at offset 4. TxRxFrequency writes the
        // same text to both the receive and transmit members.
        if (!quix::readU32(message, length, 4, &u))
            return false;
        value = QString::number(u);
        if (item == RxFrequency) {
            first = &rxFrequencyText;
            label = QStringLiteral("Device receive frequency (");
        } else if (item == TxFrequency) {
            first = &txFrequencyText;
            label = QStringLiteral("Device transmit frequency (");
        } else {
            first = &rxFrequencyText;
            second = &txFrequencyText;
            label = QStringLiteral("Device transmit/receive frequency (");
        }
        break;
    case FrequencyRange:
        // The start is at offset 4 and the end at offset 8; both must be present, or neither
        // member is set.
        if (!quix::readU32(message, length, 4, &u) || !quix::readU32(message, length, 8, &u2))
            return false;
        first = &txStartFrequency;
        second = &txEndFrequency;
        label = QStringLiteral("Device transmit frequency range (");
        break;
    case ModulationMode: {
        unsigned mode;
        if (!quix::readU8(message, length, 4, &mode))
            return false;
        // A mode other than 0 or 1 is still stored, as "UNKNOWN", so a waiting setDeviceMode ends
        // rather than timing out.
        value = mode == 0 ? QStringLiteral("FM") : mode == 1 ? QStringLiteral("GMSK")
                                                             : QStringLiteral("UNKNOWN");
        first = &modulationMode;
        label = QStringLiteral("Device modulation mode (");
        break;
    }
    case SquelchLevel:
        if (!quix::readS8(message, length, 4, &s))
            return false;
        value = QString::number(s);
        first = &squelchLevelText;
        label = QStringLiteral("Device squelch level (");
        break;
    case TxPowerLevel:
        // Tx power is read as a signed 16-bit value, whereas squelch above is signed 8-bit; both
        // sit at offset 4.
        if (!quix::readS16(message, length, 4, &s))
            return false;
        value = QString::number(s);
        first = &txPowerLevelText;
        label = QStringLiteral("Device tx power level (");
        break;
    default:
        return false;
    }

    // Parsing is done before the lock is taken. Only the assignments and the wake happen under it,
    // matching the checks in waitForReply.
    QMutexLocker lock(&deviceReplyMutex);
    if (item == FrequencyRange) {
        *first = QString::number(u);
        *second = QString::number(u2);
        log(label + *first + QStringLiteral(" - ") + *second + QStringLiteral(")"));
    } else {
        *first = value;
        if (second)
            *second = value;
        log(label + value + QStringLiteral(")"));
    }
    // All waiters are woken, and each rechecks only its own field.
    deviceReplyCondition.wakeAll();
    return true;
}
