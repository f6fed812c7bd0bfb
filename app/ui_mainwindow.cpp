/*
 * Builds the main window's widget tree at fixed pixel positions and wires it to the window's
 * slots. setupUi creates each action, widget and menu as a Qt child of the window or of a widget
 * under it, and styles them through the small helpers in the anonymous namespace, which set fonts,
 * palettes and size policies. It then calls retranslateUi to fill in the text, and only after that
 * connects signals. retranslateUi only sets text, so it can be called again once setupUi has
 * created the pointers it uses. Every string passes through the translator under the
 * "MainWindowClass" context.
 */
#include "ui_mainwindow.h"

#include <QBrush>
#include <QCoreApplication>
#include <QFont>
#include <QMetaObject>
#include <QPalette>
#include <QSizePolicy>

namespace {

// Family names handed to formFont: the window's default sans family and the monospaced family for
// heard-station values. If no installed or registered font has the name, Qt substitutes another.
const char *const sansFamily = "Bitstream Vera Sans";
const char *const monoFamily = "Bitstream Vera Sans Mono";

// Inherit leaves the bold flag unset on the QFont, so the weight still resolves from the parent;
// Normal and Bold set it explicitly, either way.
enum class Weight { Inherit, Normal, Bold };

// A font that sets only what is given, so everything else comes from the
// parent widget.
QFont formFont(int pointSize, Weight weight = Weight::Inherit, const char *family = nullptr)
{
    // A default-constructed QFont has no attribute marked as set, which is what lets the unset
    // ones fall through to the parent widget's font.
    QFont font;
    if (family)
        font.setFamilies({QString::fromLatin1(family)});
    // A pointSize of 0 or less keeps the size inherited; setupUi passes 0 for the window and the
    // clock colons to set only a family or a weight.
    if (pointSize > 0)
        font.setPointSize(pointSize);
    if (weight != Weight::Inherit)
        font.setBold(weight == Weight::Bold);
    return font;
}

// Puts the same policy on both axes with zero stretch, and carries over the widget's existing
// height-for-width flag, so only the policy pair changes.
void setPolicy(QWidget *widget, QSizePolicy::Policy policy)
{
    QSizePolicy sizePolicy(policy, policy);
    sizePolicy.setHorizontalStretch(0);
    sizePolicy.setVerticalStretch(0);
    sizePolicy.setHeightForWidth(widget->sizePolicy().hasHeightForWidth());
    widget->setSizePolicy(sizePolicy);
}

// Fully opaque solid brush from components in the range 0 to 255.
QBrush solid(int r, int g, int b)
{
    QBrush brush(QColor(r, g, b, 255));
    brush.setStyle(Qt::SolidPattern);
    return brush;
}

// Red captions grey out like ordinary text when disabled.
QPalette redPalette(bool withFieldText)
{
    QPalette palette;
    const QBrush red = solid(170, 0, 0);
    const QBrush grey = solid(106, 104, 100);
    palette.setBrush(QPalette::Active, QPalette::WindowText, red);
    palette.setBrush(QPalette::Inactive, QPalette::WindowText, red);
    // Only the Disabled group is grey. With withFieldText the Text role gets the same three
    // brushes; label_connectedto_value and label_status ask for that, the heard values do not.
    palette.setBrush(QPalette::Disabled, QPalette::WindowText, grey);
    if (withFieldText) {
        palette.setBrush(QPalette::Active, QPalette::Text, red);
        palette.setBrush(QPalette::Inactive, QPalette::Text, red);
        palette.setBrush(QPalette::Disabled, QPalette::Text, grey);
    }
    return palette;
}

// The clock stays green even while disabled.
QPalette greenPalette()
{
    QPalette palette;
    const QBrush green = solid(0, 165, 38);
    palette.setBrush(QPalette::Active, QPalette::WindowText, green);
    palette.setBrush(QPalette::Inactive, QPalette::WindowText, green);
    palette.setBrush(QPalette::Disabled, QPalette::WindowText, green);
    return palette;
}

// Common start of every label: parented, named so that connectSlotsByName and findChild can match
// it, and placed at an absolute rect in the parent's coordinates, with no layout to move it.
QLabel *makeLabel(QWidget *parent, const char *name, const QRect &rect)
{
    QLabel *label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setGeometry(rect);
    return label;
}

// The size goes through formFont, so a button's family and weight stay inherited.
QPushButton *makeButton(QWidget *parent, const char *name, const QRect &rect, int pointSize)
{
    QPushButton *button = new QPushButton(parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setGeometry(rect);
    button->setFont(formFont(pointSize));
    return button;
}

// Heard-station caption and value: centred, bold 12 pt, the value monospaced
// and red. The values show callsigns from the radio or a gateway, so they are
// plain text.
QLabel *makeHeardCaption(QWidget *parent, const char *name, const QRect &rect)
{
    QLabel *label = makeLabel(parent, name, rect);
    label->setFont(formFont(12, Weight::Bold));
    label->setAlignment(Qt::AlignCenter);
    return label;
}

QLabel *makeHeardValue(QWidget *parent, const char *name, const QRect &rect)
{
    QLabel *label = makeLabel(parent, name, rect);
    // redPalette(false) makes only WindowText red; the Text role keeps the default palette's
    // brush.
    label->setPalette(redPalette(false));
    label->setFont(formFont(12, Weight::Bold, monoFamily));
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignCenter);
    return label;
}

// Right-aligned, so that level texts of different lengths, such as "-12 dBm" and "-128 dBm", end
// at the same edge beside their slider.
QLabel *makeLevelValue(QWidget *parent, const char *name, const QRect &rect)
{
    QLabel *label = makeLabel(parent, name, rect);
    label->setFont(formFont(9));
    label->setAlignment(Qt::AlignRight | Qt::AlignTrailing | Qt::AlignVCenter);
    return label;
}

// One clock digit: digitCount is 1, so each QLCDNumber shows a single digit, and setupUi sets six
// of them side by side. The Fixed policy keeps them at their rects, and display(0) starts each at
// zero.
QLCDNumber *makeClockDigit(QWidget *parent, const char *name, const QRect &rect)
{
    QLCDNumber *digit = new QLCDNumber(parent);
    digit->setObjectName(QString::fromLatin1(name));
    digit->setGeometry(rect);
    setPolicy(digit, QSizePolicy::Fixed);
    digit->setPalette(greenPalette());
    digit->setFrameShape(QFrame::NoFrame);
    digit->setSmallDecimalPoint(false);
    digit->setDigitCount(1);
    digit->setSegmentStyle(QLCDNumber::Flat);
    digit->display(0);
    return digit;
}

QLabel *makeClockColon(QWidget *parent, const char *name, const QRect &rect)
{
    // formFont(0, Bold) sets only the weight. Size and family come from centralWidget, whose
    // family in turn comes from the window.
    QLabel *colon = makeLabel(parent, name, rect);
    setPolicy(colon, QSizePolicy::Fixed);
    colon->setPalette(greenPalette());
    colon->setFont(formFont(0, Weight::Bold));
    return colon;
}

// Lets retranslateUi translate without a QObject, under the fixed "MainWindowClass" context and
// with no disambiguation.
QString tr(const char *text)
{
    return QCoreApplication::translate("MainWindowClass", text, nullptr);
}

} // namespace

