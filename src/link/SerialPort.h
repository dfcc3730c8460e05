#pragma once
#include <functional>

#include "link/Bytes.h"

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
};

}  // namespace kivo
