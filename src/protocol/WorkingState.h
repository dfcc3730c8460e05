#pragma once
#include <QString>
#include <array>
#include <cstdint>

namespace kivo {

// The variables that several parts of the tool share.
// Widths are at least those of the acceptor's protocol; drawingWidthTwips/drawingHeightTwips are
// wide enough for any screen.
struct WorkingState {
    std::int16_t linkOpen = 0;      // Comon: exchanges write only while it is 1
    std::int16_t captureNotes = 0;  // COMWAIT: received bytes are note data while it is not 0

    // Configuration record (the rest lives in the configuration panel's controls).
    std::uint8_t hostInterface = 1;    // Interface: option 1 to 11
    std::uint8_t pulsesPerDollar = 1;  // PPD
    std::uint8_t slowPulse = 0;        // PulseSpeed: 0 fast, 1 slow
    std::uint8_t highSecurity = 0;     // Security: 0 low, 1 high
    std::uint8_t oneWay = 0;           // Way: 0 all four ways, 1 one way
    std::uint8_t steadyBezel = 0;      // Bezel: 0 flashing, 1 on when enabled

    std::int16_t calibrationCode = 0;  // California: calibration step code 0..9
    QString firmwarePath;              // FlashPath: the chosen firmware file
    std::uint8_t modelCode = 0;        // MODVER: kept by the model query for the program start

    std::int16_t blocksPerNote = 0;   // Imac: data blocks that make one note
    std::int16_t blocksReceived = 0;  // Inmark: data blocks of the current capture
    double receiveStartTime = 0.0;    // TCOM: when the current receive handling began

    int drawingWidthTwips = 0;   // Xtwipn
    int drawingHeightTwips = 0;  // Ytwipn

    std::array<std::uint8_t, 31> statusReply{};
    std::array<std::uint8_t, 3001> blockBuffer{};  // BlockBuf: the data block being gathered
};

}  // namespace kivo
