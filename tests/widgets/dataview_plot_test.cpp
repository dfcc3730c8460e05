#include <QAbstractButton>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QSignalSpy>
#include <QSvgRenderer>
#include <QTemporaryDir>
#include <QTimer>
#include <cmath>
#include <map>

#include "WindowFixture.h"
#include "panels/PlotWidget.h"
#include "panels/SensorSelector.h"
#include "widgets/Look.h"

using namespace kivo;
using kivo::test::WindowFixture;

namespace {
using Samples = std::array<std::array<std::uint8_t, 114>, 9>;

const QColor kLV(200, 0, 0);
const QColor kTV(0, 90, 0);
const QColor kTVRefresh(0, 50, 0);
const QColor kPlotGrey(200, 200, 200);

// Every sample of `channel` (1..9) at `value`, the other channels at 0.
Samples flat(int channel, int value) {
    Samples s{};
    s[static_cast<std::size_t>(channel - 1)].fill(static_cast<std::uint8_t>(value));
    return s;
}

int count(const QImage& img, const QColor& c, int row) {
    int n = 0;
    for (int x = 0; x < img.width(); ++x) n += img.pixelColor(x, row) == c;
    return n;
}
int count(const QImage& img, const QColor& c) {
    int n = 0;
    for (int y = 0; y < img.height(); ++y) n += count(img, c, y);
    return n;
}
// Rows holding a long run of colour c (a flat curve).
std::vector<int> curveRows(const QImage& img, const QColor& c, int minPixels) {
    std::vector<int> rows;
    for (int y = 0; y < img.height(); ++y)
        if (count(img, c, y) >= minPixels) rows.push_back(y);
    return rows;
}
}  // namespace

class Plot : public WindowFixture {
  protected:
    ui::PlotWidget* plot() const { return window->plot(); }
    const QImage& image() const { return plot()->surface(); }
    const dataview::PlotGeometry& g() const { return plot()->plotGeometry(); }
    void click(const QString& button) { find<QAbstractButton>(button)->click(); }
    void viewingOn() { click("Command15"); }
    void note(const Samples& s) {
        model().insertNote(now(), s);
        rig->idle(0.01);  // the receive notification runs the capture to its end
    }
    // Pixel row where a flat curve of value v lies: v / 256 of the plot's height above the base.
    double rowOf(int v) const {
        const double base = ui::px(g().bottom), top = ui::px(g().top);
        return base - v / 256.0 * (base - top);
    }
    int curveWidth() const { return (ui::px(g().right) - ui::px(g().left)) * 9 / 10; }
    void expectCurveAt(const QColor& c, std::vector<int> values) {
        std::vector<int> rows = curveRows(image(), c, curveWidth());
        ASSERT_EQ(rows.size(), values.size());
        for (std::size_t k = 0; k < rows.size(); ++k)
            EXPECT_NEAR(rows[k], rowOf(values[k]), 1.5) << k;
    }
};

TEST_F(Plot, SelectorHoldsNineBoldButtonsEachOverAHiddenGreenMarker) {
    const struct {
        const char* caption;
        int left, top;
    } buttons[] = {{"TV", 750, 90},   {"TI", 1290, 90},  {"BV", 750, 930},
                   {"BI", 1260, 930}, {"LV", 60, 330},   {"LI", 60, 720},
                   {"RV", 2010, 330}, {"RI", 2010, 720}, {"M", 1050, 510}};
    QWidget* picture1 = find("Picture1");
    EXPECT_EQ(picture1->geometry(), ui::twipRect(60, 60, 2565, 1395));
    for (const auto& b : buttons) {
        auto* button = find<QAbstractButton>(QString("cmd") + b.caption);
        QWidget* marker = find(QString("shape") + b.caption);
        ASSERT_TRUE(button && marker);
        EXPECT_EQ(button->parentWidget(), picture1);
        EXPECT_EQ(button->text(), b.caption);
        EXPECT_TRUE(button->font().bold());
        EXPECT_DOUBLE_EQ(button->font().pointSizeF(), 8.25);
        EXPECT_EQ(button->geometry(), ui::twipRect(b.left, b.top, 440, 280)) << b.caption;
        EXPECT_EQ(marker->geometry(), ui::twipRect(b.left - 60, b.top - 30, 555, 345)) << b.caption;
        EXPECT_TRUE(marker->isHidden());
        // Behind its button.
        EXPECT_LT(picture1->children().indexOf(marker), picture1->children().indexOf(button));
    }
    for (const char* picture :
         {":/sensor_map.svg", ":/sensor_visible.svg", ":/sensor_infrared.svg"})
        EXPECT_TRUE(QSvgRenderer(QString(picture)).isValid()) << picture;
    // A shown marker makes a green border around its button.
    click("cmdRI");
    const QImage shot = picture1->grab().toImage();
    const QRect m = find("shapeRI")->geometry();
    EXPECT_EQ(shot.pixelColor(m.left() + 1, m.top() + 1), QColor(0, 255, 0));
    EXPECT_NE(shot.pixelColor(m.left() + 1, m.top() + 1), image().pixelColor(0, 0));
}

