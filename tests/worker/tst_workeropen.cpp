// Opening the access point through the worker: the configuration sequence,
// replies withheld, the gateway directory from the name server, and closing.
// Name servers on .90.x of the process's own loopback block.
#include "testowner.h"

#include <QtTest>

#include <memory>

namespace {

using Message = EmulatedAccessPoint::Message;
using GW = FakeNameServer::Gateway;

// Copies exactly quix::messageLength(m) bytes into the array and then frees m with delete[]. It
// therefore takes ownership of m, which must be a new[] buffer; the quix builders are passed
// straight in and nothing else keeps them.
QByteArray bytes(quix_t *m)
{
    QByteArray b(reinterpret_cast<const char *>(m), quix::messageLength(m));
    delete[] m;
    return b;
}

// The control messages the host sent, in order.
QList<QByteArray> controlMessages(const EmulatedAccessPoint &ap)
{
    // Keeps the host messages, in the order sent, that are not flagged garbage and whose type() is
    // no greater than 1. Each test compares against builder output, so these are raw bytes.
    QList<QByteArray> out;
    for (const Message &m : ap.hostMessages())
        if (!m.garbage && m.type() <= 1)
            out << m.bytes;
    return out;
}

// Counts whole-line matches only, so a line with extra text around `text` is not counted;
// countContaining below is the substring form, used for catch-all checks such as "no line mentions
// Timeout".
int countOf(const QStringList &lines, const QString &text)
{
    return int(std::count(lines.begin(), lines.end(), text));
}

int countContaining(const QStringList &lines, const QString &text)
{
    int n = 0;
    for (const QString &l : lines)
        n += l.contains(text) ? 1 : 0;
    return n;
}

// Each expected line appears, in this order (other lines may come between).
bool inOrder(const QStringList &lines, const QStringList &expected, QString *missing)
{
    // `at` only moves forward, so each expected line must match a later line than the one before
    // it. Example: lines {a, x, b} with expected {a, b} matches a at 0 and b at 2 and returns
    // true. With expected {b, a}, b matches at 2, the scan for a runs off the end, missing becomes
    // "a", and the result is false. An expected line given twice needs two matching lines.
    // `missing` is written only on failure.
    int at = 0;
    for (const QString &e : expected) {
        while (at < lines.size() && lines.at(at) != e)
            ++at;
        if (at == lines.size()) {
            *missing = e;
            return false;
        }
        ++at;
    }
    return true;
}

// Reads the worker's gateway hash through inWorker. If the gateway list and the hash differ in
// size, it adds the key "!" so that any QCOMPARE against an expected hash fails and shows why.
QHash<QString, QString> directory(WorkerFixture &f)
{
    QHash<QString, QString> d;
    f.inWorker([&](TarnwickWorker *w) {
        d = TarnwickWorkerTestAccess::gatewayAddresses(w);
        if (TarnwickWorkerTestAccess::gatewayList(w).size() != d.size())
            d.insert(QStringLiteral("!"), QStringLiteral("list and hash differ"));
    });
    return d;
}

} // namespace

class WorkerOpenTest : public QObject
{
    Q_OBJECT
private slots:
    // Runs after every test function and every data row, and fails the test if queueWarnings()
    // returns anything.
    void cleanup() { QCOMPARE(queueWarnings(), QStringList()); }
    // Destroys the fixture shared by the replyWithheld rows once all tests are done.
    void cleanupTestCase() { shared.reset(); }

    void wholeOpenSequence();
    void replyWithheld_data();
    void replyWithheld();
    void nameTimeoutStartsReceivingAfresh();
    void combinedFrequencyReply();
    void portMissingFromFtdiList();
    void directoryFromNameServer();
    void directoryCapped_data();
    void directoryCapped();
    void closeAfterFailedOpen();
    void closeEndsTheOpensFetch();
    void closeLeavesTheNextOpensFetch_data();
    void closeLeavesTheNextOpensFetch();

private:
    // Created by the first replyWithheld row and reused by the rest, so the 24 rows open and close
    // one worker instead of starting one each.
    std::unique_ptr<WorkerFixture> shared;
};

