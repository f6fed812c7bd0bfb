// The recording and playback controls on their own: Record and its file in
// the working directory, the worker's stopped and failed reports, Playback,
// Skip and Stop playback, and every way a playback ends.

#include "mainwindow.h"
#include "mainwindowtestaccess.h"
#include "requestlog.h"
#include "stdoutcapture.h"
#include "testsettings.h"
#include "ui_mainwindow.h"

#include <QDir>
#include <QPointer>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// The expected controls() result for each phase of a test: the record button's label, then the
// playback button's, then the skip button's, each followed by its sign; a fresh window starts at
// idle, and every way a playback ends is checked to bring it back there.
const QStringList idle = {"Record +", "Playback +", "Skip to next keyup -"};
const QStringList playing = {"Record -", "Stop playback +", "Skip to next keyup +"};
const QStringList recording = {"Stop recording +", "Playback -", "Skip to next keyup -"};
// Stopped, but the worker has not said that the playback has ended.
const QStringList stopping = {"Record +", "Playback -", "Skip to next keyup -"};

} // namespace

// Each test builds its own OpenWindow and drives it through its buttons and by calling the
// worker's report slots directly. It reads the window's state through MainWindowTestAccess and the
// requests sent to the worker through RequestLog.
class TestRecordControls : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void recordAndStop();
    void recordEmptiesAnOldFile();
    void recordCannotOpen();
    void recordStopRecordBeforeTheReport();
    void recordingFails();
    void recordingOutlivesClose();
    void controlsFollowTheState();
    void playbackAndSkip();
    void stopPlayback();
    void playbackEnds_data();
    void playbackEnds();
    void promptEndsLeaveTheControls();
    void startedAndAnyEnd();

private:
    // A fresh temporary directory made current for each test, so tarnwick.dvrec and the other
    // relative paths used below resolve inside it.
    std::unique_ptr<QTemporaryDir> dir;
    QString previousDir;
};

// Clears the stored settings so no earlier test's values reach the window, then moves into a new
// temporary directory; previousDir remembers where to return.
void TestRecordControls::init()
{
    clearSettings();
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    previousDir = QDir::currentPath();
    QVERIFY(QDir::setCurrent(dir->path()));
}

void TestRecordControls::cleanup()
{
    // Returns to the old directory before the temporary one is removed, so the process is never
    // left inside a deleted directory.
    QDir::setCurrent(previousDir);
    dir.reset();
}

void TestRecordControls::recordAndStop()
{
    OpenWindow open;
    MainWindow &window = open.window;
    RequestLog requests(window);
    QCOMPARE(controls(window), idle);

    MainWindowTestAccess::ui(window)->pushButton_record->click();
    QCOMPARE(controls(window), recording);
    QCOMPARE(requests.take(), QStringList{"record"});
    // A QPointer becomes null once the QFile is deleted, which is how the test sees the window let
    // go of the file.
    QPointer<QFile> file = MainWindowTestAccess::recordingFile(window);
    QVERIFY(file);
    // The file sent with the record request is the very object the window keeps as its recording
    // file.
    QCOMPARE(requests.files, QList<QFile *>{file.data()});
    QVERIFY(file->isOpen());
    QVERIFY(file->openMode() & QIODevice::ReadWrite);
    QVERIFY(file->openMode() & QIODevice::Text);
    QVERIFY(file->openMode() & QIODevice::Unbuffered);
    QCOMPARE(QFileInfo(file->fileName()).absoluteFilePath(), dir->filePath(QStringLiteral("tarnwick.dvrec")));

    // Stopped, but still the worker's until it says so.
    MainWindowTestAccess::ui(window)->pushButton_record->click();
    QCOMPARE(controls(window), idle);
    QCOMPARE(requests.take(), QStringList{"stop recording"});
    QVERIFY(file && file->isOpen());

    // Only the worker's stopped report frees the file: the QPointer goes null and the window's
    // recording file becomes nullptr.
    window.stoppedRecordingDVRecFileSlot();
    QVERIFY(!file);
    QCOMPARE(MainWindowTestAccess::recordingFile(window), nullptr);
    // A report with nothing handed over changes nothing.
    window.stoppedRecordingDVRecFileSlot();
    QCOMPARE(controls(window), idle);
}

// Text written to tarnwick.dvrec beforehand must be gone once Record is clicked; the check expects
// size 0.
void TestRecordControls::recordEmptiesAnOldFile()
{
    QFile old(QStringLiteral("tarnwick.dvrec"));
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write("an old recording\n");
    old.close();

    OpenWindow open;
    MainWindowTestAccess::ui(open.window)->pushButton_record->click();
    QCOMPARE(QFileInfo(QStringLiteral("tarnwick.dvrec")).size(), 0);
}

