#pragma once
#include <QString>
#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "line/Bytes.h"
#include "protocol/Outcome.h"
#include "protocol/Session.h"

namespace kivo::config {

// ---- The interface table (options opInt 0 to 10) ----

constexpr int kInterfaceCount = 11;
constexpr int kStandardPulse = 0;  // option indices; `hostInterface` is the index plus 1
constexpr int kSerial600 = 1;

// The interface code on the wire of each option.
inline constexpr std::array<std::uint8_t, kInterfaceCount> kInterfaceCodes{
    0x00, 0x00, 0x01, 0x02, 0x04, 0x08, 0x20, 0x10, 0x40, 0x80, 0x84,
};

// Interface code of `hostInterface` (1 to 11); 0 for anything else.
std::uint8_t interfaceCode(std::uint8_t interface);
// The pulse controls belong to the pulse interfaces only.
bool showsPulseControls(std::uint8_t interface);

// ---- The setting buttons buCon 0 to 7, in pairs; even sets 0, odd sets 1 ----

enum class Setting { Bezel, Security, Way, PulseSpeed };
constexpr int kSettingButtons = 8;

constexpr Setting settingOf(int button) { return static_cast<Setting>(button / 2); }
// Sets the button's variable (0 for an even index, 1 for an odd one).
void pressSetting(WorkingState& state, int button);
// The button of the pair whose value the variable holds now (what its indicator box shows).
int settingButton(const WorkingState& state, Setting setting);

// ---- What the panel shows that the working state does not hold ----

constexpr int kBills = 12;
using BillTicks = std::array<bool, kBills>;  // ckE 0..11, Bill 1 to Bill 12

struct PanelView {
    int option = kStandardPulse;            // the selected opInt
    QString ppdText = QStringLiteral("1");  // txPPD
    BillTicks bills{true, true, true, true, true, true, true, true, true, true, true, true};
};

// ---- Encoding and sending ----

constexpr int kMaxPPD = 127;  // bit 7 of the pulse byte carries the pulse speed

// The leading decimal number of the text (blanks, a sign, digits, one decimal point), rounded
// with halves to the even neighbour; empty or non-numeric text is 0.
double pulsesFromText(const QString& text);

// The six configuration bytes as the frame carries them (and a reply gives them back).
using ConfigBytes = std::array<std::uint8_t, 6>;

// The six configuration bytes of the panel and the working state; nothing when the pulses per
// dollar lie outside 0 to 127.
std::optional<ConfigBytes> configurationBytes(const WorkingState& state, const PanelView& view);

// The configuration frame of the panel and the working state; sets PPD. Nothing (and PPD
// untouched) when the pulses per dollar lie outside 0 to 127.
std::optional<Bytes> encodeConfiguration(WorkingState& state, const PanelView& view);

constexpr double kNotOkAfter = 8.0;   // the notice is due without an answer by then
constexpr double kGiveUpAfter = 9.0;  // a late acknowledge still counts until then

// Sends the frame once, told as Exchange::ConfigurationSend; the first answer byte decides
// (0xAA accepts, any other refuses).
ExchangeOutcome configurationExchange(Session& session, const Bytes& frame);

// Why a "Send" wrote nothing.
enum class SendRefusal {
    None,             // it was sent: the exchange says how it went
    PulsesOutOfRange  // the pulses per dollar (`pulses`) lie outside 0 to kMaxPPD
};

// What became of a "Send": refused before sending, or the exchange's outcome.
struct [[nodiscard]] SendOutcome {
    SendRefusal refusedBefore = SendRefusal::None;
    double pulses = 0;  // the pulses per dollar as read from the text
    ExchangeOutcome exchange;
    bool refused() const { return refusedBefore != SendRefusal::None; }
    bool accepted() const { return !refused() && exchange.acknowledged(); }
};

// The "Send" button: encodes and sends. Pulses per dollar outside 0 to 127 are refused before
// anything is written (with a beep).
SendOutcome sendConfiguration(Session& session, const PanelView& view);

// ---- Reading ----

constexpr int kReplyBufferSize = 31;
constexpr int kReplyLength = 9;        // length byte 8 and the bytes that follow it
constexpr double kReplySilence = 8.0;  // no byte for longer than this: no reply

// What a reply says. Settings whose byte lies outside their table stay empty (unchanged).
struct Reading {
    std::uint8_t pulsesPerDollar = 0;
    std::uint8_t slowPulse = 0;
    std::optional<std::uint8_t> highSecurity;
    std::optional<std::uint8_t> oneWay;
    std::optional<std::uint8_t> steadyBezel;
    std::optional<std::uint8_t> hostInterface;
    BillTicks bills{};
    ConfigBytes wire{};  // the six bytes as they came, for comparing with what was sent
};

// Decodes a reply (length byte first, at least kReplyLength bytes).
Reading decodeConfiguration(std::span<const std::uint8_t> reply);
// Writes a reading into the configuration variables.
void applyReading(WorkingState& state, const Reading& reading);

struct [[nodiscard]] ReadOutcome {
    ReplyFailure failure = ReplyFailure::NoResponse;
    std::optional<Reading> reading;  // when a whole reply came
    QString reason;                  // the system's reason, when the port was closed or lost
    explicit operator bool() const { return reading.has_value(); }
    const Reading& operator*() const { return *reading; }
    const Reading* operator->() const { return &*reading; }
};

// The "Read" button's exchange: asks for the configuration and, when a complete reply comes,
// decodes it into the working state. Without one nothing changes.
ReadOutcome readConfiguration(Session& session);

}  // namespace kivo::config
