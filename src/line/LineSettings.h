#pragma once
#include <QtGlobal>

namespace kivo {

// How a line is set up when it opens: what the acceptor speaks. Lines whose settings belong to
// somebody else (a serial server's raw TCP port) ignore them.
struct LineSettings {
    qint32 baudRate = 19200;
    int dataBits = 8;
    enum class Parity { None, Even, Odd } parity = Parity::None;
    int stopBits = 1;
    bool raiseDtrRts = true;  // the acceptor's interface takes its supply from them
};

}  // namespace kivo
