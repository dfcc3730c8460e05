#pragma once
#include <QByteArray>
#include <QHash>
#include <QJsonDocument>
#include <QString>

namespace kivo::visit {

// Where a value stands in a document, from the top: "steps[1].settings.ppd", "bills[0]".
QString jsonKeyPath(const QString& parent, const QString& key);
QString jsonIndexPath(const QString& parent, qsizetype index);

// The numbers of a document written with a fraction or an exponent ("6.0", "1e1"), as written,
// by where they stand. QJsonDocument keeps 6.0 as the integer 6, so this is the only record of
// how a number was written.
struct JsonNumberSpellings {
    QHash<QString, QString> fractions;
    // The number's text when it was written with a fraction or an exponent; empty otherwise.
    QString fractionAt(const QString& path) const { return fractions.value(path); }
};

// A JSON text read strictly: QJsonDocument keeps the last of two equal keys, so the raw text is
// scanned for them (at any depth, keys compared after their escapes are decoded).
struct [[nodiscard]] StrictJson {
    QJsonDocument document;
    JsonNumberSpellings numbers;
    // Why the text is refused: "not JSON: ... at character 12", "duplicate key "ppd" on line 2
    // (first on line 1)"; empty when it is not.
    QString problem;
    explicit operator bool() const { return problem.isEmpty(); }
};
StrictJson readStrictJson(const QByteArray& text);

// A text between double quotes as JSON writes it, with every control character (C0, DEL and
// C1) escaped as \u00XX, so a refusal quoting it never puts one on a terminal raw.
QString jsonQuoted(const QString& text);
// The same without the quotes, for a key named in a message.
QString jsonEscaped(const QString& text);

}  // namespace kivo::visit
