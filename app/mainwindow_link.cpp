// The gateway link as the window shows it: link and unlink prompts, Force
// disconnect, the heard station, the gateway's and the name server's
// messages, and the elapsed-time clock.
#include "mainwindow.h"

#include "applogfile.h"
#include "ui_mainwindow.h"

#include <QBrush>
#include <QColor>
#include <QMessageBox>
#include <QPalette>

#include <set>

namespace {

constexpr int kTextMessageLength = 20;
constexpr int kGatewayCallsignLength = 8;
const char kUnlinkedText[] = "Unlinked            ";
static_assert(sizeof kUnlinkedText == kTextMessageLength + 1, "a text message is 20 characters");

QChar shownModule(char gwmodule)
{
    return MainWindow::shownText(QString(QChar::fromLatin1(gwmodule))).at(0);
}

// Device open, linked or not: the states a link report may change.
bool linkState(int state)
{
    return state >= uiStateNumber(UiState::Open) && state <= uiStateNumber(UiState::Linked);
}

} // namespace

QString MainWindow::shownText(const QString &text)
{
    QString shown = text;
    for (QChar &c : shown) {
        if (c.category() != QChar::Other_Control)
            continue;
        const ushort u = c.unicode();
        c = (u == '\t' || u == '\n' || u == '\r' || u == '\v' || u == '\f') ? QChar(u' ')
                                                                            : QChar(QChar::ReplacementCharacter);
    }
    return shown;
}

const char *MainWindow::linkText(const QString &gwcallsign, char gwmodule)
{
    // Never destroyed: the worker may still be playing a prompt when the
    // window goes.
    static std::set<QByteArray> *const texts = new std::set<QByteArray>;
    const QString callsign = shownText(gwcallsign.left(kGatewayCallsignLength));
    QByteArray text = QByteArrayLiteral("Linked to ") + callsign.toLatin1() + ' '
                      + QString(shownModule(gwmodule)).toLatin1();
    text.append(kTextMessageLength - text.size(), ' ');
    Q_ASSERT(text.size() == kTextMessageLength);
    // A set's elements never move and are never changed.
    return texts->insert(text).first->constData();
}

void MainWindow::requestLinkPrompt(const QString &prefix, const char *text)
{
    emit startPlayingDVFileSignal(prefix, text, true);
}

void MainWindow::forceDisconnectClicked()
{
    // While connecting as well: a gateway that never answers the login would
    // otherwise hold the window in state 4.
    if (uiState == UiState::Linked)
        logLine(logFile, QStringLiteral("Disconnecting from gateway ") + gatewayCallsign);
    else if (uiState == UiState::Connecting)
        logLine(logFile, QStringLiteral("Giving up the gateway link under way"));
    else
        return;
    emit disconnectFromGatewaySignal();
}

void MainWindow::dstarConnectionStateChangedSlot(int newstate, QString msg)
{
    logLine(logFile, QStringLiteral("state change ") + QString::number(newstate) + QLatin1Char(' ') + msg);
    if (newstate == gwDisconnected) {
        // A link that ends after Close leaves the closed window as it is, and
        // a closed device gets no prompt.
        if (!linkState(uiState))
            return;
        uiState = uiStateNumber(UiState::Open);
        requestLinkPrompt(QStringLiteral("remotesystemunlinked"), kUnlinkedText);
        setConnectedTo(QString());
        ui->pushButton_forcedisconnect->setEnabled(false);
    } else if (newstate == gwLoggedIn && linkState(uiState)) {
        uiState = uiStateNumber(UiState::Linked);
        ui->pushButton_forcedisconnect->setEnabled(true);
    }
}

void MainWindow::dstarGatewayLoginCompleteSlot(QString gwcallsign, char gwmodule, bool cantransmit)
{
    if (!linkState(uiState)) {
        logLine(logFile, QStringLiteral("Gateway login completed after Close was pressed: ignored"));
        return;
    }
    gatewayCallsign = gwcallsign;
    gatewayModule = gwmodule;
    setUIState(UiState::Linked);

    const char *const text = linkText(gwcallsign, gwmodule);
    const QString link = shownText(gwcallsign) + QLatin1Char(' ') + shownModule(gwmodule);
    if (cantransmit) {
        showStatus(QStringLiteral("Login succeeded, transmit permitted"));
        logLine(logFile, QStringLiteral("Login succeeded, transmit permitted on ") + gwcallsign);
        logLine(logFile, QString::fromLatin1(text, kTextMessageLength));
        requestLinkPrompt(QStringLiteral("remotesystemlinked"), text);
        setConnectedTo(link);
    } else {
        showStatus(QStringLiteral("Login succeeded, transmit not permitted"));
        logLine(logFile, QStringLiteral("Login succeeded, transmit not permitted on ") + gwcallsign);
        requestLinkPrompt(QStringLiteral("remotesystemlinkedro"), text);
        setConnectedTo(link + QStringLiteral(" R/O"));
    }
}

void MainWindow::updateCallsignDisplaySlot(QString mycall, QString mysuffix, QString urcall, QString rpt1,
                                           QString rpt2)
{
    updateCallsignDisplay(mycall, mysuffix, urcall, rpt1, rpt2);
}

