// The product's vocabulary: each name once, and every front end naming things from it. The window
// dresses a name at its edge; the command line, the visits and the history show it bare.
#include "words/Vocabulary.h"

#include <gtest/gtest.h>

#include "calibration/CalibrationWords.h"
#include "cli/Words.h"
#include "configuration/ConfigurationWords.h"
#include "operations/VisitWords.h"
#include "status/StatusWords.h"
#include "visit/Procedure.h"
#include "words/LineWords.h"

using namespace kivo;

namespace {

StatusReport reportOf(int model) {
    StatusReport r;
    r.modelCode = static_cast<std::uint8_t>(model);
    r.revisionCode = "K4A";
    r.version = "1.06";
    return r;
}

}  // namespace

// Every fault the acceptor can report, by flag byte and bit: the status panel shows it marked,
// kivo (status, run), the production tiles and the history show the same name bare.
TEST(Vocabulary, EachFaultCodeHasOneName) {
    const struct {
        int flagByte;
        int bit;
        const char* name;  // empty: the bit says nothing
    } faults[] = {
        {2, 0, "Right Front IR Sensor is Blocked"},
        {2, 1, "Left Front IR Sensor is Blocked"},
        {2, 2, "Optical Antistringing is Blocked"},
        {2, 3, "Left Blue Sensor is Blocked"},
        {2, 4, "Rear Sensor Optic is Blocked"},
        {2, 5, "Right Blue Sensor is Blocked"},
        {2, 6, "Upper Reflective Sensor is Blocked"},
        {2, 7, ""},
        {3, 0, "Acceptor Motor Failed"},
        {3, 1, "Acceptor Jammed"},
        {3, 2, "Stacker Cassette is Missing"},
        {3, 3, "Stacker is Full"},
        {3, 4, "Stacker Sensor Error"},
        {3, 5, "Acceptor Disabled by Host"},
        {3, 6, "Stacker is Jammed"},
        {3, 7, "Acceptor Just Powered Up"},
        {4, 0, "RAM Failure"},
        {4, 1, "EEPROM Failure"},
        {4, 2, "Flash Memory Checksum Failure"},
        {4, 3, ""},
        {4, 7, ""},
        {1, 0, ""},
        {5, 0, ""},
    };
    for (const auto& f : faults) {
        const Fault fault{f.flagByte, f.bit};
        const QString name = QLatin1String(f.name);
        const std::string where = std::to_string(f.flagByte) + "." + std::to_string(f.bit);
        EXPECT_EQ(words::faultName(f.flagByte, f.bit), name) << where;
        EXPECT_EQ(faultText(fault), name.isEmpty() ? QString() : "# " + name + "  ") << where;
        EXPECT_EQ(cli::faultName(fault), name) << where;
        EXPECT_EQ(visit::faultWords(fault),
                  name.isEmpty() ? "fault " + QString::fromStdString(where) : name)
            << where;
        // Only the bits that name a fault are listed as faults.
        const bool reported =
            f.flagByte >= 2 && f.flagByte <= 4 && (kFaultBits[f.flagByte - 2] & (1u << f.bit));
        EXPECT_EQ(reported, !name.isEmpty()) << where;
    }
}

// The model by its code: the status panel's revision line between blanks, kivo's before the
// revision.
TEST(Vocabulary, ModelNamesByCode) {
    const struct {
        int code;
        const char* name;
    } models[] = {{0, "Kivo K2"}, {1, "Kivo K4"}, {2, "Kivo K6"}, {3, "Kivo K2"},
                  {4, "Kivo K4"}, {5, "Kivo K6"}, {6, ""},        {255, ""}};
    for (const auto& m : models) {
        const QString name = QLatin1String(m.name);
        EXPECT_EQ(words::modelName(m.code), name) << m.code;
        const QString dressed = name.isEmpty() ? QString() : " " + name + " ";
        EXPECT_EQ(modelText(static_cast<std::uint8_t>(m.code)), dressed) << m.code;
        EXPECT_EQ(revisionText(reportOf(m.code)), dressed + "K4A 1.06 ") << m.code;
        EXPECT_EQ(cli::revisionLine(reportOf(m.code)),
                  (name.isEmpty() ? QString() : name + " ") + "K4A 1.06")
            << m.code;
    }
}

