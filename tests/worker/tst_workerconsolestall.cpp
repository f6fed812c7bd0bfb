// The relay while the console has stopped taking output: standard output is a
// real pipe that nobody reads, already full, or a file on a disk that has
// stalled (a frozen file system); the device logs every message.
// Name server on .122.1 of the process's loopback block, gateways on .122.2 and .3.
#include "consolewriter.h"
#include "frozenfs.h"
#include "stalledstdout.h"
#include "testowner.h"

#include <QRegularExpression>
#include <QtTest>

#include <memory>

#include <fcntl.h>
#include <unistd.h>

namespace {

QByteArray floodLine(int i)
{
    return "flood " + QByteArray::number(i).rightJustified(6, '0') + ' ' + QByteArray(150, 'x');
}

const QByteArray kLastLine = "console test end";

voiceframe_t gatewayFrame(int n)
{
    voiceframe_t f;
    for (int j = 0; j < 9; ++j)
        f.voice[j] = uchar(0x80 + (n * 9 + j) % 0x70);
    dstar::firstSuperframeSlowData(nullptr, n % dstar::kSuperframeFrames, f.data);
    return f;
}

// Voice messages of stream id that reached the access point.
int voiceOnDevice(const EmulatedAccessPoint &ap, quint16 id)
{
    const QByteArray head = QByteArray::fromHex("12c0") + char(id & 0xFF) + char(id >> 8);
    int n = 0;
    for (const auto &m : ap.hostMessages())
        n += m.startsWith(head) ? 1 : 0;
    return n;
}

// Standard output on a file on a file system that is then frozen, for the
// life of the object: every write to it waits until readUntil() thaws it.
class StdoutOnFrozenFile
{
public:
    StdoutOnFrozenFile()
    {
        if (!fs.ok())
            return;
        path = fs.filePath(QStringLiteral("console.log"));
        const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        flushConsole(10000);
        savedFd = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
        ok = fd >= 0 && savedFd >= 0 && dup2(fd, STDOUT_FILENO) >= 0 && fs.freeze(90000);
        if (fd >= 0)
            ::close(fd);
    }
    ~StdoutOnFrozenFile()
    {
        fs.thaw();
        flushConsole(10000);
        if (savedFd >= 0) {
            dup2(savedFd, STDOUT_FILENO);
            ::close(savedFd);
        }
    }
    // Thaws the file system and returns what reached the file, up to and
    // with the line lastLine (the relay logs on after it).
    QByteArray readUntil(const QByteArray &lastLine)
    {
        fs.thaw();
        flushConsole(30000);
        QFile f(path);
        const QByteArray text = f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        const QByteArray end = '\n' + lastLine + '\n';
        const qsizetype at = text.indexOf(end);
        return at < 0 ? text : text.left(at + end.size());
    }

    FrozenFs fs;
    bool ok = false;

private:
    QString path;
    int savedFd = -1;
};

} // namespace

class WorkerConsoleStallTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase() { r.reset(); }
    void relayGoesOnWhileTheConsoleIsStalled_data();
    void relayGoesOnWhileTheConsoleIsStalled();

private:
    std::unique_ptr<RelayFixture> r;
};

void WorkerConsoleStallTest::initTestCase()
{
    r = std::make_unique<RelayFixture>(TestNet::prefix(122));
    QVERIFY(r->start());
    StdoutCapture out;
    QVERIFY(r->link(out));
}

void WorkerConsoleStallTest::relayGoesOnWhileTheConsoleIsStalled_data()
{
    QTest::addColumn<bool>("disk");
    QTest::newRow("pipe nobody reads") << false;
    QTest::newRow("file on a stalled disk") << true;
}

