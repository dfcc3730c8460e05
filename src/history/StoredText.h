#pragma once
#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

// How the history writes a time and a JSON object into its tables, its spool and its renderings.
namespace kivo::history {

// Fixed width with milliseconds and the Z: text order is time order.
inline QString timeText(const QDateTime& time) { return time.toUTC().toString(Qt::ISODateWithMs); }

inline QDateTime timeFrom(const QString& text) {
    QDateTime t = QDateTime::fromString(text, Qt::ISODateWithMs);
    return t.toUTC();
}

inline QByteArray compact(const QJsonObject& o) {
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

}  // namespace kivo::history
