#ifndef TARNWICK_TESTS_REQUESTLOG_H
#define TARNWICK_TESTS_REQUESTLOG_H

#include "mainwindow.h"

#include <QObject>
#include <QStringList>

// The requests a window sends to the worker, in the order sent, each as one
// short text such as "open /dev/pts/3 W1AW 1.02" or "power 5".
class RequestLog
{
public:
    explicit RequestLog(MainWindow &window)
    {
        auto add = [this](const QString &call) { calls << call; };
        QObject::connect(&window, &MainWindow::openDeviceSignal, &context,
                         [add](const QString &device, const QString &callsign, const QString &version) {
                             add(QStringLiteral("open %1 %2 %3").arg(device, callsign, version));
                         });
        QObject::connect(&window, &MainWindow::closeDeviceSignal, &context,
                         [add] { add(QStringLiteral("close")); });
        QObject::connect(&window, &MainWindow::disconnectFromGatewaySignal, &context,
                         [add] { add(QStringLiteral("disconnect")); });
        QObject::connect(&window, &MainWindow::callsignLockedSignal, &context,
                         [add](bool on) { add(QStringLiteral("lock %1").arg(int(on))); });
        QObject::connect(&window, &MainWindow::txPowerChangedSignal, &context,
                         [add](int level) { add(QStringLiteral("power %1").arg(level)); });
        QObject::connect(&window, &MainWindow::squelchChangedSignal, &context,
                         [add](int level) { add(QStringLiteral("squelch %1").arg(level)); });
        QObject::connect(&window, &MainWindow::dvFrequencyChangedSignal, &context,
                         [add](uint hz) { add(QStringLiteral("frequency %1").arg(hz)); });
    }

    QStringList take()
    {
        QStringList taken;
        taken.swap(calls);
        return taken;
    }

    QStringList calls;

private:
    QObject context;
};

// Offers the ports of table in the device box, as construction does with the
// worker's table.
inline void offerPorts(MainWindow &window, QHash<QString, QString> &table)
{
    window.ftdiDeviceList = &table;
    window.offerSerialPorts();
}

#endif