void WorkerOpenTest::wholeOpenSequence()
{
    WorkerFixture f(TestNet::address(90, 1));
    QVERIFY(f.start());
    StdoutCapture out;
    QVERIFY(f.openDevice());

    // The host must send exactly these messages in exactly this order. The five identity queries
    // come first, then the receive and transmit frequencies, the mode, and last the run command.
    const QList<QByteArray> expected = {
        bytes(quix::requestItem(DeviceName)),      bytes(quix::requestItem(SerialNumber)),
        bytes(quix::requestFirmwareVersion(0)),    bytes(quix::requestFirmwareVersion(1)),
        bytes(quix::requestItem(FrequencyRange)),  bytes(quix::setRxFrequency(146550000)),
        bytes(quix::setTxFrequency(146550000)),    bytes(quix::setModulationMode(1)),
        bytes(quix::runStateCommand(true)),
    };
    QCOMPARE(controlMessages(f.ap), expected);
    QCOMPARE(f.ap.rxFrequency(), 146550000u);
    QCOMPARE(f.ap.txFrequency(), 146550000u);
    QCOMPARE(f.ap.modulationMode(), 1);

    // Waits for the final start line before taking the captured lines, so the list holds the whole
    // sequence.
    QVERIFY(waitForLine(out, QStringLiteral("Quix device started")));
    const QStringList lines = out.lines();
    QString missing;
    // The name server's finishing line must fall after the transmit-frequency line and before the
    // mode line. Other lines may appear in between.
    QVERIFY2(inOrder(lines,
                     {QStringLiteral("new frequency (146550000)"),
                      QStringLiteral("Opened device ") + f.port(),
                      QStringLiteral("Device name (RUXA-AP)"),
                      QStringLiteral("Device serial number (RX0001234)"),
                      QStringLiteral("Device boot firmware version (1.23)"),
                      QStringLiteral("Device app firmware version (2.58)"),
                      QStringLiteral("Device transmit frequency range (144000000 - 148000000)"),
                      QStringLiteral("Device receive frequency (146550000)"),
                      QStringLiteral("Device transmit frequency (146550000)"),
                      QStringLiteral("Finished reading from name server"),
                      QStringLiteral("Device modulation mode (GMSK)"),
                      QStringLiteral("Quix device started")},
                     &missing),
             qPrintable(missing + QStringLiteral("\n") + lines.join(QLatin1Char('\n'))));
    QCOMPARE(countContaining(lines, QStringLiteral("Timeout")), 0);
    QCOMPARE(countContaining(lines, QStringLiteral("Cannot")), 0);

    QVERIFY(f.owner.waitFor(QStringLiteral("updateDeviceInfoSlot")));
    // The success report must come before any other report, including the device-info update.
    QCOMPARE(f.owner.reports().first().name, QStringLiteral("openDeviceSucceededSlot"));
    // Seven fields. The fifth, FT0001, is the FTDI serial the owner's list gives for the port, not
    // a value read from the access point.
    QCOMPARE(f.owner.reports(QStringLiteral("updateDeviceInfoSlot")),
             (QList<QVariantList>{{"RUXA-AP", "RX0001234", "1.23", "2.58", "FT0001", "144000000",
                                   "148000000"}}));
    QCOMPARE(f.owner.count(QStringLiteral("openDeviceFailedSlot")), 0);
    QCOMPARE(f.owner.count(QStringLiteral("getDeviceInfoFailedSlot")), 0);

    // The name-server request: callsign, device serial (cut to 8), FTDI serial,
    // the client tag, the version.
    const QList<QByteArray> requests = f.ns.tcpRequests();
    QCOMPARE(requests.size(), 1);
    // mid(4) skips the first four bytes of the request. The rest is fixed-width, space-padded
    // fields, so FT0001 occupies eight bytes as "FT0001  ".
    QCOMPARE(requests.first().mid(4),
             QByteArray("N0CALL  RX000123FT0001  W IQ4       1.02            "));
    QCOMPARE(f.ns.requestErrors(), QStringList());

    const QHash<QString, QString> d = directory(f);
    QCOMPARE(d, (QHash<QString, QString>{{"TWK1", "10.0.0.1"}, {"TWK2", "10.0.0.2"}}));
}

