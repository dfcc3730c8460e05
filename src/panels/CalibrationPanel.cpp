/*
 * Lays out the calibration panel and acts as the CalibrationBoxes through which the Calibration
 * object drives the screen. The constructor creates every label, picture, button and box at a
 * fixed place, in an order that decides which widget covers which. Clicks on the type and step
 * buttons call into calibration_, and each step runs through stepDone, which times it with the
 * session clock and hands its outcome and step letter to shell_.actionEnded. The overrides below
 * stand for that interface, and most of them route their widget changes through shell_.inView.
 * calibration_ is built from wording_, which the header declares first, so wording_ already exists
 * when calibration_ takes it.
 */
#include "panels/CalibrationPanel.h"

#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QSvgRenderer>

#include "panels/WindowAction.h"
#include "widgets/Look.h"

namespace kivo::ui {

namespace {
// Serves as the frame's background and as txCal's background, so the progress box blends into the
// panel.
const QColor kPanelColor(64, 0, 64);

// One of the panel's pictures, drawn from its vector file at whatever size the screen needs.
class SvgPicture final : public QWidget {
  public:
    // The renderer loads the resource once, here. The widget ignores the mouse, so clicks reach
    // whatever lies under a picture.
    SvgPicture(QWidget* parent, const QString& name, const QString& resource)
        : QWidget(parent), renderer_(resource) {
        setObjectName(name);
        setProperty("resource", resource);
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

  protected:
    // The picture keeps its own proportions and is centred: a 100×200 drawing in a 300×300 widget
    // scales to 150×300 and is drawn from x = (300 − 150) / 2 = 75.
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing |
                         QPainter::SmoothPixmapTransform);
        const QSizeF s =
            QSizeF(renderer_.defaultSize()).scaled(QSizeF(size()), Qt::KeepAspectRatio);
        renderer_.render(
            &p, QRectF(QPointF((width() - s.width()) / 2, (height() - s.height()) / 2), s));
    }

  private:
    QSvgRenderer renderer_;
};

// One fixed label: its object name, its text and its rectangle in the units that place() takes.
struct LabelSpec {
    const char* name;
    const char* text;
    int left, top, width, height;
};

// Labels go in first: where a button overlaps a label (D: under "CB Removed Cal"), the button
// covers it, so the label's note shows only while the button is hidden.
const LabelSpec kLabels[] = {
    {"Label4", "BEFORE YOU START:  Make Sure Lower Sensor Plate is Latched in Place!", 300, 240,
     4035, 795},
    {"Label6", "A:      Choose Acceptor Type:", 360, 1440, 3615, 315},
    {"Label7", "B:", 4980, 540, 315, 315},
    {"Label8", "C:", 4980, 1140, 255, 315},
    {"Label9", "D:    (not used for stackerless)", 4980, 1680, 3795, 315},
    {"Label10", "E:", 4980, 2640, 315, 315},
    {"Label11", "F:", 4980, 4020, 315, 315},
    {"Label12", "G:", 4980, 5400, 315, 315},
    {"Label5",
     "CALIBRATION PAPER MUST BE COMPLETELY REMOVED FROM KIVO before you proceed to \"Store Monitor "
     "Voltages\"",
     5400, 6300, 5055, 795},
    {"Label13", "H:", 4980, 7200, 315, 315},
    {"Label15", "I:", 5040, 7740, 315, 315},
};

struct Rect {
    int left, top, width, height;
};
// btcal 0 to 6.
constexpr Rect kStepButtonRects[kStepButtons] = {
    {5340, 420, 3500, 435},   {5340, 960, 3500, 495},   {5340, 1560, 3500, 495},
    {5340, 2160, 3200, 1275}, {5340, 3540, 3200, 1275}, {5340, 4920, 3200, 1275},
    {5400, 7620, 3500, 495},
};

// Every button created here gets black text on a grey face.
QPushButton* button(QWidget* parent, const QString& name, const QString& caption, const Rect& r) {
    auto* b = new QPushButton(caption, parent);
    b->setObjectName(name);
    place(b, r.left, r.top, r.width, r.height);
    setColors(b, Qt::black, rgb(192, 192, 192));
    return b;
}

// The text is centred.
QLineEdit* textBox(QWidget* parent, const QString& name, const Rect& r) {
    auto* t = new QLineEdit(parent);
    t->setObjectName(name);
    place(t, r.left, r.top, r.width, r.height);
    t->setAlignment(Qt::AlignCenter);
    return t;
}

// The picture is parented to the panel, which owns it from then on.
void picture(QWidget* parent, const QString& name, const QString& resource, const Rect& r) {
    place(new SvgPicture(parent, name, resource), r.left, r.top, r.width, r.height);
}
}  // namespace

