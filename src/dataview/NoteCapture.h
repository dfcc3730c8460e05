#pragma once
#include <QByteArray>
#include <array>
#include <cstdint>
#include <functional>
#include <span>

#include "dataview/PlotGeometry.h"
#include "protocol/Outcome.h"
#include "protocol/Session.h"

namespace kivo::dataview {

inline constexpr int kChannels = 9;

// Sensor channels in block order; the index + 1 is the channel number used everywhere.
struct SensorChannel {
    const char* name;  // caption of the channel's sensor button
    Rgb colour;        // what a note and a switched-on button draw it in
};
inline constexpr std::array<SensorChannel, kChannels> kSensorChannels{{
    {"TV", {0, 90, 0}},
    {"TI", {0, 0, 0}},
    {"BV", {90, 90, 0}},
    {"BI", {0, 110, 50}},
    {"LV", {200, 0, 0}},
    {"LI", {0, 90, 90}},
    {"RV", {100, 80, 40}},
    {"RI", {0, 0, 200}},
    {"M", {160, 30, 60}},
}};
// Refresh draws channel 1 a shade darker than note arrival does.
inline constexpr Rgb kRefreshColourTV{0, 50, 0};

// One note's samples, channel by channel (index 0 is channel 1), as kept for saving.
using NoteSamples = std::array<std::array<std::uint8_t, kSamples>, kChannels>;

// Note data as CSV: "note,sample,TV,TI,BV,BI,LV,LI,RV,RI,M", then one row per sample.
QByteArray noteCsvHeader();
QByteArray noteCsvRows(int note, const NoteSamples& samples);

// What the plot offers the capture: which channels are marked, and drawing one channel.
class CurveSink {
  public:
    virtual ~CurveSink() = default;
    virtual bool markerShown(int svv) const = 0;  // svv: channel 1..9
    // Draws channel svv of the curve table in `colour` on top of what is there.
    virtual void drawNoteCurve(int svv, Rgb colour) = 0;
    // A note has been taken into the curve table and its marked channels drawn.
    virtual void noteProcessed() {}
};

class NoteCapture;
// Draws the channels the sink marks, each in its colour, on top of what is there.
void drawMarkedCurves(CurveSink& sink);

// Viewing mode and the capture of the nine data blocks of every inserted note.
class NoteCapture {
  public:
    static constexpr int kBlocks = 10;       // capturedBlocks holds blocks 1..10...
    static constexpr int kBlockBytes = 255;  // ...of bytes 1..255
    static constexpr int kKeptBytes = 134;   // bytes of a block that are kept
    static constexpr int kCurveRows = 12;
    static constexpr double kBlockGap = 1.0;  // a block ends after more than this without a byte
    static constexpr double kNoteTime = 1.4;  // a note's blocks must begin within this

    // `noteTaken` runs once each note is in the curve table, while the pointer is busy.
    NoteCapture(Session& session, std::function<void()> noteTaken)
        : session_(session), noteTaken_(std::move(noteTaken)) {}
    // Draws each note's marked channels on `sink`, then tells it the note was processed.
    NoteCapture(Session& session, CurveSink& sink)
        : NoteCapture(session, [&sink] { drawMarkedCurves(sink); }) {
        processed_ = [&sink] { sink.noteProcessed(); };
    }

    // "Enable Data Viewing".
    ExchangeOutcome enterViewing();
    // The port's receive notification.
    void receiveHandler();
    // Copies the captured note into the curve table and draws its marked channels.
    void processNote();

    // Sample i (1..114) of channel s (1..9) of the latest note.
    int curve(int s, int i) const { return curveTable[s - 1][i - 1]; }
    // The latest note's nine channels.
    NoteSamples samples() const;
    std::span<const std::uint8_t, kSamples> channel(int s) const {
        return std::span<const std::uint8_t, kSamples>(curveTable[s - 1]);
    }
    // Byte i (1..255) of block k (1..10) of the last capture.
    int rawByte(int k, int i) const { return capturedBlocks[k - 1][i - 1]; }

    // capturedBlocks[k - 1][i - 1] is byte i of block k; curveTable[s - 1][i - 1] sample i of
    // channel s.
    std::array<std::array<std::uint8_t, kBlockBytes>, kBlocks> capturedBlocks{};
    std::array<std::array<std::uint8_t, kSamples>, kCurveRows> curveTable{};  // NoteCurve

  private:
    Session& session_;
    std::function<void()> noteTaken_;
    std::function<void()> processed_;
};

}  // namespace kivo::dataview
