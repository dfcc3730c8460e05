/*
 * Simulates the acceptor's end of the serial line. receive gathers the tool's bytes into frames,
 * resynchronising on bytes that cannot start a frame and dropping a partial frame after a gap;
 * handleFrame checks each frame's checksum, updates the model's state (configuration, flash,
 * records) and queues a reply. reply and sendRaw add time-stamped bytes to out_ along the txFree_
 * timeline, and takeDue and nextDue let the bench drain them as time passes. Note data blocks are
 * sent one at a time, each following the tool's 0xAA acknowledge of the one before, through the
 * awaitingAck_ and noteBlocks_ state that receive shares with insertNote.
 */
#include "AcceptorModel.h"

#include <algorithm>
#include <cmath>

namespace kivo::sim {

void AcceptorModel::receive(double t, const Bytes& bytes) {
    // Receiving starts at t or when the last write finished, whichever is later.
    double at = std::max(t, rxFree_);
    // A gap longer than kFrameGap since the last byte throws away a partial frame.
    if (!pending_.empty() && at - rxLast_ > kFrameGap) pending_.clear();
    // A whole frame in one write, as the tool writes them: handled as the loop below would.
    if (!faults.paced && pending_.empty() && bytes.size() >= 2 &&
        !(awaitingAck_ && bytes[0] == 0xAA) &&
        static_cast<std::uint8_t>(bytes[0] + bytes[1]) == 0 &&
        bytes.size() == static_cast<std::size_t>(bytes[0]) + 1) {
        handleFrame(at, bytes);
        rxFree_ = rxLast_ = at;
        return;
    }
    for (std::uint8_t b : bytes) {
        // When paced, each byte takes kByteTime on the line.
        if (faults.paced) at += kByteTime;
        // A lone 0xAA while a data block waits for its acknowledge is that acknowledge.
        if (pending_.empty() && awaitingAck_ && b == 0xAA) {
            awaitingAck_ = false;
            ++acksReceived;
            if (!noteBlocks_.empty()) {
                Bytes block = std::move(noteBlocks_.front());
                noteBlocks_.pop_front();
                awaitingAck_ = true;
                // The next block follows after blockDelay. awaitingAck_ stays set until the last
                // block is acknowledged.
                sendRaw(at + blockDelay, block);
            }
            continue;
        }
        pending_.push_back(b);
        // A frame's second byte is the two's complement of its length byte, so their sum is 0
        // modulo 256: length 9 pairs with 0xF7. On a mismatch the first byte is dropped and the
        // second is tried as a frame start.
        if (pending_.size() == 2 && static_cast<std::uint8_t>(pending_[0] + pending_[1]) != 0) {
            pending_.erase(pending_.begin());  // not a frame start: resynchronise
            continue;
        }
        // The length byte counts the bytes after it, so a frame is that value plus 1 bytes long.
        if (pending_.size() >= 2 && pending_.size() == static_cast<std::size_t>(pending_[0]) + 1) {
            handleFrame(at, pending_);
            pending_.clear();  // keeps its room for the next frame
        }
    }
    rxFree_ = rxLast_ = at;
}

// The checksum is the low byte of the sum of every byte from the command up to the last one: {3,
// 0xFD, 0x51, 0x51} passes because the sum is 0x51.
void AcceptorModel::handleFrame(double t, const Bytes& frame) {
    unsigned sum = 0;
    for (std::size_t i = 2; i + 1 < frame.size(); ++i) sum += frame[i];
    if ((sum & 0xFF) != frame.back() || frame.size() < 4) return;  // damaged: ignored
    if (keepRecords) commands.push_back(frame);
    const std::uint8_t command = frame[2];
    // Replies come replyDelay after the frame; calibration steps use calibrationDelay instead.
    const double at = t + replyDelay;
    switch (command) {
        case 0xB5: {
            // The status reply is 15 bytes with a length byte of 14. It holds the flags at 2..4,
            // the second revision part at 5..8, the first at 9..11 and the model at 12; the rest
            // are zero.
            Bytes r(15, 0);
            r[0] = 14;
            r[2] = status.sensorFlags;
            r[3] = status.acceptorFlags;
            r[4] = status.memoryFlags;
            for (int i = 0; i < 4; ++i)
                r[5 + i] = static_cast<std::uint8_t>(status.revisionSecond[i]);
            for (int i = 0; i < 3; ++i)
                r[9 + i] = static_cast<std::uint8_t>(status.revisionFirst[i]);
            r[12] = status.model;
            reply(at, r);
            break;
        }
        case 0x51: answer(at, ackCode()); break;
        case 0x55:
            viewing = true;
            answer(at, ackCode());
            break;
        case 0xF9: {
            Bytes r{0x08, 0x00};
            r.insert(r.end(), config.begin(), config.end());
            r.push_back(0x00);
            reply(at, r);
            break;
        }
        case 0xF8:
            // The configuration is stored only from a 10-byte frame while no refusal is set; the
            // answer is sent either way.
            if (frame.size() == 10 && !faults.refusal) {
                std::copy(frame.begin() + 3, frame.begin() + 9, config.begin());
                // Flips the lowest bit of the last stored byte, so reading the configuration back
                // differs from what was written.
                if (faults.storesOtherConfig) config[5] ^= 0x01;
            }
            answer(at, ackCode());
            break;
        case 0x9E:
            if (frame.size() == 5) stackered = frame[3] != 0;
            if (keepRecords) calibrationSteps.push_back(command);
            answer(t + calibrationDelay, ackCode());
            break;
        case 0x96:
        case 0x97:
        case 0x98:
        case 0x99:
        case 0x9A:
        case 0x9B:
        case 0x9C:
            if (keepRecords) calibrationSteps.push_back(command);
            answer(t + calibrationDelay, ackCode());
            break;
        case 0x3F:
            if (frame.size() == 13 && keepRecords)
                codes.emplace_back(frame.begin() + 3, frame.begin() + 12);
            answer(at, ackCode());
            break;
        case 0xA6:
            // The model is taken only from a 5-byte frame. Each start resets the packet count and
            // the verification.
            programStartModel =
                frame.size() == 5 ? std::optional<std::uint8_t>(frame[3]) : std::nullopt;
            packetsReceived = 0;
            verified = false;
            // A negative startAnswer means no answer at all; a value that is not negative is sent
            // in place of the acknowledge code.
            if (faults.startAnswer.value_or(0) < 0) break;
            answer(at,
                   faults.startAnswer ? static_cast<std::uint8_t>(*faults.startAnswer) : ackCode());
            break;
        case 0xA1: {
            // 134 bytes: length, complement, command, two address bytes, 128 data bytes and a
            // checksum.
            if (frame.size() != 134) return;
            const int p = packetNumber(frame[3], frame[4]);
            if (faults.silentFromPacket >= 0 && p >= faults.silentFromPacket) return;
            auto it = faults.packetAnswers.find(p);
            std::uint8_t code = ackCode();
            if (it != faults.packetAnswers.end()) {
                // The scripted codes for a packet are used in order across its retries; once they
                // run out, ackCode answers.
                std::size_t& used = packetAnswerUsed_[p];
                if (used < it->second.size()) code = it->second[used++];
            }
            const int address = frame[3] * 256 + frame[4];
            // 128 bytes from an address near the top would run past the end of the memory.
            if (address + kPacketData > static_cast<int>(flash.size())) code = 0xAB;
            // Only an acknowledged packet is written into flash and counted.
            if (code == 0xAA) {
                std::copy(frame.begin() + 5, frame.begin() + 133, flash.begin() + address);
                ++packetsReceived;
            }
            answer(at, code);
            break;
        }
        case 0xA2:
            // A verification counts only after a program start has been seen.
            verified = programStartModel.has_value();
            if (faults.verifyAnswer.value_or(0) < 0) break;
            answer(at, faults.verifyAnswer ? static_cast<std::uint8_t>(*faults.verifyAnswer)
                                           : ackCode());
            break;
        default: break;
    }
}

void AcceptorModel::reply(double t, Bytes bytes) {
    if (faults.silent) return;
    if (!faults.strayBefore.empty())
        bytes.insert(bytes.begin(), faults.strayBefore.begin(), faults.strayBefore.end());
    // Splits the reply into pieces of pieceSize bytes; each piece starts pieceGap after the
    // previous one has finished going out.
    if (faults.pieceSize > 0) {
        double at = t;
        for (std::size_t i = 0; i < bytes.size(); i += faults.pieceSize) {
            const auto end = std::min(bytes.size(), i + static_cast<std::size_t>(faults.pieceSize));
            sendRaw(at, Bytes(bytes.begin() + i, bytes.begin() + end));
            at = std::max(at, txFree_) + faults.pieceGap;
        }
    } else {
        sendRaw(t, bytes);
    }
}

void AcceptorModel::sendRaw(double t, const Bytes& bytes) {
    // Each byte is stamped with its time on the line, starting at t or at the end of the previous
    // send, whichever is later.
    double at = std::max(t, txFree_);
    for (std::uint8_t b : bytes) {
        if (faults.paced) at += kByteTime;
        out_.emplace_back(at, b);
    }
    txFree_ = at;
    // Bytes are queued in time order (the line is serial); sorting is only ever a safeguard.
    const auto earlier = [](const auto& a, const auto& b) { return a.first < b.first; };
    if (!std::is_sorted(out_.begin(), out_.end(), earlier))
        std::stable_sort(out_.begin(), out_.end(), earlier);
}

Bytes AcceptorModel::takeDue(double t) {
    Bytes due;
    takeDue(t, due);
    return due;
}

// Moves every byte due at or before t, oldest first, onto the end of into without clearing into
// first.
void AcceptorModel::takeDue(double t, Bytes& into) {
    while (!out_.empty() && out_.front().first <= t) {
        into.push_back(out_.front().second);
        out_.pop_front();
    }
}

std::optional<double> AcceptorModel::nextDue() const {
    if (out_.empty()) return std::nullopt;
    return out_.front().first;
}

// A block holds its length byte (kBlockLength - 1), a zero, the samples from index 2, and zeros
// after them.
Bytes AcceptorModel::dataBlock(const std::array<std::uint8_t, kSamples>& samples) {
    Bytes block(kBlockLength, 0);
    block[0] = kBlockLength - 1;
    std::copy(samples.begin(), samples.end(), block.begin() + 2);
    return block;
}

void AcceptorModel::insertNote(
    double t, const std::array<std::array<std::uint8_t, kSamples>, kNoteBlocks>& samples) {
    // Notes are sent only while viewing, which command 0x55 turns on. A new note replaces any
    // blocks still waiting.
    if (!viewing) return;
    noteBlocks_.clear();
    for (const auto& channel : samples) noteBlocks_.push_back(dataBlock(channel));
    Bytes first = std::move(noteBlocks_.front());
    noteBlocks_.pop_front();
    awaitingAck_ = true;
    // awaitingAck_ is set even when silent, so a lone 0xAA is still taken as this block's
    // acknowledge.
    if (!faults.silent) sendRaw(t, first);
}

void AcceptorModel::insertNote(double t) {
    // One counter is shared by every model in the process, so each note comes out a little
    // different.
    static int serial = 0;
    ++serial;
    std::array<std::array<std::uint8_t, kSamples>, kNoteBlocks> samples{};
    for (int c = 0; c < kNoteBlocks; ++c) {
        for (int i = 0; i < kSamples; ++i) {
            // A bump per channel, a little different on every note.
            const double x = (i - 57.0) / (18.0 + 2.0 * c);
            const double v =
                40 + 12 * c + (150 - 10 * c) * std::exp(-x * x) + 6 * std::sin(i * 0.3 + serial);
            samples[c][i] = static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0));
        }
    }
    insertNote(t, samples);
}

int AcceptorModel::packetNumber(std::uint8_t high, std::uint8_t low) {
    const int address = high * 256 + low;
    // Addresses from 0xFA00 are numbered in steps of 128 starting at 0 (0xFA80 is 1); the others
    // are numbered from 12 starting at 0x1000 (0x1080 is 13).
    if (address >= 0xFA00) return (address - 0xFA00) / 128;
    return 12 + (address - 0x1000) / 128;
}

}  // namespace kivo::sim
