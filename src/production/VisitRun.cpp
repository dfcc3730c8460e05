#include "production/VisitRun.h"

#include "line/HandOver.h"
#include "production/ProductionWords.h"
#include "verdict/Verdicts.h"
#include "visit/Fixture.h"
#include "visit/StationSteps.h"

namespace kivo::production {

namespace {
constexpr double kSimulatedNoteEvery = 1.0;  // s: a sensor check sees a note a second
}  // namespace

std::vector<TileLine> tileLines(const QStringList& devices, int simulated) {
    std::vector<TileLine> lines;
    for (int i = 1; i <= simulated; ++i)
        lines.push_back({QStringLiteral("sim %1").arg(i),
                         StationSetup{.simulatedPort = 1, .noteEvery = kSimulatedNoteEvery}});
    for (const QString& device : devices)
        lines.push_back({device, StationSetup{.devices = {device}}});
    return lines;
}

VisitRun::VisitRun(TileLine line, visit::Procedure procedure, QString unit, UnitArrival arrival,
                   QObject* parent)
    : QObject(parent),
      line_(std::move(line)),
      procedure_(std::move(procedure)),
      unit_(std::move(unit)),
      arrival_(arrival) {}

VisitRun::~VisitRun() {
    if (!thread_) return;
    stop_.request();
    thread_->wait();
    takenOver(&thread_);
}

void VisitRun::start() {
    if (thread_) return;
    switch (arrival_) {
        case UnitArrival::Searched: phase_ = Phase::Visiting; break;
        case UnitArrival::PutOn: phase_ = Phase::WaitingForUnit; break;
        case UnitArrival::TakenOffFirst: phase_ = Phase::WaitingForRemoval; break;
    }
    thread_.reset(QThread::create([this] {
        work();
        handedOver(&thread_);
    }));
    thread_->setObjectName(QStringLiteral("visit ") + line_.name);
    thread_->start();
}

// On the visit's thread: everything of the line is made, used and destroyed here, and waits
// in this thread's event loop. What the window hears goes to this object's thread queued.
void VisitRun::work() {
    const auto post = [this](auto&& heard) {
        QMetaObject::invokeMethod(this, handOver(std::forward<decltype(heard)>(heard)),
                                  Qt::QueuedConnection);
    };
    StationSetup setup = line_.setup;
    setup.stop = &stop_;
    // Ended before the window hears the end: the port is closed by then.
    auto host = std::make_unique<StationHost>(setup);
    if (line_.built) line_.built(*host);
    Station& station = host->station();
    visit::FixtureHooks fixture;
    fixture.portProblem = [this, post](const QString& reason) {
        post([this, reason] { emit portProblem(reason); });
    };
    // A wait on the fixture; stopped, the run ends there (its port closed first).
    const auto waited = [&](auto wait) {
        if (wait(station, stop_, fixture) == visit::FixtureWait::Done) return true;
        host.reset();
        post([this] { end(false); });
        return false;
    };
    const bool putOn = arrival_ != UnitArrival::Searched;
    if (arrival_ == UnitArrival::TakenOffFirst) {
        if (!waited(visit::waitForUnitRemoved)) return;
        post([this] {
            phase_ = Phase::WaitingForUnit;
            emit unitRemoved();
        });
    }
    if (putOn) {
        if (!waited(visit::waitForUnit)) return;
        post([this] {
            phase_ = Phase::Visiting;
            emit unitArrived();
        });
    } else {
        post([this] { emit stepStarted(kSearch, QStringLiteral("search")); });
    }

    visit::StationHooks hooks;
    hooks.stopRequested = [this] { return stop_.requested(); };
    hooks.stepStarted = [this, post](int index, const visit::Step& step) {
        const QString name = step.kind == visit::StepKind::SensorCheck
                                 ? kInsertReferenceNoteText
                                 : QString::fromLatin1(visit::stepName(step.kind));
        post([this, index, name] { emit stepStarted(index, name); });
    };
    hooks.stepEnded = [this, post](int, const visit::StepResult& step) {
        if (step.kind != visit::StepKind::Status || !step.extra.contains("model")) return;
        const int model = step.extra["model"].toInt();
        const QString firmware = step.extra["firmware"].toString();
        post([this, model, firmware] { emit unitKnown(model, firmware); });
    };
    hooks.flashProgress = [this](int done, int total, double secondsLeft) {
        postProgress(done, total, secondsLeft);
    };
    // Stopped, it is stored as `kivo run` stores the same stop.
    visit::VisitResult result = visit::visitOnStation(
        station, procedure_, {.port = line_.name, .unit = unit_}, hooks,
        putOn ? visit::AcceptorFound::Already : visit::AcceptorFound::SearchFirst);
    if (!putOn || stop_.requested()) {
        host.reset();
        post([this, result = std::move(result)] { end(false, &result); });
        return;
    }
    post([this, result = std::move(result)] {
        phase_ = Phase::WaitingForRemoval;
        emit finished(result);
    });
    // The unit stays on the fixture until someone takes it off: not visited again meanwhile.
    const bool removed =
        visit::waitForUnitRemoved(station, stop_, fixture) == visit::FixtureWait::Done;
    host.reset();
    post([this, removed] { end(removed); });
}

void VisitRun::end(bool unitRemoved, const visit::VisitResult* result) {
    phase_ = Phase::Over;
    thread_->wait();
    takenOver(&thread_);
    if (result) emit finished(*result);
    emit ended(unitRemoved);
}

void VisitRun::postProgress(int done, int total, double secondsLeft) {
    std::lock_guard lock(progressMutex_);
    progress_ = {done, total, secondsLeft};
    // A person reads a few changes a second: the window hears at most one per interval, the
    // first and the last packet always.
    const auto now = std::chrono::steady_clock::now();
    const bool edge = done == 0 || done == total;
    if (progressPosted_ || (!edge && now - lastPost_ < kProgressEvery)) return;
    progressPosted_ = true;
    lastPost_ = now;
    QMetaObject::invokeMethod(this, handOver([this] {
                                  Progress p;
                                  {
                                      std::lock_guard taking(progressMutex_);
                                      p = progress_;
                                      progressPosted_ = false;
                                  }
                                  emit flashProgress(p.done, p.total, p.secondsLeft);
                              }),
                              Qt::QueuedConnection);
}

}  // namespace kivo::production
