#pragma once
#include <cstdio>
#include <string>

#include "line/Bytes.h"
#include "line/Clock.h"

namespace kivo {

// One line per write or read: monotonic seconds, direction, bytes in hex.
class WireTrace {
  public:
    WireTrace(const std::string& path, const Clock& clock);
    ~WireTrace();
    WireTrace(const WireTrace&) = delete;
    WireTrace& operator=(const WireTrace&) = delete;

    bool ok() const { return file_ != nullptr; }
    // Whether a write to the file has failed (reported once on standard error).
    bool failed() const { return failed_; }
    void record(const char* direction, const Bytes& bytes);
    void note(const std::string& text);

  private:
    void flush();

    std::FILE* file_ = nullptr;
    const Clock& clock_;
    std::string path_;
    bool failed_ = false;
};

}  // namespace kivo
