#include <gtest/gtest.h>

#include <optional>

#include "calibration/CalibrationWords.h"
#include "configuration/ConfigurationWords.h"
#include "flash/FlashWords.h"
#include "shell/StatusWords.h"
#include "status/StatusWords.h"

using namespace kivo;

// The window's words in one place: each outcome or event value, the exact text it shows and where.
namespace {

ExchangeOutcome ended(Reply reply, std::uint8_t byte = 0) {
    ExchangeOutcome o;
    o.reply = reply;
    o.byte = byte;
    return o;
}
const ExchangeOutcome kAck = ended(Reply::Acknowledged, 0xAA);
const ExchangeOutcome kRefused = ended(Reply::Refused, 0x55);
const ExchangeOutcome kSilent = ended(Reply::NoResponse);
const ExchangeOutcome kLost = ended(Reply::PortClosed);

FlashOutcome flash(FlashEnd end, FlashStage stage, int packet = -1) {
    FlashOutcome o;
    o.end = end;
    o.stage = stage;
    o.packet = packet;
    return o;
}

FlashOutcome refusedFile(FileRefusal refusal) {
    FlashOutcome o;
    o.file = std::move(refusal);
    return o;
}

SearchOutcome searched(int found, std::vector<PortAttempt> tried, QStringList untried = {}) {
    SearchOutcome o;
    o.foundPort = found;
    o.tried = std::move(tried);
    o.untried = std::move(untried);
    return o;
}

StatusOutcome statusWith(std::uint8_t model, std::vector<Fault> faults) {
    StatusReport r;
    r.modelCode = model;
    r.revisionCode = "K4A";
    r.version = "1.06";
    r.noFaultFlags = faults.empty();
    r.faults = std::move(faults);
    StatusOutcome o;
    o.failure = ReplyFailure::None;
    o.report = r;
    return o;
}

QString none() { return QStringLiteral("(unchanged)"); }
QString shown(const std::optional<QString>& text) { return text ? *text : none(); }

struct Row {
    const char* where;
    const char* value;
    QString actual;
    QString expected;
};

}  // namespace

