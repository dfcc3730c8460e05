#pragma once
#include <QString>
#include <QTime>
#include <optional>
#include <utility>
#include <vector>

#include "protocol/CodeEntry.h"
#include "visit/Procedure.h"
#include "visit/Visit.h"

namespace kivo::production {

// The production window's texts, in one place.
inline const QString kWindowTitle = QStringLiteral("Kivo Production");
inline const QString kOpenProcedureText = QStringLiteral("Open Procedure…");
inline const QString kStartAllText = QStringLiteral("Start All");
inline const QString kUnitCodeText = QStringLiteral("Unit code");
inline const QString kStartOnScanText = QStringLiteral("Start on scan");
inline const QString kStartOnConnectText = QStringLiteral("Start on connect");
inline const QString kSoundsText = QStringLiteral("Sounds");
inline const QString kHistoryText = QStringLiteral("Service History…");
inline const QString kStartText = QStringLiteral("Start");
inline const QString kStopText = QStringLiteral("Stop");
inline const QString kClearCodeText = QStringLiteral("Clear");
inline const QString kPassText = QStringLiteral("PASS");
inline const QString kFailText = QStringLiteral("FAIL");
inline const QString kNoProcedureText = QStringLiteral("No procedure: open one to start");
inline const QString kNoPortsText =
    QStringLiteral("No ports: name them with --ports or KIVO_PORTS, or try --simulate");
inline const QString kNoUnitText = QStringLiteral("no unit code");
inline const QString kNeedsCodeText = QStringLiteral("scan the unit code");
// An armed tile's step while its fixture is empty, and after a visit while the unit is still on.
inline const QString kWaitingForUnitText = QStringLiteral("waiting for a unit");
inline const QString kRemoveUnitText = QStringLiteral("remove the unit");
// A tile's step while its sensor check waits for the note.
inline const QString kInsertReferenceNoteText = QStringLiteral("insert the reference note");
// A tile's start refused while the history that must keep every visit cannot be written.
inline const QString kHistoryRequiredText = QStringLiteral("the history cannot be written");
inline const QString kProcedureCaption = QStringLiteral("Open Procedure");
inline const QString kProcedureFilter = QStringLiteral("Procedures (*.json);;All files (*)");
inline const QString kCloseTitle = QStringLiteral("Kivo Production");

// "Passed 3 · Failed 1"
QString countersText(int passed, int failed);
// "K4 line: status, flash, config, code"
QString procedureText(const visit::Procedure& procedure);
// The current step: "search", "status", "flash 212/480", "config", "code".
QString flashStepText(int done, int total);
// "12 s left", "2 min 05 s left"; empty while there is no pace yet.
QString timeLeftText(double seconds);
// "model 4 · K4A 1.06"
QString modelText(int model, const QString& firmware);
// A failed visit's outcome and reason: "refused: step 2 (flash): error reported at packet 100".
QString failureText(const visit::VisitResult& result);
// A unit code that cannot be stored (its control characters shown as \xNN, never raw).
QString notACodeText(const QString& text);
// A scanned code with a control character: "Not a unit code: code "K4A00001\x01" holds the
// control character \x01 (character 9)".
QString notACodeText(const QString& text, const CodeProblem& problem);
// A scanned code a tile already holds (waiting or running): "K4A000107 is on /dev/ttyUSB3".
QString codeHeldText(const QString& code, const QString& device);
// A scanned code whose unit passed in this window's run: "K4A000107 passed at 14:02:31".
QString codePassedText(const QString& code, const QTime& at);
// The shift at a glance: "First-pass yield 67% (2 of 3) · 4.0 units per hour" (the pace
// left out while there is none).
QString yieldText(int firstPassed, int firstTried, std::optional<double> unitsPerHour);
// The most frequent failure reasons, most first: "Failures: refused: … (2) · check-failed: … (1)";
// empty without any.
QString topFailuresText(const std::vector<std::pair<QString, int>>& reasons);
// The history bar: visits not yet in the history, or a history that cannot be written; empty
// when every visit is stored. `problem` names the history ("history FILE: reason").
// "3 visits waiting for postgresql://kivo@db/line" (a server's spool holds them),
// "Not recorded: 3 visits — history …: reason", "Visits cannot be recorded — history …: reason".
QString historyBarText(int waiting, bool writable, bool spooled, const QString& where,
                       const QString& problem);
// The shift so far from the history (every line and program keeping visits there):
// "Since 06:00: 116 passed · 4 failed".
QString sinceShiftStartText(const QTime& start, int passed, int failed);
// Every tile already has a code waiting, or runs.
QString noFreeTileText(const QString& code);
// The procedure cannot run, and why (its first problem).
QString procedureProblemText(const QString& path, const QString& problem);
// Asked once when the window is closed during visits.
QString closeQuestion(int running);

}  // namespace kivo::production