TEST_F(Plot, EmptyFrameHasTheGridLevelsInTheirColoursAndABlackFrame) {
    const double rx = (state().drawingWidthTwips - 500) / 116.0,
                 ry = (state().drawingHeightTwips - 1700) / 260.0;
    EXPECT_EQ(g().left, 300);
    EXPECT_EQ(g().top, 1700);
    EXPECT_EQ(g().right, std::lround(300 + 115 * rx));
    // A point between horizontal lines on vertical line k, and between vertical lines on level k.
    auto column = [&](int k) {
        return image().pixelColor(ui::px(300 + k * rx), ui::px(1700 + 102.5 * ry));
    };
    auto level = [&](int k) {
        return image().pixelColor(ui::px(300 + 32.5 * rx), ui::px(1700 + k * ry));
    };
    EXPECT_EQ(column(1), QColor(180, 180, 180));
    EXPECT_EQ(column(10), QColor(190, 160, 160));
    EXPECT_EQ(column(50), QColor(120, 120, 150));
    EXPECT_EQ(level(20), QColor(180, 180, 180));
    EXPECT_EQ(level(25), QColor(190, 160, 160));
    EXPECT_EQ(level(205), QColor(120, 120, 150));
    EXPECT_EQ(image().pixelColor(ui::px(300 + 32.5 * rx), ui::px(1700 + 102.5 * ry)), kPlotGrey);
    const int midY = ui::px(1700 + 100 * ry), midX = ui::px(5000);
    for (QPoint p : {QPoint(ui::px(g().left), midY), QPoint(ui::px(g().right), midY),
                     QPoint(midX, ui::px(g().top)), QPoint(midX, ui::px(g().bottom))})
        EXPECT_EQ(image().pixelColor(p), QColor(0, 0, 0)) << p.x() << "," << p.y();
    // Beyond the plot's 100-twip margin the window's own grey.
    EXPECT_EQ(image().pixelColor(ui::px(300 - 150), midY), QColor(64, 64, 64));
}

TEST_F(Plot, AMarkedChannelIsDrawnInItsColourAndSwitchingItOffPaintsItGrey) {
    viewingOn();
    EXPECT_EQ(state().captureNotes, 1);
    click("cmdLV");
    QSignalSpy drawn(plot(), &ui::PlotWidget::noteDrawn);
    note(flat(5, 128));
    EXPECT_EQ(drawn.count(), 1);
    expectCurveAt(kLV, {128});
    EXPECT_EQ(count(image(), QColor(0, 0, 200)), 0);  // RI is not marked

    const int row = curveRows(image(), kLV, curveWidth()).front();
    click("cmdLV");
    EXPECT_TRUE(find("shapeLV")->isHidden());
    EXPECT_EQ(count(image(), kLV), 0);
    EXPECT_GE(count(image(), kPlotGrey, row), curveWidth());
}

