/*
 * Builds the message texts for a procedure's problems and for the --unit options. Each is a
 * lower-case phrase with no trailing stop, which a caller places after a step's place and field.
 * Most are fixed phrases naming what a field must be. The rest fill in files, digests, codes,
 * ports or a both/neither choice with QString::arg.
 */
#include "visit/ProcedureWords.h"

namespace kivo::visit {

// The three values fill %1, %2 and %3 in one pass: the file, then the digest found, then the
// pinned one. Swapping the last two would report the digests backwards.
QString digestDiffersText(const QString& file, const QString& digest, const QString& pinned) {
    return QStringLiteral("%1 has the digest %2, not %3").arg(file, digest, pinned);
}

// With both true the text ends "not both", and with false it ends "not neither". The caller passes
// whether both keys were present.
QString profileOrSettingsText(bool both) {
    return QStringLiteral("give either \"profile\" (a file) or \"settings\", not %1")
        .arg(both ? QStringLiteral("both") : QStringLiteral("neither"));
}

// `given` is inserted exactly as passed, so any quotes around it, as in the header's example, come
// from the caller.
QString unknownStepText(const QString& given) {
    return QStringLiteral("unknown step %1 (status, flash, config, code or sensor-check)")
        .arg(given);
}

QString modelListText() { return QStringLiteral("a list of model codes 0 to 255"); }
QString revisionText() { return QStringLiteral("a revision such as \"K4A 1.06\""); }
QString fileNameText() { return QStringLiteral("a file name"); }
QString noteFileNameText() { return QStringLiteral("a note CSV file name"); }
QString profileKeysText() { return QStringLiteral("an object of profile keys"); }
QString trueOrFalseText() { return QStringLiteral("true or false"); }
QString nameText() { return QStringLiteral("a name"); }
QString stepListText() { return QStringLiteral("a list of one step or more"); }
QString objectText() { return QStringLiteral("an object"); }
// For 64, the length of a SHA-256 digest in hex, the text reads "64 hexadecimal digits".
QString hexDigitsText(int digits) { return QStringLiteral("%1 hexadecimal digits").arg(digits); }

// The code goes in as given, so the caller supplies the quotes the parameter name implies.
QString codeNotSendableText(const QString& quotedCode) {
    return QStringLiteral(
               "not a code that can be sent: %1 (nine characters, no outer blanks, "
               "Latin-1)")
        .arg(quotedCode);
}

QString twoCodesForPortText(const QString& device) {
    return QStringLiteral("two unit codes for %1").arg(device);
}

QString twoCodesWithoutPortText(const QString& first, const QString& second) {
    return QStringLiteral("two unit codes without a port: %1 and %2").arg(first, second);
}

QString notOneOfThePortsText(const QString& option, const QString& device) {
    return QStringLiteral("--unit %1: %2 is not one of the ports").arg(option, device);
}

QString oneCodeForSeveralPortsText(const QString& code) {
    return QStringLiteral(
               "--unit %1 names one unit: with several ports give --unit DEV=CODE for each")
        .arg(code);
}

// The inner arg puts the port in before the outer arg places the whole phrase as %2. With several
// ports and port ttyUSB1 the text ends "no --unit ttyUSB1=CODE". With one port it ends "no --unit
// CODE".
QString codeMissingText(const QString& procedure, const QString& port, bool severalPorts) {
    return QStringLiteral("the procedure %1 stores the unit's code: %2")
        .arg(procedure, severalPorts ? QStringLiteral("no --unit %1=CODE").arg(port)
                                     : QStringLiteral("no --unit CODE"));
}

}  // namespace kivo::visit
