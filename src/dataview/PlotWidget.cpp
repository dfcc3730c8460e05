/*
 * A widget that keeps a backing QImage the size of the widget. Each resize makes a new image
 * filled with rgb(64, 64, 64) and then calls drawPlotFrame. Each paint fills the widget with that
 * colour and copies the image over it. Refresh and Clear both go through drawPlotFrame.
 */
#include "dataview/PlotWidget.h"

#include <QPainter>
#include <QResizeEvent>

#include "shell/Look.h"

namespace kivo::ui {

PlotWidget::PlotWidget(QWidget* parent, Shell& shell) : QWidget(parent), shell_(shell) {
    setObjectName("plot");
}

void PlotWidget::createSelector() {}

void PlotWidget::drawPlotFrame() {}

void PlotWidget::redrawPlot() { drawPlotFrame(); }

void PlotWidget::clearPlot() { drawPlotFrame(); }

void PlotWidget::enterViewing() {}

void PlotWidget::receiveHandler() {}

void PlotWidget::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), rgb(64, 64, 64));
    if (!surface_.isNull()) p.drawImage(0, 0, surface_);
}

void PlotWidget::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // A fresh image on each resize drops whatever was drawn before, so drawPlotFrame must put the
    // frame back.
    surface_ = QImage(size(), QImage::Format_RGB32);
    surface_.fill(rgb(64, 64, 64));
    drawPlotFrame();
}

}  // namespace kivo::ui