TEST(Words, EveryValueHasItsExactText) {
    config::SendOutcome pulses;
    pulses.refusedBefore = config::SendRefusal::PulsesOutOfRange;
    pulses.pulses = 200;
    config::ReadOutcome readFailed;
    config::ReadOutcome readWhole;
    readWhole.failure = ReplyFailure::None;
    readWhole.reading = config::Reading{};
    const QString sensorFault = "# Rear Sensor Optic is Blocked  ";

    const Row rows[] = {
        // The status line: polled exchanges as they start, reach their notice and end.
        {"txtStatus", "code store started", shown(startedText(Exchange::CodeStore)),
         " Sending Code..."},
        {"txtStatus", "code store acknowledged", shown(endedText(Exchange::CodeStore, kAck)),
         "Code Stored"},
        {"txtStatus", "code store silent", shown(endedText(Exchange::CodeStore, kSilent)), "Error"},
        {"txtStatus", "code store port lost", shown(endedText(Exchange::CodeStore, kLost)),
         "Error"},
        {"txtStatus", "shoot started", shown(startedText(Exchange::AcknowledgedSend)), none()},
        {"txtStatus", "shoot acknowledged", shown(endedText(Exchange::AcknowledgedSend, kAck)),
         "Connected to Kivo"},
        {"txtStatus", "shoot silent", shown(endedText(Exchange::AcknowledgedSend, kSilent)),
         none()},
        {"txtStatus", "connection check started", shown(startedText(Exchange::ConnectionCheck)),
         "Connection Not Verified"},
        {"txtStatus", "connection check acknowledged",
         shown(endedText(Exchange::ConnectionCheck, kAck)), "Connection Verified"},
        {"txtStatus", "connection check silent",
         shown(endedText(Exchange::ConnectionCheck, kSilent)), none()},
        {"txtStatus", "configuration send started", shown(startedText(Exchange::ConfigurationSend)),
         "Sending Config"},
        {"txtStatus", "configuration send notice due",
         shown(noticeText(Exchange::ConfigurationSend)), "Config NOT OK"},
        {"txtStatus", "configuration send acknowledged",
         shown(endedText(Exchange::ConfigurationSend, kAck)), "Config OK"},
        {"txtStatus", "configuration send refused",
         shown(endedText(Exchange::ConfigurationSend, kRefused)), "Config NOT OK"},
        {"txtStatus", "configuration send silent",
         shown(endedText(Exchange::ConfigurationSend, kSilent)), none()},
        {"txtStatus", "configuration send, pulses out of range", config::refusalText(pulses),
         "Pulses Per Dollar must be a number from 0 to 127"},
        {"txtStatus", "configuration read without a reply", shown(config::readText(readFailed)),
         "Configuration not received"},
        {"txtStatus", "configuration read whole", shown(config::readText(readWhole)), none()},
        {"txtStatus", "code with no single-byte character", kCodeErrorText, "Error"},
        // The status line: the search and a lost line.
        {"txtStatus", "search found on port 2",
         searchEndText(searched(2, {{.number = 2, .result = PortAttempt::Result::Found}})),
         "Acceptor Found on Comm Port 2"},
        {"txtStatus", "search found nothing",
         searchEndText(searched(0, {{.number = 1, .result = PortAttempt::Result::NoReply}})),
         "Acceptor Not Detected"},
        {"txtStatus tip", "search detail",
         searchDetail(searched(
             0,
             {{.number = 1, .device = "/dev/ttyUSB0", .result = PortAttempt::Result::NoReply},
              {.number = 2,
               .device = "/dev/ttyUSB1",
               .result = PortAttempt::Result::Lost,
               .reason = "Input/output error"},
              {.number = 3, .result = PortAttempt::Result::NotAcceptor, .replyBytes = 4},
              {.number = 4,
               .device = "/dev/ttyS0",
               .result = PortAttempt::Result::CannotOpen,
               .reason = "Permission denied"}},
             {"/dev/ttyS1"})),
         "Port 1 (/dev/ttyUSB0): no reply\n"
         "Port 2 (/dev/ttyUSB1): lost: Input/output error\n"
         "Port 3: the reply (4 bytes) is not an acceptor's\n"
         "Port 4 (/dev/ttyS0): Permission denied — add the user to the dialout group; the "
         "search stops at a port that cannot be opened\n"
         "Not tried: /dev/ttyS1"},
        {"txtStatus", "line lost", lineLostText({1, "/dev/ttyUSB0", "the device hung up"}),
         "Port 1 (/dev/ttyUSB0) lost: the device hung up — Reconnect searches again"},
        {"txtStatus", "line lost without a reason", lineLostText({3, {}, {}}),
         "Port 3 lost — Reconnect searches again"},
        // txProg: a programming run.
        {"txProg", "packet 17 acknowledged", packetOkText(17), " 17 packet ok"},
        {"txProg", "packet 17 asked for again", resendText(17), "Resend  17"},
        {"txProg", "verified", shown(runEndText(flash(FlashEnd::Verified, FlashStage::Verify))),
         "PROGRAM VERIFIED OK"},
        {"txProg", "start refused",
         shown(runEndText(flash(FlashEnd::StartRefused, FlashStage::Start))), "PROGRAMMING ERROR"},
        {"txProg", "start silent",
         shown(runEndText(flash(FlashEnd::StartSilent, FlashStage::Start))), "PROGRAMMING ERROR"},
        {"txProg", "link down", shown(runEndText(flash(FlashEnd::NotConnected, FlashStage::Start))),
         "PROGRAMMING ERROR"},
        {"txProg", "port lost at the start",
         shown(runEndText(flash(FlashEnd::PortLost, FlashStage::Start))), "PROGRAMMING ERROR"},
        {"txProg", "packet 7 silent",
         shown(runEndText(flash(FlashEnd::NoResponse, FlashStage::Packets, 7))), "NO RESPONSE  7"},
        {"txProg", "port lost at packet 7",
         shown(runEndText(flash(FlashEnd::PortLost, FlashStage::Packets, 7))), "NO RESPONSE  7"},
        {"txProg", "error on packet 7",
         shown(runEndText(flash(FlashEnd::ErrorAt, FlashStage::Packets, 7))),
         "ERROR on  7, Failed"},
        {"txProg", "resend limit at packet 7",
         shown(runEndText(flash(FlashEnd::ResendLimit, FlashStage::Packets, 7))),
         "ERROR on  7, Failed"},
        {"txProg", "verify refused",
         shown(runEndText(flash(FlashEnd::VerifyRefused, FlashStage::Verify))), "PROGRAM FAILED"},
        {"txProg", "verify silent",
         shown(runEndText(flash(FlashEnd::VerifySilent, FlashStage::Verify))), "PROGRAM FAILED"},
        {"txProg", "port lost at the verify",
         shown(runEndText(flash(FlashEnd::PortLost, FlashStage::Verify))), "PROGRAM FAILED"},
        {"txProg", "interrupted",
         shown(runEndText(flash(FlashEnd::Interrupted, FlashStage::Packets, 7))), none()},
        {"txProg", "no file chosen",
         shown(runEndText(refusedFile({.kind = FileRefusal::Kind::NoFileChosen}))),
         "Cannot open the file: no file chosen"},
        {"txProg", "a folder",
         shown(runEndText(refusedFile({.kind = FileRefusal::Kind::Folder, .fileName = "FW"}))),
         "Cannot open FW: it is a folder"},
        {"txProg", "a device",
         shown(runEndText(refusedFile({.kind = FileRefusal::Kind::NotRegular, .fileName = "tty"}))),
         "Cannot open tty: not a regular file"},
        {"txProg", "cannot open",
         shown(runEndText(refusedFile({.kind = FileRefusal::Kind::CannotOpen,
                                       .fileName = "KIVO.PDB",
                                       .reason = "Permission denied"}))),
         "Cannot open KIVO.PDB: Permission denied"},
        {"txProg", "too short",
         shown(runEndText(refusedFile(
             {.kind = FileRefusal::Kind::TooShort, .fileName = "KIVO.PDB", .size = 100}))),
         "KIVO.PDB is too short: 100 of 64286 bytes"},
        // txCal, txCalstat and the command line: the calibration steps.
        {"txCal", "calibrating", kCalibratingText, "Calibrating (please wait)"},
        {"txCalstat", "notice due", kCalNoResponseText, "No Response"},
        {"txCalstat", "step B acknowledged", calibrationResultText(0, kAck), "OAS (1) OK"},
        {"txCalstat", "step C acknowledged", calibrationResultText(1, kAck), "CB OK"},
        {"txCalstat", "step D acknowledged", calibrationResultText(2, kAck), "CB REM OK"},
        {"txCalstat", "step E acknowledged", calibrationResultText(3, kAck), "TRANS. OK"},
        {"txCalstat", "step F acknowledged", calibrationResultText(4, kAck), "IR REFL OK"},
        {"txCalstat", "step G acknowledged", calibrationResultText(5, kAck), "BLUE REFL OK"},
        {"txCalstat", "step I acknowledged", calibrationResultText(6, kAck), "STORED"},
        {"txCalstat", "step H acknowledged", calibrationResultText(8, kAck), "OAS (2) OK"},
        {"txCalstat", "type acknowledged", calibrationResultText(kTypeCode, kAck), "Ready for OAS"},
        {"txCalstat", "step refused", calibrationResultText(0, kRefused), "*NACK - ERROR*"},
        {"txCalstat", "step silent", calibrationResultText(0, kSilent), ""},
        {"txBar", "panel opened, no acceptor", kAcceptorNotFoundText, "Acceptor not found"},
        // txRev and txErrors: the status report.
        {"txRev", "no reply", shownTexts({}).revision, "Response not received"},
        {"txErrors", "no reply", shownTexts({}).errors, "Check connection with acceptor"},
        {"txRev", "model 2", shownTexts(statusWith(2, {})).revision, " Kivo K6 K4A 1.06 "},
        {"txErrors", "no faults", shownTexts(statusWith(2, {})).errors,
         "                        No errors to report."},
        {"txErrors", "rear sensor and jam", shownTexts(statusWith(1, {{2, 4}, {3, 1}})).errors,
         sensorFault + "# Acceptor Jammed  "},
        {"txRev", "unknown model", shownTexts(statusWith(9, {})).revision, "K4A 1.06 "},
    };
    for (const Row& r : rows)
        EXPECT_EQ(r.actual.toStdString(), r.expected.toStdString()) << r.where << ": " << r.value;
}
