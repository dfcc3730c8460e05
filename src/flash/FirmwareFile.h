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

// Why a file cannot be programmed.
struct FileRefusal {
    enum class Kind {
        None,          // the file can be used
        NoFileChosen,  // no path at all
        Folder,        // the path names a folder
        NotRegular,    // a device, a pipe or the like: opening it could wait for ever
        CannotOpen,    // the system refused to open it (reason)
        TooShort,      // it holds only `size` of the kFirmwareFileLength bytes
    };
    Kind kind = Kind::None;
    QString fileName;  // the file's name without its folder (empty when there is none)
    QString reason;    // the system's reason, for CannotOpen
    qint64 size = 0;   // for TooShort
};

struct FirmwareLoad {
    bool ok = false;
    FileRefusal refusal;  // why not
    PacketTable packets;
};

// Reads exactly the first 64,286 bytes of the file at `path` and builds the packet table.
// A file that cannot be opened or is shorter is refused.
FirmwareLoad loadFirmwareFile(const QString& path);

}  // namespace kivo
