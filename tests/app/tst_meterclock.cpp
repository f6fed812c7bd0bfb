// The received-signal meter (bars by their pixels, the 500 ms gate of the
// level display) and the elapsed-time clock (rules, colours, timer, digits).

#include "mainwindow.h"
#include "mainwindowtestaccess.h"
#include "powermeterwidget.h"
#include "ui_mainwindow.h"

#include <QElapsedTimer>
#include <QImage>
#include <QtTest>

namespace {

const QColor background(Qt::white);
const QColor bar(Qt::red);
const QColor red(170, 0, 0);
const QColor green(0, 165, 38);
const QColor yellow(170, 170, 0);

// Paints the meter over a white background, as its parent would show through.
QImage paintMeter(PowerMeterWidget &meter)
{
    QImage image(meter.size(), QImage::Format_ARGB32);
    image.fill(background);
    meter.render(&image, QPoint(), QRegion(), QWidget::RenderFlags());
    return image;
}

// The nine bars for a meter: left edges, one width, the height of bar 0 and the
// row that every bar ends on; bars rise one pixel a step.
QList<QRect> bars(const QList<int> &lefts, int width, int firstHeight, int bottomRow)
{
    QList<QRect> rects;
    for (int i = 0; i < lefts.size(); ++i) {
        const int height = firstHeight + i;
        rects << QRect(lefts[i], bottomRow - height + 1, width, height);
    }
    return rects;
}

const QList<int> leftsAt136 = {1, 16, 31, 47, 62, 78, 93, 108, 124};

// Compares every pixel: red inside the first lit bars, background elsewhere.
bool meterShows(const QImage &image, const QList<QRect> &allBars, int lit, QString *why)
{
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            bool inside = false;
            for (int i = 0; i < lit && i < allBars.size(); ++i)
                inside = inside || allBars[i].contains(x, y);
            const QColor want = inside ? bar : background;
            if (image.pixelColor(x, y) != want) {
                *why = QStringLiteral("pixel %1,%2 is %3, want %4")
                           .arg(x).arg(y).arg(image.pixelColor(x, y).name(), want.name());
                return false;
            }
        }
    return true;
}

int litBars(MainWindow &window)
{
    const QImage image = paintMeter(*MainWindowTestAccess::powerMeter(window));
    const QList<QRect> all = bars(leftsAt136, 7, 5, 17);
    int lit = 0;
    for (const QRect &r : all)
        if (image.pixelColor(r.center()) == bar)
            ++lit;
    return lit;
}

QList<int> digits(MainWindow &window)
{
    Ui_MainWindowClass *ui = MainWindowTestAccess::ui(window);
    return {ui->lcdNumber_timer_H10->intValue(), ui->lcdNumber_timer_H1->intValue(),
            ui->lcdNumber_timer_M10->intValue(), ui->lcdNumber_timer_M1->intValue(),
            ui->lcdNumber_timer_S10->intValue(), ui->lcdNumber_timer_S1->intValue()};
}

QList<QLCDNumber *> digitWidgets(MainWindow &window)
{
    Ui_MainWindowClass *ui = MainWindowTestAccess::ui(window);
    return {ui->lcdNumber_timer_H10, ui->lcdNumber_timer_H1, ui->lcdNumber_timer_M10,
            ui->lcdNumber_timer_M1,  ui->lcdNumber_timer_S10, ui->lcdNumber_timer_S1};
}

void waitAtLeast(const QElapsedTimer &timer, qint64 ms)
{
    while (timer.elapsed() < ms)
        QTest::qWait(20);
}

// When the level label changed, on the clock given: looked at as each gate
// timer's time-out has run the window's slot (connected after the window's
// own), so the time is the one at which the level was set, not the time a
// later poll saw it.
class LevelShownTimes : public QObject
{
public:
    LevelShownTimes(QTimer &gate, QLabel *label, const QElapsedTimer &clock)
        : label(label), clock(clock), last(label->text())
    {
        connect(&gate, &QTimer::timeout, this, [this] {
            if (this->label->text() != last) {
                last = this->label->text();
                shown << qMakePair(last, this->clock.nsecsElapsed());
            }
        });
    }
    // The time (ns on the clock) at which the label came to show text; -1: never.
    qint64 at(const QString &text) const
    {
        for (const auto &s : shown)
            if (s.first == text)
                return s.second;
        return -1;
    }

private:
    QLabel *label;
    const QElapsedTimer &clock;
    QString last;
    QList<QPair<QString, qint64>> shown;
};