// Call once, before retranslateUi and before any member pointer is read. Each parent is created
// before its children, the text is set once all widgets exist, and the connections come last.
// Because of that, start values such as the squelch slider's -80, the checked lock box and the
// line edits' text reach no slot.
void Ui_MainWindowClass::setupUi(QMainWindow *window)
{
    // Only an unnamed window gets the default object name; a name the caller gave is kept.
    if (window->objectName().isEmpty())
        window->setObjectName(QString::fromLatin1("MainWindowClass"));
    // 20 pixels more than the rows need: room for a second status line.
    window->resize(627, 370);
    // An Expanding policy with a minimum of 0 and a maximum of QWIDGETSIZE_MAX lets the window be
    // resized freely, though every child stays at its fixed rect.
    setPolicy(window, QSizePolicy::Expanding);
    window->setMinimumSize(QSize(0, 0));
    window->setMaximumSize(QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
    // Only the family is set here. No formFont call below names a family except the heard values,
    // so every other widget inherits this one.
    window->setFont(formFont(0, Weight::Inherit, sansFamily));
    window->setStyleSheet(QString());

    // One font object is copied into all three actions.
    const QFont actionFont = formFont(11);
    actionE_xit = new QAction(window);
    actionE_xit->setObjectName(QString::fromLatin1("actionE_xit"));
    actionE_xit->setFont(actionFont);
    actionA_bout = new QAction(window);
    actionA_bout->setObjectName(QString::fromLatin1("actionA_bout"));
    actionA_bout->setFont(actionFont);
    actionWebSite = new QAction(window);
    actionWebSite->setObjectName(QString::fromLatin1("actionWebSite"));
    actionWebSite->setFont(actionFont);

    centralWidget = new QWidget(window);
    centralWidget->setObjectName(QString::fromLatin1("centralWidget"));
    setPolicy(centralWidget, QSizePolicy::Expanding);
    // centralWidget may grow, but never wider than 627 pixels, the window's starting width. The
    // group box at x 9, 607 wide, leaves 11 pixels on the right.
    centralWidget->setMaximumSize(QSize(627, QWIDGETSIZE_MAX));

    groupBox = new QGroupBox(centralWidget);
    groupBox->setObjectName(QString::fromLatin1("groupBox"));
    groupBox->setGeometry(QRect(9, 9, 607, 281));
    setPolicy(groupBox, QSizePolicy::Expanding);
    groupBox->setFont(formFont(12));

    // frame is the parent for everything down to the buttons. Child coordinates are relative to
    // it, and it sits at (17, 25) in groupBox, so label_rxmycall at (2, 100) lands at (19, 125) in
    // the group box.
    QWidget *const frame = frame_callMsgDevice = new QFrame(groupBox);
    frame_callMsgDevice->setObjectName(QString::fromLatin1("frame_callMsgDevice"));
    frame_callMsgDevice->setGeometry(QRect(17, 25, 581, 250));
    setPolicy(frame_callMsgDevice, QSizePolicy::Expanding);
    frame_callMsgDevice->setFrameShape(QFrame::NoFrame);
    frame_callMsgDevice->setFrameShadow(QFrame::Raised);

    // Device identity, as the access point reports it.
    label_serial_value = makeLabel(frame, "label_serial_value", QRect(451, 60, 126, 21));
    label_serial_value->setFont(formFont(9));
    label_serial_value->setTextFormat(Qt::PlainText);
    label_name = makeLabel(frame, "label_name", QRect(396, 40, 55, 21));
    label_name->setFont(formFont(9));
    label_txDevice = makeLabel(frame, "label_txDevice", QRect(3, 45, 101, 31));
    label_txDevice->setFont(formFont(11));

    lineEdit_usercall = new QLineEdit(frame);
    lineEdit_usercall->setObjectName(QString::fromLatin1("lineEdit_usercall"));
    lineEdit_usercall->setGeometry(QRect(128, 5, 113, 24));
    lineEdit_usercall->setFont(formFont(12, Weight::Normal));
    // The callsign entry takes at most 8 characters. The frequency entry further down takes 9,
    // which fits a Hz value such as its start text 145555555.
    lineEdit_usercall->setMaxLength(8);
    label_usercall = makeLabel(frame, "label_usercall", QRect(3, 5, 125, 24));
    label_usercall->setFont(formFont(11));

    pushButton_open = makeButton(frame, "pushButton_open", QRect(262, 45, 91, 31), 12);
    pushButton_open->setCheckable(false);
    label_name_value = makeLabel(frame, "label_name_value", QRect(451, 40, 126, 21));
    label_name_value->setFont(formFont(9));
    label_name_value->setTextFormat(Qt::PlainText);

    comboBox_device = new QComboBox(frame);
    comboBox_device->setObjectName(QString::fromLatin1("comboBox_device"));
    comboBox_device->setGeometry(QRect(105, 45, 151, 31));
    comboBox_device->setFont(formFont(11));
    label_serial = makeLabel(frame, "label_serial", QRect(396, 60, 55, 21));
    label_serial->setFont(formFont(9));

    // The heard-station line.
    label_rxmycall = makeHeardCaption(frame, "label_rxmycall", QRect(2, 100, 41, 21));
    // The eight heard-station labels tile the row at y 100, each starting where the one before
    // ends: 2+41=43, 43+141=184, 184+31=215, and so on up to 479+101=580, inside the 581-wide
    // frame.
    label_rxmycall_value = makeHeardValue(frame, "label_rxmycall_value", QRect(43, 100, 141, 21));
    label_rxurcall = makeHeardCaption(frame, "label_rxurcall", QRect(184, 100, 31, 21));
    label_rxurcall_value = makeHeardValue(frame, "label_rxurcall_value", QRect(215, 100, 101, 21));
    label_rxrpt1 = makeHeardCaption(frame, "label_rxrpt1", QRect(316, 100, 31, 21));
    label_rxrpt1_value = makeHeardValue(frame, "label_rxrpt1_value", QRect(347, 100, 101, 21));
    label_rxrpt2 = makeHeardCaption(frame, "label_rxrpt2", QRect(448, 100, 31, 21));
    label_rxrpt2_value = makeHeardValue(frame, "label_rxrpt2_value", QRect(479, 100, 101, 21));

    label_connectedto = makeLabel(frame, "label_connectedto", QRect(3, 130, 121, 21));
    label_connectedto->setFont(formFont(11, Weight::Bold));
    label_connectedto_value = makeLabel(frame, "label_connectedto_value", QRect(127, 130, 171, 21));
    setPolicy(label_connectedto_value, QSizePolicy::Fixed);
    // redPalette(true) also colours the Text role for this label.
    label_connectedto_value->setPalette(redPalette(true));
    label_connectedto_value->setFont(formFont(12));
    label_connectedto_value->setTextFormat(Qt::PlainText);

    lineEdit_frequency = new QLineEdit(frame);
    lineEdit_frequency->setObjectName(QString::fromLatin1("lineEdit_frequency"));
    lineEdit_frequency->setGeometry(QRect(471, 5, 106, 24));
    lineEdit_frequency->setFont(formFont(12, Weight::Normal));
    lineEdit_frequency->setMaxLength(9);
    label_frequency = makeLabel(frame, "label_frequency", QRect(348, 5, 121, 24));
    label_frequency->setFont(formFont(11));

    horizontalSlider_txpower = new QSlider(frame);
    horizontalSlider_txpower->setObjectName(QString::fromLatin1("horizontalSlider_txpower"));
    horizontalSlider_txpower->setGeometry(QRect(64, 165, 136, 21));
    // The range is -12 to 10. With no setValue the slider keeps QSlider's default value 0, which
    // lies inside that range.
    horizontalSlider_txpower->setMinimum(-12);
    horizontalSlider_txpower->setMaximum(10);
    horizontalSlider_txpower->setOrientation(Qt::Horizontal);
    horizontalSlider_txpower->setTickPosition(QSlider::NoTicks);
    horizontalSlider_squelch = new QSlider(frame);
    horizontalSlider_squelch->setObjectName(QString::fromLatin1("horizontalSlider_squelch"));
    horizontalSlider_squelch->setGeometry(QRect(365, 165, 136, 21));
    // Runs from -128 to -45 and starts at -80. The connect further down comes after this setValue,
    // so the start value reaches no slot.
    horizontalSlider_squelch->setMinimum(-128);
    horizontalSlider_squelch->setMaximum(-45);
    horizontalSlider_squelch->setValue(-80);
    horizontalSlider_squelch->setOrientation(Qt::Horizontal);
    horizontalSlider_squelch->setInvertedAppearance(false);
    horizontalSlider_squelch->setInvertedControls(false);
    horizontalSlider_squelch->setTickPosition(QSlider::NoTicks);
    label_txpower = makeLabel(frame, "label_txpower", QRect(3, 165, 61, 21));
    label_squelch = makeLabel(frame, "label_squelch", QRect(292, 165, 71, 21));
    label_txpower_value = makeLevelValue(frame, "label_txpower_value", QRect(200, 165, 61, 21));
    label_squelch_value = makeLevelValue(frame, "label_squelch_value", QRect(501, 165, 71, 21));

    // An empty, frameless frame right under the squelch slider, at the same x (365) and width
    // (136). setupUi puts nothing inside it.
    frame_smeter = new QFrame(frame);
    frame_smeter->setObjectName(QString::fromLatin1("frame_smeter"));
    frame_smeter->setGeometry(QRect(365, 185, 136, 21));
    frame_smeter->setFrameShape(QFrame::NoFrame);
    frame_smeter->setFrameShadow(QFrame::Raised);
    label_rxpower_value = makeLevelValue(frame, "label_rxpower_value", QRect(501, 185, 71, 21));

    checkBox_lockcallsign = new QCheckBox(frame);
    checkBox_lockcallsign->setObjectName(QString::fromLatin1("checkBox_lockcallsign"));
    checkBox_lockcallsign->setGeometry(QRect(247, 5, 95, 24));
    checkBox_lockcallsign->setFont(formFont(8));
    // Checked before toggled() is connected, so lockCallsignClicked is not called for this start
    // state.
    checkBox_lockcallsign->setChecked(true);

    // The bottom-row buttons at y 215 sit 6 pixels apart: 3+121=124 to 130, then 130+121=251 to
    // 257.
    pushButton_record = makeButton(frame, "pushButton_record", QRect(3, 215, 121, 27), 10);
    pushButton_playback = makeButton(frame, "pushButton_playback", QRect(130, 215, 121, 27), 10);
    pushButton_forcedisconnect =
        makeButton(frame, "pushButton_forcedisconnect", QRect(305, 130, 131, 26), 10);
    pushButton_skiptonext = makeButton(frame, "pushButton_skiptonext", QRect(257, 215, 141, 27), 10);

    // Status line and clock, below the group box.
    label_colonmin = makeClockColon(centralWidget, "label_colonmin", QRect(569, 295, 5, 21));
    // autoFillBackground makes this label paint its palette's Window brush over its own rect.
    // greenPalette leaves that role at its default.
    label_colonmin->setAutoFillBackground(true);
    // Two lines high and wrapped: a failure's reason is read whole.
    label_status = makeLabel(centralWidget, "label_status", QRect(25, 295, 476, 42));
    setPolicy(label_status, QSizePolicy::Fixed);
    label_status->setPalette(redPalette(true));
    label_status->setFont(formFont(12));
    label_status->setTextFormat(Qt::PlainText);
    label_status->setWordWrap(true);
    label_status->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Creation order differs from left-to-right order. By x the clock reads H10 (517), H1 (527),
    // colon (539), M10 (541), M1 (554), colon (569), S10 (575), S1 (585). Siblings created later
    // paint on top where rects meet, so the hour colon covers the left edge of M10.
    lcdNumber_timer_H1 = makeClockDigit(centralWidget, "lcdNumber_timer_H1", QRect(527, 295, 12, 21));
    lcdNumber_timer_M10 = makeClockDigit(centralWidget, "lcdNumber_timer_M10", QRect(541, 295, 21, 21));
    lcdNumber_timer_M1 = makeClockDigit(centralWidget, "lcdNumber_timer_M1", QRect(554, 295, 14, 21));
    label_colonhour = makeClockColon(centralWidget, "label_colonhour", QRect(539, 295, 16, 21));
    label_colonhour->setEnabled(true);
    lcdNumber_timer_H10 = makeClockDigit(centralWidget, "lcdNumber_timer_H10", QRect(517, 295, 12, 21));
    lcdNumber_timer_S1 = makeClockDigit(centralWidget, "lcdNumber_timer_S1", QRect(585, 295, 12, 21));
    lcdNumber_timer_S10 = makeClockDigit(centralWidget, "lcdNumber_timer_S10", QRect(575, 295, 12, 21));

    // The window takes ownership of centralWidget and deletes it along with itself.
    window->setCentralWidget(centralWidget);

    menuBar = new QMenuBar(window);
    menuBar->setObjectName(QString::fromLatin1("menuBar"));
    menuBar->setGeometry(QRect(0, 0, 661, 27));
    menuBar->setMinimumSize(QSize(661, 27));
    menuBar->setFont(formFont(11));
    menuFile = new QMenu(menuBar);
    menuFile->setObjectName(QString::fromLatin1("menuFile"));
    menuHelp = new QMenu(menuBar);
    menuHelp->setObjectName(QString::fromLatin1("menuHelp"));
    window->setMenuBar(menuBar);

    // Tab goes from the callsign to the device list to Open; the other widgets keep their creation
    // order.
    QWidget::setTabOrder(lineEdit_usercall, comboBox_device);
    QWidget::setTabOrder(comboBox_device, pushButton_open);

    menuBar->addAction(menuFile->menuAction());
    menuBar->addAction(menuHelp->menuAction());
    menuFile->addAction(actionE_xit);
    menuHelp->addAction(actionA_bout);

    // Runs before any connect, so setting the two line edits' text emits textChanged to no slot.
    retranslateUi(window);

    // String-based SIGNAL/SLOT connections are checked only at run time. A slot the window lacks
    // gives a warning and no connection, not a build error.
    QObject::connect(pushButton_open, SIGNAL(clicked()), window, SLOT(openButtonClicked()));
    QObject::connect(actionA_bout, SIGNAL(triggered()), window, SLOT(aboutClicked()));
    QObject::connect(actionE_xit, SIGNAL(triggered()), window, SLOT(exitClicked()));
    QObject::connect(lineEdit_usercall, SIGNAL(textChanged(QString)), window,
                     SLOT(userCallsignChanged(QString)));
    QObject::connect(lineEdit_usercall, SIGNAL(editingFinished()), window,
                     SLOT(userCallsignEditingFinished()));
    QObject::connect(lineEdit_frequency, SIGNAL(textChanged(QString)), window,
                     SLOT(frequencyChanged(QString)));
    QObject::connect(lineEdit_frequency, SIGNAL(editingFinished()), window,
                     SLOT(frequencyEditingFinished()));
    QObject::connect(horizontalSlider_txpower, SIGNAL(valueChanged(int)), window,
                     SLOT(txPowerChanged(int)));
    QObject::connect(horizontalSlider_squelch, SIGNAL(valueChanged(int)), window,
                     SLOT(squelchChanged(int)));
    QObject::connect(checkBox_lockcallsign, SIGNAL(toggled(bool)), window,
                     SLOT(lockCallsignClicked(bool)));
    QObject::connect(pushButton_skiptonext, SIGNAL(clicked()), window,
                     SLOT(skipToNextKeyupClicked()));
    QObject::connect(pushButton_forcedisconnect, SIGNAL(clicked()), window,
                     SLOT(forceDisconnectClicked()));
    QObject::connect(pushButton_record, SIGNAL(clicked()), window, SLOT(recordDVRecFileClicked()));
    QObject::connect(pushButton_playback, SIGNAL(clicked()), window, SLOT(playDVRecFileClicked()));

    // Also connects any window slot named on_<objectName>_<signal>. Such a slot for a pair already
    // connected above would be called twice per signal.
    QMetaObject::connectSlotsByName(window);
}

// Sets every visible string. The placeholder values, such as XXXXXXXX and the status sample, show
// until the window replaces them. Both line edits are reset too, so a second call overwrites
// whatever they hold.
void Ui_MainWindowClass::retranslateUi(QMainWindow *window)
{
    window->setWindowTitle(tr("MainWindow"));
    actionE_xit->setText(tr("E&xit"));
    actionA_bout->setText(tr("A&bout..."));
    actionWebSite->setText(tr("Web Site"));
    groupBox->setTitle(tr("Tarnwick"));
    label_serial_value->setText(tr("XXXXXXXX"));
    label_name->setText(tr("Name:"));
    label_txDevice->setText(tr("Ruxa Device:"));
    // Not translated: the callsign field always starts empty.
    lineEdit_usercall->setText(QString());
    label_usercall->setText(tr("Station Callsign:"));
    pushButton_open->setText(tr("Open"));
    label_name_value->setText(tr("Ruxa Dongle"));
    label_serial->setText(tr("Serial #:"));
    label_rxmycall->setText(tr("MY:"));
    label_rxmycall_value->setText(tr("WWWWWWWW/AAAA"));
    label_rxurcall->setText(tr("UR:"));
    label_rxurcall_value->setText(tr("WWWWWWWW"));
    label_rxrpt1->setText(tr("R1:"));
    label_rxrpt1_value->setText(tr("XXXXXXXX"));
    label_rxrpt2->setText(tr("R2:"));
    label_rxrpt2_value->setText(tr("XXXXXXXX"));
    label_connectedto->setText(tr("Connected to:"));
    label_connectedto_value->setText(tr("ZZZZZZZZ"));
    // This start value also passes through tr, so a translation could change the frequency shown
    // at start.
    lineEdit_frequency->setText(tr("145555555"));
    label_frequency->setText(tr("Frequency (Hz):"));
    label_txpower->setText(tr("Power:"));
    label_squelch->setText(tr("Squelch:"));
    label_txpower_value->setText(tr("-12 dBm"));
    label_squelch_value->setText(tr("-128 dBm"));
    label_rxpower_value->setText(tr("-128 dBm"));
    checkBox_lockcallsign->setText(tr("lock callsign"));
    pushButton_record->setText(tr("Record"));
    pushButton_playback->setText(tr("Playback"));
    pushButton_forcedisconnect->setText(tr("Force disconnect"));
    pushButton_skiptonext->setText(tr("Skip to next keyup"));
    label_colonmin->setText(tr(":"));
    label_status->setText(tr("Status Text 34567890123456789012345678901234567890"));
    label_colonhour->setText(tr(":"));
    menuFile->setTitle(tr("File"));
    menuHelp->setTitle(tr("Help"));
}
