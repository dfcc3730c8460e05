/*
 * Turns a typed or scanned entry into a code store frame and sends it through the polled exchange.
 * commandLineChanged is the entry point: it waits for a complete entry, builds the frame with
 * codeStoreFrame, then sends it or reports it unsendable. unitCodeProblem applies the stricter
 * rule for a unit's code, which also rejects control characters and names the first faulty
 * character. Lengths are counted in code points, so a character beyond the BMP counts as one.
 */
#include "protocol/CodeEntry.h"

#include <QList>
#include <array>

#include "protocol/Frames.h"
#include "protocol/PolledExchange.h"

namespace kivo {

namespace {
constexpr double kWaitAfterSend = 6.0;
constexpr double kNoSendAfter = 10.0;

// Counts code points, not UTF-16 units: "ab" followed by one emoji gives 3, not 4.
int characterCount(const QString& text) { return static_cast<int>(text.toUcs4().size()); }

// Only the first and last character are tested. QChar::isSpace also takes tab and NEL, so
// codeStoreFrame refuses those as blanks, while unitCodeProblem reports them as control characters
// before it gets here.
bool hasOuterBlanks(const QString& text) {
    return !text.isEmpty() && (text.front().isSpace() || text.back().isSpace());
}
}  // namespace

bool codeEntryComplete(const QString& text) { return characterCount(text) == kCodeLength; }

std::optional<Bytes> codeStoreFrame(const QString& text) {
    if (characterCount(text) != kCodeLength || hasOuterBlanks(text)) return std::nullopt;
    std::array<std::uint8_t, kCodeLength> codes{};
    for (int k = 0; k < kCodeLength; ++k) {
        const char16_t c = text.at(k).unicode();
        // A character above 0xFF has no single byte. This also catches surrogate halves, so a text
        // holding a character beyond the BMP never yields a frame.
        if (c > 0xFF) return std::nullopt;
        codes[k] = static_cast<std::uint8_t>(c);
    }
    return frames::codeStore(codes);
}

std::optional<CodeProblem> unitCodeProblem(const QString& text) {
    // The first fault wins, in this order: length, then each character from left to right, then
    // outer blanks.
    if (characterCount(text) != kCodeLength) return CodeProblem{CodeFault::Length};
    // A tab or NEL at either end counts as a control character, not as a blank.
    for (int k = 0; k < kCodeLength; ++k) {
        const char16_t c = text.at(k).unicode();
        if (isControlCharacter(c)) return CodeProblem{CodeFault::ControlCharacter, c, k + 1};
        if (c > 0xFF) return CodeProblem{CodeFault::NotLatin1, c, k + 1};
    }
    if (hasOuterBlanks(text)) return CodeProblem{CodeFault::OuterBlank};
    return std::nullopt;
}

bool isUnitCode(const QString& text) { return !unitCodeProblem(text).has_value(); }

ExchangeOutcome sendCodeStore(Session& session, Bytes frame) {
    session.events.exchangeStarted(Exchange::CodeStore);
    ExchangeOutcome outcome = runPolledExchange(
        session, frame, {.waitAfterSend = kWaitAfterSend, .noSendAfter = kNoSendAfter});
    session.events.exchangeEnded(Exchange::CodeStore, outcome);
    return outcome;
}

void commandLineChanged(Session& session, const QString& text) {
    // An incomplete entry returns without commandLineDone, so the line keeps its text until the
    // ninth character arrives.
    if (!codeEntryComplete(text)) return;
    if (auto frame = codeStoreFrame(text)) {
        sendCodeStore(session, *frame);
    } else if (!hasOuterBlanks(text)) {
        // A character with no single-byte code cannot be sent.
        session.events.codeUnsendable();
    }
    session.events.commandLineDone();
}

}  // namespace kivo
