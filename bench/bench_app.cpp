// Prints how long the tarnwick program takes from its start to its window
// shown, with the emulated access point and a loopback name server, and on to
// the device opened; how much memory it holds once the device is open; and how
// much CPU the whole process uses while the device is open and nothing
// happens on the air; then, in the last run, a name server that floods the
// window with 1000-character messages, 500 a second: the CPU of the whole
// process, its memory at the start and the end, and how far the window falls
// behind.
//
//   bench_app [RUNS] [IDLE_SECONDS] [FLOOD_SECONDS]

#include "accesspoint.h"
#include "fakenameserver.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <unistd.h>

namespace {

// Logged right after the window is shown: the command line's device line.
const QByteArray shownLine = "Set device to (";
// Logged once the device is open, after the gateway list: the access point runs.
const QByteArray openedLine = TARNWICK_OPENED_LINE;

// Reads the child's output until a line contains marker; the time since
// clock started, in ms, or -1 after timeoutMs.
double waitForLine(QProcess &process, QByteArray &pending, const QByteArray &marker,
                   const QElapsedTimer &clock, int timeoutMs)
{
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        int newline;
        while ((newline = int(pending.indexOf('\n'))) >= 0) {
            const QByteArray line = pending.left(newline);
            pending.remove(0, newline + 1);
            if (line.contains(marker))
                return double(clock.nsecsElapsed()) / 1e6;
        }
        const int left = timeoutMs - int(waited.elapsed());
        if (left <= 0 || process.state() == QProcess::NotRunning)
            return -1;
        if (process.waitForReadyRead(left))
            pending += process.readAllStandardOutput();
    }
}

// user + system CPU time of a process, in seconds.
double cpuSeconds(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray text = stat.readAll();
    // Fields after the command name, which is in parentheses: state is the
    // first, utime the twelfth, stime the thirteenth.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return 0;
    return double(fields[11].toLongLong() + fields[12].toLongLong()) / double(sysconf(_SC_CLK_TCK));
}

long rssKiB(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    return 0;
}

// The name server's flood, and what the window shows of it.
struct FloodFigures
{
    int sent = 0;
    int shown = 0;        // messages the window logged as shown
    double cpuPercent = -1;
    long rssStartKiB = 0;
    long rssEndKiB = 0;
    double worstLagMs = 0; // from a message sent to the window showing it or a newer one
    double catchUpMs = -1; // from the last message sent to the window showing it
};

constexpr int kFloodPerSecond = 500;
constexpr int kFloodLength = 1000;
const QByteArray floodShownLine = "DStar name server text message received ->flood ";

QByteArray floodText(int n)
{
    QByteArray text = "flood " + QByteArray::number(n).rightJustified(6, '0') + ' ';
    text.append(kFloodLength - text.size(), 'x');
    return text;
}

FloodFigures flood(QProcess &process, FakeNameServer &nameServer, int seconds)
{
    FloodFigures figures;
    const qint64 pid = process.processId();
    const int total = seconds * kFloodPerSecond;
    std::vector<qint64> sentAtNs(size_t(total) + 1, 0);
    QByteArray pending;
    int newestShown = 0;
    QElapsedTimer clock;

    // The window's lines, as they come: the newest message shown so far.
    auto readShown = [&](int waitMs) {
        if (process.waitForReadyRead(waitMs))
            pending += process.readAllStandardOutput();
        int newline;
        while ((newline = int(pending.indexOf('\n'))) >= 0) {
            const QByteArray line = pending.left(newline);
            pending.remove(0, newline + 1);
            const int at = int(line.indexOf(floodShownLine));
            if (at < 0)
                continue;
            const int n = line.mid(at + floodShownLine.size(), 6).toInt();
            if (n < 1 || n > total)
                continue;
            ++figures.shown;
            if (n > newestShown) {
                // Every message up to n is now shown or replaced.
                const qint64 now = clock.nsecsElapsed();
                for (int k = newestShown + 1; k <= n; ++k)
                    figures.worstLagMs = std::max(figures.worstLagMs, double(now - sentAtNs[size_t(k)]) / 1e6);
                newestShown = n;
                if (n == total)
                    figures.catchUpMs = double(now - sentAtNs[size_t(total)]) / 1e6;
            }
        }
    };

    figures.rssStartKiB = rssKiB(pid);
    const double cpu0 = cpuSeconds(pid);
    clock.start();
    while (figures.sent < total) {
        const qint64 due = qint64(figures.sent) * 1000000000LL / kFloodPerSecond;
        if (clock.nsecsElapsed() >= due) {
            ++figures.sent;
            sentAtNs[size_t(figures.sent)] = clock.nsecsElapsed();
            nameServer.sendMessage(FakeNameServer::nsmessagePacket(floodText(figures.sent)));
            continue;
        }
        readShown(1);
    }
    const double wall = double(clock.nsecsElapsed()) / 1e9;
    figures.cpuPercent = (cpuSeconds(pid) - cpu0) / wall * 100.0;
    figures.rssEndKiB = rssKiB(pid);
    // How long the window takes to show the last one.
    QElapsedTimer after;
    after.start();
    while (newestShown < total && after.elapsed() < 120000 && process.state() == QProcess::Running)
        readShown(10);
    return figures;
}

