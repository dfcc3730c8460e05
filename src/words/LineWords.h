#pragma once
#include <QString>

#include "line/LineFailure.h"
#include "line/TracedLine.h"

namespace kivo {

// A line's failure in words: what the system said, or what happened ("the device hung up",
// "no USB adapter with serial number A1", "the server set 9600 baud instead of 19200"); empty
// when nothing failed.
QString lineFailureText(const LineFailure& failure);

// A reason with what to do about it, where there is something to do.
QString withHint(const QString& reason);

// What an open could not do: "low latency not set: Inappropriate ioctl for device; latency timer
// FILE not set: Permission denied".
QString openNoteText(const OpenNote& note);

// The wire trace's words for what the lines report.
TraceWords lineTraceWords();

}  // namespace kivo
