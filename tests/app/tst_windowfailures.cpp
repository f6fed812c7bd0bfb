// What the window tells the operator of a port or a recording folder that is
// closed to the user. Root may open anything, so a test run as root does its
// file access as the unprivileged user nobody (setfsuid drops the rights to
// override file permissions): in the test's thread and in every thread
// started after it, the window's worker and the emulated access point
// included.

#include "mainwindow.h"
#include "mainwindowtestaccess.h"
#include "stdoutcapture.h"
#include "tarnwickworker.h"
#include "quix.h"
#include "ui_mainwindow.h"
#include "windowpeers.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <grp.h>
#include <memory>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr uid_t kNobody = 65534;

// The name of path's group.
QString groupOf(const QString &path)
{
    struct stat node;
    if (::stat(path.toLocal8Bit().constData(), &node) != 0)
        return QString();
    const group *g = getgrgid(node.st_gid);
    return g ? QString::fromLocal8Bit(g->gr_name) : QString();
}

} // namespace

class TestWindowFailures : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void openRefused_data();
    void openRefused();
    void deviceInfoTimeOutHeld();
    void invalidRecordingHeld();
    void recordInAFolderNotWritable();

private:
    int locked = -1; // a pseudo-terminal only its group may use
    QString lockedPath;
    QString notATerminal;
    std::unique_ptr<QTemporaryDir> dir;
    QString previousDir;
    std::unique_ptr<WindowPeers> peers;
    std::unique_ptr<MainWindow> window;
};

void TestWindowFailures::initTestCase()
{
    if (geteuid() == 0) {
        QVERIFY(::chown(qgetenv("XDG_CONFIG_HOME").constData(), kNobody, kNobody) == 0);
        setfsgid(kNobody);
        setfsuid(kNobody);
        QCOMPARE(int(setfsuid(uid_t(-1))), int(kNobody));
    }
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    previousDir = QDir::currentPath();
    QVERIFY(QDir::setCurrent(dir->path()));

    // The group may read and write it, its owner (or anyone else) not.
    locked = posix_openpt(O_RDWR | O_NOCTTY);
    QVERIFY(locked >= 0);
    QVERIFY(grantpt(locked) == 0 && unlockpt(locked) == 0);
    lockedPath = QString::fromLocal8Bit(ptsname(locked));
    QVERIFY(::chmod(lockedPath.toLocal8Bit().constData(), 0060) == 0);
    QVERIFY(!groupOf(lockedPath).isEmpty());

    notATerminal = dir->filePath(QStringLiteral("notaport"));
    QFile file(notATerminal);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();

    peers = std::make_unique<WindowPeers>(TestNet::address(134, 1));
    QVERIFY(peers->start());
    qputenv("TARNWICK_SERIAL_PORTS", (peers->ap.slavePath() + QStringLiteral("=FT0042,") + lockedPath
                                      + QStringLiteral("=FT0043,") + notATerminal + QStringLiteral("=FT0044"))
                                         .toLocal8Bit());
    saveStation("146550000");
    window = std::make_unique<MainWindow>(nullptr);
}

