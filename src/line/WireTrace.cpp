/*
 * Writes each record or note as one line stamped with clock_.now() to six decimals, flushing it at
 * once. Both do nothing when the file could not be opened.
 */
#include "line/WireTrace.h"

#include <cerrno>
#include <cstring>

namespace kivo {

WireTrace::WireTrace(const std::string& path, const Clock& clock)
    : file_(std::fopen(path.c_str(), "w")), clock_(clock), path_(path) {}

WireTrace::~WireTrace() {
    if (file_) std::fclose(file_);
}

void WireTrace::record(const char* direction, const Bytes& bytes) {
    if (!file_) return;
    std::fprintf(file_, "%.6f %s %s\n", clock_.now(), direction, toHex(bytes).c_str());
    flush();
}

void WireTrace::note(const std::string& text) {
    if (!file_) return;
    std::fprintf(file_, "%.6f -- %s\n", clock_.now(), text.c_str());
    flush();
}

void WireTrace::flush() {
    if (std::fflush(file_) == 0 && !std::ferror(file_)) return;
    // A full disk must not go unnoticed, nor be told on every byte.
    if (!failed_) {
        failed_ = true;
        std::fprintf(stderr, "kivo: the trace file %s cannot be written: %s\n", path_.c_str(),
                     std::strerror(errno));
    }
    // The error flag is cleared so a later write can succeed, while failed_ keeps the message to
    // one.
    std::clearerr(file_);
}

}  // namespace kivo