TEST_F(Plot, CurvesPileUpUntilRefreshLeavesOnlyTheLatestNote) {
    viewingOn();
    click("cmdLV");
    click("cmdTV");
    Samples first = flat(5, 60), second = flat(5, 190);
    first[0].fill(100);
    second[0].fill(220);
    note(first);
    note(second);
    expectCurveAt(kLV, {190, 60});
    expectCurveAt(kTV, {220, 100});

    menu("Cleanup");
    expectCurveAt(kLV, {190});
    expectCurveAt(kTVRefresh, {220});  // Refresh draws TV a shade darker
    EXPECT_EQ(count(image(), kTV), 0);
}

// A reference's curves lie behind the notes, paler, for the marked channels; cleared, the plot
// is what Refresh draws.
TEST_F(Plot, AReferenceIsDrawnBehindTheNotesPaler) {
    const QColor kPaleLV(200, 120, 120);  // LV's colour 60 % of the way to the plot's grey
    QTemporaryDir dir;
    QByteArray csv = "note,sample,TV,TI,BV,BI,LV,LI,RV,RI,M\n";
    for (int i = 1; i <= 114; ++i) csv += "1," + QByteArray::number(i) + ",0,0,0,0,60,0,0,0,0\n";
    QFile file(dir.filePath("ref.csv"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write(csv) == csv.size());
    file.close();
    viewingOn();
    click("cmdLV");
    note(flat(5, 190));
    ASSERT_TRUE(plot()->loadReference(file.fileName()));
    EXPECT_TRUE(plot()->hasReference());
    expectCurveAt(kPaleLV, {60});
    expectCurveAt(kLV, {190});
    note(flat(5, 60));  // the note's curve over the reference's
    expectCurveAt(kLV, {190, 60});
    EXPECT_LT(count(image(), kPaleLV), curveWidth() / 10);
    menu("Cleanup");  // the reference first, then the latest note over it
    expectCurveAt(kLV, {60});
    EXPECT_LT(count(image(), kPaleLV), curveWidth() / 10);

    plot()->clearReference();
    EXPECT_FALSE(plot()->hasReference());
    EXPECT_EQ(count(image(), kPaleLV), 0);
    const QImage cleared = image();
    menu("Cleanup");
    EXPECT_EQ(image(), cleared);
}

namespace {
const char* const kChannelNames[] = {"TV", "TI", "BV", "BI", "LV", "LI", "RV", "RI", "M"};

// A note whose channels each hold a bump of their own height over a level of their own.
Samples bumps() {
    Samples s{};
    for (std::size_t c = 0; c < s.size(); ++c)
        for (std::size_t i = 0; i < s[c].size(); ++i)
            s[c][i] = static_cast<std::uint8_t>(
                30 + 12 * c + std::lround(70.0 * std::sin(3.14159 * static_cast<double>(i) / 113)));
    return s;
}

// `note` as a reference file, leaving out the channels in `leftOut`.
QString writeReference(const QTemporaryDir& dir, const Samples& note, QStringList leftOut = {}) {
    QByteArray csv = "note,sample";
    for (const char* name : kChannelNames)
        if (!leftOut.contains(name)) csv += QByteArray(",") + name;
    csv += '\n';
    for (std::size_t i = 0; i < 114; ++i) {
        csv += "1," + QByteArray::number(static_cast<int>(i) + 1);
        for (std::size_t c = 0; c < 9; ++c)
            if (!leftOut.contains(kChannelNames[c])) csv += "," + QByteArray::number(note[c][i]);
        csv += '\n';
    }
    QFile file(dir.filePath("ref.csv"));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly) && file.write(csv) == csv.size());
    return file.fileName();
}

// `note` with every sample of channel `channel` (1..9) raised by `by`.
Samples raised(Samples note, int channel, int by) {
    for (auto& v : note[static_cast<std::size_t>(channel - 1)])
        v = static_cast<std::uint8_t>(v + by);
    return note;
}
}  // namespace

