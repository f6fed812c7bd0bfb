#ifndef TARNWICK_MAINWINDOW_H
#define TARNWICK_MAINWINDOW_H

#include <QFile>
#include <QHash>
#include <QList>
#include <QMainWindow>
#include <QMutex>
#include <QSettings>
#include <QString>
#include <QTimer>

#include "workerowner.h"

#include <atomic>

class AppLogFile;
class PowerMeterWidget;
class QMessageBox;
class TarnwickWorker;
class TarnwickWorkerThread;
class Ui_MainWindowClass;

// The program's one window and the GUI half of the GUI/worker pair. The
// worker reads the station callsign, the connected-to text, uiState,
// ftdiDeviceList and stopPlaybackRequested from its own thread: the two texts
// through copies kept under ownerMutex, the scalars as atomics.
class MainWindow : public QMainWindow, public WorkerOwner
{
    Q_OBJECT
    // The tests' way to the members (tests/support/mainwindowtestaccess.h).
    friend class MainWindowTestAccess;

public:
    // WithoutWorker builds the form, the meter and the clock and starts no
    // worker thread; tests use it to drive the window on its own.
    enum WorkerStart { StartWorker, WithoutWorker };

    explicit MainWindow(QWidget *parent = nullptr, WorkerStart start = StartWorker);
    ~MainWindow() override;

    // The worker's owner; the value readers run in the worker thread.
    QObject *ownerObject() override { return this; }
    void setWorker(TarnwickWorker *worker) override;
    QString ownerCallsign() const override;
    QString ownerConnectedTo() const override;
    int ownerUiState() const override { return uiState; }
    QHash<QString, QString> *ownerFtdiDeviceList() const override { return ftdiDeviceList; }
    bool ownerStopPlaybackRequested() const override { return stopPlaybackRequested; }
    void clearStopPlaybackRequest() override { stopPlaybackRequested = false; }

    // Sets label_connectedto_value and the worker's copy of it; the only way
    // the label is written.
    void setConnectedTo(const QString &text);

    void setStatusText(const QString &text);
    // A failure's text, held in the status line (statusHeldByFailure).
    void showFailure(const QString &text);
    // A report's text, unless a failure holds the line.
    void showStatus(const QString &text);
    void restoreSettings();
    void saveSettings();

    // Carries out the command line once the window is shown.
    void processCommandLine(int argc, char **argv);

    // Puts the serial ports of ftdiDeviceList into the device box, sorted so
    // that they come in the same order on every start, and selects the saved
    // device; false when there is none to offer.
    bool offerSerialPorts();

    // Syncs the settings, flushes the log and ends the process with code.
    [[noreturn]] void endProcess(int code);

    // Enables, disables and empties the controls for one of the states 0 to 5
    // and stores the state; an unknown state is logged and stored only.
    void setUIState(int state);
    void setUIState(UiState state) { setUIState(uiStateNumber(state)); }

    // Chooses the clock's state, colour and timer from the five clock flags and
    // restarts the count at 0.
    void updateLCDClockState(bool transmittingtogateway, bool receivingfromaccesspoint,
                             bool devicetransmitting, bool receivingfromgateway,
                             bool processinglocalrfcommand);
    void displayElapsedTime(int seconds);

    // Shows the heard station's fields and the status line that goes with them.
    void updateCallsignDisplay(const QString &mycall, const QString &mysuffix, const QString &urcall,
                               const QString &rpt1, const QString &rpt2);

    // Text from the network or the radio as a label shows it: plain, with
    // line breaks and tabs as blanks and every other control character as
    // U+FFFD.
    static QString shownText(const QString &text);

    // The 20-character text of a link, "Linked to " and the gateway and module
    // in Latin-1, followed by a zero. The worker reads it while it plays the
    // link prompt, maybe after the next login, so each text is kept for the
    // whole run and never changes: the same link gives the same pointer.
    static const char *linkText(const QString &gwcallsign, char gwmodule);

