/*
 * Draws the sensor plot onto a backing image that paintEvent copies to the screen, so curves stay
 * put between repaints and are only lost when the image is rebuilt. Each note the station captures
 * becomes latestNote_; dataview::drawMarkedCurves then calls back into markerShown, drawNoteCurve
 * and noteProcessed, which keeps it in a bounded deque for saving. drawPlotFrame paints the empty
 * frame plus the reference curves, so it must run before any curve meant to lie over them, which
 * is the order drawLatestNote uses. A loaded reference is both drawn paled and used to judge
 * notes, with results sent to the selector and the status line. A resize rebuilds the image and
 * drops every kept note.
 */
#include "panels/PlotWidget.h"

#include <QBuffer>
#include <QChildEvent>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDir>
#include <QFileDialog>
#include <QGuiApplication>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QResizeEvent>
#include <algorithm>
#include <cmath>

#include "files/Files.h"
#include "line/HandOver.h"
#include "panels/SensorSelector.h"
#include "widgets/Look.h"

namespace kivo::ui {

namespace {
const QColor kWindowBackground(64, 64, 64);
const QString kSavePictureText = QStringLiteral("Save Picture…");
const QString kSaveNoteDataText = QStringLiteral("Save Note Data…");
const QString kCopyPictureText = QStringLiteral("Copy Picture");
const QString kLoadReferenceText = QStringLiteral("Load Reference…");
const QString kClearReferenceText = QStringLiteral("Clear Reference");
// A reference curve: its channel's colour this far towards the plot's grey.
constexpr double kReferencePaleness = 0.6;

QColor toQColor(dataview::Rgb c) { return QColor(c.r, c.g, c.b); }
QPoint toPixels(double X, double Y) { return QPoint(px(X), px(Y)); }
}  // namespace

PlotWidget::PlotWidget(QWidget* parent, Shell& shell) : QWidget(parent), shell_(shell) {
    setObjectName("plot");
    setMouseTracking(true);
    // Each captured note: its marked channels drawn over what is there.
    connect(&shell_.station(), &Station::noteCaptured, this,
            [this](const dataview::NoteSamples& samples) {
                // latestNote_ must be set first, because drawNoteCurve reads it while
                // drawMarkedCurves runs; judging comes after, so it sees the same note.
                latestNote_ = deliveredArgument(samples);
                dataview::drawMarkedCurves(*this);
                noteProcessed();
                if (reference_) judgeLatestNote();
            });
}

void PlotWidget::createSelector() {
    selector_ = new SensorSelector(this);
    // Buttons are numbered 1 to kChannels, the same 1-based channel numbers markerShown and
    // drawNoteCurve take.
    for (int s = 1; s <= dataview::kChannels; ++s)
        onClick(shell_, selector_->button(s),
                [this, s] { shell_.inView([this, s] { sensorButton(s); }); });
}

void PlotWidget::childEvent(QChildEvent* event) {
    // Controls show the arrow of their own; only the bare surface takes the plot's pointer.
    if (event->added() && event->child()->isWidgetType()) {
        auto* w = static_cast<QWidget*>(event->child());
        if (!w->testAttribute(Qt::WA_SetCursor)) w->setCursor(Qt::ArrowCursor);
    }
    QWidget::childEvent(event);
}

void PlotWidget::clearSurface() {
    notes_.clear();
    // Before the widget has a size the image is null, and every drawing method then skips its
    // work.
    surface_ = QImage(size(), QImage::Format_RGB32);
    if (!surface_.isNull()) surface_.fill(kWindowBackground);
    update();
}

void PlotWidget::drawPlotFrame() {
    // The busy pointer covers the whole redraw, reference curves included.
    shell_.setBusyPointer(true);
    shell_.layoutStep();
    const WorkingState& st = shell_.session().state;
    // The plan is in twips, from the session's drawing size; geometry_ is kept for curvePoints and
    // the pointer test.
    const dataview::FramePlan plan =
        dataview::planPlotFrame(st.drawingWidthTwips, st.drawingHeightTwips);
    geometry_ = plan.geometry;
    if (!surface_.isNull()) {
        QPainter p(&surface_);
        // Corners are ordered with min and max so QRect(a, b) always gets top-left then
        // bottom-right; with fillX1 = 5000 and fillX2 = 300, a takes x from 300.
        const QPoint a =
            toPixels(std::min(plan.fillX1, plan.fillX2), std::min(plan.fillY1, plan.fillY2));
        const QPoint b =
            toPixels(std::max(plan.fillX1, plan.fillX2), std::max(plan.fillY1, plan.fillY2));
        p.fillRect(QRect(a, b), toQColor(dataview::kPlotBackground));
        for (const dataview::TwipLine& l : plan.lines) {
            p.setPen(QPen(toQColor(l.colour), 1));
            p.drawLine(toPixels(l.x1, l.y1), toPixels(l.x2, l.y2));
        }
        update();
    }
    // The reference lies under every note drawn after it.
    if (reference_)
        for (int s = 1; s <= dataview::kChannels; ++s)
            if (markerShown(s)) drawReferenceCurve(s);
    shell_.setBusyPointer(false);
}

void PlotWidget::drawReferenceCurve(int svv) {
    // svv is 1-based; c indexes the 0-based channel arrays.
    const auto c = static_cast<std::size_t>(svv - 1);
    // Channels the reference has no mean for are skipped.
    if (surface_.isNull() || !reference_ || !reference_->mean[c]) return;
    std::array<std::uint8_t, dataview::kSamples> samples{};
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<std::uint8_t>(std::lround((*reference_->mean[c])[i]));
    const auto points = dataview::curvePoints(geometry_, samples);
    const dataview::Rgb own = dataview::kSensorChannels[c].colour, grey = dataview::kPlotBackground;
    // Linear blend towards grey: a component of 200 against a grey of 100 gives 200 + (100 − 200)
    // × 0.6 = 140.
    const auto pale = [](int from, int to) {
        return static_cast<int>(std::lround(from + (to - from) * kReferencePaleness));
    };
    QPainter p(&surface_);
    p.setPen(QPen(QColor(pale(own.r, grey.r), pale(own.g, grey.g), pale(own.b, grey.b)), 1));
    for (std::size_t i = 1; i < points.size(); ++i)
        p.drawLine(toPixels(points[i - 1].x, points[i - 1].y), toPixels(points[i].x, points[i].y));
    update();
}

void PlotWidget::drawNoteCurve(int svv, dataview::Rgb colour) {
    // Out-of-range channels are ignored, so latestNote_ is only indexed 0 to kChannels − 1.
    if (surface_.isNull() || svv < 1 || svv > dataview::kChannels) return;
    const auto points =
        dataview::curvePoints(geometry_, latestNote_[static_cast<std::size_t>(svv - 1)]);
    QPainter p(&surface_);
    p.setPen(QPen(toQColor(colour), 1));
    for (std::size_t i = 1; i < points.size(); ++i)
        p.drawLine(toPixels(points[i - 1].x, points[i - 1].y), toPixels(points[i].x, points[i].y));
    // The base line stays black over every curve.
    p.setPen(QPen(toQColor(dataview::kFrameColour), 1));
    p.drawLine(toPixels(geometry_.left, geometry_.bottom),
               toPixels(geometry_.right, geometry_.bottom));
    update();
}

bool PlotWidget::markerShown(int svv) const { return selector_ && selector_->markerShown(svv); }

void PlotWidget::noteProcessed() {
    notes_.push_back(latestNote_);
    // The deque holds at most kKeptNotes; the 1001st note pushes out the oldest.
    if (notes_.size() > kKeptNotes) notes_.pop_front();  // a long session must not grow without end
    emit noteDrawn();
}

void PlotWidget::contextMenuEvent(QContextMenuEvent* event) {
    // The menu is built anew per click, so Clear Reference's enabled state follows hasReference at
    // that moment.
    QMenu menu(this);
    menu.setObjectName("plotMenu");
    menu.addAction(kSavePictureText, this, [this] {
        const QString path = QFileDialog::getSaveFileName(
            this, kSavePictureText.chopped(1), QString(), QStringLiteral("PNG pictures (*.png)"));
        if (!path.isEmpty()) savePicture(path);
    });
    menu.addAction(kSaveNoteDataText, this, [this] {
        const QString path = QFileDialog::getSaveFileName(
            this, kSaveNoteDataText.chopped(1), QString(), QStringLiteral("CSV files (*.csv)"));
        if (!path.isEmpty()) saveNoteData(path);
    });
    menu.addAction(kCopyPictureText, this, [this] { copyPicture(); });
    menu.addSeparator();
    menu.addAction(kLoadReferenceText, this, [this] {
        const QString path = QFileDialog::getOpenFileName(
            this, kLoadReferenceText.chopped(1), QString(), QStringLiteral("CSV files (*.csv)"));
        if (!path.isEmpty()) loadReference(path);
    });
    menu.addAction(kClearReferenceText, this, [this] { clearReference(); })
        ->setEnabled(hasReference());
    menu.exec(event->globalPos());
}

bool PlotWidget::saveFile(const QString& path, const QByteArray& bytes) {
    // An empty result means the write succeeded; otherwise it holds the reason shown to the user.
    const std::optional<QString> why = files::writeWhole(path, bytes);
    if (!why) return true;
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Save"),
                    QStringLiteral("Cannot save %1: %2").arg(QDir::toNativeSeparators(path), *why),
                    QMessageBox::Ok, this);
    box.setObjectName("saveFailed");
    box.exec();
    return false;
}

