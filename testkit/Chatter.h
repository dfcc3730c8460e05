#pragma once
#include <vector>

#include "SimProcess.h"
#include "line/Bytes.h"

namespace kivo::test {

// Bytes nobody asked for, as an acceptor left streaming by another program or a chattering cable
// sends them: three note-sized blocks at line speed (kivo-sim --paced), half a second apart, each
// a block's head (85 00), 130 bytes and 20 zero bytes.
constexpr int kChatterBlocks = 3;
constexpr double kChatterGap = 0.5;  // s from one block's start to the next
inline Bytes chatterBlock() {
    Bytes block{0x85, 0x00};
    for (int i = 0; i < 130; ++i) block.push_back(static_cast<std::uint8_t>(i * 7 + 3));
    block.insert(block.end(), 20, 0x00);
    return block;
}
// The simulator sends the blocks from `after` seconds from now on.
inline void sendChatter(sim::SimProcess& sim, double after = 0) {
    for (int k = 0; k < kChatterBlocks; ++k) sim.send(after + k * kChatterGap, chatterBlock());
}
// The time the chatter takes on the line, from its first byte to its last.
constexpr double kChatterSeconds = (kChatterBlocks - 1) * kChatterGap + 152 / 1920.0;

}  // namespace kivo::test
