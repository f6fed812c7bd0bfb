// The six user-interface states: what each enables, disables and empties, the
// unknown states, and the text-change slots that move between 0 and 1.

#include "mainwindow.h"
#include "mainwindowtestaccess.h"
#include "powermeterwidget.h"
#include "stdoutcapture.h"
#include "ui_mainwindow.h"

#include <QtTest>

#include <climits>

namespace {

// Text that no state writes, so a label still holding it was not emptied by setUIState.
const QString marker = QStringLiteral("stale text");

// One row of the state table: the widgets, then for states 0 to 5 whether
// they are enabled ('E', 'D', or 'R' for enabled only while Record reads
// "Record") and whether their text is emptied ('x').
struct StateRow
{
    QStringList widgets;
    // enabled and emptied each hold six characters, one per state, indexed by the state number.
    const char *enabled;
    const char *emptied;
};

const QList<StateRow> &stateRows()
{
    // Built once and shared. pushButton_playback is enabled only in states 2 and 3, and only while
    // Record is idle. label_connectedto_value is emptied in states 0, 1, 4 and 5 but kept in 2 and
    // 3.
    static const QList<StateRow> table = {
        {{"menuHelp"}, "EEEEDD", "......"},
        {{"label_usercall", "label_frequency"}, "EEEEEE", "......"},
        {{"lineEdit_usercall", "lineEdit_frequency"}, "EEDDDD", "......"},
        {{"pushButton_open"}, "DEEEEE", "......"},
        {{"comboBox_device"}, "DEDDDD", "......"},
        {{"label_name", "label_serial"}, "DDEEEE", "......"},
        {{"label_name_value", "label_serial_value"}, "DDEEEE", "xx...."},
        {{"label_rxmycall", "label_rxurcall", "label_rxrpt1", "label_rxrpt2"}, "DDEEEE", "......"},
        {{"label_rxmycall_value", "label_rxurcall_value", "label_rxrpt1_value", "label_rxrpt2_value"},
         "DDEEEE", "xxxxxx"},
        {{"label_connectedto"}, "DDDDEE", "......"},
        {{"label_connectedto_value"}, "DDDDEE", "xx..xx"},
        {{"pushButton_forcedisconnect"}, "DDDDEE", "......"},
        {{"pushButton_record"}, "DDEEEE", "......"},
        {{"pushButton_playback"}, "DDRRDD", "......"},
        {{"pushButton_skiptonext"}, "DDDDDD", "......"},
        {{"label_txpower", "horizontalSlider_txpower", "label_txpower_value"}, "DDEEEE", "......"},
        {{"label_squelch", "horizontalSlider_squelch", "label_squelch_value"}, "DDEEEE", "......"},
        {{"frame_smeter", "label_rxpower_value"}, "DDEEEE", "......"},
        {{"lcdNumber_timer_H10", "lcdNumber_timer_H1", "lcdNumber_timer_M10", "lcdNumber_timer_M1",
          "lcdNumber_timer_S10", "lcdNumber_timer_S1"},
         "DDDDEE", "......"},
        {{"label_colonhour", "label_colonmin"}, "EEEEEE", "......"},
    };
    return table;
}

QWidget *widget(MainWindow &window, const QString &name)
{
    QWidget *w = window.findChild<QWidget *>(name);
    // An unknown name stops the run, so a misspelt table entry cannot pass unchecked.
    if (!w)
        qFatal("no widget %s", qPrintable(name));
    return w;
}

// Enabled flags and label texts of the whole form, to see that nothing moved.
QStringList snapshot(MainWindow &window)
{
    QStringList lines;
    // Every descendant widget and action is listed, along with label texts, so any change
    // setUIState makes shows up as a difference.
    for (QWidget *w : window.findChildren<QWidget *>()) {
        QString line = w->objectName() + (w->isEnabled() ? QStringLiteral(" E") : QStringLiteral(" D"));
        if (QLabel *label = qobject_cast<QLabel *>(w))
            line += QLatin1Char(' ') + label->text();
        lines << line;
    }
    for (QAction *action : window.findChildren<QAction *>())
        lines << action->objectName() + (action->isEnabled() ? QStringLiteral(" E") : QStringLiteral(" D"));
    return lines;
}

} // namespace

