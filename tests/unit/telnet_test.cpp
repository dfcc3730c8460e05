/*
 * Tests the telnet layer under the RFC 2217 line. Decoder splits received bytes into data and
 * commands, and keeps its state between decode calls so that a command cut across two reads still
 * comes out whole. escape and subnegotiation build outgoing bytes with 0xFF doubled. ComPortClient
 * answers the server's negotiation and tracks whether the requested port settings were accepted.
 * Each decoder case is fed whole, split at every point and byte by byte, and each client case
 * starts from a fresh client after its opening offer.
 */
#include <gtest/gtest.h>

#include "line/Rfc2217Line.h"
#include "words/LineWords.h"

using namespace kivo;
using namespace kivo::telnet;

namespace {
// Wraps a byte vector in a QByteArray, the form that decode takes and that the telnet writers
// return.
QByteArray raw(const Bytes& b) {
    return QByteArray(reinterpret_cast<const char*>(b.data()), static_cast<qsizetype>(b.size()));
}
// Converts back to Bytes, so results compare with Bytes literals and a failure prints byte by
// byte.
Bytes bytesOf(const QByteArray& a) { return Bytes(a.begin(), a.end()); }
}  // namespace

// Received bytes, whole and in every split, give the same data and the same commands.
TEST(Telnet, DecodingTakesCommandsOutWhereverTheReadsSplit) {
    // In the subnegotiation case the doubled FF inside the payload comes out as a single 0xFF, and
    // the FF F0 pair ends the block, so 0xAA after it is data again.
    const struct {
        const char* name;
        Bytes wire;
        Bytes data;
        std::vector<Command> commands;
    } cases[] = {
        {"plain data", {0x01, 0x00, 0x7F}, {0x01, 0x00, 0x7F}, {}},
        {"doubled FF is one data byte", {0x10, 0xFF, 0xFF, 0x20}, {0x10, 0xFF, 0x20}, {}},
        {"negotiation", {0x01, 0xFF, 0xFB, 0x03, 0x02}, {0x01, 0x02}, {{kWill, 3, {}}}},
        {"subnegotiation with a doubled FF",
         {0xFF, 0xFA, 44, 101, 0x00, 0xFF, 0xFF, 0x4B, 0xFF, 0xF0, 0xAA},
         {0xAA},
         {{kSb, 44, {101, 0x00, 0xFF, 0x4B}}}},
        {"single command byte (NOP)", {0xAA, 0xFF, 0xF1, 0xBB}, {0xAA, 0xBB}, {{0xF1, 0, {}}}},
        {"commands back to back",
         {0xFF, 0xFD, 0x00, 0xFF, 0xFE, 0x01},
         {},
         {{kDo, 0, {}}, {kDont, 1, {}}}},
    };
    for (const auto& c : cases) {
        // split runs from 0 to the full size inclusive, so at either end one half is empty;
        // decoding nothing must add no data and no command.
        for (std::size_t split = 0; split <= c.wire.size(); ++split) {
            // A fresh Decoder is made for each split, so nothing carries over from the previous
            // split. The same Decoder then takes both halves, which is what carries a half-read
            // command across the two calls.
            Decoder d;
            std::vector<Command> commands;
            // commands collects across both calls, and the data from the two calls is joined
            // before comparing.
            Bytes data = d.decode(raw(Bytes(c.wire.begin(), c.wire.begin() + split)), commands);
            const Bytes rest = d.decode(raw(Bytes(c.wire.begin() + split, c.wire.end())), commands);
            data.insert(data.end(), rest.begin(), rest.end());
            EXPECT_EQ(data, c.data) << c.name << " split at " << split;
            EXPECT_EQ(commands, c.commands) << c.name << " split at " << split;
        }
        // Byte by byte.
        Decoder d;
        std::vector<Command> commands;
        Bytes data;
        for (const std::uint8_t b : c.wire) {
            const Bytes got = d.decode(raw({b}), commands);
            data.insert(data.end(), got.begin(), got.end());
        }
        EXPECT_EQ(data, c.data) << c.name << " byte by byte";
        EXPECT_EQ(commands, c.commands) << c.name << " byte by byte";
    }
}

TEST(Telnet, EscapingDoublesFFAndDecodingUndoesIt) {
    Bytes all;
    // The input is all 256 byte values, so exactly one 0xFF is present.
    for (int b = 0; b < 256; ++b) all.push_back(static_cast<std::uint8_t>(b));
    const QByteArray wire = escape(all);
    // Only 0xFF is doubled, so 256 bytes become 257 on the wire.
    EXPECT_EQ(wire.size(), 257);
    EXPECT_EQ(bytesOf(escape({0xFF, 0x01, 0xFF})), (Bytes{0xFF, 0xFF, 0x01, 0xFF, 0xFF}));
    Decoder d;
    std::vector<Command> commands;
    // Every FF in the escaped run is followed by another FF, so decoding returns all 256 values
    // and finds no command.
    EXPECT_EQ(d.decode(wire, commands), all);
    EXPECT_TRUE(commands.empty());
    // Inside a subnegotiation the payload's 0xFF is doubled but the closing FF F0 is not, so a
    // payload byte can't end the block early.
    EXPECT_EQ(bytesOf(subnegotiation(44, {1, 0x00, 0x00, 0xFF, 0x00})),
              (Bytes{0xFF, 0xFA, 44, 1, 0x00, 0x00, 0xFF, 0xFF, 0x00, 0xFF, 0xF0}));
}

