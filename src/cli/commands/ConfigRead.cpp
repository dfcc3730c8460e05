/*
 * Reads the acceptor's configuration and, when asked, saves it as a profile file. parse accepts
 * only --save FILE. run reads the configuration, fills the figures and then writes the profile to
 * the per-port path in the context. describe makes one line from those figures.
 */
#include <QJsonArray>
#include <QJsonDocument>

#include "cli/Arguments.h"
#include "cli/Words.h"
#include "cli/commands/Commands.h"
#include "operations/Operations.h"
#include "operations/Profile.h"
#include "words/Vocabulary.h"

namespace kivo::cli {

namespace {
struct ConfigReadArgs final : ArgsOf<ConfigReadArgs> {
    QString save;  // the profile file to write; empty: none
    QStringList print() const override;
    // Declares --save as the command's output file; run writes to c.outputPath, not to save
    // directly.
    OutputFile output() const override { return {save, "--save", true}; }
    bool operator==(const ConfigReadArgs&) const = default;
};

std::optional<Refusal> parse(const QStringList& words, ParsedArgs& args) {
    Words w;
    if (auto r = sortWords(words, "config read", {{"--save", true}}, w)) return r;
    if (!w.positional.isEmpty())
        return Refusal{"config read takes --save FILE only, not " + quoted(w.positional.front())};
    ConfigReadArgs a;
    if (w.options.count(QStringLiteral("--save"))) {
        a.save = w.options[QStringLiteral("--save")];
        // A name that is empty or begins with '-' is refused, so an option cannot be taken for the
        // file.
        if (a.save.isEmpty() || a.save.startsWith(QLatin1Char('-')))
            return Refusal{"--save takes a file name, not " + quoted(a.save)};
    }
    args = a;
    return std::nullopt;
}

QStringList ConfigReadArgs::print() const {
    if (save.isEmpty()) return {};
    return {QStringLiteral("--save"), save};
}

Result run(PortContext& c, const Args&) {
    c.enterStep(words::actionPlace(words::ActionPlace::ConfigurationRead));
    const operation::ConfigReadResult read = operation::readConfiguration(c.station);
    Result r = resultOf(c, "config read", read.verdict, read.reason);
    r.data = read.toJson();
    // The profile is written whole or not at all; one that cannot be is named, the reading
    // stands.
    if (read.settings && !c.outputPath.isEmpty()) {
        if (const auto why = visit::saveProfile(c.outputPath, *read.settings))
            c.outputFailed("the profile " + c.outputPath, *why);
        else
            r.data[QStringLiteral("profile")] = c.outputPath;
    }
    return r;
}

QString describe(const Result& r) {
    // The figure counts from 1 and the name table from 0. For example, interface 3 looks up
    // interfaceName(2); when the name is empty, the number itself is shown.
    const int interface = r.data[QStringLiteral("interface")].toInt();
    const QString name = words::interfaceName(interface - 1);
    const QString caption = name.isEmpty() ? QString::number(interface) : name;
    // The bills figure is shown as its compact JSON array; ppd is shown as a number and the other
    // settings as their stored strings.
    return QStringLiteral("%1  ppd %2 %3  bezel %4  security %5  way %6  bills %7")
        .arg(caption)
        .arg(r.data[QStringLiteral("ppd")].toInt())
        .arg(r.data[QStringLiteral("pulse")].toString(), r.data[QStringLiteral("bezel")].toString(),
             r.data[QStringLiteral("security")].toString(),
             r.data[QStringLiteral("way")].toString(),
             QString::fromUtf8(QJsonDocument(r.data[QStringLiteral("bills")].toArray())
                                   .toJson(QJsonDocument::Compact)));
}
}  // namespace

Command configReadCommand() {
    return {.name = "config read",
            .usage = "[--save FILE]",
            .help =
                "the acceptor's configuration; --save FILE also writes it as a profile (FILE.N for "
                "the\nNth of several ports), the keys config send --profile takes",
            .parse = parse,
            .run = run,
            .describe = describe,
            .flags = kOnPorts};
}

}  // namespace kivo::cli