// The interfaces, the settings' choices and the calibration steps: the window's captions are
// the names, dressed only where the window's own caption is.
TEST(Vocabulary, WindowCaptionsAreTheNames) {
    for (int i = 0; i < config::kInterfaceCount; ++i)
        EXPECT_EQ(config::kInterfaceCaptions[static_cast<std::size_t>(i)].trimmed(),
                  words::interfaceName(i))
            << i;
    EXPECT_EQ(config::kInterfaceCaptions.back(), "Special ");
    EXPECT_EQ(words::interfaceName(10), "Special");
    EXPECT_EQ(words::interfaceName(11), "");

    const struct {
        words::SettingName setting;
        const char* key;
        const char* word0;
        const char* word1;
        const char* caption0;
        const char* caption1;
    } settings[] = {
        {words::SettingName::Bezel, "bezel", "flashing", "on", "Bezel Flashing",
         "Bezel ON when enabled"},
        {words::SettingName::Security, "security", "low", "high", "Low Security", "High Security"},
        {words::SettingName::Way, "way", "all", "one", "All 4 Ways", "One (1) Way"},
        {words::SettingName::PulseSpeed, "pulse", "fast", "slow", "Fast Pulse", "Slow Pulse"},
    };
    for (const auto& s : settings) {
        const words::SettingChoices& c = words::settingChoices(s.setting);
        const auto button = static_cast<std::size_t>(s.setting) * 2;
        EXPECT_STREQ(c.key, s.key);
        EXPECT_EQ("--" + QString(c.key), QString(c.option));
        EXPECT_STREQ(c.words[0], s.word0);
        EXPECT_STREQ(c.words[1], s.word1);
        EXPECT_EQ(config::kSettingCaptions[button], s.caption0);
        EXPECT_EQ(config::kSettingCaptions[button + 1], s.caption1);
    }

    for (const CalibrationStep& step : kCalibrationSteps) {
        const QString name = words::calibrationStepName(step.code);
        EXPECT_FALSE(name.isEmpty()) << step.letter;
        EXPECT_EQ(stepCaption(step.code), QString(name).replace("&", "&&")) << step.letter;
    }
    EXPECT_EQ(words::calibrationStepName(3), "IR & Blue Transmissive Cal");
    EXPECT_EQ(stepCaption(3), "IR && Blue Transmissive Cal");
    EXPECT_EQ(words::calibrationStepName(kOas2Code), "OAS Cal (2)");
    EXPECT_EQ(words::calibrationStepName(7), "");
}

// A procedure's step by its number and name, wherever a procedure's problem or a visit's
// failure names it.
TEST(Vocabulary, StepLabels) {
    EXPECT_EQ(words::stepLabel(2, "flash"), "step 2 (flash)");
    EXPECT_EQ(words::stepLabel(3, ""), "step 3");
    visit::ProcedureProblem problem;
    problem.step = 2;
    problem.doName = "flash";
    problem.field = "file";
    problem.message = "cannot open K4A106.PDB";
    EXPECT_EQ(problem.text(), "step 2 (flash) file: cannot open K4A106.PDB");
    problem.doName.clear();
    EXPECT_EQ(problem.text(), "step 2 file: cannot open K4A106.PDB");
}

// A line reports what failed as a value; its words are chosen here.
TEST(Vocabulary, LineFailureWords) {
    const struct {
        LineFailure failure;
        const char* text;
    } cases[] = {
        {{}, ""},
        {systemFailure("Connection refused"), "Connection refused"},
        {{LineFault::NoDevice}, "no device is listed for it"},
        {{LineFault::Interrupted}, "interrupted"},
        {{.kind = LineFault::NoUsbAdapter, .subject = "NOPE"},
         "no USB adapter with serial number NOPE"},
        {{.kind = LineFault::SeveralUsbAdapters,
          .subject = "TWIN",
          .devices = {"/dev/ttyUSB2", "/dev/ttyUSB3"}},
         "2 adapters with serial number TWIN: /dev/ttyUSB2, /dev/ttyUSB3"},
        {{LineFault::Busy}, "Device or resource busy (held by another program)"},
        {{LineFault::HungUp}, "the device hung up"},
        {{LineFault::ServerClosed}, "the server closed the connection"},
        {{.kind = LineFault::NotAnAddress, .subject = "socket://"},
         "not a socket://HOST:PORT address"},
        {{.kind = LineFault::NoConnection, .wanted = 2}, "no connection within 2 s"},
        {{LineFault::ComPortRefused}, "the server refused COM-PORT-OPTION"},
        {{.kind = LineFault::ServerBaudRate, .got = 9600, .wanted = 19200},
         "the server set 9600 baud instead of 19200"},
        {{.kind = LineFault::ServerDataBits, .got = 7, .wanted = 8},
         "the server set 7 data bits instead of 8"},
        {{.kind = LineFault::ServerParity, .got = 3, .wanted = 1},
         "the server set parity 3 instead of 1"},
        {{.kind = LineFault::ServerStopSize, .got = 2, .wanted = 1},
         "the server set stop size 2 instead of 1"},
        {{.kind = LineFault::NoComPortAnswer, .wanted = 2}, "no COM-PORT-OPTION answer within 2 s"},
    };
    for (const auto& c : cases) EXPECT_EQ(lineFailureText(c.failure), c.text) << c.text;

    OpenNote note;
    EXPECT_EQ(openNoteText(note), "");
    note.lowLatencyRefused = "Inappropriate ioctl for device";
    EXPECT_EQ(openNoteText(note), "low latency not set: Inappropriate ioctl for device");
    note.latencyTimer = "/sys/x/latency_timer";
    note.latencyTimerRefused = "Permission denied";
    EXPECT_EQ(openNoteText(note),
              "low latency not set: Inappropriate ioctl for device; latency timer "
              "/sys/x/latency_timer not set: Permission denied");
}
