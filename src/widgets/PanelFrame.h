#pragma once
#include <QFrame>
#include <QPushButton>
#include <QString>

#include "widgets/Shell.h"

namespace kivo::ui {

// A panel: a frame at the top-left corner of the main window, hidden at start, with an
// optional caption and its "X" close buttons.
class PanelFrame : public QFrame {
    Q_OBJECT
  public:
    PanelFrame(QWidget* parent, Shell& shell, const QString& objectName, const QString& caption,
               int widthTwips, int heightTwips, const QColor& background);

    // Adds an "X" at (left, 60) that hides the panel and resets the command line.
    QPushButton* addCloseButton(const QString& objectName, int left);
    QString caption() const { return caption_; }
    // Whether the main window's status line is drawn over this panel while it is shown.
    virtual bool statusLineInFront() const { return true; }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    Shell& shell_;

  private:
    QString caption_;
};

}  // namespace kivo::ui
