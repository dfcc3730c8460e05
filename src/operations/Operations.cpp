/*
 * Turns each action on a station into one result value. Every entry point does its protocol work
 * inside station.run and hands the raw outcome to a builder that takes no station. That builder
 * sets the verdict and the plain-words reason, and the result's toJson chooses which facts to
 * show. watchNotes is the exception: it drives the port itself between short runs and counts notes
 * that the station's noteCaptured signal delivers until enough came, a stop was asked, the
 * deadline passed or the port closed. checkSensors puts a reference comparison on top of that
 * watch, and the first failing note decides the verdict.
 */
#include "operations/Operations.h"

#include <QJsonArray>
#include <algorithm>
#include <cmath>
#include <limits>

#include "operations/VisitWords.h"
#include "protocol/CodeEntry.h"
#include "verdict/Verdicts.h"
#include "words/LineWords.h"
#include "words/Vocabulary.h"

namespace kivo::operation {

// Rounds half away from zero at three decimals: 1.23456 becomes 1234.56 ms, rounds to 1235 and is
// divided back to 1.235.
double roundedSeconds(double seconds) { return std::round(seconds * 1000) / 1000; }

StatusFacts statusFacts(const StatusReport& report, const FaultWords& faultWords) {
    StatusFacts facts;
    facts.model = report.modelCode;
    // Revision code and version joined by a space, then trimmed, so an empty version leaves no
    // trailing space.
    facts.firmware = (report.revisionCode + QLatin1Char(' ') + report.version).trimmed();
    // Faults keep the report's order. faultWords must hold a callable here; statusResult
    // substitutes visit::faultWords when it is empty.
    for (const Fault& f : report.faults) facts.faults << faultWords(f);
    return facts;
}

QJsonObject StatusResult::toJson() const {
    // Both are set together by statusResult, so a request that brought no report gives an empty
    // object.
    if (!report || !facts) return {};
    return {{"model", facts->model},
            {"revision", visit::revisionWords(*report)},
            {"firmware", facts->firmware},
            {"faults", QJsonArray::fromStringList(facts->faults)}};
}

StatusResult statusResult(const StatusOutcome& outcome, const FaultWords& faultWords) {
    StatusResult r;
    r.verdict = verdictOf(outcome);
    if (!outcome.report) {
        // The reason comes from the failure kind and its text. The check below may replace it.
        r.reason = visit::replyReason(outcome.failure, outcome.reason);
        if (r.verdict == Verdict::Ok) {  // no report is never ok, whatever it was called
            r.verdict = Verdict::NoResponse;
            r.reason = visit::replyReason(ReplyFailure::NoResponse, {});
        }
        return r;
    }
    r.report = outcome.report;
    // An empty std::function would throw bad_function_call when called, so an empty faultWords
    // falls back to visit::faultWords.
    r.facts = statusFacts(*outcome.report, faultWords ? faultWords : visit::faultWords);
    // The reason lists the faults joined by "; ", e.g. "faults: A; B". A report without faults
    // keeps an empty reason.
    if (!r.facts->faults.isEmpty())
        r.reason = "faults: " + r.facts->faults.join(QStringLiteral("; "));
    return r;
}

StatusResult requestStatus(Station& station, const FaultWords& faultWords) {
    StatusResult result;
    // result is captured by reference so that the value built inside run is the one returned.
    station.run([&] { result = statusResult(kivo::requestStatus(station.session()), faultWords); });
    return result;
}

QJsonObject CodeResult::toJson() const {
    QJsonObject o;
    // No exchange means the code never went out, as for a bad argument, so nothing is shown.
    if (!exchange) return o;
    o["code"] = code;
    // The answer byte is shown only for a refusal.
    if (exchange->reply == Reply::Refused) o["answer"] = exchange->byte;
    return o;
}

CodeResult codeResult(const QString& code, const ExchangeOutcome& exchange) {
    // Aggregate order is verdict, reason, code, exchange.
    return {verdictOf(exchange), visit::exchangeReason(exchange), code, exchange};
}

CodeResult storeCode(Station& station, const QString& code) {
    // Checked before station.run, so a malformed code never touches the session.
    if (const auto problem = unitCodeProblem(code))
        return {Verdict::BadArgument, visit::unitCodeReason(code, *problem), code, std::nullopt};
    CodeResult result;
    station.run([&] {
        // The code is sent only when a frame can be built from it.
        if (std::optional<Bytes> frame = codeStoreFrame(code))
            result = codeResult(code, sendCodeStore(station.session(), std::move(*frame)));
    });
    return result;
}

QJsonObject CalibrationStepResult::toJson() const {
    // The step letter is shown as a one-character string.
    QJsonObject o{{"step", QString(QLatin1Char(step))}};
    if (exchange.reply == Reply::Refused) o["answer"] = exchange.byte;
    return o;
}

CalibrationStepResult calibrationStepResult(char step, const ExchangeOutcome& exchange) {
    return {verdictOf(exchange), visit::exchangeReason(exchange), step, exchange};
}

QJsonObject FlashResult::toJson() const {
    QJsonObject o;
    // Only these two refusals carry an answer byte from the acceptor.
    if (outcome.end == FlashEnd::StartRefused || outcome.end == FlashEnd::VerifyRefused)
        o["answer"] = outcome.answer;
    // A refused file means nothing was sent, so the counts and the image hash are left out.
    if (outcome.end == FlashEnd::FileRefused) return o;
    o["packets"] = outcome.packetsAcknowledged;
    o["resends"] = outcome.resends;
    o["seconds"] = roundedSeconds(outcome.seconds);
    o["image_sha256"] = QString::fromLatin1(outcome.imageSha256);
    // A negative packet means the run did not end at any particular packet, and the key is
    // omitted.
    if (outcome.packet >= 0) o["packet"] = outcome.packet;
    return o;
}

FlashResult flashResult(const FlashOutcome& outcome) {
    return {verdictOf(outcome), visit::flashReason(outcome), outcome};
}

FlashResult flash(Station& station, const QString& file, ProgramEvents& events) {
    FlashOutcome outcome;
    station.run([&] {
        // The file goes into the station's working state before the run starts, because
        // programmingRun itself is passed only the session and the events.
        station.state().firmwarePath = file;
        outcome = programmingRun(station.session(), events);
    });
    return flashResult(outcome);
}

QJsonObject ConfigReadResult::toJson() const {
    // A read that brought no settings gives an empty object.
    return settings ? visit::toJson(*settings) : QJsonObject{};
}

ConfigReadResult configReadResult(const config::ReadOutcome& outcome,
                                  std::optional<visit::Profile> settings) {
    ConfigReadResult r;
    r.verdict = verdictOf(outcome);
    // The reason is set from the failure even when a reading came. The check below may replace it.
    r.reason = visit::replyReason(outcome.failure, outcome.reason);
    if (!outcome.reading) {
        // No reading is never ok, whatever the failure was called.
        if (r.verdict == Verdict::Ok) {
            r.verdict = Verdict::NoResponse;
            r.reason = visit::replyReason(ReplyFailure::NoResponse, {});
        }
        return r;
    }
    // The raw six bytes are kept so that verifyReadBack can compare them with what was sent.
    r.wire = outcome.reading->wire;
    r.settings = settings;
    return r;
}

ConfigReadResult readConfiguration(Station& station) {
    ConfigReadResult result;
    station.run([&] {
        const config::ReadOutcome o = config::readConfiguration(station.session());
        std::optional<visit::Profile> settings;
        // Built only when a reading came. The non-bill settings come from the working state as it
        // stands after the read, and the bills come from the reading itself.
        if (o.reading) settings = visit::profileFromState(station.state(), o.reading->bills);
        result = configReadResult(o, settings);
    });
    return result;
}

QJsonObject ConfigSendResult::toJson() const {
    QJsonObject o;
    // refused() covers a refusal before sending. Only a refusal by the acceptor after sending
    // carries an answer byte.
    if (!outcome.refused() && outcome.exchange.reply == Reply::Refused)
        o["answer"] = outcome.exchange.byte;
    return o;
}

ConfigSendResult configSendResult(const config::SendOutcome& outcome,
                                  std::optional<visit::Profile> sent) {
    // Nothing went out, so nothing is reported as sent.
    if (outcome.refused()) sent.reset();
    return {verdictOf(outcome), visit::sendReason(outcome), outcome, sent};
}

ConfigSendResult sendConfiguration(Station& station, const visit::Profile& profile) {
    ConfigSendResult result;
    station.run([&] {
        // The working state takes the profile before sending and keeps it whatever the send's
        // outcome.
        visit::applyToState(profile, station.state());
        result = configSendResult(
            config::sendConfiguration(station.session(), visit::panelView(profile)), profile);
    });
    return result;
}

QJsonObject VerifyResult::toJson() const {
    QJsonObject o;
    if (verified) o["verified"] = *verified;
    return o;
}

VerifyResult verifyReadBack(const config::ConfigBytes& sent, const ConfigReadResult& readBack) {
    if (!readBack.wire) {
        // Nothing read back is never a match, whatever the read was called.
        if (readBack.verdict != Verdict::Ok) return {readBack.verdict, readBack.reason, {}};
        return {Verdict::NoResponse, visit::replyReason(ReplyFailure::NoResponse, {}), {}};
    }
    // Compared byte for byte. A pulse interface with 0 pulses reads back as the serial one and
    // still matches here.
    const bool same = *readBack.wire == sent;
    if (same) return {Verdict::Ok, {}, true};
    // Differing bytes make a failed check with verified false. The reason describes how the
    // read-back differs from what was sent.
    return {Verdict::CheckFailed, visit::readBackDiffersReason(sent, *readBack.wire), false};
}

QJsonObject NoteCheckResult::toJson() const {
    QJsonObject deviation;
    // A channel with no deviation value is left out of the deviation object.
    for (int c = 0; c < sensorcheck::kChannels; ++c)
        if (const auto& d = comparison.deviation[static_cast<std::size_t>(c)])
            deviation[sensorcheck::channelName(c)] = *d;
    QJsonObject o{{"note", note},
                  {"outcome", QString::fromLatin1(verdictName(verdict))},
                  {"deviation", deviation},
                  {"tolerance", comparison.tolerance}};
    // A negative worst means no channel stood out, and the key is omitted.
    if (comparison.worst >= 0) o["worst"] = sensorcheck::channelName(comparison.worst);
    if (!comparison.notSent.isEmpty())
        o["not_sent"] = QJsonArray::fromStringList(comparison.notSent);
    if (!comparison.notInReference.isEmpty())
        o["not_in_reference"] = QJsonArray::fromStringList(comparison.notInReference);
    return o;
}

NoteCheckResult noteCheckResult(int note, const sensorcheck::Comparison& comparison) {
    NoteCheckResult r;
    r.note = note;
    r.comparison = comparison;
    // Within tolerance keeps the default Ok verdict and an empty reason.
    if (!comparison.within()) {
        r.verdict = Verdict::CheckFailed;
        r.reason = comparison.worstText();
    }
    return r;
}

namespace {
// The longest single wait for a note: a check without a time limit waits in such slices.
constexpr double kNoteWaitSlice = 60.0;  // s

// Returns the first note that is not Ok, else the last note, else null. For example, notes Ok,
// failed, failed give the second.
const NoteCheckResult* decidingNote(const std::vector<NoteCheckResult>& notes) {
    for (const NoteCheckResult& n : notes)
        if (n.verdict != Verdict::Ok) return &n;
    return notes.empty() ? nullptr : &notes.back();
}
}  // namespace

QJsonObject SensorCheckResult::toJson() const {
    QJsonObject o;
    // The deciding note's keys go at the top level, so a single-note check reads as that note.
    if (const NoteCheckResult* deciding = decidingNote(notes)) {
        o = deciding->toJson();
        o.remove(QStringLiteral("outcome"));  // the whole check's is the one that counts
        // The note number is dropped from the top level; with several notes, "checks" carries
        // every number.
        o.remove(QStringLiteral("note"));
        // Each entry under "checks" keeps its own note and outcome keys.
        if (notes.size() > 1) {
            QJsonArray checks;
            for (const NoteCheckResult& n : notes) checks.append(n.toJson());
            o["checks"] = checks;
        }
    }
    // Always present, 0 when no note was judged.
    o["notes"] = static_cast<int>(notes.size());
    return o;
}

QString SensorCheckResult::text() const {
    const NoteCheckResult* deciding = decidingNote(notes);
    return deciding ? deciding->comparison.worstText() : QString();
}

QJsonObject WatchResult::toJson() const {
    QJsonObject o{{"notes", notes}};
    if (refusal && refusal->reply == Reply::Refused) o["answer"] = refusal->byte;
    return o;
}

WatchResult watchNotes(Station& station, const WatchSetup& setup) {
    WatchResult result;
    ExchangeOutcome viewing;
    // Only entering viewing mode runs inside station.run; the waiting below runs outside it, in
    // short runs.
    station.run([&] { viewing = station.capture().enterViewing(); });
    // On refusal or silence, the verdict and reason are the exchange's own, and the exchange is
    // kept for the answer byte.
    if (!viewing.acknowledged()) {
        result.verdict = verdictOf(viewing);
        result.reason = visit::exchangeReason(viewing);
        result.refusal = viewing;
        return result;
    }
    // Told only after viewing mode was acknowledged.
    if (setup.viewing) setup.viewing();
    // Never true when setup.notes is 0, so a zero count watches until a stop, the deadline or the
    // port closes.
    const auto enough = [&] { return setup.notes > 0 && result.notes >= setup.notes; };
    // Notes come through the station's receive notification, also while this waits below.
    const QMetaObject::Connection taken = QObject::connect(
        &station, &Station::noteCaptured, [&](const dataview::NoteSamples& samples) {
            if (enough()) return;  // one more in the same reading: not asked for
            ++result.notes;
            if (setup.noteCaptured) setup.noteCaptured(samples);
        });
    const Clock& clock = station.clock();
    SerialPort& port = station.port();
    // Without a time limit the deadline is infinite, so only enough notes, a stop or a closed port
    // end the loop.
    const double deadline =
        setup.within ? clock.now() + *setup.within : std::numeric_limits<double>::infinity();
    bool late = false;
    while (!enough()) {
        // The stop is checked at the start of each round, before any waiting input is read.
        if (setup.stopRequested && setup.stopRequested()) {
            result.stopped = true;
            break;
        }
        if (!port.isOpen()) break;
        // A line that tells of its input only through the event loop is read here.
        if (port.bytesWaiting() > 0) {
            station.run([&] { station.capture().receiveHandler(); });
            // Goes straight to the next round with no waiting, so enough and the stop are
            // re-checked after each batch of input.
            continue;
        }
        const double now = clock.now();
        // Checked only once no input is waiting, so bytes already there are read before the watch
        // times out.
        if (now >= deadline) {
            late = true;
            break;
        }
        // Sleeps until input, the deadline or at most one slice. For example, 150 s left waits 60,
        // 60, then 30, with the stop checked between slices.
        port.waitForInput(std::min(deadline, now + kNoteWaitSlice));
    }
    // The handler captures locals by reference, so it must be disconnected before they go out of
    // scope.
    QObject::disconnect(taken);

    // Tested in this order: a reached count, then a stop, then the deadline. What remains is a
    // port that closed.
    if (enough()) {
        result.verdict = Verdict::Ok;
    } else if (result.stopped) {
        const Stopped stopped = verdictOnStop(words::actionPlace(words::ActionPlace::Viewing));
        result.verdict = stopped.verdict;
        result.reason = stopped.reason;
    } else if (late) {
        result.verdict = Verdict::NoResponse;
        // late is only set against a finite deadline, which only exists when within has a value.
        result.reason = visit::notesMissingReason(result.notes, setup.notes, *setup.within);
    } else {
        // The loop ended because the port was no longer open.
        result.verdict = Verdict::PortError;
        result.reason = "port lost: " + lineFailureText(port.failure());
    }
    return result;
}

SensorCheckResult checkSensors(Station& station, const SensorCheckSetup& setup) {
    SensorCheckResult result;
    WatchSetup watch;
    watch.notes = setup.notes;
    watch.within = setup.within;
    watch.stopRequested = setup.stopRequested;
    // Each note is compared and appended, numbered from 1 in capture order. Without a reference,
    // notes are still counted but none is judged.
    watch.noteCaptured = [&](const dataview::NoteSamples& samples) {
        if (!setup.reference) return;
        result.notes.push_back(noteCheckResult(
            static_cast<int>(result.notes.size()) + 1,
            sensorcheck::compare(sensorcheck::noteOf(samples), *setup.reference, setup.tolerance)));
        if (setup.noteChecked) setup.noteChecked(result.notes.back());
    };
    const WatchResult watched = watchNotes(station, watch);
    // A failing note outranks the watch's verdict. For example, note 2 failing in a three-note
    // check gives the reason "note 2: " followed by its words.
    if (const NoteCheckResult* deciding = decidingNote(result.notes);
        deciding && deciding->verdict != Verdict::Ok) {
        result.verdict = deciding->verdict;
        // The note number is prefixed only when more than one note was asked for.
        result.reason = setup.notes > 1
                            ? QStringLiteral("note %1: ").arg(deciding->note) + deciding->reason
                            : deciding->reason;
    } else {
        result.verdict = watched.verdict;
        // A visit's step names only what stopped it; the visit names where.
        result.reason = watched.stopped ? visit::interruptedReason() : watched.reason;
    }
    return result;
}

}  // namespace kivo::operation
