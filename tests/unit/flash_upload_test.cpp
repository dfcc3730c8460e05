#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QCryptographicHash>
#include <QStringList>
#include <QTemporaryDir>
#include <functional>

#include "TestFixture.h"
#include "flash/FlashUpload.h"
#include "flash/FlashWords.h"
#include "flash_files.h"
#include "line/Bytes.h"

using namespace kivo;
using namespace kivo::test;
using kivo::sim::Bench;

namespace {

const std::string kStatusRequest = "03 FD B5 B5";
const std::string kVerify = "03 FD A2 A2";

struct RecordingView final : ProgramView {
    void showProgramText(const QString& text) override {
        texts << text;
        if (onText) onText(text);
    }
    void showProgramProgress(int value) override { progress.push_back(value); }
    QString text() const { return texts.isEmpty() ? QString() : texts.back(); }
    QStringList texts;
    std::vector<int> progress;
    std::function<void(const QString&)> onText;
};

// A bench with a firmware file chosen.
struct FlashRun {
    FlashRun() {
        file = firmwareBytes();
        b.state.firmwarePath = writeFile(dir.path(), "KIVO.PDB", file);
        b.state.captureNotes = 1;  // viewing mode was on
    }
    void go() { outcome = programmingRun(b.session, view); }
    FlashOutcome outcome;
    // The frames written, packets as "P<number>".
    std::vector<std::string> frames() {
        std::vector<std::string> out;
        for (const Bytes& w : b.line().writes())
            out.push_back(w.size() == 134
                              ? "P" + std::to_string(sim::AcceptorModel::packetNumber(w[3], w[4]))
                              : toHex(w));
        return out;
    }
    int writesOf(int p) {
        const auto f = frames();
        return static_cast<int>(std::count(f.begin(), f.end(), "P" + std::to_string(p)));
    }
    int packetWrites() {
        const auto f = frames();
        return static_cast<int>(
            std::count_if(f.begin(), f.end(), [](const std::string& s) { return s[0] == 'P'; }));
    }
    QTemporaryDir dir;
    QByteArray file;
    Bench b;
    RecordingView view;
};

}  // namespace

TEST(FlashUpload, FullRunProgramsTheImageAndVerifies) {
    FlashRun r;
    r.go();
    EXPECT_EQ(r.view.text(), "PROGRAM VERIFIED OK");
    ASSERT_EQ(r.view.texts.size(), 482);
    EXPECT_EQ(r.view.texts[0], "");
    EXPECT_EQ(r.view.texts[1], " 0 packet ok");
    EXPECT_EQ(r.view.texts[18], " 17 packet ok");
    EXPECT_EQ(r.view.texts[480], " 479 packet ok");
    std::vector<int> progress{0};
    for (int p = 0; p < 480; ++p) progress.push_back(p);
    EXPECT_EQ(r.view.progress, progress);

    const auto frames = r.frames();
    ASSERT_EQ(frames.size(), 483u);
    EXPECT_EQ(frames[0], kStatusRequest);
    EXPECT_EQ(frames[1], "04 FC A6 01 A7");  // the simulated acceptor is model 1
    for (int p = 0; p < 480; ++p) ASSERT_EQ(frames[2 + p], "P" + std::to_string(p));
    EXPECT_EQ(frames[482], kVerify);

    const auto image = expectedImage(r.file);
    EXPECT_TRUE(
        std::equal(image.begin() + 0x1000, image.end(), r.b.model().flash.begin() + 0x1000));
    EXPECT_TRUE(r.b.model().verified);
    EXPECT_EQ(r.b.state.modelCode, 1);
    EXPECT_TRUE(r.outcome.verified());
    EXPECT_EQ(r.outcome.packetsAcknowledged, 480);
    EXPECT_EQ(r.outcome.resends, 0);
    // The digest is that of the programmed memory, 0x1000 to 0xFFFF.
    const QByteArray programmed(reinterpret_cast<const char*>(image.data()) + 0x1000,
                                0x10000 - 0x1000);
    EXPECT_EQ(r.outcome.imageSha256,
              QCryptographicHash::hash(programmed, QCryptographicHash::Sha256).toHex());
    EXPECT_EQ(r.b.state.captureNotes, 0);
}

