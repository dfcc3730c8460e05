#pragma once
#include <QObject>
#include <QString>
#include <QThread>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

#include "station/StationHost.h"
#include "visit/Procedure.h"
#include "visit/Visit.h"

namespace kivo::production {

// What a tile's visit runs on: the name it shows and the station's setup.
struct TileLine {
    QString name;  // the device, or "sim 1" for a built-in simulated acceptor
    StationSetup setup;
    // Optional: called on the visit's thread once its host is built (tests set the simulated
    // acceptor's faults here).
    std::function<void(StationHost&)> built;
};
// A tile per device; a built-in simulated acceptor per `simulated` before them.
std::vector<TileLine> tileLines(const QStringList& devices, int simulated = 0);

// One visit of a procedure on one line, as `kivo run` makes it (the acceptor search, then the
// steps), on a thread of its own with its own Station. What it hears comes to this object's
// thread as signals; a flash's packets at most every 50 ms, the latest when it is taken.
class VisitRun final : public QObject {
    Q_OBJECT
  public:
    VisitRun(TileLine line, visit::Procedure procedure, QString unit, QObject* parent = nullptr);
    // Asks the visit to stop and waits for its thread.
    ~VisitRun() override;
    VisitRun(const VisitRun&) = delete;
    VisitRun& operator=(const VisitRun&) = delete;

    void start();
    // Ends the visit as interrupted, at once: a running wait on the port is woken and the
    // exchange ends between frames. From any thread, at any time.
    void stop() { stop_.request(); }
    bool stopping() const { return stop_.requested(); }
    bool running() const { return running_; }

    // The step index the acceptor search stands for in stepStarted.
    static constexpr int kSearch = -1;

  signals:
    void stepStarted(int index, const QString& step);
    void flashProgress(int done, int total, double secondsLeft);
    // The status step's facts: model code and revision ("K4A 1.06").
    void unitKnown(int model, const QString& firmware);
    void finished(const kivo::visit::VisitResult& result);

  private:
    void work();
    void postProgress(int done, int total, double secondsLeft);

    TileLine line_;
    visit::Procedure procedure_;
    QString unit_;
    std::unique_ptr<QThread> thread_;
    StopToken stop_;
    bool running_ = false;

    struct Progress {
        int done = 0;
        int total = 0;
        double secondsLeft = -1.0;
    };
    static constexpr std::chrono::milliseconds kProgressEvery{50};
    std::mutex progressMutex_;
    Progress progress_;
    bool progressPosted_ = false;
    std::chrono::steady_clock::time_point lastPost_;
};

}  // namespace kivo::production
