/*
 * Declares the form whose public pointers name each action, widget and menu that setupUi creates;
 * the window's code reaches its controls through them. The pointers are uninitialised until
 * setupUi runs. retranslateUi dereferences them, so it must come after setupUi.
 */
#ifndef TARNWICK_UI_MAINWINDOW_H
#define TARNWICK_UI_MAINWINDOW_H

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QLCDNumber>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QSlider>
#include <QWidget>

// The main window's fixed widget tree. Every object is a Qt child of the
// window, so the form owns nothing and deleting it deletes no widget. The
// window given to setupUi must have the fourteen slots that it connects.
class Ui_MainWindowClass
{
public:
    QAction *actionE_xit;
    QAction *actionA_bout;
    QAction *actionWebSite;
    QWidget *centralWidget;
    QGroupBox *groupBox;
    QFrame *frame_callMsgDevice;
    QLabel *label_serial_value;
    QLabel *label_name;
    QLabel *label_txDevice;
    QLineEdit *lineEdit_usercall;
    QLabel *label_usercall;
    QPushButton *pushButton_open;
    QLabel *label_name_value;
    QComboBox *comboBox_device;
    QLabel *label_serial;
    QLabel *label_rxmycall;
    QLabel *label_rxmycall_value;
    QLabel *label_rxurcall;
    QLabel *label_rxurcall_value;
    QLabel *label_rxrpt1;
    QLabel *label_rxrpt1_value;
    QLabel *label_rxrpt2;
    QLabel *label_rxrpt2_value;
    QLabel *label_connectedto;
    QLabel *label_connectedto_value;
    QLineEdit *lineEdit_frequency;
    QLabel *label_frequency;
    QSlider *horizontalSlider_txpower;
    QSlider *horizontalSlider_squelch;
    QLabel *label_txpower;
    QLabel *label_squelch;
    QLabel *label_txpower_value;
    QLabel *label_squelch_value;
    QFrame *frame_smeter;
    QLabel *label_rxpower_value;
    QCheckBox *checkBox_lockcallsign;
    QPushButton *pushButton_record;
    QPushButton *pushButton_playback;
    QPushButton *pushButton_forcedisconnect;
    QPushButton *pushButton_skiptonext;
    QLabel *label_colonmin;
    QLabel *label_status;
    QLCDNumber *lcdNumber_timer_H1;
    QLCDNumber *lcdNumber_timer_M10;
    QLCDNumber *lcdNumber_timer_M1;
    QLabel *label_colonhour;
    QLCDNumber *lcdNumber_timer_H10;
    QLCDNumber *lcdNumber_timer_S1;
    QLCDNumber *lcdNumber_timer_S10;
    QMenuBar *menuBar;
    QMenu *menuFile;
    QMenu *menuHelp;

    // Each call builds a new set of widgets. A second call on the same form overwrites the
    // pointers, while the window keeps owning the first set.
    void setupUi(QMainWindow *window);
    void retranslateUi(QMainWindow *window);
};

namespace Ui {
// Adds nothing; it lets window code name the form as Ui::MainWindowClass.
class MainWindowClass : public Ui_MainWindowClass {};
}

#endif