void TestRecordControls::recordCannotOpen()
{
    // A folder of that name: no file can be made, whoever runs the test.
    QVERIFY(QDir().mkdir(QStringLiteral("tarnwick.dvrec")));
    OpenWindow open;
    MainWindow &window = open.window;
    RequestLog requests(window);
    StdoutCapture capture;
    MainWindowTestAccess::ui(window)->pushButton_record->click();

    // The message carries the system's error text; it goes both to standard output and to the
    // status label, while no request reaches the worker and no file is kept.
    const QString failure = QStringLiteral("Cannot open recording file tarnwick.dvrec: Is a directory");
    QCOMPARE(capture.lines(), QStringList{failure});
    QCOMPARE(MainWindowTestAccess::ui(window)->label_status->text(), failure);
    QCOMPARE(controls(window), idle);
    QVERIFY(requests.calls.isEmpty());
    QCOMPARE(MainWindowTestAccess::recordingFile(window), nullptr);
}

// Each report lets go of the file it is about: the oldest handed over, not
// the one that is being written now.
void TestRecordControls::recordStopRecordBeforeTheReport()
{
    OpenWindow open;
    MainWindow &window = open.window;
    Ui_MainWindowClass *const ui = MainWindowTestAccess::ui(window);
    RequestLog requests(window);
    ui->pushButton_record->click();
    ui->pushButton_record->click();
    ui->pushButton_record->click();
    // Record, stop, record: two files are handed over, and the first one still waits for its
    // stopped report.
    QCOMPARE(requests.take(), (QStringList{"record", "stop recording", "record"}));
    QCOMPARE(requests.files.size(), 2);
    QPointer<QFile> first = requests.files[0];
    QPointer<QFile> second = requests.files[1];
    QVERIFY(first && second && first != second);
    QCOMPARE(MainWindowTestAccess::recordingFile(window), second.data());

    // One report frees only the first file; the second stays open as the window's recording file,
    // and the controls stay at recording.
    window.stoppedRecordingDVRecFileSlot();
    QVERIFY(!first);
    QVERIFY(second && second->isOpen());
    QCOMPARE(MainWindowTestAccess::recordingFile(window), second.data());
    QCOMPARE(controls(window), recording);

    // Stopping the second recording and sending its report frees it too, which leaves the window
    // with no recording file.
    ui->pushButton_record->click();
    window.stoppedRecordingDVRecFileSlot();
    QVERIFY(!second);
    QCOMPARE(MainWindowTestAccess::recordingFile(window), nullptr);
}

void TestRecordControls::recordingFails()
{
    const QString failed = QStringLiteral("Recording stopped: cannot write tarnwick.dvrec");
    OpenWindow open;
    MainWindow &window = open.window;
    Ui_MainWindowClass *const ui = MainWindowTestAccess::ui(window);
    RequestLog requests(window);
    ui->pushButton_record->click();
    QPointer<QFile> file = MainWindowTestAccess::recordingFile(window);
    // The failure report alone brings the controls back to idle and shows its message. The file
    // stays alive until the stopped report arrives.
    window.recordingFailedSlot(failed);
    QCOMPARE(controls(window), idle);
    QCOMPARE(ui->label_status->text(), failed);
    window.stoppedRecordingDVRecFileSlot();
    QVERIFY(!file);

    // The failure of a recording already stopped leaves the newer one running.
    ui->pushButton_record->click();
    ui->pushButton_record->click();
    ui->pushButton_record->click();
    // After record, stop, record, this failure is taken to be about the stopped first recording.
    // The controls stay at recording, and the one stopped report frees the first file while the
    // window keeps the second.
    window.recordingFailedSlot(failed);
    QCOMPARE(controls(window), recording);
    window.stoppedRecordingDVRecFileSlot();
    QVERIFY(MainWindowTestAccess::recordingFile(window));
}

void TestRecordControls::recordingOutlivesClose()
{
    OpenWindow open;
    MainWindow &window = open.window;
    MainWindowTestAccess::ui(window)->pushButton_record->click();
    // In state 1 the record button keeps its Stop recording label but shows the minus sign, and
    // the file stays open; going back to state 3 restores the full recording controls.
    window.setUIState(1);
    QCOMPARE(controls(window), (QStringList{"Stop recording -", "Playback -", "Skip to next keyup -"}));
    QFile *const file = MainWindowTestAccess::recordingFile(window);
    QVERIFY(file && file->isOpen());
    window.setUIState(3);
    QCOMPARE(controls(window), recording);
}

