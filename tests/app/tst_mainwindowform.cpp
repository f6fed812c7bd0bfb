// The main-window form: object names, classes, parents, rectangles, fonts,
// palettes, ranges, texts, menus, tab order and its fourteen connections.

#include "appfonts.h"
#include "mainwindow.h"
#include "mainwindowtestaccess.h"
#include "powermeterwidget.h"
#include "ui_mainwindow.h"

#include <QApplication>
#include <QFile>
#include <QFontInfo>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QtTest>

namespace {

// Expected family for every row whose monospaced flag is false and for the window itself;
// fontResources also expects the first four registered font files, indices 0 to 3, to report
// exactly this family.
const QString sans = QStringLiteral("Bitstream Vera Sans");
// Expected family for rows with monospaced set, such as the four heard-station values;
// fontResources expects every font file from index 4 onward to report exactly this family.
const QString mono = QStringLiteral("Bitstream Vera Sans Mono");

// Point size 0 stands for the application's default size.
struct WidgetRow
{
    // Used as the data tag in widgets_data and read back with findChild in widgets(), so each name
    // must be unique within the window or the lookup may return another widget.
    const char *name;
    // Compared with metaObject()->className() exactly, so a subclass that declares its own
    // Q_OBJECT would fail its row even though it still is, say, a QLabel.
    const char *className;
    // Object name of the expected parent widget; creationOrder also splits the rows by this value
    // to build the expected child order of frame_callMsgDevice and of centralWidget.
    const char *parent;
    // widgets() compares geometry only when this is not null; QRect() is null, while any row with
    // a real width and height, such as the menu bar's 661 by 27, is checked.
    QRect rect;
    int pointSize;
    bool bold;
    bool monospaced;
    // Expected state of Qt::WA_SetFont, which is set only when a font was set on that widget
    // itself; the two sliders have 12 points but false here, because they inherit the frame's font
    // instead of setting one.
    bool ownFont;
};

// Rows 4 to 50 of the form, in creation order. A null rectangle: placed by the
// main window's layout.
const WidgetRow widgetRows[] = {
    {"centralWidget", "QWidget", "MainWindowClass", QRect(), 0, false, false, false},
    {"groupBox", "QGroupBox", "centralWidget", QRect(9, 9, 607, 281), 12, false, false, true},
    {"frame_callMsgDevice", "QFrame", "groupBox", QRect(17, 25, 581, 250), 12, false, false, false},
    {"label_serial_value", "QLabel", "frame_callMsgDevice", QRect(451, 60, 126, 21), 9, false, false, true},
    {"label_name", "QLabel", "frame_callMsgDevice", QRect(396, 40, 55, 21), 9, false, false, true},
    {"label_txDevice", "QLabel", "frame_callMsgDevice", QRect(3, 45, 101, 31), 11, false, false, true},
    {"lineEdit_usercall", "QLineEdit", "frame_callMsgDevice", QRect(128, 5, 113, 24), 12, false, false, true},
    {"label_usercall", "QLabel", "frame_callMsgDevice", QRect(3, 5, 125, 24), 11, false, false, true},
    {"pushButton_open", "QPushButton", "frame_callMsgDevice", QRect(262, 45, 91, 31), 12, false, false, true},
    {"label_name_value", "QLabel", "frame_callMsgDevice", QRect(451, 40, 126, 21), 9, false, false, true},
    {"comboBox_device", "QComboBox", "frame_callMsgDevice", QRect(105, 45, 151, 31), 11, false, false, true},
    {"label_serial", "QLabel", "frame_callMsgDevice", QRect(396, 60, 55, 21), 9, false, false, true},
    {"label_rxmycall", "QLabel", "frame_callMsgDevice", QRect(2, 100, 41, 21), 12, true, false, true},
    {"label_rxmycall_value", "QLabel", "frame_callMsgDevice", QRect(43, 100, 141, 21), 12, true, true, true},
    {"label_rxurcall", "QLabel", "frame_callMsgDevice", QRect(184, 100, 31, 21), 12, true, false, true},
    {"label_rxurcall_value", "QLabel", "frame_callMsgDevice", QRect(215, 100, 101, 21), 12, true, true, true},
    {"label_rxrpt1", "QLabel", "frame_callMsgDevice", QRect(316, 100, 31, 21), 12, true, false, true},
    {"label_rxrpt1_value", "QLabel", "frame_callMsgDevice", QRect(347, 100, 101, 21), 12, true, true, true},
    {"label_rxrpt2", "QLabel", "frame_callMsgDevice", QRect(448, 100, 31, 21), 12, true, false, true},
    {"label_rxrpt2_value", "QLabel", "frame_callMsgDevice", QRect(479, 100, 101, 21), 12, true, true, true},
    {"label_connectedto", "QLabel", "frame_callMsgDevice", QRect(3, 130, 121, 21), 11, true, false, true},
    {"label_connectedto_value", "QLabel", "frame_callMsgDevice", QRect(127, 130, 171, 21), 12, false, false, true},
    {"lineEdit_frequency", "QLineEdit", "frame_callMsgDevice", QRect(471, 5, 106, 24), 12, false, false, true},
    {"label_frequency", "QLabel", "frame_callMsgDevice", QRect(348, 5, 121, 24), 11, false, false, true},
    {"horizontalSlider_txpower", "QSlider", "frame_callMsgDevice", QRect(64, 165, 136, 21), 12, false, false, false},
    {"horizontalSlider_squelch", "QSlider", "frame_callMsgDevice", QRect(365, 165, 136, 21), 12, false, false, false},
    {"label_txpower", "QLabel", "frame_callMsgDevice", QRect(3, 165, 61, 21), 12, false, false, false},
    {"label_squelch", "QLabel", "frame_callMsgDevice", QRect(292, 165, 71, 21), 12, false, false, false},
    {"label_txpower_value", "QLabel", "frame_callMsgDevice", QRect(200, 165, 61, 21), 9, false, false, true},
    {"label_squelch_value", "QLabel", "frame_callMsgDevice", QRect(501, 165, 71, 21), 9, false, false, true},
    {"frame_smeter", "QFrame", "frame_callMsgDevice", QRect(365, 185, 136, 21), 12, false, false, false},
    {"label_rxpower_value", "QLabel", "frame_callMsgDevice", QRect(501, 185, 71, 21), 9, false, false, true},
    {"checkBox_lockcallsign", "QCheckBox", "frame_callMsgDevice", QRect(247, 5, 95, 24), 8, false, false, true},
    {"pushButton_record", "QPushButton", "frame_callMsgDevice", QRect(3, 215, 121, 27), 10, false, false, true},
    {"pushButton_playback", "QPushButton", "frame_callMsgDevice", QRect(130, 215, 121, 27), 10, false, false, true},
    {"pushButton_forcedisconnect", "QPushButton", "frame_callMsgDevice", QRect(305, 130, 131, 26), 10, false, false, true},
    {"pushButton_skiptonext", "QPushButton", "frame_callMsgDevice", QRect(257, 215, 141, 27), 10, false, false, true},
    {"label_colonmin", "QLabel", "centralWidget", QRect(569, 295, 5, 21), 0, true, false, true},
    {"label_status", "QLabel", "centralWidget", QRect(25, 295, 476, 42), 12, false, false, true},
    {"lcdNumber_timer_H1", "QLCDNumber", "centralWidget", QRect(527, 295, 12, 21), 0, false, false, false},
    {"lcdNumber_timer_M10", "QLCDNumber", "centralWidget", QRect(541, 295, 21, 21), 0, false, false, false},
    {"lcdNumber_timer_M1", "QLCDNumber", "centralWidget", QRect(554, 295, 14, 21), 0, false, false, false},
    {"label_colonhour", "QLabel", "centralWidget", QRect(539, 295, 16, 21), 0, true, false, true},
    {"lcdNumber_timer_H10", "QLCDNumber", "centralWidget", QRect(517, 295, 12, 21), 0, false, false, false},
    {"lcdNumber_timer_S1", "QLCDNumber", "centralWidget", QRect(585, 295, 12, 21), 0, false, false, false},
    {"lcdNumber_timer_S10", "QLCDNumber", "centralWidget", QRect(575, 295, 12, 21), 0, false, false, false},
    {"menuBar", "QMenuBar", "MainWindowClass", QRect(0, 0, 661, 27), 11, false, false, true},
};

// A window with the fourteen slots, recording every call, to see the form's
// wiring on its own.
class FormHost : public QMainWindow
{
    Q_OBJECT
public:
    // Each slot appends its own name, plus its argument after a space where it has one, so
    // connections() can compare the complete sequence in order; setting the power slider to 5, for
    // example, appends "txPowerChanged 5".
    QStringList calls;

public slots:
    void openButtonClicked() { calls << QStringLiteral("openButtonClicked"); }
    void aboutClicked() { calls << QStringLiteral("aboutClicked"); }
    void exitClicked() { calls << QStringLiteral("exitClicked"); }
    // Typing Qt::Key_W with no modifier into the empty field produces the lowercase text "w", so
    // this slot records "userCallsignChanged w".
    void userCallsignChanged(QString text) { calls << QStringLiteral("userCallsignChanged ") + text; }
    void userCallsignEditingFinished() { calls << QStringLiteral("userCallsignEditingFinished"); }
    void frequencyChanged(QString text) { calls << QStringLiteral("frequencyChanged ") + text; }
    void frequencyEditingFinished() { calls << QStringLiteral("frequencyEditingFinished"); }
    void txPowerChanged(int level) { calls << QStringLiteral("txPowerChanged %1").arg(level); }
    void squelchChanged(int level) { calls << QStringLiteral("squelchChanged %1").arg(level); }
    void lockCallsignClicked(bool checked)
    {
        // The bool is formatted as a number, so unchecking the box records "lockCallsignClicked
        // 0".
        calls << QStringLiteral("lockCallsignClicked %1").arg(checked);
    }
    void skipToNextKeyupClicked() { calls << QStringLiteral("skipToNextKeyupClicked"); }
    void forceDisconnectClicked() { calls << QStringLiteral("forceDisconnectClicked"); }
    void recordDVRecFileClicked() { calls << QStringLiteral("recordDVRecFileClicked"); }
    void playDVRecFileClicked() { calls << QStringLiteral("playDVRecFileClicked"); }
};

// Reads the colour of the brush the widget's resolved palette holds for one group and role,
// whether that palette was set on the widget or inherited; palettes() uses it for every colour
// comparison.
QColor brushColour(const QWidget *widget, QPalette::ColorGroup group, QPalette::ColorRole role)
{
    return widget->palette().brush(group, role).color();
}

} // namespace

