#pragma once
#include <QByteArray>
#include <QString>
#include <cstdint>
#include <optional>
#include <set>
#include <vector>

#include "line/TcpLine.h"

namespace kivo {

// Telnet as a serial server speaks it (RFC 854, RFC 2217's COM-PORT-OPTION).
namespace telnet {
inline constexpr std::uint8_t kIac = 255, kDont = 254, kDo = 253, kWont = 252, kWill = 251,
                              kSb = 250, kSe = 240;
inline constexpr std::uint8_t kBinary = 0, kEcho = 1, kSuppressGoAhead = 3, kComPort = 44;
// COM-PORT-OPTION commands, client to server; the server's answers are these plus 100.
inline constexpr std::uint8_t kSetBaudRate = 1, kSetDataSize = 2, kSetParity = 3, kSetStopSize = 4,
                              kSetControl = 5, kServerReply = 100;

// One command out of the received stream: a negotiation (WILL, WONT, DO, DONT and its option),
// a subnegotiation (SB, its option and data) or a single command byte (NOP, GA, ...).
struct Command {
    std::uint8_t verb = 0;
    std::uint8_t option = 0;
    Bytes data;
    bool operator==(const Command&) const = default;
};

// Takes the telnet commands out of received bytes; 0xFF 0xFF is one data byte 0xFF. A command
// split across reads is completed by the next read.
class Decoder {
  public:
    Bytes decode(const QByteArray& raw, std::vector<Command>& commands);

  private:
    enum class State { Data, Iac, Option, Sub, SubIac } state_ = State::Data;
    Command pending_;
};

// Data bytes as they go on the wire: 0xFF doubled.
QByteArray escape(const Bytes& bytes);
QByteArray negotiation(std::uint8_t verb, std::uint8_t option);
QByteArray subnegotiation(std::uint8_t option, const Bytes& data);

// The client's side of the negotiation: offers COM-PORT-OPTION and BINARY both ways, answers
// the server's requests (what it does not support is refused, once), sets the serial settings
// once COM-PORT-OPTION is accepted, and checks the server's acknowledgements against them.
class ComPortClient {
  public:
    enum class State { Waiting, Ready, Refused };
    explicit ComPortClient(const LineSettings& settings);

    QByteArray start();
    // What to send in answer to one command from the server (empty: nothing).
    QByteArray answer(const Command& command);
    State state() const { return state_; }
    LineFailure refusal() const { return refusal_; }

  private:
    QByteArray settingsRequests() const;
    void acknowledged(std::uint8_t what, const Bytes& value);
    void refuse(LineFailure why);

    LineSettings settings_;
    State state_ = State::Waiting;
    LineFailure refusal_;
    std::set<std::uint8_t> ours_, theirs_;  // options enabled on our side and on the server's
    std::set<std::uint8_t> refusedOurs_, refusedTheirs_;  // each refused once, never again
    bool comPortAccepted_ = false;
    std::set<std::uint8_t> acknowledged_;
};
}  // namespace telnet

// A serial server's telnet port with RFC 2217 ("rfc2217://HOST:PORT"): at connect the line sets
// the serial settings on the server and waits for its acknowledgements, within the same 2 s as
// the connection; a refused negotiation is an open failure with its reason. 0xFF is doubled on
// the way out and the server's telnet commands are taken out of what it sends.
class Rfc2217Line final : public TcpLine {
    Q_OBJECT
  public:
    static inline const QString kScheme = QStringLiteral("rfc2217://");

    Rfc2217Line(const QString& name, const Clock& clock, const LineSettings& settings = {},
                QObject* parent = nullptr);

  protected:
    bool setUp(double deadline) override;
    QString scheme() const override { return kScheme; }
    Bytes decode(const QByteArray& raw) override;
    QByteArray encode(const Bytes& bytes) override { return telnet::escape(bytes); }

  private:
    telnet::Decoder decoder_;
    std::optional<telnet::ComPortClient> client_;
};

}  // namespace kivo
