#pragma once
#include <QString>

namespace kivo::visit {

// The words of a procedure's problems and of the unit codes a visit is given: lower case, no
// trailing stop. A step's place and field go before them (see ProcedureProblem::text).

// "K4A106.PDB has the digest 3f…, not fc…"
QString digestDiffersText(const QString& file, const QString& digest, const QString& pinned);
// A config step with both or neither of "profile" and "settings".
QString profileOrSettingsText(bool both);
// "unknown step \"erase\" (status, flash, config, code or sensor-check)"
QString unknownStepText(const QString& given);
// What a field must be, for checkProcedureText's messages.
QString modelListText();            // "a list of model codes 0 to 255"
QString revisionText();             // "a revision such as \"K4A 1.06\""
QString fileNameText();             // "a file name"
QString noteFileNameText();         // "a note CSV file name"
QString profileKeysText();          // "an object of profile keys"
QString trueOrFalseText();          // "true or false"
QString nameText();                 // "a name"
QString stepListText();             // "a list of one step or more"
QString objectText();               // "an object"
QString hexDigitsText(int digits);  // "64 hexadecimal digits"

// The unit codes of --unit.
QString codeNotSendableText(const QString& quotedCode);
QString twoCodesForPortText(const QString& device);
QString twoCodesWithoutPortText(const QString& first, const QString& second);
QString notOneOfThePortsText(const QString& option, const QString& device);
QString oneCodeForSeveralPortsText(const QString& code);
QString codeMissingText(const QString& procedure, const QString& port, bool severalPorts);

}  // namespace kivo::visit
