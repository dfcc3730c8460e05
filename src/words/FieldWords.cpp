/*
 * Builds the fixed texts for wrong fields of a JSON file a person wrote; the range text is
 * composed through mustBeText.
 */
#include "words/FieldWords.h"

namespace kivo::words {

QString missingText() { return QStringLiteral("missing"); }

QString unknownFieldText() { return QStringLiteral("unknown field"); }

QString unknownKeyText() { return QStringLiteral("unknown key"); }

QString notAnObjectText() { return QStringLiteral("not a JSON object"); }

QString cannotReadText(const QString& path, const QString& why) {
    // Without a reason the colon goes too, leaving "cannot read line.json".
    return why.isEmpty() ? QStringLiteral("cannot read %1").arg(path)
                         : QStringLiteral("cannot read %1: %2").arg(path, why);
}

QString mustBeText(const QString& expected, const QString& given) {
    return QStringLiteral("must be %1, not %2").arg(expected, given);
}

QString writtenWholeText(const QString& written) {
    return QStringLiteral("must be written as a whole number, not %1").arg(written);
}

// The chained arg calls fill %1 to %3 in turn: (true, 1, 1000, "0") gives "must be a whole number
// from 1 to 1000, not 0".
QString numberRangeText(bool whole, double low, double high, const QString& given) {
    return mustBeText(
        QStringLiteral("%1 from %2 to %3")
            .arg(whole ? QStringLiteral("a whole number") : QStringLiteral("a number"))
            .arg(low)
            .arg(high),
        given);
}

}  // namespace kivo::words
