// The history's address reader: any text as --history or KIVO_HISTORY. A refusal says why; an
// address read prints as a text that reads to the same place, and neither a print nor a refusal
// ever repeats a password written into the address.
#include <QByteArray>
#include <QString>
#include <cstddef>
#include <cstdint>

#include "FuzzCheck.h"
#include "history/History.h"

using namespace kivo;
using namespace kivo::history;

namespace {
// Where "SCHEME://USER:PASSWORD@HOST..." holds its password, as a URL reads it: the scheme is a
// letter then letters, digits, '+', '-' or '.'; the authority ends at the first '/', '?' or '#'
// after "://", its user part at the last '@' in it, and the password follows the user part's
// first ':'. Nothing when the text has no password there.
struct PasswordSpan {
    qsizetype from = 0;
    qsizetype length = 0;
};
std::optional<PasswordSpan> passwordIn(const QString& text) {
    const qsizetype marker = text.indexOf(QStringLiteral("://"));
    if (marker <= 0) return std::nullopt;
    for (qsizetype i = 0; i < marker; ++i) {
        const QChar c = text[i];
        const bool letter = (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
                            (c >= QLatin1Char('A') && c <= QLatin1Char('Z'));
        const bool other = (c >= QLatin1Char('0') && c <= QLatin1Char('9')) ||
                           c == QLatin1Char('+') || c == QLatin1Char('-') || c == QLatin1Char('.');
        if (!letter && (i == 0 || !other)) return std::nullopt;
    }
    const qsizetype start = marker + 3;
    qsizetype end = start;
    while (end < text.size() && text[end] != QLatin1Char('/') && text[end] != QLatin1Char('?') &&
           text[end] != QLatin1Char('#'))
        ++end;
    const qsizetype at = text.lastIndexOf(QLatin1Char('@'), end - 1);
    if (at < start) return std::nullopt;
    const qsizetype colon = text.indexOf(QLatin1Char(':'), start);
    if (colon < 0 || colon >= at || colon + 1 == at) return std::nullopt;
    return PasswordSpan{colon + 1, at - colon - 1};
}

// A word no part of the reader writes of its own, to stand for a password.
const QString kCanary = QStringLiteral("PwCanary7e3q");

bool samePlace(const Location& a, const Location& b) {
    return a.kind == b.kind && a.path == b.path && a.user == b.user && a.host == b.host &&
           a.port == b.port && a.database == b.database && a.spool == b.spool;
}

// What the reader says of an address: the place's text, or the refusal.
QString said(const LocationParse& parse) {
    return parse.location ? parse.location->text() : parse.problem;
}

void checkRead(const QString& text) {
    const LocationParse parse = parseLocation(text);
    if (!parse.location) {
        FUZZ_CHECK(!parse.problem.isEmpty(), "every refusal says why");
        return;
    }
    FUZZ_CHECK(parse.problem.isEmpty(), "an address read has no problem");
    const Location& place = *parse.location;
    const QString printed = place.text();
    FUZZ_CHECK(!printed.isEmpty(), "a place has a text");
    FUZZ_CHECK(!passwordIn(printed), "a printed address holds no password");
    if (place.kind == Location::Kind::PostgreSQL) {
        FUZZ_CHECK(!place.user.isEmpty() && !place.host.isEmpty() && !place.database.isEmpty(),
                   "a server address has a user, a host and a database");
        FUZZ_CHECK(place.port >= 0 && place.port <= 65535, "a port number");
    }
    const LocationParse again = parseLocation(printed);
    FUZZ_CHECK(again.location.has_value(), "the printed address reads");
    FUZZ_CHECK(samePlace(*again.location, place), "the printed address reads to the same place");
    FUZZ_CHECK(again.location->text() == printed, "printing is stable");
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString text =
        QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    checkRead(text);
    const auto password = passwordIn(text);
    if (!password) return 0;

    // The same address with the password written as a word found nowhere else: whatever the
    // reader says of it, the word is not in it.
    QString marked = text;
    marked.replace(password->from, password->length, kCanary);
    checkRead(marked);
    FUZZ_CHECK(!said(parseLocation(marked)).contains(kCanary),
               "neither a print nor a refusal repeats the password");
    // And as written: its "user:password@" never comes back.
    const QString userInfo = text.mid(0, password->from + password->length + 1);
    const QString written = userInfo.mid(userInfo.indexOf(QStringLiteral("://")) + 3);
    FUZZ_CHECK(!said(parseLocation(text)).contains(written),
               "the user part with its password is never repeated");
    return 0;
}