void MainWindow::updateCallsignDisplay(const QString &mycall, const QString &mysuffix,
                                       const QString &urcall, const QString &rpt1, const QString &rpt2)
{
    if (!mycall.isEmpty()) {
        ui->label_rxmycall_value->setText(shownText(mycall) + QLatin1Char('/') + shownText(mysuffix));
        showStatus(QStringLiteral("Listening to ") + shownText(mycall));
    } else {
        ui->label_rxmycall_value->setText(QString());
        showStatus(QString());
    }
    ui->label_rxurcall_value->setText(shownText(urcall));
    ui->label_rxrpt1_value->setText(shownText(rpt1));
    ui->label_rxrpt2_value->setText(shownText(rpt2));
    // Drawn at once, without running the events that wait (they could be
    // this window's own slots).
    for (QLabel *label : {ui->label_rxmycall_value, ui->label_rxurcall_value, ui->label_rxrpt1_value,
                          ui->label_rxrpt2_value, ui->label_status})
        label->repaint();
}

void MainWindow::cleanupFromGatewayDisconnectSlot()
{
    updateCallsignDisplay(QString(), QString(), QString(), QString(), QString());
    setConnectedTo(QString());
    // A closed (or opening) window stays as it is.
    if (linkState(uiState))
        setUIState(UiState::Open);
}

void MainWindow::dstarTextMessageReceivedSlot(QString *msg)
{
    const QString text = msg ? *msg : QString();
    delete msg;
    logLine(logFile, QStringLiteral("DStar gateway text message received ->") + text);
    showStatus(shownText(text));
}

void MainWindow::dstarNSTextMessageReceivedSlot(QString *message)
{
    const QString text = message ? *message : QString();
    delete message;
    logLine(logFile, QStringLiteral("DStar name server text message received ->") + text);
    if (closing)
        return;
    // The box is shared with the About box: nothing of that may stay. Each
    // change lays the box out anew, so only what differs is set.
    messageBox->setText(shownText(text));
    if (!messageBox->informativeText().isEmpty())
        messageBox->setInformativeText(QString());
    if (messageBox->standardButtons() != QMessageBox::Ok)
        messageBox->setStandardButtons(QMessageBox::Ok);
    messageBox->setModal(false);
    messageBox->show();
}

void MainWindow::dstarGatewayListUnavailableSlot()
{
    logLine(logFile, QStringLiteral("Gateway list unavailable"));
    if (closing)
        return;
    QMessageBox box(this);
    box.setText(QStringLiteral("No Gateways found!"));
    box.setInformativeText(
        QStringLiteral("Please close Tarnwick and check your Internet connection before restarting."));
    box.setStandardButtons(QMessageBox::Ok);
    box.exec();
}

// ---- the elapsed-time clock ------------------------------------------------

namespace {

const QColor clockRed(170, 0, 0);
const QColor clockGreen(0, 165, 38);
const QColor clockYellow(170, 170, 0);

} // namespace

void MainWindow::updateLCDClockStateSlot(bool transmittingtogateway, bool receivingfromaccesspoint,
                                         bool devicetransmitting, bool receivingfromgateway,
                                         bool processinglocalrfcommand)
{
    updateLCDClockState(transmittingtogateway, receivingfromaccesspoint, devicetransmitting,
                        receivingfromgateway, processinglocalrfcommand);
}

void MainWindow::updateLCDClockState(bool transmittingtogateway, bool receivingfromaccesspoint,
                                     bool devicetransmitting, bool receivingfromgateway,
                                     bool processinglocalrfcommand)
{
    // A closed device's clock stays idle, whatever a late report says.
    if (clockHeldByClose) {
        transmittingtogateway = receivingfromaccesspoint = devicetransmitting = receivingfromgateway =
            processinglocalrfcommand = false;
    }
    // A command from the radio is the operator's next action.
    if (receivingfromaccesspoint && processinglocalrfcommand)
        statusHeldByFailure = false;
    elapsedSeconds = 0;
    QPalette palette = ui->lcdNumber_timer_S1->palette();
    QColor colour;

    if (transmittingtogateway) {
        clockState = 4;
        colour = clockRed;
        oneSecondTimer.start(1000);
        showStatus(QStringLiteral("Transmitting to gateway"));
    } else if (!receivingfromaccesspoint) {
        if (devicetransmitting || receivingfromgateway) {
            clockState = 4;
            colour = clockGreen;
            oneSecondTimer.start(1000);
        } else {
            clockState = 1;
            colour = clockGreen;
            oneSecondTimer.stop();
        }
    } else if (processinglocalrfcommand) {
        clockState = 3;
        colour = clockYellow;
        oneSecondTimer.start(1000);
    } else {
        // A transmission from the radio that is neither a command nor sent on
        // to a gateway still counts.
        clockState = 4;
        colour = clockGreen;
        oneSecondTimer.start(1000);
    }

    // Every group carries the colour, so disabled digits show it too.
    palette.setBrush(QPalette::WindowText, QBrush(colour, Qt::SolidPattern));
    for (QLCDNumber *digit : {ui->lcdNumber_timer_S1, ui->lcdNumber_timer_S10, ui->lcdNumber_timer_M1,
                              ui->lcdNumber_timer_M10, ui->lcdNumber_timer_H1, ui->lcdNumber_timer_H10})
        digit->setPalette(palette);

    displayElapsedTime(0);
}

void MainWindow::oneSecondTimerHandler()
{
    if (clockState == 1)
        return;
    ++elapsedSeconds;
    displayElapsedTime(elapsedSeconds);
}

void MainWindow::displayElapsedTime(int seconds)
{
    // H:MM:SS of the count; beyond 99 hours the hours wrap.
    const int s = seconds < 0 ? 0 : seconds;
    ui->lcdNumber_timer_S1->display((s % 60) % 10);
    ui->lcdNumber_timer_S10->display((s % 60) / 10);
    ui->lcdNumber_timer_M1->display((s / 60) % 10);
    ui->lcdNumber_timer_M10->display((s / 600) % 6);
    ui->lcdNumber_timer_H1->display((s / 3600) % 10);
    ui->lcdNumber_timer_H10->display((s / 36000) % 10);
}
