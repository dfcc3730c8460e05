#include "operations/Operations.h"

#include <QJsonArray>
#include <cmath>

#include "operations/VisitWords.h"
#include "protocol/CodeEntry.h"
#include "verdict/Verdicts.h"

namespace kivo::operation {

double roundedSeconds(double seconds) { return std::round(seconds * 1000) / 1000; }

StatusFacts statusFacts(const StatusReport& report, const FaultWords& faultWords) {
    StatusFacts facts;
    facts.model = report.modelCode;
    facts.firmware = (report.revisionCode + QLatin1Char(' ') + report.version).trimmed();
    for (const Fault& f : report.faults) facts.faults << faultWords(f);
    return facts;
}

QJsonObject StatusResult::toJson() const {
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
        r.reason = visit::replyReason(outcome.failure, outcome.reason);
        if (r.verdict == Verdict::Ok) {  // no report is never ok, whatever it was called
            r.verdict = Verdict::NoResponse;
            r.reason = visit::replyReason(ReplyFailure::NoResponse, {});
        }
        return r;
    }
    r.report = outcome.report;
    r.facts = statusFacts(*outcome.report, faultWords ? faultWords : visit::faultWords);
    if (!r.facts->faults.isEmpty())
        r.reason = "faults: " + r.facts->faults.join(QStringLiteral("; "));
    return r;
}

StatusResult requestStatus(Station& station, const FaultWords& faultWords) {
    StatusResult result;
    station.run([&] { result = statusResult(kivo::requestStatus(station.session()), faultWords); });
    return result;
}

QJsonObject CodeResult::toJson() const {
    QJsonObject o;
    if (!exchange) return o;
    o["code"] = code;
    if (exchange->reply == Reply::Refused) o["answer"] = exchange->byte;
    return o;
}

CodeResult codeResult(const QString& code, const ExchangeOutcome& exchange) {
    return {verdictOf(exchange), visit::exchangeReason(exchange), code, exchange};
}

CodeResult storeCode(Station& station, const QString& code) {
    if (const auto problem = unitCodeProblem(code))
        return {Verdict::BadArgument, visit::unitCodeReason(code, *problem), code, std::nullopt};
    CodeResult result;
    station.run([&] {
        if (std::optional<Bytes> frame = codeStoreFrame(code))
            result = codeResult(code, sendCodeStore(station.session(), std::move(*frame)));
    });
    return result;
}

QJsonObject CalibrationStepResult::toJson() const {
    QJsonObject o{{"step", QString(QLatin1Char(step))}};
    if (exchange.reply == Reply::Refused) o["answer"] = exchange.byte;
    return o;
}

CalibrationStepResult calibrationStepResult(char step, const ExchangeOutcome& exchange) {
    return {verdictOf(exchange), visit::exchangeReason(exchange), step, exchange};
}

QJsonObject FlashResult::toJson() const {
    QJsonObject o;
    if (outcome.end == FlashEnd::StartRefused || outcome.end == FlashEnd::VerifyRefused)
        o["answer"] = outcome.answer;
    if (outcome.end == FlashEnd::FileRefused) return o;
    o["packets"] = outcome.packetsAcknowledged;
    o["resends"] = outcome.resends;
    o["seconds"] = roundedSeconds(outcome.seconds);
    o["image_sha256"] = QString::fromLatin1(outcome.imageSha256);
    if (outcome.packet >= 0) o["packet"] = outcome.packet;
    return o;
}

FlashResult flashResult(const FlashOutcome& outcome) {
    return {verdictOf(outcome), visit::flashReason(outcome), outcome};
}

FlashResult flash(Station& station, const QString& file, ProgramEvents& events) {
    FlashOutcome outcome;
    station.run([&] {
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
        if (o.reading) settings = visit::profileFromState(station.state(), o.reading->bills);
        result = configReadResult(o, std::move(settings));
    });
    return result;
}

QJsonObject ConfigSendResult::toJson() const {
    QJsonObject o;
    if (!outcome.refused() && outcome.exchange.reply == Reply::Refused)
        o["answer"] = outcome.exchange.byte;
    return o;
}

ConfigSendResult configSendResult(const config::SendOutcome& outcome,
                                  std::optional<visit::Profile> sent) {
    if (outcome.refused()) sent.reset();
    return {verdictOf(outcome), visit::sendReason(outcome), outcome, std::move(sent)};
}

ConfigSendResult sendConfiguration(Station& station, const visit::Profile& profile) {
    ConfigSendResult result;
    station.run([&] {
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
    const bool same = *readBack.wire == sent;
    if (same) return {Verdict::Ok, {}, true};
    return {Verdict::CheckFailed, visit::readBackDiffersReason(sent, *readBack.wire), false};
}

}  // namespace kivo::operation