void WorkerOpenTest::replyWithheld_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QString>("timeoutLine");
    QTest::addColumn<QString>("failureLine");
    QTest::addColumn<bool>("identity");
    QTest::addColumn<int>("times");

    // identity is true for the five queries that read the device's identity. Only when one of
    // these finally fails does the open fail; a set command that fails still lets the device
    // start.
    struct Item
    {
        const char *name;
        QByteArray request;
        const char *timeoutLine;
        const char *failureLine;
        bool identity;
    };
    const Item items[] = {
        {"name", bytes(quix::requestItem(DeviceName)), "Timeout getting device name",
         "Cannot get device name", true},
        {"serial", bytes(quix::requestItem(SerialNumber)), "Timeout getting device serial number",
         "Cannot get device serial number", true},
        {"boot firmware", bytes(quix::requestFirmwareVersion(0)),
         "Timeout getting device boot firmware version", "Cannot get device boot firmware version", true},
        {"app firmware", bytes(quix::requestFirmwareVersion(1)),
         "Timeout getting device application firmware version", "Cannot get device app firmware version",
         true},
        {"range", bytes(quix::requestItem(FrequencyRange)), "Timeout getting device frequency range",
         "Cannot get device frequency range", true},
        {"rx frequency", bytes(quix::setRxFrequency(146550000)),
         "Timeout setting device receive frequency", "Cannot set device receive frequency", false},
        {"tx frequency", bytes(quix::setTxFrequency(146550000)),
         "Timeout setting device transmit frequency", "Cannot set device transmit frequency", false},
        {"mode", bytes(quix::setModulationMode(1)), "Timeout setting device mode",
         "Cannot set device mode", false},
    };
    // Eight requests times three withheld counts gives 24 rows, such as "mode x3".
    for (const Item &item : items) {
        for (int times = 1; times <= 3; ++times)
            QTest::addRow("%s x%d", item.name, times)
                << item.request << QString::fromLatin1(item.timeoutLine)
                << QString::fromLatin1(item.failureLine) << item.identity << times;
    }
}

void WorkerOpenTest::replyWithheld()
{
    QFETCH(QByteArray, request);
    QFETCH(QString, timeoutLine);
    QFETCH(QString, failureLine);
    QFETCH(bool, identity);
    QFETCH(int, times);

    // One worker for the whole table: each row opens and closes it.
    if (!shared) {
        shared = std::make_unique<WorkerFixture>(TestNet::address(90, 2));
        QVERIFY(shared->start());
    }
    WorkerFixture *f = shared.get();
    // The fixture carries over from the previous row, so its messages and reports are cleared
    // before this row counts anything.
    f->ap.clearMessages();
    f->owner.clearReports();
    // The access point drops the next `times` replies to this request. Each drop produces one
    // timeout line.
    f->ap.withholdReplies(request, times);
    StdoutCapture out;
    const bool started = f->openDevice();
    // The close is sent right after the open so the next row finds the device closed. The sync
    // lets the close's output reach the capture before the lines are read.
    emit f->owner.closeDeviceSignal();
    f->sync();

    const QStringList lines = out.lines();
    QCOMPARE(countOf(lines, timeoutLine), times);
    QCOMPARE(countContaining(lines, QStringLiteral("Timeout")), times);
    // The step gives up only after three timeouts, with one "Cannot" line. After one or two
    // timeouts the retry succeeds.
    QCOMPARE(countOf(lines, failureLine), times == 3 ? 1 : 0);
    QCOMPARE(countContaining(lines, QStringLiteral("Cannot")), times == 3 ? 1 : 0);
    // The request is sent at most three times. One withheld reply gives 2 sends, two give 3, and
    // three also give 3, since no fourth attempt follows the third timeout.
    QCOMPARE(int(controlMessages(f->ap).count(request)), qMin(times + 1, 3));

    const bool openFails = identity && times == 3;
    QCOMPARE(started, !openFails);
    QCOMPARE(f->owner.count(QStringLiteral("getDeviceInfoFailedSlot")), openFails ? 1 : 0);
    QCOMPARE(f->owner.count(QStringLiteral("updateDeviceInfoSlot")), openFails ? 0 : 1);
    // Only a failed open leaves the packet connection for the close to remove.
    QCOMPARE(countOf(lines, QStringLiteral("devicePacketReceived disconnect failed")), 0);
}

void WorkerOpenTest::nameTimeoutStartsReceivingAfresh()
{
    // The start of a message that never comes whole arrives just before the
    // name reply and swallows it; after the name request's time-out the
    // receiving starts afresh, so the next reply is read.
    WorkerFixture f(TestNet::address(90, 8));
    QVERIFY(f.start());
    // Holds back the device-name reply so that the stray bytes sent below reach the host before it
    // does.
    f.ap.delayReply(DeviceName, 100);
    StdoutCapture out;
    f.requestOpen(f.port());
    QVERIFY(f.ap.waitForBytes(bytes(quix::requestItem(DeviceName)), 5000));
    // The two raw bytes begin a message that is never completed. The test checks that the host
    // does not report being out of sync and that it still reads the delayed name reply after
    // exactly one timeout.
    f.ap.sendRaw(QByteArray::fromHex("2fa0"));
    f.sync();
    QVERIFY(f.ap.waitForRunning(true, 5000));
    const QStringList lines = out.lines();
    QCOMPARE(countContaining(lines, QStringLiteral("Timeout")), 1);
    QCOMPARE(countOf(lines, QStringLiteral("Timeout getting device name")), 1);
    QCOMPARE(countOf(lines, QStringLiteral("Device name (RUXA-AP)")), 1);
    QCOMPARE(countContaining(lines, QStringLiteral("out of sync")), 0);
    QCOMPARE(f.owner.count(QStringLiteral("updateDeviceInfoSlot")), 1);
}

