/*
 * Translates between the working state, the panel's view and the six configuration bytes, and runs
 * the send and read exchanges over the session's port. Setting buttons write 0 or 1 into one of
 * four state variables. configurationBytes packs those with the interface code, the pulses per
 * dollar and the bill ticks. sendConfiguration refuses a pulse count outside 0 to 127 before
 * writing anything, or else runs one polled exchange between exchangeStarted and exchangeEnded.
 * readConfiguration clears stale input, asks, gathers the reply, decodes bytes 2 to 7 and applies
 * them to the state.
 */
#include "configuration/ConfigurationCore.h"

#include <algorithm>
#include <cmath>

#include "protocol/Frames.h"
#include "protocol/PolledExchange.h"
#include "protocol/ReplyGather.h"
#include "words/LineWords.h"

namespace kivo::config {

std::uint8_t interfaceCode(std::uint8_t interface) {
    // Options count from 1, so interface 1 reads kInterfaceCodes[0]; 0 or anything above 11 gives
    // code 0.
    if (interface < 1 || interface > kInterfaceCount) return 0;
    return kInterfaceCodes[interface - 1];
}

bool showsPulseControls(std::uint8_t interface) {
    return interface == 1 || interface == 3 || interface == 4 || interface == 5;
}

namespace {
// Returns a reference so pressSetting can write through it; PulseSpeed, and any value outside the
// enum, falls through to slowPulse.
std::uint8_t& variableOf(WorkingState& state, Setting setting) {
    switch (setting) {
        case Setting::Bezel: return state.steadyBezel;
        case Setting::Security: return state.highSecurity;
        case Setting::Way: return state.oneWay;
        case Setting::PulseSpeed: break;
    }
    return state.slowPulse;
}

std::uint8_t valueOf(const WorkingState& state, Setting setting) {
    // The const_cast only lets the lookup be shared; the reference is read, never written.
    return variableOf(const_cast<WorkingState&>(state), setting);  // read only
}
}  // namespace

void pressSetting(WorkingState& state, int button) {
    if (button < 0 || button >= kSettingButtons) return;
    // Button 5 is setting 2 (Way) with value 1, so oneWay becomes 1; buttons outside 0 to 7 change
    // nothing.
    variableOf(state, settingOf(button)) = static_cast<std::uint8_t>(button % 2);
}

int settingButton(const WorkingState& state, Setting setting) {
    // Security (1) with highSecurity 1 gives button 3; any nonzero value counts as the odd button.
    return static_cast<int>(setting) * 2 + (valueOf(state, setting) ? 1 : 0);
}

// ---- Encoding and sending ----

double pulsesFromText(const QString& text) {
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n && text[i].isSpace()) ++i;
    const qsizetype start = i;
    if (i < n && (text[i] == u'+' || text[i] == u'-')) ++i;
    int digits = 0;
    while (i < n && text[i].isDigit() && text[i].unicode() < 128) ++i, ++digits;
    if (i < n && text[i] == u'.') {
        ++i;
        while (i < n && text[i].isDigit() && text[i].unicode() < 128) ++i, ++digits;
    }
    if (digits == 0) return 0.0;
    bool ok = false;
    const double value = text.mid(start, i - start).toDouble(&ok);
    // Too many digits for a double come back as an infinity: far out of range, not 0.
    // Halves go to the even neighbour: nearbyint in the default rounding mode.
    return ok || std::isinf(value) ? std::nearbyint(value) : 0.0;
}

std::optional<ConfigBytes> configurationBytes(const WorkingState& state, const PanelView& view) {
    const double pulses = pulsesFromText(view.ppdText);
    // An infinity fails both comparisons and is refused like 128; "-0.4" rounds to -0, which
    // passes as 0.
    if (!(pulses >= 0 && pulses <= kMaxPPD)) return std::nullopt;
    const auto ppd = static_cast<std::uint8_t>(pulses);

    ConfigBytes config{};
    config[0] = interfaceCode(state.hostInterface);
    config[1] = ppd;
    // Bit 7 set marks fast pulses: 10 pulses with slowPulse 0 gives 138. A ppd of 0 or the Serial
    // 600 option clears the whole byte, speed bit included.
    if (state.slowPulse == 0) config[1] = static_cast<std::uint8_t>(config[1] + 128);
    if (ppd == 0) config[1] = 0;
    if (view.option == kSerial600) config[1] = 0;
    config[2] = state.steadyBezel;
    // Low bit is security, bit 1 one-way: both set give 3.
    config[3] = static_cast<std::uint8_t>(state.highSecurity + (state.oneWay == 1 ? 2 : 0));
    // Bills 9 to 12 (indices 8 to 11) fill the low four bits of byte 4; bills 1 to 8 fill byte 5,
    // bill 1 in bit 0.
    for (int bill = 8; bill < kBills; ++bill)
        if (view.bills[bill]) config[4] = static_cast<std::uint8_t>(config[4] | (1 << (bill - 8)));
    for (int bill = 0; bill < 8; ++bill)
        if (view.bills[bill]) config[5] = static_cast<std::uint8_t>(config[5] | (1 << bill));
    return config;
}

std::optional<Bytes> encodeConfiguration(WorkingState& state, const PanelView& view) {
    const std::optional<ConfigBytes> config = configurationBytes(state, view);
    if (!config) return std::nullopt;
    // Parsed again rather than taken from config[1], which may be zeroed or carry the speed bit; a
    // refused view never reaches this line, so PPD stays.
    state.pulsesPerDollar = static_cast<std::uint8_t>(pulsesFromText(view.ppdText));
    return frames::configWrite(*config);
}