// Qt Test runs each private slot as a test function in declaration order, calling initTestCase
// once first and feeding each *_data function's rows to the function of the same name without that
// suffix.
class TestMainWindowForm : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void fontResources();
    void widgets_data();
    void widgets();
    void creationOrder();
    void window();
    void layoutRows();
    void palettes();
    void settings();
    void texts();
    void plainTextLabels();
    void menus();
    void tabOrder();
    void connections();
    void keepsExistingObjectName();
    void fieldLengthLimits();
    void sliderClamping();
    void mainWindowConnectsEverySlot();
    void meterPlacement();
    void statusLineShowsFailuresWhole_data();
    void statusLineShowsFailuresWhole();

private:
    // Ids from registerAppFonts, kept in the order of appFontFiles so fontResources can match them
    // by index; a negative id means that file did not load.
    QList<int> fontIds;
};

// Runs once before all other tests, so the fonts are registered before any window is built and
// later tests can expect QFontInfo to resolve the exact families.
void TestMainWindowForm::initTestCase()
{
    fontIds = registerAppFonts();
}

void TestMainWindowForm::fontResources()
{
    const QStringList files = appFontFiles();
    // Exactly eight fonts must be registered before the per-file checks below run.
    QCOMPARE(fontIds.size(), 8);
    for (int i = 0; i < files.size(); ++i) {
        // Each file must exist in the resource tree under the fonts folder and load with a
        // non-negative id; the file name is the failure message.
        QVERIFY2(QFile::exists(QStringLiteral(":/tarnwickresources/fonts/") + files[i]),
                 qPrintable(files[i]));
        QVERIFY2(fontIds[i] >= 0, qPrintable(files[i]));
        const QStringList families = QFontDatabase::applicationFontFamilies(fontIds[i]);
        // Each file must yield exactly one family: for example i = 2 expects just the sans family
        // and i = 5 just the mono family.
        QCOMPARE(families, QStringList(i < 4 ? sans : mono));
    }
}

