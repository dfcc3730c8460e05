#pragma once
#include "history/HistoryWriter.h"

namespace kivo::ui {
// The windows' name for the history's writer.
using HistoryWriter = history::HistoryWriter;
}  // namespace kivo::ui
