#pragma once
#include <QString>

namespace kivo::visit {

// The words of a profile's problems that only a profile has: lower case, no trailing stop, the
// value given as written. The key goes before them (see ProfileProblem::text).

// "must be \"fast\" or \"slow\", not 2"
QString twoChoicesText(const char* first, const char* second, const QString& given);
// "must be a list of bill numbers 1 to 12, not 3"
QString billListText(int bills, const QString& given);
// "bill 13 is not a bill number from 1 to 12"
QString notABillText(const QString& given, int bills);
// "bill 3 is listed twice"
QString billTwiceText(int bill);

}  // namespace kivo::visit
