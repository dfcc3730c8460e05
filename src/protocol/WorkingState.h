#pragma once
#include <QString>
#include <array>
#include <cstdint>

namespace kivo {

// The variables that several parts of the tool share. Names follow the tool's vocabulary.
// Widths are at least those of the acceptor's protocol; Xtwipn/Ytwipn are wide enough for any
// screen.
struct WorkingState {
    std::int16_t Comon = 0;    // link flag: exchanges write only while it is 1
    std::int16_t COMWAIT = 0;  // capture flag: received bytes are note data while it is not 0

    // Configuration record (the rest lives in the configuration panel's controls).
    std::uint8_t Interface = 1;
    std::uint8_t PPD = 1;
    std::uint8_t PulseSpeed = 0;  // 0 fast, 1 slow
    std::uint8_t Security = 0;    // 0 low, 1 high
    std::uint8_t Way = 0;         // 0 all four ways, 1 one way
    std::uint8_t Bezel = 0;       // 0 flashing, 1 on when enabled

    std::int16_t California = 0;  // calibration step code 0..9
    QString FlashPath;
    std::uint8_t MODVER = 0;

    std::int16_t Imac = 0;
    std::int16_t Inmark = 0;
    double TCOM = 0.0;

    int Xtwipn = 0;
    int Ytwipn = 0;

    std::array<std::uint8_t, 31> statusReply{};
    std::array<std::uint8_t, 3001> BlockBuf{};  // each entry holds one received byte
};

}  // namespace kivo
