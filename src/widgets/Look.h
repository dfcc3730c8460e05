#pragma once
#include <QColor>
#include <QFont>
#include <QLineEdit>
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

// A one-line box that shows a text too long for it with its middle elided, so that its start
// and its end stay in sight; the whole text is then its tooltip, ahead of any detail.
class ElidedLine final : public QLineEdit {
    Q_OBJECT
  public:
    // Besides both ends, what stays whole while it leaves room for the middle.
    enum class Keep {
        Ends,
        Subject,  // what precedes the first ": " ("Port 1 (/dev/ttyUSB0) lost: ")
        FileName  // what follows the last separator of a path
    };
    explicit ElidedLine(QWidget* parent, Keep keep = Keep::Ends);

    void setWholeText(const QString& text);
    QString wholeText() const { return whole_; }
    // The tooltip's own text, shown whether or not the box elides.
    void setDetail(const QString& detail);

  protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    void elide();

    Keep keep_;
    QString whole_;
    QString detail_;
};

}  // namespace kivo::ui
