#pragma once
#include <QString>
#include <QStringList>
#include <optional>

namespace kivo {

// Why a line could not be opened, written or kept: what happened, with what the system said
// and the values that tell it apart. The words are chosen above the lines (words/LineWords.h).
enum class LineFault {
    None,
    System,              // the system refused; systemText says what it said
    NoDevice,            // a port number with no device listed for it
    Interrupted,         // a stop request closed the line
    NoUsbAdapter,        // no adapter has the serial number `subject`
    SeveralUsbAdapters,  // the adapters `devices` share the serial number `subject`
    Busy,                // another program holds the device
    HungUp,              // the device hung up (unplugged, the other end closed)
    ServerClosed,        // the serial server closed the connection
    NotAnAddress,        // the name is not a `subject`HOST:PORT address
    NoConnection,        // the serial server did not accept within `wanted` seconds
    ComPortRefused,      // the serial server refused COM-PORT-OPTION
    ServerBaudRate,      // the serial server set `got` instead of `wanted`
    ServerDataBits,
    ServerParity,
    ServerStopSize,
    NoComPortAnswer,  // the serial server did not answer the settings within `wanted` seconds
};

struct LineFailure {
    LineFault kind = LineFault::None;
    QString systemText;   // the system's own words, for System
    QString subject;      // a serial number, an address scheme
    QStringList devices;  // adapters sharing a serial number
    qint64 got = 0;       // a setting as the server set it
    qint64 wanted = 0;    // the setting asked for, or a wait in seconds

    bool failed() const { return kind != LineFault::None; }
    friend bool operator==(const LineFailure&, const LineFailure&) = default;
};

// What could not be done for an open that succeeded, in the system's words: low latency refused by
// the driver, a USB adapter's latency timer that could not be set. Never fatal; the trace says it.
struct OpenNote {
    std::optional<QString> lowLatencyRefused;    // why the driver refused low latency
    QString latencyTimer;                        // the adapter's latency timer file
    std::optional<QString> latencyTimerRefused;  // why it could not be set
    bool empty() const { return !lowLatencyRefused && !latencyTimerRefused; }
};

// What the system said, as a failure.
inline LineFailure systemFailure(const QString& text) { return {LineFault::System, text}; }

}  // namespace kivo
