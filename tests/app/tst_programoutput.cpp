// The real program with its log on storage that will not take it as usual:
// a file on a disk that stalls (a frozen loop-mounted file system), and a file
// under a file-size limit. With -debug every message to and from the access
// point is logged; the relay must go on all the same.
#include "accesspoint.h"
#include "frozenfs.h"
#include "programhome.h"
#include "tarnwickworker.h"
#include "testaddresses.h"
#include "windowpeers.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <sys/resource.h>

namespace {

// An unlink from the radio: the program answers it with a transmission.
radioheader_t unlinkHeader()
{
    radioheader_t h = EmulatedAccessPoint::testHeader();
    dstar::putField(h.ur, 8, "       U");
    setHeaderCRC(&h, false);
    return h;
}

// The state letter of a process's main thread: Z once it has ended, though
// the process lasts until its last thread has.
char mainThreadState(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray line = stat.readAll();
    const qsizetype close = line.lastIndexOf(')');
    return close < 0 || close + 2 >= line.size() ? 0 : line[close + 2];
}

// Whole lines of the program's log: it ends with a newline, and no line is
// cut (a dump line has its full width); the "N log lines dropped" notices.
int dropNotices(const QByteArray &log, QString *fault)
{
    if (!log.isEmpty() && !log.endsWith('\n'))
        *fault = QStringLiteral("cut last line: ") + QString::fromLatin1(log.right(100));
    static const QRegularExpression notice(QStringLiteral("^\\d+ log lines? dropped$"));
    int notices = 0;
    for (const QByteArray &line : log.split('\n')) {
        if (line.startsWith("  0x") && line.size() != 78)
            *fault = QStringLiteral("cut dump line: ") + QString::fromLatin1(line);
        notices += notice.match(QString::fromLatin1(line)).hasMatch() ? 1 : 0;
    }
    return notices;
}

} // namespace

class TestProgramOutput : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void relayWhileTheLogDiskStalls_data();
    void relayWhileTheLogDiskStalls();
    void fileSizeLimitOnTheLog();

private:
    // Starts the program with -debug against the access point, its standard
    // output on logPath; the child modifier runs in the child before exec.
    bool startProgram(QProcess &program, const QString &logPath, const std::function<void()> &modifier = {});

    std::unique_ptr<WindowPeers> peers;
    std::unique_ptr<ProgramHome> home;
};

void TestProgramOutput::init()
{
    peers = std::make_unique<WindowPeers>(TestNet::address(111, 1));
    QVERIFY(peers->start());
    home = std::make_unique<ProgramHome>("[defaults]\nmycall=N0CALL\n");
    QVERIFY(home->ok);
}

bool TestProgramOutput::startProgram(QProcess &program, const QString &logPath,
                                     const std::function<void()> &modifier)
{
    program.setProcessEnvironment(home->environment());
    program.setStandardOutputFile(logPath);
    if (modifier)
        program.setChildProcessModifier(modifier);
    program.start(QStringLiteral(TARNWICK_BINARY),
                  {QStringLiteral("-debug"), QStringLiteral("-device"), peers->ap.slavePath(), QStringLiteral("-open")});
    return program.waitForStarted(30000) && peers->ap.waitForRunning(true, 30000);
}

// The log on a disk that stops taking writes (a USB stick, a network share):
// the radio's unlink gets its reply while the disk is still stalled, and a
// SIGTERM ends the program's own work then too, not once the disk is back.
// Afterwards the log has whole lines, with at most one notice of lines dropped.
void TestProgramOutput::relayWhileTheLogDiskStalls_data()
{
    QTest::addColumn<bool>("terminate");
    QTest::newRow("reply") << false;
    QTest::newRow("SIGTERM") << true;
}

void TestProgramOutput::relayWhileTheLogDiskStalls()
{
    QFETCH(bool, terminate);
    FrozenFs fs;
    if (!fs.ok())
        QSKIP(qPrintable(QStringLiteral("no file system to freeze: ") + fs.reason()));
    const QString logPath = fs.filePath(QStringLiteral("tarnwick.log"));
    QProcess program;
    QVERIFY(startProgram(program, logPath));
    // Longer than any wait below: what happens, happens while frozen.
    QVERIFY(fs.freeze(60000));

    bool replied = false;
    bool repliedFrozen = false;
    bool ended = false;
    bool endedFrozen = false;
    if (!terminate) {
        const qint64 keyUpUs = EmulatedAccessPoint::nowUs();
        peers->ap.injectTransmission(unlinkHeader(), EmulatedAccessPoint::testFrames(5));
        const bool heard = peers->ap.waitForInjectionDone(30000);
        const qint64 heardUs = EmulatedAccessPoint::nowUs();
        replied = heard && peers->ap.waitForTransmissions(1, 30000);
        repliedFrozen = fs.frozen();
        if (replied) {
            const qint64 replyUs = peers->ap.transmissions().first().startUs;
            qInfo("reply %.3f s after the radio keyed up, %.3f s after it ended, the log's disk frozen",
                  double(replyUs - keyUpUs) / 1e6, double(replyUs - heardUs) / 1e6);
        }
        program.terminate();
    } else {
        // Something logged during the stall: the console is stuck in its write.
        peers->ap.injectTransmission(unlinkHeader(), EmulatedAccessPoint::testFrames(5));
        peers->ap.waitForInjectionDone(30000);
        program.terminate();
        ended = QTest::qWaitFor([&] { return mainThreadState(program.processId()) == 'Z'; }, 30000);
        endedFrozen = fs.frozen();
    }
    fs.thaw();
    QVERIFY(program.waitForFinished(30000));
    if (!terminate) {
        QVERIFY(replied);
        QVERIFY(repliedFrozen);
    } else {
        QVERIFY(ended);
        QVERIFY(endedFrozen);
    }
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);

    QFile file(logPath);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray log = file.readAll();
    QString fault;
    QVERIFY(dropNotices(log, &fault) <= 1);
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
    QVERIFY(log.contains("Quix device started"));
}

// A file-size limit on the log (ulimit -f, a service's LimitFSIZE), with
// SIGXFSZ at its default as a shell leaves it: the program goes on relaying
// and ends as usual; the log stops short of the limit, on a whole line.
void TestProgramOutput::fileSizeLimitOnTheLog()
{
    constexpr rlim_t limit = 16 * 1024;
    QTemporaryDir dir;
    const QString logPath = dir.filePath(QStringLiteral("tarnwick.log"));
    QProcess program;
    QVERIFY(startProgram(program, logPath, [] {
        std::signal(SIGXFSZ, SIG_DFL);
        const rlimit small = {limit, limit};
        setrlimit(RLIMIT_FSIZE, &small);
    }));
    // The status reports alone fill the log up to the limit soon.
    QVERIFY(QTest::qWaitFor([&] { return QFileInfo(logPath).size() > qint64(limit) - 200; }, 30000));
    peers->ap.injectTransmission(unlinkHeader(), EmulatedAccessPoint::testFrames(5));
    QVERIFY(peers->ap.waitForTransmissions(1, 30000));
    QCOMPARE(program.state(), QProcess::Running);
    program.terminate();
    QVERIFY(program.waitForFinished(30000));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);

    QFile file(logPath);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray log = file.readAll();
    QVERIFY(log.size() <= qint64(limit));
    QString fault;
    dropNotices(log, &fault);
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
}

QTEST_GUILESS_MAIN(TestProgramOutput)
#include "tst_programoutput.moc"
