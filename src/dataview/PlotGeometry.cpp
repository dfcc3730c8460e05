/*
 * Lays out an empty plot in twips for a given drawing size and maps sample bytes onto it.
 * planPlotFrame derives twips per position and per count from the drawing size, fixes the corners
 * in a PlotGeometry and lists the lines to draw: fine, medium and coarse grid lines in that order,
 * then the black frame. curvePoints and insidePlot read only that geometry, so they match whatever
 * frame was planned last.
 */
#include "dataview/PlotGeometry.h"

#include <cmath>

namespace kivo::dataview {

namespace {
constexpr double kX0 = 300;
constexpr double kY0 = 1700;
constexpr int kPositions = 115;  // sample positions 0..115 across the plot
constexpr int kCounts = 255;     // counts from the top edge to the base line
}  // namespace

// std::nearbyint follows the current rounding mode, which is round-half-to-even unless the program
// changes it.
int roundHalfEven(double v) { return static_cast<int>(std::nearbyint(v)); }

// Worked example: a 12100 x 4300 twip area gives rx = (12100 - 500) / 116 = 100 and ry = (4300 -
// 1700) / 260 = 10, so PW = 11500, PH = 2550, right = 11800, bottom = 4250 and the fill runs from
// (200, 1600) to (11900, 4350).
FramePlan planPlotFrame(int drawingWidthTwips, int drawingHeightTwips) {
    FramePlan plan;
    const double X0 = kX0, Y0 = kY0;
    const double ry = (drawingHeightTwips - 1700.0) / 260.0;
    const double rx = (drawingWidthTwips - 500.0) / 116.0;
    const double PH = kCounts * ry;
    const double PW = kPositions * rx;
    plan.rx = rx;
    plan.ry = ry;
    plan.fillX1 = X0 - 100;
    plan.fillY1 = Y0 - 100;
    plan.fillX2 = X0 + PW + 100;
    plan.fillY2 = Y0 + PH + 100;

    PlotGeometry& g = plan.geometry;
    g.left = 300;
    g.top = 1700;
    g.right = roundHalfEven(X0 + PW);
    g.bottom = roundHalfEven(Y0 + PH);

    // Grid lines keep the unrounded ends in single precision, while the frame below uses the
    // rounded corners, so they can differ by under one twip.
    auto vertical = [&](int k, Rgb c) {
        const auto x = static_cast<float>(X0 + k * rx);
        plan.lines.push_back(
            {x, static_cast<float>(Y0), x, static_cast<float>(Y0 + kCounts * ry), c});
    };
    auto horizontal = [&](int k, Rgb c) {
        const auto y = static_cast<float>(Y0 + k * ry);
        plan.lines.push_back(
            {static_cast<float>(X0), y, static_cast<float>(X0 + kPositions * rx), y, c});
    };
    // Fine grid first, coarser levels over it.
    for (int k = 0; k <= 115; ++k) vertical(k, kFineGrid);
    // Horizontal index k counts down from the top edge: k = 0 is the top and k = 255 is the base
    // line.
    for (int k = 0; k <= 255; k += 5) horizontal(k, kFineGrid);
    for (int k = 0; k <= 110; k += 10) vertical(k, kMediumGrid);
    for (int k = 5; k <= 255; k += 10) horizontal(k, kMediumGrid);
    for (int k = 0; k <= 100; k += 50) vertical(k, kCoarseGrid);
    for (int k = 5; k <= 255; k += 50) horizontal(k, kCoarseGrid);

    // The frame goes last so it is drawn over the grid, on the rounded corners stored in the
    // geometry.
    const auto x0 = static_cast<float>(g.left), y0 = static_cast<float>(g.top);
    const auto x1 = static_cast<float>(g.right), y1 = static_cast<float>(g.bottom);
    plan.lines.push_back({x0, y0, x1, y0, kFrameColour});
    plan.lines.push_back({x0, y1, x1, y1, kFrameColour});
    plan.lines.push_back({x0, y0, x0, y1, kFrameColour});
    plan.lines.push_back({x1, y0, x1, y1, kFrameColour});
    return plan;
}

// Point i (1-based) lies i / 115 of the way across and v / 256 of the height above the base line,
// both floored. With left 300, right 11800, top 1700 and bottom 4250: xp = 100 and yp = 9.9609375,
// so sample 1 is at x 400, sample 114 at x 11700, value 0 at y 4250 and value 255 at y
// floor(1709.96) = 1709.
std::array<TwipPoint, kSamples> curvePoints(const PlotGeometry& g,
                                            std::span<const std::uint8_t, kSamples> samples) {
    const float xp = static_cast<float>(g.right - g.left) / 115.0f;
    const float yp = static_cast<float>(g.bottom - g.top) / 256.0f;
    std::array<TwipPoint, kSamples> points{};
    for (int i = 1; i <= kSamples; ++i) {
        const float v = samples[static_cast<std::size_t>(i - 1)];
        points[static_cast<std::size_t>(i - 1)] = {
            std::floor(static_cast<float>(i) * xp + static_cast<float>(g.left)),
            std::floor(static_cast<float>(g.bottom) - v * yp)};
    }
    return points;
}

// All four comparisons are strict, so a point exactly on the frame counts as outside.
bool insidePlot(const PlotGeometry& g, float X, float Y) {
    return static_cast<float>(g.left) < X && X < static_cast<float>(g.right) &&
           static_cast<float>(g.top) < Y && Y < static_cast<float>(g.bottom);
}

}  // namespace kivo::dataview
