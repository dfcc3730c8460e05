/*
 * Checks how buildPacketTable turns a fixed-length firmware file into 480 packets and how
 * loadFirmwareFile reads or refuses files. Each packet has a five-byte header ending in a
 * high-then-low address, 128 complemented image bytes, and a one-byte sum at index 133. The first
 * 12 packets cover 0xFA00 upward, the rest run up from 0x1000, and expectedImage gives the
 * reference image.
 */
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "flash/FirmwareFile.h"
#include "flash/FlashWords.h"
#include "flash_files.h"
#include "line/Bytes.h"

using namespace kivo;
using namespace kivo::test;

namespace {
PacketTable tableOf(const QByteArray& file) {
    return buildPacketTable(
        std::span(reinterpret_cast<const std::uint8_t*>(file.constData()), file.size()));
}
Bytes head(const ProgramPacket& p, int n = 5) { return Bytes(p.begin(), p.begin() + n); }
}  // namespace

TEST(FlashFirmware, AllFFDataGivesZeroImageAndAddressOnlyChecksums) {
    QByteArray file(kFileLength, '\xFF');
    const PacketTable t = tableOf(file);
    ASSERT_EQ(t.size(), 480u);
    // Complemented 0xFF data is all zero, so the sum holds only 0xA1 and the address: 0xA1 + 0xFA
    // + 0x00 = 0x19B, kept as 0x9B.
    EXPECT_EQ(t[0][133], 0x9B);  // 0xA1 + 0xFA + 0x00, low byte
    for (int p = 0; p < 480; ++p) {
        for (int i = 5; i < 133; ++i) ASSERT_EQ(t[p][i], 0x00) << p;
        EXPECT_EQ(t[p][133], (0xA1 + t[p][3] + t[p][4]) & 0xFF) << p;
    }
}

// Packet 11 ends the 0xFA00 run at 0xFF80, packet 12 restarts at 0x1000, and packet 479 sits at
// 0x1000 + 128 * 467 = 0xF980.
TEST(FlashFirmware, PacketHeaders) {
    const PacketTable t = tableOf(firmwareBytes());
    EXPECT_EQ(toHex(head(t[0])), "85 7B A1 FA 00");
    EXPECT_EQ(toHex(head(t[1])), "85 7B A1 FA 80");
    EXPECT_EQ(toHex(head(t[11])), "85 7B A1 FF 80");
    EXPECT_EQ(toHex(head(t[12])), "85 7B A1 10 00");
    EXPECT_EQ(toHex(head(t[15])), "85 7B A1 11 80");
    EXPECT_EQ(toHex(head(t[479])), "85 7B A1 F9 80");
}

TEST(FlashFirmware, PacketsCarryTheImageInAddressOrderWithTheirChecksums) {
    const QByteArray file = firmwareBytes();
    const PacketTable t = tableOf(file);
    const auto image = expectedImage(file);
    for (int p = 0; p < 480; ++p) {
        const int address = t[p][3] * 256 + t[p][4];
        EXPECT_EQ(address, p < 12 ? 0xFA00 + 128 * p : 0x1000 + 128 * (p - 12)) << p;
        unsigned sum = 0;
        for (int i = 0; i < 128; ++i) {
            ASSERT_EQ(t[p][5 + i], image[address + i]) << p << " " << i;
            sum += t[p][5 + i];
        }
        EXPECT_EQ(t[p][133], (0xA1 + t[p][3] + t[p][4] + sum) & 0xFF) << p;
    }
}

// Only bytes 8 to 519 of blocks 0 to 119 reach packets, so changing every prefix, block 120 and
// the 1366-byte head must leave the table equal.
TEST(FlashFirmware, BlockPrefixesAndBlock120NeverReachAPacket) {
    const QByteArray file = firmwareBytes();
    QByteArray changed = file;
    for (int b = 0; b <= 120; ++b)
        for (int k = 0; k < 8; ++k)
            changed[kHead + kBlock * b + k] = static_cast<char>(~changed[kHead + kBlock * b + k]);
    for (int k = 0; k < kBlock; ++k) changed[kHead + kBlock * 120 + k] = 0x5A;
    for (int k = 0; k < kHead; ++k) changed[k] = 0x00;
    EXPECT_EQ(tableOf(changed), tableOf(file));
}

// Block 0's first data byte maps to 0xF800, which is packet 12 + (0xF800 - 0x1000) / 128 = 476,
// and arrives as ~0x3C = 0xC3.
TEST(FlashFirmware, FirstFirmwareByteLandsComplementedInPacket476) {
    QByteArray file(kFileLength, '\0');
    file[kHead + 8] = 0x3C;
    const PacketTable t = tableOf(file);
    EXPECT_EQ(toHex(head(t[476])), "85 7B A1 F8 00");
    EXPECT_EQ(t[476][5], 0xC3);
}

// Only the first 64,286 bytes are read; anything shorter, or a file that is not there, is refused.
TEST(FlashFirmware, LoadReadsExactlyTheFixedLength) {
    QTemporaryDir dir;
    const QByteArray file = firmwareBytes();
    const struct {
        const char* name;
        QByteArray bytes;
        bool ok;
        const char* refusal;
    } cases[] = {
        {"EXACT.PDB", file, true, ""},
        {"LONGER.PDB", file + QByteArray(100, '\x11'), true, ""},
        {"SHORT.PDB", file.left(kFileLength - 1), false,
         "SHORT.PDB is too short: 64285 of 64286 bytes"},
        {"EMPTY.PDB", QByteArray(), false, "EMPTY.PDB is too short: 0 of 64286 bytes"},
    };
    for (const auto& c : cases) {
        const FirmwareLoad load = loadFirmwareFile(writeFile(dir.path(), c.name, c.bytes));
        EXPECT_EQ(load.ok, c.ok) << c.name;
        EXPECT_EQ(refusalText(load.refusal).toStdString(), c.refusal) << c.name;
        EXPECT_EQ(load.refusal.kind, c.ok ? FileRefusal::Kind::None : FileRefusal::Kind::TooShort)
            << c.name;
        if (c.ok) {
            // The longer file yields the exact file's packets, so bytes past 64,286 are ignored.
            EXPECT_EQ(load.packets, tableOf(file)) << c.name;
        }
    }
    const FirmwareLoad missing = loadFirmwareFile(QDir(dir.path()).filePath("NONE.PDB"));
    EXPECT_FALSE(missing.ok);
    EXPECT_EQ(missing.refusal.kind, FileRefusal::Kind::CannotOpen);
    // The refusal names the file without its folder.
    EXPECT_EQ(missing.refusal.fileName, "NONE.PDB");
    EXPECT_TRUE(refusalText(missing.refusal).startsWith("Cannot open NONE.PDB: "))
        << refusalText(missing.refusal).toStdString();
}
