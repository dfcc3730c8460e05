/*
 * Tests the configuration panel of the main window against the simulated acceptor; SetUp opens it
 * from the Configuration menu. Helpers read the panel back as a user sees it: the checked
 * interface among opInt0 to opInt10, the ticked bills among ckE0 to ckE11 as numbers 1 to 12, and
 * whether the pulse controls are shown. The tests cover layout and colours, the start state, and
 * how the interface choice shows or hides the pulse controls and moves the pulses bar. They also
 * cover the setting buttons, reading and sending the acceptor's six configuration bytes,
 * out-of-range pulses and a full round trip through the acceptor.
 */
#include <QCheckBox>
#include <QLabel>
#include <QMessageBox>
#include <QRadioButton>
#include <QScrollBar>
#include <QTimer>

#include "WindowFixture.h"
#include "panels/ConfigurationPanel.h"
#include "widgets/Look.h"

using namespace kivo;
using kivo::test::WindowFixture;

namespace {
// Widgets of the pulse settings; they are expected to be shown or hidden all together.
const QStringList kPulseControls{"buCon6",   "buCon7", "txPulseSpeed",
                                 "HScroll2", "txPPD",  "Label16"};
}  // namespace

class ConfigurationPanelTest : public WindowFixture {
  protected:
    // Each test starts with the configuration panel open and `panel` pointing at it.
    void SetUp() override {
        WindowFixture::SetUp();
        menu("Configuration");
        panel = find<ui::ConfigurationPanel>("frConfig");
    }

    QString text(const QString& name) const { return find<QLineEdit>(name)->text(); }
    QScrollBar* bar() const { return find<QScrollBar>("HScroll2"); }
    void click(const QString& name) const { find<QAbstractButton>(name)->click(); }
    bool checked(const QString& name) const { return find<QAbstractButton>(name)->isChecked(); }
    // Returns the caption of the first checked interface button, or an empty string if none is
    // checked.
    QString selectedOption() const {
        for (int i = 0; i < 11; ++i)
            if (checked(QStringLiteral("opInt%1").arg(i)))
                return find<QAbstractButton>(QStringLiteral("opInt%1").arg(i))->text();
        return {};
    }
    // Bills are numbered from 1, so ckE0 reports as bill 1 and ckE11 as bill 12.
    std::vector<int> tickedBills() const {
        std::vector<int> bills;
        for (int i = 0; i < 12; ++i)
            if (checked(QStringLiteral("ckE%1").arg(i))) bills.push_back(i + 1);
        return bills;
    }
    // A mix of shown and hidden pulse controls fails the test as well as returning false.
    bool pulseControlsShown() const {
        int shown = 0;
        for (const QString& name : kPulseControls) shown += find(name)->isVisible() ? 1 : 0;
        EXPECT_TRUE(shown == 0 || shown == kPulseControls.size()) << "pulse controls half shown";
        return shown == kPulseControls.size();
    }
    // Closes the next modal box and returns its text through `seen`.
    void closeNextModal(QString* seen) {
        // Queued with zero delay so it runs inside the modal loop that the next click starts;
        // `seen` must stay alive until then. If no message box is modal at that moment, nothing is
        // closed.
        QTimer::singleShot(0, [seen] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                *seen = box->text();
                box->accept();
            }
        });
    }

    ui::ConfigurationPanel* panel = nullptr;
};