// The client's answers to what a server says, from the start of a connection.
TEST(Telnet, NegotiationAnswersAndSettles) {
    // These are the seven settings subnegotiations the client must send, once and in this order,
    // after the server agrees with DO COM-PORT-OPTION. The baud rate is four bytes, where
    // 0x00004B00 is 19200. Then come data size 8, parity, stop size and three control values.
    const Bytes settings = bytesOf(
        subnegotiation(kComPort, {kSetBaudRate, 0x00, 0x00, 0x4B, 0x00}) +
        subnegotiation(kComPort, {kSetDataSize, 8}) + subnegotiation(kComPort, {kSetParity, 1}) +
        subnegotiation(kComPort, {kSetStopSize, 1}) + subnegotiation(kComPort, {kSetControl, 1}) +
        subnegotiation(kComPort, {kSetControl, 8}) + subnegotiation(kComPort, {kSetControl, 11}));
    // Builds a server acknowledgment: the same COM-PORT-OPTION subnegotiation, with kServerReply
    // added to the setting's code and the value echoed after it.
    const auto ack = [](std::uint8_t what, Bytes value) {
        value.insert(value.begin(), static_cast<std::uint8_t>(what + kServerReply));
        return Command{kSb, kComPort, value};
    };
    // These acknowledge baud, data size, parity and stop size with the values that were asked for.
    // No control value is acknowledged, yet these four alone are expected to reach Ready.
    const std::vector<Command> allAcks{ack(kSetBaudRate, {0x00, 0x00, 0x4B, 0x00}),
                                       ack(kSetDataSize, {8}), ack(kSetParity, {1}),
                                       ack(kSetStopSize, {1})};
    using State = ComPortClient::State;
    // Each case gives the server's commands in order, the bytes the client answers with, and the
    // state and refusal text they must leave behind.
    const struct {
        const char* name;
        std::vector<Command> server;
        Bytes answers;  // everything the client sends after its opening offer
        State state;
        QString refusal;
    } cases[] = {
        {"accepted: the settings follow", {{kDo, kComPort, {}}}, settings, State::Waiting, {}},
        {"accepted twice: the settings once",
         {{kDo, kComPort, {}}, {kDo, kComPort, {}}},
         settings,
         State::Waiting,
         {}},
        {"binary agreed both ways needs no answer",
         {{kDo, kBinary, {}}, {kWill, kBinary, {}}},
         {},
         State::Waiting,
         {}},
        {"echo and terminal type refused, once",
         {{kDo, kEcho, {}}, {kWill, kEcho, {}}, {kDo, 24, {}}, {kDo, kEcho, {}}},
         {0xFF, kWont, kEcho, 0xFF, kDont, kEcho, 0xFF, kWont, 24},
         State::Waiting,
         {}},
        {"suppress go-ahead accepted",
         {{kWill, kSuppressGoAhead, {}}},
         {0xFF, kDo, kSuppressGoAhead},
         State::Waiting,
         {}},
        {"server's COM-PORT-OPTION accepted",
         {{kWill, kComPort, {}}},
         {0xFF, kDo, kComPort},
         State::Waiting,
         {}},
        {"refused with DONT",
         {{kDont, kComPort, {}}},
         {0xFF, kWont, kComPort},
         State::Refused,
         "the server refused COM-PORT-OPTION"},
        {"refused with WONT",
         {{kWont, kComPort, {}}},
         {},
         State::Refused,
         "the server refused COM-PORT-OPTION"},
        {"binary refused: said so, still usable",
         {{kDont, kBinary, {}}},
         {0xFF, kWont, kBinary},
         State::Waiting,
         {}},
        {"all four acknowledged: ready", allAcks, {}, State::Ready, {}},
        {"other baud rate: refused",
         {ack(kSetBaudRate, {0x00, 0x00, 0x25, 0x80})},
         {},
         State::Refused,
         "the server set 9600 baud instead of 19200"},
        {"other data size: refused",
         {ack(kSetDataSize, {7})},
         {},
         State::Refused,
         "the server set 7 data bits instead of 8"},
        {"notifications and NOP change nothing",
         {{kSb, kComPort, {107, 0x30}}, {0xF1, 0, {}}},
         {},
         State::Waiting,
         {}},
    };
    for (const auto& c : cases) {
        // A new client for each case, so the "once" behaviour in a case comes only from that
        // case's own commands.
        ComPortClient client({});
        // start() is expected to offer WILL BINARY, DO BINARY and WILL COM-PORT-OPTION, which is
        // why "binary agreed both ways" needs no answer.
        EXPECT_EQ(bytesOf(client.start()),
                  (Bytes{0xFF, kWill, kBinary, 0xFF, kDo, kBinary, 0xFF, kWill, kComPort}));
        Bytes sent;
        for (const Command& command : c.server) {
            // Answers are concatenated. A command needing no reply adds nothing, which is how the
            // "twice" cases show the settings and refusals go out only once.
            const Bytes a = bytesOf(client.answer(command));
            sent.insert(sent.end(), a.begin(), a.end());
        }
        // Compared as hex text, so a mismatch prints readably.
        EXPECT_EQ(toHex(sent), toHex(c.answers)) << c.name;
        EXPECT_EQ(client.state(), c.state) << c.name;
        // A client that was not refused must give empty failure text. The baud refusal names 9600,
        // read from the acknowledged bytes 0x2580, against the requested 19200.
        EXPECT_EQ(lineFailureText(client.refusal()), c.refusal) << c.name;
    }
}
