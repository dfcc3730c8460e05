#pragma once
#include <QObject>
#include <QThread>
#include <functional>
#include <memory>

#include "station/StationHost.h"

namespace kivo {

// A StationHost and its Station on a thread of their own, with its own event loop: the port's
// waits, its receive notifications and every handler run there, so the thread that made this
// (a window's) never waits on the line. Handlers are handed over with post(); the station's
// signals reach a view on its own thread as queued calls, in the order they were sent.
class StationThread {
  public:
    // Builds the host on the new thread and returns once it is built.
    explicit StationThread(const StationSetup& setup);
    // Stops a running exchange between frames, waits for what was posted before, and ends the
    // thread; the host goes with it.
    ~StationThread();
    StationThread(const StationThread&) = delete;
    StationThread& operator=(const StationThread&) = delete;

    StationHost& host() { return *host_; }
    Station& station() { return host_->station(); }

    // Runs `work` on the station's thread after what was posted before, once no handler runs
    // there, without waiting.
    void post(std::function<void()> work);
    // As post, and waits for it. Never while a handler there may wait for the calling thread.
    void call(const std::function<void()>& work);

  private:
    void onThread(const std::function<void()>& work);

    QThread thread_;
    QObject* context_ = nullptr;  // on the station's thread: where posted work runs
    std::unique_ptr<StationHost> host_;
};

}  // namespace kivo
