#pragma once
#include <QString>

namespace kivo {

// The system's reason for a port that failed, with what to do about it where that is known.
inline QString withHint(const QString& reason) {
    if (reason.contains(QLatin1String("Permission denied"), Qt::CaseInsensitive))
        return reason + QStringLiteral(" — add the user to the dialout group");
    return reason;
}

}  // namespace kivo