void WorkerConsoleStallTest::relayGoesOnWhileTheConsoleIsStalled()
{
    QFETCH(bool, disk);
    QuixSerialDevice *device = nullptr;
    r->f.inWorker([&](TarnwickWorker *w) { device = TarnwickWorkerTestAccess::device(w); });
    r->f.ap.clearMessages();
    r->gw1.clearPackets();

    QByteArray text;
    qint64 heapGrowth = 0;
    bool toGateway = false;
    bool toRadio = false;
    const int frames = 30;
    const quint16 gatewayId = 0x5C01;
    bool stalledAll = false; // the console stalled until the relay was done
    {
        std::unique_ptr<StalledStdout> stalled;
        std::unique_ptr<StdoutOnFrozenFile> frozen;
        if (disk) {
            frozen = std::make_unique<StdoutOnFrozenFile>();
            if (!frozen->fs.ok())
                QSKIP(qPrintable(QStringLiteral("no file system to freeze: ") + frozen->fs.reason()));
            QVERIFY(frozen->ok);
        } else {
            stalled = std::make_unique<StalledStdout>();
            QVERIFY(stalled->ok);
        }
        device->setDebug(true);

        // Radio to gateway: five header copies and 31 voice packets.
        r->f.ap.injectTransmission(radioHeader("N0CALL"), EmulatedAccessPoint::testFrames(frames), true, 0x4D31);
        toGateway = QTest::qWaitFor([&] { return r->gw1.voiceDataPackets().size() >= 5 + frames + 1; }, 20000);

        // Gateway to radio: a header, the frames and a last frame.
        const radioheader_t h = RelayFixture::streamHeader("N1GW");
        QList<QByteArray> stream{FakeGateway::headerPacket(gatewayId, h)};
        for (int n = 0; n < frames; ++n)
            stream << FakeGateway::voicePacket(gatewayId, quint8(n % 21), gatewayFrame(n));
        stream << FakeGateway::voicePacket(gatewayId, quint8((frames % 21) | 0x40), gatewayFrame(frames));
        r->gw1.sendStream(stream, 20);
        toRadio = QTest::qWaitFor([&] { return voiceOnDevice(r->f.ap, gatewayId) >= frames + 1; }, 20000);
        stalledAll = !disk || frozen->fs.frozen();

        // A long stall: some 16 MB of log, far more than may wait.
        if (toGateway && toRadio) {
            const qint64 heapBefore = liveHeapBytes();
            for (int i = 0; i < 100000; ++i)
                logLine(&r->f.log, QString::fromLatin1(floodLine(i)));
            heapGrowth = liveHeapBytes() - heapBefore;
            logLine(&r->f.log, QString::fromLatin1(kLastLine));
            text = disk ? frozen->readUntil(kLastLine) : stalled->readUntil(kLastLine);
        }
        device->setDebug(false);
    }
    QVERIFY(toGateway);
    QVERIFY(toRadio);
    QVERIFY(stalledAll);
    QVERIFY2(heapGrowth < 2 * 1024 * 1024, qPrintable(QString::number(heapGrowth)));

    if (!disk)
        QVERIFY(text.startsWith(StalledStdout::filler()));
    QVERIFY2(text.endsWith('\n' + kLastLine + '\n'), text.right(400).constData());
    const QList<QByteArray> lines = text.left(text.size() - 1).split('\n');
    static const QRegularExpression notice(QStringLiteral("^(\\d+) log lines dropped$"));
    static const QRegularExpression wholeFlood(QStringLiteral("^flood (\\d{6}) x{150}$"));
    qint64 dropped = -1;
    int noticeAt = -1;
    QList<int> floods;
    for (int n = 0; n < lines.size(); ++n) {
        const QString line = QString::fromLatin1(lines[n]);
        const QRegularExpressionMatch m = notice.match(line);
        if (m.hasMatch()) {
            QCOMPARE(dropped, -1); // one notice for the one stall
            dropped = m.captured(1).toLongLong();
            noticeAt = n;
            continue;
        }
        // Every line whole: a flood line in full, a dump line of its full width.
        if (line.contains(QLatin1String("flood"))) {
            const QRegularExpressionMatch f = wholeFlood.match(line);
            QVERIFY2(f.hasMatch(), qPrintable(line));
            QVERIFY2(noticeAt >= 0, qPrintable(line));
            floods << f.captured(1).toInt();
        }
        if (line.startsWith(QLatin1String("  0x")))
            QVERIFY2(line.size() == 78, qPrintable(line));
    }
    // The newest waited; the oldest, and what the relay logged before them, were dropped.
    QVERIFY(!floods.isEmpty());
    QCOMPARE(floods.last(), 99999);
    for (int i = 1; i < floods.size(); ++i)
        QCOMPARE(floods[i], floods[i - 1] + 1);
    QVERIFY2(dropped >= floods.first(), qPrintable(QString::number(dropped)));
    // The console back: lines go out at once again.
    StdoutCapture out;
    logLine(&r->f.log, QStringLiteral("console back"));
    QVERIFY(waitForLine(out, QStringLiteral("console back")));
}

QTEST_GUILESS_MAIN(WorkerConsoleStallTest)
#include "tst_workerconsolestall.moc"
