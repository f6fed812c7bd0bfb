// The command step that ends every local stream: the UR field's command.
#include "tarnwickworker.h"

#include <cstring>

namespace {

constexpr int kIdentificationPauseMs = 500;

QByteArray fixedMessage(const char *text)
{
    return dstar::makeUserMessage(QString::fromLatin1(text));
}

} // namespace

// Builds the prompt text from the stored gateway target: a gatewayCallsign of "ABC" with
// gatewayModule 'B' gives "Linked to ABC B".
QByteArray TarnwickWorker::linkedMessage() const
{
    return dstar::makeUserMessage(QStringLiteral("Linked to ") + gatewayCallsign + QLatin1Char(' ')
                                  + QChar::fromLatin1(gatewayModule));
}

// Callers play their prompt only when this returns true, so a closed device costs one log line and
// no playback.
bool TarnwickWorker::deviceOpenFor(const char *what)
{
    if (device->isOpen())
        return true;
    log(QStringLiteral("Device not open, not playing ") + QLatin1String(what));
    return false;
}

void TarnwickWorker::playPrompt(const QString &prefix, const QByteArray &usermessage)
{
    playDVFile(prefix, usermessage.constData(), true);
}

// Stops the local stream timer and blanks the callsign display before checking for a header, so
// even a headerless stream resets both. The UR field is matched in a fixed order: the "Ruxa"
// prefix first, then 'L' or 'U' in the eighth byte, then 'C' first or 'Q' second. So "Ruxa   L" is
// taken by the first branch and logged as an unknown command, not as a link request.
void TarnwickWorker::processLocalRFCommand()
{
    localStreamTimer.stop();
    emit updateCallsignDisplaySignal(QString(), QString(), QString(), QString(), QString());
    if (!localStreamActive) {
        log(QStringLiteral("Skipping stream with no header"));
        return;
    }

    const char *ur = localStreamHeader.header.ur;
    // The UR field is a fixed 8 bytes with no terminator, so exactly 8 are read.
    const QString urText = QString::fromLocal8Bit(ur, 8);
    const bool linked = ownerShowsLink();
    if (std::memcmp(ur, "Ruxa", 4) == 0) {
        log(QStringLiteral("Processing command (") + urText + QStringLiteral(")"));
        if (std::memcmp(ur + 4, "   I", 4) == 0) {
            const QByteArray message =
                linked ? linkedMessage() : fixedMessage("Not Linked");
            if (deviceOpenFor("ruxa-id")) {
                waitMilliseconds(kIdentificationPauseMs);
                playPrompt(QStringLiteral("ruxa-id"), message);
            }
        } else if (std::memcmp(ur + 4, "   E", 4) == 0) {
            // The capture is consumed only when it has packets and the device is open. The count
            // is taken before any packet is removed, so the log reports them all. The first packet
            // is written directly and freed here. The rest are handed to the transmit queue and
            // are not freed here.
            if (!echoPackets.isEmpty() && deviceOpenFor("echo test")) {
                const int count = int(echoPackets.size());
                quix_t *first = echoPackets.takeFirst();
                device->writePacket(first);
                delete[] first;
                while (!echoPackets.isEmpty())
                    device->queueTransmitPacket(echoPackets.takeFirst());
                log(QStringLiteral("Playing (") + QString::number(count) + QStringLiteral(") packets"));
            }
            // A closed device gets nothing; the capture is spent either way.
            for (quix_t *m : echoPackets)
                delete[] m;
            echoPackets.clear();
        } else {
            log(QStringLiteral("Unknown command (") + urText + QStringLiteral(")"));
        }
    } else if (ur[7] == 'L') {
        log(QStringLiteral("Connect requested"));
        if (linked) {
            playPrompt(QStringLiteral("alreadylinked"), linkedMessage());
            log(QStringLiteral("Connect requested while currently linked"));
        } else {
            // The gateway name is the first 6 bytes cut at the first blank: "ABC   BL" gives
            // "ABC", ur[6] 'B' becomes the module, and ur[7] 'L' selects this branch.
            QByteArray name(ur, 6);
            const int blank = int(name.indexOf(' '));
            if (blank >= 0)
                name.truncate(blank);
            const QString gwName = QString::fromLatin1(name);
            const auto found = gatewayAddresses.constFind(gwName);
            if (found == gatewayAddresses.constEnd()) {
                playPrompt(QStringLiteral("gatewayunknown"), fixedMessage("Gateway unknown"));
                log(QStringLiteral("Connect requested to unknown gateway (") + gwName + QStringLiteral(")"));
            } else if (gateway->connectionState() != gwDisconnected) {
                // The client is still busy with a link: what it does next is
                // reported under the gateway it is working with.
                log(QStringLiteral("Connect requested while the gateway link is busy (")
                    + gatewayCallsign + QStringLiteral(")"));
            } else {
                // The target is kept in members because linkedMessage and later log lines read
                // gatewayCallsign and gatewayModule.
                gatewayCallsign = gwName;
                gatewayAddress = found.value();
                gatewayModule = ur[6];
                log(QStringLiteral("Connecting to gateway ") + gatewayCallsign);
                linkSession = LinkSession::Requested;
                linkFailureReason.clear();
                gateway->connectToGateway(mainWindow->ownerCallsign(), deviceSerialNumber, QString(),
                                          gatewayCallsign, gatewayAddress);
                emit setUIStateSignal(uiStateNumber(UiState::Connecting));
            }
        }
    } else if (ur[7] == 'U') {
        log(QStringLiteral("Disconnect requested"));
        // A link still being set up can be given up as well.
        const int state = gateway->connectionState();
        // Unlink is also accepted while a link is still being set up, meaning any gateway state
        // other than disconnected or disconnecting.
        if (linked || (state != gwDisconnected && state != gwDisconnecting)) {
            log(QStringLiteral("Disconnecting from gateway ") + gatewayCallsign);
            requestUnlink();
        } else {
            playPrompt(QStringLiteral("alreadyunlinked"), fixedMessage("Already unlinked"));
            log(QStringLiteral("Disconnect requested while not currently linked"));
        }
    } else if (ur[0] == 'C' || ur[1] == 'Q') {
        const QString connectedTo = mainWindow->ownerConnectedTo();
        // The reply text comes from the owner's connectedTo value, not from gatewayCallsign; an
        // empty value means "Not Linked".
        const QByteArray message = connectedTo.isEmpty()
            ? QByteArray("Not Linked")
            : QByteArray("Linked to ") + connectedTo.toLocal8Bit();
        sendTransmissionResponse(0, 0, 0, 1, -1, message.constData());
    } else {
        log(QStringLiteral("Unknown command (") + urText + QStringLiteral(")"));
    }

    // Clearing the MY field's first byte and the active flag means a repeated command step without
    // a new header is skipped by the check at the top.
    localStreamHeader.header.my[0] = 0;
    localStreamActive = false;
}
