/*
 * Reads, writes, checks and converts the settings profile, a JSON object with exactly seven keys.
 * The four two-word settings come from one table that holds the key, the two words and pointers to
 * the matching Profile and ProfileOverrides fields. Parsing, writing, overrides and applying all
 * loop over that table instead of naming each setting. Parsing stops at the first problem and
 * returns its key and message; command-line overrides use the same ranges and words. The remaining
 * functions move a profile to and from the working state, the panel view, a reading and the six
 * wire bytes.
 */
#include "operations/Profile.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <cmath>

#include "files/Files.h"
#include "operations/ProfileWords.h"
#include "protocol/CodeEntry.h"
#include "words/FieldWords.h"
#include "words/Vocabulary.h"

namespace kivo::visit {

namespace {

const QString kInterfaceKey = QStringLiteral("interface");
const QString kPpdKey = QStringLiteral("ppd");
// The key text comes from the same words table that names the setting elsewhere, so it is spelled
// the same everywhere.
const QString kPulseKey = QLatin1String(words::settingChoices(words::SettingName::PulseSpeed).key);
const QString kBezelKey = QLatin1String(words::settingChoices(words::SettingName::Bezel).key);
const QString kSecurityKey = QLatin1String(words::settingChoices(words::SettingName::Security).key);
const QString kWayKey = QLatin1String(words::settingChoices(words::SettingName::Way).key);
const QString kBillsKey = QStringLiteral("bills");

// The two words of a setting whose variable is 0 or 1, in that order.
struct Choice {
    // A reference to the key strings above, which must be defined before kChoices in this file for
    // the reference to be valid at initialization.
    const QString& key;
    const char* zero;
    const char* one;
    // A pointer to the member of Profile that holds this setting as 0 or 1.
    std::uint8_t Profile::*field;
    // A pointer to the matching optional member of ProfileOverrides, unset when the setting is not
    // overridden.
    std::optional<std::uint8_t> ProfileOverrides::*override;
};
constexpr const char* choiceWord(words::SettingName setting, int value) {
    // value indexes the setting's words: 0 gives the first word, 1 the second.
    return words::settingChoices(setting).words[static_cast<std::size_t>(value)];
}
// Row order is the order in which choices are parsed, so it decides which bad choice is reported
// first.
const Choice kChoices[] = {
    {kPulseKey, choiceWord(words::SettingName::PulseSpeed, 0),
     choiceWord(words::SettingName::PulseSpeed, 1), &Profile::slowPulse,
     &ProfileOverrides::slowPulse},
    {kBezelKey, choiceWord(words::SettingName::Bezel, 0), choiceWord(words::SettingName::Bezel, 1),
     &Profile::steadyBezel, &ProfileOverrides::steadyBezel},
    {kSecurityKey, choiceWord(words::SettingName::Security, 0),
     choiceWord(words::SettingName::Security, 1), &Profile::highSecurity,
     &ProfileOverrides::highSecurity},
    {kWayKey, choiceWord(words::SettingName::Way, 0), choiceWord(words::SettingName::Way, 1),
     &Profile::oneWay, &ProfileOverrides::oneWay},
};

// A whole number within [low, high], or nothing.
std::optional<int> wholeNumber(const QJsonValue& v, int low, int high) {
    // Strings, booleans, null, arrays and objects are refused.
    if (!v.isDouble()) return std::nullopt;
    const double d = v.toDouble();
    // Fractions and values out of range are refused. For example, 2.5, or 0 when low is 1.
    if (d != std::floor(d) || d < low || d > high) return std::nullopt;
    return static_cast<int>(d);
}

std::optional<int> wholeNumber(const QString& text, int low, int high) {
    bool ok = false;
    // Surrounding spaces are allowed, so " 3 " gives 3, but "3.0" fails toInt.
    const int n = text.trimmed().toInt(&ok);
    if (!ok || n < low || n > high) return std::nullopt;
    return n;
}

// A number written with a fraction or an exponent where a whole one is expected: "6.0", "1e1".
bool wholeButNotWrittenSo(const QJsonValue& v, const QString& written) {
    // An empty spelling means the number was written as a plain integer. Otherwise a whole value
    // such as 6 written "6.0" is refused before its range is checked.
    return !written.isEmpty() && v.isDouble() && v.toDouble() == std::floor(v.toDouble());
}

QString rangeText(int low, int high, const QString& given) {
    return words::numberRangeText(true, low, high, given);
}

QString choiceText(const Choice& c, const QString& given) {
    return twoChoicesText(c.zero, c.one, given);
}

// Bill numbers into ticks; a problem (without the key) when one is not a bill or repeats.
std::optional<QString> addBill(config::BillTicks& ticks, std::optional<int> bill,
                               const QString& given) {
    if (!bill) return notABillText(given, config::kBills);
    // Bills are 1-based and the ticks 0-based. wholeNumber bounds the bill to [1, kBills], so the
    // index is always valid.
    if (ticks[static_cast<std::size_t>(*bill - 1)]) return billTwiceText(*bill);
    ticks[static_cast<std::size_t>(*bill - 1)] = true;
    return std::nullopt;
}

// QJsonDocument escapes C0 in what it writes but leaves DEL and C1 as they are, only ever inside a
// string, where their escapes are as valid.
QString controlsEscaped(const QString& json) {
    QString out;
    out.reserve(json.size());
    for (const QChar c : json) {
        const char16_t u = c.unicode();
        if (isControlCharacter(u))
            out += QStringLiteral("\\u%1").arg(static_cast<int>(u), 4, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out;
}

// A parse that carries no profile, only the key and message of its problem.
ProfileParse refused(const QString& key, const QString& message) {
    return {.profile = std::nullopt, .problem = {key, message}};
}

}  // namespace

// Renders a value the way it would appear in JSON, for quoting in problem messages.
QString jsonValueText(const QJsonValue& v) {
    if (v.isString()) return jsonQuoted(v.toString());
    if (v.isArray())
        return controlsEscaped(
            QString::fromUtf8(QJsonDocument(v.toArray()).toJson(QJsonDocument::Compact)));
    if (v.isObject())
        return controlsEscaped(
            QString::fromUtf8(QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact)));
    if (v.isBool()) return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    if (v.isNull()) return QStringLiteral("null");
    // 17 significant digits let any double come back exactly, so 0.1 shows as 0.10000000000000001.
    return QString::number(v.toDouble(), 'g', 17);
}

const QStringList& profileKeys() {
    // A function-local static, built on first use after the key strings exist.
    static const QStringList keys{kInterfaceKey, kPpdKey, kPulseKey, kBezelKey,
                                  kSecurityKey,  kWayKey, kBillsKey};
    return keys;
}

// An empty key marks a problem with the whole document, shown as the message alone.
QString ProfileProblem::text() const { return key.isEmpty() ? message : key + ": " + message; }

ProfileParse profileFromJson(const QJsonObject& object, const JsonNumberSpellings& numbers,
                             const QString& at) {
    // Unknown keys are reported before missing ones, with the key escaped for the message.
    for (auto it = object.begin(); it != object.end(); ++it)
        if (!profileKeys().contains(it.key()))
            return refused(jsonEscaped(it.key()), words::unknownKeyText());
    // Missing keys are reported in profileKeys order.
    for (const QString& key : profileKeys())
        if (!object.contains(key)) return refused(key, words::missingText());
    // How a number at this key (or index of it) was written, when with a fraction or exponent.
    const auto written = [&](const QString& path) {
        // Looks the spelling up by the path of this key under at, so nested profiles find their
        // own numbers.
        return numbers.fractionAt(jsonKeyPath(at, path));
    };

    Profile p;
    const QJsonValue interface = object[kInterfaceKey];
    if (wholeButNotWrittenSo(interface, written(kInterfaceKey)))
        return refused(kInterfaceKey, words::writtenWholeText(written(kInterfaceKey)));
    // The interface is 1-based, from 1 to kInterfaceCount.
    const auto option = wholeNumber(interface, 1, config::kInterfaceCount);
    if (!option)
        return refused(kInterfaceKey,
                       rangeText(1, config::kInterfaceCount, jsonValueText(interface)));
    p.hostInterface = static_cast<std::uint8_t>(*option);

    const QJsonValue ppd = object[kPpdKey];
    if (wholeButNotWrittenSo(ppd, written(kPpdKey)))
        return refused(kPpdKey, words::writtenWholeText(written(kPpdKey)));
    const auto pulses = wholeNumber(ppd, 0, config::kMaxPPD);
    if (!pulses) return refused(kPpdKey, rangeText(0, config::kMaxPPD, jsonValueText(ppd)));
    p.pulsesPerDollar = static_cast<std::uint8_t>(*pulses);

    for (const Choice& c : kChoices) {
        const QJsonValue v = object[c.key];
        // Only the exact strings match; a number or any other word is refused with both allowed
        // words.
        if (v == QJsonValue(QLatin1String(c.zero)))
            p.*c.field = 0;
        else if (v == QJsonValue(QLatin1String(c.one)))
            p.*c.field = 1;
        else
            return refused(c.key, choiceText(c, jsonValueText(v)));
    }

    const QJsonValue bills = object[kBillsKey];
    // Must be a list, even for no bills; an empty list leaves every bill off.
    if (!bills.isArray())
        return refused(kBillsKey, billListText(config::kBills, jsonValueText(bills)));
    // Cleared first, so only listed bills are on.
    p.bills.fill(false);
    const QJsonArray list = bills.toArray();
    // Each element is checked for its spelling, then its range, then repeats. For example, [3, 3]
    // is refused at the second 3.
    for (qsizetype k = 0; k < list.size(); ++k) {
        const QJsonValue b = list[k];
        const QString bill = written(jsonIndexPath(kBillsKey, k));
        if (wholeButNotWrittenSo(b, bill)) return refused(kBillsKey, words::writtenWholeText(bill));
        if (const auto problem =
                addBill(p.bills, wholeNumber(b, 1, config::kBills), jsonValueText(b)))
            return refused(kBillsKey, *problem);
    }
    return {.profile = p, .problem = {}};
}

ProfileParse profileFromText(const QByteArray& text) {
    const StrictJson read = readStrictJson(text);
    // File-level problems carry no key.
    if (!read) return refused({}, read.problem);
    if (!read.document.isObject()) return refused({}, words::notAnObjectText());
    return profileFromJson(read.document.object(), read.numbers);
}

ProfileParse loadProfile(const QString& path) {
    const files::SmallRead read = files::readSmallFile(path);
    if (!read) return refused({}, words::cannotReadText(path, read.problem));
    ProfileParse parse = profileFromText(*read.bytes);
    // Only key-less problems get the path prefixed, e.g. "path: " followed by the message. Key
    // problems read key: message.
    if (!parse && parse.problem.key.isEmpty())
        parse.problem.message = path + ": " + parse.problem.message;
    return parse;
}

QJsonObject toJson(const Profile& profile) {
    QJsonObject o;
    o[kInterfaceKey] = profile.hostInterface;
    o[kPpdKey] = profile.pulsesPerDollar;
    for (const Choice& c : kChoices)
        o[c.key] = QLatin1String(profile.*c.field == 0 ? c.zero : c.one);
    QJsonArray bills;
    for (int b = 0; b < config::kBills; ++b)
        if (profile.bills[static_cast<std::size_t>(b)]) bills.append(b + 1);
    o[kBillsKey] = bills;
    return o;
}

QByteArray toText(const Profile& profile) {
    return QJsonDocument(toJson(profile)).toJson(QJsonDocument::Indented);
}

std::optional<QString> saveProfile(const QString& path, const Profile& profile) {
    return files::writeWhole(path, toText(profile));
}

bool ProfileOverrides::empty() const {
    return !hostInterface && !pulsesPerDollar && !slowPulse && !steadyBezel && !highSecurity &&
           !oneWay && !bills;
}

// The profile is taken by value. Each override that is set replaces its field, and the rest stay.
Profile applied(Profile profile, const ProfileOverrides& overrides) {
    if (overrides.hostInterface) profile.hostInterface = *overrides.hostInterface;
    if (overrides.pulsesPerDollar) profile.pulsesPerDollar = *overrides.pulsesPerDollar;
    for (const Choice& c : kChoices)
        if (overrides.*c.override) profile.*c.field = *(overrides.*c.override);
    if (overrides.bills) profile.bills = *overrides.bills;
    return profile;
}

std::optional<ProfileProblem> setOverride(ProfileOverrides& overrides, const QString& key,
                                          const QString& text) {
    // The text is quoted in problem messages, as a JSON string would be.
    const QString given = QLatin1Char('"') + text + QLatin1Char('"');
    if (key == kInterfaceKey) {
        const auto n = wholeNumber(text, 1, config::kInterfaceCount);
        if (!n) return ProfileProblem{key, rangeText(1, config::kInterfaceCount, given)};
        overrides.hostInterface = static_cast<std::uint8_t>(*n);
        return std::nullopt;
    }
    if (key == kPpdKey) {
        const auto n = wholeNumber(text, 0, config::kMaxPPD);
        if (!n) return ProfileProblem{key, rangeText(0, config::kMaxPPD, given)};
        overrides.pulsesPerDollar = static_cast<std::uint8_t>(*n);
        return std::nullopt;
    }
    for (const Choice& c : kChoices) {
        if (key != c.key) continue;
        if (text == QLatin1String(c.zero))
            overrides.*c.override = 0;
        else if (text == QLatin1String(c.one))
            overrides.*c.override = 1;
        else
            return ProfileProblem{key, choiceText(c, given)};
        return std::nullopt;
    }
    if (key == kBillsKey) {
        config::BillTicks ticks{};
        // "all" and "none" are whole words; anything else is a comma list such as "1, 3". Empty
        // text splits into one empty part and is refused as not a bill.
        if (text == QLatin1String("all"))
            ticks.fill(true);
        else if (text != QLatin1String("none"))
            for (const QString& part : text.split(QLatin1Char(',')))
                if (const auto problem =
                        addBill(ticks, wholeNumber(part, 1, config::kBills), part.trimmed()))
                    return ProfileProblem{key, *problem};
        overrides.bills = ticks;
        return std::nullopt;
    }
    // Reached only by a key that matched none above.
    return ProfileProblem{key, words::unknownKeyText()};
}

config::PanelView panelView(const Profile& profile) {
    config::PanelView v;
    // The panel's option is zero-based: interface 1 is option 0.
    v.option = profile.hostInterface - 1;
    v.ppdText = QString::number(profile.pulsesPerDollar);
    v.bills = profile.bills;
    return v;
}

// The working state gets only six fields; bills are not part of it.
void applyToState(const Profile& profile, WorkingState& state) {
    state.hostInterface = profile.hostInterface;
    state.pulsesPerDollar = profile.pulsesPerDollar;
    state.slowPulse = profile.slowPulse;
    state.steadyBezel = profile.steadyBezel;
    state.highSecurity = profile.highSecurity;
    state.oneWay = profile.oneWay;
}

// The bills come separately because the working state holds none.
Profile profileFromState(const WorkingState& state, const config::BillTicks& bills) {
    Profile p;
    p.hostInterface = state.hostInterface;
    p.pulsesPerDollar = state.pulsesPerDollar;
    p.slowPulse = state.slowPulse;
    p.steadyBezel = state.steadyBezel;
    p.highSecurity = state.highSecurity;
    p.oneWay = state.oneWay;
    p.bills = bills;
    return p;
}

Profile profileFromReading(const config::Reading& reading, const WorkingState& before) {
    // Works on a copy, so the caller's state is left as it was.
    WorkingState after = before;
    config::applyReading(after, reading);
    return profileFromState(after, reading.bills);
}

config::Reading asReading(const Profile& profile) {
    config::Reading r;
    r.pulsesPerDollar = profile.pulsesPerDollar;
    r.slowPulse = profile.slowPulse;
    r.highSecurity = profile.highSecurity;
    r.oneWay = profile.oneWay;
    r.steadyBezel = profile.steadyBezel;
    r.hostInterface = profile.hostInterface;
    r.bills = profile.bills;
    // The wire bytes are computed from the profile, not read from a device.
    r.wire = wireBytes(profile);
    return r;
}

std::optional<Profile> profileFromPanel(const WorkingState& state, const config::PanelView& view) {
    const double pulses = config::pulsesFromText(view.ppdText);
    // The negated form also refuses a NaN result, since every comparison with NaN is false.
    if (!(pulses >= 0 && pulses <= config::kMaxPPD)) return std::nullopt;
    if (view.option < 0 || view.option >= config::kInterfaceCount) return std::nullopt;
    Profile p;
    p.hostInterface = static_cast<std::uint8_t>(view.option + 1);
    // Converting the double truncates toward zero, so 2.7 pulses becomes 2.
    p.pulsesPerDollar = static_cast<std::uint8_t>(pulses);
    p.slowPulse = state.slowPulse;
    p.steadyBezel = state.steadyBezel;
    p.highSecurity = state.highSecurity;
    p.oneWay = state.oneWay;
    p.bills = view.bills;
    return p;
}

config::ConfigBytes wireBytes(const Profile& profile) {
    WorkingState state;
    applyToState(profile, state);
    // A profile built by hand with pulses beyond 127 matches no configuration.
    return config::configurationBytes(state, panelView(profile)).value_or(config::ConfigBytes{});
}

bool sameOnWire(const Profile& sent, const config::Reading& readBack) {
    // Compares the six bytes, not the fields, so settings that differ but encode alike count as
    // the same.
    return wireBytes(sent) == readBack.wire;
}

}  // namespace kivo::visit
