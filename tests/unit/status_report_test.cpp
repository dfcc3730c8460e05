/*
 * Tests how an acceptor status reply is decoded and collected. decodeStatus, faultText and
 * revisionText are checked on 31-byte replies built by reply(). requestStatus, collectStatusReply
 * and modelQuery run on a Bench and are judged by the texts shown, the time spent, and whether
 * state.modelCode changes. modelQuery is called after each collection to show whether a reply was
 * stored for it to read.
 */
#include <gtest/gtest.h>

#include <functional>

#include "TestFixture.h"
#include "flash/FlashUpload.h"
#include "status/StatusReport.h"
#include "status/StatusWords.h"

using namespace kivo;
using kivo::sim::Bench;

namespace {

// The leading spaces belong to the expected text and are compared exactly.
const QString kNoErrors = QStringLiteral("                        No errors to report.");

// The layout is byte 0 as the length byte (14), bytes 2 to 4 as the sensor, acceptor and memory
// flags, bytes 5 to 8 as the version, 9 to 11 as the revision, and 12 as the model. Every other
// byte stays zero.
std::array<std::uint8_t, 31> reply(std::uint8_t model, std::uint8_t sensor, std::uint8_t acceptor,
                                   std::uint8_t memory) {
    std::array<std::uint8_t, 31> r{};
    r[0] = 14;
    r[2] = sensor;
    r[3] = acceptor;
    r[4] = memory;
    const char* second = "1.06";
    const char* first = "K4A";
    // Copies the characters only, without their terminating zero, into the fixed fields.
    for (int i = 0; i < 4; ++i) r[5 + i] = static_cast<std::uint8_t>(second[i]);
    for (int i = 0; i < 3; ++i) r[9 + i] = static_cast<std::uint8_t>(first[i]);
    r[12] = model;
    return r;
}

}  // namespace

TEST(StatusDecode, FaultBox) {
    const struct {
        std::uint8_t sensor, acceptor, memory;
        QString errors;
    } cases[] = {
        {0x00, 0x00, 0x00, kNoErrors},
        {0x80, 0x00, 0x00, ""},
        {0x00, 0x00, 0xF8, ""},
        {0x00, 0xFF, 0x00,
         "# Acceptor Just Powered Up  # Stacker is Jammed  # Acceptor Disabled by Host  "
         "# Stacker Sensor Error  # Stacker is Full  # Stacker Cassette is Missing  "
         "# Acceptor Jammed  # Acceptor Motor Failed  "},
        {0x41, 0x00, 0x01,
         "# Upper Reflective Sensor is Blocked  # Right Front IR Sensor is Blocked  # RAM Failure "
         " "},
        {0xBF, 0x00, 0x07,
         "# Right Blue Sensor is Blocked  # Rear Sensor Optic is Blocked  # Left Blue Sensor is "
         "Blocked  "
         "# Optical Antistringing is Blocked  # Left Front IR Sensor is Blocked  "
         "# Right Front IR Sensor is Blocked  # Flash Memory Checksum Failure  # EEPROM Failure  "
         "# RAM Failure  "},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(faultText(decodeStatus(reply(1, c.sensor, c.acceptor, c.memory))), c.errors)
            << int(c.sensor) << " " << int(c.acceptor) << " " << int(c.memory);
    }
}

TEST(StatusDecode, RevisionLineByModelCode) {
    // Codes 0 to 5 cycle K2, K4, K6 twice. Codes 6 and 255 give no model name, but the revision
    // and version still follow.
    const char* models[] = {" Kivo K2 ", " Kivo K4 ", " Kivo K6 ", " Kivo K2 ",
                            " Kivo K4 ", " Kivo K6 ", "",          ""};
    const std::uint8_t codes[] = {0, 1, 2, 3, 4, 5, 6, 255};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(revisionText(decodeStatus(reply(codes[i], 0, 0, 0))),
                  QString(models[i]) + "K4A 1.06 ")
            << int(codes[i]);
}

