#pragma once
#include <QByteArray>
#include <QJsonObject>

#include "report/ServiceReport.h"

namespace kivo::report {

// The report as one JSON object, for a factory's own systems: the same facts as the PDF.
QJsonObject toJson(const ServiceReport& report);
// That object on one line, ended by a line break.
QByteArray toJsonLine(const ServiceReport& report);

}  // namespace kivo::report
