#pragma once
#include <cstdio>
#include <memory>

#include "station/StationHost.h"
#include "station/StationThread.h"

namespace kivo::test {

// The bench window's station for a benchmark: on a thread of its own, as the program runs it, or
// (`oneThread`) on the window's, waiting in its event loop as the window once did, to compare.
class BenchStation {
  public:
    BenchStation(const StationSetup& setup, bool oneThread) {
        if (oneThread)
            host_ = std::make_unique<StationHost>(setup);
        else
            thread_ = std::make_unique<StationThread>(setup);
        std::printf("station on %s\n", oneThread ? "the window's thread" : "a thread of its own");
    }
    StationHost& host() { return host_ ? *host_ : thread_->host(); }

  private:
    std::unique_ptr<StationHost> host_;
    std::unique_ptr<StationThread> thread_;
};

}  // namespace kivo::test
