#pragma once
#include <QString>

#include "history/HistoryWriter.h"
#include "widgets/FileChooser.h"

class QWidget;

namespace kivo::ui {

// A unit's service report, as the windows make it: its entries read through `writer` (on the
// writer's thread, after what was handed over last), gathered as `kivo report` gathers them, the
// file asked of `chooser` and written whole. A unit without entries, a history that is not kept
// or cannot be read, and a file that cannot be written are said in a message box on `parent`;
// nothing is asked then. Returns at once.
void saveServiceReport(QWidget* parent, history::HistoryWriter* writer, FileChooser& chooser,
                       const QString& unit);

}  // namespace kivo::ui