void WorkerOpenTest::combinedFrequencyReply()
{
    WorkerFixture f(TestNet::address(90, 3));
    // With the combined reply on, the access point answers the receive-frequency command with both
    // frequencies. The host then skips the transmit command and logs a single combined line.
    f.ap.setCombinedFrequencyReply(true);
    QVERIFY(f.start());
    StdoutCapture out;
    QVERIFY(f.openDevice());
    const QList<QByteArray> sent = controlMessages(f.ap);
    QCOMPARE(int(sent.count(bytes(quix::setRxFrequency(146550000)))), 1);
    QCOMPARE(int(sent.count(bytes(quix::setTxFrequency(146550000)))), 0);
    const QStringList lines = out.lines();
    QCOMPARE(countOf(lines, QStringLiteral("Device transmit/receive frequency (146550000)")), 1);
    QCOMPARE(countContaining(lines, QStringLiteral("Timeout")), 0);
}

void WorkerOpenTest::portMissingFromFtdiList()
{
    WorkerFixture f(TestNet::address(90, 4));
    QVERIFY(f.start());
    QHash<QString, QString> other{{QStringLiteral("ttyUSB7"), QStringLiteral("FT9999")}};
    // The FTDI list names only another port, so no serial is found for the opened one.
    f.owner.setFtdiDeviceList(&other);
    QVERIFY(f.openDevice());
    QVERIFY(f.owner.waitFor(QStringLiteral("updateDeviceInfoSlot")));
    QCOMPARE(f.owner.reports(QStringLiteral("updateDeviceInfoSlot")).first().at(4).toString(), QString());
    // The FTDI field starts at byte 20, after 4 leading bytes plus the 8-byte callsign and the
    // 8-byte device serial. With no serial it is eight spaces.
    QCOMPARE(f.ns.tcpRequests().first().mid(20, 8), QByteArray("        "));
}

void WorkerOpenTest::directoryFromNameServer()
{
    WorkerFixture f(TestNet::address(90, 5));
    // Cases run in order. The first TWK1 is kept and the second is reported as a duplicate. XGCNT1
    // is dropped without any line mentioning GCNT. A host name and an empty address are rejected.
    // An IPv6 address is accepted. That leaves three entries.
    f.gateways = {{"TWK1", "10.0.0.1"}, {"TWK2", "10.0.0.2"}, {"TWK1", "10.0.0.9"},
                  {"XGCNT1", "10.0.0.3"}, {"TWK3", "gw.example.org"}, {"TWK4", "fe80::1"},
                  {"TWK5", ""}};
    QVERIFY(f.start());
    StdoutCapture out;
    QVERIFY(f.openDevice());
    QCOMPARE(directory(f), (QHash<QString, QString>{{"TWK1", "10.0.0.1"}, {"TWK2", "10.0.0.2"},
                                                    {"TWK4", "fe80::1"}}));
    const QStringList lines = out.lines();
    QCOMPARE(countOf(lines, QStringLiteral("DUP gateway found in list (TWK1)")), 1);
    QCOMPARE(countContaining(lines, QStringLiteral("GCNT")), 0);
    QCOMPARE(countOf(lines, QStringLiteral("Gateway address is not an IP address (TWK3 gw.example.org)")), 1);
    QCOMPARE(countOf(lines, QStringLiteral("Gateway address is not an IP address (TWK5 )")), 1);

    // Emptied by the close, refilled by the next open.
    emit f.owner.closeDeviceSignal();
    f.sync();
    QCOMPARE(directory(f), (QHash<QString, QString>()));
    QVERIFY(f.openDevice());
    QCOMPARE(directory(f).size(), 3);
}

