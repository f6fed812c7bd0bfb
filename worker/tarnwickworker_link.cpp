// The gateway link's reports: passed on to the owner, with the gateway
// stream ended when the link goes down.
#include "tarnwickworker.h"

namespace {

constexpr int kOpenUiState = 3;

} // namespace

void TarnwickWorker::dstarConnectionStateChangedSlot(int newstate, QString msg)
{
    // The owner may not yet show the link the Link command started, so a link
    // under way counts as well as the owner's state.
    const bool failedLink = linkRequested && !linkLoggedIn && !unlinkRequested;
    if (linkRequested && !linkLoggedIn && newstate == gwDisconnecting)
        linkFailureReason = msg; // the last one names the reason
    if (newstate == gwDisconnected && (mainWindow->ownerUiState() != kOpenUiState || linkRequested))
        cleanupFromGatewayDisconnect();
    emit dstarConnectionStateChangedSignal(newstate, msg);
    if (newstate != gwDisconnected)
        return;
    if (failedLink) {
        const QString reason = linkFailureReason.isEmpty() ? msg : linkFailureReason;
        emit updateStatusMessageSignal(QStringLiteral("Link to ") + gatewayCallsign
                                       + QStringLiteral(" failed: ") + reason);
    }
    linkRequested = false;
    linkLoggedIn = false;
    unlinkRequested = false;
    linkFailureReason.clear();
}

void TarnwickWorker::dstarGatewayLoginComplete(bool cantransmit)
{
    canTransmit = cantransmit;
    linkLoggedIn = true;
    emit dstarGatewayLoginCompleteSignal(gatewayCallsign, gatewayModule, cantransmit);
}

void TarnwickWorker::dstarGatewayTimeout()
{
    log(QStringLiteral("dstar gateway timeout"));
    emit updateStatusMessageSignal(QStringLiteral("Gateway connection timed out"));
    cleanupFromGatewayDisconnect();
}

void TarnwickWorker::cleanupFromGatewayDisconnect()
{
    gatewayStreamTimer.stop();
    gatewayStreamHeader.header.my[0] = 0;
    gatewayStreamActive = false;
    // Else the window's clock would go on counting a stream that is gone;
    // a clock with no gateway stream is left as it runs.
    if (receivingfromgateway.exchange(false))
        emitClockState();
    emit cleanupFromGatewayDisconnectSignal();
}

void TarnwickWorker::disconnectFromGatewaySlot()
{
    unlinkRequested = true;
    gateway->disconnectFromGateway();
}
