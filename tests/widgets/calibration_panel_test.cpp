/*
 * Drives the calibration panel of the main window against the simulated acceptor. It checks each
 * control's place in twips and its caption, that the pictures render from vector files, and that
 * the nine steps run in order and end with the Run Currency box. It also checks that a progress
 * bar covers the result box during a step, that the stackerless choice survives reopening, and
 * that the panel opens with no acceptor. Message boxes are answered by a zero-delay timer queued
 * before the click that opens them, and pictures are saved only when KIVO_GRAB_DIR is set.
 */
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSvgRenderer>
#include <QTimer>
#include <set>

#include "WindowFixture.h"
#include "widgets/Look.h"

using namespace kivo;
using kivo::test::WindowFixture;

namespace {
// Title and text of a message box, filled in by answerNextMessage.
struct Shown {
    QString title, text;
};

// Closes the next modal box with OK, keeping its title and text.
void answerNextMessage(Shown& shown) {
    // The zero-delay timer fires once the box's own modal loop is running, so this must be queued
    // before the click that opens the box. `shown` is captured by reference and must outlive that
    // click. If no message box is modal at that moment, nothing is closed.
    QTimer::singleShot(0, [&shown] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) return;
        shown = {box->windowTitle(), box->text()};
        box->button(QMessageBox::Ok)->click();
    });
}
// With KIVO_GRAB_DIR set, keeps a picture of the panel for a look by eye.
void grabTo(QWidget* w, const QString& file) {
    // Nothing is saved unless the variable names a folder.
    if (const QString dir = qEnvironmentVariable("KIVO_GRAB_DIR"); !dir.isEmpty())
        w->grab().save(dir + "/" + file);
}
}  // namespace

// Adds a click that fails when the button is missing or not visible, so a step on a hidden button
// is caught instead of clicked anyway.
class CalibrationPanel : public WindowFixture {
  protected:
    void click(const QString& name) {
        auto* b = find<QPushButton>(name);
        ASSERT_TRUE(b && b->isVisible()) << name.toStdString();
        b->click();
    }
    QString txCalstat() { return find<QLineEdit>("txCalstat")->text(); }
};

