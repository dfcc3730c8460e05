#pragma once
#include <QString>
#include <functional>

#include "line/Bytes.h"

namespace kivo {

// One serial device: what the numbered port facility switches between.
class Line {
  public:
    virtual ~Line() = default;
    virtual bool open() = 0;
    virtual void close() = 0;
    virtual bool isOpen() const = 0;
    // Queues the bytes and returns at once; false when the line is not open.
    virtual bool write(const Bytes& bytes) = 0;
    virtual int bytesWaiting() = 0;
    virtual Bytes readAll() = 0;
    virtual void discardInput() = 0;
    // Blocks until a byte is waiting or the clock reaches `deadline`; never spins.
    // Returns whether a byte is waiting.
    virtual bool waitForInput(double deadline) = 0;
    // Called (from the event loop) whenever received bytes are waiting.
    virtual void setReceiveNotification(std::function<void()> notify) = 0;

    // The device behind the line, for messages ("/dev/ttyUSB0").
    virtual QString name() const { return {}; }
    // Why the last open or write failed, or why the line was lost, in the system's words.
    virtual QString failure() const { return {}; }
    // Called once from the event loop when an open line is lost (unplugged, hung up, I/O
    // error). The line is closed by then, and a running wait has returned.
    virtual void setLostNotification(std::function<void()> notify) { (void)notify; }
    // Something worth a line in the trace about the open that just succeeded (for example why
    // low latency could not be set), once; empty otherwise.
    virtual QString takeOpenNote() { return {}; }
    // Ends a running waitForInput at once (a stop request); the next wait returns at once when
    // none runs.
    virtual void wake() {}
};

// The serial port facility the exchanges use: ports 1 to 6, one open at a time.
// Operations on a closed port do nothing: reads find nothing, writes are lost.
class SerialPort {
  public:
    virtual ~SerialPort() = default;
    virtual void setPortNumber(int number) = 0;
    virtual int portNumber() const = 0;
    virtual bool open() = 0;
    virtual void close() = 0;
    virtual bool isOpen() const = 0;
    virtual bool write(const Bytes& bytes) = 0;
    virtual int bytesWaiting() = 0;
    virtual Bytes readAll() = 0;
    virtual void discardInput() = 0;
    virtual bool waitForInput(double deadline) = 0;
    virtual void setReceiveNotification(std::function<void()> notify) = 0;

    // The device of the selected port number; empty when the number has none.
    virtual QString deviceName() const { return {}; }
    // Why the selected port failed to open or was lost; empty when it did not.
    virtual QString failure() const { return {}; }
    // Called when the selected, open port is lost; the port is closed by then.
    virtual void setLostNotification(std::function<void()> notify) { (void)notify; }
};

}  // namespace kivo