void WorkerOpenTest::directoryCapped_data()
{
    QTest::addColumn<QString>("nameServer");
    QTest::addColumn<int>("total");
    // 5020 is just past the 5000-entry directory, so the last 20 gateways are ignored.
    QTest::newRow("directory full") << TestNet::address(90, 6) << 5020;
    // Beyond what the gateway client reads: the list is cut there, and what
    // came is a list like any other.
    QTest::newRow("list cut by the client") << TestNet::address(90, 9) << 10050;
}

void WorkerOpenTest::directoryCapped()
{
    QFETCH(QString, nameServer);
    QFETCH(int, total);
    WorkerFixture f(nameServer);
    QVERIFY(f.start());
    // Packets of 30 records: the name server's stream is read in 1 KB pieces.
    QByteArray reply;
    QList<GW> batch;
    // Names run G0, G1, and so on, with address 10.1.(i/256).(i%256); for example, i = 5019 gives
    // 10.1.19.155. A total of 5020 makes 167 full packets of 30 and a last packet of 10.
    for (int i = 0; i < total; ++i) {
        batch << GW{"G" + QByteArray::number(i),
                    "10.1." + QByteArray::number(i / 256) + "." + QByteArray::number(i % 256)};
        if (batch.size() == 30 || i == total - 1) {
            reply += FakeNameServer::nsupdatePacket(batch);
            batch.clear();
        }
    }
    f.ns.setReply(reply);
    StdoutCapture out;
    QVERIFY(f.openDevice());
    QList<QString> list;
    f.inWorker([&](TarnwickWorker *w) { list = TarnwickWorkerTestAccess::gatewayList(w); });
    // Only the first 5000 names are kept, in arrival order, and a single line names G5000 as the
    // first one ignored.
    QCOMPARE(list.size(), 5000);
    QCOMPARE(list.first(), QStringLiteral("G0"));
    QCOMPARE(list.last(), QStringLiteral("G4999"));
    const QStringList lines = out.lines();
    QCOMPARE(countOf(lines, QStringLiteral("Gateway directory full, ignoring gateways from (G5000) on")), 1);
    QCOMPARE(countContaining(lines, QStringLiteral("Gateway directory full")), 1);
    QCOMPARE(countContaining(lines, QStringLiteral("too many gateways from name server, list cut at ")),
             total > 10000 ? 1 : 0);
    // A full or cut directory is not reported to the owner as an unavailable list.
    QCOMPARE(f.owner.count(QStringLiteral("dstarGatewayListUnavailableSlot")), 0);
}

void WorkerOpenTest::closeAfterFailedOpen()
{
    WorkerFixture f(TestNet::address(90, 7));
    QVERIFY(f.start());
    StdoutCapture out;
    const QString missing = QStringLiteral("/dev/tarnwick-no-such-port");
    // This path does not exist, so the open fails at once with the system's error text.
    f.requestOpen(missing);
    f.sync();
    QCOMPARE(f.owner.reports().size(), 1);
    QCOMPARE(f.owner.reports().first().name, QStringLiteral("openDeviceFailedSlot"));
    QCOMPARE(f.owner.reports().first().args,
             QVariantList{QStringLiteral("Cannot open ") + missing + QStringLiteral(": No such file or directory")});
    // A failed open never reaches the name server: no connection is made and the directory stays
    // empty.
    QCOMPARE(directory(f), (QHash<QString, QString>()));
    QCOMPARE(f.ns.connectionCount(), 0);

    // A close after the failed open is still accepted; its line must come after the open's failure
    // line.
    emit f.owner.closeDeviceSignal();
    f.sync();
    const QStringList lines = out.lines();
    QString gap;
    QVERIFY2(inOrder(lines,
                     {QStringLiteral("Cannot open Sembra device ") + missing,
                      QStringLiteral("devicePacketReceived disconnect failed")},
                     &gap),
             qPrintable(lines.join(QLatin1Char('\n'))));
}

namespace {

// Logged only when a close ends a gateway fetch that an open started.
const QString closeEndedLine = QStringLiteral("Gateway list fetch ended: the access point is closing");

// Counts run commands asking to start, which is the number of opens that got all the way through.
int startsAsked(const EmulatedAccessPoint &ap)
{
    return int(controlMessages(ap).count(bytes(quix::runStateCommand(true))));
}

} // namespace

