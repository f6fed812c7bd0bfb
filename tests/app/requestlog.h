#ifndef TARNWICK_TESTS_REQUESTLOG_H
#define TARNWICK_TESTS_REQUESTLOG_H

#include "mainwindow.h"
#include "mainwindowtestaccess.h"
#include "ui_mainwindow.h"

#include <QFile>
#include <QList>
#include <QObject>
#include <QPushButton>
#include <QStringList>

// The requests a window sends to the worker, in the order sent, each as one
// short text such as "open /dev/pts/3 W1AW 1.02", "power 5" or
// "play tarnwick null 0".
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
        // "play PREFIX [TEXT] STATION": the 20 characters the text pointer
        // shows when the request is made, in brackets, or "null".
        QObject::connect(&window, &MainWindow::startPlayingDVFileSignal, &context,
                         [this, add](const QString &prefix, const char *text, bool station) {
                             texts << text;
                             const QString shown = text ? QLatin1Char('[')
                                     + QString::fromLatin1(text, 20) + QLatin1Char(']')
                                                        : QStringLiteral("null");
                             add(QStringLiteral("play %1 %2 %3").arg(prefix, shown).arg(int(station)));
                         });
        QObject::connect(&window, &MainWindow::stopPlayingDVFileSignal, &context,
                         [add] { add(QStringLiteral("stop playback")); });
        QObject::connect(&window, &MainWindow::skipToNextKeyupSignal, &context,
                         [add] { add(QStringLiteral("skip")); });
        QObject::connect(&window, &MainWindow::startRecordingDVRecFileSignal, &context,
                         [this, add](QFile *file) {
                             files << file;
                             add(QStringLiteral("record"));
                         });
        QObject::connect(&window, &MainWindow::stopRecordingDVRecFileSignal, &context,
                         [add] { add(QStringLiteral("stop recording")); });
    }

    QStringList take()
    {
        QStringList taken;
        taken.swap(calls);
        return taken;
    }

    QStringList calls;
    QList<const char *> texts; // of the play requests, in order
    QList<QFile *> files;      // of the record requests, in order

private:
    QObject context;
};

// Offers the ports of table in the device box, as construction does with the
// worker's table.
inline void offerPorts(MainWindow &window, QHash<QString, QString> &table)
{
    MainWindowTestAccess::ftdiDeviceList(window) = &table;
    window.offerSerialPorts();
}

// A window without a worker, with a station and a frequency, in state: the
// device shown open for 2 to 5.
struct OpenWindow
{
    explicit OpenWindow(int state = 3) : window(nullptr, MainWindow::WithoutWorker)
    {
        Ui_MainWindowClass *const ui = MainWindowTestAccess::ui(window);
        ui->lineEdit_usercall->setText(QStringLiteral("W1AW"));
        ui->lineEdit_frequency->setText(QStringLiteral("146550000"));
        if (state >= 2)
            ui->pushButton_open->setText(QStringLiteral("Close"));
        window.setUIState(state);
    }
    MainWindow window;
};

// Record, Playback, Skip: each button's text, then " +" when it is enabled
// or " -".
inline QStringList controls(MainWindow &window)
{
    Ui_MainWindowClass *const ui = MainWindowTestAccess::ui(window);
    QStringList out;
    for (QPushButton *b : {ui->pushButton_record, ui->pushButton_playback, ui->pushButton_skiptonext})
        out << b->text() + (b->isEnabled() ? QStringLiteral(" +") : QStringLiteral(" -"));
    return out;
}

#endif
