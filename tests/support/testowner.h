#ifndef TARNWICK_TESTS_TESTOWNER_H
#define TARNWICK_TESTS_TESTOWNER_H

// A stand-in for the main window, for tests that drive the worker, and a
// fixture that starts the worker thread against the emulated access point
// and a loopback name server.
//
//   WorkerFixture f(TestNet::address(90, 1));   // the test's own loopback address
//   QVERIFY(f.start());              // emulator, name server, worker thread
//   QVERIFY(f.openDevice());         // the owner's open request, run to its end
//   emit f.owner.squelchChangedSignal(-90);
//   QVERIFY(f.owner.waitFor("rxPowerChangedSlot"));
//   f.inWorker([](TarnwickWorker *w) { ... });   // runs in the worker thread
//
// Reports arrive in the test's (GUI) thread through queued connections, as
// they reach the main window; the TestOwner records each one by slot name.

#include "accesspoint.h"
#include "applogfile.h"
#include "fakegateway.h"
#include "fakenameserver.h"
#include "stdoutcapture.h"
#include "testaddresses.h"
#include "tarnwickworker.h"
#include "tarnwickworkerthread.h"
#include "workerowner.h"
#include "workertestaccess.h"

#include <QFile>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <atomic>
#include <functional>

class TestOwner : public QObject, public WorkerOwner
{
    Q_OBJECT
public:
    struct Report
    {
        QString name;      // the slot's name, "updateDeviceInfoSlot"
        QVariantList args; // its arguments (a QString* argument as its text)
    };

    explicit TestOwner(QObject *parent = nullptr);

    QObject *ownerObject() override { return this; }
    void setWorker(TarnwickWorker *worker) override;
    QString ownerCallsign() const override;
    QString ownerConnectedTo() const override;
    int ownerUiState() const override { return uiState; }
    QHash<QString, QString> *ownerFtdiDeviceList() const override { return ftdiDeviceList; }
    bool ownerStopPlaybackRequested() const override;
    void clearStopPlaybackRequest() override { stopPlaybackRequested = false; }

    // The owner values, settable from the test's thread at any time.
    void setCallsign(const QString &callsign);
    void setConnectedTo(const QString &text);
    void setUiState(int state) { uiState = state; }
    void setFtdiDeviceList(QHash<QString, QString> *list) { ftdiDeviceList = list; }
    void setStopPlaybackRequested(bool on) { stopPlaybackRequested = on; }
    // Runs, in the worker's thread, each time the worker reads the stop
    // request (the recording player does before each line); empty: none.
    void setStopRequestReadHook(const std::function<void()> &hook);
    // On: the reports move uiState and the connected-to text as the main
    // window's slots do (open, link, login, clean-up, link state).
    void setFollowStates(bool on) { followStates = on; }
    // On: asks for the link prompts as the main window does, "remotesystemlinked"
    // (or "...linkedro") with its "Linked to " text at a login and
    // "remotesystemunlinked" when the link state becomes disconnected.
    void setWindowPrompts(bool on) { windowPrompts = on; }
    TarnwickWorker *worker() const { return registered; }
    int setWorkerCalls() const { return setWorkerCount; }

    // What arrived, in order (test thread only).
    QList<Report> reports() const { return received; }
    QList<QVariantList> reports(const QString &name) const;
    int count(const QString &name) const;
    // Runs the event loop until `count` reports of that name have arrived.
    bool waitFor(const QString &name, int count = 1, int timeoutMs = 10000);
    // Runs the event loop until a report of that name with these arguments has arrived.
    bool waitForReport(const QString &name, const QVariantList &args, int timeoutMs = 10000);
    void clearReports() { received.clear(); }

signals:
    // The owner's requests, as the main window has them.
    TARNWICK_OWNER_REQUEST_SIGNALS

    // Once for every report recorded, after it is recorded (for QSignalSpy).
    void reported(QString name);

public slots:
    TARNWICK_OWNER_REPORT_SLOTS
    // Joined by the worker to its gateway client.
    void dstarGatewayListUnavailableSlot();
    void dstarNSTextMessageReceivedSlot(QString *message);
    void dstarTextMessageReceivedSlot(QString *msg);

private:
    void record(const QString &name, const QVariantList &args = {});

    mutable QMutex textMutex;
    QString callsign;
    QString connectedTo;
    std::atomic<int> uiState{0};
    std::atomic<QHash<QString, QString> *> ftdiDeviceList{nullptr};
    std::atomic<bool> stopPlaybackRequested{false};
    mutable QMutex hookMutex;
    std::function<void()> stopRequestReadHook;
    std::atomic<TarnwickWorker *> registered{nullptr};
    std::atomic<int> setWorkerCount{0};
    bool followStates = false;
    bool windowPrompts = false;
    char linkText[21] = {}; // the play request carries only its address
    QList<Report> received;
};

