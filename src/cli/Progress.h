#pragma once
#include <QString>
#include <QStringList>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace kivo::cli {

// One port's live figures, written by its thread and read by the progress line.
struct PortProgress {
    std::atomic<int> packets{-1};  // acknowledged so far; -1: not flashing
    std::atomic<int> notes{-1};    // captured so far; -1: not watching
    // A visit's step under way (from 0; -1: no visit), of how many, and its name ("flash").
    std::atomic<int> step{-1};
    std::atomic<int> steps{0};
    std::atomic<const char*> stepName{""};
    std::atomic<double> started{0.0};
    std::atomic<bool> done{false};
    // On a fixture between visits: "waiting for a unit" or "remove the unit" (null: neither).
    std::atomic<const char*> waiting{nullptr};

    // Why the fixture's port cannot be used meanwhile; empty: it can.
    void setProblem(const QString& reason) {
        std::lock_guard<std::mutex> lock(problemMutex_);
        problem_ = reason;
    }
    QString problem() const {
        std::lock_guard<std::mutex> lock(problemMutex_);
        return problem_;
    }

  private:
    mutable std::mutex problemMutex_;
    QString problem_;
};

// One line on standard error for all ports, redrawn in place, never wider than the terminal.
class ProgressLine {
  public:
    ProgressLine(QStringList devices, int total);
    PortProgress& port(int i) { return *ports_[static_cast<std::size_t>(i)]; }
    // The line for the terminal's width at clock time `now`; empty when there is nothing to show.
    QString render(double now, int columns) const;

  private:
    QStringList devices_;
    int total_;
    std::vector<std::unique_ptr<PortProgress>> ports_;
};

}  // namespace kivo::cli