// The product's stopwatch reads whole milliseconds; allow for that.
constexpr qint64 kGateNs = 500 * 1000000LL - 1000000LL;

// Counts the paint events of the widgets it filters.
class PaintCounter : public QObject
{
public:
    int count = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++count;
        return false;
    }
};

} // namespace

class TestMeterClock : public QObject
{
    Q_OBJECT

private slots:
    // Must run first: the gate's stopwatch is one for the whole process.
    void receivedLevelGate();
    void gateTimerFiredEarly();
    void unchangedLevelNoRepaint();
    void meterBars_data();
    void meterBars();
    void meterSmallSizes_data();
    void meterSmallSizes();
    void clockAtConstruction();
    void clockRules_data();
    void clockRules();
    void idleClockIgnoresTicks();
    void countingAndRestart();
    void timerDrivesClock();
    void clockDigits_data();
    void clockDigits();
};

void TestMeterClock::receivedLevelGate()
{
    MainWindow window(nullptr, MainWindow::WithoutWorker);
    QLabel *label = MainWindowTestAccess::ui(window)->label_rxpower_value;
    QCOMPARE(MainWindowTestAccess::rxPowerLevel(window), -127);
    QVERIFY(label->text().isEmpty());

    // The first report of the process is stored, not shown at once; the
    // worker sends no report for a level that stays, so it is shown when the
    // gate opens.
    QElapsedTimer sinceFirst;
    sinceFirst.start();
    LevelShownTimes times(MainWindowTestAccess::rxPowerGateTimer(window), label, sinceFirst);
    window.rxPowerChangedSlot(-70);
    QCOMPARE(MainWindowTestAccess::rxPowerLevel(window), -70);
    QVERIFY(label->text().isEmpty());
    QCOMPARE(litBars(window), 0);
    QTRY_COMPARE_WITH_TIMEOUT(label->text(), QStringLiteral("-70 dBm"), 5000);
    QElapsedTimer sinceShown;
    sinceShown.start();
    const qint64 shownAt = times.at(QStringLiteral("-70 dBm"));
    QVERIFY2(shownAt >= kGateNs, qPrintable(QString::number(shownAt / 1000) + " us"));
    QCOMPARE(litBars(window), 7);

    // Within 500 ms of the shown one a report is kept, and shown when the
    // gate opens.
    window.rxPowerChangedSlot(-5);
    QCOMPARE(MainWindowTestAccess::rxPowerLevel(window), -5);
    if (sinceShown.elapsed() < 400) {
        QCOMPARE(label->text(), QStringLiteral("-70 dBm"));
        QCOMPARE(litBars(window), 7);
    } else {
        qWarning("too slow to see the gate closed: skipped that check");
    }
    QTRY_COMPARE_WITH_TIMEOUT(label->text(), QStringLiteral(" -5 dBm"), 5000);
    sinceShown.start();
    const qint64 nextAt = times.at(QStringLiteral(" -5 dBm"));
    QVERIFY2(nextAt - shownAt >= kGateNs, qPrintable(QString::number((nextAt - shownAt) / 1000) + " us"));
    QCOMPARE(litBars(window), 9);

    // 500 ms after the last shown one a report is shown at once.
    waitAtLeast(sinceShown, 550);
    window.rxPowerChangedSlot(-128);
    QCOMPARE(label->text(), QStringLiteral("-128 dBm"));
    QCOMPARE(litBars(window), 0);
}

