/*
 * Sends a configuration to each port. parse turns the options into optional overrides. check loads
 * any --profile file once, before any port is opened. profileOf lays the overrides over that
 * profile or over the tool's start values. run sends the result and, with --verify, reads it back
 * and compares the bytes. print writes the arguments back as command-line words in a fixed order.
 */
#include "cli/Arguments.h"
#include "cli/Words.h"
#include "cli/commands/Commands.h"
#include "cli/commands/ConfigWords.h"
#include "configuration/ConfigurationCore.h"
#include "operations/Operations.h"
#include "operations/Profile.h"
#include "operations/VisitWords.h"
#include "station/Station.h"
#include "verdict/Verdicts.h"
#include "words/Vocabulary.h"

namespace kivo::cli {

namespace {
// Each optional setting left empty means it was not given, so the profile's or the start value
// stays.
struct ConfigSendArgs final : ArgsOf<ConfigSendArgs> {
    std::optional<int> interface;                    // 1 to 11
    std::optional<int> ppd;                          // 0 to 127
    std::optional<int> pulse, bezel, security, way;  // index of the word in its choice
    // One flag per bill, with bill N at index N-1.
    std::optional<std::array<bool, 12>> bills;
    QString profile;  // the profile the options above override; empty: none
    bool verify = false;
    // The profile as the check read it, so that every port sends the same.
    std::shared_ptr<const visit::Profile> loaded;