// What a recording or playback leaves behind keeps to the state: no Record
// with the device closed, no Playback while linked.
void TestRecordControls::controlsFollowTheState()
{
    OpenWindow open;
    MainWindow &window = open.window;
    Ui_MainWindowClass *const ui = MainWindowTestAccess::ui(window);
    // Playback is requested, then the state changes to 1, and then both end reports arrive. Record
    // and Playback both stay off afterwards.
    ui->pushButton_playback->click();
    window.setUIState(1);
    window.finishedPlayingDVRecFileSlot();
    window.playRequestDoneSlot(QStringLiteral("tarnwick"));
    QCOMPARE(controls(window), (QStringList{"Record -", "Playback -", "Skip to next keyup -"}));

    // In state 5 a record then stop pair leaves Record on, but Playback stays off.
    window.setUIState(5);
    ui->pushButton_record->click();
    ui->pushButton_record->click();
    QCOMPARE(controls(window), (QStringList{"Record +", "Playback -", "Skip to next keyup -"}));
}

void TestRecordControls::playbackAndSkip()
{
    OpenWindow open;
    MainWindow &window = open.window;
    Ui_MainWindowClass *const ui = MainWindowTestAccess::ui(window);
    RequestLog requests(window);
    // Skip does nothing until a playback runs.
    window.skipToNextKeyupClicked();
    // The flag is set by hand so the next Playback click can be seen to clear it.
    MainWindowTestAccess::stopPlaybackRequested(window) = true;

    ui->pushButton_playback->click();
    QCOMPARE(controls(window), playing);
    QVERIFY(!MainWindowTestAccess::stopPlaybackRequested(window));
    // The play request carries the name tarnwick, then null and 0.
    QCOMPARE(requests.take(), QStringList{"play tarnwick null 0"});

    ui->pushButton_skiptonext->click();
    ui->pushButton_skiptonext->click();
    QCOMPARE(requests.take(), (QStringList{"skip", "skip"}));
    // After the finished report, Skip sends nothing again, just as it did before the playback.
    window.finishedPlayingDVRecFileSlot();
    window.skipToNextKeyupClicked();
    QVERIFY(requests.calls.isEmpty());
}

void TestRecordControls::stopPlayback()
{
    OpenWindow open;
    MainWindow &window = open.window;
    Ui_MainWindowClass *const ui = MainWindowTestAccess::ui(window);
    RequestLog requests(window);
    bool flagAtStop = false;
    // Records the stop flag at the moment the stop signal fires; the check below shows the flag is
    // already set by then.
    connect(&window, &MainWindow::stopPlayingDVFileSignal, this,
            [&] { flagAtStop = MainWindowTestAccess::stopPlaybackRequested(window); });
    ui->pushButton_playback->click();
    ui->pushButton_playback->click();

    QCOMPARE(requests.take(), (QStringList{"play tarnwick null 0", "stop playback"}));
    QVERIFY(flagAtStop);
    // Idle at once, but no new playback before the old one has ended: its end
    // would be taken for the new one's.
    QCOMPARE(controls(window), stopping);
    // Neither a change to state 3 nor another Playback click gets out of stopping; the click sends
    // no request.
    window.setUIState(3);
    QCOMPARE(controls(window), stopping);
    ui->pushButton_playback->click();
    QVERIFY(requests.calls.isEmpty());

    // The finished report alone does not leave stopping; only the done report naming tarnwick
    // does.
    window.finishedPlayingDVRecFileSlot();
    QCOMPARE(controls(window), stopping);
    // The end of a prompt is not the end of this playback.
    window.playRequestDoneSlot(QStringLiteral("remotesystemunlinked"));
    QCOMPARE(controls(window), stopping);
    window.playRequestDoneSlot(QStringLiteral("tarnwick"));
    QCOMPARE(controls(window), idle);
    QCOMPARE(ui->label_status->text(), QStringLiteral("Stopped playing DVRec file"));

    // Recording meanwhile: Playback stays off for the recording's sake.
    ui->pushButton_playback->click();
    ui->pushButton_playback->click();
    ui->pushButton_record->click();
    window.playRequestDoneSlot(QStringLiteral("tarnwick"));
    QCOMPARE(controls(window), recording);
}

void TestRecordControls::playbackEnds_data()
{
    QTest::addColumn<QStringList>("reports");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QStringList>("logged");

    // Each row gives the reports fed in order after one Playback click, the status label expected
    // at the end, and the lines expected on standard output.
    QTest::newRow("played") << QStringList{"finished", "done"} << "Stopped playing DVRec file"
                            << QStringList{"Finished playing DVRec file"};
    // A refused file leaves its invalid message as the status and logs nothing.
    QTest::newRow("refused") << QStringList{"invalid", "done"} << "DVRec file invalid" << QStringList();
    // A bad line is reported twice.
    QTest::newRow("refused twice") << QStringList{"invalid", "status corrupted", "invalid", "done"}
                                   << "DVRec file invalid" << QStringList();
    // These two have no report of their own.
    QTest::newRow("voice file") << QStringList{"sembra", "done"} << ""
                                << QStringList{"Finished playing Sembra file"};
    // A not-found status set before the done report is still shown afterwards.
    QTest::newRow("nothing found") << QStringList{"status not found", "done"} << "DV file tarnwick not found"
                                   << QStringList();
}