TEST(FlashUpload, ResendRequestSendsThePacketAgain) {
    FlashRun r;
    r.b.model().faults.packetAnswers[5] = {0xAC};
    r.go();
    EXPECT_EQ(r.view.text(), "PROGRAM VERIFIED OK");
    const int resend = static_cast<int>(r.view.texts.indexOf("Resend  5"));
    ASSERT_GT(resend, 0);
    EXPECT_EQ(r.view.texts[resend - 1], " 4 packet ok");
    EXPECT_EQ(r.view.texts[resend + 1], " 5 packet ok");
    EXPECT_EQ(r.writesOf(5), 2);
    EXPECT_EQ(r.packetWrites(), 481);
}

// An acceptor that asks for one packet again and again is given up on after 50 resends.
TEST(FlashUpload, ResendsOfOnePacketAreBounded) {
    FlashRun r;
    r.b.model().faults.packetAnswers[7] = std::vector<std::uint8_t>(1000, 0xAC);
    r.go();
    EXPECT_EQ(r.view.text(), "ERROR on  7, Failed");
    EXPECT_EQ(r.view.texts.count("Resend  7"), 50);
    EXPECT_EQ(r.writesOf(7), 51);
    EXPECT_EQ(r.frames().back(), "P7");  // no verify
}

// How a packet's answer ends the run: text, last packet written, time waited after it.
TEST(FlashUpload, PacketAnswersThatEndTheRun) {
    const struct {
        const char* name;
        std::function<void(sim::Faults&)> fault;
        const char* text;
        int lastPacket;
        double waited;
    } cases[] = {
        {"error code", [](sim::Faults& f) { f.packetAnswers[7] = {0xAB}; }, "ERROR on  7, Failed",
         7, 0.0},
        {"silence from packet 100", [](sim::Faults& f) { f.silentFromPacket = 100; },
         "NO RESPONSE  100", 100, 6.0},
        {"not an answer code", [](sim::Faults& f) { f.packetAnswers[3] = {0x55}; },
         "NO RESPONSE  3", 3, 0.0},
    };
    for (const auto& c : cases) {
        FlashRun r;
        c.fault(r.b.model().faults);
        r.go();
        EXPECT_EQ(r.view.text(), c.text) << c.name;
        EXPECT_EQ(r.frames().back(), "P" + std::to_string(c.lastPacket)) << c.name;
        EXPECT_EQ(r.view.progress.back(), std::max(0, c.lastPacket - 1)) << c.name;
        EXPECT_NEAR(r.b.now() - r.b.line().writeTimes().back(), c.waited, 0.01) << c.name;
        EXPECT_EQ(r.b.state.captureNotes, 0) << c.name;
    }
}

// Only the first byte of a read counts: 0xAA with more behind it acknowledges, 0x55 first does not.
TEST(FlashUpload, FirstByteOfTheReadDecides) {
    const struct {
        Bytes read;
        const char* text;
    } cases[] = {
        {{0xAA, 0xAB, 0xAC}, "NO RESPONSE  10"},  // packet 9 ok; packet 10 then gets nothing
        {{0x55, 0xAA}, "NO RESPONSE  9"},
    };
    for (const auto& c : cases) {
        FlashRun r;
        r.b.model().faults.silentFromPacket = 9;
        r.b.line().onWrite = [&](const Bytes& w) {
            if (w.size() == 134 && sim::AcceptorModel::packetNumber(w[3], w[4]) == 9)
                r.b.model().sendRaw(r.b.now() + 0.002, c.read);
        };
        r.go();
        EXPECT_EQ(r.view.text(), c.text);
    }
}

// The program start is answered with something other than 0xAA: nothing more is sent.
TEST(FlashUpload, ProgramStartNotAcknowledged) {
    const struct {
        const char* name;
        std::function<void(sim::Faults&)> fault;
        double took;  // from the program start to the end
        const char* start;
    } cases[] = {
        {"error code", [](sim::Faults& f) { f.refusal = 0xAB; }, 0.0, "04 FC A6 01 A7"},
        {"resend code", [](sim::Faults& f) { f.refusal = 0xAC; }, 0.0, "04 FC A6 01 A7"},
        {"other byte, ignored", [](sim::Faults& f) { f.refusal = 0x55; }, 3.0, "04 FC A6 01 A7"},
        {"silent acceptor", [](sim::Faults& f) { f.silent = true; }, 3.0, "04 FC A6 00 A6"},
    };
    for (const auto& c : cases) {
        FlashRun r;
        c.fault(r.b.model().faults);
        r.go();
        EXPECT_EQ(r.view.text(), "PROGRAMMING ERROR") << c.name;
        EXPECT_EQ(r.frames(), (std::vector<std::string>{kStatusRequest, c.start})) << c.name;
        EXPECT_NEAR(r.b.now() - r.b.line().writeTimes().back(), c.took, 0.01) << c.name;
        EXPECT_EQ(r.b.state.captureNotes, 1) << c.name;  // never got past the program start
        EXPECT_EQ(r.b.display.commandLineResets, 1) << c.name;
    }
}