// Lists a sample of the controls. Each must be a direct child of the panel, sit at its place given
// in twips and carry its caption; shapes and the scroll bar are expected to have an empty caption.
TEST_F(ConfigurationPanelTest, EveryControlWithItsCaptionAndPlace) {
    struct Row {
        QString name, caption;
        int left, top, width, height;
    };
    const std::vector<Row> rows = {
        {"opInt0", "Standard Pulse", 180, 360, 2715, 375},
        {"opInt1", "Serial 600 baud", 180, 660, 2715, 375},
        {"opInt2", "$1 and $5 Credit Lines", 180, 960, 2715, 375},
        {"opInt3", "$1 through $20 Credit Lines", 180, 1260, 3195, 375},
        {"opInt4", "Always Enabled Pulse", 180, 1560, 2715, 375},
        {"opInt5", "RS232", 180, 1860, 2715, 375},
        {"opInt6", "Parallel", 180, 2160, 2715, 375},
        {"opInt7", "MDB", 180, 2460, 975, 375},
        {"opInt8", "Hi", 180, 2760, 975, 375},
        {"opInt9", "Parallel Binary", 1260, 2460, 2175, 375},
        {"opInt10", "Special ", 1260, 2760, 2115, 375},
        {"Label17", "Select One Interface", 660, 3180, 2115, 315},
        {"Shape7", "", 60, 300, 3375, 3255},
        {"ckE0", "Bill 1", 540, 3720, 1155, 315},
        {"ckE5", "Bill 6", 540, 4920, 1155, 315},
        {"ckE6", "Bill 7", 1680, 3720, 1155, 315},
        {"ckE11", "Bill 12", 1680, 4920, 1155, 315},
        {"Label18", "Check to Enable Bills", 660, 5400, 2115, 315},
        {"Shape8", "", 60, 3660, 3375, 2115},
        {"buCon0", "Bezel Flashing", 3780, 600, 2775, 375},
        {"buCon1", "Bezel ON when enabled", 3780, 1020, 2775, 375},
        {"txBezel", "Bezel Flashing", 6660, 780, 2715, 435},
        {"Shape2", "", 3660, 540, 5955, 915},
        {"buCon2", "Low Security", 3780, 1680, 2775, 375},
        {"buCon3", "High Security", 3780, 2100, 2775, 375},
        {"txSecurity", "Low Security", 6660, 1860, 2715, 435},
        {"Shape3", "", 3660, 1620, 5955, 915},
        {"buCon4", "All 4 Ways", 3780, 2760, 2775, 375},
        {"buCon5", "One (1) Way", 3780, 3180, 2775, 375},
        {"txWay", "All 4 Ways", 6660, 2940, 2715, 435},
        {"Shape4", "", 3660, 2700, 5955, 915},
        {"buCon6", "Fast Pulse", 3780, 3840, 2775, 375},
        {"buCon7", "Slow Pulse", 3780, 4260, 2775, 375},
        {"txPulseSpeed", "Fast Pulse", 6660, 4020, 2715, 435},
        {"txPPD", "1", 5160, 4920, 915, 390},
        {"HScroll2", "", 5160, 5340, 915, 255},
        {"Label16", "Pulses Per Dollar", 6180, 5040, 2055, 315},
        {"Shape5", "", 3660, 3720, 5955, 2055},
        {"Command6", "Read Acceptor's Current Configuration", 300, 6120, 4335, 435},
        {"Command8", "Send Above Configuration to Kivo", 5280, 6120, 4215, 435},
        {"Command2", "X", 9420, 60, 315, 315},
    };
    EXPECT_EQ(panel->caption(), "Kivo Configuration");
    // The panel itself spans 9795 by 6735 twips from its parent's corner.
    EXPECT_EQ(panel->geometry(), ui::twipRect(0, 0, 9795, 6735));
    for (const Row& row : rows) {
        QWidget* w = panel->findChild<QWidget*>(row.name);
        ASSERT_NE(w, nullptr) << row.name.toStdString();
        EXPECT_EQ(w->parentWidget(), panel) << row.name.toStdString();
        EXPECT_EQ(w->geometry(), ui::twipRect(row.left, row.top, row.width, row.height))
            << row.name.toStdString();
        QString caption;
        if (auto* b = qobject_cast<QAbstractButton*>(w)) caption = b->text();
        if (auto* e = qobject_cast<QLineEdit*>(w)) caption = e->text();
        if (auto* l = qobject_cast<QLabel*>(w)) caption = l->text();
        EXPECT_EQ(caption, row.caption) << row.name.toStdString();
    }
}

