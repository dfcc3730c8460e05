#pragma once
#include <sys/resource.h>

namespace kivo::bench {

// CPU seconds (user + system) this process has used so far.
inline double cpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

}  // namespace kivo::bench
