/*
 * Reads the steady clock as floating-point seconds since its epoch.
 */
#include "line/Clock.h"

#include <chrono>

namespace kivo {

double SteadyClock::now() const {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace kivo
