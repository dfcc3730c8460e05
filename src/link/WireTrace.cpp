/*
 * Writes a timestamped text line per traffic record or note to a file opened for writing at
 * construction. If the file cannot be opened, every call does nothing.
 */
#include "link/WireTrace.h"

namespace kivo {

WireTrace::WireTrace(const std::string& path, const Clock& clock)
    : file_(std::fopen(path.c_str(), "w")), clock_(clock) {}

WireTrace::~WireTrace() {
    if (file_) std::fclose(file_);
}

void WireTrace::record(const char* direction, const Bytes& bytes) {
    if (!file_) return;
    std::fprintf(file_, "%.6f %s %s\n", clock_.now(), direction, toHex(bytes).c_str());
    // Flushed after each line so the trace stays complete up to the last record even if the
    // process ends abruptly.
    std::fflush(file_);
}

void WireTrace::note(const std::string& text) {
    if (!file_) return;
    std::fprintf(file_, "%.6f -- %s\n", clock_.now(), text.c_str());
    std::fflush(file_);
}

}  // namespace kivo