// Replies of various shapes: complete only once more bytes than the length byte have come, and
// only within the silence limit (plus the reply's line time) of the request.
TEST(StatusCollection, GathersByTheLengthByte) {
    const struct {
        const char* name;
        std::function<void(Bench&)> setUp;
        bool complete;
        // An incomplete reply must fail between 1.4 and 1.41 s after the request. A port that is
        // not open fails at once, so its window is 0 to 0.
        double minSeconds = 1.4, maxSeconds = 1.41;  // when it is not complete
    } cases[] = {
        {"whole reply", [](Bench&) {}, true},
        {"pieces 0.5 s apart",
         [](Bench& b) {
             b.model().faults.pieceSize = 5;
             b.model().faults.pieceGap = 0.5;
         },
         true},
        {"first piece of 2 bytes",
         [](Bench& b) {
             b.model().faults.pieceSize = 2;
             b.model().faults.pieceGap = 0.15;
         },
         true},
        {"first piece of 1 byte",
         [](Bench& b) {
             // A first read holding only the length byte must still gather the rest of the reply.
             b.model().faults.pieceSize = 1;
             b.model().faults.pieceGap = 0.09;
         },
         true},
        {"gap of 1.5 s",
         [](Bench& b) {
             b.model().faults.pieceSize = 8;
             // A 1.5 s gap after the first 8 bytes passes the 1.4 s limit, so the reply is never
             // completed.
             b.model().faults.pieceGap = 1.5;
         },
         false},
        {"a byte every 1.3 s",
         [](Bench& b) {
             b.model().faults.pieceSize = 1;
             // Each 1.3 s gap is under the limit, yet the reply still fails, because the limit is
             // counted from the request and not between bytes.
             b.model().faults.pieceGap = 1.3;
         },
         false},
        {"silent", [](Bench& b) { b.model().faults.silent = true; }, false},
        {"port not open", [](Bench& b) { b.rig.port.close(); }, false, 0.0, 0.0},
    };
    for (const auto& c : cases) {
        Bench b;
        // With model 2 and acceptor flag 0x02, a complete reply is expected to show " Kivo K6 "
        // and "# Acceptor Jammed  ".
        b.model().status.model = 2;
        b.model().status.acceptorFlags = 0x02;
        c.setUp(b);
        const double start = b.now();
        const StatusTexts t = shownTexts(requestStatus(b.session));
        if (c.complete) {
            EXPECT_EQ(t.revision, " Kivo K6 K4A 1.06 ") << c.name;
            EXPECT_EQ(t.errors, "# Acceptor Jammed  ") << c.name;
        } else {
            EXPECT_EQ(t.revision, "Response not received") << c.name;
            EXPECT_EQ(t.errors, "Check connection with acceptor") << c.name;
            EXPECT_GE(b.now() - start, c.minSeconds) << c.name;
            EXPECT_LE(b.now() - start, c.maxSeconds) << c.name;
        }
    }
}

// Bytes that are not a status reply are not decoded: a late reply to an earlier request, a
// stream of 0xAA from an acceptor left in viewing mode, replies of another length.
TEST(StatusCollection, OnlyAFreshReplyOfTheStatusLengthCounts) {
    const struct {
        const char* name;
        std::function<void(Bench&)> setUp;
    } cases[] = {
        {"late reply waiting before the request",
         [](Bench& b) {
             b.model().faults.silent = true;
             // A well-formed reply already waiting before the request must be discarded. The 0.1 s
             // idle lets it arrive before the request is sent.
             b.model().sendRaw(b.now(), fromHex("0E 00 00 02 00 31 2E 30 36 4B 34 41 02 00 00"));
             b.rig.idle(0.1);
         }},
        {"stream of AA",
         [](Bench& b) {
             b.model().faults.silent = true;
             for (int i = 0; i < 200; ++i) b.model().sendRaw(b.now() + 0.01 + i * 0.001, {0xAA});
         }},
        {"4-byte reply",
         [](Bench& b) {
             b.model().faults.silent = true;
             b.model().sendRaw(b.now() + 0.01, fromHex("03 00 00 00"));
         }},
        {"16-byte reply",
         [](Bench& b) {
             b.model().faults.silent = true;
             b.model().sendRaw(b.now() + 0.01, Bytes(16, 0x0F));
         }},
        {"reply beyond the buffer",
         [](Bench& b) {
             b.model().faults.silent = true;
             Bytes r(40, 0x41);
             // A length byte of 39 implies 40 bytes, which is more than the 31-byte buffer holds.
             r[0] = 39;
             b.model().sendRaw(b.now() + 0.01, r);
         }},
    };
    for (const auto& c : cases) {
        Bench b;
        c.setUp(b);
        // The model code is preset to 3. modelQuery must leave it unchanged, because no valid
        // reply was stored.
        b.state.modelCode = 3;
        const StatusTexts t = shownTexts(requestStatus(b.session));
        EXPECT_EQ(t.revision, "Response not received") << c.name;
        EXPECT_EQ(t.errors, "Check connection with acceptor") << c.name;
        modelQuery(b.session);
        EXPECT_EQ(b.state.modelCode, 3) << c.name;
    }
}

// A reply that stops short of its length is no reply, even when its first read was short.
TEST(StatusCollection, ShortRepliesAreNoResponse) {
    // Two replies with length byte 14 stop after 2 and 5 bytes, and one with length byte 2 is a
    // single byte.
    const std::vector<Bytes> replies = {{0x0E, 0x00}, {0x0E, 0x00, 0x01, 0x02, 0x03}, {0x02}};
    for (const Bytes& r : replies) {
        Bench b;
        b.model().faults.silent = true;
        b.model().sendRaw(b.now() + 0.01, r);
        b.state.modelCode = 3;
        EXPECT_FALSE(collectStatusReply(b.session)) << toHex(r);
        modelQuery(b.session);
        EXPECT_EQ(b.state.modelCode, 3) << toHex(r);
    }
}

// The request goes out whatever the link flag.
TEST(StatusCollection, WritesWithoutTestingTheLinkFlag) {
    Bench b;
    b.state.linkOpen = 0;
    // The link flag is down and notes capture is on. Collection must neither test the first nor
    // clear the second.
    b.state.captureNotes = 1;
    EXPECT_TRUE(collectStatusReply(b.session));
    EXPECT_EQ(toHex(b.line().writes().at(0)), "03 FD B5 B5");
    EXPECT_EQ(b.state.statusReply[0], 14);
    EXPECT_EQ(b.state.captureNotes, 1);
    modelQuery(b.session);
    // modelQuery reads the reply that was stored, so the model code becomes the simulated
    // acceptor's 1.
    EXPECT_EQ(b.state.modelCode, 1);
}