double median(std::vector<double> v)
{
    if (v.empty())
        return -1;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const int idleSeconds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 10;
    const int floodSeconds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 20;

    EmulatedAccessPoint ap;
    FakeNameServer nameServer(QHostAddress(QStringLiteral("127.77.9.1")));
    nameServer.setReply(FakeNameServer::nsupdatePacket({{"BENCHGW", "127.77.9.2", 0x80}}));
    if (!ap.start() || !nameServer.start()) {
        std::fprintf(stderr, "cannot start the emulated access point or the name server\n");
        return 1;
    }

    QTemporaryDir home;
    QDir().mkpath(home.path() + QStringLiteral("/Tarnwick"));
    QFile conf(home.path() + QStringLiteral("/Tarnwick/Tarnwick.conf"));
    if (!conf.open(QIODevice::WriteOnly)
        || conf.write("[defaults]\nmycall=N0CALL\nfrequency=146550000\n") < 0) {
        std::fprintf(stderr, "cannot write the settings\n");
        return 1;
    }
    conf.close();

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path());
    env.insert(QStringLiteral("TARNWICK_SERIAL_PORTS"), ap.slavePath() + QStringLiteral("=RX0001234"));
    env.insert(QStringLiteral("TARNWICK_NAME_SERVER"), QString::fromLatin1(nameServer.hostAndPort()));

    std::vector<double> shown, opened;
    long rss = 0;
    double idleCpu = -1;
    FloodFigures floodFigures;
    for (int run = 0; run < runs; ++run) {
        QProcess process;
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QElapsedTimer clock;
        clock.start();
        process.start(QStringLiteral(TARNWICK_BINARY),
                      {QStringLiteral("-device"), ap.slavePath(), QStringLiteral("-open")});
        QByteArray pending;
        const double shownMs = waitForLine(process, pending, shownLine, clock, 30000);
        const double openedMs = waitForLine(process, pending, openedLine, clock, 30000);
        if (shownMs < 0 || openedMs < 0) {
            std::fprintf(stderr, "run %d: the program did not come up\n", run + 1);
            return 1;
        }
        shown.push_back(shownMs);
        opened.push_back(openedMs);

        if (run == runs - 1) {
            // Settle, then measure: the emulator's status reports (every
            // 100 ms) are all the device does.
            QThread::sleep(1);
            process.readAllStandardOutput();
            rss = rssKiB(process.processId());
            const double cpu0 = cpuSeconds(process.processId());
            QElapsedTimer idle;
            idle.start();
            QThread::sleep(unsigned(idleSeconds));
            const double wall = double(idle.nsecsElapsed()) / 1e9;
            idleCpu = (cpuSeconds(process.processId()) - cpu0) / wall * 100.0;
            floodFigures = flood(process, nameServer, floodSeconds);
        }
        process.terminate();
        if (!process.waitForFinished(10000)) {
            process.kill();
            process.waitForFinished();
        }
    }

    std::printf("tarnwick, emulated access point, loopback name server (%d runs)\n", runs);
    std::printf("  start to window shown:   median %.1f ms (min %.1f, max %.1f)\n", median(shown),
                *std::min_element(shown.begin(), shown.end()),
                *std::max_element(shown.begin(), shown.end()));
    std::printf("  start to device opened:  median %.1f ms (min %.1f, max %.1f)\n", median(opened),
                *std::min_element(opened.begin(), opened.end()),
                *std::max_element(opened.begin(), opened.end()));
    std::printf("  resident memory once open: %ld KiB\n", rss);
    std::printf("  CPU of the whole process, device open and idle: %.2f%% of one core over %d s\n",
                idleCpu, idleSeconds);
    std::printf("name server flood, %d messages of %d characters a second for %d s (%d sent):\n",
                kFloodPerSecond, kFloodLength, floodSeconds, floodFigures.sent);
    std::printf("  CPU of the whole process: %.1f%% of one core\n", floodFigures.cpuPercent);
    std::printf("  resident memory: %ld KiB at the start, %ld KiB at the end\n", floodFigures.rssStartKiB,
                floodFigures.rssEndKiB);
    std::printf("  message box updates: %d\n", floodFigures.shown);
    std::printf("  window behind the name server: at worst %.0f ms; the last message shown %.0f ms after "
                "it was sent%s\n",
                floodFigures.worstLagMs, floodFigures.catchUpMs,
                floodFigures.catchUpMs < 0 ? " (never, within 120 s)" : "");
    return 0;
}