// A gate timer that fires early shows nothing before the gate opens: the
// held level waits out what is left of the 500 ms.
void TestMeterClock::gateTimerFiredEarly()
{
    MainWindow window(nullptr, MainWindow::WithoutWorker);
    QLabel *label = MainWindowTestAccess::ui(window)->label_rxpower_value;
    QTimer &gate = MainWindowTestAccess::rxPowerGateTimer(window);
    int fired = 0;
    connect(&gate, &QTimer::timeout, this, [&] { ++fired; });

    // Past the gate of the level the test before showed last.
    QTest::qWait(550);
    QElapsedTimer sinceShown;
    sinceShown.start();
    LevelShownTimes times(gate, label, sinceShown);
    window.rxPowerChangedSlot(-80);
    QCOMPARE(label->text(), QStringLiteral("-80 dBm"));
    window.rxPowerChangedSlot(-60);
    QVERIFY(gate.isActive());

    gate.start(1);
    QTRY_VERIFY_WITH_TIMEOUT(fired >= 1, 5000);
    if (sinceShown.elapsed() < 400)
        QCOMPARE(label->text(), QStringLiteral("-80 dBm"));
    else
        qWarning("too slow to see the gate closed: skipped that check");
    QTRY_COMPARE_WITH_TIMEOUT(label->text(), QStringLiteral("-60 dBm"), 5000);
    const qint64 shownAt = times.at(QStringLiteral("-60 dBm"));
    QVERIFY2(shownAt >= kGateNs, qPrintable(QString::number(shownAt / 1000) + " us"));
}

// Reports of the level that is shown already, as the device sends them ten
// times a second, repaint neither the meter nor its label.
void TestMeterClock::unchangedLevelNoRepaint()
{
    MainWindow window(nullptr, MainWindow::WithoutWorker);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QLabel *label = MainWindowTestAccess::ui(window)->label_rxpower_value;
    PaintCounter paints;
    MainWindowTestAccess::powerMeter(window)->installEventFilter(&paints);
    label->installEventFilter(&paints);

    window.rxPowerChangedSlot(-60);
    QTRY_COMPARE_WITH_TIMEOUT(label->text(), QStringLiteral("-60 dBm"), 5000);
    QTRY_VERIFY_WITH_TIMEOUT(paints.count >= 2, 5000);
    QTest::qWait(100);

    paints.count = 0;
    QElapsedTimer reporting;
    reporting.start();
    // Past the gate at least twice.
    while (reporting.elapsed() < 1200) {
        window.rxPowerChangedSlot(-60);
        QTest::qWait(100);
    }
    QCOMPARE(paints.count, 0);

    // A change still shows.
    window.rxPowerChangedSlot(-50);
    QTRY_COMPARE_WITH_TIMEOUT(label->text(), QStringLiteral("-50 dBm"), 5000);
    QTRY_VERIFY_WITH_TIMEOUT(paints.count >= 2, 5000);
}

void TestMeterClock::meterBars_data()
{
    QTest::addColumn<int>("level");
    QTest::addColumn<int>("lit");
    QTest::newRow("-200") << -200 << 0;
    QTest::newRow("-128") << -128 << 0;
    QTest::newRow("-127") << -127 << 1;
    QTest::newRow("-119") << -119 << 1;
    QTest::newRow("-118") << -118 << 2;
    QTest::newRow("-110") << -110 << 2;
    QTest::newRow("-92") << -92 << 4;
    QTest::newRow("-91") << -91 << 5;
    QTest::newRow("-65") << -65 << 7;
    QTest::newRow("-64") << -64 << 8;
    QTest::newRow("-56") << -56 << 8;
    QTest::newRow("-55") << -55 << 9;
    QTest::newRow("0") << 0 << 9;
}

void TestMeterClock::meterBars()
{
    QFETCH(int, level);
    QFETCH(int, lit);

    PowerMeterWidget meter(nullptr, nullptr);
    meter.resize(136, 21);
    meter.setLevel(level);
    QString why;
    QVERIFY2(meterShows(paintMeter(meter), bars(leftsAt136, 7, 5, 17), lit, &why), qPrintable(why));
}

void TestMeterClock::meterSmallSizes_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QList<QRect>>("expected");
    // Under 18 pixels wide the bars have no width.
    QTest::newRow("17x21") << QSize(17, 21) << QList<QRect>();
    QTest::newRow("1x1") << QSize(1, 1) << QList<QRect>();
    // Bars 1 pixel wide; the ninth starts at x 18, just outside.
    QTest::newRow("18x21") << QSize(18, 21) << bars({1, 3, 5, 7, 9, 12, 14, 16}, 1, 5, 17);
    // 16 pixels high or less: base height 1, bars 1 to 9 high ending on row H - 4.
    QTest::newRow("136x16") << QSize(136, 16) << bars(leftsAt136, 7, 1, 12);
    QTest::newRow("136x12") << QSize(136, 12) << bars(leftsAt136, 7, 1, 8);
    QTest::newRow("136x10") << QSize(136, 10) << bars(leftsAt136, 7, 1, 6);
}

