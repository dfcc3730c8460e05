#pragma once
#include <QString>
#include <memory>

#include "cli/Command.h"
#include "cli/Platform.h"

namespace kivo::cli {

// The record a production line keeps: one whole line per result, on the disk before the next.
class Recorder {
  public:
    // Opens (creates) the file; failure() says why when it cannot be.
    explicit Recorder(const QString& path);
    bool wanted() const { return !path_.isEmpty(); }
    QString failure() const { return failure_; }
    // Appends the result's record line; the system's reason when it could not be kept.
    QString add(const Result& result);

  private:
    QString path_;
    QString failure_;
    std::unique_ptr<platform::DurableAppend> file_;
};

}  // namespace kivo::cli
