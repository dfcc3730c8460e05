#include "cli/Arguments.h"
#include "cli/Interrupt.h"
#include "cli/Progress.h"
#include "cli/Words.h"
#include "cli/commands/Commands.h"
#include "flash/FlashUpload.h"
#include "station/Operations.h"
#include "visit/VisitWords.h"

namespace kivo::cli {

namespace {
// Packets into the progress line; Ctrl-C ends the run between packets.
class ProgressView final : public ProgramEvents {
  public:
    ProgressView(PortProgress& progress, const Interrupt& interrupt)
        : progress_(progress), interrupt_(interrupt) {}
    void packetDone(int packet) override { progress_.packets = packet + 1; }
    bool stopRequested() override { return interrupt_.requested(); }

  private:
    PortProgress& progress_;
    const Interrupt& interrupt_;
};

std::optional<Refusal> parse(const QStringList& words, Args& args) {
    Words w;
    if (auto r = sortWords(words, "flash", {}, w)) return r;
    if (w.positional.size() != 1 || w.positional.front().isEmpty())
        return Refusal{QStringLiteral("flash takes one firmware file")};
    args = FlashArgs{w.positional.front()};
    return std::nullopt;
}

QStringList print(const Args& args) {
    const QString& file = std::get<FlashArgs>(args).file;
    if (file.startsWith(QLatin1Char('-'))) return {QStringLiteral("--"), file};
    return {file};
}

// The file is read and judged before any port is opened.
std::optional<Refusal> check(Args& args) {
    const FirmwareLoad load = loadFirmwareFile(std::get<FlashArgs>(args).file);
    if (load.ok) return std::nullopt;
    return Refusal{fileRefusalText(load.refusal), Verdict::BadFile};
}

Result run(PortContext& c, const Args& args) {
    const QString& file = std::get<FlashArgs>(args).file;
    c.enterStep(QStringLiteral("the programming run"));
    ProgressView view(c.progress, c.interrupt);
    c.progress.packets = 0;
    const operation::FlashResult flash = operation::flash(c.station, file, view);
    Result r = resultOf(c, "flash", flash.verdict, flash.reason);
    r.step = visit::flashStepText(flash.outcome);
    r.data = flash.toJson();
    return r;
}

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
            .print = print,
            .check = check,
            .run = run,
            .describe = describe,
            .flags = kNeedsAcceptor | kShowsProgress | kInterruptible,
            .inputs = [](const Args& a) { return QStringList{std::get<FlashArgs>(a).file}; },
            .output = nullptr};
}

}  // namespace kivo::cli
