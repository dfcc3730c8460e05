// The profile reader: any text as a profile file. A refusal says why and gives nothing; a
// profile read is written back as a text that reads to the same profile, and that text is the
// input's object itself (its bills in ascending order).
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "FuzzCheck.h"
#include "operations/Profile.h"

using namespace kivo;
using namespace kivo::visit;

namespace {
// Whether two JSON values are the same value: numbers by their value (1, 1.0 and 1e0 alike).
bool sameValue(const QJsonValue& a, const QJsonValue& b) {
    if (a.isDouble() && b.isDouble()) return a.toDouble() == b.toDouble();
    return a == b;
}

std::vector<double> numbersOf(const QJsonArray& array) {
    std::vector<double> numbers;
    for (const QJsonValue v : array) numbers.push_back(v.toDouble());
    return numbers;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray text(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const ProfileParse parse = profileFromText(text);
    if (!parse) {
        FUZZ_CHECK(!parse.problem.message.isEmpty(), "every refusal says why");
        FUZZ_CHECK(!parse.problem.text().isEmpty(), "every refusal has a text");
        FUZZ_CHECK(parse.problem.key.isEmpty() ||
                       parse.problem.text().startsWith(parse.problem.key + QStringLiteral(": ")),
                   "a refusal names its key first");
        return 0;
    }
    const Profile& profile = *parse.profile;
    FUZZ_CHECK(profile.hostInterface >= 1 && profile.hostInterface <= config::kInterfaceCount,
               "interface in range");
    FUZZ_CHECK(profile.pulsesPerDollar <= config::kMaxPPD, "pulses per dollar in range");
    FUZZ_CHECK(profile.slowPulse <= 1 && profile.steadyBezel <= 1 && profile.highSecurity <= 1 &&
                   profile.oneWay <= 1,
               "every choice is 0 or 1");

    // What was read is a JSON object of exactly the written keys and values.
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(text, &error);
    FUZZ_CHECK(error.error == QJsonParseError::NoError && doc.isObject(),
               "only a JSON object is read");
    const QJsonObject given = doc.object();
    const QJsonObject written = toJson(profile);
    FUZZ_CHECK(given.keys() == written.keys(), "exactly the profile's keys");
    const QString billsKey = QStringLiteral("bills");
    for (const QString& key : written.keys()) {
        if (key == billsKey) continue;  // below
        FUZZ_CHECK(sameValue(given[key], written[key]), "every value is written as it was read");
    }
    std::vector<double> bills = numbersOf(given[billsKey].toArray());
    std::sort(bills.begin(), bills.end());
    FUZZ_CHECK(bills == numbersOf(written[billsKey].toArray()),
               "the bills are written as read, in ascending order");

    // The written text reads back to the same profile and writes the same text again.
    const QByteArray printed = toText(profile);
    const ProfileParse again = profileFromText(printed);
    FUZZ_CHECK(again && *again.profile == profile, "the written text reads to the same profile");
    FUZZ_CHECK(toText(*again.profile) == printed, "writing is stable");
    return 0;
}
