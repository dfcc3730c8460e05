// The procedure reader: any text as a procedure file, in a folder that holds a usable firmware
// file (fw.pdb), a short one (short.pdb), a folder (dir), a usable profile (p.json) and a
// refused one (bad.json), reference notes of one note (ref.csv) and of two (two.csv) and a
// refused one (bad.csv). A refusal lists problems that each say why, in step order; a
// procedure read is written back as a procedure text that reads to the same procedure.
// fuzz_procedure.dict holds the step names and keys (compared inside Qt, out of libFuzzer's
// sight) and the fixture files' names.
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "FuzzCheck.h"
#include "flash/FirmwareFile.h"
#include "operations/Profile.h"
#include "sensorcheck/SensorCheck.h"
#include "visit/Procedure.h"

using namespace kivo;
using namespace kivo::visit;

namespace {
// Writes a fixture file and stops the run through FUZZ_CHECK if the file cannot be opened or is
// not written in full, so a half-written fixture never reaches the reader.
void writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    FUZZ_CHECK(f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size(),
               "fixture file written");
}

// A note CSV of `notes` notes with the channels TV, BV and M (one note) or TV and TI (two).
QByteArray noteCsv(int notes) {
    // The one-note file has three channels and the two-note file has two, so a check can be told
    // to use either one. Each note gets one row per sample, numbered from 1 to
    // sensorcheck::kSamples.
    QByteArray csv = notes == 1 ? "note,sample,TV,BV,M\n" : "note,sample,TV,TI\n";
    for (int n = 1; n <= notes; ++n) {
        // The second note is shifted by 3 so it differs from the first. For sample 3, note 1 gives
        // "1,3,3,9" and note 2 gives "2,3,6,12"; in the one-note file, sample 3 is "1,3,6,252,21".
        const int shift = n == 1 ? 0 : 3;
        for (int s = 1; s <= sensorcheck::kSamples; ++s) {
            const QString row = notes == 1 ? QStringLiteral("1,%1,%2,%3,%4\n")
                                                 .arg(s)
                                                 .arg((s * 2) % 256)
                                                 .arg(255 - s)
                                                 .arg((s * 7) % 256)
                                           : QStringLiteral("%1,%2,%3,%4\n")
                                                 .arg(n)
                                                 .arg(s)
                                                 .arg(std::min(255, s + shift))
                                                 .arg((s * 3 + shift) % 256);
            csv += row.toLatin1();
        }
    }
    return csv;
}

// The folder the procedures are read in, made once.
const QString& folder() {
    // Both statics are set up on the first call only, so the fixtures are written once per process
    // and not once per input. The temporary folder lives until the process exits.
    static QTemporaryDir dir;
    static const QString path = [] {
        const QDir d(dir.path());
        // A pattern that is not constant: byte 0x0102 holds 0x02 ^ 0x01 = 0x03.
        QByteArray firmware(kFirmwareFileLength, '\0');
        for (int i = 0; i < firmware.size(); ++i)
            firmware[i] = static_cast<char>((i ^ (i >> 8)) & 0xFF);
        writeFile(d.filePath(QStringLiteral("fw.pdb")), firmware);
        // The short file holds at most the first 100 bytes of the firmware pattern.
        writeFile(d.filePath(QStringLiteral("short.pdb")), firmware.left(100));
        writeFile(d.filePath(QStringLiteral("p.json")),
                  R"({"interface":3,"ppd":10,"pulse":"slow","bezel":"on","security":"low",)"
                  R"("way":"all","bills":[1,2,5]})");
        // This profile has only the interface key.
        writeFile(d.filePath(QStringLiteral("bad.json")), R"({"interface":3})");
        writeFile(d.filePath(QStringLiteral("ref.csv")), noteCsv(1));
        writeFile(d.filePath(QStringLiteral("two.csv")), noteCsv(2));
        // This file has a single channel and the value 256, one past a byte's top.
        writeFile(d.filePath(QStringLiteral("bad.csv")), "note,sample,TV\n1,1,256\n");
        // Gives the reader a folder where a file name is expected.
        FUZZ_CHECK(d.mkdir(QStringLiteral("dir")), "fixture folder made");
        return dir.path();
    }();
    return path;
}

// Only names inside the folder are read: no absolute paths, no way up out of it (a device or
// a pipe elsewhere could be opened and read for ever).
bool staysInFolder(const QJsonValue& v) {
    // Any ".." is refused, even inside a name such as "a..b", so no name can lead out of the
    // folder.
    if (v.isString()) {
        const QString s = v.toString();
        return !s.startsWith(QLatin1Char('/')) && !s.contains(QStringLiteral(".."));
    }
    // Array elements are checked one by one. Object keys are checked as well as values, because a
    // key can name a file too.
    if (v.isArray()) {
        for (const QJsonValue e : v.toArray())
            if (!staysInFolder(e)) return false;
    }
    if (v.isObject()) {
        const QJsonObject o = v.toObject();
        for (auto it = o.begin(); it != o.end(); ++it)
            if (!staysInFolder(it.key()) || !staysInFolder(it.value())) return false;
    }
    // Numbers, booleans and null name no file, so they pass.
    return true;
}

