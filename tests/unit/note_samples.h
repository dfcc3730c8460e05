#pragma once
// Notes as the acceptor's sensors see them, for the tests of the sensor check.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "dataview/NoteCapture.h"
#include "protocol/Frames.h"
#include "station/StationHost.h"

namespace kivo::test {

// A bump on every channel; a `serial` other than 0 adds a ripple of its own, as no two real
// notes are quite the same.
inline dataview::NoteSamples bumpNote(int serial = 0) {
    dataview::NoteSamples samples{};
    for (int c = 0; c < dataview::kChannels; ++c)
        for (int i = 0; i < dataview::kSamples; ++i) {
            const double x = (i - 57.0) / (18.0 + 2.0 * c);
            const double ripple = serial == 0 ? 0.0 : 3 * std::sin(i * 0.3 + serial);
            const double v = 40 + 12 * c + (150 - 10 * c) * std::exp(-x * x) + ripple;
            samples[c][i] = static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0));
        }
    return samples;
}

// One channel's samples raised by `by`, held at 255.
inline dataview::NoteSamples raised(dataview::NoteSamples samples, int channel, int by) {
    for (auto& v : samples[static_cast<std::size_t>(channel)])
        v = static_cast<std::uint8_t>(std::min(255, v + by));
    return samples;
}

// The samples moved later by `by` samples (earlier when negative), the edge values held.
inline dataview::NoteSamples shiftedBy(dataview::NoteSamples samples, int by) {
    for (auto& channel : samples) {
        const auto was = channel;
        for (int i = 0; i < dataview::kSamples; ++i)
            channel[static_cast<std::size_t>(i)] =
                was[static_cast<std::size_t>(std::clamp(i - by, 0, dataview::kSamples - 1))];
    }
    return samples;
}

// The note CSV the plot and kivo watch write.
inline QByteArray noteCsv(const std::vector<dataview::NoteSamples>& notes) {
    QByteArray csv = dataview::noteCsvHeader();
    for (std::size_t n = 0; n < notes.size(); ++n)
        csv += dataview::noteCsvRows(static_cast<int>(n) + 1, notes[n]);
    return csv;
}

// The host's acceptor sees `notes` inserted once viewing mode is on, each two seconds after the
// one before was taken whole (after whatever the acceptor's line did on a write before).
inline void insertNotesOnViewing(StationHost& host, std::vector<dataview::NoteSamples> notes) {
    sim::SimLine* line = host.simLine(host.simulatedPort());
    line->onWrite = [&host, before = line->onWrite, notes = std::move(notes), next = std::size_t{0},
                     acks = 0](const Bytes& bytes) mutable {
        if (before) before(bytes);
        const bool ack = bytes == Bytes{0xAA};
        if (ack) ++acks;
        const bool taken = ack && acks % dataview::kChannels == 0;
        if ((bytes == frames::view() || taken) && next < notes.size())
            host.model().insertNote(host.clock().now() + 2.0, notes[next++]);
    };
}

}  // namespace kivo::test