void TestWindowFailures::cleanupTestCase()
{
    window.reset();
    peers.reset();
    if (locked >= 0)
        ::close(locked);
    QDir::setCurrent(previousDir);
    if (dir) {
        QFile::setPermissions(dir->path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        dir.reset();
    }
    if (getuid() == 0) {
        setfsuid(0);
        setfsgid(0);
    }
}

void TestWindowFailures::openRefused_data()
{
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("reason");
    QTest::newRow("no permission") << lockedPath
                                   << "Permission denied (add your user to the group " + groupOf(lockedPath)
                                          + ", then log in again)";
    QTest::newRow("not a terminal") << notATerminal << "Inappropriate ioctl for device";
}

// The port and the reason, in the status line and the log, until the next Open.
void TestWindowFailures::openRefused()
{
    QFETCH(QString, port);
    QFETCH(QString, reason);
    Ui_MainWindowClass *ui = MainWindowTestAccess::ui(*window);
    const int index = ui->comboBox_device->findText(port);
    QVERIFY(index >= 0);
    ui->comboBox_device->setCurrentIndex(index);
    StdoutCapture log;
    ui->pushButton_open->click();
    QTRY_COMPARE_WITH_TIMEOUT(ui->pushButton_open->text(), QStringLiteral("Open"), 10000);
    QCOMPARE(int(MainWindowTestAccess::uiState(*window)), 1);
    QCOMPARE(ui->label_status->text(), QStringLiteral("Cannot open ") + port + QStringLiteral(": ") + reason);
    const QStringList lines = log.lines();
    QVERIFY2(std::any_of(lines.begin(), lines.end(),
                         [&](const QString &line) { return line.contains(port) && line.contains(reason); }),
             qPrintable(lines.join(QLatin1Char('\n'))));
}

namespace {

// A report that replaces the status line unless a failure holds it: a
// station heard.
void stationHeard(MainWindow &window)
{
    window.updateCallsignDisplaySlot(QStringLiteral("N0CALL  "), QStringLiteral("Ruxa"), QStringLiteral("CQCQCQ  "),
                                     QStringLiteral("DIRECT  "), QStringLiteral("DIRECT  "));
}

} // namespace

// An access point that never tells its name: the time-out holds the status
// line until the next Open.
void TestWindowFailures::deviceInfoTimeOutHeld()
{
    Ui_MainWindowClass *ui = MainWindowTestAccess::ui(*window);
    ui->comboBox_device->setCurrentIndex(ui->comboBox_device->findText(peers->ap.slavePath()));
    quix_t *nameRequest = quix::requestItem(DeviceName);
    peers->ap.withholdReplies(QByteArray(reinterpret_cast<const char *>(nameRequest),
                                         quix::messageLength(nameRequest)),
                              3);
    delete[] nameRequest;
    ui->pushButton_open->click();
    const QString failure = QStringLiteral("Unable to query Ruxa Dongle device");
    QTRY_COMPARE_WITH_TIMEOUT(ui->label_status->text(), failure, 20000);
    stationHeard(*window);
    QCOMPARE(ui->label_status->text(), failure);
    QCOMPARE(ui->pushButton_open->text(), QStringLiteral("Open"));
}

// A recording that is not one: its report holds the status line until the
// next Playback.
void TestWindowFailures::invalidRecordingHeld()
{
    Ui_MainWindowClass *ui = MainWindowTestAccess::ui(*window);
    ui->comboBox_device->setCurrentIndex(ui->comboBox_device->findText(peers->ap.slavePath()));
    QVERIFY(peers->open(*window));
    const auto close = qScopeGuard([&] {
        QFile::remove(QStringLiteral("tarnwick.dvrec"));
        ui->pushButton_open->click();
        peers->ap.waitForRunning(false, 10000);
    });
    // Without the first line: the report comes alone, with no status message.
    QFile bad(QStringLiteral("tarnwick.dvrec"));
    QVERIFY(bad.open(QIODevice::WriteOnly));
    bad.write("not a record\n");
    bad.close();
    ui->pushButton_playback->click();
    QTRY_VERIFY_WITH_TIMEOUT(!MainWindowTestAccess::playbackRequestPending(*window), 15000);
    const QString failure = QStringLiteral("DVRec file header invalid");
    QCOMPARE(ui->label_status->text(), failure);
    stationHeard(*window);
    QCOMPARE(ui->label_status->text(), failure);
}

void TestWindowFailures::recordInAFolderNotWritable()
{
    Ui_MainWindowClass *ui = MainWindowTestAccess::ui(*window);
    ui->comboBox_device->setCurrentIndex(ui->comboBox_device->findText(peers->ap.slavePath()));
    QVERIFY(peers->open(*window));
    QVERIFY(QFile::setPermissions(dir->path(), QFile::ReadOwner | QFile::ExeOwner));
    StdoutCapture log;
    ui->pushButton_record->click();
    const QString failure = QStringLiteral("Cannot open recording file tarnwick.dvrec: Permission denied");
    // The open's last reports may still be logged meanwhile.
    QVERIFY2(log.lines().contains(failure), qPrintable(log.lines().join(QLatin1Char('\n'))));
    QCOMPARE(ui->label_status->text(), failure);
    QCOMPARE(ui->pushButton_record->text(), QStringLiteral("Record"));
    QVERIFY(!MainWindowTestAccess::recordingFile(*window));
}

QTEST_MAIN(TestWindowFailures)
#include "tst_windowfailures.moc"
