#pragma once
// Shared pieces of the fuzz targets: reading the input, the acceptor's byte schedule, checks.
#include <QString>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "FuzzCheck.h"
#include "TestFixture.h"
#include "line/Bytes.h"

namespace kivo::fuzz {

// Consumes the input front to back; an exhausted input reads as zeros.
class Input {
  public:
    Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool empty() const { return pos_ >= size_; }
    std::size_t left() const { return size_ - pos_; }
    std::uint8_t byte() { return empty() ? 0 : data_[pos_++]; }
    Bytes take(std::size_t n) {
        n = std::min(n, left());
        Bytes out(data_ + pos_, data_ + pos_ + n);
        pos_ += n;
        return out;
    }

  private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

// Gaps chosen around the tool's limits (1.0, 1.4, 1.5, 3, 6, 8 s) so both sides get tried.
inline constexpr std::array<double, 16> kGaps{0.0, 0.001, 0.01, 0.1, 0.5, 0.9, 0.99, 1.01,
                                              1.3, 1.39,  1.41, 1.6, 3.0, 7.9, 8.1,  20.0};
inline constexpr std::array<std::size_t, 16> kPieceSizes{1, 2,  3,  4,  5,  6,  7,   8,
                                                         9, 10, 14, 15, 16, 32, 133, 134};

// One piece of the acceptor's output: its bytes arrive together at `at` (seconds after start).
struct Piece {
    double at;
    Bytes bytes;
};

// The input as the acceptor's output: each piece is a control byte (high nibble: gap after the
// previous piece, low nibble: size) followed by that many bytes.
inline std::vector<Piece> readPieces(Input& in, std::size_t maxPieces = 400) {
    std::vector<Piece> pieces;
    double at = 0.0;
    while (!in.empty() && pieces.size() < maxPieces) {
        const std::uint8_t c = in.byte();
        at += kGaps[c >> 4];
        Bytes bytes = in.take(kPieceSizes[c & 0x0F]);
        if (bytes.empty()) break;
        pieces.push_back({at, std::move(bytes)});
    }
    return pieces;
}

inline void schedule(sim::AcceptorModel& model, double start, const std::vector<Piece>& pieces) {
    for (const Piece& p : pieces) model.sendRaw(start + p.at, p.bytes);
}

inline std::size_t totalBytes(const std::vector<Piece>& pieces) {
    std::size_t n = 0;
    for (const Piece& p : pieces) n += p.bytes.size();
    return n;
}

// What a length-byte gathering that starts at `after` (pieces due at or before it were dropped,
// when `dropDue`) holds when it completes: the reads are the pieces grouped by arrival time, and
// it stops at the first read after which more bytes than the first byte are in (and more than
// 3), and when that read came (time after the start). Nothing when the pieces never complete it.
struct Completion {
    Bytes bytes;
    double at = 0.0;
};
inline std::optional<Completion> completion(const std::vector<Piece>& pieces,
                                            bool dropFirstInstant) {
    Bytes in;
    std::size_t i = 0;
    if (dropFirstInstant)
        while (i < pieces.size() && pieces[i].at <= 0.0) ++i;
    while (i < pieces.size()) {
        const double at = pieces[i].at;
        while (i < pieces.size() && pieces[i].at == at) {
            in.insert(in.end(), pieces[i].bytes.begin(), pieces[i].bytes.end());
            ++i;
        }
        if (in.size() > 3 && in.size() > in[0]) return Completion{in, at};
    }
    return std::nullopt;
}
inline std::optional<Bytes> firstCompletion(const std::vector<Piece>& pieces,
                                            bool dropFirstInstant) {
    if (auto c = completion(pieces, dropFirstInstant)) return c->bytes;
    return std::nullopt;
}
inline std::optional<double> completionTime(const std::vector<Piece>& pieces,
                                            bool dropFirstInstant) {
    if (auto c = completion(pieces, dropFirstInstant)) return c->at;
    return std::nullopt;
}

// The gathering's buffer for the bytes it read: the first `size` bytes, zeros after.
template <std::size_t N>
std::array<std::uint8_t, N> bufferOf(const Bytes& read) {
    std::array<std::uint8_t, N> b{};
    for (std::size_t i = 0; i < N && i < read.size(); ++i) b[i] = read[i];
    return b;
}

// Whether no gap between pieces (the first counted from the start) exceeds `gap`.
inline bool noGapAbove(const std::vector<Piece>& pieces, double gap) {
    double last = 0.0;
    for (const Piece& p : pieces) {
        if (p.at - last > gap) return false;
        last = p.at;
    }
    return true;
}

}  // namespace kivo::fuzz
