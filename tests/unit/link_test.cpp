/*
 * Unit tests for the serial-line layer, run against a simulated bench or pseudo-terminals. They
 * cover how the port list comes from an option or the environment, and how a closed or missing
 * port behaves. They check how gatherReply assembles a reply from pieces and reports silence,
 * short replies and overflow, and what the wire trace writes for traffic and failures. They also
 * check how a "usb:" name is resolved to a device at each open.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "Pty.h"
#include "TestFixture.h"
#include "line/LineFactory.h"
#include "line/PortList.h"
#include "line/WireTrace.h"
#include "protocol/Frames.h"
#include "protocol/ReplyGather.h"
#include "words/LineWords.h"

using namespace kivo;
using kivo::sim::Bench;

TEST(PortList, OptionThenEnvironmentAtMostSix) {
    // An option that is present wins over the environment, and the space after each comma is
    // dropped.
    EXPECT_EQ(portDevices("/dev/a, /dev/b", "/dev/env"), QStringList({"/dev/a", "/dev/b"}));
    // Only an absent option falls back to the environment value.
    EXPECT_EQ(portDevices(std::nullopt, "/dev/env"), QStringList({"/dev/env"}));
    // An option that is given but empty yields no ports at all, not the environment's.
    EXPECT_TRUE(portDevices("", "/dev/env").isEmpty());
    // Eight names are cut to six.
    EXPECT_EQ(splitPortList("1,2,3,4,5,6,7,8").size(), 6);
}

TEST(PortTable, MissingPortsFailToOpenAndClosedPortsReadNothing) {
    // Acceptor on port 1 of two ports, so port 3 does not exist and opening it fails.
    Bench b(1, 2);
    b.rig.port.close();
    b.rig.port.setPortNumber(3);
    EXPECT_FALSE(b.rig.port.open());
    // Setting the number back does not reopen the port, so what follows runs on a closed port:
    // bytes the model sends are not seen and a write is refused.
    b.rig.port.setPortNumber(1);
    b.model().sendRaw(b.now(), {0x01, 0x00, 0x02});
    EXPECT_EQ(b.rig.port.bytesWaiting(), 0);
    EXPECT_FALSE(b.rig.port.write({0x01}));
    // Waiting on a closed port lets the time pass instead of returning at once.
    const double start = b.now();
    b.rig.port.waitForInput(start + 1.0);
    EXPECT_GE(b.now(), start + 1.0);
}

TEST(PortTable, ZeroBytesPassBothWays) {
    Bench b;
    // Silent, so the model sends nothing of its own and only the raw bytes below come back.
    b.model().faults.silent = true;
    b.rig.port.write(frames::acceptorType(false));
    // The frame written holds a zero byte, and that byte must reach the line unchanged.
    EXPECT_EQ(b.line().writes().back(), fromHex("04 FC 9E 00 9E"));
    b.model().sendRaw(b.now(), {0x00, 0xAA, 0x00});
    EXPECT_EQ(b.rig.port.readAll(), (Bytes{0x00, 0xAA, 0x00}));
}

// The same reply whole, in pieces and byte by byte gives the same result.
TEST(ReplyGather, ReplyIsCompleteByItsLengthWhateverThePieces) {
    const Bytes reply = fromHex("08 00 20 8A 01 03 05 81 00");
    // Piece sizes 9, 4, 2 and 1 split the nine bytes into 1, 3, 5 and 9 sends, each 0.5 s after
    // the one before. The one-byte run therefore ends about 4.05 s after the start, longer than
    // the 1.4 s a silent port is waited for, while no gap is longer than 0.5 s.
    for (int piece : {9, 4, 2, 1}) {
        Bench b;
        double at = b.now() + 0.05;
        for (std::size_t i = 0; i < reply.size(); i += piece, at += 0.5)
            b.model().sendRaw(
                at, Bytes(reply.begin() + i, reply.begin() + std::min(reply.size(), i + piece)));
        // 31 bytes is room enough for this nine-byte reply.
        std::array<std::uint8_t, 31> buf{};
        const Gathered g = gatherReply(b.rig.port, b.rig.clock, buf, {1.4, 1.5, false});
        EXPECT_TRUE(g.complete) << piece;
        EXPECT_EQ(g.count, 9) << piece;
        EXPECT_EQ(Bytes(buf.begin(), buf.begin() + 9), reply) << piece;
    }
}

TEST(ReplyGather, SilenceShortReplyAndOverflow) {
    std::array<std::uint8_t, 31> buf{};
    Bench silent;
    const double start = silent.now();
    // With default options and nothing sent, the gather gives up after about 1.4 s of the bench's
    // time.
    EXPECT_FALSE(gatherReply(silent.rig.port, silent.rig.clock, buf, {}).complete);
    EXPECT_NEAR(silent.now() - start, 1.4, 0.01);

    Bench shortReply;  // stops short of its length
    shortReply.model().sendRaw(shortReply.now(), {0x0E, 0x00, 0x01});
    EXPECT_FALSE(gatherReply(shortReply.rig.port, shortReply.rig.clock, buf, {}).complete);

    Bench big;
    big.model().sendRaw(big.now(), Bytes(40, 0x20));  // length 32: complete at 33, all 40 counted
    // The 31-byte buffer cannot hold all 40 bytes, so overflow is set while the count still
    // includes every byte that arrived.
    const Gathered g = gatherReply(big.rig.port, big.rig.clock, buf, {1.4, 1.5, false});
    EXPECT_TRUE(g.overflow);
    EXPECT_TRUE(g.complete);
    EXPECT_EQ(g.count, 40);
}

TEST(WireTrace, OneLinePerWriteAndRead) {
    QTemporaryDir dir;
    const std::string path = dir.filePath("wire.log").toStdString();
    {
        // Acceptor on port 1 of six, with the trace written to the temporary file; the bench is
        // destroyed at the end of the inner block, before the file is read back.
        Bench b(1, 6, QString::fromStdString(path));
        b.rig.port.write(frames::connectionCheck());
        // Idle time lets the simulated acceptor's one-byte answer arrive before it is read.
        b.rig.idle(0.1);
        b.rig.port.readAll();
    }
    QFile f(QString::fromStdString(path));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // Only line endings are compared, as each line has a leading part the test does not fix.
    const QStringList lines = QString::fromLatin1(f.readAll()).split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 3);
    EXPECT_TRUE(lines[0].endsWith(" -- open port 1 (sim)")) << lines[0].toStdString();
    EXPECT_TRUE(lines[1].endsWith(" TX 03 FD 51 51")) << lines[1].toStdString();
    EXPECT_TRUE(lines[2].endsWith(" RX AA")) << lines[2].toStdString();
}

// What went wrong is in the trace, with the system's reason: a refused write is not recorded as
// sent, a port that cannot be opened or is lost says why.
TEST(WireTrace, FailuresAreRecordedWithTheirReasons) {
    QTemporaryDir dir;
    const std::string path = dir.filePath("wire.log").toStdString();
    {
        Bench b(1, 2, QString::fromStdString(path));
        // The refused write is traced with the system's reason in place of a plain TX.
        b.line().writeFails = true;
        EXPECT_FALSE(b.rig.port.write(frames::connectionCheck()));
        // The line goes away at once, and the idle time lets the port notice the loss and record
        // it.
        b.line().vanishAt = b.now();
        b.rig.idle(0.1);
        b.rig.port.setPortNumber(2);
        // The second port refuses to open, which gives the fourth trace line.
        b.rig.line(2).openFails = true;
        EXPECT_FALSE(b.rig.port.open());
    }
    QFile f(QString::fromStdString(path));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromLatin1(f.readAll()).split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 4);
    EXPECT_TRUE(lines[0].endsWith(" -- open port 1 (sim)")) << lines[0].toStdString();
    EXPECT_TRUE(lines[1].endsWith(" TX(failed: Input/output error) 03 FD 51 51"))
        << lines[1].toStdString();
    EXPECT_TRUE(lines[2].endsWith(" -- port 1 (sim) lost: the device hung up"))
        << lines[2].toStdString();
    EXPECT_TRUE(lines[3].endsWith(" -- open port 2 (sim) failed: No such file or directory"))
        << lines[3].toStdString();
}

// A trace file that cannot be written any more (a full disk) is reported once, not per byte.
TEST(WireTrace, AFullDiskIsReportedOnce) {
    VirtualClock clock;
    // /dev/full opens, so the trace starts ok, but every write to it fails for lack of space.
    WireTrace trace("/dev/full", clock);
    ASSERT_TRUE(trace.ok());
    testing::internal::CaptureStderr();
    // Three records fail, yet the captured stderr must hold the message just once.
    for (int i = 0; i < 3; ++i) trace.record("TX", {0x03, 0xFD, 0x51, 0x51});
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(trace.failed());
    EXPECT_EQ(said, "kivo: the trace file /dev/full cannot be written: No space left on device\n");
}

// The simulator refuses a packet whose 128 bytes would run past the end of its memory.
TEST(SimulatedAcceptor, APacketBeyondTheMemoryIsRefused) {
    Bench b;
    Bytes packet{0x85, 0x7B, 0xA1, 0xFF, 0xFF};
    // 128 data bytes follow the five leading bytes, and one checksum byte closes the packet.
    packet.insert(packet.end(), 128, 0x55);
    unsigned sum = 0;
    // The checksum is the low 8 bits of the sum of every byte after the first two, so the packet
    // is well formed and only where it would land is at fault.
    for (std::size_t i = 2; i < packet.size(); ++i) sum += packet[i];
    packet.push_back(static_cast<std::uint8_t>(sum & 0xFF));
    b.rig.port.write(packet);
    b.rig.idle(0.1);
    // A single 0xAB byte is the whole answer to the refused packet.
    EXPECT_EQ(b.rig.port.readAll(), Bytes{0xAB});
}

// "usb:SERIAL" names the adapter with that serial number, whatever its device is today.
TEST(PortNames, UsbSerialNumbersResolveToTheirAdapter) {
    // Two adapters share the serial TWIN, and the last one has an empty serial.
    const QList<AdapterInfo> adapters{{"/dev/ttyUSB0", "FT1A2B"},
                                      {"/dev/ttyUSB1", "FT9Z"},
                                      {"/dev/ttyUSB2", "TWIN"},
                                      {"/dev/ttyUSB3", "TWIN"},
                                      {"/dev/ttyS0", ""}};
    const struct {
        const char* name;
        const char* device;
        const char* failure;
    } cases[] = {
        {"usb:FT9Z", "/dev/ttyUSB1", ""},
        {"usb:FT1A2B", "/dev/ttyUSB0", ""},
        {"usb:NOPE", "", "no USB adapter with serial number NOPE"},
        {"usb:", "", "no USB adapter with serial number "},
        {"usb:TWIN", "", "2 adapters with serial number TWIN: /dev/ttyUSB2, /dev/ttyUSB3"},
    };
    for (const auto& c : cases) {
        // An empty serial after "usb:" matches no adapter, not even the one whose serial is empty;
        // a shared serial fails and names every device that carries it.
        const Resolved r = resolveUsb(c.name, adapters);
        EXPECT_EQ(r.device, c.device) << c.name;
        EXPECT_EQ(lineFailureText(r.failure), c.failure) << c.name;
    }
    VirtualClock clock;
    // The adapter list is passed as a callback, so the line made from the name asks for it when it
    // opens.
    auto line = makeLine("usb:NOPE", clock, {}, [&] { return adapters; });
    // Opening fails, and the resolver's text becomes the line's failure.
    EXPECT_FALSE(line->open());
    EXPECT_EQ(lineFailureText(line->failure()), "no USB adapter with serial number NOPE");
}

// An adapter plugged in after the line was made, or plugged in again under another device, is
// found by the next open of the closed line.
TEST(PortNames, AUsbAdapterIsLookedForAgainAtEachOpen) {
    // Two pseudo-terminals give real devices for one adapter that shows up under a different
    // device each time.
    test::Pty first, second;
    ASSERT_FALSE(first.device.isEmpty());
    QList<AdapterInfo> plugged;
    VirtualClock clock;
    auto line = makeLine("usb:FT9Z", clock, {}, [&] { return plugged; });
    // No adapter is listed yet, so the first open fails and the line still goes by its usb: name.
    EXPECT_FALSE(line->open());
    EXPECT_EQ(lineFailureText(line->failure()), "no USB adapter with serial number FT9Z");
    EXPECT_EQ(line->name(), "usb:FT9Z");
    plugged = {{first.device, "FT9Z"}};
    // Once the adapter is listed, the next open finds it, and the line is named after the device.
    ASSERT_TRUE(line->open()) << lineFailureText(line->failure()).toStdString();
    EXPECT_EQ(line->name(), first.device);
    line->close();
    plugged = {{second.device, "FT9Z"}};
    // After a close, the next open looks again and follows the adapter to its new device.
    ASSERT_TRUE(line->open());
    EXPECT_EQ(line->name(), second.device);
    line->close();
    plugged.clear();
    // With the adapter unplugged, the open fails and the name goes back to the usb: form.
    EXPECT_FALSE(line->open());
    EXPECT_EQ(line->name(), "usb:FT9Z");
}
