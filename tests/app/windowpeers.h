#ifndef TARNWICK_TESTS_WINDOWPEERS_H
#define TARNWICK_TESTS_WINDOWPEERS_H

#include "accesspoint.h"
#include "fakenameserver.h"
#include "mainwindow.h"
#include "mainwindowtestaccess.h"
#include "testaddresses.h"
#include "testsettings.h"
#include "ui_mainwindow.h"

#include <QHostAddress>
#include <QMetaObject>
#include <QSettings>
#include <QTest>

#include <functional>

// An emulated access point and a name server of the test's own, with the
// environment that points a new window's worker at them.
struct WindowPeers
{
    explicit WindowPeers(const QString &nameServerAddress) : ns(QHostAddress(nameServerAddress))
    {
    }

    bool start(const QList<FakeNameServer::Gateway> &gateways = {{"TESTGW", TestNet::addressBytes(110, 99), 0x80}})
    {
        ns.setReply(FakeNameServer::nsupdatePacket(gateways));
        if (!ap.start() || !ns.start())
            return false;
        qputenv("TARNWICK_SERIAL_PORTS", (ap.slavePath() + QStringLiteral("=FT0042")).toLocal8Bit());
        qputenv("TARNWICK_NAME_SERVER", ns.hostAndPort());
        return true;
    }

    // Presses Open; true once the window shows the device open and the
    // access point runs.
    bool open(MainWindow &window)
    {
        MainWindowTestAccess::ui(window)->pushButton_open->click();
        return QTest::qWaitFor([&] { return MainWindowTestAccess::uiState(window) == 3; }, 10000)
               && ap.waitForRunning(true, 10000);
    }

    EmulatedAccessPoint ap;
    FakeNameServer ns;
};

// The settings of a station N0CALL on frequency, and nothing else.
inline void saveStation(const char *frequency)
{
    clearSettings();
    QSettings settings;
    settings.setValue(QStringLiteral("defaults/mycall"), QStringLiteral("N0CALL"));
    settings.setValue(QStringLiteral("defaults/frequency"), QLatin1String(frequency));
    settings.sync();
}

// Runs fn in the window's worker thread and returns once it has.
inline void inWorker(MainWindow &window, const std::function<void()> &fn)
{
    QMetaObject::invokeMethod(MainWindowTestAccess::worker(window).load(), fn, Qt::BlockingQueuedConnection);
}

#endif
