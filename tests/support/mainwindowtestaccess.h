/*
 * Static accessors that hand a test the private state of a MainWindow. Each takes the window by
 * reference and, for most members, returns a reference to the member, so an assignment through it
 * changes that window. For some pointer members it returns a copy of the pointer, through which
 * the object pointed to can be changed but not the member itself. Nothing is checked, and the
 * window must outlive every reference taken.
 */
#ifndef TARNWICK_TESTS_MAINWINDOWTESTACCESS_H
#define TARNWICK_TESTS_MAINWINDOWTESTACCESS_H

#include "mainwindow.h"

#include <QFile>
#include <QHash>
#include <QString>
#include <QTimer>

#include <atomic>

// Only declared: the accessors pass these types by pointer or reference, so their definitions are
// not needed here.
class PowerMeterWidget;
class QMessageBox;
class TarnwickWorker;
class TarnwickWorkerThread;
class Ui_MainWindowClass;

// The tests' way into a window, the one friend of MainWindow: each accessor
// gives the member of the same name, to read or to set.
class MainWindowTestAccess
{
public:
    static Ui_MainWindowClass *ui(MainWindow &w) { return w.ui; }
    // Atomic members come back as references to the atomic object, so a test loads and stores
    // through it just as the window does.
    static std::atomic<int> &uiState(MainWindow &w) { return w.uiState; }

    static QString &savedDevice(MainWindow &w) { return w.savedDevice; }
    static QString &deviceFtdiSerial(MainWindow &w) { return w.deviceFtdiSerial; }
    static QString &deviceName(MainWindow &w) { return w.deviceName; }
    static QString &deviceSerial(MainWindow &w) { return w.deviceSerial; }
    static QString &deviceBootFirmware(MainWindow &w) { return w.deviceBootFirmware; }
    static QString &deviceAppFirmware(MainWindow &w) { return w.deviceAppFirmware; }
    static QString &deviceTxStartFrequency(MainWindow &w) { return w.deviceTxStartFrequency; }
    static QString &deviceTxEndFrequency(MainWindow &w) { return w.deviceTxEndFrequency; }
    static QString &gatewayCallsign(MainWindow &w) { return w.gatewayCallsign; }
    static char &gatewayModule(MainWindow &w) { return w.gatewayModule; }
    // A reference to the pointer, so a test can replace the whole list or set it to null.
    static QHash<QString, QString> *&ftdiDeviceList(MainWindow &w) { return w.ftdiDeviceList; }
    static int &txPowerLevel(MainWindow &w) { return w.txPowerLevel; }
    static int &rxPowerLevel(MainWindow &w) { return w.rxPowerLevel; }
    static int &squelchLevel(MainWindow &w) { return w.squelchLevel; }
    static std::atomic<bool> &stopPlaybackRequested(MainWindow &w) { return w.stopPlaybackRequested; }
    // Pointer copies, like messageBox and powerMeter below: the member itself cannot be reassigned
    // through them.
    static TarnwickWorkerThread *workerThread(MainWindow &w) { return w.workerThread; }
    static std::atomic<TarnwickWorker *> &worker(MainWindow &w) { return w.worker; }
    static QMessageBox *messageBox(MainWindow &w) { return w.messageBox; }
    static QTimer &oneSecondTimer(MainWindow &w) { return w.oneSecondTimer; }
    static QTimer &rxPowerGateTimer(MainWindow &w) { return w.rxPowerGateTimer; }
    static QFile *&recordingFile(MainWindow &w) { return w.recordingFile; }
    static bool &playbackRequestPending(MainWindow &w) { return w.playbackRequestPending; }
    static int &elapsedSeconds(MainWindow &w) { return w.elapsedSeconds; }
    static int &clockState(MainWindow &w) { return w.clockState; }
    static bool &appDebug(MainWindow &w) { return w.appDebug; }
    static PowerMeterWidget *powerMeter(MainWindow &w) { return w.powerMeter; }
};

#endif
