#pragma once
#include <QByteArray>

#include "report/ServiceReport.h"

namespace kivo::report {

// The report as a PDF of A4 pages drawn by Qt's own PDF writer: a title with the unit's facts,
// its state as last seen, every entry in time order with its procedure, and a place for
// signatures; every word real text. Needs a QGuiApplication (the fonts).
QByteArray toPdf(const ServiceReport& report);

}  // namespace kivo::report
