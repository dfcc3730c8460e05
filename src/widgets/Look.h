#pragma once
#include <QColor>
#include <QFont>
#include <QRect>
#include <QString>
#include <QWidget>

namespace kivo::ui {

// Makes the compiled-in pictures (:/...svg) available; safe to call more than once.
void registerAssets();

// Positions and sizes are in twips (1/1440 inch), converted with the screen's logical
// resolution.
double pixelsPerTwip();
int px(double twips);
double twips(double pixels);
QRect twipRect(int left, int top, int width, int height);
void place(QWidget* w, int left, int top, int width, int height);

QColor rgb(int r, int g, int b);
// The closest fonts the platform has to the design's MS Sans Serif and Arial.
QFont msSans(double points, bool bold = false);
QFont arial(double points, bool bold = false);
// Text and background colours through the palette (background filled).
void setColors(QWidget* w, const QColor& text, const QColor& background);

// A filled box with a one-pixel border, drawn behind a group of controls; clicks pass through.
class FilledShape final : public QWidget {
  public:
    FilledShape(QWidget* parent, const QString& name, const QColor& fill, const QColor& border);

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QColor fill_;
    QColor border_;
};

}  // namespace kivo::ui
