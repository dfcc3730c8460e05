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

// How a visit meets its unit. Searched: the acceptor search at once, as `kivo run` does. Put on:
// the fixture is watched until a unit answers (the visit then starts without a second search),
// and after the visit until the unit has been taken off, on the same open port. Taken off first:
// the unit of an earlier visit may still be on the fixture; it must go before the next is put on.
enum class UnitArrival { Searched, PutOn, TakenOffFirst };

// One visit of a procedure on one line, as `kivo run` makes it (the acceptor search, then the
// steps), on a thread of its own with its own Station. What it hears comes to this object's
// thread as signals; a flash's packets at most every 50 ms, the latest when it is taken.
class VisitRun final : public QObject {
    Q_OBJECT
  public:
    VisitRun(TileLine line, visit::Procedure procedure, QString unit,
             UnitArrival arrival = UnitArrival::Searched, QObject* parent = nullptr);
    // Asks the visit to stop and waits for its thread.
    ~VisitRun() override;
    VisitRun(const VisitRun&) = delete;
    VisitRun& operator=(const VisitRun&) = delete;

    void start();
    // Ends the visit as interrupted, at once: a running wait on the port is woken and the
    // exchange ends between frames; a wait for a unit or for its removal ends too. From any
    // thread, at any time.
    void stop() { stop_.request(); }
    bool stopping() const { return stop_.requested(); }

    // Where the run stands, as this object's thread has heard it.
    enum class Phase { WaitingForUnit, Visiting, WaitingForRemoval, Over };
    Phase phase() const { return phase_; }
    // The visit's steps run (the unit answered, or the search began).
    bool running() const { return phase_ == Phase::Visiting; }
    const QString& unit() const { return unit_; }

    // The step index the acceptor search stands for in stepStarted.
    static constexpr int kSearch = -1;

  signals:
    void stepStarted(int index, const QString& step);
    void flashProgress(int done, int total, double secondsLeft);
    // The status step's facts: model code and revision ("K4A 1.06").
    void unitKnown(int model, const QString& firmware);
    // The visit's end. With a unit put on, the run goes on waiting for its removal.
    void finished(const kivo::visit::VisitResult& result);
    // A unit put on the fixture answered: its visit begins.
    void unitArrived();
    // Taken off first: the earlier unit is off the fixture; a unit is waited for now.
    void unitRemoved();
    // While watching the fixture: why its port cannot be used; empty once it can again.
    void portProblem(const QString& reason);
    // The run's thread is over: after the visit (searched), after the unit was taken off
    // (`unitRemoved`), or after a stop.
    void ended(bool unitRemoved);

  private:
    void work();
    // On this object's thread as the run's thread ends: the visit's result first when the run
    // ends with its visit.
    void end(bool unitRemoved, const visit::VisitResult* result = nullptr);
    void postProgress(int done, int total, double secondsLeft);

    TileLine line_;
    visit::Procedure procedure_;
    QString unit_;
    UnitArrival arrival_;
    std::unique_ptr<QThread> thread_;
    StopToken stop_;
    Phase phase_ = Phase::Over;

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
