#pragma once
#include <QObject>
#include <QThread>
#include <memory>

#include "history/History.h"

namespace kivo::ui {

// Keeps a window's entries in the history on a thread of its own, so that a slow disk, a
// locked file or an unreachable server never holds the window up. Entries are stored in the
// order they were handed over.
class HistoryWriter final : public QObject {
    Q_OBJECT
  public:
    HistoryWriter(history::Location location, history::History::Identity identity,
                  QObject* parent = nullptr);
    // Stores what was handed over (as far as it can), then ends its thread.
    ~HistoryWriter() override;
    HistoryWriter(const HistoryWriter&) = delete;
    HistoryWriter& operator=(const HistoryWriter&) = delete;

    const history::Location& location() const { return location_; }
    bool kept() const { return location_.kind != history::Location::Kind::None; }

    // Returns at once; the entry is stored on the writer's thread.
    void add(history::Entry entry);
    // Waits until every entry handed over so far has been tried (closing, tests). The signals
    // that trying sent arrive through this thread's event loop.
    void flush();

  signals:
    // The history could not be opened or written, and why; once, until a write succeeds again.
    void problem(const QString& text);
    // Every entry is stored again after a problem.
    void problemOver();

  private:
    history::Location location_;
    QThread thread_;
    QObject* worker_ = nullptr;  // lives on thread_; its queued calls run there
    // Used on thread_ only.
    std::unique_ptr<history::History> history_;
    bool troubled_ = false;
};

}  // namespace kivo::ui
