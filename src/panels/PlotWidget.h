#pragma once
#include <QImage>
#include <QWidget>
#include <deque>
#include <optional>

#include "dataview/NoteCapture.h"
#include "dataview/PlotGeometry.h"
#include "sensorcheck/SensorCheck.h"
#include "widgets/Shell.h"

namespace kivo::ui {

class SensorSelector;

// The main window's drawing surface: a persistent backing image under all controls, holding
// the plot of the sensor curves. Also hosts viewing mode and note capture.
class PlotWidget final : public QWidget, public dataview::CurveSink {
    Q_OBJECT
  public:
    PlotWidget(QWidget* parent, Shell& shell);

    // Called by the window after it created its controls (the sensor selector lives here).
    void createSelector();
    void drawPlotFrame();
    void redrawPlot();    // View, "Refresh"
    void clearPlot();     // View, "Clear"
    void enterViewing();  // "Enable Data Viewing"
    // The handler of sensor button s (1..9).
    void sensorButton(int s);

    const QImage& surface() const { return surface_; }

    // The right-click menu's commands. A save writes a temporary file and renames it, so a
    // failure leaves nothing half-written; it says which file and why in a message box.
    static constexpr std::size_t kKeptNotes = 1000;  // notes kept for saving, the latest
    bool savePicture(const QString& path);
    bool saveNoteData(const QString& path);
    void copyPicture();
    // "Load Reference…": a note CSV whose curves are drawn behind the notes, paler, for the
    // marked channels; a file that is no note CSV is named in a message box. "Clear Reference"
    // takes it away. Each redraws the plot as Refresh does, keeping the notes for saving.
    // With a reference, each note captured (and the latest one kept when it is loaded) is
    // judged against it: the selector shows each channel's deviation and the status line the
    // judgement; clearing the reference takes both away.
    bool loadReference(const QString& path);
    void clearReference();
    bool hasReference() const { return reference_.has_value(); }
    std::size_t keptNotes() const { return notes_.size(); }
    SensorSelector* selector() const { return selector_; }
    const dataview::PlotGeometry& plotGeometry() const { return geometry_; }
    dataview::NoteCapture& capture() { return shell_.station().capture(); }

    // CurveSink
    bool markerShown(int svv) const override;
    void drawNoteCurve(int svv, dataview::Rgb colour) override;
    void noteProcessed() override;

  signals:
    // A note's marked channels are on the surface.
    void noteDrawn();

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void childEvent(QChildEvent* event) override;

  private:
    void clearSurface();
    void drawReferenceCurve(int svv);
    void drawLatestNote();
    void judgeLatestNote();
    bool saveFile(const QString& path, const QByteArray& bytes);

    Shell& shell_;
    dataview::PlotGeometry geometry_;
    SensorSelector* selector_ = nullptr;
    QImage surface_;
    std::deque<dataview::NoteSamples> notes_;  // since the last Refresh, Clear or resize
    // The latest note captured, as the station sent it (its capture is on the station's thread).
    dataview::NoteSamples latestNote_{};
    std::optional<sensorcheck::Reference> reference_;
};

}  // namespace kivo::ui