ExchangeOutcome configurationExchange(Session& session, const Bytes& frame) {
    ExchangeEvents& events = session.events;
    events.exchangeStarted(Exchange::ConfigurationSend);
    ExchangeOutcome outcome = runPolledExchange(
        session, frame,
        {.waitAfterSend = kGiveUpAfter,
         .noticeAfter = kNotOkAfter,
         .onNotice = [&events] { events.noticeDue(Exchange::ConfigurationSend); },
         .accepts = [](std::uint8_t) { return true; }});  // any first byte is the verdict
    events.exchangeEnded(Exchange::ConfigurationSend, outcome);
    return outcome;
}

SendOutcome sendConfiguration(Session& session, const PanelView& view) {
    const std::optional<Bytes> frame = encodeConfiguration(session.state, view);
    if (!frame) {
        session.events.beep();
        session.events.commandLineDone();
        // The parsed value is passed back so the caller can show what was refused.
        return {.refusedBefore = SendRefusal::PulsesOutOfRange,
                .pulses = pulsesFromText(view.ppdText),
                .exchange = {}};
    }
    return {.exchange = configurationExchange(session, *frame)};
}

// ---- Reading ----

Reading decodeConfiguration(std::span<const std::uint8_t> reply) {
    Reading r;
    // A short reply leaves every optional empty, so applyReading then only zeroes pulses and
    // speed.
    if (reply.size() < static_cast<std::size_t>(kReplyLength)) return r;
    // Bytes 2 to 7 line up with config[0] to config[5] as the encoder builds them.
    std::copy(reply.begin() + 2, reply.begin() + 8, r.wire.begin());
    const std::uint8_t pulse = reply[3];
    r.pulsesPerDollar = static_cast<std::uint8_t>(pulse & 0x7F);
    // Mirrors the encoder: 138 gives 10 pulses and slowPulse 0.
    r.slowPulse = pulse < 128 ? 1 : 0;

    // A byte outside its table leaves the optional empty and the current setting kept; 2 gives
    // security 0, one-way 1.
    if (reply[5] <= 3) {
        r.highSecurity = static_cast<std::uint8_t>(reply[5] & 1);
        r.oneWay = static_cast<std::uint8_t>(reply[5] >> 1);
    }
    if (reply[4] <= 1) r.steadyBezel = reply[4];

    // Code 0x00 serves two options; the pulses per dollar tell them apart.
    const std::uint8_t code = reply[2];
    // Code 0 with 0 pulses is Serial 600 (hostInterface 2), otherwise Standard Pulse (1); an
    // unknown code leaves hostInterface empty.
    if (code == 0x00) {
        r.hostInterface =
            static_cast<std::uint8_t>((r.pulsesPerDollar == 0 ? kSerial600 : kStandardPulse) + 1);
    } else {
        for (int option = 0; option < kInterfaceCount; ++option)
            if (kInterfaceCodes[option] == code)
                r.hostInterface = static_cast<std::uint8_t>(option + 1);
    }

    for (int bill = 8; bill < kBills; ++bill) r.bills[bill] = (reply[6] >> (bill - 8)) & 1;
    for (int bill = 0; bill < 8; ++bill) r.bills[bill] = (reply[7] >> bill) & 1;
    return r;
}

void applyReading(WorkingState& state, const Reading& reading) {
    // Pulses and speed are always overwritten; the other settings only when the reply held a valid
    // byte. Bills stay in the reading.
    state.pulsesPerDollar = reading.pulsesPerDollar;
    state.slowPulse = reading.slowPulse;
    if (reading.highSecurity) state.highSecurity = *reading.highSecurity;
    if (reading.oneWay) state.oneWay = *reading.oneWay;
    if (reading.steadyBezel) state.steadyBezel = *reading.steadyBezel;
    if (reading.hostInterface) state.hostInterface = *reading.hostInterface;
}

ReadOutcome readConfiguration(Session& session) {
    std::array<std::uint8_t, kReplyBufferSize> buffer{};
    Gathered gathered;
    // Preset so that a closed port, which skips the gather, still counts as a failure.
    gathered.lost = true;
    // Without an open port nothing can answer: say so at once rather than after 8 s.
    if (session.port.isOpen()) {
        // A byte left over from before would be taken for the reply's length byte.
        session.port.discardInput();
        session.port.write(frames::configRequest());
        // Long enough to hold the six configuration bytes, short enough for the buffer.
        gathered = gatherReply(
            session.port, session.clock, buffer,
            {.silence = kReplySilence,
             .headLimit = kReplySilence,
             .failOnOverflow = true,
             .deadline = session.clock.now() + kReplySilence + lineTime(kReplyBufferSize),
             .minLength = kReplyLength - 1,
             .maxLength = kReplyBufferSize - 1});
    }

    ReadOutcome outcome;
    outcome.failure = failureOf(gathered);
    if (outcome.failure == ReplyFailure::None) {
        // Slots past the reply stay zero from the buffer's initialisation.
        outcome.reading = decodeConfiguration(buffer);
        applyReading(session.state, *outcome.reading);
    } else if (outcome.failure == ReplyFailure::PortClosed) {
        // Only a closed port gets the system's reason; other failures leave it empty.
        outcome.reason = lineFailureText(session.port.failure());
    }
    // Runs on every read, whether or not a reply came.
    session.events.commandLineDone();
    return outcome;
}

}  // namespace kivo::config
