#pragma once
#include <QImage>
#include <QWidget>

#include "shell/Shell.h"

namespace kivo::ui {

// The main window's drawing surface: a persistent backing image under all controls, holding
// the plot of the sensor curves. Also hosts viewing mode and note capture.
class PlotWidget final : public QWidget {
    Q_OBJECT
public:
    PlotWidget(QWidget* parent, Shell& shell);

    // Called by the window after it created its controls (the sensor selector lives here).
    void createSelector();
    void drawPlotFrame();
    void redrawPlot();   // View, "Refresh"
    void clearPlot();    // View, "Clear"
    void enterViewing();     // "Enable Data Viewing"
    void receiveHandler();   // the port's receive notification
    const QImage& surface() const { return surface_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    Shell& shell_;
    QImage surface_;
};

}  // namespace kivo::ui