class TestUIStates : public QObject
{
    Q_OBJECT

private slots:
    void stateTable_data();
    void stateTable();
    void untouchedWidgets();
    void unknownState_data();
    void unknownState();
    void workerSetsState();
    void startsInStateZero();
    void callsignKeystrokes();
    void frequencyKeystrokes();
    void callsignChangeInAnyState();
    void frequencyChangeKeepsFilledState();
};

void TestUIStates::stateTable_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("recordText");
    // Each state is run with the record button reading both Record and Stop recording, to cover
    // the R entries.
    for (int state = 0; state <= 5; ++state)
        for (const char *text : {"Record", "Stop recording"})
            QTest::addRow("state %d, %s", state, text) << state << QString::fromLatin1(text);
}

void TestUIStates::stateTable()
{
    QFETCH(int, state);
    QFETCH(QString, recordText);

    MainWindow window(nullptr, MainWindow::WithoutWorker);
    MainWindowTestAccess::ui(window)->pushButton_record->setText(recordText);
    const bool recordIdle = recordText == QLatin1String("Record");

    // Start every widget from the opposite of what the state wants and every
    // label from a stale text, so each setting is seen to be made.
    for (const StateRow &row : stateRows())
        for (const QString &name : row.widgets) {
            QWidget *w = widget(window, name);
            const char want = row.enabled[state];
            const bool enabled = want == 'E' || (want == 'R' && recordIdle);
            // Each widget starts opposite to the wanted flag and each label holds the marker, so a
            // setting left unmade fails the check.
            w->setEnabled(!enabled);
            if (QLabel *label = qobject_cast<QLabel *>(w))
                label->setText(marker);
        }

    window.setUIState(state);
    QCOMPARE(int(MainWindowTestAccess::uiState(window)), state);

    for (const StateRow &row : stateRows())
        for (const QString &name : row.widgets) {
            QWidget *w = widget(window, name);
            const char want = row.enabled[state];
            const bool enabled = want == 'E' || (want == 'R' && recordIdle);
            QVERIFY2(w->isEnabled() == enabled, qPrintable(name));
            // A menu is also checked through its menuAction, the entry shown in the menu bar.
            if (QMenu *menu = qobject_cast<QMenu *>(w))
                QVERIFY2(menu->menuAction()->isEnabled() == enabled, qPrintable(name));
            if (QLabel *label = qobject_cast<QLabel *>(w)) {
                // An 'x' expects an empty label, and any other character expects the marker to
                // survive.
                const QString expected = row.emptied[state] == 'x' ? QString() : marker;
                QVERIFY2(label->text() == expected, qPrintable(name));
            }
        }
    // The meter goes with its frame.
    QCOMPARE(MainWindowTestAccess::powerMeter(window)->isEnabled(), state >= 2);
}

// The callsign lock, the device caption, the status line, the File menu and
// the containers keep whatever they were in every state.
void TestUIStates::untouchedWidgets()
{
    MainWindow window(nullptr, MainWindow::WithoutWorker);
    Ui_MainWindowClass *ui = MainWindowTestAccess::ui(window);
    const QList<QWidget *> leaves = {ui->checkBox_lockcallsign, ui->label_txDevice, ui->label_status,
                                     ui->menuFile};
    ui->label_status->setText(marker);

    // One pass with everything enabled and one with everything disabled, so setUIState forcing
    // either value would show.
    for (bool enabled : {true, false}) {
        for (QWidget *w : leaves)
            w->setEnabled(enabled);
        ui->actionE_xit->setEnabled(enabled);
        for (int state = 0; state <= 5; ++state) {
            window.setUIState(state);
            for (QWidget *w : leaves)
                QVERIFY2(w->isEnabled() == enabled, qPrintable(w->objectName()));
            QCOMPARE(ui->actionE_xit->isEnabled(), enabled);
            // The containers stay enabled in every state, so the children's flags are not hidden
            // by a disabled parent.
            for (QWidget *w : {static_cast<QWidget *>(ui->menuBar), static_cast<QWidget *>(ui->groupBox),
                               static_cast<QWidget *>(ui->frame_callMsgDevice), ui->centralWidget})
                QVERIFY2(w->isEnabled(), qPrintable(w->objectName()));
            QCOMPARE(ui->label_status->text(), marker);
            // The test never sets the lock, so it keeps its starting checked value through every
            // state.
            QCOMPARE(ui->checkBox_lockcallsign->isChecked(), true);
        }
    }
}

