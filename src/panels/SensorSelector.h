#pragma once
#include <QAbstractButton>
#include <QFrame>
#include <QIcon>
#include <QPixmap>
#include <array>

#include "dataview/NoteCapture.h"

class QLabel;

namespace kivo::sensorcheck {
struct Comparison;
}

namespace kivo::ui {

// A small graphical button: a picture (optional) and a bold caption on a raised face.
class SensorButton final : public QAbstractButton {
    Q_OBJECT
  public:
    SensorButton(const QString& caption, const QIcon& picture, QWidget* parent);

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QIcon picture_;
};

// Picture1: a map of the acceptor's sensors with one toggle button per sensor channel and,
// behind each button, the green marker that selects the channel for drawing.
class SensorSelector final : public QFrame {
    Q_OBJECT
  public:
    explicit SensorSelector(QWidget* parent);

    QAbstractButton* button(int s) const {
        return buttons_[static_cast<std::size_t>(s - 1)];
    }  // s: 1..9
    QWidget* marker(int s) const { return markers_[static_cast<std::size_t>(s - 1)]; }
    bool markerShown(int s) const { return !marker(s)->isHidden(); }
    // Shown becomes hidden and hidden becomes shown; returns whether it is now shown.
    bool toggleMarker(int s);
    void hideAllMarkers();

    // Each channel's deviation of a note from the reference ("1.9 %"), red where it is over its
    // allowance; "not sent" for a channel the acceptor left out, "no ref." for one the reference
    // lacks. Hidden until a note is judged and again once the reference goes.
    void showDeviations(const sensorcheck::Comparison& comparison);
    void hideDeviations();
    QLabel* deviationLabel(int s) const { return deviations_[static_cast<std::size_t>(s - 1)]; }
    bool deviationOver(int s) const { return over_[static_cast<std::size_t>(s - 1)]; }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    std::array<QAbstractButton*, dataview::kChannels> buttons_{};
    std::array<QWidget*, dataview::kChannels> markers_{};
    std::array<QLabel*, dataview::kChannels> deviations_{};
    std::array<bool, dataview::kChannels> over_{};
    QPixmap background_;
};

}  // namespace kivo::ui