TEST_F(ConfigurationPanelTest, ColoursOfTheIndicatorBoxes) {
    // Each indicator box has its own background colour, with white, centred text.
    const std::pair<QString, QColor> rows[] = {{"txBezel", QColor(255, 0, 0)},
                                               {"txSecurity", QColor(0, 128, 128)},
                                               {"txWay", QColor(128, 128, 0)},
                                               {"txPulseSpeed", QColor(0, 0, 255)},
                                               {"txPPD", QColor(0, 0, 255)}};
    for (const auto& [name, colour] : rows) {
        QLineEdit* box = find<QLineEdit>(name);
        EXPECT_EQ(box->palette().color(QPalette::Base), colour) << name.toStdString();
        EXPECT_EQ(box->palette().color(QPalette::Text), QColor(Qt::white)) << name.toStdString();
        EXPECT_EQ(box->alignment(), Qt::AlignCenter) << name.toStdString();
    }
    // The panel is navy, the interface buttons and bill boxes have their own backgrounds, and the
    // interface caption is italic.
    EXPECT_EQ(panel->palette().color(QPalette::Window), QColor(0, 0, 128));
    EXPECT_EQ(find("opInt0")->palette().color(QPalette::Window), QColor(255, 255, 192));
    EXPECT_EQ(find("ckE0")->palette().color(QPalette::Window), QColor(255, 192, 255));
    EXPECT_TRUE(find("Label17")->font().italic());
}