// Device messages of a transmission from the radio, as the access point sends them.
radioheader_t radioHeader(const QString &mycall, const QByteArray &ur = "CQCQCQ  ");
QByteArray radioHeaderMessage(const radioheader_t &header, quint16 streamId = 0x4D21);
QByteArray radioVoiceMessage(const voiceframe_t &frame, int position, quint16 streamId = 0x4D21);

// What the radio heard in a transmission the host sent: MY of its header,
// and the 20-character text of its first superframe (empty when none).
QByteArray transmissionMy(const EmulatedAccessPoint::Transmission &t);
QByteArray transmissionText(const EmulatedAccessPoint::Transmission &t);

// The lines that start with one of prefixes, in order: other threads log
// between the lines of one.
QStringList linesStartingWith(const QStringList &lines, const QStringList &prefixes);

// Runs the event loop until the captured output has the line (or one that
// starts with it, when prefix is set).
bool waitForLine(StdoutCapture &out, const QString &line, int timeoutMs = 10000, bool prefix = false);

// Fails a test run on "Cannot queue arguments": install once (start() does),
// then check queueWarnings() is empty.
void trapQueueWarnings();
QStringList queueWarnings();

class WorkerFixture
{
public:
    // nameServerAddress: a 127.x.y.z of the test's own.
    explicit WorkerFixture(const QString &nameServerAddress);
    ~WorkerFixture();
    WorkerFixture(const WorkerFixture &) = delete;
    WorkerFixture &operator=(const WorkerFixture &) = delete;

    // Starts the emulator and the name server, points the device link and the
    // gateway client at them, starts the worker thread and waits for the
    // worker; the owner then has its reports and the FTDI table.
    bool start();
    // Ends the worker thread's event loop and waits: the worker is destroyed.
    void stop();

    // The owner's frequency and open requests; returns once the open has run
    // to its end, true when the access point was started.
    bool openDevice();
    void requestOpen(const QString &port);
    // Runs fn in the worker thread and returns when it has, then delivers the
    // reports queued to the test thread so far.
    void inWorker(const std::function<void(TarnwickWorker *)> &fn);
    // Waits until the worker thread has handled everything requested so far.
    void sync() { inWorker([](TarnwickWorker *) {}); }
    // Waits for what an earlier test started to end: no transmission either
    // way, the transmitter's off handled, and every report of it delivered.
    // Clear the reports after it, and they hold only what comes next.
    bool settle(int timeoutMs = 10000);
    // Sends the device messages from the access point, then a message the
    // dispatcher logs as unknown; returns once the worker thread has handled
    // all of them (false when the marker's line never came).
    bool sendFromDevice(StdoutCapture &out, const QByteArray &messages);
    static QString markerLine() { return QStringLiteral("Unknown packet received, len=3 quixtype=7"); }

    QString port() const { return ap.slavePath(); }

    // The process's log object: like the program's own it is never destroyed,
    // because the device link of every worker started runs on to the end.
    AppLogFile &log;
    EmulatedAccessPoint ap;
    FakeNameServer ns;
    TestOwner owner;
    TarnwickWorkerThread *thread = nullptr;
    TarnwickWorker *worker = nullptr;

    // Used by start() and openDevice(); change them before.
    QString ftdiSerial = QStringLiteral("FT0001");
    QString callsign = QStringLiteral("N0CALL");
    QString version = QStringLiteral("1.02");
    uint frequency = 146550000;
    QList<FakeNameServer::Gateway> gateways;
};

// The worker with the emulator and two fake gateways that the name server
// lists, "TWGW1" and "TWGW2"; the owner follows the link states as the main
// window does.
//
//   RelayFixture r(TestNet::prefix(121));  // name server .1, TWGW1 on .2, TWGW2 on .3
//   QVERIFY(r.start());           // gateways, worker, device open
//   QVERIFY(r.link(out));         // "TWGW1 BL" from the radio, login done
class RelayFixture
{
public:
    explicit RelayFixture(const QString &base);
    bool start();

    // A transmission from the radio, all at once (its header and an end
    // frame); returns once the worker has handled it.
    bool radio(StdoutCapture &out, const QByteArray &ur, const QString &mycall = QStringLiteral("N0CALL"));
    // A Link command from the radio; true once the login has completed.
    bool link(StdoutCapture &out, const QByteArray &ur = "TWGW1 BL");
    // An Unlink command; true once the link is down.
    bool unlink(StdoutCapture &out);
    // Sends the datagrams from gw (intervalMs apart, or at once), then one the
    // client logs; returns once the worker has handled them all.
    bool fromGateway(StdoutCapture &out, FakeGateway &gw, const QList<QByteArray> &datagrams,
                     int intervalMs = 0);
    static QString gatewayMarkerLine() { return QStringLiteral("unknown packet type 1"); }
    // The header of a stream from the gateway: by default heard on TWGW1 module B.
    static radioheader_t streamHeader(const char *my, const char *rpt1 = "TWGW1  G",
                                      const char *rpt2 = "TWGW1  B");

    WorkerFixture f;
    FakeGateway gw1;
    FakeGateway gw2;
};

#endif
