/*
 * Reads a firmware file at fixed offsets and turns it into 480 program frames. loadFirmwareFile
 * refuses empty paths, folders, non-regular files, files it cannot open and files shorter than
 * kFirmwareFileLength, and reads no byte past that length. buildPacketTable then gives each packet
 * two address bytes and 128 complemented bytes from its block, and wraps them with buildFrame.
 */
#include "flash/FirmwareFile.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>

#include "protocol/Frames.h"

namespace kivo {

namespace {
constexpr int kLastUsedBlock = 119;
constexpr int kTopPackets = 12;  // 0xFA00..0xFFFF go first
constexpr std::uint8_t kTopHighBytes[kTopPackets] = {0xFA, 0xFA, 0xFB, 0xFB, 0xFC, 0xFC,
                                                     0xFD, 0xFD, 0xFE, 0xFE, 0xFF, 0xFF};
constexpr std::uint8_t kFirstLowHighByte = 0x10;
}  // namespace

// The span must reach the highest block read, since no bounds are checked here. Trace: p = 0 gives
// address FA 00 and block 119, offset 1366 + 61880 + 8 = 63254. p = 12 gives 10 00 with block 116,
// part 0. p = 479 gives F9 80 with block 0, part 3, offset 1758.
PacketTable buildPacketTable(std::span<const std::uint8_t> file) {
    PacketTable table(kProgramPackets);
    for (int p = 0; p < kProgramPackets; ++p) {
        // The address, then the data: the bytes of the packet's part of its block, complemented.
        Bytes data;
        data.reserve(2 + kPacketDataLength);
        data.push_back(p < kTopPackets
                           ? kTopHighBytes[p]
                           : static_cast<std::uint8_t>(kFirstLowHighByte + (p - kTopPackets) / 2));
        // Even packets take the lower half of the 256-byte page (00) and odd ones the upper half
        // (80).
        data.push_back(p % 2 == 0 ? 0x00 : 0x80);
        // Four packets per block, from the last used block down to block 0.
        const int block = kLastUsedBlock - p / 4;
        const std::size_t from =
            kFirmwareHeadLength + static_cast<std::size_t>(block) * kFirmwareBlockLength +
            kFirmwareBlockPrefix + static_cast<std::size_t>(p % 4) * kPacketDataLength;
        for (int i = 0; i < kPacketDataLength; ++i)
            data.push_back(static_cast<std::uint8_t>(~file[from + i]));
        const Bytes frame = buildFrame(frames::kProgramPacket, data);
        std::copy(frame.begin(), frame.end(), table[p].begin());
    }
    return table;
}

FirmwareLoad loadFirmwareFile(const QString& path) {
    FirmwareLoad load;
    const QString name = QFileInfo(path).fileName();
    QFile file(path);
    // Opening a named pipe or a device would wait for a writer for ever: only plain files.
    const QFileInfo info(path);
    // This is checked before opening so a pipe or device is never opened. A path that does not
    // exist falls through to the open and reports CannotOpen.
    if (!path.isEmpty() && info.exists() && !info.isFile()) {
        load.refusal = {
            .kind = info.isDir() ? FileRefusal::Kind::Folder : FileRefusal::Kind::NotRegular,
            .fileName = name};
        return load;
    }
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly)) {
        if (path.isEmpty())
            load.refusal = {.kind = FileRefusal::Kind::NoFileChosen};
        else
            load.refusal = {.kind = FileRefusal::Kind::CannotOpen,
                            .fileName = name,
                            .reason = file.errorString()};
        return load;
    }
    // At most kFirmwareFileLength bytes are read, so longer files are accepted and their tail
    // ignored.
    const QByteArray bytes = file.read(kFirmwareFileLength);
    if (bytes.size() < kFirmwareFileLength) {
        load.refusal = {.kind = FileRefusal::Kind::TooShort,
                        .fileName = name,
                        .size = std::max<qint64>(0, bytes.size())};
        return load;
    }
    load.packets = buildPacketTable(
        std::span(reinterpret_cast<const std::uint8_t*>(bytes.constData()), bytes.size()));
    load.ok = true;
    return load;
}

}  // namespace kivo
