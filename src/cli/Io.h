#pragma once
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

#include "cli/Interrupt.h"
#include "station/StationHost.h"

namespace kivo::cli {

// Where lines go: standard output, standard error, or a test's buffer.
class Sink {
  public:
    virtual ~Sink() = default;
    // The system's reason when the bytes could not be written; empty when they were.
    virtual QString write(const QByteArray& bytes) = 0;
};

class BufferSink final : public Sink {
  public:
    QString write(const QByteArray& bytes) override {
        text += QString::fromUtf8(bytes);
        return {};
    }
    QString text;
};

// Everything the command line takes from its surroundings, so tests can run it in process.
struct Io {
    Sink* out = nullptr;
    Sink* err = nullptr;
    bool errIsTerminal = false;  // a live progress line on standard error
    int columns = 80;
    // $KIVO_PORTS when set; the system's ports otherwise.
    std::optional<QString> portsEnvironment;
    // Changes a port's setup before its host is built on the port's thread (tests: the virtual
    // clock and the simulated acceptor); null: as the options say.
    std::function<void(const QString& device, StationSetup& setup)> setUp;
    // Called once the port's host is built, before anything is sent (tests: the acceptor's
    // faults, a count of writes).
    std::function<void(const QString& device, StationHost& host)> built;
    // Called once the port's command has ended, before its host goes (tests: what the acceptor
    // was told).
    std::function<void(const QString& device, StationHost& host)> finished;
    // Ctrl-C; null: the command line's own, fed by the signal pipe.
    Interrupt* interrupt = nullptr;
    int signalFd = -1;  // the signal pipe's read end, or -1
};

}  // namespace kivo::cli