void TestMeterClock::meterSmallSizes()
{
    QFETCH(QSize, size);
    QFETCH(QList<QRect>, expected);

    PowerMeterWidget meter(nullptr, nullptr);
    meter.resize(size);
    meter.setLevel(0);
    QString why;
    QVERIFY2(meterShows(paintMeter(meter), expected, expected.size(), &why), qPrintable(why));
}

void TestMeterClock::clockAtConstruction()
{
    MainWindow window(nullptr, MainWindow::WithoutWorker);
    QCOMPARE(MainWindowTestAccess::clockState(window), 1);
    QCOMPARE(MainWindowTestAccess::elapsedSeconds(window), 0);
    QVERIFY(!MainWindowTestAccess::oneSecondTimer(window).isActive());
    QCOMPARE(digits(window), QList<int>(6, 0));
}

void TestMeterClock::clockRules_data()
{
    QTest::addColumn<bool>("toGateway");
    QTest::addColumn<bool>("fromAccessPoint");
    QTest::addColumn<bool>("deviceTransmitting");
    QTest::addColumn<bool>("fromGateway");
    QTest::addColumn<bool>("command");
    QTest::addColumn<int>("state");
    QTest::addColumn<QColor>("colour");
    QTest::addColumn<bool>("counting");

    QTest::newRow("a: to gateway") << true << false << false << false << false << 4 << red << true;
    QTest::newRow("a: to gateway, all flags") << true << true << true << true << true << 4 << red << true;
    QTest::newRow("a: to gateway, command") << true << true << false << false << true << 4 << red << true;
    QTest::newRow("b: device transmitting") << false << false << true << false << false << 4 << green << true;
    QTest::newRow("b: from gateway") << false << false << false << true << false << 4 << green << true;
    QTest::newRow("b: both, command") << false << false << true << true << true << 4 << green << true;
    QTest::newRow("c: no flags") << false << false << false << false << false << 1 << green << false;
    QTest::newRow("c: command only") << false << false << false << false << true << 1 << green << false;
    QTest::newRow("d: command from radio") << false << true << false << false << true << 3 << yellow << true;
    QTest::newRow("d: command, all but gateway") << false << true << true << true << true << 3 << yellow << true;
    QTest::newRow("radio only") << false << true << false << false << false << 4 << green << true;
    QTest::newRow("radio, device transmitting") << false << true << true << false << false << 4 << green << true;
}

void TestMeterClock::clockRules()
{
    QFETCH(bool, toGateway);
    QFETCH(bool, fromAccessPoint);
    QFETCH(bool, deviceTransmitting);
    QFETCH(bool, fromGateway);
    QFETCH(bool, command);
    QFETCH(int, state);
    QFETCH(QColor, colour);
    QFETCH(bool, counting);

    MainWindow window(nullptr, MainWindow::WithoutWorker);
    MainWindowTestAccess::ui(window)->label_status->setText(QStringLiteral("Listening to W1AW"));
    MainWindowTestAccess::clockState(window) = state == 1 ? 4 : 1;
    MainWindowTestAccess::elapsedSeconds(window) = 3723;
    window.displayElapsedTime(3723);
    if (counting)
        MainWindowTestAccess::oneSecondTimer(window).stop();
    else
        MainWindowTestAccess::oneSecondTimer(window).start(1000);

    window.updateLCDClockStateSlot(toGateway, fromAccessPoint, deviceTransmitting, fromGateway, command);

    QCOMPARE(MainWindowTestAccess::clockState(window), state);
    QCOMPARE(MainWindowTestAccess::elapsedSeconds(window), 0);
    QCOMPARE(digits(window), QList<int>(6, 0));
    QCOMPARE(MainWindowTestAccess::oneSecondTimer(window).isActive(), counting);
    if (counting)
        QCOMPARE(MainWindowTestAccess::oneSecondTimer(window).interval(), 1000);
    QCOMPARE(MainWindowTestAccess::ui(window)->label_status->text(),
             toGateway ? QStringLiteral("Transmitting to gateway") : QStringLiteral("Listening to W1AW"));
    for (QLCDNumber *digit : digitWidgets(window))
        for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
            QVERIFY2(digit->palette().color(group, QPalette::WindowText) == colour,
                     qPrintable(digit->objectName()));
}