bool PlotWidget::savePicture(const QString& path) {
    QByteArray png;
    QBuffer buffer(&png);
    // The PNG is built in memory first so it goes through saveFile and shares its failure message.
    buffer.open(QIODevice::WriteOnly);
    grab().save(&buffer, "PNG");  // the plot as shown, controls included
    return saveFile(path, png);
}

bool PlotWidget::saveNoteData(const QString& path) {
    QByteArray csv = dataview::noteCsvHeader();
    int n = 0;
    // Notes are numbered from 1, oldest first; with none kept only the header is written.
    for (const dataview::NoteSamples& note : notes_) csv += dataview::noteCsvRows(++n, note);
    return saveFile(path, csv);
}

bool PlotWidget::loadReference(const QString& path) {
    sensorcheck::ReferenceRead read = sensorcheck::readReference(path);
    if (!read) {
        QMessageBox box(QMessageBox::Warning, kLoadReferenceText.chopped(1),
                        QStringLiteral("Cannot load the reference %1").arg(read.problem),
                        QMessageBox::Ok, this);
        box.setObjectName("referenceFailed");
        box.exec();
        return false;
    }
    // Replaces any earlier reference.
    reference_ = *read.reference;
    drawLatestNote();
    // Judging needs a note kept since the last Refresh, Clear or resize; latestNote_ alone may be
    // left over from before them.
    if (!notes_.empty()) judgeLatestNote();
    return true;
}

