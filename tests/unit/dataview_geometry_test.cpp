/*
 * Checks how planPlotFrame fits a plot into a drawing area measured in twips, and how curvePoints,
 * pointerAt and roundHalfEven work on the geometry it returns. The top-left corner stays at 300,
 * 1700; the far corner, the scales rx and ry, the background and the ordered grid and frame lines
 * all follow from the area's size. Curve points and the pointer test take a rounded PlotGeometry
 * alone.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "dataview/PlotGeometry.h"

using namespace kivo::dataview;

// Every expected corner fits right = roundHalfEven(300 + 115 * (w - 500) / 116) and bottom =
// roundHalfEven(1700 + 255 * (h - 1700) / 260); for 558 wide, 300 + 115 * 58 / 116 is 357.5, which
// goes to 358.
TEST(PlotFrame, CornersForAreaSizes) {
    const struct {
        int drawingWidthTwips, drawingHeightTwips;
        int right, bottom;
    } cases[] = {
        {15000, 10000, 14675, 9840}, {12000, 8700, 11701, 8565},
        {558, 1830, 358, 1828},      // 357.5 and 1827.5: halves go to the even neighbour
        {674, 2090, 472, 2082},      // 472.5 and 2082.5
        {15000, 1000, 14675, 1013},  // shorter than 1700: the plot goes upwards
    };
    for (const auto& c : cases) {
        const FramePlan plan = planPlotFrame(c.drawingWidthTwips, c.drawingHeightTwips);
        EXPECT_EQ(plan.geometry, (PlotGeometry{300, 1700, c.right, c.bottom}))
            << c.drawingWidthTwips << "x" << c.drawingHeightTwips;
    }
    // Here rx = (15000 - 500) / 116 = 125 twips per sample and ry = (10000 - 1700) / 260 twips per
    // count.
    const FramePlan plan = planPlotFrame(15000, 10000);
    EXPECT_DOUBLE_EQ(plan.rx, 125.0);
    EXPECT_DOUBLE_EQ(plan.ry, 8300.0 / 260.0);
    // The background reaches 100 twips beyond the plot on every side.
    EXPECT_DOUBLE_EQ(plan.fillX1, 200);
    EXPECT_DOUBLE_EQ(plan.fillY1, 1600);
    EXPECT_DOUBLE_EQ(plan.fillX2, 14775);
    // fillY2 is the unrounded bottom 1700 + 255 * ry = 9840.38 plus 100, not the rounded 9840 plus
    // 100.
    EXPECT_NEAR(plan.fillY2, 9940.38, 0.01);
}

TEST(PlotFrame, GridLevelsThenTheBlackFrame) {
    const FramePlan plan = planPlotFrame(15000, 10000);
    const Rgb fine{180, 180, 180}, medium{190, 160, 160}, coarse{120, 120, 150}, black{0, 0, 0};
    // Runs of one colour, in drawing order.
    std::vector<std::pair<Rgb, int>> runs;
    // Adjacent lines of one colour merge into one run, so a colour drawn in two separate stretches
    // would show as two runs.
    for (const TwipLine& l : plan.lines) {
        if (runs.empty() || !(runs.back().first == l.colour))
            runs.emplace_back(l.colour, 1);
        else
            ++runs.back().second;
    }
    // Each sum is that colour's columns plus its levels, as the coarse check below confirms for 3
    // + 6; the four black lines are the frame, drawn last.
    const std::vector<std::pair<Rgb, int>> expected{
        {fine, 116 + 52}, {medium, 12 + 26}, {coarse, 3 + 6}, {black, 4}};
    EXPECT_EQ(runs, expected);

    const double ry = 8300.0 / 260.0;
    std::vector<float> coarseLevels, coarseColumns;
    for (const TwipLine& l : plan.lines) {
        if (!(l.colour == coarse)) continue;
        if (l.y1 == l.y2) {
            EXPECT_FLOAT_EQ(l.x1, 300);
            EXPECT_FLOAT_EQ(l.x2, 14675);
            coarseLevels.push_back(l.y1);
        } else {
            coarseColumns.push_back(l.x1);
        }
    }
    // Coarse levels 250, 200, ..., 0 counted up from the base line; columns at samples 0, 50, 100.
    ASSERT_EQ(coarseLevels.size(), 6u);
    // Levels are measured up from the unrounded base 1700 + 255 * ry; j = 0 is level 250, at about
    // 1859.6.
    for (int j = 0; j < 6; ++j)
        EXPECT_NEAR(coarseLevels[j], 1700 + 255 * ry - (250 - 50 * j) * ry, 0.01) << j;
    EXPECT_EQ(coarseColumns, (std::vector<float>{300, 6550, 12800}));

    const auto& frame = plan.lines;
    const std::size_t n = frame.size();
    // The last four lines are, in order, the top, bottom, left and right edges at the rounded
    // corners.
    EXPECT_FLOAT_EQ(frame[n - 4].y1, 1700);
    EXPECT_FLOAT_EQ(frame[n - 3].y1, 9840);
    EXPECT_FLOAT_EQ(frame[n - 2].x1, 300);
    EXPECT_FLOAT_EQ(frame[n - 1].x1, 14675);
}

TEST(curveTable, SamplePoints) {
    const PlotGeometry g{300, 1700, 14675, 9840};
    // yp splits the rounded height 8140 into 256 counts; expected y is bottom - v * yp rounded
    // down, so 255 gives 1731.8, then 1731.
    const double yp = (9840.0 - 1700.0) / 256.0;
    const struct {
        int i;       // sample 1..114
        int v;       // its value
        float x, y;  // where it is drawn
    } cases[] = {
        {1, 0, 425, 9840},      // 0 lies on the base line
        {1, 255, 425, 1731},    // 255 lies one count below the top edge
        {57, 128, 7425, 5770},  // half way up
        {114, 1, 14550, 9808},  // the last sample, on vertical grid line 114
    };
    for (const auto& c : cases) {
        std::array<std::uint8_t, kSamples> samples{};
        samples[static_cast<std::size_t>(c.i - 1)] = static_cast<std::uint8_t>(c.v);
        const auto points = curvePoints(g, samples);
        EXPECT_FLOAT_EQ(points[static_cast<std::size_t>(c.i - 1)].x, c.x) << c.i;
        EXPECT_FLOAT_EQ(points[static_cast<std::size_t>(c.i - 1)].y, c.y) << c.i;
    }
    EXPECT_EQ(std::floor(1700 + yp), 1731);
    // Sample i sits on vertical grid line i.
    std::array<std::uint8_t, kSamples> flat{};
    const auto points = curvePoints(g, flat);
    // x depends on i alone: (14675 - 300) / 115 = 125 twips per sample.
    for (int i = 1; i <= kSamples; ++i)
        EXPECT_FLOAT_EQ(points[static_cast<std::size_t>(i - 1)].x, 300 + 125 * i);
}

// A point exactly on any edge gives Arrow; half a twip inside gives Crosshair.
TEST(Pointer, CrosshairOnlyStrictlyInsideThePlot) {
    const PlotGeometry frame{300, 1700, 14675, 9840};
    // An all-zero geometry has no interior, so every point gives Arrow.
    const PlotGeometry none{};  // before the first frame
    const struct {
        PlotGeometry g;
        float X, Y;
        Pointer expected;
    } cases[] = {
        {frame, 5000, 5000, Pointer::Crosshair},
        {frame, 300.5f, 1700.5f, Pointer::Crosshair},
        {frame, 14674.5f, 9839.5f, Pointer::Crosshair},
        {frame, 300, 5000, Pointer::Arrow},
        {frame, 14675, 5000, Pointer::Arrow},
        {frame, 5000, 1700, Pointer::Arrow},
        {frame, 5000, 9840, Pointer::Arrow},
        {frame, 299, 5000, Pointer::Arrow},
        {frame, 5000, 9841, Pointer::Arrow},
        {frame, 100, 100, Pointer::Arrow},
        {none, 0, 0, Pointer::Arrow},
        {none, 5000, 5000, Pointer::Arrow},
        {none, -1, -1, Pointer::Arrow},
    };
    for (const auto& c : cases)
        EXPECT_EQ(pointerAt(c.g, c.X, c.Y), c.expected)
            << c.X << "," << c.Y << " right " << c.g.right;
}

// Ties go to the even integer on both signs, so -2.5 gives -2; values just off a half go to the
// nearer integer.
TEST(Rounding, HalvesGoToTheEvenNeighbour) {
    const struct {
        double v;
        int r;
    } cases[] = {{0.5, 0},  {1.5, 2},   {2.5, 2},   {2.4999, 2}, {2.5001, 3},
                 {-0.5, 0}, {-1.5, -2}, {-2.5, -2}, {-2.6, -3}};
    for (const auto& c : cases) EXPECT_EQ(roundHalfEven(c.v), c.r) << c.v;
}