    // The process's log; it outlives the window, and main ends the process
    // through it once the window is gone.
    AppLogFile *appLogFile() const { return logFile; }

protected:
    // The window's end has begun: no box opens from here on, and one that is
    // open goes, as its Ok would.
    void closeEvent(QCloseEvent *event) override;

private:
    Ui_MainWindowClass *ui = nullptr;
    QString tarnwickVersion;
    std::atomic<int> uiState{0};
    QMutex statusMutex;
    QSettings settings;
    QString savedDevice;
    QString savedCallsign;
    QString savedFrequency;
    QString savedSquelchLevel;
    QString savedTxPowerLevel;
    // The last frequency the window restored or accepted: what is saved,
    // whatever a refused entry left in the field.
    QString lastGoodFrequency;
    QString deviceFtdiSerial;
    QString deviceName;
    QString deviceSerial;
    QString deviceBootFirmware;
    QString deviceAppFirmware;
    QString deviceTxStartFrequency;
    QString deviceTxEndFrequency;
    QString gatewayCallsign;
    char gatewayModule = ' ';
    QHash<QString, QString> *ftdiDeviceList = nullptr;
    int txPowerLevel = 0;
    int rxPowerLevel = -127;
    int squelchLevel = 0;
    std::atomic<bool> stopPlaybackRequested{false};
    TarnwickWorkerThread *workerThread = nullptr;
    std::atomic<TarnwickWorker *> worker{nullptr};
    QMessageBox *messageBox = nullptr;
    QTimer oneSecondTimer;
    // Shows a received level that the level display's gate held back.
    QTimer rxPowerGateTimer;
    QString selectedDevice;
    // Open requests sent, and those the worker has answered to the end (a
    // failure, or the device information after the opened report). The
    // worker answers in order, so a report belongs to the oldest request
    // not yet answered; only the last request's reports move the window.
    int openRequestsSent = 0;
    int openRequestsAnswered = 0;
    QFile *recordingFile = nullptr;
    // Files handed to the worker whose stopped report has not come yet,
    // oldest first: each report lets go of the oldest.
    QList<QFile *> handedOverRecordings;
    // A Playback request sent whose end the worker has not reported yet.
    bool playbackRequestPending = false;
    int elapsedSeconds = 0;
    int clockState = 1;
    // From Close (or a hang-up) to the next Open: the device is closed, and
    // a clock report still on its way must not start the clock again.
    bool clockHeldByClose = false;
    // From a failure (a hang-up, a port or file that cannot be opened or
    // written, a link lost) to the operator's next action (Open, Close,
    // Record, Playback, a command from the radio) the status line tells of
    // the failure: the reports that follow it (a stream's end, the link's
    // clean-up, the next station heard) leave the line.
    bool statusHeldByFailure = false;
    bool appDebug = false;
    // From the window's close on: a report that would open a box only logs.
    // A box opened over a closed window would keep the process running with
    // nothing to end it.
    bool closing = false;
    AppLogFile *logFile = nullptr;
    PowerMeterWidget *powerMeter = nullptr;

    // How long shutdown waits for the worker thread to finish: longer than
    // any playback holds it once stopped, so the access point is stopped.
    static const int workerStopTimeoutMs;

    [[noreturn]] void noAccessPointFound();
    // The idle playback controls, as Stop playback and the end reports leave
    // them.
    void setPlaybackIdle();
    // Whether Playback may start in state: device open without a link, no
    // recording, and no stopped playback that has not ended yet.
    bool playbackFree(int state) const;
    void enablePlaybackIfFree();
    void requestLinkPrompt(const QString &prefix, const char *text);
    // Takes one report of the open request it belongs to; final: that
    // request's last. True when the request is the last one sent and no
    // Close has come after it.
    bool takeOpenReport(bool final);
    // The gate timer's slot: shows the held level once the gate is open.
    void rxPowerGateTimeout();
    void showRxPowerLevel();

    mutable QMutex ownerMutex;
    QString callsignCopy;
    QString connectedToCopy;

signals:
    // The requests the worker joins (workerowner.h).
    TARNWICK_OWNER_REQUEST_SIGNALS

public slots:
    // The worker's reports (workerowner.h).
    TARNWICK_OWNER_REPORT_SLOTS

    void openButtonClicked();
    void exitClicked();
    void aboutClicked();
    void forceDisconnectClicked();
    void recordDVRecFileClicked();
    void playDVRecFileClicked();
    void skipToNextKeyupClicked();
    void lockCallsignClicked(bool checked);
    void txPowerChanged(int level);
    void squelchChanged(int level);
    void userCallsignChanged(QString newcallsign);
    void userCallsignEditingFinished();
    void frequencyChanged(QString newfrequency);
    void frequencyEditingFinished();
    void dstarGatewayListUnavailableSlot();
    void dstarNSTextMessageReceivedSlot(QString *message);
    void dstarTextMessageReceivedSlot(QString *msg);
    void oneSecondTimerHandler();
    void startedPlayingDVRecFileSlot(QString filename);
    void finishedPlayingDVFileSlot(QString dvfilename);
};

#endif
