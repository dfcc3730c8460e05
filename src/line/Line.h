#pragma once
#include <QString>
#include <functional>

#include "line/Bytes.h"
#include "line/LineFailure.h"

namespace kivo {

// One serial line: a device, a serial server's TCP port, the simulated acceptor, or a port table
// that switches between such lines. Operations on a closed line do nothing: reads find nothing,
// writes are lost.
class Line {
  public:
    virtual ~Line() = default;
    virtual bool open() = 0;
    virtual void close() = 0;
    virtual bool isOpen() const = 0;
    // Queues the bytes and returns at once; false when the line is not open or refused them.
    virtual bool write(const Bytes& bytes) = 0;
    virtual int bytesWaiting() = 0;
    virtual Bytes readAll() = 0;
    virtual void discardInput() = 0;
    // Blocks until a byte is waiting or the clock reaches `deadline`; never spins.
    // Returns whether a byte is waiting.
    virtual bool waitForInput(double deadline) = 0;
    // Called (from the event loop) whenever received bytes are waiting.
    virtual void setReceiveNotification(std::function<void()> notify) = 0;

    // The device behind the line, for messages ("/dev/ttyUSB0"); empty when there is none.
    virtual QString name() const { return {}; }
    // Why the last open or write failed, or why the line was lost.
    virtual LineFailure failure() const { return {}; }
    // Called once from the event loop when an open line is lost (unplugged, hung up, I/O
    // error, connection closed). The line is closed by then, and a running wait has returned.
    virtual void setLostNotification(std::function<void()> notify) { (void)notify; }
    // Something worth a line in the trace about the open that just succeeded (for example why
    // low latency could not be set), once; empty otherwise.
    virtual OpenNote takeOpenNote() { return {}; }
    // Ends a running waitForInput at once (a stop request); the next wait returns at once when
    // none runs.
    virtual void wake() {}
};

}  // namespace kivo
