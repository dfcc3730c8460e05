/*
 * Builds the sensor map panel: one button per channel placed in twips over an SVG map, each with a
 * hidden green marker behind it and a hidden deviation figure near it. toggleMarker and
 * hideAllMarkers change marker visibility, which PlotWidget reads back through the selector to
 * decide which curves to draw. showDeviations fills every figure from a sensorcheck::Comparison,
 * red where a channel is over its allowance or was not sent, and hideDeviations empties them
 * again. The map is rendered into a cached pixmap once per size; resizeEvent drops the cache so
 * the next paint renders it again.
 */
#include "panels/SensorSelector.h"

#include <QLabel>
#include <QPainter>
#include <QSvgRenderer>

#include "sensorcheck/SensorCheck.h"
#include "widgets/Look.h"

namespace kivo::ui {

namespace {

// Which icon a button carries; None gives the M button a caption only.
enum class Picture { Visible, Infrared, None };

// A button's top-left corner in twips inside the selector, with its icon kind.
struct ButtonPlace {
    int left;  // twips inside Picture1
    int top;
    Picture picture;
};

// In channel order TV, TI, BV, BI, LV, LI, RV, RI, M.
constexpr std::array<ButtonPlace, dataview::kChannels> kButtons{{
    {750, 90, Picture::Visible},
    {1290, 90, Picture::Infrared},
    {750, 930, Picture::Visible},
    {1260, 930, Picture::Infrared},
    {60, 330, Picture::Visible},
    {60, 720, Picture::Infrared},
    {2010, 330, Picture::Visible},
    {2010, 720, Picture::Infrared},
    {1050, 510, Picture::None},
}};

// Button size in twips; markers and deviation figures are sized and placed around it.
constexpr int kButtonWidth = 440, kButtonHeight = 280;
// A marker is larger than its button and sits up and left of it, so it shows as a border.
constexpr int kMarkerWidth = 555, kMarkerHeight = 345, kMarkerLeft = 60, kMarkerUp = 30;
// Used for both colours set on the marker.
const QColor kMarkerGreen(0, 255, 0);
const QColor kButtonFace(192, 192, 192);

// A deviation's figure sits in the free strip of the map next to its button: under it, or above
// it for the two side buttons with a button beneath them. Tops in channel order, twips.
constexpr std::array<int, dataview::kChannels> kDeviationTops{
    {375, 375, 1215, 1215, 180, 1005, 180, 1005, 795}};
// A figure is 60 twips wider than its button and starts 30 left of it, so both share a centre: 30
// + 440 / 2 = 250 = 500 / 2.
constexpr int kDeviationWidth = 500, kDeviationHeight = 140, kDeviationLeft = 30;
const QColor kDeviationFace(40, 40, 40);
const QColor kDeviationWithin(255, 255, 255);
// For a deviation over its allowance or a channel that was not sent.
const QColor kDeviationOver(255, 60, 60);

// A null icon makes SensorButton::paintEvent skip the picture, so the caption takes the full
// width.
QIcon pictureFor(Picture p) {
    switch (p) {
        case Picture::Visible: return QIcon(QStringLiteral(":/sensor_visible.svg"));
        case Picture::Infrared: return QIcon(QStringLiteral(":/sensor_infrared.svg"));
        case Picture::None: break;
    }
    return {};
}

}  // namespace

SensorButton::SensorButton(const QString& caption, const QIcon& picture, QWidget* parent)
    : QAbstractButton(parent), picture_(picture) {
    setText(caption);
    setFont(msSans(8.25, true));
    setFocusPolicy(Qt::NoFocus);  // the command line keeps the focus
    // Setting a cursor marks the widget as having its own, so a parent that hands the arrow only
    // to children without one leaves it alone.
    setCursor(Qt::ArrowCursor);
}

void SensorButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QRect r = rect();
    p.fillRect(r, kButtonFace);
    const bool down = isDown();
    // Classic raised face, sunken while pressed.
    const QColor light = down ? QColor(64, 64, 64) : QColor(255, 255, 255);
    const QColor dark = down ? QColor(255, 255, 255) : QColor(64, 64, 64);
    p.setPen(light);
    p.drawLine(r.topLeft(), r.topRight());
    p.drawLine(r.topLeft(), r.bottomLeft());
    p.setPen(dark);
    p.drawLine(r.bottomLeft(), r.bottomRight());
    p.drawLine(r.topRight(), r.bottomRight());

    // The text area sits inside the one-pixel bevel and shifts by a pixel while pressed, so the
    // caption moves with the face.
    QRect text = r.adjusted(1, 1, -1, -1);
    if (down) text.translate(1, 1);
    if (!picture_.isNull()) {
        // The icon is 45 % of the height, at least 6 pixels: a 19-pixel button gives 19 × 9 / 20 =
        // 8.
        const int side = std::max(6, r.height() * 9 / 20);
        const QRect icon(text.left() + 1, text.top() + (text.height() - side) / 2, side, side);
        picture_.paint(&p, icon);
        // The caption is centred in what is left right of the icon.
        text.setLeft(icon.right() + 1);
    }
    p.setPen(Qt::black);
    p.setFont(font());
    p.drawText(text, Qt::AlignCenter, this->text());
}