void WorkerOpenTest::closeEndsTheOpensFetch()
{
    // The list trickles in a byte every 4 s: read so, the fetch would last
    // its whole 15 s, and a Close seen only as the next byte arrives would
    // take seconds too.
    WorkerFixture f(TestNet::address(90, 10));
    // One byte every 4000 ms, and the connection stays open, so the fetch cannot finish on its own
    // while the test runs.
    f.ns.setDribble(4000);
    f.ns.setEnding(FakeNameServer::Ending::KeepOpen);
    QVERIFY(f.start());
    StdoutCapture out;
    f.requestOpen(f.port());
    // Waits until the request has reached the name server, so the fetch is under way when the
    // close arrives.
    QVERIFY(QTest::qWaitFor([&] { return !f.ns.tcpRequests().isEmpty(); }, 10000));

    QElapsedTimer sinceClose;
    sinceClose.start();
    emit f.owner.closeDeviceSignal();
    f.sync(); // behind the close
    const qint64 closedAfter = sinceClose.elapsed();
    qInfo("closed %lld ms after the Close", closedAfter);
    // The close must not wait for the next dribbled byte or for the fetch's full time; 2000 ms is
    // the allowed limit.
    QVERIFY2(closedAfter < 2000, qPrintable(QString::number(closedAfter)));
    bool open = true;
    f.inWorker([&](TarnwickWorker *w) { open = TarnwickWorkerTestAccess::device(w)->isOpen(); });
    QVERIFY(!open);
    // The open was cut off before its run command, so the access point was never asked to start.
    QCOMPARE(startsAsked(f.ap), 0);
    QVERIFY(!f.ap.isRunning());
    QStringList lines = out.lines();
    QCOMPARE(countOf(lines, closeEndedLine), 1);
    QCOMPARE(countContaining(lines, QStringLiteral("name server")), 0);
    QCOMPARE(f.owner.count(QStringLiteral("dstarGatewayListUnavailableSlot")), 0);

    // The next open fetches afresh from a name server that answers at once.
    f.ns.setDribble(0);
    f.ns.setEnding(FakeNameServer::Ending::Close);
    QElapsedTimer sinceOpen;
    sinceOpen.start();
    QVERIFY(f.openDevice());
    qInfo("running %lld ms after the Open", sinceOpen.elapsed());
    QCOMPARE(f.ns.tcpRequests().size(), 2);
    lines = out.lines();
    QCOMPARE(countOf(lines, QStringLiteral("Finished reading from name server")), 1);
    // Still exactly one ended line: the second open's fetch finishes rather than being ended.
    QCOMPARE(countOf(lines, closeEndedLine), 1);
    QCOMPARE(startsAsked(f.ap), 1);
    QCOMPARE(directory(f).size(), 2);
}

void WorkerOpenTest::closeLeavesTheNextOpensFetch_data()
{
    QTest::addColumn<bool>("firstRuns");
    // The Close finds no fetch under way and none to come.
    QTest::newRow("Close after the open") << true;
    // Open, Close and Open at once: the Close comes before the first open's
    // fetch has begun, and ends it there; the second open's is its own.
    QTest::newRow("Close and Open at once") << false;
}

void WorkerOpenTest::closeLeavesTheNextOpensFetch()
{
    QFETCH(bool, firstRuns);
    WorkerFixture f(TestNet::address(90, 11));
    QVERIFY(f.start());
    StdoutCapture out;
    if (firstRuns) {
        // The first open completes, fetch included, before the close is sent, so the close finds
        // nothing to end.
        QVERIFY(f.openDevice());
    } else {
        // The first open waits out one unanswered name request, so that the
        // Close is surely there before its fetch, however busy the machine.
        f.ap.withholdReplies(bytes(quix::requestItem(DeviceName)), 1);
        // Only asks for the open without waiting, and the withheld name reply stalls it for one
        // timeout, leaving the close queued ahead of the fetch.
        f.requestOpen(f.port());
    }
    emit f.owner.closeDeviceSignal();
    // The second open follows the close with no sync between them. Its fetch must not be ended by
    // that close.
    QVERIFY(f.openDevice());

    const QStringList lines = out.lines();
    // In the at-once row, the first open's fetch is ended before any request goes out, so only the
    // second open contacts the name server, finishes reading, and starts the device.
    QCOMPARE(countOf(lines, closeEndedLine), firstRuns ? 0 : 1);
    QCOMPARE(countOf(lines, QStringLiteral("Finished reading from name server")), firstRuns ? 2 : 1);
    QCOMPARE(f.ns.tcpRequests().size(), firstRuns ? 2 : 1);
    QCOMPARE(startsAsked(f.ap), firstRuns ? 2 : 1);
    QCOMPARE(directory(f).size(), 2);
}

QTEST_GUILESS_MAIN(WorkerOpenTest)
#include "tst_workeropen.moc"
