#pragma once
#include <QByteArray>
#include <QJsonObject>
#include <QMap>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "operations/Profile.h"
#include "sensorcheck/SensorCheck.h"
#include "verdict/Verdict.h"

namespace kivo::visit {

// What a step does, as its "do" names it.
enum class StepKind { Status, Flash, Config, Code, SensorCheck };
const char* stepName(StepKind kind);  // "status", "flash", "config", "code", "sensor-check"

struct Step {
    StepKind kind = StepKind::Status;
    // status: the model codes allowed (none: any), and whether faults end the visit.
    std::optional<std::vector<std::uint8_t>> models;
    bool noFaults = false;
    // flash: the firmware file (resolved against the procedure's folder), as written, its
    // expected digest (lower-case hex of the whole file; empty: not checked) and the revision
    // that makes the step unnecessary (empty: never skipped).
    QString file;
    QString fileAsWritten;
    QString sha256;
    QString skipIfRevision;
    // config: the settings to send (from a profile file or given inline), and whether to read
    // them back and compare.
    Profile profile;
    QString profileFile;  // resolved; empty when the settings were inline
    bool verify = false;
    // sensor-check: the reference note CSV (resolved, and as written; its digest pinned in
    // sha256 like a firmware file's) as read when the procedure was checked, each channel's
    // tolerance in percent of the sample range, how many notes and within how many seconds.
    QString reference;
    QString referenceAsWritten;
    std::shared_ptr<const sensorcheck::Reference> referenceNotes;
    double tolerance = sensorcheck::kDefaultTolerance;
    int notes = 1;
    double within = 60.0;
};

struct Procedure {
    QString name;
    QString path;    // the file it was read from
    QString sha256;  // lower-case hex of the file's bytes, for the history
    std::vector<Step> steps;
    // A "code" step stores the unit's code: every port needs one.
    bool needsUnitCode() const;
};

// Why a procedure cannot run. `step` counts from 1 (0: the procedure as a whole); `field` is
// the field at fault ("file", "profile", "do", ...; for a profile, "profile.ppd").
struct ProcedureProblem {
    Verdict verdict = Verdict::BadArgument;  // BadFile for an unusable firmware file
    int step = 0;
    QString doName;
    QString field;
    QString message;
    // "step 2 (flash) file: cannot open K4A106.PDB: ...", or "FIELD: message" for the whole.
    QString text() const;
};

struct [[nodiscard]] ProcedureCheck {
    std::optional<Procedure> procedure;      // when every step is sound
    std::vector<ProcedureProblem> problems;  // every problem found, in step order
    explicit operator bool() const { return procedure.has_value(); }
    // The first problem's verdict (Ok when there is none).
    Verdict verdict() const;
};

// Reads a procedure file and checks the whole of it before anything is sent: its shape, every
// step's fields, every firmware file (readable, long enough, its digest), every profile and
// reference note (readable, its digest). The procedure, its profiles and reference notes are
// read only from regular files of at most 1 MiB.
ProcedureCheck checkProcedure(const QString& path);
// The same on a text; `baseDir` is the folder relative paths start from.
ProcedureCheck checkProcedureText(const QByteArray& text, const QString& baseDir,
                                  const QString& path = {});

// The lower-case hex SHA-256 of a file's bytes; nothing when it cannot be read.
std::optional<QString> fileSha256(const QString& path);

// Unit codes from `--unit CODE` (every port) or `--unit DEV=CODE` (one port) options.
struct [[nodiscard]] UnitCodes {
    QMap<QString, QString> byPort;  // device -> code
    QString problem;                // non-empty: the options cannot be used, and why
    QString codeOf(const QString& port) const { return byPort.value(port); }
};
// Every code must be one a code store frame carries; with a "code" step every port needs one.
UnitCodes assignUnitCodes(const QStringList& options, const QStringList& ports,
                          const Procedure& procedure);

}  // namespace kivo::visit
