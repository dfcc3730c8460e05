#pragma once
#include <QString>
#include <optional>

#include "protocol/Outcome.h"
#include "protocol/Session.h"

namespace kivo {

constexpr int kCodeLength = 9;

// An entry is taken when it holds exactly nine characters (a scanner types one at a time).
bool codeEntryComplete(const QString& text);

// The code store frame for a nine-character entry; nothing for any other text, for an entry
// with leading or trailing blanks, or one with a character outside Latin-1.
std::optional<Bytes> codeStoreFrame(const QString& text);

// C0 (0x00 to 0x1F), DEL (0x7F) and C1 (0x80 to 0x9F): never stored, never shown raw.
constexpr bool isControlCharacter(char16_t c) { return c < 0x20 || (c >= 0x7F && c < 0xA0); }

// Why a text is not a unit's code, as a value.
enum class CodeFault { Length, OuterBlank, NotLatin1, ControlCharacter };
struct CodeProblem {
    CodeFault fault = CodeFault::Length;
    char16_t character = 0;  // the control character, or the one outside Latin-1
    int position = 0;        // its place in the code, from 1
};
// The rule for a unit's code wherever one is given (command line, procedure run, production
// scan): what a code store frame carries, and no control character (C0, DEL or C1), which the
// acceptor would keep unseen. Nothing when the text is a unit's code. The bench window's command
// line sends what codeStoreFrame takes, as it always has.
std::optional<CodeProblem> unitCodeProblem(const QString& text);
bool isUnitCode(const QString& text);

// Sends a code store frame (Scoot): up to two writes 6 s apart, told as Exchange::CodeStore.
ExchangeOutcome sendCodeStore(Session& session, Bytes frame);

// Runs on every change of the command line text. At exactly nine characters the code is sent
// and the command line emptied.
void commandLineChanged(Session& session, const QString& text);

}  // namespace kivo