// The program start carries modelCode as the model query left it; its checksum keeps to one byte.
TEST(FlashUpload, ProgramStartCarriesTheModelCode) {
    const struct {
        const char* name;
        std::uint8_t earlier;
        int model;  // -1: the query gets no reply
        const char* start;
    } cases[] = {
        {"query answered", 0, 4, "04 FC A6 04 AA"},
        {"query times out, none before", 0, -1, "04 FC A6 00 A6"},
        {"query times out, earlier code", 2, -1, "04 FC A6 02 A8"},
        {"code above 89", 0, 0x5A, "04 FC A6 5A 00"},
    };
    for (const auto& c : cases) {
        FlashRun r;
        r.b.state.modelCode = c.earlier;
        if (c.model >= 0) {
            r.b.model().status.model = static_cast<std::uint8_t>(c.model);
        } else {
            // Silent to the status request only.
            r.b.model().faults.silent = true;
            r.b.line().onWrite = [&](const Bytes&) { r.b.model().faults.silent = false; };
        }
        r.go();
        ASSERT_GE(r.frames().size(), 2u) << c.name;
        EXPECT_EQ(r.frames()[1], c.start) << c.name;
        EXPECT_EQ(r.view.text(), "PROGRAM VERIFIED OK") << c.name;
        EXPECT_EQ(r.b.model().programStartModel, std::optional<std::uint8_t>(r.b.state.modelCode))
            << c.name;
    }
}

// A file that cannot be used is refused before anything reaches the acceptor.
TEST(FlashUpload, UnusableFileIsRefusedBeforeAnythingIsSent) {
    const struct {
        const char* name;
        int size;  // -1: no such file, -2: a named pipe, -3: a folder
        const char* text;
    } cases[] = {
        {"SHORT.PDB", 64285, "SHORT.PDB is too short: 64285 of 64286 bytes"},
        {"GONE.PDB", -1, "Cannot open GONE.PDB: "},
        {"PIPE.PDB", -2, "Cannot open PIPE.PDB: not a regular file"},  // would block for ever
        {"DIR.PDB", -3, "Cannot open DIR.PDB: it is a folder"},
    };
    for (const auto& c : cases) {
        FlashRun r;
        const QString path = QDir(r.dir.path()).filePath(c.name);
        if (c.size == -2) {
            ASSERT_EQ(::mkfifo(path.toLocal8Bit().constData(), 0600), 0);
        } else if (c.size == -3) {
            ASSERT_TRUE(QDir().mkdir(path));
        }
        r.b.state.firmwarePath =
            c.size < 0 ? path : writeFile(r.dir.path(), c.name, firmwareBytes(c.size));
        r.go();
        EXPECT_TRUE(r.view.text().startsWith(c.text)) << r.view.text().toStdString();
        EXPECT_TRUE(r.b.line().writes().empty()) << c.name;
        EXPECT_EQ(r.view.progress, std::vector<int>{0}) << c.name;
        EXPECT_EQ(r.b.state.captureNotes, 1) << c.name;
    }
}

// The port was closed under a raised link flag: the next packet cannot go out and the run ends.
TEST(FlashUpload, PortClosedDuringTheRunEndsAsNoResponse) {
    FlashRun r;
    r.view.onText = [&](const QString& text) {
        if (text == " 20 packet ok") r.b.rig.port.close();
    };
    const double start = r.b.now();
    r.go();
    EXPECT_EQ(r.view.text(), "NO RESPONSE  21");
    EXPECT_EQ(r.frames().back(), "P20");
    EXPECT_LT(r.b.now() - start, 5.0);  // no 6 s wait for a packet that never left
}