void TestMeterClock::idleClockIgnoresTicks()
{
    MainWindow window(nullptr, MainWindow::WithoutWorker);
    window.updateLCDClockState(false, false, true, false, false);
    window.oneSecondTimerHandler();
    QCOMPARE(MainWindowTestAccess::elapsedSeconds(window), 1);

    // All flags clear: stopped, 0 in green, and ticks change nothing.
    window.updateLCDClockState(false, false, false, false, false);
    QVERIFY(!MainWindowTestAccess::oneSecondTimer(window).isActive());
    for (int i = 0; i < 5; ++i)
        window.oneSecondTimerHandler();
    QCOMPARE(MainWindowTestAccess::elapsedSeconds(window), 0);
    QCOMPARE(digits(window), QList<int>(6, 0));
    QCOMPARE(MainWindowTestAccess::ui(window)->lcdNumber_timer_S1->palette().color(QPalette::WindowText),
             green);
}

void TestMeterClock::countingAndRestart()
{
    MainWindow window(nullptr, MainWindow::WithoutWorker);
    window.updateLCDClockState(false, true, false, false, true);
    for (int i = 0; i < 75; ++i)
        window.oneSecondTimerHandler();
    QCOMPARE(MainWindowTestAccess::elapsedSeconds(window), 75);
    QCOMPARE(digits(window), (QList<int>{0, 0, 0, 1, 1, 5}));

    // A change of flags shows 0 at once and counts from there.
    window.updateLCDClockState(true, true, false, false, false);
    QCOMPARE(digits(window), QList<int>(6, 0));
    window.oneSecondTimerHandler();
    QCOMPARE(MainWindowTestAccess::elapsedSeconds(window), 1);
    QCOMPARE(digits(window), (QList<int>{0, 0, 0, 0, 0, 1}));
}

void TestMeterClock::timerDrivesClock()
{
    MainWindow window(nullptr, MainWindow::WithoutWorker);
    window.updateLCDClockState(false, false, false, true, false);
    QTRY_VERIFY_WITH_TIMEOUT(MainWindowTestAccess::elapsedSeconds(window) >= 1, 10000);
    QCOMPARE(MainWindowTestAccess::ui(window)->lcdNumber_timer_S1->intValue(),
             MainWindowTestAccess::elapsedSeconds(window) % 10);
}

void TestMeterClock::clockDigits_data()
{
    QTest::addColumn<int>("seconds");
    QTest::addColumn<QList<int>>("shown");
    QTest::newRow("0") << 0 << QList<int>{0, 0, 0, 0, 0, 0};
    QTest::newRow("9") << 9 << QList<int>{0, 0, 0, 0, 0, 9};
    QTest::newRow("59") << 59 << QList<int>{0, 0, 0, 0, 5, 9};
    QTest::newRow("60") << 60 << QList<int>{0, 0, 0, 1, 0, 0};
    QTest::newRow("599") << 599 << QList<int>{0, 0, 0, 9, 5, 9};
    QTest::newRow("600") << 600 << QList<int>{0, 0, 1, 0, 0, 0};
    QTest::newRow("3599") << 3599 << QList<int>{0, 0, 5, 9, 5, 9};
    QTest::newRow("3600") << 3600 << QList<int>{0, 1, 0, 0, 0, 0};
    QTest::newRow("36000") << 36000 << QList<int>{1, 0, 0, 0, 0, 0};
    QTest::newRow("359999") << 359999 << QList<int>{9, 9, 5, 9, 5, 9};
    QTest::newRow("360000 wraps") << 360000 << QList<int>{0, 0, 0, 0, 0, 0};
}

void TestMeterClock::clockDigits()
{
    QFETCH(int, seconds);
    QFETCH(QList<int>, shown);
    MainWindow window(nullptr, MainWindow::WithoutWorker);
    window.displayElapsedTime(seconds);
    QCOMPARE(digits(window), shown);
    for (QLCDNumber *digit : digitWidgets(window))
        QVERIFY(!digit->checkOverflow(digit->intValue()));
}

QTEST_MAIN(TestMeterClock)
#include "tst_meterclock.moc"