// The panel is not opened here; findChild also finds hidden widgets, so places and captions are
// checked as built. Rows with no caption are checked for place only.
TEST_F(CalibrationPanel, EveryControlIsAtItsPlaceWithItsCaption) {
    struct Control {
        const char* name;
        const char* caption;
        int left, top, width, height;
    };
    const Control controls[] = {
        {"Frame1", nullptr, 0, 0, 11655, 8235},
        {"Label4", "BEFORE YOU START:  Make Sure Lower Sensor Plate is Latched in Place!", 300, 240,
         4035, 795},
        {"Label6", "A:      Choose Acceptor Type:", 360, 1440, 3615, 315},
        {"Command3", "Stackered", 2280, 2580, 2055, 615},
        {"Image5", nullptr, 900, 1800, 1290, 2250},
        {"Command4", "Stackerless", 2280, 5040, 2055, 615},
        {"Image4", nullptr, 180, 4320, 2010, 1785},
        {"Shape1", nullptr, 4620, 360, 75, 7335},
        {"Label7", "B:", 4980, 540, 315, 315},
        {"btcal0", "OAS Cal (1)", 5340, 420, 3500, 435},
        {"Label8", "C:", 4980, 1140, 255, 315},
        {"btcal1", "CB Installed / Stackerless Cal", 5340, 960, 3500, 495},
        {"Label9", "D:    (not used for stackerless)", 4980, 1680, 3795, 315},
        {"btcal2", "CB Removed Cal", 5340, 1560, 3500, 495},
        {"Label10", "E:", 4980, 2640, 315, 315},
        {"btcal3", "IR && Blue Transmissive Cal", 5340, 2160, 3200, 1275},
        {"Image1", nullptr, 8580, 2160, 3000, 1290},
        {"Label11", "F:", 4980, 4020, 315, 315},
        {"btcal4", "IR Reflective Cal", 5340, 3540, 3200, 1275},
        {"Image2", nullptr, 8580, 3540, 3000, 1290},
        {"Label12", "G:", 4980, 5400, 315, 315},
        {"btcal5", "Blue Reflective Cal", 5340, 4920, 3200, 1275},
        {"Image3", nullptr, 8580, 4920, 3000, 1275},
        {"Label5",
         "CALIBRATION PAPER MUST BE COMPLETELY REMOVED FROM KIVO before you proceed to \"Store "
         "Monitor Voltages\"",
         5400, 6300, 5055, 795},
        {"Label13", "H:", 4980, 7200, 315, 315},
        {"btOAS20", "OAS Cal (2)", 5400, 7080, 3500, 435},
        {"Label15", "I:", 5040, 7740, 315, 315},
        {"btcal6", "Store Monitor Voltages", 5400, 7620, 3500, 495},
        {"txCal", "", 300, 6360, 4095, 495},
        {"txCalstat", "", 300, 6900, 4095, 495},
        {"ProgressBar1", nullptr, 360, 6960, 3975, 375},
        {"Command1", "Done", 9360, 7560, 1695, 495},
        {"Command5", "X", 11280, 60, 315, 315},
    };
    for (const Control& c : controls) {
        SCOPED_TRACE(c.name);
        QWidget* w = find(c.name);
        ASSERT_NE(w, nullptr);
        // Places are given in twips and turned into pixel rectangles by ui::twipRect before
        // comparing.
        EXPECT_EQ(w->geometry(), ui::twipRect(c.left, c.top, c.width, c.height));
        if (!c.caption) continue;
        QString text;
        // The caption is read from whichever kind of widget it is: button, label or line edit.
        // Captions are compared as stored, so a button's doubled && is expected literally.
        if (auto* b = qobject_cast<QAbstractButton*>(w)) text = b->text();
        if (auto* l = qobject_cast<QLabel*>(w)) text = l->text();
        if (auto* e = qobject_cast<QLineEdit*>(w)) text = e->text();
        EXPECT_EQ(text, c.caption);
    }
    // The progress bar and the Done button start hidden.
    for (const char* hidden : {"ProgressBar1", "Command1"})
        EXPECT_TRUE(find(hidden)->isHidden()) << hidden;
    auto* result = find<QLineEdit>("txCalstat");
    // The result box shows bold 13.5-point yellow text on black.
    EXPECT_EQ(result->palette().color(QPalette::Text), QColor(255, 255, 0));
    EXPECT_EQ(result->palette().color(QPalette::Base), QColor(0, 0, 0));
    EXPECT_TRUE(result->font().bold());
    EXPECT_DOUBLE_EQ(result->font().pointSizeF(), 13.5);
    EXPECT_EQ(find("Frame1")->palette().color(QPalette::Window), QColor(64, 0, 64));
}

TEST_F(CalibrationPanel, PicturesAreDrawnFromTheirVectorFiles) {
    menu("Calibrate");
    // The whole frame is grabbed once, and each picture's geometry is used as coordinates into
    // that grab.
    const QImage panel = find("Frame1")->grab().toImage();
    grabTo(find("Frame1"), "calibration_panel.png");
    for (const char* name : {"Image1", "Image2", "Image3", "Image4", "Image5"}) {
        SCOPED_TRACE(name);
        QWidget* w = find(name);
        EXPECT_TRUE(QSvgRenderer(w->property("resource").toString()).isValid());
        // A drawn picture has many colours; the bare panel has one.
        std::set<QRgb> colours;
        const QRect r = w->geometry();
        // Every second pixel in each direction is sampled, which keeps the loop short and still
        // catches a drawn picture.
        for (int y = r.top(); y <= r.bottom(); y += 2)
            for (int x = r.left(); x <= r.right(); x += 2) colours.insert(panel.pixel(x, y));
        EXPECT_GT(colours.size(), 50u);
    }
}

