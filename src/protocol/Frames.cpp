/*
 * Builds the command frames written to the acceptor. buildFrame puts the length byte, its
 * complement and a checksum around a command byte and its data, and each frames:: function
 * supplies one command's data.
 */
#include "protocol/Frames.h"

namespace kivo {

// The sum of command and data bytes keeps only its low 8 bits: command 0x3F with data {0x01, 0xFF}
// sums to 0x13F, so the checksum is 0x3F.
std::uint8_t frameChecksum(std::uint8_t command, const Bytes& data) {
    unsigned sum = command;
    for (std::uint8_t b : data) sum += b;
    return static_cast<std::uint8_t>(sum & 0xFF);
}

Bytes buildFrame(std::uint8_t command, const Bytes& data) {
    // N counts the complement, command, data and checksum: with no data N is 3 and the frame is
    // {0x03, 0xFD, command, command}.
    const auto n = static_cast<std::uint8_t>(3 + data.size());
    Bytes frame;
    frame.reserve(n + 1);
    frame.push_back(n);
    frame.push_back(static_cast<std::uint8_t>(0x100 - n));
    frame.push_back(command);
    frame.insert(frame.end(), data.begin(), data.end());
    frame.push_back(frameChecksum(command, data));
    return frame;
}

namespace frames {
Bytes statusRequest() { return buildFrame(kStatusRequest); }
Bytes connectionCheck() { return buildFrame(kConnectionCheck); }
Bytes view() { return buildFrame(kView); }
Bytes configRequest() { return buildFrame(kConfigRequest); }
Bytes acceptorType(bool stackered) {
    return buildFrame(kAcceptorType, {static_cast<std::uint8_t>(stackered ? 1 : 0)});
}
Bytes configWrite(const std::array<std::uint8_t, 6>& config) {
    return buildFrame(kConfigWrite, Bytes(config.begin(), config.end()));
}
Bytes programStart(std::uint8_t modelCode) { return buildFrame(kProgramStart, {modelCode}); }
Bytes verify() { return buildFrame(kVerify); }
Bytes codeStore(const std::array<std::uint8_t, 9>& codes) {
    return buildFrame(kCodeStore, Bytes(codes.begin(), codes.end()));
}
}  // namespace frames

}  // namespace kivo