// One row per widgetRows entry, tagged with its object name; the name is not a column because
// widgets() recovers it through currentDataTag.
void TestMainWindowForm::widgets_data()
{
    QTest::addColumn<QString>("className");
    QTest::addColumn<QString>("parent");
    QTest::addColumn<QRect>("rect");
    QTest::addColumn<int>("pointSize");
    QTest::addColumn<bool>("bold");
    QTest::addColumn<bool>("monospaced");
    QTest::addColumn<bool>("ownFont");
    for (const WidgetRow &row : widgetRows)
        QTest::newRow(row.name) << QString::fromLatin1(row.className) << QString::fromLatin1(row.parent)
                                << row.rect << row.pointSize << row.bold << row.monospaced
                                << row.ownFont;
}

void TestMainWindowForm::widgets()
{
    QFETCH(QString, className);
    QFETCH(QString, parent);
    QFETCH(QRect, rect);
    QFETCH(int, pointSize);
    QFETCH(bool, bold);
    QFETCH(bool, monospaced);
    QFETCH(bool, ownFont);

    // Each data row builds its own window, so no row can see changes another row made.
    MainWindow window(nullptr, MainWindow::WithoutWorker);
    const QString name = QString::fromLatin1(QTest::currentDataTag());
    // findChild searches the whole object tree recursively, so both the menu bar and labels nested
    // two frames deep are found by name alone.
    QWidget *widget = window.findChild<QWidget *>(name);
    QVERIFY(widget);
    QCOMPARE(QString::fromLatin1(widget->metaObject()->className()), className);
    QVERIFY(widget->parentWidget());
    QCOMPARE(widget->parentWidget()->objectName(), parent);
    // Skipped for the central widget, whose rectangle is set by the main window's layout rather
    // than fixed.
    if (!rect.isNull())
        QCOMPARE(widget->geometry(), rect);

    // A row size of 0 means the application default; label_colonmin, for example, must then match
    // QApplication::font().pointSize().
    const int expectedSize = pointSize ? pointSize : QApplication::font().pointSize();
    QCOMPARE(widget->font().pointSize(), expectedSize);
    QCOMPARE(widget->font().bold(), bold);
    QCOMPARE(widget->font().family(), monospaced ? mono : sans);
    // The font really found, not a substitute.
    QCOMPARE(QFontInfo(widget->font()).family(), monospaced ? mono : sans);
    // Distinguishes fonts set on the widget from inherited ones even when the size, weight and
    // family all match.
    QCOMPARE(widget->testAttribute(Qt::WA_SetFont), ownFont);
}

// QObject::children() lists children in the order they were added, which raise() or lower() would
// reorder, so any later raise or lower in the form would break this comparison.
void TestMainWindowForm::creationOrder()
{
    MainWindow window(nullptr, MainWindow::WithoutWorker);
    QStringList frameOrder;
    QStringList centralOrder;
    for (const WidgetRow &row : widgetRows) {
        // Rows parented to groupBox or to MainWindowClass go into neither list, so only the two
        // containers with many children are checked.
        if (qstrcmp(row.parent, "frame_callMsgDevice") == 0)
            frameOrder << QString::fromLatin1(row.name);
        else if (qstrcmp(row.parent, "centralWidget") == 0)
            centralOrder << QString::fromLatin1(row.name);
    }
    // Non-widget children, such as layouts, are skipped so that only widgets are compared with the
    // table.
    auto childNames = [](QObject *parent) {
        QStringList names;
        for (QObject *child : parent->children())
            if (child->isWidgetType())
                names << child->objectName();
        return names;
    };
    QCOMPARE(childNames(MainWindowTestAccess::ui(window)->frame_callMsgDevice), frameOrder);
    QCOMPARE(childNames(MainWindowTestAccess::ui(window)->centralWidget), centralOrder);
}

