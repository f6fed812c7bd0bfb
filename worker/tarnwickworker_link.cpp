// The gateway link's reports: passed on to the owner, with the gateway
// stream ended when the link goes down.
#include "tarnwickworker.h"

void TarnwickWorker::dstarConnectionStateChangedSlot(int newstate, QString msg)
{
    // The owner may not yet show the link the Link command started, so a link
    // under way counts as well as the owner's state.
    const bool failedLink = linkSession == LinkSession::Requested;
    if (failedLink && newstate == gwDisconnecting)
        linkFailureReason = msg; // the last one names the reason
    if (newstate == gwDisconnected
        && (mainWindow->ownerUiState() != UiState::Open || linkSession != LinkSession::Idle))
        cleanupFromGatewayDisconnect();
    emit dstarConnectionStateChangedSignal(newstate, msg);
    if (newstate != gwDisconnected)
        return;
    if (failedLink) {
        const QString reason = linkFailureReason.isEmpty() ? msg : linkFailureReason;
        emit updateStatusMessageSignal(QStringLiteral("Link to ") + gatewayCallsign
                                       + QStringLiteral(" failed: ") + reason);
    }
    linkSession = LinkSession::Idle;
    linkFailureReason.clear();
}

void TarnwickWorker::dstarGatewayLoginComplete(bool cantransmit)
{
    canTransmit = cantransmit;
    if (linkSession == LinkSession::Requested)
        linkSession = LinkSession::LoggedIn;
    emit dstarGatewayLoginCompleteSignal(gatewayCallsign, gatewayModule, cantransmit);
}

bool TarnwickWorker::ownerShowsLink() const
{
    return mainWindow->ownerUiState() == UiState::Linked;
}

void TarnwickWorker::requestUnlink()
{
    if (linkSession != LinkSession::Idle)
        linkSession = LinkSession::Unlinking;
    gateway->disconnectFromGateway();
}

void TarnwickWorker::dstarGatewayTimeout()
{
    log(QStringLiteral("dstar gateway timeout"));
    emit updateStatusMessageSignal(QStringLiteral("Gateway connection timed out"));
    cleanupFromGatewayDisconnect();
}

void TarnwickWorker::dstarGatewayDisconnected()
{
    // As the watchdog's end, but at once: the state report follows.
    log(QStringLiteral("dstar gateway ended the link"));
    emit updateStatusMessageSignal(QStringLiteral("Gateway ended the link"));
    cleanupFromGatewayDisconnect();
}

void TarnwickWorker::cleanupFromGatewayDisconnect()
{
    gatewayStreamTimer.stop();
    // A stream cut off by the link's end is ended to the radio before the
    // link's end sends it anything else.
    if (sendMissingGatewayEnd(true))
        linkEndSentGatewayEnd = true;
    gatewayStream.endStream();
    // Else the window's clock would go on counting a stream that is gone;
    // a clock with no gateway stream is left as it runs.
    if (receivingfromgateway.exchange(false))
        emitClockState();
    emit cleanupFromGatewayDisconnectSignal();
}

void TarnwickWorker::disconnectFromGatewaySlot()
{
    // The unlink drops what waits for the gateway: the radio's call being
    // forwarded gets its last packet out first (Close asks for this first).
    waitForGatewayEnd(endForwardingToGateway());
    requestUnlink();
}
