/*
 * Builds the refusal words that only a profile uses. A choice between two words or a bill list
 * goes through words::mustBeText with the given text as written, while a bill out of range or
 * listed twice gets its own sentence.
 */
#include "operations/ProfileWords.h"

#include "words/FieldWords.h"

namespace kivo::visit {

QString twoChoicesText(const char* first, const char* second, const QString& given) {
    return words::mustBeText(
        QStringLiteral("\"%1\" or \"%2\"").arg(QLatin1String(first), QLatin1String(second)), given);
}

QString billListText(int bills, const QString& given) {
    return words::mustBeText(QStringLiteral("a list of bill numbers 1 to %1").arg(bills), given);
}

QString notABillText(const QString& given, int bills) {
    return QStringLiteral("bill %1 is not a bill number from 1 to %2").arg(given).arg(bills);
}

QString billTwiceText(int bill) { return QStringLiteral("bill %1 is listed twice").arg(bill); }

}  // namespace kivo::visit