TEST_F(CalibrationPanel, TheWholeSequenceRunsAndEndsWithRunCurrency) {
    menu("Calibrate");
    // Opening the panel checks the connection first, so the status line reports it.
    EXPECT_EQ(status(), "Connection Verified");
    EXPECT_TRUE(find("Frame1")->isVisible());
    struct Step {
        const char* button;
        const char* text;
    };
    // Steps in the order the panel asks for them, each with the text the result box must show
    // after it.
    const Step steps[] = {
        {"Command3", "Ready for OAS"}, {"btcal0", "OAS (1) OK"},  {"btcal1", "CB OK"},
        {"btcal2", "CB REM OK"},       {"btcal3", "TRANS. OK"},   {"btcal4", "IR REFL OK"},
        {"btcal5", "BLUE REFL OK"},    {"btOAS20", "OAS (2) OK"}, {"btcal6", "STORED"},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.button);
        click(s.button);
        EXPECT_EQ(txCalstat(), s.text);
        // The progress text is cleared once a step ends.
        EXPECT_EQ(find<QLineEdit>("txCal")->text(), "");
    }
    // The model records the byte each step sent, in order; OAS Cal (1) and OAS Cal (2) send the
    // same byte.
    EXPECT_EQ(model().calibrationSteps,
              (std::vector<std::uint8_t>{0x9E, 0x96, 0x97, 0x98, 0x99, 0x9A, 0x9B, 0x96, 0x9C}));
    EXPECT_TRUE(find("Command1")->isVisible());

    // Done opens a modal box, so its answer is queued before the click.
    Shown shown;
    answerNextMessage(shown);
    click("Command1");
    EXPECT_EQ(shown.title, "Run Currency");
    EXPECT_EQ(shown.text,
              "                   RUN ONE OF EACH DENOMINATION to verify acceptance              ");
    // Closing the box also closes the panel, hides Done again and leaves the command line empty.
    EXPECT_FALSE(find("Frame1")->isVisible());
    EXPECT_TRUE(find("Command1")->isHidden());
    EXPECT_EQ(window->commandLine(), "");
}

TEST_F(CalibrationPanel, ProgressBarCoversTheResultBoxWhileAStepRuns) {
    menu("Calibrate");
    QWidget* panel = find("Frame1");
    QWidget* bar = find("ProgressBar1");
    bool covered = false;
    QString progress;
    // The hook runs when the station writes to the simulated line, so it sees the panel while the
    // step is in progress. childAt returns the topmost widget at the bar's centre, which shows the
    // bar lies over the result box.
    line().onWrite = [&](const Bytes&) {
        covered = bar->isVisible() && panel->childAt(bar->geometry().center()) == bar;
        progress = find<QLineEdit>("txCal")->text();
        grabTo(panel, "calibration_step.png");
    };
    click("btcal3");
    grabTo(panel, "calibration_result.png");
    EXPECT_TRUE(covered);
    EXPECT_EQ(progress, "Calibrating (please wait)");
    // After the step, the bar is hidden again and the result box shows the step's text.
    EXPECT_TRUE(bar->isHidden());
    EXPECT_EQ(txCalstat(), "TRANS. OK");
}

TEST_F(CalibrationPanel, StackerlessChoiceLastsAcrossReopening) {
    menu("Calibrate");
    QWidget* panel = find("Frame1");
    QWidget* cbRemoved = find("btcal2");
    const QPoint noteOfD = find("Label9")->geometry().center();
    // D's note lies under the CB Removed button while that button is shown.
    EXPECT_EQ(panel->childAt(noteOfD), cbRemoved);  // the button covers the label's note
    click("Command4");
    // Choosing Stackerless hides the CB Removed step and uncovers the note.
    EXPECT_TRUE(cbRemoved->isHidden());
    EXPECT_EQ(panel->childAt(noteOfD), find("Label9"));
    // After storing, closing with X and reopening, the stackerless choice must remain while Done
    // and the result text are cleared.
    click("btcal6");
    click("Command5");
    menu("Calibrate");
    EXPECT_TRUE(cbRemoved->isHidden());
    EXPECT_TRUE(find("Command1")->isHidden());
    EXPECT_EQ(txCalstat(), "");
    // Choosing Stackered brings the step back.
    click("Command3");
    EXPECT_FALSE(cbRemoved->isHidden());
}

TEST_F(CalibrationPanel, OpensWithoutAnAcceptor) {
    // The panel must open both with no ports at all and with two silent ports.
    for (int ports : {0, 2}) {
        SCOPED_TRACE(ports);
        start(/*acceptorPort=*/0, ports);
        // The configuration panel is opened first, to check that Calibrate replaces it.
        menu("Configuration");
        menu("Calibrate");
        EXPECT_EQ(status(), "Connection Not Verified");
        EXPECT_EQ(window->commandLine(), "Acceptor not found");
        EXPECT_TRUE(find("Frame1")->isVisible());
        EXPECT_FALSE(find("frConfig")->isVisible());
    }
}