void TestMainWindowForm::window()
{
    MainWindow window(nullptr, MainWindow::WithoutWorker);
    Ui_MainWindowClass *const ui = MainWindowTestAccess::ui(window);
    QCOMPARE(window.objectName(), QStringLiteral("MainWindowClass"));
    // Expected window size 627 by 370; the same size is checked again after the window is shown,
    // at the end of this test.
    QCOMPARE(window.size(), QSize(627, 370));
    QCOMPARE(window.minimumSize(), QSize(0, 0));
    QCOMPARE(window.maximumSize(), QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
    QVERIFY(window.styleSheet().isEmpty());
    // The form's title "MainWindow" is replaced by the window's own.
    QCOMPARE(window.windowTitle(), QStringLiteral("Tarnwick 1.02"));
    QCOMPARE(window.font().family(), sans);
    QCOMPARE(window.font().pointSize(), QApplication::font().pointSize());
    QCOMPARE(window.centralWidget(), ui->centralWidget);
    QCOMPARE(window.menuBar(), ui->menuBar);
    // The central widget may never become wider than the window's default width of 627.
    QCOMPARE(ui->centralWidget->maximumWidth(), 627);
    QCOMPARE(ui->menuBar->minimumSize(), QSize(661, 27));

    // These four containers must expand in both directions.
    const QWidget *expanding[] = {&window, ui->centralWidget, ui->groupBox, ui->frame_callMsgDevice};
    for (const QWidget *w : expanding) {
        QCOMPARE(w->sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
        QCOMPARE(w->sizePolicy().verticalPolicy(), QSizePolicy::Expanding);
    }
    // The clock digits, colons, status line and connected-to value must keep a fixed size in both
    // directions, so the layout cannot stretch or shrink them.
    const QWidget *fixed[] = {ui->label_connectedto_value, ui->label_colonmin,
                              ui->label_status,            ui->label_colonhour,
                              ui->lcdNumber_timer_H10,     ui->lcdNumber_timer_H1,
                              ui->lcdNumber_timer_M10,     ui->lcdNumber_timer_M1,
                              ui->lcdNumber_timer_S10,     ui->lcdNumber_timer_S1};
    for (const QWidget *w : fixed) {
        QCOMPARE(w->sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
        QCOMPARE(w->sizePolicy().verticalPolicy(), QSizePolicy::Fixed);
    }

    // After showing and exposure the size must still be 627 by 370, so nothing in the layout may
    // resize the window once it is on screen.
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCOMPARE(window.size(), QSize(627, 370));
}

// The rows that the rectangles above follow: every control inside the frame,
// each heard-station caption directly left of its value, the meter directly
// below the squelch slider and the received level below the squelch value.
void TestMainWindowForm::layoutRows()
{
    MainWindow window(nullptr, MainWindow::WithoutWorker);
    Ui_MainWindowClass *ui = MainWindowTestAccess::ui(window);
    // Child geometry is relative to the parent, so the frame's area is taken from (0, 0) rather
    // than from its own position.
    const QRect frameArea(QPoint(0, 0), ui->frame_callMsgDevice->size());
    // Only direct widget children are tested; the meter inside frame_smeter is covered by
    // meterPlacement instead.
    for (QObject *child : ui->frame_callMsgDevice->children())
        if (QWidget *w = qobject_cast<QWidget *>(child))
            QVERIFY2(frameArea.contains(w->geometry()), qPrintable(w->objectName()));

    // Every widget in a row must share the top y, and each must start strictly after the previous
    // one's right edge; right() is x + width - 1, so touching is allowed: label_usercall ends at 3
    // + 125 - 1 = 127 and lineEdit_usercall starts at 128.
    auto leftToRight = [](const QList<QWidget *> &row, int y) {
        for (int i = 0; i < row.size(); ++i) {
            QVERIFY2(row[i]->y() == y, qPrintable(row[i]->objectName()));
            if (i > 0)
                QVERIFY2(row[i - 1]->geometry().right() < row[i]->x(), qPrintable(row[i]->objectName()));
        }
    };
    leftToRight({ui->label_usercall, ui->lineEdit_usercall, ui->checkBox_lockcallsign,
                 ui->label_frequency, ui->lineEdit_frequency}, 5);
    leftToRight({ui->label_txDevice, ui->comboBox_device, ui->pushButton_open}, 45);
    QCOMPARE(ui->comboBox_device->height(), 31);
    QCOMPARE(ui->pushButton_open->height(), 31);
    QCOMPARE(ui->label_name->y(), 40);
    QCOMPARE(ui->label_serial->y(), 60);
    // label_serial_value starts at y 60 and is 21 high, so its bottom() is 80 and the first row
    // below it starts at 81.
    QCOMPARE(ui->label_serial_value->geometry().bottom() + 1, 81);
    QVERIFY(ui->pushButton_open->geometry().right() < ui->label_name->x());
    QVERIFY(ui->label_name->geometry().right() < ui->label_name_value->x());
    QVERIFY(ui->label_serial->geometry().right() < ui->label_serial_value->x());

    const QList<QLabel *> heard = {ui->label_rxmycall, ui->label_rxmycall_value,
                                   ui->label_rxurcall, ui->label_rxurcall_value,
                                   ui->label_rxrpt1,   ui->label_rxrpt1_value,
                                   ui->label_rxrpt2,   ui->label_rxrpt2_value};
    // Widths in the same order as heard: caption, value, caption, value, and so on.
    const int widths[] = {41, 141, 31, 101, 31, 101, 31, 101};
    for (int i = 0; i < heard.size(); ++i) {
        QCOMPARE(heard[i]->y(), 100);
        QCOMPARE(heard[i]->width(), widths[i]);
        // Odd indices are values that must start exactly one pixel after their caption ends, e.g.
        // label_rxmycall 2 + 41 - 1 = 42, then 43 for its value; even indices only need a gap
        // after the previous value, e.g. 183 < 184.
        if (i % 2 == 1)
            QCOMPARE(heard[i - 1]->geometry().right() + 1, heard[i]->x());
        else if (i > 0)
            QVERIFY(heard[i - 1]->geometry().right() < heard[i]->x());
    }

    leftToRight({ui->label_connectedto, ui->label_connectedto_value, ui->pushButton_forcedisconnect}, 130);
    leftToRight({ui->label_txpower, ui->horizontalSlider_txpower, ui->label_txpower_value,
                 ui->label_squelch, ui->horizontalSlider_squelch, ui->label_squelch_value}, 165);
    leftToRight({ui->pushButton_record, ui->pushButton_playback, ui->pushButton_skiptonext}, 215);

    // The meter frame takes the slider's horizontal span so the level lines up under the squelch
    // range.
    QCOMPARE(ui->frame_smeter->x(), ui->horizontalSlider_squelch->x());
    QCOMPARE(ui->frame_smeter->width(), ui->horizontalSlider_squelch->width());
    QCOMPARE(ui->frame_smeter->y(), 185);
    QCOMPARE(ui->label_rxpower_value->x(), ui->label_squelch_value->x());
    QCOMPARE(ui->label_rxpower_value->width(), ui->label_squelch_value->width());
    QCOMPARE(ui->label_rxpower_value->y(), 185);
}

void TestMainWindowForm::palettes()
{
    MainWindow window(nullptr, MainWindow::WithoutWorker);
    Ui_MainWindowClass *ui = MainWindowTestAccess::ui(window);
    // Expected colours compared by RGB value; every red widget also needs the grey in the Disabled
    // group.
    const QColor red(170, 0, 0);
    const QColor grey(106, 104, 100);
    const QColor green(0, 165, 38);

    const QList<QWidget *> redText = {ui->label_rxmycall_value, ui->label_rxurcall_value,
                                      ui->label_rxrpt1_value, ui->label_rxrpt2_value};
    // These two also need the Text role, not only WindowText, so both roles are checked for them.
    const QList<QWidget *> redFieldText = {ui->label_connectedto_value, ui->label_status};
    for (QWidget *w : redText + redFieldText) {
        QCOMPARE(brushColour(w, QPalette::Active, QPalette::WindowText), red);
        QCOMPARE(brushColour(w, QPalette::Inactive, QPalette::WindowText), red);
        QCOMPARE(brushColour(w, QPalette::Disabled, QPalette::WindowText), grey);
    }
    for (QWidget *w : redFieldText) {
        QCOMPARE(brushColour(w, QPalette::Active, QPalette::Text), red);
        QCOMPARE(brushColour(w, QPalette::Inactive, QPalette::Text), red);
        QCOMPARE(brushColour(w, QPalette::Disabled, QPalette::Text), grey);
    }
    const QList<QWidget *> greenText = {ui->label_colonmin,      ui->label_colonhour,
                                        ui->lcdNumber_timer_H10, ui->lcdNumber_timer_H1,
                                        ui->lcdNumber_timer_M10, ui->lcdNumber_timer_M1,
                                        ui->lcdNumber_timer_S10, ui->lcdNumber_timer_S1};
    for (QWidget *w : greenText)
        for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
            QCOMPARE(brushColour(w, group, QPalette::WindowText), green);
            // The brush must be a solid pattern, not only the right colour.
            QCOMPARE(w->palette().brush(group, QPalette::WindowText).style(), Qt::SolidPattern);
        }
    // Captions keep the ordinary palette.
    QVERIFY(!ui->label_rxmycall->testAttribute(Qt::WA_SetPalette));
    QVERIFY(!ui->label_connectedto->testAttribute(Qt::WA_SetPalette));
}

void TestMainWindowForm::settings()
{
    MainWindow window(nullptr, MainWindow::WithoutWorker);
    Ui_MainWindowClass *ui = MainWindowTestAccess::ui(window);

    // Both frames have no visible frame but keep the Raised shadow value.
    for (QFrame *frame : {ui->frame_callMsgDevice, ui->frame_smeter}) {
        QCOMPARE(frame->frameShape(), QFrame::NoFrame);
        QCOMPARE(frame->frameShadow(), QFrame::Raised);
    }
    QVERIFY(!ui->pushButton_open->isCheckable());
    // Input limits of eight callsign characters and nine frequency digits; fieldLengthLimits shows
    // the truncation these cause.
    QCOMPARE(ui->lineEdit_usercall->maxLength(), 8);
    QCOMPARE(ui->lineEdit_frequency->maxLength(), 9);
    QVERIFY(ui->checkBox_lockcallsign->isChecked());

    QSlider *power = ui->horizontalSlider_txpower;
    QCOMPARE(power->orientation(), Qt::Horizontal);
    // Power range -12 to 10; sliderClamping shows values outside it being clamped.
    QCOMPARE(power->minimum(), -12);
    QCOMPARE(power->maximum(), 10);
    // The default power 13 is restored and clamped.
    QCOMPARE(power->value(), 10);
    QCOMPARE(power->tickPosition(), QSlider::NoTicks);
    QSlider *squelch = ui->horizontalSlider_squelch;
    QCOMPARE(squelch->orientation(), Qt::Horizontal);
    // Squelch range -128 to -45 with -80 as the starting value.
    QCOMPARE(squelch->minimum(), -128);
    QCOMPARE(squelch->maximum(), -45);
    QCOMPARE(squelch->value(), -80);
    // Neither direction is inverted, so moving right always raises the squelch value.
    QVERIFY(!squelch->invertedAppearance());
    QVERIFY(!squelch->invertedControls());
    QCOMPARE(squelch->tickPosition(), QSlider::NoTicks);

    for (QLabel *label : {ui->label_rxmycall, ui->label_rxmycall_value, ui->label_rxurcall,
                          ui->label_rxurcall_value, ui->label_rxrpt1, ui->label_rxrpt1_value,
                          ui->label_rxrpt2, ui->label_rxrpt2_value})
        QCOMPARE(label->alignment(), Qt::AlignCenter);
    // Right-aligned and vertically centred so the dBm values line up at their right edge.
    for (QLabel *label : {ui->label_txpower_value, ui->label_squelch_value, ui->label_rxpower_value})
        QCOMPARE(label->alignment(), Qt::AlignRight | Qt::AlignTrailing | Qt::AlignVCenter);

    for (QLCDNumber *digit : {ui->lcdNumber_timer_H10, ui->lcdNumber_timer_H1, ui->lcdNumber_timer_M10,
                              ui->lcdNumber_timer_M1, ui->lcdNumber_timer_S10, ui->lcdNumber_timer_S1}) {
        // Each digit shows a single flat figure starting at 0; checkOverflow(9) being false means
        // any single decimal digit fits.
        QCOMPARE(digit->digitCount(), 1);
        QCOMPARE(digit->segmentStyle(), QLCDNumber::Flat);
        QCOMPARE(digit->frameShape(), QFrame::NoFrame);
        QVERIFY(!digit->smallDecimalPoint());
        QCOMPARE(digit->intValue(), 0);
        QVERIFY(!digit->checkOverflow(9));
    }
    // The two colons differ: only the minute colon fills its background, while the hour colon must
    // still be enabled.
    QVERIFY(ui->label_colonmin->autoFillBackground());
    QVERIFY(!ui->label_colonhour->autoFillBackground());
    QVERIFY(ui->label_colonhour->isEnabled());
}

void TestMainWindowForm::texts()
{
    // The form's own texts, before any window sets its values.
    FormHost host;
    // The form is set up on a bare FormHost so that MainWindow's constructor never changes these
    // texts; FormHost provides slots with the form's names for its connections to reach.
    Ui_MainWindowClass form;
    form.setupUi(&host);

    const QList<QPair<QLabel *, const char *>> labels = {
        {form.label_serial_value, "XXXXXXXX"},
        {form.label_name, "Name:"},
        {form.label_txDevice, "Ruxa Device:"},
        {form.label_usercall, "Station Callsign:"},
        {form.label_name_value, "Ruxa Dongle"},
        {form.label_serial, "Serial #:"},
        {form.label_rxmycall, "MY:"},
        {form.label_rxmycall_value, "WWWWWWWW/AAAA"},
        {form.label_rxurcall, "UR:"},
        {form.label_rxurcall_value, "WWWWWWWW"},
        {form.label_rxrpt1, "R1:"},
        {form.label_rxrpt1_value, "XXXXXXXX"},
        {form.label_rxrpt2, "R2:"},
        {form.label_rxrpt2_value, "XXXXXXXX"},
        {form.label_connectedto, "Connected to:"},
        {form.label_connectedto_value, "ZZZZZZZZ"},
        {form.label_frequency, "Frequency (Hz):"},
        {form.label_txpower, "Power:"},
        {form.label_squelch, "Squelch:"},
        {form.label_txpower_value, "-12 dBm"},
        {form.label_squelch_value, "-128 dBm"},
        {form.label_rxpower_value, "-128 dBm"},
        {form.label_colonmin, ":"},
        {form.label_status, "Status Text 34567890123456789012345678901234567890"},
        {form.label_colonhour, ":"},
    };
    // Each label's text must match exactly, decoded as Latin-1.
    for (const auto &label : labels)
        QCOMPARE(label.first->text(), QString::fromLatin1(label.second));

    // On a bare host the form's own title remains, unlike window(), where MainWindow replaces it.
    QCOMPARE(host.windowTitle(), QStringLiteral("MainWindow"));
    QCOMPARE(form.groupBox->title(), QStringLiteral("Tarnwick"));
    QCOMPARE(form.lineEdit_usercall->text(), QString());
    QCOMPARE(form.lineEdit_frequency->text(), QStringLiteral("145555555"));
    QCOMPARE(form.pushButton_open->text(), QStringLiteral("Open"));
    QCOMPARE(form.pushButton_record->text(), QStringLiteral("Record"));
    QCOMPARE(form.pushButton_playback->text(), QStringLiteral("Playback"));
    QCOMPARE(form.pushButton_forcedisconnect->text(), QStringLiteral("Force disconnect"));
    QCOMPARE(form.pushButton_skiptonext->text(), QStringLiteral("Skip to next keyup"));
    QCOMPARE(form.checkBox_lockcallsign->text(), QStringLiteral("lock callsign"));
    QCOMPARE(form.comboBox_device->count(), 0);
    // Only checks that the web site action has some text, not its wording.
    QVERIFY(!form.actionWebSite->text().isEmpty());
}

// The labels that will show text from the radio or the network never
// interpret it as markup.
void TestMainWindowForm::plainTextLabels()
{
    MainWindow window(nullptr, MainWindow::WithoutWorker);
    Ui_MainWindowClass *ui = MainWindowTestAccess::ui(window);
    for (QLabel *label : {ui->label_serial_value, ui->label_name_value, ui->label_rxmycall_value,
                          ui->label_rxurcall_value, ui->label_rxrpt1_value, ui->label_rxrpt2_value,
                          ui->label_connectedto_value, ui->label_status}) {
        // Exactly PlainText is required; the default AutoText would fail here, because it may
        // render text as markup.
        QVERIFY2(label->textFormat() == Qt::PlainText, qPrintable(label->objectName()));
    }
}

void TestMainWindowForm::menus()
{
    MainWindow window(nullptr, MainWindow::WithoutWorker);
    Ui_MainWindowClass *ui = MainWindowTestAccess::ui(window);
    // The menu bar holds exactly two entries, the File then Help menus' own actions, in that
    // order.
    const QList<QAction *> bar = ui->menuBar->actions();
    QCOMPARE(bar.size(), 2);
    QCOMPARE(bar[0], ui->menuFile->menuAction());
    QCOMPARE(bar[1], ui->menuHelp->menuAction());
    QCOMPARE(ui->menuFile->title(), QStringLiteral("File"));
    QCOMPARE(ui->menuHelp->title(), QStringLiteral("Help"));
    QCOMPARE(ui->menuFile->actions(), QList<QAction *>{ui->actionE_xit});
    QCOMPARE(ui->menuHelp->actions(), QList<QAction *>{ui->actionA_bout});
    QCOMPARE(ui->actionE_xit->text(), QStringLiteral("E&xit"));
    QCOMPARE(ui->actionA_bout->text(), QStringLiteral("A&bout..."));
    // The web site action is in no menu or toolbar, unlike the other two.
    QVERIFY(ui->actionWebSite->associatedObjects().isEmpty());

    for (QAction *action : {ui->actionE_xit, ui->actionA_bout, ui->actionWebSite}) {
        // All three actions belong to the window rather than to their menus, have no shortcut, and
        // use an 11 point font.
        QCOMPARE(action->parent(), &window);
        QVERIFY(action->shortcut().isEmpty());
        QCOMPARE(action->font().pointSize(), 11);
    }
    QCOMPARE(ui->menuFile->parent(), ui->menuBar);
    QCOMPARE(ui->menuHelp->parent(), ui->menuBar);
}

void TestMainWindowForm::tabOrder()
{
    MainWindow window(nullptr, MainWindow::WithoutWorker);
    Ui_MainWindowClass *ui = MainWindowTestAccess::ui(window);
    // The next widget that Tab can reach, whether or not it is enabled now.
    auto nextTabStop = [](QWidget *widget) {
        // Walks the focus chain, skipping widgets without Qt::TabFocus, and stops if it returns to
        // the start, so a chain with no other stops yields the widget itself.
        QWidget *next = widget->nextInFocusChain();
        while (next != widget && !(next->focusPolicy() & Qt::TabFocus))
            next = next->nextInFocusChain();
        return next;
    };
    // Tab goes from the callsign field straight to the device list, so the lock checkbox, though
    // placed between them, is not next in this chain.
    QCOMPARE(nextTabStop(ui->lineEdit_usercall), ui->comboBox_device);
    QCOMPARE(nextTabStop(ui->comboBox_device), ui->pushButton_open);
}

void TestMainWindowForm::connections()
{
    FormHost host;
    Ui_MainWindowClass form;
    form.setupUi(&host);
    // The form sets its texts and values before it connects anything.
    QVERIFY(host.calls.isEmpty());

    // Each action must call exactly one slot and in this order; triggering Exit only records a
    // call, since FormHost's slot does nothing else.
    form.pushButton_open->click();
    form.actionA_bout->trigger();
    form.actionE_xit->trigger();
    QTest::keyClick(form.lineEdit_usercall, Qt::Key_W);
    // Return ends the edit; Enter below is the keypad key and must also finish editing the
    // frequency field.
    QTest::keyClick(form.lineEdit_usercall, Qt::Key_Return);
    // setText emits textChanged but not textEdited, so recording "frequencyChanged 146550000"
    // shows the slot is wired to a signal that setText emits.
    form.lineEdit_frequency->setText(QStringLiteral("146550000"));
    QTest::keyClick(form.lineEdit_frequency, Qt::Key_Enter);
    form.horizontalSlider_txpower->setValue(5);
    form.horizontalSlider_squelch->setValue(-70);
    // The checkbox starts checked and setChecked(false) emits toggled but not clicked, so the
    // expected "lockCallsignClicked 0" shows the slot is wired to a signal setChecked emits.
    form.checkBox_lockcallsign->setChecked(false);
    form.pushButton_skiptonext->click();
    form.pushButton_forcedisconnect->click();
    form.pushButton_record->click();
    form.pushButton_playback->click();

    const QStringList expected = {
        QStringLiteral("openButtonClicked"),
        QStringLiteral("aboutClicked"),
        QStringLiteral("exitClicked"),
        QStringLiteral("userCallsignChanged w"),
        QStringLiteral("userCallsignEditingFinished"),
        QStringLiteral("frequencyChanged 146550000"),
        QStringLiteral("frequencyEditingFinished"),
        QStringLiteral("txPowerChanged 5"),
        QStringLiteral("squelchChanged -70"),
        QStringLiteral("lockCallsignClicked 0"),
        QStringLiteral("skipToNextKeyupClicked"),
        QStringLiteral("forceDisconnectClicked"),
        QStringLiteral("recordDVRecFileClicked"),
        QStringLiteral("playDVRecFileClicked"),
    };
    QCOMPARE(host.calls, expected);
}

// setupUi must keep a name the host already has and set "MainWindowClass" only on an unnamed host.
void TestMainWindowForm::keepsExistingObjectName()
{
    FormHost host;
    host.setObjectName(QStringLiteral("host"));
    Ui_MainWindowClass form;
    form.setupUi(&host);
    QCOMPARE(host.objectName(), QStringLiteral("host"));
}

void TestMainWindowForm::fieldLengthLimits()
{
    MainWindow window(nullptr, MainWindow::WithoutWorker);
    Ui_MainWindowClass *ui = MainWindowTestAccess::ui(window);
    // setText cuts text to maxLength: the ten letters become their first eight, "ABCDEFGH".
    ui->lineEdit_usercall->setText(QStringLiteral("ABCDEFGHIJ"));
    QCOMPARE(ui->lineEdit_usercall->text(), QStringLiteral("ABCDEFGH"));
    // The ten-digit value keeps only its first nine digits, 146550000.
    ui->lineEdit_frequency->setText(QStringLiteral("1465500001"));
    QCOMPARE(ui->lineEdit_frequency->text(), QStringLiteral("146550000"));

    ui->lineEdit_usercall->clear();
    // Typing stops being accepted after the eighth character, so "KD0ABCDEFG" becomes "KD0ABCDE";
    // keyClicks types each character as it is, so case is kept.
    QTest::keyClicks(ui->lineEdit_usercall, QStringLiteral("KD0ABCDEFG"));
    QCOMPARE(ui->lineEdit_usercall->text(), QStringLiteral("KD0ABCDE"));
    ui->lineEdit_frequency->clear();
    // Eleven typed digits leave the first nine, 440123456.
    QTest::keyClicks(ui->lineEdit_frequency, QStringLiteral("44012345678"));
    QCOMPARE(ui->lineEdit_frequency->text(), QStringLiteral("440123456"));
}

void TestMainWindowForm::sliderClamping()
{
    MainWindow window(nullptr, MainWindow::WithoutWorker);
    Ui_MainWindowClass *const ui = MainWindowTestAccess::ui(window);
    // setValue clamps into the range: 13 becomes the maximum 10 and -20 becomes the minimum -12.
    ui->horizontalSlider_txpower->setValue(13);
    QCOMPARE(ui->horizontalSlider_txpower->value(), 10);
    ui->horizontalSlider_txpower->setValue(-20);
    QCOMPARE(ui->horizontalSlider_txpower->value(), -12);
    // For squelch, -20 is above the maximum and becomes -45, while -200 becomes -128.
    ui->horizontalSlider_squelch->setValue(-20);
    QCOMPARE(ui->horizontalSlider_squelch->value(), -45);
    ui->horizontalSlider_squelch->setValue(-200);
    QCOMPARE(ui->horizontalSlider_squelch->value(), -128);
}

// Every one of the fourteen connections finds its slot on the real window.
void TestMainWindowForm::mainWindowConnectsEverySlot()
{
    // Set before the window is built, so any QObject::connect warning during construction, such as
    // a missing slot, fails the test.
    QTest::failOnWarning(QRegularExpression(QStringLiteral("QObject::connect")));
    MainWindow window(nullptr, MainWindow::WithoutWorker);
    const QMetaObject *meta = window.metaObject();
    // Slot signatures in normalized form, as indexOfSlot requires; "userCallsignChanged(QString)"
    // would be found, but "userCallsignChanged(const QString &)" would not.
    const char *slotNames[] = {
        "openButtonClicked()",        "aboutClicked()",
        "exitClicked()",              "userCallsignChanged(QString)",
        "userCallsignEditingFinished()", "frequencyChanged(QString)",
        "frequencyEditingFinished()", "txPowerChanged(int)",
        "squelchChanged(int)",        "lockCallsignClicked(bool)",
        "skipToNextKeyupClicked()",   "forceDisconnectClicked()",
        "recordDVRecFileClicked()",   "playDVRecFileClicked()",
    };
    for (const char *slot : slotNames)
        QVERIFY2(meta->indexOfSlot(slot) >= 0, slot);
}

void TestMainWindowForm::meterPlacement()
{
    MainWindow window(nullptr, MainWindow::WithoutWorker);
    // The meter must exist and fill frame_smeter exactly: fixed at 136 by 21, the frame's size in
    // widgetRows, and placed at (0, 0).
    PowerMeterWidget *meter = MainWindowTestAccess::powerMeter(window);
    QVERIFY(meter);
    QCOMPARE(meter->parentWidget(), MainWindowTestAccess::ui(window)->frame_smeter);
    QCOMPARE(meter->size(), QSize(136, 21));
    QCOMPARE(meter->minimumSize(), QSize(136, 21));
    QCOMPARE(meter->maximumSize(), QSize(136, 21));
    QCOMPARE(meter->baseSize(), QSize(136, 21));
    QCOMPARE(meter->pos(), QPoint(0, 0));
    // The meter uses the Base role for its background but does not fill it automatically.
    QCOMPARE(meter->backgroundRole(), QPalette::Base);
    QVERIFY(!meter->autoFillBackground());
    QCOMPARE(QString::fromLatin1(meter->metaObject()->className()), QStringLiteral("PowerMeterWidget"));
}

void TestMainWindowForm::statusLineShowsFailuresWhole_data()
{
    QTest::addColumn<QString>("text");
    // Each row is one long failure message that must fit whole; the row tag names the kind of
    // failure.
    QTest::newRow("port") << QStringLiteral(
        "Cannot open /dev/ttyUSB0: Permission denied (add your user to the group dialout, then log in again)");
    QTest::newRow("recording file") << QStringLiteral("Cannot open recording file tarnwick.dvrec: Permission denied");
    QTest::newRow("recording stopped")
        << QStringLiteral("Recording stopped: cannot write tarnwick.dvrec: No space left on device");
}

// At the window's default size the status line shows a failure's reason
// whole, beside the clock and inside the window; its tool tip has the text.
void TestMainWindowForm::statusLineShowsFailuresWhole()
{
    QFETCH(QString, text);
    MainWindow window(nullptr, MainWindow::WithoutWorker);
    Ui_MainWindowClass *const ui = MainWindowTestAccess::ui(window);
    // Shown and exposed before the failure is set, so the geometry checked below is the on-screen
    // geometry.
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.showFailure(text);
    QLabel *const status = ui->label_status;
    // Both the label text and its tool tip hold the full message unchanged.
    QCOMPARE(status->text(), text);
    QCOMPARE(status->toolTip(), text);

    const QRect room = status->contentsRect();
    // Bounding box of the wrapped text within the label's contents, using its alignment; on
    // failure the message reads "needed width x height in room width x height".
    const QRect needed =
        status->fontMetrics().boundingRect(room, int(status->alignment()) | Qt::TextWordWrap, text);
    QVERIFY2(room.contains(needed), qPrintable(QStringLiteral("%1x%2 in %3x%4")
                                                   .arg(needed.width())
                                                   .arg(needed.height())
                                                   .arg(room.width())
                                                   .arg(room.height())));
    QVERIFY(status->wordWrap());
    // The height the label needs at its current width must fit within its actual height, so no
    // wrapped line is cut off.
    QVERIFY(status->heightForWidth(status->width()) <= status->height());
    QVERIFY(ui->centralWidget->rect().contains(status->geometry()));
    // The status line must end left of the clock's first digit at x 517, and start below the group
    // box, whose bottom is 9 + 281 - 1 = 289, while the status line starts at y 295.
    QVERIFY(status->geometry().right() < ui->lcdNumber_timer_H10->geometry().left());
    QVERIFY(status->geometry().top() > ui->groupBox->geometry().bottom());
}

// QTEST_MAIN creates the QApplication and runs every test slot; the moc include after it is needed
// because FormHost and TestMainWindowForm declare Q_OBJECT in this source file.
QTEST_MAIN(TestMainWindowForm)
#include "tst_mainwindowform.moc"
