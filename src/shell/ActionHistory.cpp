#include "shell/ActionHistory.h"

#include <QJsonArray>
#include <cmath>

#include "configuration/ConfigurationWords.h"
#include "flash/FlashWords.h"
#include "status/StatusWords.h"
#include "verdict/Verdicts.h"
#include "visit/Visit.h"

namespace kivo::ui {

namespace {

// Milliseconds are all a person or a script needs of a duration.
double rounded(double seconds) { return std::round(seconds * 1000) / 1000; }

// The history's words for why an action did not end ok, as the command line words them.
const QString kNoResponseReason = QStringLiteral("no response");
const QString kNoAcceptorReason = QStringLiteral("no acceptor");
const QString kNotAReplyReason = QStringLiteral("the bytes that came were not a reply");

struct Judged {
    Verdict verdict = Verdict::Ok;
    QString reason;
    QJsonObject fields;
};

Judged fromReadFailure(ReplyFailure failure, const QString& reason) {
    switch (failure) {
        case ReplyFailure::None: return {};
        case ReplyFailure::PortClosed: return {verdictOf(failure), reason, {}};
        case ReplyFailure::NotAReply: return {verdictOf(failure), kNotAReplyReason, {}};
        case ReplyFailure::NoResponse: break;
    }
    return {verdictOf(failure), kNoResponseReason, {}};
}

Judged fromExchange(const ExchangeOutcome& o) {
    switch (o.reply) {
        case Reply::Acknowledged: return {};
        case Reply::Refused:
            return {
                verdictOf(o),
                QStringLiteral("refused (0x%1)")
                    .arg(QString::number(o.byte, 16).rightJustified(2, QLatin1Char('0')).toUpper()),
                {{"answer", o.byte}}};
        case Reply::PortClosed: return {verdictOf(o), o.reason, {}};
        case Reply::LinkDown: return {verdictOf(o), kNoAcceptorReason, {}};
        case Reply::NoResponse: break;
    }
    return {verdictOf(o), kNoResponseReason, {}};
}

void merge(QJsonObject& into, const QJsonObject& from) {
    for (auto it = from.begin(); it != from.end(); ++it) into.insert(it.key(), it.value());
}

Judged judge(const StatusDone& d) {
    if (!d.outcome.report) return fromReadFailure(d.outcome.failure, d.outcome.reason);
    const StatusReport& report = *d.outcome.report;
    const visit::StatusFacts facts =
        visit::statusFacts(report, [](const Fault& f) { return faultText(f).trimmed(); });
    return {Verdict::Ok,
            {},
            {{"model", facts.model},
             {"revision", revisionText(report).trimmed()},
             {"firmware", facts.firmware},
             {"faults", QJsonArray::fromStringList(facts.faults)}}};
}

Judged judge(const ConfigReadDone& d) {
    if (!d.outcome.reading) return fromReadFailure(d.outcome.failure, d.outcome.reason);
    return {Verdict::Ok, {}, d.read ? visit::toJson(*d.read) : QJsonObject{}};
}

Judged judge(const ConfigSendDone& d) {
    if (d.outcome.refused()) return {verdictOf(d.outcome), config::refusalText(d.outcome), {}};
    Judged j = fromExchange(d.outcome.exchange);
    if (d.sent) merge(j.fields, visit::toJson(*d.sent));
    return j;
}

Judged judge(const CalibrationStepDone& d) {
    Judged j = fromExchange(d.outcome);
    j.fields["step"] = QString(QLatin1Char(d.step));
    return j;
}

Judged judge(const CodeDone& d) {
    Judged j = fromExchange(d.outcome);
    j.fields["code"] = d.code;
    return j;
}

QString flashReason(const FlashOutcome& o) {
    const QString packet = QString::number(o.packet);
    switch (o.end) {
        case FlashEnd::Verified: return {};
        case FlashEnd::FileRefused: return refusalText(o.file);
        case FlashEnd::NotConnected: return kNoAcceptorReason;
        case FlashEnd::StartRefused: return QStringLiteral("program start refused");
        case FlashEnd::StartSilent: return QStringLiteral("no response to the program start");
        case FlashEnd::NoResponse: return "no response at packet " + packet;
        case FlashEnd::ErrorAt: return "error at packet " + packet;
        case FlashEnd::ResendLimit: return "resend limit at packet " + packet;
        case FlashEnd::VerifyRefused: return QStringLiteral("verify refused");
        case FlashEnd::VerifySilent: return QStringLiteral("no response to the verify");
        case FlashEnd::PortLost: return o.reason;
        case FlashEnd::Interrupted: return "interrupted at packet " + packet;
    }
    return {};
}

Judged judge(const FlashDone& d) {
    const FlashOutcome& o = d.outcome;
    Judged j{verdictOf(o), flashReason(o), {{"file", d.file}}};
    if (o.end == FlashEnd::StartRefused || o.end == FlashEnd::VerifyRefused)
        j.fields["answer"] = o.answer;
    if (o.end != FlashEnd::FileRefused) {
        j.fields["packets"] = o.packetsAcknowledged;
        j.fields["resends"] = o.resends;
        j.fields["seconds"] = rounded(o.seconds);
        j.fields["image_sha256"] = QString::fromLatin1(o.imageSha256);
        if (o.packet >= 0) j.fields["packet"] = o.packet;
    }
    return j;
}

struct Named {
    QString operator()(const StatusDone&) const { return QStringLiteral("status"); }
    QString operator()(const ConfigReadDone&) const { return QStringLiteral("config read"); }
    QString operator()(const ConfigSendDone&) const { return QStringLiteral("config send"); }
    QString operator()(const FlashDone&) const { return QStringLiteral("flash"); }
    QString operator()(const CodeDone&) const { return QStringLiteral("code"); }
    QString operator()(const CalibrationStepDone&) const { return QStringLiteral("calibrate"); }
};

}  // namespace

QString commandName(const WindowAction& action) { return std::visit(Named{}, action.done); }

QJsonObject actionResult(const WindowAction& action, const QString& port, double seconds) {
    const Judged j = std::visit([](const auto& d) { return judge(d); }, action.done);
    QJsonObject result{{"port", port},
                       {"command", commandName(action)},
                       {"outcome", QString::fromLatin1(verdictName(j.verdict))},
                       {"exit", exitStatus(j.verdict)},
                       {"seconds", rounded(seconds)}};
    if (!j.reason.isEmpty()) result["reason"] = j.reason;
    merge(result, j.fields);
    return result;
}

history::Entry actionEntry(const WindowAction& action, const QString& port, const QString& unit,
                           double seconds) {
    history::Entry e = history::entryOf(actionResult(action, port, seconds));
    if (const auto* code = std::get_if<CodeDone>(&action.done))
        e.unit = code->code;
    else
        e.unit = unit;
    return e;
}

}  // namespace kivo::ui
