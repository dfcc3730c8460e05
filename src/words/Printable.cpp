/*
 * Escapes C0 controls, DEL and C1 controls as \xHH with two lowercase hex digits, so a tab becomes
 * \x09; every other character passes unchanged.
 */
#include "words/Printable.h"

namespace kivo {

QString printableText(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        const ushort u = c.unicode();
        if (u < 0x20 || (u >= 0x7F && u < 0xA0))
            out += QStringLiteral("\\x%1").arg(u, 2, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out;
}

}  // namespace kivo