TEST_F(ConfigurationPanelTest, StartState) {
    // At start every bill is ticked and the pulses box shows 1 while the bar stands at 0, so box
    // and bar disagree until one of them changes.
    EXPECT_EQ(selectedOption(), "Standard Pulse");
    EXPECT_EQ(tickedBills(), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
    EXPECT_EQ(text("txPPD"), "1");
    EXPECT_EQ(bar()->value(), 0);
    // The bar runs from 0 to 127 and moves one unit per arrow or page step.
    EXPECT_EQ(bar()->minimum(), 0);
    EXPECT_EQ(bar()->maximum(), 127);
    EXPECT_EQ(bar()->singleStep(), 1);
    EXPECT_EQ(bar()->pageStep(), 1);
    EXPECT_TRUE(pulseControlsShown());
}

TEST_F(ConfigurationPanelTest, SerialSixHundredMovesTheBarToZeroAndHidesThePulseControls) {
    // Moving the bar writes its value into the pulses box.
    bar()->setValue(25);
    EXPECT_EQ(text("txPPD"), "25");
    // The stored interface is the option index plus one, so Serial 600 (opInt1) stores 2. Choosing
    // it forces the bar and the box to 0 and hides the pulse controls.
    click("opInt1");
    EXPECT_EQ(state().hostInterface, 2);
    EXPECT_EQ(bar()->value(), 0);
    EXPECT_EQ(text("txPPD"), "0");
    EXPECT_FALSE(pulseControlsShown());
    // Going back to Standard Pulse shows the controls again but does not bring back the earlier
    // 25.
    click("opInt0");
    EXPECT_EQ(state().hostInterface, 1);
    EXPECT_TRUE(pulseControlsShown());
    EXPECT_EQ(text("txPPD"), "0");
}

TEST_F(ConfigurationPanelTest, SerialSixHundredRightAfterStartLeavesTheOne) {
    // Right after start the bar already stands at 0, so choosing Serial 600 changes no value and
    // the box keeps its starting 1. Only later moves of the bar update the box.
    click("opInt1");
    EXPECT_EQ(text("txPPD"), "1");
    bar()->setValue(1);
    EXPECT_EQ(text("txPPD"), "1");
    bar()->setValue(2);
    EXPECT_EQ(text("txPPD"), "2");
}

TEST_F(ConfigurationPanelTest, PulseControlsFollowTheInterfaceAndKeepTheirValue) {
    bar()->setValue(25);
    // Walks every other interface and ends back on Standard Pulse. Only options 0, 2, 3 and 4 show
    // the pulse controls, and none of the choices changes the 25 in the box.
    for (int option : {2, 3, 4, 5, 6, 7, 8, 9, 10, 0}) {
        click(QStringLiteral("opInt%1").arg(option));
        EXPECT_EQ(state().hostInterface, option + 1);
        EXPECT_EQ(pulseControlsShown(), option == 0 || option == 2 || option == 3 || option == 4)
            << option;
        EXPECT_EQ(text("txPPD"), "25") << option;
    }
}

TEST_F(ConfigurationPanelTest, SettingButtonsSetTheirVariableAndIndicator) {
    struct Row {
        int button;
        QString box;
        // Pointer to the WorkingState field the button sets, read back below through
        // state().*variable.
        std::uint8_t WorkingState::*variable;
        int value;
    };
    // Each pair sets a setting and then clears it; One (1) Way is pressed twice to check that a
    // repeat leaves it set. The indicator must then show the pressed button's caption.
    const Row rows[] = {
        {1, "txBezel", &WorkingState::steadyBezel, 1},
        {0, "txBezel", &WorkingState::steadyBezel, 0},
        {3, "txSecurity", &WorkingState::highSecurity, 1},
        {2, "txSecurity", &WorkingState::highSecurity, 0},
        {5, "txWay", &WorkingState::oneWay, 1},
        {5, "txWay", &WorkingState::oneWay, 1},
        {4, "txWay", &WorkingState::oneWay, 0},
        {7, "txPulseSpeed", &WorkingState::slowPulse, 1},
        {6, "txPulseSpeed", &WorkingState::slowPulse, 0},
    };
    // The setting buttons only change local state, so the count of writes to the line must be the
    // same after them.
    const auto writesBefore = line().writes().size();
    for (const Row& row : rows) {
        const QString name = QStringLiteral("buCon%1").arg(row.button);
        click(name);
        EXPECT_EQ(state().*row.variable, row.value) << name.toStdString();
        EXPECT_EQ(text(row.box), find<QAbstractButton>(name)->text()) << name.toStdString();
    }
    EXPECT_EQ(line().writes().size(), writesBefore);
}

TEST_F(ConfigurationPanelTest, ReadShowsTheAcceptorsConfiguration) {
    struct Row {
        const char* name;
        std::array<std::uint8_t, 6> config;
        QString option, ppd, speed, bezel, security, way;
        std::vector<int> bills;
        bool pulse;
    };
    // Each row holds the six bytes the model gives on a read and what the panel must then show. In
    // these rows the second byte carries the pulses (0x8A shows 10, 0x05 shows 5), and the rows
    // showing Fast Pulse have its top bit set.
    const Row rows[] = {
        {"parallel",
         {0x20, 0x8A, 0x01, 0x03, 0x05, 0x81},
         "Parallel",
         "10",
         "Fast Pulse",
         "Bezel ON when enabled",
         "High Security",
         "One (1) Way",
         {1, 8, 9, 11},
         false},
        {"serial 600",
         {0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
         "Serial 600 baud",
         "0",
         "Slow Pulse",
         "Bezel Flashing",
         "Low Security",
         "All 4 Ways",
         {},
         false},
        {"standard 5 slow",
         {0x00, 0x05, 0x00, 0x02, 0x00, 0x01},
         "Standard Pulse",
         "5",
         "Slow Pulse",
         "Bezel Flashing",
         "Low Security",
         "One (1) Way",
         {1},
         true},
        {"high enables F3",
         {0x02, 0x83, 0x00, 0x01, 0xF3, 0x00},
         "$1 through $20 Credit Lines",
         "3",
         "Fast Pulse",
         "Bezel Flashing",
         "High Security",
         "All 4 Ways",
         {9, 10},
         true},
    };
    for (const Row& row : rows) {
        // The model's stored configuration is what the read brings back.
        model().config = row.config;
        click("Command6");
        EXPECT_EQ(selectedOption(), row.option) << row.name;
        EXPECT_EQ(text("txPPD"), row.ppd) << row.name;
        EXPECT_EQ(bar()->value(), row.ppd.toInt()) << row.name;
        EXPECT_EQ(text("txPulseSpeed"), row.speed) << row.name;
        EXPECT_EQ(text("txBezel"), row.bezel) << row.name;
        EXPECT_EQ(text("txSecurity"), row.security) << row.name;
        EXPECT_EQ(text("txWay"), row.way) << row.name;
        EXPECT_EQ(tickedBills(), row.bills) << row.name;
        // Parallel and Serial 600 reads hide the pulse controls; the rows with pulse interfaces
        // show them.
        EXPECT_EQ(pulseControlsShown(), row.pulse) << row.name;
        // A successful read leaves the command line empty.
        EXPECT_EQ(window->commandLine(), "");
    }
}

TEST_F(ConfigurationPanelTest, ReadOfZeroPulsesReplacesTheStartingOne) {
    // The bar already stands at 0, yet the box must not go on showing "1".
    model().config = {0x01, 0x00, 0x00, 0x00, 0x0F, 0xFF};
    click("Command6");
    EXPECT_EQ(selectedOption(), "$1 and $5 Credit Lines");
    EXPECT_EQ(text("txPPD"), "0");
    // The read also stores 0 as the working pulses per dollar.
    EXPECT_EQ(state().pulsesPerDollar, 0);
}

TEST_F(ConfigurationPanelTest, FailedReadLeavesThePanelAndStateAndSaysSo) {
    for (const char* fault : {"silence", "stray byte"}) {
        // Each fault starts a fresh window, so the model's fault setting from the first pass does
        // not carry over.
        start();
        menu("Configuration");
        // Puts the panel into a non-default state (RS232, high security, 33 pulses, bill 3
        // unticked), so any overwrite by the failed read would show.
        click("opInt5");
        click("buCon3");
        bar()->setValue(33);
        click("ckE2");
        const WorkingState before = state();
        // Either the acceptor stays silent or a stray 0x55 comes before its reply; both must end
        // the read without a configuration.
        if (std::string(fault) == "silence")
            model().faults.silent = true;
        else
            model().faults.strayBefore = {0x55};
        click("Command6");
        EXPECT_EQ(status(), "Configuration not received") << fault;
        EXPECT_EQ(selectedOption(), "RS232") << fault;
        EXPECT_EQ(text("txPPD"), "33") << fault;
        EXPECT_EQ(text("txSecurity"), "High Security") << fault;
        EXPECT_EQ(tickedBills(), (std::vector<int>{1, 2, 4, 5, 6, 7, 8, 9, 10, 11, 12})) << fault;
        // The working state must equal its copy from before the read.
        EXPECT_EQ(state().hostInterface, before.hostInterface);
        EXPECT_EQ(state().pulsesPerDollar, before.pulsesPerDollar);
        EXPECT_EQ(state().highSecurity, before.highSecurity);
        EXPECT_EQ(state().slowPulse, before.slowPulse);
    }
}

TEST_F(ConfigurationPanelTest, SendShowsTheOutcomeAndStoresTheConfiguration) {
    // Sends slow pulse and 25 pulses; the model then holds 0x19, which is 25, as the second byte,
    // with the other bytes from the untouched start-up choices.
    click("buCon7");
    bar()->setValue(25);
    click("Command8");
    EXPECT_EQ(status(), "Config OK");
    EXPECT_EQ(model().config, (std::array<std::uint8_t, 6>{0x00, 0x19, 0x00, 0x00, 0x0F, 0xFF}));
    EXPECT_EQ(state().pulsesPerDollar, 25);
    EXPECT_EQ(window->commandLine(), "");
}

TEST_F(ConfigurationPanelTest, OutOfRangePulsesAreRefusedWithAMessage) {
    // Values one past each end of 0 to 127 are typed straight into the box, which bypasses the
    // bar's range.
    for (const char* typed : {"128", "-1"}) {
        const auto writesBefore = line().writes().size();
        find<QLineEdit>("txPPD")->setText(typed);
        QString seen;
        // The refusal opens a modal box, so its closer is queued before the click.
        closeNextModal(&seen);
        click("Command8");
        EXPECT_TRUE(seen.contains("0 to 127")) << seen.toStdString();
        // Nothing is written to the line, the model keeps its earlier configuration and the
        // working pulses stay at 1.
        EXPECT_EQ(line().writes().size(), writesBefore) << typed;
        EXPECT_EQ(model().config,
                  (std::array<std::uint8_t, 6>{0x00, 0x81, 0x00, 0x00, 0x0F, 0xFF}));
        EXPECT_EQ(state().pulsesPerDollar, 1);
    }
}

// What "Send" writes, "Read" brings back, except where the frame cannot carry it.
TEST_F(ConfigurationPanelTest, RoundTripThroughTheAcceptor) {
    // Each row sets an interface, pulses, setting buttons and bills to untick, then sends,
    // scrambles the panel and reads back. The read fields hold only what comes back different from
    // what was sent.
    struct Row {
        const char* name;
        int option;
        QString ppd;
        std::vector<QString> buttons;
        std::vector<int> untick;
        QString readOption, readPpd, readSpeed;  // empty: as sent
    };
    // The typed 13.5 comes back as 14. A Standard Pulse send with 0 pulses comes back as Serial
    // 600 with slow pulse. Serial 600 with 25, or a pulse interface with 0, comes back slow with 0
    // pulses although fast was chosen.
    const Row rows[] = {
        {"start-up", 0, "1", {}, {}, "", "", ""},
        {"standard 25 slow, all settings set",
         0,
         "25",
         {"buCon1", "buCon3", "buCon5", "buCon7"},
         {3, 10},
         "",
         "",
         ""},
        {"credit lines 127 fast",
         3,
         "127",
         {"buCon6", "buCon2"},
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12},
         "",
         "",
         ""},
        {"always enabled, typed 13.5", 4, "13.5", {"buCon5"}, {12}, "", "14", ""},
        {"RS232", 5, "7", {"buCon1", "buCon6"}, {1}, "", "", ""},
        {"Special", 10, "9", {"buCon4"}, {}, "", "", ""},
        {"MDB", 7, "1", {}, {}, "", "", ""},
        {"standard with 0 reads as serial 600",
         0,
         "0",
         {"buCon6"},
         {},
         "Serial 600 baud",
         "0",
         "Slow Pulse"},
        {"serial 600 loses the fast pulse", 1, "25", {"buCon6"}, {}, "", "0", "Slow Pulse"},
        {"pulse interface with 0 reads slow", 2, "0", {"buCon6"}, {}, "", "0", "Slow Pulse"},
    };
    for (const Row& row : rows) {
        start();
        menu("Configuration");
        click(QStringLiteral("opInt%1").arg(row.option));
        for (const QString& b : row.buttons) click(b);
        // Bills to untick are given from 1, so bill n is checkbox ckE(n-1).
        for (int bill : row.untick) click(QStringLiteral("ckE%1").arg(bill - 1));
        // The pulses are typed after the option is chosen, so Serial 600's reset of the box comes
        // before the row's value goes in.
        find<QLineEdit>("txPPD")->setText(row.ppd);
        // The panel's own view before sending is what the read must restore, unless the row names
        // a different read value.
        const QString option = selectedOption(), speed = text("txPulseSpeed"),
                      bezel = text("txBezel"), security = text("txSecurity"), way = text("txWay");
        const std::vector<int> bills = tickedBills();
        click("Command8");
        ASSERT_EQ(status(), "Config OK") << row.name;

        // Scramble the panel so that the read has to put everything back.
        click(row.option == 6 ? "opInt9" : "opInt6");
        for (const char* b : {"buCon0", "buCon2", "buCon4"}) click(b);
        // Clicking every bill checkbox flips each one, which inverts the ticked set.
        for (int i = 0; i < 12; ++i) click(QStringLiteral("ckE%1").arg(i));
        find<QLineEdit>("txPPD")->setText("99");

        click("Command6");
        EXPECT_EQ(selectedOption(), row.readOption.isEmpty() ? option : row.readOption) << row.name;
        EXPECT_EQ(text("txPPD"), row.readPpd.isEmpty() ? row.ppd : row.readPpd) << row.name;
        EXPECT_EQ(text("txPulseSpeed"), row.readSpeed.isEmpty() ? speed : row.readSpeed)
            << row.name;
        EXPECT_EQ(text("txBezel"), bezel) << row.name;
        EXPECT_EQ(text("txSecurity"), security) << row.name;
        EXPECT_EQ(text("txWay"), way) << row.name;
        EXPECT_EQ(tickedBills(), bills) << row.name;
    }
}

// Saves a picture of the panel when KIVO_SCREENSHOT_DIR names a folder.
TEST_F(ConfigurationPanelTest, Screenshot) {
    const QString dir = qEnvironmentVariable("KIVO_SCREENSHOT_DIR");
    // Skipped, not failed, when no folder is named.
    if (dir.isEmpty()) GTEST_SKIP() << "KIVO_SCREENSHOT_DIR not set";
    EXPECT_TRUE(panel->grab().save(dir + "/configuration_panel.png"));
    // Parallel hides the pulse controls, so the second picture shows that layout.
    click("opInt6");
    EXPECT_TRUE(panel->grab().save(dir + "/configuration_panel_parallel.png"));
    // After a send, the whole window is saved so the status line shows along with the panel.
    click("Command8");
    EXPECT_TRUE(window->grab().save(dir + "/configuration_window.png"));
}
