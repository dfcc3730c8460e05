#pragma once
#include <cstdint>
#include <span>

#include "link/Clock.h"
#include "link/SerialPort.h"

namespace kivo {

// Gathers one reply whose first byte is the number of bytes that follow it. Reads all waiting
// bytes until more bytes than that number have arrived. The length is taken once more than 3
// bytes are in; until then the gathering keeps waiting, so a reply that arrives split after 1 to
// 3 bytes is not mistaken for a complete one. Input left afterwards (a stale tail) is discarded.
struct GatherLimits {
    double silence = 1.4;    // no byte for more than this since the request or the last bytes
    double headLimit = 1.5;  // tested at the head of each pass (a pass held up by the system)
    bool failOnOverflow = false;  // stop at once when a byte would fall beyond the buffer
};

struct Gathered {
    bool complete = false;
    bool overflow = false;  // bytes fell beyond the buffer (they are still counted)
    int count = 0;
};

Gathered gatherReply(SerialPort& port, const Clock& clock, std::span<std::uint8_t> buffer,
                     const GatherLimits& limits);

}  // namespace kivo
