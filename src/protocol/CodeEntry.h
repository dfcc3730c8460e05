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

// Sends a code store frame: up to two writes 6 s apart, told as Exchange::CodeStore.
ExchangeOutcome Scoot(Session& session, Bytes frame);

// Runs on every change of the command line text. At exactly nine characters the code is sent
// and the command line emptied.
void commandLineChanged(Session& session, const QString& text);

}  // namespace kivo