// With a reference, each note's deviations show beside the sensor buttons, red where over the
// tolerance, and the status line says how the note stands; cleared, the selector and the status
// line are as they were before any reference.
TEST_F(Plot, ANoteJudgedAgainstTheReferenceShowsItsDeviationsAndJudgement) {
    QTemporaryDir dir;
    const Samples reference = bumps();
    Samples everyChannelUp = reference;
    for (int channel = 1; channel <= 9; ++channel)
        everyChannelUp = raised(everyChannelUp, channel, 5);
    const struct {
        const char* name;
        Samples note;
        QStringList leftOut;                 // of the reference
        std::map<QString, QString> figures;  // the other channels: "0.0 %"
        QString red;
        QString status;
    } rows[] = {
        {"within, M not in the reference",
         everyChannelUp,
         {"M"},
         {{"TV", "2.0 %"},
          {"TI", "2.0 %"},
          {"BV", "2.0 %"},
          {"BI", "2.0 %"},
          {"LV", "2.0 %"},
          {"LI", "2.0 %"},
          {"RV", "2.0 %"},
          {"RI", "2.0 %"},
          {"M", "no ref."}},
         "",
         "Note within the reference (worst TV 2.0 %)"},
        {"BV off",
         raised(reference, 3, 60),
         {},
         {{"BV", "23.5 %"}},
         "BV",
         "BV 23.5 % off the reference (tolerance 10 %)"},
    };
    viewingOn();
    click("cmdBV");
    const QString before = status();
    auto* selector = plot()->selector();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        menu("Cleanup");  // no note kept: nothing to judge until one comes
        ASSERT_TRUE(plot()->loadReference(writeReference(dir, reference, row.leftOut)));
        for (int s = 1; s <= 9; ++s) EXPECT_TRUE(selector->deviationLabel(s)->isHidden()) << s;
        note(row.note);
        for (int s = 1; s <= 9; ++s) {
            const QString name = kChannelNames[s - 1];
            QLabel* figure = find<QLabel>("dev" + name);
            ASSERT_EQ(figure, selector->deviationLabel(s));
            EXPECT_FALSE(figure->isHidden()) << s;
            const auto shown = row.figures.find(name);
            EXPECT_EQ(figure->text(), shown == row.figures.end() ? "0.0 %" : shown->second) << s;
            EXPECT_EQ(selector->deviationOver(s), name == row.red) << s;
            EXPECT_EQ(figure->palette().color(QPalette::WindowText),
                      name == row.red ? QColor(255, 60, 60) : QColor(255, 255, 255))
                << s;
            EXPECT_EQ(selector->button(s)->text(), name);  // the button keeps its caption
        }
        EXPECT_EQ(status(), row.status);

        // Cleared: the selector and the status line as before the reference.
        plot()->clearReference();
        for (int s = 1; s <= 9; ++s) EXPECT_TRUE(selector->deviationLabel(s)->isHidden()) << s;
        EXPECT_EQ(status(), before);
        note(row.note);  // a note without a reference leaves both alone
        for (int s = 1; s <= 9; ++s) EXPECT_TRUE(selector->deviationLabel(s)->isHidden()) << s;
        EXPECT_EQ(status(), before);
    }
    // A reference loaded after a note judges the latest note kept.
    ASSERT_TRUE(plot()->loadReference(writeReference(dir, reference)));
    EXPECT_EQ(find<QLabel>("devBV")->text(), "23.5 %");
    EXPECT_EQ(status(), rows[1].status);
}

// Saves a picture of the bench window with a reference and a note off in BV when
// KIVO_SCREENSHOT_DIR names a folder.
TEST_F(Plot, ScreenshotSensorCheck) {
    const QString shots = qEnvironmentVariable("KIVO_SCREENSHOT_DIR");
    if (shots.isEmpty()) GTEST_SKIP() << "KIVO_SCREENSHOT_DIR not set";
    QTemporaryDir dir;
    viewingOn();
    for (const char* channel : {"cmdTV", "cmdBV", "cmdLV"}) click(channel);
    ASSERT_TRUE(plot()->loadReference(writeReference(dir, bumps())));
    note(raised(bumps(), 3, 60));
    QApplication::processEvents();
    EXPECT_TRUE(window->grab().save(shots + "/sensor-check.png"));
}