SensorSelector::SensorSelector(QWidget* parent) : QFrame(parent) {
    setObjectName("Picture1");
    place(this, 60, 60, 2565, 1395);
    // The selector's own cursor keeps PlotWidget's crosshair off the map.
    setCursor(Qt::ArrowCursor);
    // Markers first, so that each lies behind its button.
    for (int s = 1; s <= dataview::kChannels; ++s) {
        const auto& at = kButtons[static_cast<std::size_t>(s - 1)];
        const QString name =
            QString::fromLatin1(dataview::kSensorChannels[static_cast<std::size_t>(s - 1)].name);
        auto* marker = new QWidget(this);
        marker->setObjectName("shape" + name);
        // Around a button at 750, 90 the marker spans 690, 60 to 1245, 405, showing 60 twips left,
        // 55 right, 30 above and 35 below.
        place(marker, at.left - kMarkerLeft, at.top - kMarkerUp, kMarkerWidth, kMarkerHeight);
        setColors(marker, kMarkerGreen, kMarkerGreen);
        marker->hide();
        markers_[static_cast<std::size_t>(s - 1)] = marker;
    }
    // Created after the markers, the buttons stack above them.
    for (int s = 1; s <= dataview::kChannels; ++s) {
        const auto& at = kButtons[static_cast<std::size_t>(s - 1)];
        const QString name =
            QString::fromLatin1(dataview::kSensorChannels[static_cast<std::size_t>(s - 1)].name);
        auto* b = new SensorButton(name, pictureFor(at.picture), this);
        b->setObjectName("cmd" + name);
        place(b, at.left, at.top, kButtonWidth, kButtonHeight);
        buttons_[static_cast<std::size_t>(s - 1)] = b;
    }
    // Created last, the figures lie above buttons and markers.
    for (int s = 1; s <= dataview::kChannels; ++s) {
        const auto c = static_cast<std::size_t>(s - 1);
        auto* figure = new QLabel(this);
        figure->setObjectName("dev" + QString::fromLatin1(dataview::kSensorChannels[c].name));
        place(figure, kButtons[c].left - kDeviationLeft, kDeviationTops[c], kDeviationWidth,
              kDeviationHeight);
        figure->setAlignment(Qt::AlignCenter);
        figure->setFont(arial(6, true));
        figure->setAutoFillBackground(true);
        // White on dark until showDeviations sets a colour of its own.
        setColors(figure, kDeviationWithin, kDeviationFace);
        figure->hide();
        deviations_[c] = figure;
    }
}

void SensorSelector::showDeviations(const sensorcheck::Comparison& comparison) {
    for (int index = 0; index < dataview::kChannels; ++index) {
        const auto c = static_cast<std::size_t>(index);
        const QString name = sensorcheck::channelName(index);
        QString text;
        bool over = false;
        // A deviation shows with one decimal, so 4.96 reads "5.0 %"; it is over only when strictly
        // above the allowance.
        if (const std::optional<double>& d = comparison.deviation[c]) {
            text = QString::number(*d, 'f', 1) + " %";
            over = *d > comparison.allowance[c];
        } else if (comparison.notSent.contains(name)) {
            text = QStringLiteral("not sent");
            over = true;
        } else {
            // Neither a deviation nor missing from the note, so the reference lacks this channel;
            // never marked over.
            text = QStringLiteral("no ref.");
        }
        // over_ keeps each channel's state with its figure.
        over_[c] = over;
        deviations_[c]->setText(text);
        setColors(deviations_[c], over ? kDeviationOver : kDeviationWithin, kDeviationFace);
        deviations_[c]->show();
    }
}

void SensorSelector::hideDeviations() {
    for (QLabel* figure : deviations_) {
        figure->hide();
        // Text is cleared as well, so a figure shown again never carries an old value.
        figure->clear();
    }
    over_.fill(false);
}

bool SensorSelector::toggleMarker(int s) {
    QWidget* m = marker(s);
    // Flips visibility and returns the new state, true when the marker now shows.
    m->setHidden(!m->isHidden());
    return !m->isHidden();
}

void SensorSelector::hideAllMarkers() {
    for (QWidget* m : markers_) m->hide();
}

void SensorSelector::resizeEvent(QResizeEvent* event) {
    QFrame::resizeEvent(event);
    // An empty pixmap never matches the size, so the next paint renders the map again.
    background_ = QPixmap();
}

void SensorSelector::paintEvent(QPaintEvent*) {
    if (background_.size() != size()) {
        background_ = QPixmap(size());
        // Grey shows wherever the SVG leaves the area transparent.
        background_.fill(QColor(64, 64, 64));
        QPainter bp(&background_);
        QSvgRenderer map(QStringLiteral(":/sensor_map.svg"));
        map.render(&bp, QRectF(background_.rect()));
    }
    QPainter p(this);
    p.drawPixmap(0, 0, background_);
}

}  // namespace kivo::ui
