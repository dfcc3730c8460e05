/*
 * Programs a firmware file into each port and verifies it. check loads the file before any port is
 * opened, so a bad file stops the command with BadFile. run passes a view to operation::flash that
 * moves the shared progress count and passes on Ctrl-C, then records the step the flash reached
 * and its figures.
 */
#include "cli/Arguments.h"
#include "cli/Interrupt.h"
#include "cli/Progress.h"
#include "cli/Words.h"
#include "cli/commands/Commands.h"
#include "flash/FlashUpload.h"
#include "operations/Operations.h"
#include "operations/VisitWords.h"
#include "words/Vocabulary.h"

namespace kivo::cli {

namespace {
// Packets into the progress line; Ctrl-C ends the run between packets.
class ProgressView final : public ProgramEvents {
  public:
    ProgressView(PortProgress& progress, const Interrupt& interrupt)
        : progress_(progress), interrupt_(interrupt) {}
    // Packets are numbered from 0, so packetDone(0) shows one packet done.
    void packetDone(int packet) override { progress_.packets = packet + 1; }
    // Asked between packets, so a Ctrl-C takes effect only at a packet boundary.
    bool stopRequested() override { return interrupt_.requested(); }

  private:
    PortProgress& progress_;
    const Interrupt& interrupt_;
};

struct FlashArgs final : ArgsOf<FlashArgs> {
    QString file;
    QStringList print() const override;
    std::optional<Refusal> check() override;
    // The firmware file is always declared as the command's one input.
    QStringList inputs() const override { return {file}; }
    bool operator==(const FlashArgs&) const = default;
};

std::optional<Refusal> parse(const QStringList& words, ParsedArgs& args) {
    Words w;
    if (auto r = sortWords(words, "flash", {}, w)) return r;
    // An empty word is refused, like a missing or extra one.
    if (w.positional.size() != 1 || w.positional.front().isEmpty())
        return Refusal{QStringLiteral("flash takes one firmware file")};
    FlashArgs a;
    a.file = w.positional.front();
    args = a;
    return std::nullopt;
}

QStringList FlashArgs::print() const {
    // A file name starting with '-' is written after "--", so parsing it again does not take it
    // for an option.
    if (file.startsWith(QLatin1Char('-'))) return {QStringLiteral("--"), file};
    return {file};
}

// The file is read and judged before any port is opened.
std::optional<Refusal> FlashArgs::check() {
    // Every failed load is refused with the BadFile verdict and the file's own refusal words.
    const FirmwareLoad load = loadFirmwareFile(file);
    if (load.ok) return std::nullopt;
    return Refusal{fileRefusalText(load.refusal), Verdict::BadFile};
}

Result run(PortContext& c, const Args& args) {
    const QString& file = args.as<FlashArgs>().file;
    c.enterStep(words::actionPlace(words::ActionPlace::ProgrammingRun));
    ProgressView view(c.progress, c.interrupt);
    // The count is reset before the flash starts, so the progress line does not show an earlier
    // port's packets.
    c.progress.packets = 0;
    const operation::FlashResult flash = operation::flash(c.station, file, view);
    Result r = resultOf(c, "flash", flash.verdict, flash.reason);
    // The step is recorded for every result, but jsonOf writes it only for an interrupted one.
    r.step = visit::flashStepText(flash.outcome);
    r.data = flash.toJson();
    return r;
}

// The seconds are shown with one decimal place, so 12.34 becomes "12.3".
QString describe(const Result& r) {
    return QStringLiteral("PROGRAM VERIFIED OK  %1 packets  %2 s")
        .arg(r.data[QStringLiteral("packets")].toInt())
        .arg(r.data[QStringLiteral("seconds")].toDouble(), 0, 'f', 1);
}
}  // namespace

Command flashCommand() {
    return {.name = "flash",
            .usage = "FILE",
            .help =
                "program the firmware file and verify it; the file is checked before any "
                "port\nis opened",
            .parse = parse,
            .run = run,
            .describe = describe,
            .flags = kOnPorts | kShowsProgress};
}

}  // namespace kivo::cli
