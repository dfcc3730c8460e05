#pragma once
#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "line/Bytes.h"

namespace kivo::sim {

// Switches that make the simulated acceptor misbehave on purpose.
struct Faults {
    bool silent = false;                  // answers nothing at all
    std::optional<std::uint8_t> refusal;  // answers this instead of 0xAA to every command
    int pieceSize = 0;                    // > 0: replies go out in pieces of this many bytes...
    double pieceGap = 0.0;                // ...with this gap between them
    Bytes strayBefore;                    // sent just before every reply
    bool paced = false;                   // real line speed: one byte every 1/1920 s, both ways
    // Answers for program packets by packet number, used in turn before falling back to 0xAA.
    std::map<int, std::vector<std::uint8_t>> packetAnswers;
    int silentFromPacket = -1;  // no answer to this packet number or any later one
    // Answers to the program start and the verify instead of 0xAA; -1: no answer at all.
    std::optional<int> startAnswer, verifyAnswer;
    // Acknowledges a configuration but stores it with bill 1's bit turned over, as a unit whose
    // memory does not keep what it is told.
    bool storesOtherConfig = false;
};

struct Status {
    std::uint8_t model = 1;
    std::array<char, 3> revisionFirst{'K', '4', 'A'};        // bytes 9..11
    std::array<char, 4> revisionSecond{'1', '.', '0', '6'};  // bytes 5..8
    std::uint8_t sensorFlags = 0;                            // byte 2
    std::uint8_t acceptorFlags = 0;                          // byte 3
    std::uint8_t memoryFlags = 0;                            // byte 4
};

// The acceptor, as a pure function of time: bytes in at a time, bytes out each with a time.
class AcceptorModel {
  public:
    static constexpr double kByteTime = 1.0 / 1920.0;  // 19200 baud, 10 bits a byte
    static constexpr int kNoteBlocks = 9;
    static constexpr int kBlockLength = 134;
    static constexpr int kSamples = 114;
    static constexpr int kPacketData = 128;

    Faults faults;
    Status status;
    std::array<std::uint8_t, 6> config{0x00, 0x81, 0x00, 0x00, 0x0F, 0xFF};
    double replyDelay = 0.002;      // from the end of a command to the start of the answer
    double calibrationDelay = 0.5;  // a calibration step takes this long
    double blockDelay = 0.002;      // from the tool's 0xAA to the next data block
    // A frame's bytes come together: the start of one left this long without its rest is dropped
    // (bytes the tool sent to no frame, an acknowledge of blocks nobody asked for).
    static constexpr double kFrameGap = 0.1;

    // Whether to keep the records below that grow with every command (tests read them; a
    // long-running simulator must not grow without end).
    bool keepRecords = true;
    // What the acceptor has been told.
    std::vector<Bytes> commands;  // every complete frame, in order
    std::vector<std::string> codes;
    std::vector<std::uint8_t> calibrationSteps;  // command bytes 0x96..0x9C and 0x9E
    std::optional<bool> stackered;
    std::vector<std::uint8_t> flash = std::vector<std::uint8_t>(65536, 0xFF);
    std::optional<std::uint8_t> programStartModel;
    int packetsReceived = 0;
    bool verified = false;
    bool viewing = false;
    int acksReceived = 0;

    // The tool writes `bytes` at time t.
    void receive(double t, const Bytes& bytes);
    // Bytes due on the line by time t, oldest first; they are gone from the model afterwards.
    Bytes takeDue(double t);
    void takeDue(double t, Bytes& into);  // the same, added to the end of `into`
    std::optional<double> nextDue() const;

    // A note passes the sensors at time t: nine data blocks, each after the tool's 0xAA.
    // samples[c][i] is channel c (0..8) sample i (0..113).
    void insertNote(double t,
                    const std::array<std::array<std::uint8_t, kSamples>, kNoteBlocks>& samples);
    void insertNote(double t);  // a note with a recognisable shape on every channel
    // Raw bytes on the line at time t, as they are.
    void sendRaw(double t, const Bytes& bytes);

    static Bytes dataBlock(const std::array<std::uint8_t, kSamples>& samples);
    static int packetNumber(std::uint8_t high, std::uint8_t low);

  private:
    void handleFrame(double t, const Bytes& frame);
    void reply(double t, Bytes bytes);
    void answer(double t, std::uint8_t code) {
        if (!faults.silent) reply(t, Bytes{code});
    }
    std::uint8_t ackCode() const { return faults.refusal.value_or(0xAA); }

    Bytes pending_;        // partial frame from the tool
    double rxFree_ = 0.0;  // when the line from the tool is free again
    double rxLast_ = 0.0;  // when the last byte from the tool came
    double txFree_ = 0.0;  // when the line to the tool is free again
    std::deque<std::pair<double, std::uint8_t>> out_;
    std::deque<Bytes> noteBlocks_;  // blocks still to send, each after an acknowledge
    bool awaitingAck_ = false;
    std::map<int, std::size_t> packetAnswerUsed_;
};

}  // namespace kivo::sim