// The procedure as a procedure file says it.
QByteArray printed(const Procedure& procedure) {
    // Each key is written only when its field is set, so a field that was absent stays absent when
    // the text is read again. Files are written as they appeared in the text (fileAsWritten,
    // referenceAsWritten), not as resolved paths, so a reread in the same folder resolves them the
    // same way.
    QJsonArray steps;
    for (const Step& s : procedure.steps) {
        QJsonObject o;
        o[QStringLiteral("do")] = QLatin1String(stepName(s.kind));
        switch (s.kind) {
            case StepKind::Status:
                // The model list is optional: with no models, no "model" key is written.
                if (s.models) {
                    QJsonArray models;
                    for (const std::uint8_t m : *s.models) models.append(m);
                    o[QStringLiteral("model")] = models;
                }
                if (s.noFaults) o[QStringLiteral("faults")] = QStringLiteral("none");
                break;
            case StepKind::Flash:
                o[QStringLiteral("file")] = s.fileAsWritten;
                if (!s.sha256.isEmpty()) o[QStringLiteral("sha256")] = s.sha256;
                if (!s.skipIfRevision.isEmpty())
                    o[QStringLiteral("skip_if_revision")] = s.skipIfRevision;
                break;
            case StepKind::Config:
                // The profile's file name is written if the step had one; otherwise its settings
                // are written inline through toJson.
                if (s.profileFile.isEmpty())
                    o[QStringLiteral("settings")] = toJson(s.profile);
                else
                    o[QStringLiteral("profile")] = s.profileFile;
                if (s.verify) o[QStringLiteral("verify")] = true;
                break;
            // A code step carries nothing but its "do" name.
            case StepKind::Code: break;
            case StepKind::SensorCheck:
                o[QStringLiteral("reference")] = s.referenceAsWritten;
                if (!s.sha256.isEmpty()) o[QStringLiteral("sha256")] = s.sha256;
                // These three values are written even when the input left them out, so they read
                // back as the values the first read settled on.
                o[QStringLiteral("tolerance")] = s.tolerance;
                o[QStringLiteral("notes")] = s.notes;
                o[QStringLiteral("within")] = s.within;
                break;
        }
        steps.append(o);
    }
    QJsonObject top;
    top[QStringLiteral("procedure")] = procedure.name;
    top[QStringLiteral("steps")] = steps;
    // The step at 243 compares bytes, so this output must come out the same for equal procedures.
    return QJsonDocument(top).toJson(QJsonDocument::Indented);
}

// Compares every field of two steps. The reference notes are compared only by their note count,
// with no notes counting as 0; their samples are not compared.
bool sameStep(const Step& a, const Step& b) {
    return a.kind == b.kind && a.models == b.models && a.noFaults == b.noFaults &&
           a.file == b.file && a.fileAsWritten == b.fileAsWritten && a.sha256 == b.sha256 &&
           a.skipIfRevision == b.skipIfRevision && a.profile == b.profile &&
           a.profileFile == b.profileFile && a.verify == b.verify && a.reference == b.reference &&
           a.referenceAsWritten == b.referenceAsWritten && a.tolerance == b.tolerance &&
           a.notes == b.notes && a.within == b.within &&
           (a.referenceNotes ? a.referenceNotes->notes : 0) ==
               (b.referenceNotes ? b.referenceNotes->notes : 0);
}

// A SHA-256 digest in hex is 32 bytes times 2 = 64 characters. Upper-case letters are refused.
bool isHexDigest(const QString& s) {
    if (s.size() != 64) return false;
    for (const QChar c : s)
        if (!((c >= QLatin1Char('0') && c <= QLatin1Char('9')) ||
              (c >= QLatin1Char('a') && c <= QLatin1Char('f'))))
            return false;
    return true;
}

// Checks that a refused check carries problems and that those problems keep the rules named in the
// asserts below.
void checkRefusal(const ProcedureCheck& check, const QJsonDocument& doc) {
    FUZZ_CHECK(!check.problems.empty(), "every refusal has a problem");
    FUZZ_CHECK(check.verdict() == check.problems.front().verdict, "the first problem's verdict");
    // This is 0 when the text is not an object or "steps" is not an array.
    const int steps =
        static_cast<int>(doc.object().value(QStringLiteral("steps")).toArray().size());
    // Starting at 0 lets the first problem be about the whole procedure, which is step 0.
    int lastStep = 0;
    for (const ProcedureProblem& p : check.problems) {
        FUZZ_CHECK(!p.message.isEmpty() && !p.text().isEmpty(), "every problem says why");
        FUZZ_CHECK(p.verdict == Verdict::BadArgument || p.verdict == Verdict::BadFile,
                   "a problem is a bad argument or a bad file");
        FUZZ_CHECK(p.verdict != Verdict::BadFile || p.field == QStringLiteral("file") ||
                       p.field == QStringLiteral("reference") ||
                       p.field == QStringLiteral("sha256"),
                   "only a firmware file or a reference note makes a bad file");
        FUZZ_CHECK(p.step >= lastStep, "problems in step order");
        // Text that is not JSON has no steps to count, so this bound is skipped for it.
        FUZZ_CHECK(doc.isNull() || p.step <= steps, "a problem names a step that is there");
        FUZZ_CHECK(p.step > 0 || p.doName.isEmpty(), "the whole procedure has no step name");
        lastStep = p.step;
    }
}