void TestRecordControls::playbackEnds()
{
    QFETCH(QStringList, reports);
    QFETCH(QString, status);
    QFETCH(QStringList, logged);

    OpenWindow open;
    MainWindow &window = open.window;
    MainWindowTestAccess::ui(window)->pushButton_playback->click();
    // Capturing starts after the click, so only lines caused by the reports are compared.
    StdoutCapture capture;
    // Any report name not matched below is treated as the done report for tarnwick.
    for (const QString &report : reports) {
        if (report == QLatin1String("finished"))
            window.finishedPlayingDVRecFileSlot();
        else if (report == QLatin1String("invalid"))
            window.invalidDVRecFileSlot(QStringLiteral("DVRec file invalid"));
        else if (report == QLatin1String("sembra"))
            window.finishedPlayingSembraFileSlot();
        else if (report == QLatin1String("status corrupted"))
            window.updateStatusMessageSlot(QStringLiteral("DVRec file corrupted"));
        else if (report == QLatin1String("status not found"))
            window.updateStatusMessageSlot(QStringLiteral("DV file tarnwick not found"));
        else
            window.playRequestDoneSlot(QStringLiteral("tarnwick"));
    }
    QCOMPARE(controls(window), idle);
    QCOMPARE(MainWindowTestAccess::ui(window)->label_status->text(), status);
    QCOMPARE(capture.lines(), logged);
}

// The prompts play through the same players; their ends leave the controls.
void TestRecordControls::promptEndsLeaveTheControls()
{
    OpenWindow open;
    MainWindow &window = open.window;
    Ui_MainWindowClass *const ui = MainWindowTestAccess::ui(window);
    ui->pushButton_playback->click();
    // A callsign update arrives during the playback, then a Sembra finished report and the done
    // report for a prompt name. The controls stay at playing, and the rx mycall and status labels
    // are both empty afterwards.
    window.updateCallsignDisplay(QStringLiteral("W1AW    "), QStringLiteral("Ruxa"),
                                 QStringLiteral("CQCQCQ  "), QStringLiteral("DIRECT  "),
                                 QStringLiteral("DIRECT  "));
    window.finishedPlayingSembraFileSlot();
    window.playRequestDoneSlot(QStringLiteral("remotesystemlinked"));
    QCOMPARE(controls(window), playing);
    QCOMPARE(ui->label_rxmycall_value->text(), QString());
    QCOMPARE(ui->label_status->text(), QString());
}

// Two slots that nothing connects: what they would do.
void TestRecordControls::startedAndAnyEnd()
{
    OpenWindow open;
    MainWindow &window = open.window;
    Ui_MainWindowClass *const ui = MainWindowTestAccess::ui(window);
    StdoutCapture capture;
    // startedPlayingDVRecFileSlot sets the Stop playback label, enables Skip and shows the file
    // name as the status.
    window.startedPlayingDVRecFileSlot(QStringLiteral("tarnwick.dvrec"));
    QCOMPARE(ui->pushButton_playback->text(), QStringLiteral("Stop playback"));
    QVERIFY(ui->pushButton_skiptonext->isEnabled());
    QCOMPARE(ui->label_status->text(), QStringLiteral("Playing tarnwick.dvrec"));

    // finishedPlayingDVFileSlot keeps Stop playback for the Sembra name and for the bare name.
    // Only the full tarnwick.dvrec name brings the controls back to idle, and each matching name
    // logs its own finished line.
    window.finishedPlayingDVFileSlot(QStringLiteral("remotesystemlinked.sembra"));
    QCOMPARE(ui->pushButton_playback->text(), QStringLiteral("Stop playback"));
    window.finishedPlayingDVFileSlot(QStringLiteral("tarnwick"));
    QCOMPARE(ui->pushButton_playback->text(), QStringLiteral("Stop playback"));
    window.finishedPlayingDVFileSlot(QStringLiteral("tarnwick.dvrec"));
    QCOMPARE(controls(window), idle);
    QCOMPARE(capture.lines(), (QStringList{"Playing tarnwick.dvrec", "Finished playing Sembra file",
                                           "Finished playing DVRec file"}));
}

int main(int argc, char **argv)
{
    // This must be called before the QApplication exists, so the host desktop's settings do not
    // reach the widgets under test.
    QApplication::setDesktopSettingsAware(false);
    QApplication app(argc, argv);
    TestRecordControls test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_recordcontrols.moc"
