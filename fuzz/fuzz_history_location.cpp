// Where the history is kept, as --history or KIVO_HISTORY gives it: what is taken is shown in a
// form that reads back as the same place; a refusal always says why and never repeats a
// password written as user:password@.
#include "FuzzSupport.h"
#include "history/History.h"

using namespace kivo;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString text =
        QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const history::LocationParse first = history::parseLocation(text);
    if (!first.location) {
        FUZZ_CHECK(!first.problem.isEmpty(), "every refusal says why");
        // A password long enough to tell apart from the rest of the address.
        const qsizetype colon = text.indexOf(QLatin1String("://"));
        const qsizetype at = text.lastIndexOf(QLatin1Char('@'));
        if (colon > 0 && at > colon) {
            const QString userInfo = text.mid(colon + 3, at - colon - 3);
            const qsizetype split = userInfo.indexOf(QLatin1Char(':'));
            const QString password = split >= 0 ? userInfo.mid(split + 1) : QString();
            if (password.size() >= 8 && !text.mid(at).contains(password))
                FUZZ_CHECK(!first.problem.contains(password), "a password is never repeated");
        }
        return 0;
    }
    const QString shown = first.location->text();
    const history::LocationParse again = history::parseLocation(shown);
    FUZZ_CHECK(again.location.has_value(), "what is shown is taken");
    FUZZ_CHECK(*again.location == *first.location, "what is shown is the same place");
    FUZZ_CHECK(again.location->text() == shown, "and is shown the same");
    return 0;
}