    QStringList print() const override;
    std::optional<Refusal> check() override;
    // The profile, when given, is declared as the command's only input file.
    QStringList inputs() const override {
        return profile.isEmpty() ? QStringList{} : QStringList{profile};
    }
    // loaded is left out, so arguments compare equal whether or not check has loaded the profile
    // yet.
    bool operator==(const ConfigSendArgs& o) const {
        return interface == o.interface && ppd == o.ppd && pulse == o.pulse && bezel == o.bezel &&
               security == o.security && way == o.way && bills == o.bills && profile == o.profile &&
               verify == o.verify;
    }
};

const char* const kBillsExpected =
    "--bills takes bill numbers 1 to 12 separated by commas (e.g. 1,2,5), all or none, not ";

// "all" sets every flag and "none" none. Otherwise each comma-separated part must be a whole
// number from 1 to config::kBills, and a bill given twice fails. For example, "1,2,5" sets indices
// 0, 1 and 4, while "1,1" returns nullopt.
std::optional<std::array<bool, 12>> billList(const QString& text) {
    std::array<bool, 12> bills{};
    if (text == QLatin1String("all")) bills.fill(true);
    if (text == QLatin1String("all") || text == QLatin1String("none")) return bills;
    for (const QString& part : text.split(QLatin1Char(','))) {
        const std::optional<int> b = wholeNumber(part, 1, config::kBills);
        // A flag already set means the number repeats, which refuses the whole list.
        if (!b || bills[static_cast<std::size_t>(*b - 1)]) return std::nullopt;
        bills[static_cast<std::size_t>(*b - 1)] = true;
    }
    return bills;
}

std::optional<Refusal> parse(const QStringList& words, ParsedArgs& args) {
    Words w;
    if (auto r = sortWords(words, "config send",
                           {{"--interface", true},
                            {"--ppd", true},
                            {"--pulse", true},
                            {"--bezel", true},
                            {"--security", true},
                            {"--way", true},
                            {"--bills", true},
                            {"--profile", true},
                            {"--verify", false}},
                           w))
        return r;
    if (!w.positional.isEmpty())
        return Refusal{"config send takes options only, not " + quoted(w.positional.front())};
    ConfigSendArgs a;
    if (w.options.count(QStringLiteral("--interface"))) {
        const QString v = w.options[QStringLiteral("--interface")];
        // The range ends at config::kInterfaceCount, which the message gives as 11.
        a.interface = wholeNumber(v, 1, config::kInterfaceCount);
        if (!a.interface)
            return Refusal{"--interface takes a whole number from 1 to 11, not " + quoted(v)};
    }
    if (w.options.count(QStringLiteral("--ppd"))) {
        const QString v = w.options[QStringLiteral("--ppd")];
        a.ppd = wholeNumber(v, 0, config::kMaxPPD);
        if (!a.ppd) return Refusal{"--ppd takes a whole number from 0 to 127, not " + quoted(v)};
    }
    // The pointers follow kChoices' order (pulse, bezel, security, way), so index i writes the
    // setting that kChoices[i] describes.
    std::array<std::optional<int>*, 4> into{&a.pulse, &a.bezel, &a.security, &a.way};
    for (std::size_t i = 0; i < kChoices.size(); ++i) {
        const QString option = QLatin1String(kChoices[i].option);
        if (!w.options.count(option)) continue;
        const QString v = w.options[option];
        for (int k = 0; k < 2; ++k)
            if (v == QLatin1String(kChoices[i].words[static_cast<std::size_t>(k)])) *into[i] = k;
        // Neither word matched, so the setting is still empty and the value is refused.
        if (!*into[i])
            return Refusal{QStringLiteral("%1 takes %2 or %3, not %4")
                               .arg(option, QLatin1String(kChoices[i].words[0]),
                                    QLatin1String(kChoices[i].words[1]), quoted(v))};
    }
    if (w.options.count(QStringLiteral("--bills"))) {
        const QString v = w.options[QStringLiteral("--bills")];
        a.bills = billList(v);
        if (!a.bills) return Refusal{kBillsExpected + quoted(v)};
    }
    if (w.options.count(QStringLiteral("--profile"))) {
        a.profile = w.options[QStringLiteral("--profile")];
        // A name that is empty or begins with '-' is refused, so an option cannot be taken for the
        // file.
        if (a.profile.isEmpty() || a.profile.startsWith(QLatin1Char('-')))
            return Refusal{"--profile takes a file name, not " + quoted(a.profile)};
    }
    a.verify = w.options.count(QStringLiteral("--verify")) > 0;
    args = a;
    return std::nullopt;
}

// Writes the settings in a fixed order, each only when given, using the same words parse accepts.
QStringList ConfigSendArgs::print() const {
    const auto& a = *this;
    QStringList out;
    if (a.interface) out << QStringLiteral("--interface") << QString::number(*a.interface);
    if (a.ppd) out << QStringLiteral("--ppd") << QString::number(*a.ppd);
    const std::array<const std::optional<int>*, 4> values{&a.pulse, &a.bezel, &a.security, &a.way};
    for (std::size_t i = 0; i < kChoices.size(); ++i)
        if (*values[i])
            out << QLatin1String(kChoices[i].option)
                << QLatin1String(kChoices[i].words[static_cast<std::size_t>(**values[i])]);
    if (a.bills) {
        QStringList numbers;
        for (int b = 0; b < config::kBills; ++b)
            if ((*a.bills)[static_cast<std::size_t>(b)]) numbers << QString::number(b + 1);
        out << QStringLiteral("--bills")
            << (numbers.size() == config::kBills ? QStringLiteral("all")
                : numbers.isEmpty()              ? QStringLiteral("none")
                                                 : numbers.join(QLatin1Char(',')));
    }
    if (!a.profile.isEmpty()) out << QStringLiteral("--profile") << a.profile;
    if (a.verify) out << QStringLiteral("--verify");
    return out;
}

// The profile is read and judged before any port is opened; a fault names its key.
std::optional<Refusal> ConfigSendArgs::check() {
    auto& a = *this;
    // Without --profile there is nothing to load, and loaded stays null.
    if (a.profile.isEmpty()) return std::nullopt;
    const visit::ProfileParse parsed = visit::loadProfile(a.profile);
    if (!parsed)  // a whole file's problem names the file itself
        return Refusal{parsed.problem.key.isEmpty()
                           ? "--profile: " + parsed.problem.text()
                           : "--profile " + a.profile + ": " + parsed.problem.text()};
    // The parsed profile is copied once into shared ownership; profileOf then starts from this
    // copy on every port.
    a.loaded = std::make_shared<const visit::Profile>(*parsed.profile);
    return std::nullopt;
}

// What is sent: the loaded profile, else the tool's start values as a fresh window would send
// them, with the options given beside it in their place.
visit::Profile profileOf(const ConfigSendArgs& a) {
    // Without a profile, the base is a default WorkingState with a default panel's bills.
    visit::Profile p =
        a.loaded ? *a.loaded : visit::profileFromState(WorkingState{}, config::PanelView{}.bills);
    // The casts fit, since parse limits the interface to 1–11, ppd to 0–127 and each choice to 0
    // or 1.
    if (a.interface) p.hostInterface = static_cast<std::uint8_t>(*a.interface);
    if (a.ppd) p.pulsesPerDollar = static_cast<std::uint8_t>(*a.ppd);
    if (a.pulse) p.slowPulse = static_cast<std::uint8_t>(*a.pulse);
    if (a.bezel) p.steadyBezel = static_cast<std::uint8_t>(*a.bezel);
    if (a.security) p.highSecurity = static_cast<std::uint8_t>(*a.security);
    if (a.way) p.oneWay = static_cast<std::uint8_t>(*a.way);
    if (a.bills) p.bills = *a.bills;
    return p;
}

// Reads the configuration back and compares the six bytes with those sent.
Result verified(PortContext& c, const config::ConfigBytes& sent) {
    c.enterStep(words::actionPlace(words::ActionPlace::ConfigurationReadBack));
    const operation::VerifyResult check =
        operation::verifyReadBack(sent, operation::readConfiguration(c.station));
    Result r = resultOf(c, "config send", check.verdict, check.reason);
    r.data = check.toJson();
    return r;
}

Result run(PortContext& c, const Args& args) {
    const auto& a = args.as<ConfigSendArgs>();
    c.enterStep(words::actionPlace(words::ActionPlace::ConfigurationSend));
    const visit::Profile profile = profileOf(a);
    const operation::ConfigSendResult send = operation::sendConfiguration(c.station, profile);
    // The read-back is done only when --verify is given and the send succeeded; otherwise the
    // send's own result is returned.
    if (!a.verify || send.verdict != Verdict::Ok) {
        Result r = resultOf(c, "config send", send.verdict, send.reason);
        r.data = send.toJson();
        return r;
    }
    // The bytes compared are those the same profile produces, so the comparison matches what was
    // sent.
    return verified(c, visit::wireBytes(profile));
}
}  // namespace

Command configSendCommand() {
    return {.name = "config send",
            .usage =
                "[--interface N] [--ppd N] [--pulse fast|slow] [--bezel flashing|on] "
                "[--security low|high] [--way all|one] [--bills LIST|all|none] [--profile FILE] "
                "[--verify]",
            .help =
                "settings not given keep the tool's start values (interface 1, ppd 1, fast,\n"
                "flashing, low, all, every bill); N whole numbers (interface 1-11, ppd "
                "0-127);\nLIST is bill numbers 1-12 once each, e.g. 1,2,5. --profile FILE "
                "sends a profile\n(config read --save), the options given beside it replace "
                "its keys; --verify\nreads the configuration back and compares its six bytes "
                "(outcome check-failed,\nexit 6, when they differ)",
            .parse = parse,
            .run = run,
            .describe = [](const Result&) { return kConfigSentText; },
            .flags = kOnPorts};
}

}  // namespace kivo::cli