// Checks the fields of a procedure that was read: its name, steps, path and digest, and each
// step's values and ranges.
void checkProcedure(const Procedure& procedure, const QByteArray& text, const QString& path) {
    FUZZ_CHECK(!procedure.name.trimmed().isEmpty(), "a procedure has a name");
    FUZZ_CHECK(!procedure.steps.empty(), "a procedure has steps");
    FUZZ_CHECK(procedure.path == path, "the path as given");
    // toHex gives lower-case hex, the same form isHexDigest asks for. The hash covers the exact
    // input bytes, whitespace included.
    FUZZ_CHECK(
        procedure.sha256 ==
            QString::fromLatin1(QCryptographicHash::hash(text, QCryptographicHash::Sha256).toHex()),
        "the digest is the text's");
    for (const Step& s : procedure.steps) {
        FUZZ_CHECK(!s.models || !s.models->empty(), "a model list is not empty");
        if (s.kind == StepKind::Flash) {
            FUZZ_CHECK(!s.file.isEmpty() && !s.fileAsWritten.isEmpty(), "a flash step has a file");
            FUZZ_CHECK(s.sha256.isEmpty() || isHexDigest(s.sha256), "digests in lower-case hex");
            // The digest is compared against the resolved file path, not the name as written.
            FUZZ_CHECK(s.sha256.isEmpty() || fileSha256(s.file) == s.sha256,
                       "a digest given is the file's");
            // A revision has no blanks at either end.
            FUZZ_CHECK(s.skipIfRevision == s.skipIfRevision.trimmed(), "revisions trimmed");
        }
        if (s.kind == StepKind::SensorCheck) {
            FUZZ_CHECK(!s.reference.isEmpty() && !s.referenceAsWritten.isEmpty() &&
                           s.referenceNotes && s.referenceNotes->notes >= 1,
                       "a sensor check has its reference notes");
            FUZZ_CHECK(s.sha256.isEmpty() || isHexDigest(s.sha256), "digests in lower-case hex");
            FUZZ_CHECK(s.sha256.isEmpty() || fileSha256(s.reference) == s.sha256,
                       "a digest given is the reference's");
            FUZZ_CHECK(s.tolerance >= 0 && s.tolerance <= 100, "tolerance in range");
            FUZZ_CHECK(s.notes >= 1 && s.notes <= 1000, "notes in range");
            FUZZ_CHECK(s.within >= 1 && s.within <= 86400, "within in range");
        }
    }
}
}  // namespace

// Reads the input as a procedure. A refusal is checked for its problems; a procedure that is read
// is checked, written back out, read again and compared step by step.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Makes the fixture folder before the first input is read.
    const QString& base = folder();
    const QByteArray text(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const QJsonDocument doc = QJsonDocument::fromJson(text);
    // Text that is not JSON gives an empty object and array here, so it passes. Returning -1 tells
    // libFuzzer to keep this input out of its corpus.
    if (!staysInFolder(doc.object()) || !staysInFolder(doc.array())) return -1;
    // No file is written at this path; it only has to come back as procedure.path.
    const QString path = QDir(base).filePath(QStringLiteral("procedure.json"));

    const ProcedureCheck check = checkProcedureText(text, base, path);
    if (!check) {
        checkRefusal(check, doc);
        return 0;
    }
    FUZZ_CHECK(check.problems.empty() && check.verdict() == Verdict::Ok,
               "a procedure read has no problem");
    const Procedure& procedure = *check.procedure;
    checkProcedure(procedure, text, path);

    const QByteArray again = printed(procedure);
    // The same folder and path are used, so relative file names resolve to the same fixtures.
    const ProcedureCheck reread = checkProcedureText(again, base, path);
    FUZZ_CHECK(reread.procedure.has_value(), "the written procedure reads");
    const Procedure& second = *reread.procedure;
    FUZZ_CHECK(second.name == procedure.name, "the name reads back");
    FUZZ_CHECK(second.steps.size() == procedure.steps.size(), "every step reads back");
    for (std::size_t i = 0; i < second.steps.size(); ++i)
        FUZZ_CHECK(sameStep(second.steps[i], procedure.steps[i]), "each step reads the same");
    // The second writing must match the first byte for byte.
    FUZZ_CHECK(printed(second) == again, "writing is stable");
    return 0;
}
