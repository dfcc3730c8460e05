/*
 * Reads a visit procedure from JSON and checks every step before anything is sent. Unknown fields,
 * wrong types, out-of-range numbers or whole numbers written with a fraction, unusable firmware or
 * reference files, and differing digests are all collected as problems under the step's number,
 * "do" and field. The procedure is returned only when no problem was found. assignUnitCodes
 * separately matches the unit-code options to the ports.
 */
#include "visit/Procedure.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <cmath>

#include "files/Files.h"
#include "flash/FirmwareFile.h"
#include "operations/StrictJson.h"
#include "operations/VisitWords.h"
#include "protocol/CodeEntry.h"
#include "visit/ProcedureWords.h"
#include "words/FieldWords.h"
#include "words/Vocabulary.h"

namespace kivo::visit {

namespace {

// One entry per step kind: its "do" word, which stepName also returns, and the only fields it may
// carry besides "do".
struct Kind {
    StepKind kind;
    const char* name;
    QStringList fields;  // besides "do"
};
const Kind kKinds[] = {
    {StepKind::Status, "status", {"model", "faults"}},
    {StepKind::Flash, "flash", {"file", "sha256", "skip_if_revision"}},
    {StepKind::Config, "config", {"profile", "settings", "verify"}},
    {StepKind::Code, "code", {}},
    {StepKind::SensorCheck,
     "sensor-check",
     {"reference", "sha256", "tolerance", "notes", "within"}},
};

constexpr int kSha256HexLength = 64;

// Collects the problems of one step under its number and "do".
class StepChecker {
  public:
    // Holds the problem list by reference, so the list must outlive the checker; each refuse
    // appends to it and marks the step not ok.
    StepChecker(std::vector<ProcedureProblem>& problems, int number, QString doName)
        : problems_(problems), number_(number), doName_(std::move(doName)) {}
    void refuse(const QString& field, const QString& message,
                Verdict verdict = Verdict::BadArgument) {
        problems_.push_back({verdict, number_, doName_, field, message});
        ok_ = false;
    }
    bool ok() const { return ok_; }