void PlotWidget::clearReference() {
    // Without a reference the status line and deviation figures are left as they are.
    if (!reference_) return;
    reference_.reset();
    if (selector_) selector_->hideDeviations();
    shell_.clearStatus(StatusMark::SensorCheck);
    drawLatestNote();
}

void PlotWidget::judgeLatestNote() {
    // Needs reference_ set; both callers ensure it.
    const sensorcheck::Comparison comparison =
        sensorcheck::compare(sensorcheck::noteOf(latestNote_), *reference_);
    if (selector_) selector_->showDeviations(comparison);
    shell_.showStatus(comparison.judgementText(), StatusMark::SensorCheck);
}

void PlotWidget::copyPicture() { QGuiApplication::clipboard()->setImage(grab().toImage()); }

void PlotWidget::sensorButton(int s) {
    if (!selector_) return;
    // Showing draws the reference then the note curve in the channel's colour; hiding redraws the
    // note curve in the plot's background colour, erasing it.
    const bool shown = selector_->toggleMarker(s);
    if (shown) drawReferenceCurve(s);  // under the note's curve
    drawNoteCurve(s, shown ? dataview::kSensorChannels[static_cast<std::size_t>(s - 1)].colour
                           : dataview::kPlotBackground);
}

void PlotWidget::redrawPlot() {
    // Refresh drops the kept notes but still redraws the latest note.
    notes_.clear();
    drawLatestNote();
}

void PlotWidget::drawLatestNote() {
    drawPlotFrame();
    for (int s = 1; s <= dataview::kChannels; ++s) {
        if (!markerShown(s)) continue;
        // On a redraw channel 1 takes kRefreshColourTV instead of its own channel colour.
        drawNoteCurve(s, s == 1
                             ? dataview::kRefreshColourTV
                             : dataview::kSensorChannels[static_cast<std::size_t>(s - 1)].colour);
    }
}

void PlotWidget::clearPlot() {
    notes_.clear();
    // With every marker hidden, drawPlotFrame draws no reference curves either.
    if (selector_) selector_->hideAllMarkers();
    drawPlotFrame();
}

void PlotWidget::enterViewing() { capture().enterViewing(); }

void PlotWidget::mouseMoveEvent(QMouseEvent* event) {
    // The pointer is taken to twips to test it against geometry_; only inside the plot does it
    // become a crosshair.
    const auto X = static_cast<float>(twips(event->position().x()));
    const auto Y = static_cast<float>(twips(event->position().y()));
    const bool inside = dataview::pointerAt(geometry_, X, Y) == dataview::Pointer::Crosshair;
    setCursor(inside ? Qt::CrossCursor : Qt::ArrowCursor);
    QWidget::mouseMoveEvent(event);
}

void PlotWidget::paintEvent(QPaintEvent* event) {
    QPainter p(this);
    const QRect r = event->rect();
    // Filling first covers any part of the exposed area that the image, null or smaller, does not.
    p.fillRect(r, kWindowBackground);
    if (!surface_.isNull()) p.drawImage(r.topLeft(), surface_, r);
}

void PlotWidget::resizeEvent(QResizeEvent* event) {
    // The base class runs first so size() is already the new one for clearSurface.
    QWidget::resizeEvent(event);
    // Every drawing goes; the empty frame comes back at the new size.
    clearSurface();
    shell_.layoutStep();
    drawPlotFrame();
}

}  // namespace kivo::ui
