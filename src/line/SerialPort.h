#pragma once
#include "line/Line.h"

namespace kivo {

// The serial port facility the exchanges use: ports 1 to 6, one open at a time. The line
// operations act on the selected port.
class SerialPort : public Line {
  public:
    virtual void setPortNumber(int number) = 0;
    virtual int portNumber() const = 0;
    // The device of the selected port number; empty when the number has none.
    QString deviceName() const { return name(); }
};

}  // namespace kivo