  private:
    std::vector<ProcedureProblem>& problems_;
    int number_;
    QString doName_;
    bool ok_ = true;
};

// A relative name is taken from the procedure's directory and cleaned: base /p and "../fw/a.bin"
// give /fw/a.bin. QDir::filePath returns an absolute name unchanged.
QString resolved(const QString& baseDir, const QString& file) {
    return QDir::cleanPath(QDir(baseDir).filePath(file));
}

// Where a step's fields stand in the procedure, and how its numbers were written.
struct StepPlace {
    // Refers to the strict reader's record of how numbers were spelled, so a StepPlace must not
    // outlive that record.
    const JsonNumberSpellings& numbers;
    QString path;  // "steps[0]"
};

// model must be a non-empty array of whole codes from 0 to 255. Any bad element refuses the whole
// list, and step.models is set only when every element passes.
void checkStatus(const QJsonObject& o, const StepPlace& place, Step& step, StepChecker& check) {
    if (o.contains("model")) {
        const QJsonValue v = o["model"];
        const QJsonArray list = v.toArray();
        std::vector<std::uint8_t> models;
        bool fine = v.isArray() && !list.isEmpty();
        QString fraction;  // a code written "1.0" or "1e0"
        for (qsizetype k = 0; k < list.size(); ++k) {
            const QJsonValue m = list[k];
            const double d = m.toDouble(-1);
            const QString written =
                place.numbers.fractionAt(jsonIndexPath(jsonKeyPath(place.path, "model"), k));
            // Only the first whole value written with a fraction is kept. A value like 1.5 is not
            // whole, so it falls to the generic message instead.
            if (!written.isEmpty() && fraction.isEmpty() && d == std::floor(d)) fraction = written;
            if (!m.isDouble() || d != std::floor(d) || d < 0 || d > 255)
                fine = false;
            else
                models.push_back(static_cast<std::uint8_t>(d));
        }
        // A fraction spelling takes precedence over other problems: [1.0, "x"] is refused as
        // written-whole, quoting "1.0".
        if (!fraction.isEmpty())
            check.refuse("model", words::writtenWholeText(fraction));
        else if (fine)
            step.models = models;
        else
            check.refuse("model", words::mustBeText(modelListText(), jsonValueText(v)));
    }
    if (o.contains("faults")) {
        // Only the exact string "none" is accepted; any other value, such as true or an array, is
        // refused.
        if (o["faults"] == QJsonValue(QStringLiteral("none")))
            step.noFaults = true;
        else
            check.refuse("faults",
                         words::mustBeText(QStringLiteral("\"none\""), jsonValueText(o["faults"])));
    }
}

// A file's pinned digest: lower-case hex.
void takeSha256(const QJsonObject& o, Step& step, StepChecker& check) {
    if (!o.contains("sha256")) return;
    // The pattern allows either case; the digest is stored lower-cased to compare with
    // fileSha256's lower-case hex.
    static const QRegularExpression hex(QStringLiteral("^[0-9A-Fa-f]{64}$"));
    const QJsonValue v = o["sha256"];
    if (v.isString() && hex.match(v.toString()).hasMatch())
        step.sha256 = v.toString().toLower();
    else
        check.refuse("sha256",
                     words::mustBeText(hexDigitsText(kSha256HexLength), jsonValueText(v)));
}

// The file's digest against the one pinned, if one was.
void checkDigest(const QString& file, const QString& asWritten, const QString& sha256,
                 const QString& field, StepChecker& check) {
    // With no pinned digest the file is not hashed. An unreadable file is blamed on its own field
    // and a mismatch on sha256, both as BadFile.
    if (sha256.isEmpty()) return;
    const std::optional<QString> digest = fileSha256(file);
    if (!digest)
        check.refuse(field, words::cannotReadText(asWritten), Verdict::BadFile);
    else if (*digest != sha256)
        check.refuse("sha256", digestDiffersText(asWritten, *digest, sha256), Verdict::BadFile);
}

void checkFlash(const QJsonObject& o, const QString& baseDir, Step& step, StepChecker& check) {
    const QJsonValue file = o["file"];
    // A missing, non-string or empty file leaves step.file empty, which skips loading. sha256 and
    // skip_if_revision are still checked, so all of the step's problems are listed in one pass.
    if (!o.contains("file")) {
        check.refuse("file", words::missingText());
    } else if (!file.isString() || file.toString().isEmpty()) {
        check.refuse("file", words::mustBeText(fileNameText(), jsonValueText(file)));
    } else {
        step.fileAsWritten = file.toString();
        step.file = resolved(baseDir, step.fileAsWritten);
    }
    takeSha256(o, step, check);
    if (o.contains("skip_if_revision")) {
        const QJsonValue v = o["skip_if_revision"];
        // The revision is trimmed, so one made only of blanks is refused.
        if (v.isString() && !v.toString().trimmed().isEmpty())
            step.skipIfRevision = v.toString().trimmed();
        else
            check.refuse("skip_if_revision", words::mustBeText(revisionText(), jsonValueText(v)));
    }
    if (step.file.isEmpty()) return;
    // The file as the flash will read it, before anything is sent.
    const FirmwareLoad load = loadFirmwareFile(step.file);
    // The digest is compared only for a file the firmware loader accepts, so a bad file yields one
    // problem.
    if (!load.ok) {
        check.refuse("file", fileRefusalReason(load.refusal), Verdict::BadFile);
        return;
    }
    checkDigest(step.file, step.fileAsWritten, step.sha256, QStringLiteral("file"), check);
}

// A number within [min, max]; whole when `whole`, written without a fraction then.
std::optional<double> numberIn(const QJsonObject& o, const char* key, double min, double max,
                               bool whole, const StepPlace& place, StepChecker& check) {
    // Checks type and range, and for whole numbers also the value and its spelling. "notes": 3.0
    // passes d == floor(d), but its recorded fraction spelling makes it refused, quoting "3.0".
    const QJsonValue v = o[QLatin1String(key)];
    const double d = v.toDouble();
    const QString fraction = place.numbers.fractionAt(jsonKeyPath(place.path, QLatin1String(key)));
    const bool fine = v.isDouble() && d >= min && d <= max &&
                      (!whole || (d == std::floor(d) && fraction.isEmpty()));
    if (fine) return d;
    check.refuse(QLatin1String(key),
                 words::numberRangeText(
                     whole, min, max, whole && !fraction.isEmpty() ? fraction : jsonValueText(v)));
    return std::nullopt;
}

void checkSensorCheck(const QJsonObject& o, const QString& baseDir, const StepPlace& place,
                      Step& step, StepChecker& check) {
    const QJsonValue file = o["reference"];
    if (!o.contains("reference"))
        check.refuse("reference", words::missingText());
    else if (!file.isString() || file.toString().isEmpty())
        check.refuse("reference", words::mustBeText(noteFileNameText(), jsonValueText(file)));
    else {
        step.referenceAsWritten = file.toString();
        step.reference = resolved(baseDir, step.referenceAsWritten);
    }
    takeSha256(o, step, check);
    // Each optional number is refused on its own; when absent or refused, the Step's value is left
    // unchanged.
    if (o.contains("tolerance"))
        if (const auto v = numberIn(o, "tolerance", 0, 100, false, place, check))
            step.tolerance = *v;
    if (o.contains("notes"))
        if (const auto v = numberIn(o, "notes", 1, 1000, true, place, check))
            step.notes = static_cast<int>(*v);
    if (o.contains("within"))
        if (const auto v = numberIn(o, "within", 1, 86400, false, place, check)) step.within = *v;
    if (step.reference.isEmpty()) return;
    // The reference as the check will hold notes against it, before anything is sent.
    sensorcheck::ReferenceRead read = sensorcheck::readReference(step.reference);
    // The reference is parsed before its digest is compared, and a parse problem stops there. Its
    // notes are kept as a shared, read-only Reference.
    if (!read) {
        check.refuse("reference", read.problem, Verdict::BadFile);
        return;
    }
    step.referenceNotes = std::make_shared<const sensorcheck::Reference>(*read.reference);
    checkDigest(step.reference, step.referenceAsWritten, step.sha256, QStringLiteral("reference"),
                check);
}

void checkConfig(const QJsonObject& o, const QString& baseDir, const StepPlace& place, Step& step,
                 StepChecker& check) {
    // Exactly one of profile or settings must be given. Both refuses "settings", neither refuses
    // "profile", and step.profile is then left unset.
    const bool fromFile = o.contains("profile"), inline_ = o.contains("settings");
    // The profile read, or its problem named under the step's key ("settings.ppd").
    const auto take = [&](const ProfileParse& parse, const QString& key) {
        if (parse)
            step.profile = *parse.profile;
        else
            check.refuse(parse.problem.key.isEmpty() ? key : key + '.' + parse.problem.key,
                         parse.problem.message);
    };
    if (fromFile == inline_) {
        check.refuse(fromFile ? "settings" : "profile", profileOrSettingsText(fromFile));
    } else if (fromFile) {
        const QJsonValue v = o["profile"];
        if (!v.isString() || v.toString().isEmpty()) {
            check.refuse("profile", words::mustBeText(fileNameText(), jsonValueText(v)));
        } else {
            step.profileFile = resolved(baseDir, v.toString());
            take(loadProfile(step.profileFile), QStringLiteral("profile"));
        }
    } else {
        const QJsonValue v = o["settings"];
        // Settings that are not an object become a failed ProfileParse with an empty key, so take
        // refuses them under "settings" with the must-be text.
        take(v.isObject()
                 ? profileFromJson(v.toObject(), place.numbers,
                                   jsonKeyPath(place.path, QStringLiteral("settings")))
                 : ProfileParse{std::nullopt,
                                {{}, words::mustBeText(profileKeysText(), jsonValueText(v))}},
             QStringLiteral("settings"));
    }
    // verify must be a JSON boolean; a string such as "true" is refused.
    if (o.contains("verify")) {
        if (o["verify"].isBool())
            step.verify = o["verify"].toBool();
        else
            check.refuse("verify",
                         words::mustBeText(trueOrFalseText(), jsonValueText(o["verify"])));
    }
}

}  // namespace

const char* stepName(StepKind kind) {
    for (const Kind& k : kKinds)
        if (k.kind == kind) return k.name;
    return "?";
}

bool Procedure::needsUnitCode() const {
    return std::any_of(steps.begin(), steps.end(),
                       [](const Step& s) { return s.kind == StepKind::Code; });
}

// The step label appears only for step numbers above 0. A whole-file problem (step 0) shows just
// its field, or with no field the bare message.
QString ProcedureProblem::text() const {
    QString where;
    if (step > 0) where = words::stepLabel(step, doName);
    if (!field.isEmpty()) where += (where.isEmpty() ? "" : " ") + field;
    return where.isEmpty() ? message : where + ": " + message;
}

// The first problem's verdict stands for the whole check, so the order of collection decides: a
// BadArgument listed before a BadFile gives BadArgument.
Verdict ProcedureCheck::verdict() const {
    return problems.empty() ? Verdict::Ok : problems.front().verdict;
}

// Streams the file into the hash. Failing to open or read it gives nullopt; success gives
// lower-case hex.
std::optional<QString> fileSha256(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&file)) return std::nullopt;
    return QString::fromLatin1(hash.result().toHex());
}