void TestUIStates::unknownState_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("logged");
    // A state outside 0 to 5 prints its number on one line. INT_MIN is printed in full.
    QTest::newRow("6") << 6 << QStringLiteral("Unknown UI state: 6\n");
    QTest::newRow("7") << 7 << QStringLiteral("Unknown UI state: 7\n");
    QTest::newRow("-1") << -1 << QStringLiteral("Unknown UI state: -1\n");
    QTest::newRow("INT_MIN") << INT_MIN << QStringLiteral("Unknown UI state: -2147483648\n");
}

void TestUIStates::unknownState()
{
    QFETCH(int, state);
    QFETCH(QString, logged);

    MainWindow window(nullptr, MainWindow::WithoutWorker);
    // State 3 keeps label_connectedto_value's text, so the marker would vanish if the unknown
    // state emptied it.
    window.setUIState(3);
    MainWindowTestAccess::ui(window)->label_connectedto_value->setText(marker);
    const QStringList before = snapshot(window);

    const QByteArray output = StdoutCapture::of([&] { window.setUIState(state); });
    QCOMPARE(QString::fromLatin1(output), logged);
    // The form is left exactly as it was, yet the stored state becomes the unknown number.
    QCOMPARE(snapshot(window), before);
    QCOMPARE(int(MainWindowTestAccess::uiState(window)), state);
}

void TestUIStates::workerSetsState()
{
    MainWindow window(nullptr, MainWindow::WithoutWorker);
    Ui_MainWindowClass *const ui = MainWindowTestAccess::ui(window);
    window.setUIState(3);
    // The worker's request arrives queued.
    QMetaObject::invokeMethod(&window, "setUIStateSlot", Qt::QueuedConnection, Q_ARG(int, 4));
    QCOMPARE(int(MainWindowTestAccess::uiState(window)), 3);
    QTRY_COMPARE_WITH_TIMEOUT(int(MainWindowTestAccess::uiState(window)), 4, 10000);
    // State 4 disables Help and enables Force disconnect and the timer digits.
    QVERIFY(!ui->menuHelp->isEnabled());
    QVERIFY(ui->pushButton_forcedisconnect->isEnabled());
    QVERIFY(ui->lcdNumber_timer_S1->isEnabled());
}

void TestUIStates::startsInStateZero()
{
    // The form leaves the callsign empty; nothing is restored yet.
    MainWindow window(nullptr, MainWindow::WithoutWorker);
    Ui_MainWindowClass *const ui = MainWindowTestAccess::ui(window);
    QCOMPARE(int(MainWindowTestAccess::uiState(window)), 0);
    QVERIFY(!ui->pushButton_open->isEnabled());
    QVERIFY(ui->label_rxmycall_value->text().isEmpty());
    QVERIFY(ui->label_name_value->text().isEmpty());
}

