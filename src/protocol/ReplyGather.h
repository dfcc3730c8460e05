#pragma once
#include <cstdint>
#include <span>

#include "line/Clock.h"
#include "line/SerialPort.h"
#include "protocol/Outcome.h"

namespace kivo {

// Gathers one reply whose first byte is the number of bytes that follow it. Reads all waiting
// bytes until more bytes than that number have arrived. The length is taken once more than 3
// bytes are in; until then the gathering keeps waiting, so a reply that arrives split after 1 to
// 3 bytes is not mistaken for a complete one. Input left afterwards (a stale tail) is discarded.
struct GatherLimits {
    double silence = 1.4;         // no byte for more than this since the request or the last bytes
    double headLimit = 1.5;       // tested at the head of each pass (a pass held up by the system)
    bool failOnOverflow = false;  // stop at once when a byte would fall beyond the buffer
    // Hard end, in clock time, however the bytes trickle in (0: none). A line that sends a byte
    // now and then must not hold the tool for ever.
    double deadline = 0.0;
    // Length bytes the request can produce; any other ends the gathering at once as foreign.
    int minLength = 0;
    int maxLength = 255;
};

// Line time of n bytes at 19200 baud, 10 bits a byte.
constexpr double lineTime(int bytes) { return bytes / 1920.0; }

struct Gathered {
    bool complete = false;
    bool overflow = false;  // bytes fell beyond the buffer (they are still counted)
    bool foreign = false;   // the length byte is not one the request can produce
    bool lost = false;      // the port closed (or was lost) while waiting
    int count = 0;
    // A whole reply of an expected length that fitted the buffer.
    bool valid() const { return complete && !overflow && !foreign; }
};

// Why a gathering does not count as a reply, or None.
inline ReplyFailure failureOf(const Gathered& g) {
    if (g.valid()) return ReplyFailure::None;
    if (g.lost) return ReplyFailure::PortClosed;
    if (g.foreign || g.overflow) return ReplyFailure::NotAReply;
    return ReplyFailure::NoResponse;
}

Gathered gatherReply(SerialPort& port, const Clock& clock, std::span<std::uint8_t> buffer,
                     const GatherLimits& limits);

}  // namespace kivo
