#pragma once
#include <QString>

namespace kivo {

// Text a terminal line or a page may hold: each control character (C0, DEL, C1) written \xHH, so
// that a stray one in a code, a file name or a server's message can neither move the cursor nor
// hide what follows it.
QString printableText(const QString& text);

}  // namespace kivo