TEST_F(Plot, ResizeRemovesTheCurvesAndDrawsTheFrameAtTheNewSize) {
    viewingOn();
    click("cmdLV");
    note(flat(5, 128));
    ASSERT_GT(count(image(), kLV), 0);
    const int oldRight = g().right;

    window->showNormal();
    window->resize(640, 480);
    QApplication::processEvents();
    EXPECT_EQ(image().size(), plot()->size());
    EXPECT_EQ(count(image(), kLV), 0);
    EXPECT_LT(g().right, oldRight);
    EXPECT_EQ(state().drawingWidthTwips, std::lround(ui::twips(plot()->width())));
    EXPECT_EQ(image().pixelColor(ui::px(g().right), ui::px((g().top + g().bottom) / 2)),
              QColor(0, 0, 0));

    menu("Cleanup");  // brings the latest note back
    expectCurveAt(kLV, {128});
}

TEST_F(Plot, ClearHidesEveryMarkerAndLeavesTheEmptyPlot) {
    viewingOn();
    for (const char* b : {"cmdLV", "cmdTV", "cmdM"}) click(b);
    note(flat(5, 128));
    menu("clear");
    for (const char* m : {"shapeTV", "shapeTI", "shapeBV", "shapeBI", "shapeLV", "shapeLI",
                          "shapeRV", "shapeRI", "shapeM"})
        EXPECT_TRUE(find(m)->isHidden()) << m;
    EXPECT_EQ(count(image(), kLV), 0);
    note(flat(5, 128));
    EXPECT_EQ(count(image(), kLV), 0);
}

TEST_F(Plot, PointerIsACrosshairOnlyStrictlyInsideThePlot) {
    auto pointerAt = [&](QPoint p) {
        QMouseEvent move(QEvent::MouseMove, QPointF(p), plot()->mapToGlobal(QPointF(p)),
                         Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(plot(), &move);
        return plot()->cursor().shape();
    };
    const int midY = ui::px((g().top + g().bottom) / 2);
    EXPECT_EQ(pointerAt({ui::px(5000), midY}), Qt::CrossCursor);
    // Controls on the surface keep their own pointer.
    EXPECT_EQ(find("frConfig")->cursor().shape(), Qt::ArrowCursor);
    EXPECT_EQ(find("Picture1")->cursor().shape(), Qt::ArrowCursor);
    EXPECT_EQ(pointerAt({ui::px(g().left), midY}), Qt::ArrowCursor);  // on the frame
    EXPECT_EQ(pointerAt({ui::px(g().left) + 1, midY}), Qt::CrossCursor);
    EXPECT_EQ(pointerAt({ui::px(100), midY}), Qt::ArrowCursor);
}

// The curves can be kept: a picture of the plot, the notes since the last Refresh as CSV (the
// command line's columns), at most the latest 1,000; a save that fails says which file and why.
TEST_F(Plot, SavesPictureAndNoteData) {
    viewingOn();
    Samples s{};
    for (int c = 0; c < 9; ++c) s[c].fill(static_cast<std::uint8_t>(10 + c));
    note(s);
    note(s);
    QTemporaryDir dir;
    const QString png = dir.filePath("plot.png"), csv = dir.filePath("notes.csv");
    EXPECT_TRUE(plot()->savePicture(png));
    QImage saved(png);
    EXPECT_EQ(saved.size(), plot()->size() * plot()->devicePixelRatio());
    EXPECT_TRUE(plot()->saveNoteData(csv));
    QFile f(csv);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = f.readAll().split('\n');
    EXPECT_EQ(lines[0], "note,sample,TV,TI,BV,BI,LV,LI,RV,RI,M");
    EXPECT_EQ(lines[1], "1,1,10,11,12,13,14,15,16,17,18");
    EXPECT_EQ(lines[114 + 1], "2,1,10,11,12,13,14,15,16,17,18");
    EXPECT_EQ(lines.size(), 1 + 2 * 114 + 1);

    menu("Cleanup");  // Refresh: the notes kept start again
    EXPECT_EQ(plot()->keptNotes(), 0u);

    QString message;
    QTimer::singleShot(0, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            message = box->text();
            box->accept();
        }
    });
    const QString bad = dir.filePath("no/such/folder/plot.png");
    EXPECT_FALSE(plot()->savePicture(bad));
    EXPECT_TRUE(message.startsWith("Cannot save " + bad + ": ")) << message.toStdString();
    EXPECT_FALSE(QFile::exists(bad));
}
