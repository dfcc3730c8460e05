// The command line's words: options, port names (devices, socket://, usb:), commands and their
// arguments. Words are separated by NUL bytes; the parser opens nothing.
#include <QStringList>

#include "FuzzSupport.h"
#include "cli/Arguments.h"

using namespace kivo;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    QStringList words;
    const char* chars = reinterpret_cast<const char*>(data);
    std::size_t start = 0;
    for (std::size_t i = 0; i <= size; ++i)
        if (i == size || data[i] == 0) {
            words << QString::fromUtf8(chars + start, static_cast<qsizetype>(i - start));
            start = i + 1;
        }
    const auto parsed = cli::parseArguments(words);
    if (const auto* refusal = std::get_if<cli::Refusal>(&parsed)) {
        FUZZ_CHECK(refusal->verdict == Verdict::BadArgument, "every refusal is a bad argument");
        FUZZ_CHECK(exitStatus(refusal->verdict) == 2, "every refusal exits 2");
        FUZZ_CHECK(!refusal->text.isEmpty(), "every refusal says why");
        return 0;
    }
    // What is accepted, the printer writes back as words that parse to the same.
    const cli::Invocation& first = std::get<cli::Invocation>(parsed);
    const QStringList printed = cli::printArguments(first);
    const auto again = cli::parseArguments(printed);
    FUZZ_CHECK(std::holds_alternative<cli::Invocation>(again), "the printed words parse");
    const cli::Invocation& second = std::get<cli::Invocation>(again);
    FUZZ_CHECK(second.kind == first.kind && second.command == first.command &&
                   second.options == first.options && second.args == first.args,
               "the printed words parse to the same");
    FUZZ_CHECK(cli::printArguments(second) == printed, "printing is stable");
    for (const QString& port : first.options.ports)
        FUZZ_CHECK(cli::portNameProblem(port).isEmpty(), "accepted port names are port names");
    return 0;
}
