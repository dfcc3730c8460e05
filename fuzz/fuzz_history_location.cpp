// Where the history is kept, as --history or KIVO_HISTORY gives it: what is taken is shown in a
// form that reads back as the same place; a refusal always says why and never repeats a
// password written as user:password@.
#include <QRegularExpression>

#include "FuzzSupport.h"
#include "history/History.h"

using namespace kivo;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString text =
        QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const history::LocationParse first = history::parseLocation(text);
    if (!first.location) {
        FUZZ_CHECK(!first.problem.isEmpty(), "every refusal says why");
        // USER:PASSWORD@ written plainly (no /?#@ in the user, no ?#@ in the password), the
        // password long enough, and found nowhere else in the text, to be told apart.
        static const QRegularExpression url(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*://"));
        const QRegularExpressionMatch scheme = url.match(text);
        const qsizetype start = scheme.hasMatch() ? scheme.capturedLength() : -1;
        const qsizetype at = text.lastIndexOf(QLatin1Char('@'));
        const qsizetype split = start > 0 ? text.indexOf(QLatin1Char(':'), start) : -1;
        static const QRegularExpression plainUser(QStringLiteral("^[^/?#@]*$"));
        static const QRegularExpression plainPassword(QStringLiteral("^[^?#@]{8,}$"));
        if (split > 0 && split < at) {
            const QString user = text.mid(start, split - start);
            const QString password = text.mid(split + 1, at - split - 1);
            const QString elsewhere = text.left(split) + text.mid(at);
            if (plainUser.match(user).hasMatch() && plainPassword.match(password).hasMatch() &&
                !elsewhere.contains(password))
                FUZZ_CHECK(!first.problem.section(QLatin1String(": give the password"), 0, 0)
                                .contains(password),
                           "a password is never repeated");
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
