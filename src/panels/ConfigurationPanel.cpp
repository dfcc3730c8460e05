/*
 * Builds the configuration panel and keeps its controls in step with the session's WorkingState.
 * The constructor draws the coloured boxes first and then the controls on top of them. Interface
 * options, setting pairs, bill boxes and the pulses-per-dollar box and scroll bar are what view()
 * reads and what showReading fills. Read asks the acceptor, and showReading copies the state it
 * leaves onto the controls. Send takes a snapshot of view() and sends it, and both report to
 * shell_.actionEnded with their start time. Save and Load go through chooser_: Save writes a
 * profile of what Send would send, and Load applies a profile to the state and the controls
 * without sending it.
 */
#include "panels/ConfigurationPanel.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QRadioButton>
#include <QScrollBar>

#include "configuration/ConfigurationWords.h"
#include "operations/Profile.h"
#include "panels/WindowAction.h"
#include "widgets/Look.h"

namespace kivo::ui {

namespace {
// Used both for Shape7 and as the face of the interface options, so the options blend into their
// box.
const QColor kLightYellow(255, 255, 192);
const QColor kPink(255, 192, 255);
const QColor kLavender(192, 192, 255);
const QColor kButtonFace(192, 192, 192);

// The fonts found here run wider than the design's: condense a caption that would be cut.
void fitCaption(QWidget* w, const QString& caption) {
    QFont f = w->font();
    const int extra = w->sizeHint().width() - QFontMetrics(f).horizontalAdvance(caption);
    for (int stretch = 100; stretch > 70; stretch -= 5) {
        f.setStretch(stretch);
        if (QFontMetrics(f).horizontalAdvance(caption) + extra <= w->width()) break;
    }
    w->setFont(f);
}

// The border is black unless a colour is given.
FilledShape* shape(QWidget* parent, const QString& name, int left, int top, int width, int height,
                   const QColor& fill, const QColor& border = Qt::black) {
    auto* s = new FilledShape(parent, name, fill, border);
    place(s, left, top, width, height);
    return s;
}

// Black caption on a coloured face, with a white box for the tick or dot.
void optionColors(QWidget* w, const QColor& face) {
    QPalette pal = w->palette();
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        pal.setColor(role, Qt::black);
    pal.setColor(QPalette::Window, face);
    pal.setColor(QPalette::Button, face);
    pal.setColor(QPalette::Base, Qt::white);
    w->setPalette(pal);
    w->setAutoFillBackground(true);
}

// A label gets the same condensing as a button, after its font is chosen, so that an italic
// caption is measured in italic.
QLabel* label(QWidget* parent, const QString& name, const QString& text, int left, int top,
              int width, int height, bool italic) {
    auto* l = new QLabel(text, parent);
    l->setObjectName(name);
    place(l, left, top, width, height);
    if (italic) {
        QFont f = l->font();
        f.setItalic(true);
        l->setFont(f);
    }
    QPalette pal = l->palette();
    pal.setColor(QPalette::WindowText, Qt::black);
    l->setPalette(pal);
    fitCaption(l, text);
    return l;
}

// Each indicator box lies at 6660, just right of the setting buttons, which end at 3780 + 2775 =
// 6555.
QLineEdit* indicatorBox(QWidget* parent, const QString& name, const QString& text, int top,
                        const QColor& background) {
    auto* box = new QLineEdit(text, parent);
    box->setObjectName(name);
    place(box, 6660, top, 2715, 435);
    box->setAlignment(Qt::AlignCenter);
    setColors(box, Qt::white, background);
    // It only shows the setting; the buttons beside it change it.
    box->setReadOnly(true);
    // The box never takes keyboard focus.
    box->setFocusPolicy(Qt::NoFocus);
    return box;
}

QPushButton* button(QWidget* parent, const QString& name, const QString& caption, int left, int top,
                    int width, int height) {
    auto* b = new QPushButton(caption, parent);
    b->setObjectName(name);
    place(b, left, top, width, height);
    setColors(b, Qt::black, kButtonFace);
    fitCaption(b, caption);
    return b;
}
}  // namespace

ConfigurationPanel::ConfigurationPanel(QWidget* parent, Shell& shell)
    : PanelFrame(parent, shell, "frConfig", "Kivo Configuration", 9795, 6735, rgb(0, 0, 128)) {
    // The boxes first, so that the controls lie on top of them.
    shape(this, "Shape7", 60, 300, 3375, 3255, kLightYellow, kLavender);
    shape(this, "Shape8", 60, 3660, 3375, 2115, kPink);
    shape(this, "Shape2", 3660, 540, 5955, 915, rgb(255, 192, 192));
    shape(this, "Shape3", 3660, 1620, 5955, 915, rgb(192, 255, 255), rgb(0, 255, 255));
    shape(this, "Shape4", 3660, 2700, 5955, 915, kLightYellow);
    shape(this, "Shape5", 3660, 3720, 5955, 2055, kLavender);

    // Interfaces.
    for (int i = 0; i < config::kInterfaceCount; ++i) {
        auto* o = new QRadioButton(config::kInterfaceCaptions[i], this);
        o->setObjectName(QStringLiteral("opInt%1").arg(i));
        if (i <= 8) {
            const int width = i == 3 ? 3195 : (i == 7 || i == 8) ? 975 : 2715;
            place(o, 180, 360 + 300 * i, width, 375);
        } else {
            place(o, 1260, i == 9 ? 2460 : 2760, i == 9 ? 2175 : 2115, 375);
        }
        optionColors(o, kLightYellow);
        fitCaption(o, o->text());
        onClick(shell_, o, [this, i] { selectInterface(i); });
        interfaceOptions_[i] = o;
    }
    // The radio buttons share one parent, so Qt keeps them exclusive. Standard pulse is the one
    // checked at the start.
    interfaceOptions_[config::kStandardPulse]->setChecked(true);
    QLabel* label17 = label(this, "Label17", "Select One Interface", 660, 3180, 2115, 315, true);
    setColors(label17, Qt::black, kLightYellow);

    // Bills.
    for (int i = 0; i < config::kBills; ++i) {
        auto* c = new QCheckBox(QStringLiteral("Bill %1").arg(i + 1), this);
        c->setObjectName(QStringLiteral("ckE%1").arg(i));
        place(c, i < 6 ? 540 : 1680, 3720 + 240 * (i % 6), 1155, 315);
        optionColors(c, kPink);
        fitCaption(c, c->text());
        c->setChecked(true);
        billBoxes_[i] = c;
    }
    label(this, "Label18", "Check to Enable Bills", 660, 5400, 2115, 315, true);

    // Setting pairs and their indicator boxes.
    static constexpr int kButtonTops[8] = {600, 1020, 1680, 2100, 2760, 3180, 3840, 4260};
    for (int i = 0; i < 8; ++i) {
        settingButtons_[i] = button(this, QStringLiteral("buCon%1").arg(i),
                                    config::kSettingCaptions[i], 3780, kButtonTops[i], 2775, 375);
        onClick(shell_, settingButtons_[i], [this, i] { pressSetting(i); });
    }
    // Each box starts with the caption of the first button of its pair (0, 2, 4, 6).
    bezelBox_ = indicatorBox(this, "txBezel", config::kSettingCaptions[0], 780, rgb(255, 0, 0));
    securityBox_ =
        indicatorBox(this, "txSecurity", config::kSettingCaptions[2], 1860, rgb(0, 128, 128));
    wayBox_ = indicatorBox(this, "txWay", config::kSettingCaptions[4], 2940, rgb(128, 128, 0));
    pulseSpeedBox_ =
        indicatorBox(this, "txPulseSpeed", config::kSettingCaptions[6], 4020, rgb(0, 0, 255));

    // Pulses per dollar: typed into the box or set with the scroll bar beneath it.
    pulsesPerDollarBox_ = new QLineEdit(QStringLiteral("1"), this);
    pulsesPerDollarBox_->setObjectName("txPPD");
    place(pulsesPerDollarBox_, 5160, 4920, 915, 390);
    pulsesPerDollarBox_->setAlignment(Qt::AlignCenter);
    pulsesPerDollarBox_->setFont(msSans(14.25, true));
    pulsesPerDollarBox_->setTextMargins(0, 0, 0, 0);
    setColors(pulsesPerDollarBox_, Qt::white, rgb(0, 0, 255));

    pulsesPerDollarScroll_ = new QScrollBar(Qt::Horizontal, this);
    pulsesPerDollarScroll_->setObjectName("HScroll2");
    place(pulsesPerDollarScroll_, 5160, 5340, 915, 255);
    // The bar runs from 0 to config::kMaxPPD in steps of 1, and a click on the track moves it by
    // one too.
    pulsesPerDollarScroll_->setRange(0, config::kMaxPPD);
    pulsesPerDollarScroll_->setSingleStep(1);
    pulsesPerDollarScroll_->setPageStep(1);
    pulsesPerDollarScroll_->setValue(0);
    // The bar takes the application palette, not the panel's blue.
    pulsesPerDollarScroll_->setPalette(QApplication::palette());
    // The link runs one way: moving the bar writes its number into the box, but typed text never
    // moves the bar. With the box as context, the connection ends if the box is destroyed.
    connect(pulsesPerDollarScroll_, &QScrollBar::valueChanged, pulsesPerDollarBox_,
            [this](int value) { pulsesPerDollarBox_->setText(QString::number(value)); });

    // Label16 is kept as a member only so that setPulseControlsVisible can hide it.
    pulsesPerDollarLabel_ =
        label(this, "Label16", "Pulses Per Dollar", 6180, 5040, 2055, 315, false);
    setColors(pulsesPerDollarLabel_, Qt::black, kLavender);

    auto* command6 =
        button(this, "Command6", "Read Acceptor's Current Configuration", 300, 6120, 4335, 435);
    onClick(shell_, command6, [this] { readConfiguration(); });
    auto* command8 =
        button(this, "Command8", "Send Above Configuration to Kivo", 5280, 6120, 4215, 435);
    onClick(shell_, command8, [this] { sendConfiguration(); });

    addCloseButton("Command2", 9420);

    // In the strip above the setting boxes, in their columns, where no other control lies.
    auto* save =
        button(this, "cmdSaveSettings", config::kSaveSettingsCaption, 3780, 120, 2775, 375);
    onClick(shell_, save, [this] { saveSettings(); });
    auto* load =
        button(this, "cmdLoadSettings", config::kLoadSettingsCaption, 6660, 120, 2715, 375);
    onClick(shell_, load, [this] { loadSettings(); });
}

// The loop keeps the last checked option, and if none is checked v.option keeps its default. The
// pulses-per-dollar text is passed on raw and is not parsed here.
config::PanelView ConfigurationPanel::view() const {
    config::PanelView v;
    for (int i = 0; i < config::kInterfaceCount; ++i)
        if (interfaceOptions_[i]->isChecked()) v.option = i;
    v.ppdText = pulsesPerDollarBox_->text();
    for (int i = 0; i < config::kBills; ++i) v.bills[i] = billBoxes_[i]->isChecked();
    return v;
}

// The option index is 0-based and state.hostInterface is 1-based: option 0 stores 1. Choosing
// Serial600 sets the bar to 0, which through the bar's connection also writes "0" into the box.
// Then the pulse controls show or hide to match the new interface.
void ConfigurationPanel::selectInterface(int option) {
    if (option < 0 || option >= config::kInterfaceCount) return;
    shell_.inView([this, option] {
        interfaceOptions_[option]->setChecked(true);
        WorkingState& state = shell_.session().state;
        state.hostInterface = static_cast<std::uint8_t>(option + 1);
        if (option == config::kSerial600) pulsesPerDollarScroll_->setValue(0);
        setPulseControlsVisible(config::showsPulseControls(state.hostInterface));
    });
}

// config::pressSetting changes the state first, and then the pair's box shows the pressed button's
// caption. The box is boxes[button / 2]: button 5 gives 2, which is wayBox_.
void ConfigurationPanel::pressSetting(int button) {
    if (button < 0 || button >= static_cast<int>(settingButtons_.size())) return;
    shell_.inView([this, button] {
        config::pressSetting(shell_.session().state, button);
        QLineEdit* boxes[] = {bezelBox_, securityBox_, wayBox_, pulseSpeedBox_};
        boxes[button / 2]->setText(settingButtons_[button]->text());
    });
}

// The start time is read before the acceptor is asked. readText yields a message only for a failed
// read. In that case it goes to the status line marked ReadFailure and the history gets no
// profile. A good read clears that mark, shows the reading, and records a profile built from the
// new state and the read bills.
void ConfigurationPanel::readConfiguration() {
    Session& session = shell_.session();
    const double started = session.clock.now();
    const config::ReadOutcome outcome = config::readConfiguration(session);
    if (const auto text = config::readText(outcome)) {
        shell_.showStatus(*text, StatusMark::ReadFailure);
        shell_.actionEnded({ConfigReadDone{outcome, std::nullopt}, started});
        return;
    }
    shell_.clearStatus(StatusMark::ReadFailure);  // an earlier failure is over
    shell_.inView([&] { showReading(*outcome); });
    shell_.actionEnded(
        {ConfigReadDone{outcome, visit::profileFromState(session.state, outcome->bills)}, started});
}

// The panel is read once, inside the view, and both the profile and the send use that same
// snapshot. A refused send drops the profile, so the history records the outcome with no profile.
// The refusal then goes to the status line and to a modal warning, after the history entry.
void ConfigurationPanel::sendConfiguration() {
    Session& session = shell_.session();
    const double started = session.clock.now();
    config::PanelView shown;
    shell_.inView([&] { shown = view(); });
    std::optional<visit::Profile> sent = visit::profileFromPanel(session.state, shown);
    const config::SendOutcome outcome = config::sendConfiguration(session, shown);
    if (outcome.refused()) sent.reset();
    shell_.actionEnded({ConfigSendDone{outcome, sent}, started});
    if (!outcome.refused()) return;
    const QString why = config::refusalText(outcome);
    shell_.showStatus(why, StatusMark::None);
    shell_.inView([&] {
        QMessageBox box(QMessageBox::Warning, caption(), why, QMessageBox::Ok, window());
        box.setObjectName("ppdRefusal");
        box.setPalette(QApplication::palette());
        box.exec();
    });
}

void ConfigurationPanel::saveSettings() {
    shell_.inView([this] { saveSettingsInView(); });
}

void ConfigurationPanel::loadSettings() {
    shell_.inView([this] { loadSettingsInView(); });
}

// No profile from the panel's values is reported as pulses out of range, before any file is asked
// for. An empty file name means the dialog was cancelled. saveProfile returns a reason only when
// the write fails.
void ConfigurationPanel::saveSettingsInView() {
    const auto profile = visit::profileFromPanel(shell_.session().state, view());
    if (!profile) {
        tellProblem(config::kPulsesOutOfRangeText);
        return;
    }
    const QString file = chooser_->saveFileName(window(), config::kSaveSettingsTitle, QString(),
                                                config::kProfileFilter);
    if (file.isEmpty()) return;
    if (const auto why = visit::saveProfile(file, *profile))
        tellProblem(config::cannotSaveText(file, *why));
}

// A cancelled dialog changes nothing. A failed parse leaves the state and the controls untouched
// and names the file and the problem.
void ConfigurationPanel::loadSettingsInView() {
    const QString file =
        chooser_->openFileName(window(), config::kLoadSettingsTitle, config::kProfileFilter);
    if (file.isEmpty()) return;
    const visit::ProfileParse parsed = visit::loadProfile(file);
    if (!parsed) {
        tellProblem(config::cannotLoadText(file, parsed.problem.text()));
        return;
    }
    // Into the working state and onto the controls, as a read of these settings would be.
    const config::Reading reading = visit::asReading(*parsed.profile);
    config::applyReading(shell_.session().state, reading);
    showReading(reading);
}

// The text is plain, so file names and reasons show literally. The box uses the application
// palette, not the panel's.
void ConfigurationPanel::tellProblem(const QString& text) {
    QMessageBox box(QMessageBox::Warning, caption(), text, QMessageBox::Ok, window());
    box.setObjectName("settingsProblem");
    box.setTextFormat(Qt::PlainText);
    box.setPalette(QApplication::palette());
    box.exec();
}

// Every value shown comes from the working state, except the bills, which come from the reading
// itself.
void ConfigurationPanel::showReading(const config::Reading& reading) {
    const WorkingState& state = shell_.session().state;
    pulsesPerDollarScroll_->setValue(state.pulsesPerDollar);
    // The bar may already stand there while the box holds something else (a typed text, or
    // the "1" of the start): the box must show what the acceptor holds.
    if (pulsesPerDollarBox_->text() != QString::number(state.pulsesPerDollar))
        pulsesPerDollarBox_->setText(QString::number(state.pulsesPerDollar));
    pulseSpeedBox_->setText(config::settingText(state, config::Setting::PulseSpeed));
    securityBox_->setText(config::settingText(state, config::Setting::Security));
    wayBox_->setText(config::settingText(state, config::Setting::Way));
    bezelBox_->setText(config::settingText(state, config::Setting::Bezel));
    // An interface number outside 1 to kInterfaceCount leaves the options as they are.
    if (state.hostInterface >= 1 && state.hostInterface <= config::kInterfaceCount)
        interfaceOptions_[state.hostInterface - 1]->setChecked(true);
    setPulseControlsVisible(config::showsPulseControls(state.hostInterface));
    for (int i = 0; i < config::kBills; ++i) billBoxes_[i]->setChecked(reading.bills[i]);
}

// These are the pulse-speed pair (buCon6 and buCon7), its box, and the three pulses-per-dollar
// controls, which show or hide as one group.
void ConfigurationPanel::setPulseControlsVisible(bool visible) {
    for (QWidget* w : std::initializer_list<QWidget*>{settingButtons_[6], settingButtons_[7],
                                                      pulseSpeedBox_, pulsesPerDollarScroll_,
                                                      pulsesPerDollarBox_, pulsesPerDollarLabel_})
        w->setVisible(visible);
}

}  // namespace kivo::ui
