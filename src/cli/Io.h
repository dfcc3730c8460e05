#pragma once
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

#include "line/Clock.h"
#include "line/SerialPort.h"

namespace kivo::cli {

class Interrupt;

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

// What one port runs on: its clock and line, built on the port's own thread.
struct PortParts {
    std::shared_ptr<const Clock> clock;
    std::unique_ptr<Line> line;
    std::shared_ptr<void> keep;  // whatever else the line needs alive (a simulated acceptor)
};

// Everything the command line takes from its surroundings, so tests can run it in process.
struct Io {
    Sink* out = nullptr;
    Sink* err = nullptr;
    bool errIsTerminal = false;  // a live progress line on standard error
    int columns = 80;
    // $KIVO_PORTS when set; the system's ports otherwise.
    std::optional<QString> portsEnvironment;
    // The port's clock and line for a port name (`simulated`: the built-in acceptor); null: real
    // lines on the steady clock.
    std::function<PortParts(const QString& device, bool simulated)> openPort;
    // Ctrl-C; null: the command line's own, fed by the signal pipe.
    Interrupt* interrupt = nullptr;
    int signalFd = -1;  // the signal pipe's read end, or -1
};

}  // namespace kivo::cli
