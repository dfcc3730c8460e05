#pragma once
#include <QByteArray>
#include <QJsonObject>
#include <vector>

namespace kivo::history {

struct Entry;
struct SummaryRow;

// Renderings of a list and of a summary. Control characters kept by older versions are
// escaped: \xHH in CSV (line breaks stay, quoted), \u00XX for DEL and C1 in JSON.
QJsonObject toJson(const Entry& entry);
QByteArray toJsonLine(const Entry& entry);
QByteArray csvHeader();
QByteArray toCsvRow(const Entry& entry);
QByteArray toJsonLines(const std::vector<Entry>& entries);
QByteArray toCsv(const std::vector<Entry>& entries);  // a header line, then one row per entry
QJsonObject toJson(const SummaryRow& row);
QByteArray toJsonLines(const std::vector<SummaryRow>& rows);
QByteArray toCsv(const std::vector<SummaryRow>& rows);

}  // namespace kivo::history
