#pragma once
#include <QString>

namespace kivo::words {

// What is wrong with a field of a JSON file a person wrote (a profile, a procedure): lower case,
// no trailing stop, the value given as it was written. The field's name goes before it.

QString missingText();       // "missing"
QString unknownFieldText();  // "unknown field"
QString unknownKeyText();    // "unknown key"
QString notAnObjectText();   // "not a JSON object"
// "cannot read line.json: No such file or directory"; without a reason "cannot read line.json"
QString cannotReadText(const QString& path, const QString& why = {});
// "must be true or false, not 1"
QString mustBeText(const QString& expected, const QString& given);
// "must be written as a whole number, not 6.0"
QString writtenWholeText(const QString& written);
// "must be a whole number from 1 to 1000, not 0", "must be a number from 0 to 100, not -1"
QString numberRangeText(bool whole, double low, double high, const QString& given);

}  // namespace kivo::words
