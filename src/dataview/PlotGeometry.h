#pragma once
#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace kivo::dataview {

// A colour as red, green, blue 0..255.
struct Rgb {
    int r = 0;
    int g = 0;
    int b = 0;
    friend bool operator==(const Rgb&, const Rgb&) = default;
};

inline constexpr Rgb kPlotBackground{200, 200,
                                     200};  // also the colour a channel is switched off in
inline constexpr Rgb kFineGrid{180, 180, 180};
inline constexpr Rgb kMediumGrid{190, 160, 160};
inline constexpr Rgb kCoarseGrid{120, 120, 150};
inline constexpr Rgb kFrameColour{0, 0, 0};

inline constexpr int kSamples = 114;  // samples per channel of a note

// The plot's corners in twips; all 0 until the first frame is drawn.
struct PlotGeometry {
    int left = 0;    // xx0
    int top = 0;     // yy0
    int right = 0;   // xx1
    int bottom = 0;  // yy1: the base line, sample value 0
    friend bool operator==(const PlotGeometry&, const PlotGeometry&) = default;
};

// A straight line in twips (single precision, as drawn) and its colour.
struct TwipLine {
    float x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    Rgb colour;
};

// Everything the empty plot consists of, in drawing order: the background fill, then the grid
// and the black frame.
struct FramePlan {
    PlotGeometry geometry;
    double rx = 0;  // twips per sample position
    double ry = 0;  // twips per count
    // Filled rectangle between two corners (either may be the larger), in kPlotBackground.
    double fillX1 = 0, fillY1 = 0, fillX2 = 0, fillY2 = 0;
    std::vector<TwipLine> lines;
};

// The plot for a drawing area of drawingWidthTwips x drawingHeightTwips twips.
FramePlan planPlotFrame(int drawingWidthTwips, int drawingHeightTwips);

// Round to the nearest integer, halves to the even neighbour.
int roundHalfEven(double v);

struct TwipPoint {
    float x = 0;
    float y = 0;
};

// The polyline of one channel: point i (0-based) is sample i + 1.
std::array<TwipPoint, kSamples> curvePoints(const PlotGeometry& g,
                                            std::span<const std::uint8_t, kSamples> samples);

// Strictly inside the plot (a point on the frame is outside).
bool insidePlot(const PlotGeometry& g, float X, float Y);

enum class Pointer { Arrow, Crosshair };
inline Pointer pointerAt(const PlotGeometry& g, float X, float Y) {
    return insidePlot(g, X, Y) ? Pointer::Crosshair : Pointer::Arrow;
}

}  // namespace kivo::dataview
