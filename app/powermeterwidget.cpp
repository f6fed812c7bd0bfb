#include "powermeterwidget.h"

#include <QPainter>
#include <QPaintEvent>

PowerMeterWidget::PowerMeterWidget(QWidget *parent, AppLogFile *logFile)
    : QWidget(parent, Qt::WindowFlags()), level(-128), logFile(logFile)
{
    setBackgroundRole(QPalette::Base);
    setAutoFillBackground(false);
}

PowerMeterWidget::~PowerMeterWidget() = default;

void PowerMeterWidget::setLevel(int newLevel)
{
    // The device repeats its level many times a second: no repaint for that.
    if (newLevel == level)
        return;
    level = newLevel;
    update();
}

void PowerMeterWidget::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const QRect area = painter.window();
    const int left = area.left();
    const int top = area.top();
    const int width = area.width();
    const int height = area.height();

    // Nine bars with a bar's width of gap between them, rising one pixel a step.
    const int barWidth = (width - 1) / 17;
    int base = height - 16;
    if (base <= 0)
        base = 1;

    for (int i = 0; i < 9; ++i) {
        const int step = 2 * i * barWidth;
        const QRect bar(left + step + step / 10 + 1, top + height - 3 - base - i, barWidth, base + i);
        painter.fillRect(bar, level > -128 + 9 * i ? QColor(Qt::red) : QColor(Qt::transparent));
    }
    painter.end();
}
