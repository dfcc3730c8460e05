// The firmware file reader: a file of any size and content, written from the input.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <set>

#include "FuzzSupport.h"
#include "flash/FirmwareFile.h"

using namespace kivo;
using namespace kivo::fuzz;

namespace {
// The input is a recipe, so that files of full length stay cheap to describe: two bytes pick
// the size (around the full length mostly), the rest is the content, repeated to fill the file.
QByteArray fileFrom(Input& in) {
    const unsigned pick = in.byte() << 8 | in.byte();
    int size = 0;
    if (pick & 0x8000)
        size = kFirmwareFileLength - 64 + static_cast<int>(pick & 0xFF);  // near the edge
    else
        size = static_cast<int>(pick) * 2;  // 0..65534
    const Bytes content = in.take(in.left());
    QByteArray file(size, '\0');
    if (!content.empty())
        for (int i = 0; i < size; ++i)
            file[i] = static_cast<char>(content[static_cast<std::size_t>(i) % content.size()]);
    return file;
}

// Where packet p's 128 bytes come from, worked out from the address instead of the packet
// number: the file's blocks 0..116 hold 0xF800 down to 0x1000, 117..119 hold 0xFE00, 0xFC00,
// 0xFA00.
int fileOffsetOf(int address) {
    const int page = address & ~0x1FF;
    int block = 0;
    if (page == 0xFE00)
        block = 117;
    else if (page == 0xFC00)
        block = 118;
    else if (page == 0xFA00)
        block = 119;
    else
        block = (0xF800 - page) / 0x200;
    return kFirmwareHeadLength + block * kFirmwareBlockLength + kFirmwareBlockPrefix +
           (address & 0x1FF);
}

void checkTable(const PacketTable& packets, const QByteArray& file) {
    FUZZ_CHECK(packets.size() == static_cast<std::size_t>(kProgramPackets), "480 packets");
    std::set<int> addresses;
    for (int p = 0; p < kProgramPackets; ++p) {
        const ProgramPacket& packet = packets[static_cast<std::size_t>(p)];
        FUZZ_CHECK(packet[0] == 0x85 && packet[1] == 0x7B && packet[2] == 0xA1, "packet header");
        const int address = packet[3] * 256 + packet[4];
        FUZZ_CHECK(address % 128 == 0, "packets start on 128-byte boundaries");
        FUZZ_CHECK((address >= 0xFA00) == (p < 12), "the top twelve packets go first");
        FUZZ_CHECK(address >= 0x1000, "no packet below 0x1000");
        FUZZ_CHECK(addresses.insert(address).second, "every address once");
        unsigned sum = 0;
        for (int i = 2; i < kProgramPacketLength - 1; ++i)
            sum += packet[static_cast<std::size_t>(i)];
        FUZZ_CHECK(packet[kProgramPacketLength - 1] == (sum & 0xFF), "packet checksum");
        const int from = fileOffsetOf(address);
        FUZZ_CHECK(from + kPacketDataLength <= kFirmwareFileLength, "data within the read length");
        for (int i = 0; i < kPacketDataLength; ++i)
            FUZZ_CHECK(packet[static_cast<std::size_t>(5 + i)] ==
                           static_cast<std::uint8_t>(~static_cast<std::uint8_t>(file[from + i])),
                       "data is the file's bytes, complemented");
    }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static QTemporaryDir dir;
    static const QString path = QDir(dir.path()).filePath(QStringLiteral("KIVO.PDB"));
    Input in(data, size);
    const QByteArray file = fileFrom(in);
    {
        QFile f(path);
        FUZZ_CHECK(f.open(QIODevice::WriteOnly | QIODevice::Truncate), "temporary file writable");
        f.write(file);
    }

    const FirmwareLoad load = loadFirmwareFile(path);
    FUZZ_CHECK(load.ok == (file.size() >= kFirmwareFileLength), "ok exactly for full-length files");
    if (!load.ok) {
        FUZZ_CHECK(load.packets.empty(), "no packets from a refused file");
        FUZZ_CHECK(load.refusal.kind == FileRefusal::Kind::TooShort &&
                       load.refusal.fileName == QStringLiteral("KIVO.PDB") &&
                       load.refusal.size == file.size(),
                   "refusal names file and size");
        return 0;
    }
    FUZZ_CHECK(load.refusal.kind == FileRefusal::Kind::None, "no refusal for a usable file");
    checkTable(load.packets, file);

    // The in-memory builder on exactly the bytes it may read: anything further is out of bounds.
    const Bytes exact(file.begin(), file.begin() + kFirmwareFileLength);
    const PacketTable again = buildPacketTable(std::span<const std::uint8_t>(exact));
    FUZZ_CHECK(again == load.packets, "file and memory give the same packets");
    return 0;
}
