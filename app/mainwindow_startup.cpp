// Start-up and shutdown: no access point to offer, the command line, File >
// Exit and the end of the process.
#include "mainwindow.h"
#include "mainwindow_p.h"

#include "applogfile.h"
#include "startup.h"
#include "tarnwickworker.h"
#include "ui_mainwindow.h"

#include <QCloseEvent>
#include <QMessageBox>

#include <cstring>

void MainWindow::noAccessPointFound()
{
    logLine(logFile, QStringLiteral("Found 0 FTDI device(s)"));
    logLine(logFile, QStringLiteral("No Ruxa Dongle found: to try Tarnwick without one, run "
                                    "scripts/demo in its source folder"));
    QMessageBox box(this);
    box.setText(QStringLiteral("No Ruxa Dongle found!"));
    box.setInformativeText(QStringLiteral("Plug in your device and make sure the green light is "
                                          "blinking.\n\nTo try Tarnwick without a device, run "
                                          "scripts/demo in its source folder."));
    box.setStandardButtons(QMessageBox::Ok);
    box.exec();
    // Nothing is saved: the window never ran.
    endProcess(1);
}

void MainWindow::endProcess(int code)
{
    Startup::endProcess(logFile, &settings, code);
}

void MainWindow::exitClicked()
{
    // As closing the window: the program's end (the window's destructor) ends
    // a transmission under way with its last frame, stops and closes the
    // access point and saves the settings, and the process ends with 0.
    close();
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    closing = true;
    // A box waiting for its Ok holds the process's end in its own event loop.
    for (QMessageBox *box : findChildren<QMessageBox *>(QString(), Qt::FindDirectChildrenOnly))
        if (box->isVisible())
            box->done(QMessageBox::Ok);
    QMainWindow::closeEvent(event);
}

void MainWindow::processCommandLine(int argc, char **argv)
{
    static const char usage[] =
        "Usage: Tarnwick [ -nolock ] [ -open ] [ -device DEVICENAME ] [ -frequency MMMKKKHHH";
    auto matches = [](const char *argument, const char *option) {
        return std::strncmp(argument, option, std::strlen(option)) == 0;
    };

    bool openRequested = false;
    bool removeLock = false;
    bool haveDevice = false;
    bool haveFrequency = false;
    QString device;
    QByteArray frequencyText;

    for (int i = 1; i < argc; ++i) {
        const char *argument = argv[i];
        if (matches(argument, "-debug")) {
            appDebug = true;
        } else if (matches(argument, "-open")) {
            openRequested = true;
        } else if (matches(argument, "-nolock")) {
            removeLock = true;
        } else if (matches(argument, "-device")) {
            if (i + 1 < argc) {
                device = QString::fromLocal8Bit(argv[++i]);
                haveDevice = true;
            } else {
                logLine(logFile, QStringLiteral("No device specified on command line"));
            }
        } else if (matches(argument, "-frequency")) {
            if (i + 1 < argc) {
                frequencyText = argv[++i];
                haveFrequency = true;
            } else {
                logLine(logFile, QStringLiteral("No frequency specified on command line"));
            }
        } else {
            // Nothing of the command line takes effect, not even what came before.
            logLine(logFile, QLatin1String(usage));
            return;
        }
    }

    if (appDebug)
        logLine(logFile, QStringLiteral("Set app debug on"));
    if (TarnwickWorker *w = worker.load(std::memory_order_acquire))
        w->processCommandLine(argc, argv);

    if (haveDevice) {
        const int index = ftdiDeviceList && ftdiDeviceList->contains(device)
                              ? ui->comboBox_device->findText(device, Qt::MatchExactly | Qt::MatchCaseSensitive)
                              : -1;
        if (index >= 0) {
            ui->comboBox_device->setCurrentIndex(index);
            logLine(logFile, QStringLiteral("Set device to (") + device
                                 + QStringLiteral(") from command line"));
        } else {
            logLine(logFile, QStringLiteral("Device (") + device
                                 + QStringLiteral(") not found from command line"));
        }
    }

    if (removeLock) {
        logLine(logFile, QStringLiteral("Removing callsign lock from command line"));
        ui->checkBox_lockcallsign->setChecked(false);
        lockCallsignClicked(false);
    }

    if (haveFrequency) {
        const QString text = QString::fromLocal8Bit(frequencyText);
        if (!nineDigits(text)) {
            logLine(logFile, QStringLiteral("Frequency (") + text
                                 + QStringLiteral(") must be numeric in Hz (9 digits)"));
            return;
        }
        const uint frequency = text.toUInt();
        if (!inBand(frequency)) {
            logLine(logFile, QStringLiteral("Frequency (") + QString::number(frequency)
                                 + QStringLiteral(") invalid"));
            return;
        }
        ui->lineEdit_frequency->setText(text);
        frequencyEditingFinished();
    }

    if (openRequested) {
        logLine(logFile, QStringLiteral("Auto open from command line"));
        // As with the button, which is disabled then: the device would be
        // opened for no station.
        if (uiState == UiState::Incomplete) {
            logLine(logFile, QStringLiteral("No callsign or frequency set: the device is not opened"));
            return;
        }
        openButtonClicked();
    }
}
