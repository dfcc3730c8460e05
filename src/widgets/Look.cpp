/*
 * Layout and look helpers. Twip sizes are converted to pixels at the primary screen's logical DPI,
 * and widgets are placed with twip geometry. Fonts are built from fallback family lists, and text
 * and background colours are set across palette roles. FilledShape paints a fill inside a
 * one-pixel border and lets mouse events pass through. ElidedLine is a line edit that shortens a
 * long text in the middle to fit its width, optionally keeping a subject after ": " or a file name
 * whole. It elides again on new text or detail, on resize, and on a font or style change.
 */
#include "widgets/Look.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPalette>
#include <QScreen>
#include <QStyle>
#include <QStyleOptionFrame>
#include <algorithm>
#include <cmath>

// The pictures live in a static library whose resource registration nobody references by
// itself: register it explicitly (the macro must stand outside any namespace).
static void registerAssetsOnce() {
    // A function-local static is initialised once, so repeated calls register the resources only
    // once.
    static const bool registered = [] {
        Q_INIT_RESOURCE(assets);
        return true;
    }();
    (void)registered;
}

namespace kivo::ui {

void registerAssets() { registerAssetsOnce(); }

// There are 1440 twips to the inch. Without a screen, 96 DPI is assumed, which is 15 twips per
// pixel.
double pixelsPerTwip() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    const double dpi = screen ? screen->logicalDotsPerInch() : 96.0;
    return dpi / 1440.0;
}

// Rounds to the nearest pixel: at 96 DPI, 100 twips is 6.67, which becomes 7.
int px(double t) { return static_cast<int>(std::lround(t * pixelsPerTwip())); }

// The inverse of px, left unrounded.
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

// Text and background go to all three surface roles, so labels, edits and buttons follow them.
// Auto-fill makes the widget paint its Window colour.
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

// The border colour fills the whole rectangle, and the fill is inset by one pixel on each side,
// leaving a one-pixel ring.
void FilledShape::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), border_);
    p.fillRect(rect().adjusted(1, 1, -1, -1), fill_);
}

ElidedLine::ElidedLine(QWidget* parent, Keep keep) : QLineEdit(parent), keep_(keep) {
    // What the user types is the text then, as it is.
    connect(this, &QLineEdit::textEdited, this, [this](const QString& text) {
        whole_ = text;
        setToolTip(detail_);
    });
}

void ElidedLine::setWholeText(const QString& text) {
    whole_ = text;
    elide();
}

void ElidedLine::setDetail(const QString& detail) {
    detail_ = detail;
    elide();
}

void ElidedLine::resizeEvent(QResizeEvent* event) {
    QLineEdit::resizeEvent(event);
    elide();
}

void ElidedLine::changeEvent(QEvent* event) {
    QLineEdit::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) elide();
}

void ElidedLine::elide() {
    QStyleOptionFrame option;
    initStyleOption(&option);
    const QRect contents = style()
                               ->subElementRect(QStyle::SE_LineEditContents, &option, this)
                               .marginsRemoved(textMargins());
    const QFontMetrics metrics = fontMetrics();
    // QLineEdit keeps two pixels each side and one for the cursor, and scrolls a text whose
    // glyphs overhang what is left: leave room for that, so that it never scrolls.
    const int overhang =
        2 * std::max(0, -metrics.minLeftBearing()) + std::max(0, -metrics.minRightBearing());
    // For example, 200 pixels of contents with no overhang leaves 200 - 4 - 1 = 195 pixels of
    // room.
    const int room = contents.width() - 2 * 2 - 1 - overhang;
    QString shown = metrics.elidedText(whole_, Qt::ElideMiddle, std::max(room, 0));
    qsizetype head = 0, tail = 0;
    // Subject keeps everything up to and including the first ": ". FileName keeps everything from
    // the last slash or backslash, separator included.
    if (keep_ == Keep::Subject) {
        const qsizetype colon = whole_.indexOf(QLatin1String(": "));
        head = colon < 0 ? 0 : colon + 2;
    } else if (keep_ == Keep::FileName) {
        const qsizetype separator =
            std::max(whole_.lastIndexOf(QLatin1Char('/')), whole_.lastIndexOf(QLatin1Char('\\')));
        tail = separator < 0 ? 0 : whole_.size() - separator;
    }
    // Only when the text had to be shortened and there is a part to keep. With room 195 and a kept
    // part 120 wide, the middle gets 74, which is at least 65, so the kept part stays whole.
    // Otherwise the plain middle elision stands.
    if (shown != whole_ && head + tail > 0) {
        // The kept part whole, if it leaves a third of the room to the middle (a pixel spare for
        // the joins' kerning).
        const QString kept = whole_.left(head) + whole_.right(tail);
        const int middleRoom = room - metrics.horizontalAdvance(kept) - 1;
        if (middleRoom >= room / 3)
            shown = whole_.left(head) +
                    metrics.elidedText(whole_.mid(head, whole_.size() - head - tail),
                                       Qt::ElideMiddle, middleRoom) +
                    whole_.right(tail);
    }
    const bool elided = shown != whole_;
    // Setting only on a change avoids a needless textChanged and cursor reset.
    if (text() != shown) setText(shown);
    // Cursor at 0 keeps the start of the shortened text in view.
    if (elided) setCursorPosition(0);
    // A shortened line shows the whole text in its tooltip, followed by the detail when there is
    // one.
    if (!elided)
        setToolTip(detail_);
    else
        setToolTip(detail_.isEmpty() ? whole_ : whole_ + QLatin1Char('\n') + detail_);
}

}  // namespace kivo::ui
