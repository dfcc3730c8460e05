#pragma once
#include <array>
#include <cstdint>

#include "line/Bytes.h"

namespace kivo {

// Command frame: length N (bytes that follow), 0x100 - N, command, data, checksum of command
// and data modulo 256. 4 to 134 bytes, always written with one write.
Bytes buildFrame(std::uint8_t command, const Bytes& data = {});
std::uint8_t frameChecksum(std::uint8_t command, const Bytes& data);

constexpr std::uint8_t kAck = 0xAA;
constexpr std::uint8_t kFlashError = 0xAB;
constexpr std::uint8_t kFlashResend = 0xAC;

namespace frames {
constexpr std::uint8_t kStatusRequest = 0xB5;
constexpr std::uint8_t kConnectionCheck = 0x51;
constexpr std::uint8_t kView = 0x55;
constexpr std::uint8_t kConfigRequest = 0xF9;
constexpr std::uint8_t kAcceptorType = 0x9E;
constexpr std::uint8_t kConfigWrite = 0xF8;
constexpr std::uint8_t kProgramStart = 0xA6;
constexpr std::uint8_t kProgramPacket = 0xA1;
constexpr std::uint8_t kVerify = 0xA2;
constexpr std::uint8_t kCodeStore = 0x3F;

Bytes statusRequest();
Bytes connectionCheck();
Bytes view();
Bytes configRequest();
Bytes acceptorType(bool stackered);
Bytes configWrite(const std::array<std::uint8_t, 6>& config);
Bytes programStart(std::uint8_t modelCode);
Bytes verify();
Bytes codeStore(const std::array<std::uint8_t, 9>& codes);
}  // namespace frames

}  // namespace kivo
