#include "protocol/Frames.h"

#include <gtest/gtest.h>

using namespace kivo;

// The wire constants written out again here, so that a changed constant is caught.
TEST(Frames, EveryFrameByteForByte) {
    const std::array<std::uint8_t, 9> digits{'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    const struct {
        const char* name;
        Bytes frame;
        const char* hex;
    } cases[] = {
        {"status request", frames::statusRequest(), "03 FD B5 B5"},
        {"connection check", frames::connectionCheck(), "03 FD 51 51"},
        {"view", frames::view(), "03 FD 55 55"},
        {"configuration request", frames::configRequest(), "03 FD F9 F9"},
        {"step 0", buildFrame(0x96), "03 FD 96 96"},
        {"step 3", buildFrame(0x99), "03 FD 99 99"},
        {"step 6", buildFrame(0x9C), "03 FD 9C 9C"},
        {"stackered", frames::acceptorType(true), "04 FC 9E 01 9F"},
        {"stackerless", frames::acceptorType(false), "04 FC 9E 00 9E"},
        {"configuration write", frames::configWrite({0x00, 0x81, 0x00, 0x00, 0x0F, 0xFF}),
         "09 F7 F8 00 81 00 00 0F FF 87"},
        {"program start", frames::programStart(0x02), "04 FC A6 02 A8"},
        {"program start, model above 89", frames::programStart(0x5B), "04 FC A6 5B 01"},
        {"verify", frames::verify(), "03 FD A2 A2"},
        {"code store", frames::codeStore(digits), "0C F4 3F 31 32 33 34 35 36 37 38 39 1C"},
    };
    for (const auto& c : cases) EXPECT_EQ(toHex(c.frame), c.hex) << c.name;
}

TEST(Frames, ProgramPacketIsTheLongestFrame) {
    const Bytes data(130, 0x01);
    const Bytes frame = buildFrame(frames::kProgramPacket, data);
    ASSERT_EQ(frame.size(), 134u);
    EXPECT_EQ(frame[0], 0x85);
    EXPECT_EQ(frame[1], 0x7B);
    EXPECT_EQ(frame[133], static_cast<std::uint8_t>(0xA1 + 130));
}
