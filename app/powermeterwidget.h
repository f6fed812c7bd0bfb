#ifndef TARNWICK_POWERMETERWIDGET_H
#define TARNWICK_POWERMETERWIDGET_H

#include <QWidget>

class AppLogFile;
class QPaintEvent;

// Received-signal meter: nine stepped red bars, one more lit for every 9 dBm
// above -128 dBm. Unlit bars leave the parent's background showing.
class PowerMeterWidget : public QWidget
{
    Q_OBJECT
public:
    PowerMeterWidget(QWidget *parent, AppLogFile *logFile);
    ~PowerMeterWidget() override;

    // Takes effect at the next paint; several changes between paints cost one,
    // the same level again nothing.
    void setLevel(int level);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    int level;
    // Kept for the process's log; the meter itself writes nothing.
    [[maybe_unused]] AppLogFile *logFile;
};

#endif