CalibrationPanel::CalibrationPanel(QWidget* parent, Shell& shell)
    : PanelFrame(parent, shell, "Frame1", QString(), 11655, 8235, kPanelColor),
      calibration_(shell.session(), wording_) {
    registerAssets();
    for (const LabelSpec& l : kLabels) {
        // The text is plain, so the quotes and other characters in it are never read as markup.
        auto* label = new QLabel(QString::fromUtf8(l.text), this);
        label->setObjectName(l.name);
        label->setTextFormat(Qt::PlainText);
        label->setWordWrap(true);
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        place(label, l.left, l.top, l.width, l.height);
    }

    picture(this, "Image5", ":/calibration_stackered.svg", {900, 1800, 1290, 2250});
    picture(this, "Image4", ":/calibration_stackerless.svg", {180, 4320, 2010, 1785});
    picture(this, "Image1", ":/calibration_sheet1.svg", {8580, 2160, 3000, 1290});
    picture(this, "Image2", ":/calibration_sheet2.svg", {8580, 3540, 3000, 1290});
    picture(this, "Image3", ":/calibration_sheet3.svg", {8580, 4920, 3000, 1275});

    // A narrow upright strip 75 wide and 7335 tall, at 4620, between the left column (step A) and
    // the step labels that start at 4980.
    auto* shape1 = new FilledShape(this, "Shape1", rgb(128, 0, 128), rgb(0, 0, 128));
    place(shape1, 4620, 360, 75, 7335);

    // Stackered passes true to chooseType and Stackerless passes false.
    auto* stackered = button(this, "Command3", "Stackered", {2280, 2580, 2055, 615});
    onClick(shell_, stackered, [this] { calibration_.chooseType(true); });
    auto* stackerless = button(this, "Command4", "Stackerless", {2280, 5040, 2055, 615});
    onClick(shell_, stackerless, [this] { calibration_.chooseType(false); });

    // Each lambda captures i by value, so each button keeps its own step index. Button i gets
    // caption stepCaption(i) and rectangle kStepButtonRects[i].
    for (int i = 0; i < kStepButtons; ++i) {
        stepButtons_[i] = button(this, QStringLiteral("btcal%1").arg(i),
                                 stepCaption(static_cast<std::int16_t>(i)), kStepButtonRects[i]);
        onClick(shell_, stepButtons_[i], [this, i] {
            stepDone(static_cast<std::int16_t>(i), [this, i] { return calibration_.runStep(i); });
        });
    }
    // The OAS2 button is outside the indexed steps: it uses kOas2Code for its caption and its
    // history letter, and it runs runOas2 through the same stepDone path.
    oas2Button_ = button(this, "btOAS20", stepCaption(kOas2Code), {5400, 7080, 3500, 435});
    onClick(shell_, oas2Button_,
            [this] { stepDone(kOas2Code, [this] { return calibration_.runOas2(); }); });

    progressBox_ = textBox(this, "txCal", {300, 6360, 4095, 495});
    setColors(progressBox_, Qt::white, kPanelColor);
    // txCalstat shows each step's outcome in bold yellow on black.
    resultBox_ = textBox(this, "txCalstat", {300, 6900, 4095, 495});
    setColors(resultBox_, rgb(255, 255, 0), Qt::black);
    resultBox_->setFont(msSans(13.5, true));

    // Created after the result box, so it lies over it.
    stepProgress_ = new QProgressBar(this);
    stepProgress_->setObjectName("ProgressBar1");
    place(stepProgress_, 360, 6960, 3975, 375);
    // Each call to showProgressBar resets the bar to 0, whether it shows or hides the bar.
    stepProgress_->setRange(0, 100);
    stepProgress_->setValue(0);
    stepProgress_->setTextVisible(false);
    setColors(stepProgress_, Qt::black, rgb(224, 224, 224));
    stepProgress_->hide();

    // The Done button starts hidden and appears only when the calibration calls showDone(true).
    done_ = button(this, "Command1", "Done", {9360, 7560, 1695, 495});
    done_->hide();
    onClick(shell_, done_, [this] { calibration_.done(); });

    addCloseButton("Command5", 11280);
}

void CalibrationPanel::openPanel() { calibration_.open(); }

// The start time is read before the step runs, so the history entry covers the whole step. The
// letter comes from calibrationStep(code), which lets OAS2 and btcal0 to btcal6 share this path.
void CalibrationPanel::stepDone(std::int16_t code, const std::function<ExchangeOutcome()>& step) {
    const double started = shell_.session().clock.now();
    const ExchangeOutcome outcome = step();
    shell_.actionEnded({CalibrationStepDone{outcome, calibrationStep(code).letter}, started});
}

void CalibrationPanel::setProgressText(const QString& text) {
    shell_.inView([&] { progressBox_->setText(text); });
}

void CalibrationPanel::setResultText(const QString& text) {
    shell_.inView([&] { resultBox_->setText(text); });
}

// The repaint is asked for inside the view, so the panel is redrawn at once, while a step still
// runs.
void CalibrationPanel::paintNow() {
    shell_.inView([this] { shell_.repaintNow(this); });
}

void CalibrationPanel::showProgressBar(bool visible) {
    shell_.inView([&] {
        stepProgress_->setValue(0);
        stepProgress_->setVisible(visible);
    });
}

void CalibrationPanel::showDone(bool visible) {
    shell_.inView([&] { done_->setVisible(visible); });
}

// stepButtons_[2] is btcal2, whose rectangle covers the right part of Label9. Hiding it uncovers
// the "(not used for stackerless)" note, while the "D:" stays visible left of the button.
void CalibrationPanel::showCashBoxRemovedStep(bool shown) {
    shell_.inView([&] { stepButtons_[2]->setVisible(shown); });
}

void CalibrationPanel::showPanel() { shell_.showPanel(this); }

void CalibrationPanel::hidePanel() {
    shell_.inView([this] { hide(); });
}

void CalibrationPanel::setCommandLine(const QString& text) { shell_.setCommandLine(text); }

void CalibrationPanel::resetCommandLine() { shell_.resetCommandLine(); }

// The box is modal and parented to the top window. Its text is plain, so the calibration's
// messages show exactly as given.
void CalibrationPanel::message(const QString& title, const QString& text) {
    shell_.inView([&] {
        QMessageBox box(QMessageBox::NoIcon, title, text, QMessageBox::Ok, window());
        box.setTextFormat(Qt::PlainText);
        box.exec();
    });
}

}  // namespace kivo::ui
