/*
 * Captures notes from each port's station, as the "watch" command, writing each note to a CSV file
 * when one is given and judging notes against a reference note file when one is given. parse
 * builds a WatchArgs, and check reads the reference once before any port is opened. run then takes
 * one of two paths. With a reference, checkSensors drives the capture and the station's
 * noteCaptured signal feeds a NoteWriter. Without one, watchNotes hands each note to that writer
 * through a callback. The writer counts the notes, updates progress and stops writing after its
 * first failure.
 */
#include <QFile>

#include "cli/Arguments.h"
#include "cli/Interrupt.h"
#include "cli/Progress.h"
#include "cli/Words.h"
#include "cli/commands/Commands.h"
#include "dataview/NoteCapture.h"
#include "operations/Operations.h"
#include "sensorcheck/SensorCheck.h"
#include "station/Station.h"
#include "verdict/Verdicts.h"
#include "words/LineWords.h"
#include "words/Vocabulary.h"

namespace kivo::cli {

namespace {
struct WatchArgs final : ArgsOf<WatchArgs> {
    int notes = 0;  // 0: until interrupted (with a reference: one)
    QString csv;
    QString reference;  // empty: the notes are not judged
    std::optional<double> tolerance;
    std::shared_ptr<const sensorcheck::Reference> checked;  // the reference, once read
    QStringList print() const override;
    std::optional<Refusal> check() override;
    QStringList inputs() const override {
        return reference.isEmpty() ? QStringList() : QStringList{reference};
    }
    // The CSV path is handed over with its option name. run writes to the context's outputPath,
    // not to csv directly.
    OutputFile output() const override { return {csv, "--csv"}; }
    bool operator==(const WatchArgs&) const = default;
};

// Takes each captured note into the CSV file (the plot's own columns) and counts it.
class NoteWriter final {
  public:
    // The writer does not own the file, which may be null. Both the context and the file must
    // outlive the writer.
    NoteWriter(PortContext& context, QFile* csv) : context_(context), csv_(csv) {}
    void noteCaptured(const dataview::NoteSamples& samples) {
        // The count is raised first, so the first note's rows carry note number 1.
        ++notes;
        context_.progress.notes = notes;
        if (csv_) write(dataview::noteCsvRows(notes, samples));
        if (onNote) onNote();
    }
    void write(const QByteArray& bytes) {
        // After one failure every later write is dropped, so outputFailed is reported only once.
        if (failed_) return;
        // A short write or a failed flush both count as a failure.
        if (csv_->write(bytes) != bytes.size() || !csv_->flush()) {
            failed_ = true;  // said once; the capture goes on
            context_.outputFailed("the CSV file " + csv_->fileName(), csv_->errorString());
        }
    }
    int notes = 0;
    std::function<void()> onNote;

