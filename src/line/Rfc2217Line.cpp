/*
 * Carries the telnet layer of a serial server connection. Decoder takes commands out of received
 * bytes; escape, negotiation and subnegotiation build outgoing bytes. ComPortClient chooses the
 * answer to each command and tracks whether the server has taken the serial settings. Rfc2217Line
 * joins them to the socket: setUp makes a fresh decoder and client, sends the offers, then decodes
 * until the client is Ready or Refused, a failure is recorded, or the deadline passes. After that,
 * decode keeps answering commands and returns only data bytes.
 */
#include "line/Rfc2217Line.h"

namespace kivo {

namespace telnet {

// state_ and pending_ outlive the call, so a command cut between two reads is finished by the
// next; for example, A IAC IAC B gives data A 0xFF B, and IAC WILL BINARY gives one command and no
// data.
Bytes Decoder::decode(const QByteArray& raw, std::vector<Command>& commands) {
    Bytes data;
    data.reserve(static_cast<std::size_t>(raw.size()));
    for (const char c : raw) {
        const auto b = static_cast<std::uint8_t>(c);
        switch (state_) {
            case State::Data:
                if (b == kIac)
                    state_ = State::Iac;
                else
                    data.push_back(b);
                break;
            case State::Iac:
                if (b == kIac) {
                    data.push_back(kIac);
                    state_ = State::Data;
                } else if (b == kWill || b == kWont || b == kDo || b == kDont || b == kSb) {
                    pending_ = Command{b, 0, {}};
                    state_ = State::Option;
                } else {
                    // Any other byte after IAC is a command of its own, with option 0 and no data.
                    commands.push_back(Command{b, 0, {}});
                    state_ = State::Data;
                }
                break;
            case State::Option:
                pending_.option = b;
                if (pending_.verb == kSb) {
                    state_ = State::Sub;
                } else {
                    commands.push_back(pending_);
                    state_ = State::Data;
                }
                break;
            case State::Sub:
                if (b == kIac)
                    state_ = State::SubIac;
                else
                    pending_.data.push_back(b);
                break;
            case State::SubIac:
                // A doubled IAC inside a subnegotiation is a data byte, as outside one.
                if (b == kIac) {
                    pending_.data.push_back(kIac);
                    state_ = State::Sub;
                } else {
                    // IAC SE ends it; anything else after IAC ends it as well (a broken server).
                    commands.push_back(pending_);
                    state_ = State::Data;
                }
                break;
        }
    }
    return data;
}

// Example: {0x01, 0xFF} goes out as 01 FF FF.
QByteArray escape(const Bytes& bytes) {
    QByteArray out;
    out.reserve(static_cast<qsizetype>(bytes.size()) + 8);
    for (const std::uint8_t b : bytes) {
        out.append(static_cast<char>(b));
        if (b == kIac) out.append(static_cast<char>(kIac));
    }
    return out;
}

namespace {
QByteArray chars(std::initializer_list<std::uint8_t> bytes) {
    QByteArray out;
    for (const std::uint8_t b : bytes) out.append(static_cast<char>(b));
    return out;
}
}  // namespace

QByteArray negotiation(std::uint8_t verb, std::uint8_t option) {
    return chars({kIac, verb, option});
}

// Only the data is escaped, not the framing; subnegotiation(kComPort, {kSetDataSize, 8}) gives IAC
// SB 44 2 8 IAC SE.
QByteArray subnegotiation(std::uint8_t option, const Bytes& data) {
    return chars({kIac, kSb, option}) + escape(data) + chars({kIac, kSe});
}

namespace {
// What each side may enable: BINARY both ways and COM-PORT-OPTION; the server may also stop
// sending go-aheads.
bool weSupport(std::uint8_t option) { return option == kBinary || option == kComPort; }
bool theySupport(std::uint8_t option) {
    return option == kBinary || option == kComPort || option == kSuppressGoAhead;
}

// Most significant byte first: 19200 is 0x4B00 and goes out as 00 00 4B 00.
Bytes bigEndian(quint32 v) {
    return {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
            static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
}

// The same codes are expected back in the server's parity acknowledgement.
std::uint8_t parityCode(LineSettings::Parity p) {
    switch (p) {
        case LineSettings::Parity::Odd: return 2;
        case LineSettings::Parity::Even: return 3;
        case LineSettings::Parity::None: break;
    }
    return 1;
}
}  // namespace

ComPortClient::ComPortClient(const LineSettings& settings) : settings_(settings) {}

// kComPort is in ours_ from the start, yet the server's DO COM-PORT still triggers the settings,
// because answer checks comPortAccepted_ first.
QByteArray ComPortClient::start() {
    // Asked for, so the server's agreement needs no answer.
    ours_ = {kBinary, kComPort};
    theirs_ = {kBinary};
    return negotiation(kWill, kBinary) + negotiation(kDo, kBinary) + negotiation(kWill, kComPort);
}

// Four settings are sent, in this order, and each must be acknowledged before the client is Ready;
// the control requests are not waited for.
QByteArray ComPortClient::settingsRequests() const {
    Bytes baud{kSetBaudRate};
    const Bytes rate = bigEndian(static_cast<quint32>(settings_.baudRate));
    baud.insert(baud.end(), rate.begin(), rate.end());
    QByteArray out = subnegotiation(kComPort, baud);
    out += subnegotiation(kComPort, {kSetDataSize, static_cast<std::uint8_t>(settings_.dataBits)});
    out += subnegotiation(kComPort, {kSetParity, parityCode(settings_.parity)});
    out += subnegotiation(
        kComPort, {kSetStopSize, static_cast<std::uint8_t>(settings_.stopBits == 2 ? 2 : 1)});
    out += subnegotiation(kComPort, {kSetControl, 1});  // no flow control
    if (settings_.raiseDtrRts) {
        out += subnegotiation(kComPort, {kSetControl, 8});   // DTR on
        out += subnegotiation(kComPort, {kSetControl, 11});  // RTS on
    }
    return out;
}

void ComPortClient::refuse(LineFailure why) {
    if (state_ == State::Refused) return;
    state_ = State::Refused;
    refusal_ = std::move(why);
}

// An option refused once is kept in refusedOurs_ or refusedTheirs_, so a repeated request for it
// gets no second refusal.
QByteArray ComPortClient::answer(const Command& c) {
    switch (c.verb) {
        case kDo:
            if (c.option == kComPort && !comPortAccepted_) {
                comPortAccepted_ = true;
                ours_.insert(kComPort);
                return settingsRequests();
            }
            if (ours_.count(c.option)) return {};
            if (weSupport(c.option)) {
                ours_.insert(c.option);
                return negotiation(kWill, c.option);
            }
            if (!refusedOurs_.insert(c.option).second) return {};
            return negotiation(kWont, c.option);
        // A DONT or WONT for COM-PORT makes the open fail; for other options a WONT or DONT is
        // sent only if the option was enabled, so a repeat is ignored.
        case kDont:
            if (c.option == kComPort) refuse({LineFault::ComPortRefused});
            if (!ours_.erase(c.option)) return {};
            return negotiation(kWont, c.option);
        case kWill:
            if (theirs_.count(c.option)) return {};
            if (theySupport(c.option)) {
                theirs_.insert(c.option);
                return negotiation(kDo, c.option);
            }
            if (!refusedTheirs_.insert(c.option).second) return {};
            return negotiation(kDont, c.option);
        case kWont:
            if (c.option == kComPort) refuse({LineFault::ComPortRefused});
            if (!theirs_.erase(c.option)) return {};
            return negotiation(kDont, c.option);
        case kSb:
            // Server replies are the command code plus 100: data {101, 0, 0, 0x4B, 0} becomes
            // acknowledged(1, {0, 0, 0x4B, 0}).
            if (c.option == kComPort && !c.data.empty() && c.data[0] > kServerReply)
                acknowledged(static_cast<std::uint8_t>(c.data[0] - kServerReply),
                             Bytes(c.data.begin() + 1, c.data.end()));
            return {};
        default: return {};  // NOP, GA, data mark and the like mean nothing here
    }
}

// one() gives -1 for an empty value, so an empty reply never matches. A mismatch refuses, and
// refuse keeps only the first reason; Ready needs the four setting codes while still Waiting.
// Example: asked for 8 data bits, the server answers 7, giving ServerDataBits with got 7 and
// wanted 8.
void ComPortClient::acknowledged(std::uint8_t what, const Bytes& value) {
    const auto one = [&] { return value.empty() ? -1 : static_cast<int>(value[0]); };
    switch (what) {
        case kSetBaudRate: {
            quint32 baud = 0;
            for (const std::uint8_t b : value) baud = (baud << 8) | b;
            // The value must be exactly four bytes and equal to the rate asked for.
            if (value.size() != 4 || baud != static_cast<quint32>(settings_.baudRate))
                refuse(
                    {.kind = LineFault::ServerBaudRate, .got = baud, .wanted = settings_.baudRate});
            break;
        }
        case kSetDataSize:
            if (one() != settings_.dataBits)
                refuse({.kind = LineFault::ServerDataBits,
                        .got = one(),
                        .wanted = settings_.dataBits});
            break;
        case kSetParity:
            if (one() != parityCode(settings_.parity))
                refuse({.kind = LineFault::ServerParity,
                        .got = one(),
                        .wanted = parityCode(settings_.parity)});
            break;
        case kSetStopSize:
            if (one() != (settings_.stopBits == 2 ? 2 : 1))
                refuse({.kind = LineFault::ServerStopSize,
                        .got = one(),
                        .wanted = settings_.stopBits});
            break;
        default: return;  // control lines and the like: not waited for
    }
    acknowledged_.insert(what);
    if (state_ == State::Waiting && acknowledged_.size() == 4) state_ = State::Ready;
}

}  // namespace telnet

Rfc2217Line::Rfc2217Line(const QString& name, const Clock& clock, const LineSettings& settings,
                         QObject* parent)
    : TcpLine(name, clock, settings, parent) {}

// With no client yet, commands are dropped without answer; otherwise the replies are written and
// flushed before the data is returned.
Bytes Rfc2217Line::decode(const QByteArray& raw) {
    std::vector<telnet::Command> commands;
    Bytes data = decoder_.decode(raw, commands);
    QByteArray reply;
    if (client_)
        for (const telnet::Command& c : commands) reply += client_->answer(c);
    if (!reply.isEmpty()) {
        socket_.write(reply);
        socket_.flush();
    }
    return data;
}

// A fresh decoder and client for each connection, so a reconnect negotiates from the start.
bool Rfc2217Line::setUp(double deadline) {
    decoder_ = {};
    client_.emplace(settings_);
    socket_.write(client_->start());
    socket_.flush();
    // Data before the settings are acknowledged was sent at the old settings: dropped.
    while (client_->state() == telnet::ComPortClient::State::Waiting && !failure_.failed()) {
        if (socket_.bytesAvailable() > 0) {
            (void)decode(socket_.readAll());
            continue;
        }
        if (clock_.now() >= deadline) break;
        waiter_.waitUntil(deadline);
    }
    if (failure_.failed()) return false;
    switch (client_->state()) {
        case telnet::ComPortClient::State::Ready: return true;
        case telnet::ComPortClient::State::Refused: failure_ = client_->refusal(); return false;
        case telnet::ComPortClient::State::Waiting: break;
    }
    // Still Waiting at the deadline: the failure carries kConnectWait as the seconds waited.
    failure_ = {.kind = LineFault::NoComPortAnswer, .wanted = static_cast<qint64>(kConnectWait)};
    return false;
}

}  // namespace kivo
