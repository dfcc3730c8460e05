/*
 * Stores a nine-character unit code on each port. parse checks the code with unitCodeProblem
 * before any port is used, print writes it back as command-line words, and run passes it to
 * operation::storeCode and makes the result's figures from what comes back.
 */
#include "cli/Arguments.h"
#include "cli/Words.h"
#include "cli/commands/Commands.h"
#include "operations/Operations.h"
#include "operations/VisitWords.h"
#include "protocol/CodeEntry.h"
#include "verdict/Verdicts.h"
#include "words/Vocabulary.h"

namespace kivo::cli {

namespace {
struct CodeArgs final : ArgsOf<CodeArgs> {
    QString code;
    QStringList print() const override;
    bool operator==(const CodeArgs&) const = default;
};

std::optional<Refusal> parse(const QStringList& words, ParsedArgs& args) {
    Words w;
    if (auto r = sortWords(words, "code", {}, w)) return r;
    if (w.positional.size() != 1)
        return Refusal{QStringLiteral("code takes one code of nine characters")};
    const QString v = w.positional.front();
    // A control character gets the detailed reason that names the fault; every other fault shares
    // one general refusal quoting the word.
    if (const auto problem = unitCodeProblem(v)) {
        if (problem->fault == CodeFault::ControlCharacter)
            return Refusal{visit::unitCodeReason(v, *problem)};
        return Refusal{"code takes nine Latin-1 characters without outer blanks, not " + quoted(v)};
    }
    CodeArgs a;
    a.code = v;
    args = a;
    return std::nullopt;
}

QStringList CodeArgs::print() const {
    // A code that begins like an option is written after "--".
    if (code.startsWith(QLatin1Char('-'))) return {QStringLiteral("--"), code};
    return {code};
}

Result run(PortContext& c, const Args& args) {
    // The step is entered before the exchange, so a run stopped during the store is reported at
    // this place.
    c.enterStep(words::actionPlace(words::ActionPlace::CodeStore));
    const operation::CodeResult stored = operation::storeCode(c.station, args.as<CodeArgs>().code);
    Result r = resultOf(c, "code", stored.verdict, stored.reason);
    // The figures are the store result's own JSON, replacing anything resultOf set.
    r.data = stored.toJson();
    return r;
}
}  // namespace

// On success the line always reads kCodeStoredText, whatever the figures hold.
Command codeCommand() {
    return {.name = "code",
            .usage = "CODE",
            .help = "store a code: nine Latin-1 characters without outer blanks",
            .parse = parse,
            .run = run,
            .describe = [](const Result&) { return kCodeStoredText; },
            .flags = kOnPorts};
}

}  // namespace kivo::cli
