#include "flash/FirmwareFile.h"

#include <QFile>
#include <QFileInfo>

namespace kivo {

namespace {
constexpr std::uint8_t kPacketLengthByte = 0x85;  // 133 bytes follow
constexpr std::uint8_t kPacketLengthCheck = 0x7B;  // 256 - 133
constexpr std::uint8_t kProgramCommand = 0xA1;
constexpr int kLastUsedBlock = 119;
constexpr int kTopPackets = 12;  // 0xFA00..0xFFFF go first
constexpr std::uint8_t kTopHighBytes[kTopPackets] = {0xFA, 0xFA, 0xFB, 0xFB, 0xFC, 0xFC,
                                                     0xFD, 0xFD, 0xFE, 0xFE, 0xFF, 0xFF};
constexpr std::uint8_t kFirstLowHighByte = 0x10;
}  // namespace

PacketTable buildPacketTable(std::span<const std::uint8_t> file) {
    PacketTable table(kProgramPackets);
    for (int p = 0; p < kProgramPackets; ++p) {
        ProgramPacket& packet = table[p];
        packet[0] = kPacketLengthByte;
        packet[1] = kPacketLengthCheck;
        packet[2] = kProgramCommand;
        packet[3] = p < kTopPackets ? kTopHighBytes[p]
                                    : static_cast<std::uint8_t>(kFirstLowHighByte + (p - kTopPackets) / 2);
        packet[4] = p % 2 == 0 ? 0x00 : 0x80;
        // Four packets per block, from the last used block down to block 0.
        const int block = kLastUsedBlock - p / 4;
        const std::size_t from = kFirmwareHeadLength + static_cast<std::size_t>(block) * kFirmwareBlockLength +
                                 kFirmwareBlockPrefix + static_cast<std::size_t>(p % 4) * kPacketDataLength;
        for (int i = 0; i < kPacketDataLength; ++i)
            packet[5 + i] = static_cast<std::uint8_t>(~file[from + i]);
        unsigned sum = 0;
        for (int i = 2; i <= 4 + kPacketDataLength; ++i) sum += packet[i];
        packet[kProgramPacketLength - 1] = static_cast<std::uint8_t>(sum & 0xFF);
    }
    return table;
}

FirmwareLoad loadFirmwareFile(const QString& path) {
    FirmwareLoad load;
    const QString name = QFileInfo(path).fileName();
    QFile file(path);
    // Opening a named pipe or a device would wait for a writer for ever: only plain files.
    const QFileInfo info(path);
    if (!path.isEmpty() && info.exists() && !info.isFile()) {
        load.refusal = cannotOpenText(name, info.isDir() ? QStringLiteral("it is a folder")
                                                         : QStringLiteral("not a regular file"));
        return load;
    }
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly)) {
        load.refusal = cannotOpenText(name.isEmpty() ? QStringLiteral("the file") : name,
                                      path.isEmpty() ? QStringLiteral("no file chosen") : file.errorString());
        return load;
    }
    const QByteArray bytes = file.read(kFirmwareFileLength);
    if (bytes.size() < kFirmwareFileLength) {
        load.refusal = tooShortText(name, std::max<qint64>(0, bytes.size()));
        return load;
    }
    load.packets = buildPacketTable(
        std::span(reinterpret_cast<const std::uint8_t*>(bytes.constData()), bytes.size()));
    load.ok = true;
    return load;
}

}  // namespace kivo
