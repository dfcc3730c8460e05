#include "widgets/Look.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPalette>
#include <QScreen>
#include <cmath>

// The pictures live in a static library whose resource registration nobody references by
// itself: register it explicitly (the macro must stand outside any namespace).
static void registerAssetsOnce() {
    static const bool registered = [] {
        Q_INIT_RESOURCE(assets);
        return true;
    }();
    (void)registered;
}

namespace kivo::ui {

void registerAssets() { registerAssetsOnce(); }

double pixelsPerTwip() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    const double dpi = screen ? screen->logicalDotsPerInch() : 96.0;
    return dpi / 1440.0;
}

int px(double t) { return static_cast<int>(std::lround(t * pixelsPerTwip())); }

double twips(double pixels) { return pixels / pixelsPerTwip(); }

QRect twipRect(int left, int top, int width, int height) {
    return QRect(px(left), px(top), px(width), px(height));
}

void place(QWidget* w, int left, int top, int width, int height) {
    w->setGeometry(twipRect(left, top, width, height));
}

QColor rgb(int r, int g, int b) { return QColor(r, g, b); }

namespace {
QFont font(const QStringList& families, double points, bool bold) {
    QFont f;
    f.setFamilies(families);
    f.setPointSizeF(points);
    f.setBold(bold);
    return f;
}
}  // namespace

QFont msSans(double points, bool bold) {
    return font({"MS Sans Serif", "Microsoft Sans Serif", "Liberation Sans", "Arial", "DejaVu Sans",
                 "Sans Serif"},
                points, bold);
}

QFont arial(double points, bool bold) {
    return font({"Arial", "Liberation Sans", "Helvetica", "DejaVu Sans", "Sans Serif"}, points,
                bold);
}

void setColors(QWidget* w, const QColor& text, const QColor& background) {
    QPalette pal = w->palette();
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        pal.setColor(role, text);
    for (auto role : {QPalette::Window, QPalette::Base, QPalette::Button})
        pal.setColor(role, background);
    w->setPalette(pal);
    w->setAutoFillBackground(true);
}

FilledShape::FilledShape(QWidget* parent, const QString& name, const QColor& fill,
                         const QColor& border)
    : QWidget(parent), fill_(fill), border_(border) {
    setObjectName(name);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void FilledShape::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), border_);
    p.fillRect(rect().adjusted(1, 1, -1, -1), fill_);
}

}  // namespace kivo::ui