  private:
    PortContext& context_;
    QFile* csv_;
    bool failed_ = false;
};

std::optional<Refusal> parse(const QStringList& words, ParsedArgs& args) {
    Words w;
    if (auto r = sortWords(
            words, "watch",
            {{"--notes", true}, {"--csv", true}, {"--reference", true}, {"--tolerance", true}}, w))
        return r;
    if (!w.positional.isEmpty())
        return Refusal{"watch takes options only, not " + quoted(w.positional.front())};
    WatchArgs a;
    if (w.options.count(QStringLiteral("--notes"))) {
        const QString v = w.options[QStringLiteral("--notes")];
        // The accepted range is 1 to 999999999, so 0 in notes can only mean the option was absent.
        const std::optional<int> n = wholeNumber(v, 1, 999999999);
        if (!n) return Refusal{"--notes takes a whole number from 1, not " + quoted(v)};
        a.notes = *n;
    }
    if (w.options.count(QStringLiteral("--csv"))) {
        a.csv = w.options[QStringLiteral("--csv")];
        if (a.csv.isEmpty() || a.csv.startsWith(QLatin1Char('-')))
            return Refusal{"--csv takes a file name, not " + quoted(a.csv)};
    }
    if (w.options.count(QStringLiteral("--reference"))) {
        a.reference = w.options[QStringLiteral("--reference")];
        if (a.reference.isEmpty() || a.reference.startsWith(QLatin1Char('-')))
            return Refusal{"--reference takes a note CSV file, not " + quoted(a.reference)};
    }
    if (w.options.count(QStringLiteral("--tolerance"))) {
        const QString v = w.options[QStringLiteral("--tolerance")];
        bool ok = false;
        const double p = v.toDouble(&ok);
        // The range test is written negated, so a value that is not a number also fails it.
        if (!ok || !(p >= 0 && p <= 100))
            return Refusal{"--tolerance takes a percentage from 0 to 100, not " + quoted(v)};
        // All words are sorted first, so --tolerance may come before --reference.
        if (a.reference.isEmpty()) return Refusal{QStringLiteral("--tolerance needs --reference")};
        a.tolerance = p;
    }
    args = a;
    return std::nullopt;
}

QStringList WatchArgs::print() const {
    const auto& a = *this;
    QStringList out;
    if (a.notes > 0) out << QStringLiteral("--notes") << QString::number(a.notes);
    if (!a.csv.isEmpty()) out << QStringLiteral("--csv") << a.csv;
    if (!a.reference.isEmpty()) out << QStringLiteral("--reference") << a.reference;
    if (a.tolerance) out << QStringLiteral("--tolerance") << QString::number(*a.tolerance);
    return out;
}

// The reference is read and judged before any port is opened.
std::optional<Refusal> WatchArgs::check() {
    // Without a reference there is nothing to read.
    if (reference.isEmpty()) return std::nullopt;
    sensorcheck::ReferenceRead read = sensorcheck::readReference(reference);
    if (!read) return Refusal{"the reference " + read.problem, Verdict::BadFile};
    // The reference is copied into a shared const object that every port's run reads.
    checked = std::make_shared<const sensorcheck::Reference>(*read.reference);
    return std::nullopt;
}

// Each note judged against the reference, until enough came.
Result checkNotes(PortContext& c, const WatchArgs& a) {
    operation::SensorCheckSetup setup;
    setup.reference = a.checked.get();
    setup.tolerance = a.tolerance.value_or(sensorcheck::kDefaultTolerance);
    // With no --notes, a single note is checked.
    setup.notes = a.notes > 0 ? a.notes : 1;
    setup.stopRequested = [&c] { return c.interrupt.requested(); };
    c.enterStep(words::actionPlace(words::ActionPlace::Viewing));
    const operation::SensorCheckResult check = operation::checkSensors(c.station, setup);
    Result r = resultOf(c, "watch", check.verdict, check.reason);
    r.data = check.toJson();
    // The summary text is added only when every note passed.
    if (check.verdict == Verdict::Ok) r.data[QStringLiteral("text")] = check.text();
    return r;
}

// The notes, each into the CSV file as it comes, until enough came, the line went away or Ctrl-C.
Result run(PortContext& c, const Args& args) {
    const auto& a = args.as<WatchArgs>();
    std::unique_ptr<QFile> csv;
    // An empty outputPath means no CSV file is written.
    if (!c.outputPath.isEmpty()) {
        csv = std::make_unique<QFile>(c.outputPath);
        // An existing file is emptied. If the file cannot be opened, this port ends with a
        // bad-argument result before anything is captured.
        if (!csv->open(QIODevice::WriteOnly | QIODevice::Truncate))
            return resultOf(c, "watch", Verdict::BadArgument,
                            "cannot write " + c.outputPath + ": " + csv->errorString());
    }
    NoteWriter writer(c, csv.get());
    // The header goes in before the first note's rows.
    if (csv) writer.write(dataview::noteCsvHeader());
    c.progress.notes = 0;
    c.enterStep(words::actionPlace(words::ActionPlace::ViewingMode));
    if (a.checked) {
        // The writer is a local, so the connection is cut as soon as the check returns.
        const QMetaObject::Connection notes =
            QObject::connect(&c.station, &Station::noteCaptured,
                             [&writer](const dataview::NoteSamples& s) { writer.noteCaptured(s); });
        Result r = checkNotes(c, a);
        QObject::disconnect(notes);
        // The writer's count of captured notes is stored under "notes" in the result.
        r.data[QStringLiteral("notes")] = writer.notes;
        if (csv) r.data[QStringLiteral("csv")] = c.outputPath;
        return r;
    }
    operation::WatchSetup setup;
    setup.notes = a.notes;
    setup.stopRequested = [&c] { return c.interrupt.requested(); };
    setup.viewing = [&c] { c.enterStep(words::actionPlace(words::ActionPlace::Viewing)); };
    // Here the operation calls the writer directly, without the station's signal.
    setup.noteCaptured = [&writer](const dataview::NoteSamples& s) { writer.noteCaptured(s); };
    const operation::WatchResult watched = operation::watchNotes(c.station, setup);
    Result r = resultOf(c, "watch", watched.verdict, watched.reason);
    r.data = watched.toJson();
    if (csv) r.data[QStringLiteral("csv")] = c.outputPath;
    return r;
}
}  // namespace

Command watchCommand() {
    return {.name = "watch",
            .usage = "[--notes N] [--csv FILE] [--reference FILE [--tolerance P]]",
            .help =
                "data viewing: capture N notes (default: until interrupted); CSV columns\n"
                "note,sample,TV,TI,BV,BI,LV,LI,RV,RI,M, one row per sample (FILE.N for the "
                "Nth\nof several ports). --reference FILE: each note held against that note CSV "
                "(several\nnotes: their mean, their spread added to the tolerance), channel by "
                "channel at the\nbest shift of up to 4 samples; a channel more than P % "
                "(default 10) of the sample\nrange off is check-failed, exit 6; --notes "
                "defaults to 1 then",
            .parse = parse,
            .run = run,
            .describe =
                [](const Result& r) {
                    // A missing "notes" field shows as 0, and the check's text is added only when
                    // it is present.
                    const QString notes =
                        QStringLiteral("notes: %1").arg(r.data[QStringLiteral("notes")].toInt());
                    const QString text = r.data[QStringLiteral("text")].toString();
                    return text.isEmpty() ? notes : notes + QStringLiteral("  ") + text;
                },
            .flags = kOnPorts | kShowsProgress};
}

}  // namespace kivo::cli
