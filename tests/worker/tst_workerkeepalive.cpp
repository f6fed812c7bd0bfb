// The link while the worker plays a recording: the playback holds the worker
// thread for as long as it plays, and the gateway must go on hearing from us.
// Name server on .124.1 of the process's loopback block, gateways on .124.2 and .3.
#include "testowner.h"

#include "dvrecfile.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

#include <cstring>
#include <memory>

namespace {

// A recording of one transmission of frames voice frames (20 ms each).
bool writeRecording(const QString &path, int frames)
{
    cmd12_t header;
    std::memset(&header, 0, sizeof header);
    header.strhdr = 0x20;
    header.orig[1] = 0x01;
    header.modid = 0x02;
    header.strid[0] = 0x4D;
    header.strid[1] = 0x31;
    header.strseq = 0x80;
    dstar::putField(header.header.rpt2, 8, "TWK1   G");
    dstar::putField(header.header.rpt1, 8, "TWK1   B");
    dstar::putField(header.header.ur, 8, dstar::kCQCQCQ);
    dstar::putField(header.header.my, 8, "K1ABC");
    dstar::putField(header.header.mysuffix, 4, "TEST");
    setHeaderCRC(&header.header, false);

    dvrec::Formatter formatter;
    QByteArray bytes = formatter.headerLine();
    bytes += formatter.formatRecordLine(reinterpret_cast<const unsigned char *>(&header), 48, "i2a");
    for (int i = 0; i < frames; ++i) {
        cmd12_t v = header;
        const int position = i % dstar::kSuperframeFrames;
        v.strseq = static_cast<unsigned char>(position | (i == frames - 1 ? dstar::kLastFrameFlag : 0));
        std::memset(v.frame.voice, i & 0xFF, 9);
        if (position == 0)
            std::memcpy(v.frame.data, dstar::kFrameSync, 3);
        else
            std::memset(v.frame.data, 0x66, 3);
        bytes += formatter.formatRecordLine(reinterpret_cast<const unsigned char *>(&v), 19, "i2a");
    }
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

int indexOfReport(const TestOwner &owner, const QString &name)
{
    const QList<TestOwner::Report> all = owner.reports();
    for (int i = 0; i < all.size(); ++i)
        if (all[i].name == name)
            return i;
    return -1;
}

} // namespace

class WorkerKeepaliveTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();

    void linkLivesThroughALongPlayback();

private:
    QTemporaryDir dir;
    QString previousDir;
    std::unique_ptr<RelayFixture> r;
};

void WorkerKeepaliveTest::initTestCase()
{
    QVERIFY(dir.isValid());
    previousDir = QDir::currentPath();
    QVERIFY(QDir::setCurrent(dir.path()));
    r = std::make_unique<RelayFixture>(TestNet::prefix(124));
    QVERIFY(r->start());
}

void WorkerKeepaliveTest::cleanupTestCase()
{
    r.reset();
    QDir::setCurrent(previousDir);
}

void WorkerKeepaliveTest::linkLivesThroughALongPlayback()
{
    // Seven seconds of recording, over four keep-alive periods.
    QVERIFY(writeRecording(QStringLiteral("long.dvrec"), 350));
    StdoutCapture out;
    QVERIFY(r->link(out));
    QVERIFY(r->f.settle());
    r->f.owner.clearReports();
    r->f.ap.clearTransmissions();
    out.take();

    const qint64 from = FakeGateway::nowNs();
    emit r->f.owner.startPlayingDVFileSignal(QStringLiteral("long"), nullptr, false);
    QVERIFY(r->f.ap.waitForTransmissions(1, 10000));
    // Sent while the worker plays: acted on once it has played.
    r->gw1.send(FakeGateway::framed(6, QByteArray("\x10\x00", 2) + "gwmsg=during playback" + '\0'));
    QVERIFY(r->f.owner.waitFor(QStringLiteral("finishedPlayingDVRecFileSlot"), 1, 30000));
    const qint64 to = FakeGateway::nowNs();
    QVERIFY2(to - from > 6000000000LL, "the playback did not hold the worker");

    // Keep-alives from the client all through it, about one a period.
    qint64 last = from;
    qint64 longest = 0;
    for (const FakeGateway::Packet &p : r->gw1.packets()) {
        if (p.data != FakeGateway::keepalive() || p.timeNs > to)
            continue;
        longest = qMax(longest, p.timeNs - last);
        last = p.timeNs;
    }
    longest = qMax(longest, to - last) / 1000000;
    QVERIFY2(longest < 4000, qPrintable(QStringLiteral("no keep-alive for %1 ms").arg(longest)));

    QVERIFY(r->f.owner.waitForReport(QStringLiteral("dstarTextMessageReceivedSlot"), {"during playback"}));
    QVERIFY(indexOfReport(r->f.owner, QStringLiteral("finishedPlayingDVRecFileSlot"))
            < indexOfReport(r->f.owner, QStringLiteral("dstarTextMessageReceivedSlot")));
    r->f.sync();
    // The gateway's own keep-alives that came meanwhile count for the watchdog.
    QCOMPARE(linesStartingWith(out.lines(), {"missed keepalive", "dstar gateway timeout"}), QStringList());
    int state = 0;
    r->f.inWorker([&](TarnwickWorker *w) { state = TarnwickWorkerTestAccess::gateway(w)->connectionState(); });
    QCOMPARE(state, int(gwLoggedIn));
    QCOMPARE(r->f.owner.ownerUiState(), 5);
    QVERIFY(r->unlink(out));
}

QTEST_GUILESS_MAIN(WorkerKeepaliveTest)
#include "tst_workerkeepalive.moc"
