#include "dataview/NoteCapture.h"

#include <algorithm>

#include "protocol/Frames.h"
#include "protocol/PolledExchange.h"
#include "protocol/ReplyGather.h"

namespace kivo::dataview {

ExchangeOutcome NoteCapture::enterViewing() {
    WorkingState& st = session_.state;
    ExchangeOutcome outcome =
        sendAcknowledged(session_, frames::view());  // also shown in the status line
    st.blocksPerNote = 9;
    st.linkOpen = 1;  // marked up even when the link was down and nothing went out
    st.captureNotes = 1;
    return outcome;
}

void NoteCapture::receiveHandler() {
    WorkingState& st = session_.state;
    SerialPort& port = session_.port;
    const Clock& clock = session_.clock;
    if (st.captureNotes == 0) {
        st.blocksReceived = 0;
        // Nothing waits for these bytes; left waiting they would grow without end and be taken
        // for the reply to the next request.
        port.discardInput();
        return;
    }
    st.receiveStartTime = clock.now();
    // However the bytes trickle in, the note ends once its blocks had their time.
    const GatherLimits limits{
        .silence = kBlockGap,
        .headLimit = kBlockGap,
        .deadline = st.receiveStartTime + kNoteTime + lineTime(kBlockBytes + 1)};
    while (true) {
        if (port.bytesWaiting() > 0) {
            ++st.blocksReceived;
            // Waits on for the length byte when a block's first read brings fewer than 4 bytes.
            gatherReply(port, clock, std::span<std::uint8_t>(st.blockBuffer), limits);
            if (st.blocksReceived >= 1 && st.blocksReceived <= kBlocks) {
                auto& block = capturedBlocks[static_cast<std::size_t>(st.blocksReceived - 1)];
                std::copy_n(st.blockBuffer.begin(), kKeptBytes, block.begin());
            }
            // gatherReply has already discarded whatever followed the block.
            // Every block is acknowledged, complete or not, so the acceptor sends the next one.
            port.write(Bytes{kAck});
        }
        if (st.blocksReceived >= st.blocksPerNote) {
            processNote();
            break;
        }
        if (clock.now() - st.receiveStartTime > kNoteTime || !port.isOpen()) break;
        if (port.bytesWaiting() == 0) port.waitForInput(st.receiveStartTime + kNoteTime);
    }
    st.blocksReceived = 0;
}

QByteArray noteCsvHeader() {
    QByteArray h = "note,sample";
    for (const SensorChannel& c : kSensorChannels) h += QByteArray(",") + c.name;
    return h + '\n';
}

QByteArray noteCsvRows(int note, const NoteSamples& samples) {
    QByteArray rows;
    for (int i = 0; i < kSamples; ++i) {
        rows += QByteArray::number(note) + ',' + QByteArray::number(i + 1);
        for (const auto& channel : samples)
            rows += ',' + QByteArray::number(channel[static_cast<std::size_t>(i)]);
        rows += '\n';
    }
    return rows;
}

NoteSamples NoteCapture::samples() const {
    NoteSamples out{};
    for (std::size_t s = 0; s < out.size(); ++s) out[s] = curveTable[s];
    return out;
}

void drawMarkedCurves(CurveSink& sink) {
    for (int svv = 1; svv <= kChannels; ++svv) {
        if (sink.markerShown(svv))
            sink.drawNoteCurve(svv, kSensorChannels[static_cast<std::size_t>(svv - 1)].colour);
    }
}

void NoteCapture::processNote() {
    session_.events.busy(true);
    for (int s = 1; s <= kChannels; ++s) {
        const auto& block = capturedBlocks[static_cast<std::size_t>(s - 1)];
        auto& row = curveTable[static_cast<std::size_t>(s - 1)];
        for (int i = 1; i <= kSamples; ++i)
            row[static_cast<std::size_t>(i) - 1] = block[static_cast<std::size_t>(i) + 1];
    }
    // Not cleared first: the curves of successive notes pile up until the plot is redrawn.
    if (noteTaken_) noteTaken_();
    session_.events.busy(false);
    if (processed_) processed_();
}

}  // namespace kivo::dataview
