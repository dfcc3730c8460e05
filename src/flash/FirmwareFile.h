#pragma once
#include <QString>
#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace kivo {

// The firmware file is read at fixed offsets: a 1,366-byte head, then 121 blocks of 520 bytes
// (8 prefix bytes, 512 firmware bytes stored complemented). Block 120 is not used.
constexpr int kFirmwareHeadLength = 1366;
constexpr int kFirmwareBlockLength = 520;
constexpr int kFirmwareBlockPrefix = 8;
constexpr int kFirmwareBlocks = 121;
constexpr int kFirmwareFileLength = kFirmwareHeadLength + kFirmwareBlocks * kFirmwareBlockLength;

constexpr int kProgramPackets = 480;
constexpr int kProgramPacketLength = 134;
constexpr int kPacketDataLength = 128;

using ProgramPacket = std::array<std::uint8_t, kProgramPacketLength>;
using PacketTable = std::vector<ProgramPacket>;

// The 480 program packets built from the first 64,286 bytes of a firmware file.
PacketTable buildPacketTable(std::span<const std::uint8_t> file);

// Why a file cannot be programmed, for txProg.
inline QString cannotOpenText(const QString& fileName, const QString& reason) {
    return QStringLiteral("Cannot open %1: %2").arg(fileName, reason);
}
inline QString tooShortText(const QString& fileName, qint64 size) {
    return QStringLiteral("%1 is too short: %2 of %3 bytes")
        .arg(fileName, QString::number(size), QString::number(kFirmwareFileLength));
}

struct FirmwareLoad {
    bool ok = false;
    QString refusal;  // why not, naming the file
    PacketTable packets;
};

// Reads exactly the first 64,286 bytes of the file at `path` and builds the packet table.
// A file that cannot be opened or is shorter is refused.
FirmwareLoad loadFirmwareFile(const QString& path);

}  // namespace kivo