ProcedureCheck checkProcedure(const QString& path) {
    ProcedureCheck check;
    // An unreadable file is one whole-file BadArgument problem with step 0. Relative names in a
    // procedure resolve against the procedure file's own directory.
    const files::SmallRead read = files::readSmallFile(path);
    if (!read) {
        check.problems.push_back(
            {Verdict::BadArgument, 0, {}, {}, words::cannotReadText(path, read.problem)});
        return check;
    }
    return checkProcedureText(*read.bytes, QFileInfo(path).absolutePath(), path);
}

ProcedureCheck checkProcedureText(const QByteArray& text, const QString& baseDir,
                                  const QString& path) {
    ProcedureCheck check;
    auto whole = [&](const QString& field, const QString& message) {
        check.problems.push_back({Verdict::BadArgument, 0, {}, field, message});
    };
    const StrictJson read = readStrictJson(text);
    if (!read) {
        whole({}, read.problem);
        return check;
    }
    const QJsonDocument& doc = read.document;
    if (!doc.isObject()) {
        whole({}, words::notAnObjectText());
        return check;
    }
    const QJsonObject top = doc.object();
    Procedure procedure;
    procedure.path = path;
    // The digest covers the bytes as read, so any change to the file, even in spacing, changes it.
    procedure.sha256 =
        QString::fromLatin1(QCryptographicHash::hash(text, QCryptographicHash::Sha256).toHex());
    for (auto it = top.begin(); it != top.end(); ++it)
        if (it.key() != "procedure" && it.key() != "steps")
            whole(jsonEscaped(it.key()), words::unknownFieldText());
    const QJsonValue name = top["procedure"];
    if (!top.contains("procedure"))
        whole("procedure", words::missingText());
    else if (!name.isString() || name.toString().trimmed().isEmpty())
        whole("procedure", words::mustBeText(nameText(), jsonValueText(name)));
    else
        procedure.name = name.toString();
    // A missing or non-array steps still reaches the loop, where toArray gives an empty array, so
    // no step is checked.
    const QJsonValue steps = top["steps"];
    if (!top.contains("steps"))
        whole("steps", words::missingText());
    else if (!steps.isArray() || steps.toArray().isEmpty())
        whole("steps", words::mustBeText(stepListText(), jsonValueText(steps)));

    int number = 0;
    // Steps are numbered from 1 in array order. A non-object step gets its number but no do-name.
    for (const QJsonValue v : steps.toArray()) {
        ++number;
        if (!v.isObject()) {
            StepChecker(check.problems, number, {})
                .refuse({}, words::mustBeText(objectText(), jsonValueText(v)));
            continue;
        }
        const QJsonObject o = v.toObject();
        const QJsonValue doValue = o["do"];
        const Kind* kind = nullptr;
        // Matching compares JSON values, so a non-string "do" never matches and is refused as
        // unknown.
        for (const Kind& k : kKinds)
            if (doValue == QJsonValue(QLatin1String(k.name))) kind = &k;
        StepChecker checker(check.problems, number,
                            kind ? QString::fromLatin1(kind->name) : QString());
        if (!kind) {
            checker.refuse("do", o.contains("do") ? unknownStepText(jsonValueText(doValue))
                                                  : words::missingText());
            continue;
        }
        // Unknown fields are listed, but the kind's own checks still run, so one pass reports
        // every problem of the step.
        for (auto it = o.begin(); it != o.end(); ++it)
            if (it.key() != "do" && !kind->fields.contains(it.key()))
                checker.refuse(jsonEscaped(it.key()), words::unknownFieldText());
        // The path uses the zero-based index, so step number 3 is steps[2], matching the spellings
        // recorded by the reader.
        const StepPlace place{read.numbers, jsonIndexPath(QStringLiteral("steps"), number - 1)};
        Step step;
        step.kind = kind->kind;
        switch (kind->kind) {
            case StepKind::Status: checkStatus(o, place, step, checker); break;
            case StepKind::Flash: checkFlash(o, baseDir, step, checker); break;
            case StepKind::Config: checkConfig(o, baseDir, place, step, checker); break;
            case StepKind::Code: break;
            case StepKind::SensorCheck: checkSensorCheck(o, baseDir, place, step, checker); break;
        }
        // Steps are kept even when refused; the procedure itself is returned only if no problem
        // was found anywhere.
        procedure.steps.push_back(std::move(step));
    }
    if (check.problems.empty()) check.procedure = std::move(procedure);
    return check;
}