void TestUIStates::callsignKeystrokes()
{
    MainWindow window(nullptr, MainWindow::WithoutWorker);
    Ui_MainWindowClass *const ui = MainWindowTestAccess::ui(window);
    QLineEdit *callsign = ui->lineEdit_usercall;
    // The frequency field starts filled, so the callsign alone decides between 0 and 1.
    QVERIFY(!ui->lineEdit_frequency->text().isEmpty());

    QList<int> states;
    for (const QChar c : QStringLiteral("W1")) {
        QTest::keyClicks(callsign, QString(c));
        states << MainWindowTestAccess::uiState(window);
    }
    for (int i = 0; i < 2; ++i) {
        QTest::keyClick(callsign, Qt::Key_Backspace);
        states << MainWindowTestAccess::uiState(window);
    }
    QTest::keyClicks(callsign, QStringLiteral("K"));
    states << MainWindowTestAccess::uiState(window);
    // W gives 1, W1 gives 1, one Backspace leaves W and 1, emptying gives 0, and K gives 1 again.
    QCOMPARE(states, (QList<int>{1, 1, 1, 0, 1}));
    QVERIFY(ui->pushButton_open->isEnabled());
    QVERIFY(ui->comboBox_device->isEnabled());
}

void TestUIStates::frequencyKeystrokes()
{
    MainWindow window(nullptr, MainWindow::WithoutWorker);
    Ui_MainWindowClass *const ui = MainWindowTestAccess::ui(window);
    QLineEdit *frequency = ui->lineEdit_frequency;
    ui->lineEdit_usercall->setText(QStringLiteral("W1AW"));
    QCOMPARE(int(MainWindowTestAccess::uiState(window)), 1);

    // Starting at the end makes each Backspace remove the last digit. The nine digits give nine
    // states, and only the last, with the field empty, is 0.
    QTest::keyClick(frequency, Qt::Key_End);
    QList<int> states;
    while (!frequency->text().isEmpty()) {
        QTest::keyClick(frequency, Qt::Key_Backspace);
        states << MainWindowTestAccess::uiState(window);
    }
    QCOMPARE(states, (QList<int>{1, 1, 1, 1, 1, 1, 1, 1, 0}));

    // Typing a frequency never enables Open by itself.
    states.clear();
    for (const QChar c : QStringLiteral("146550000")) {
        QTest::keyClicks(frequency, QString(c));
        states << MainWindowTestAccess::uiState(window);
    }
    // With the callsign still W1AW, every keystroke of the refill leaves state 0, unlike the
    // callsign field, which returns to 1.
    QCOMPARE(states, QList<int>(9, 0));
    QVERIFY(!ui->pushButton_open->isEnabled());
}

void TestUIStates::callsignChangeInAnyState()
{
    MainWindow window(nullptr, MainWindow::WithoutWorker);
    // A callsign change reaches 1 or 0 even from the open states 3 and 5, depending only on
    // whether the text is empty.
    window.setUIState(3);
    MainWindowTestAccess::ui(window)->lineEdit_usercall->setText(QStringLiteral("K1ABC"));
    QCOMPARE(int(MainWindowTestAccess::uiState(window)), 1);
    window.setUIState(5);
    MainWindowTestAccess::ui(window)->lineEdit_usercall->setText(QString());
    QCOMPARE(int(MainWindowTestAccess::uiState(window)), 0);
}

void TestUIStates::frequencyChangeKeepsFilledState()
{
    MainWindow window(nullptr, MainWindow::WithoutWorker);
    Ui_MainWindowClass *const ui = MainWindowTestAccess::ui(window);
    ui->lineEdit_usercall->setText(QStringLiteral("W1AW"));
    window.setUIState(3);
    // A non-empty frequency change leaves state 3 alone, while emptying the field drops to 0.
    ui->lineEdit_frequency->setText(QStringLiteral("440000000"));
    QCOMPARE(int(MainWindowTestAccess::uiState(window)), 3);
    ui->lineEdit_frequency->setText(QString());
    QCOMPARE(int(MainWindowTestAccess::uiState(window)), 0);
}

// QTEST_MAIN supplies main, creating the application object and running every test slot.
QTEST_MAIN(TestUIStates)
#include "tst_uistates.moc"
