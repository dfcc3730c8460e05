/*
 * Carries out actions on a station and turns each outcome into a result that holds a verdict, a
 * reason, the facts and a JSON form. flash and readConfiguration each run their work as one
 * handler through Station::run. They then build their result with flashResult or configReadResult,
 * which apply verdictOf and the visit reason words. verifyReadBack compares the wire bytes of a
 * read with the bytes that were sent.
 */
#include "station/Operations.h"

#include <cmath>

#include "verdict/Verdicts.h"
#include "visit/VisitWords.h"

namespace kivo::operation {

// Rounds to milliseconds: 1.23456 becomes 1234.56, which rounds to 1235, and dividing by 1000
// gives 1.235.
double roundedSeconds(double seconds) { return std::round(seconds * 1000) / 1000; }

QJsonObject FlashResult::toJson() const {
    QJsonObject o;
    // The answer is kept only for a refused start or verify; a refused file returns right after,
    // so its JSON carries none of the packet facts.
    if (outcome.end == FlashEnd::StartRefused || outcome.end == FlashEnd::VerifyRefused)
        o["answer"] = outcome.answer;
    if (outcome.end == FlashEnd::FileRefused) return o;
    o["packets"] = outcome.packetsAcknowledged;
    o["resends"] = outcome.resends;
    o["seconds"] = roundedSeconds(outcome.seconds);
    o["image_sha256"] = QString::fromLatin1(outcome.imageSha256);
    // A negative packet means none is recorded, and the key is left out.
    if (outcome.packet >= 0) o["packet"] = outcome.packet;
    return o;
}

FlashResult flashResult(const FlashOutcome& outcome) {
    return {verdictOf(outcome), visit::flashReason(outcome), outcome};
}

FlashResult flash(Station& station, const QString& file, ProgramEvents& events) {
    FlashOutcome outcome;
    station.run([&] {
        // The path is set in the working state inside the same handler as the run, before the
        // programming run reads it.
        station.state().firmwarePath = file;
        outcome = programmingRun(station.session(), events);
    });
    return flashResult(outcome);
}

QJsonObject ConfigReadResult::toJson() const {
    return settings ? visit::toJson(*settings) : QJsonObject{};
}

ConfigReadResult configReadResult(const config::ReadOutcome& outcome,
                                  std::optional<visit::Profile> settings) {
    ConfigReadResult r;
    r.verdict = verdictOf(outcome);
    r.reason = visit::replyReason(outcome.failure, outcome.reason);
    // Without a reading, wire and settings stay empty.
    if (!outcome.reading) {
        // No reading is never ok, whatever the failure was called.
        if (r.verdict == Verdict::Ok) {
            r.verdict = Verdict::NoResponse;
            r.reason = visit::replyReason(ReplyFailure::NoResponse, {});
        }
        return r;
    }
    r.wire = outcome.reading->wire;
    r.settings = std::move(settings);
    return r;
}

ConfigReadResult readConfiguration(Station& station) {
    ConfigReadResult result;
    station.run([&] {
        const config::ReadOutcome o = config::readConfiguration(station.session());
        std::optional<visit::Profile> settings;
        // Settings are taken from the working state only after a reading came, since the read
        // itself fills that state.
        if (o.reading) settings = visit::profileFromState(station.state(), o.reading->bills);
        result = configReadResult(o, std::move(settings));
    });
    return result;
}

QJsonObject VerifyResult::toJson() const {
    QJsonObject o;
    if (verified) o["verified"] = *verified;
    return o;
}

VerifyResult verifyReadBack(const config::ConfigBytes& sent, const ConfigReadResult& readBack) {
    // With no wire bytes, a failed read passes on its own verdict and reason, while an ok verdict
    // is turned into no-response.
    if (!readBack.wire) {
        // Nothing read back is never a match, whatever the read was called.
        if (readBack.verdict != Verdict::Ok) return {readBack.verdict, readBack.reason, {}};
        return {Verdict::NoResponse, visit::replyReason(ReplyFailure::NoResponse, {}), {}};
    }
    // The sent bytes and the read bytes are compared whole; any difference gives check-failed with
    // a reason built from both.
    const bool same = *readBack.wire == sent;
    if (same) return {Verdict::Ok, {}, true};
    return {Verdict::CheckFailed, visit::readBackDiffersReason(sent, *readBack.wire), false};
}

}  // namespace kivo::operation