// Reads the code options: "port=code" for a named port, or a bare code for every port. The first
// problem ends the reading with codes.problem set, and byPort may then be partial.
UnitCodes assignUnitCodes(const QStringList& options, const QStringList& ports,
                          const Procedure& procedure) {
    UnitCodes codes;
    const auto sendable = [](const QString& code) { return isUnitCode(code); };
    // A code with a control character gets the code checker's own reason; any other unsendable
    // code gets the generic text with the code quoted.
    const auto notSendable = [](const QString& code) {
        const std::optional<CodeProblem> problem = unitCodeProblem(code);
        if (problem && problem->fault == CodeFault::ControlCharacter)
            return unitCodeReason(code, *problem);
        return codeNotSendableText(quotedCode(code));
    };
    std::optional<QString> forEvery;
    for (const QString& option : options) {
        const qsizetype eq = option.indexOf(QLatin1Char('='));
        const QString device = eq > 0 ? option.left(eq) : QString();
        // An option counts as port=code only when its left part names one of the ports. Otherwise
        // the whole text, "=" included, is tried as a bare code.
        if (eq > 0 && ports.contains(device)) {
            const QString code = option.mid(eq + 1);
            if (!sendable(code)) {
                codes.problem = notSendable(code);
                return codes;
            }
            if (codes.byPort.contains(device)) {
                codes.problem = twoCodesForPortText(device);
                return codes;
            }
            codes.byPort[device] = code;
        } else if (sendable(option)) {
            if (forEvery) {
                codes.problem = twoCodesWithoutPortText(*forEvery, option);
                return codes;
            }
            forEvery = option;
        } else {
            // The option is neither a port's code nor sendable: with an "=" past position 0 it is
            // blamed on the port name, otherwise on the code.
            codes.problem = eq > 0
                                ? notOneOfThePortsText(controlsShown(option), controlsShown(device))
                                : notSendable(option);
            return codes;
        }
    }
    if (forEvery) {
        // A bare code fits only a single port with no port-named codes. With ports a and b, or
        // with a=1 also given, it is refused rather than assigned.
        if (ports.size() > 1 || !codes.byPort.isEmpty()) {
            codes.problem = oneCodeForSeveralPortsText(*forEvery);
            return codes;
        }
        // With no ports at all, a bare code is accepted and assigned to nothing.
        for (const QString& port : ports) codes.byPort[port] = *forEvery;
    }
    // Codes are required only when a code step exists; the plural flag tells the text whether to
    // name the port that lacks one.
    if (procedure.needsUnitCode())
        for (const QString& port : ports)
            if (!codes.byPort.contains(port)) {
                codes.problem = codeMissingText(procedure.name, port, ports.size() > 1);
                return codes;
            }
    return codes;
}

}  // namespace kivo::visit
