#include <gtest/gtest.h>

#include <QSerialPort>
#include <QTimer>
#include <cerrno>
#include <functional>

#include "Pty.h"
#include "line/EventWait.h"
#include "line/QtSerialLine.h"
#include "words/LineWords.h"

using namespace kivo;

// A pseudo-terminal whose other end closes, whatever the line was doing at the time, is named
// "the device hung up", never by the errno some earlier call left behind.
TEST(HangUp, IsNamedSoOnEveryPath) {
    struct Rig {
        test::Pty pty;
        SteadyClock clock;
        QtSerialLine line{pty.device, clock};
        EventWaiter idle{clock};
        void pass(double seconds) { idle.waitUntil(clock.now() + seconds); }
    };
    const struct {
        const char* name;
        std::function<void(Rig&)> hangUp;
    } cases[] = {
        {"while idle",
         [](Rig& r) {
             r.pty.hangUp();
             r.pass(0.1);
         }},
        {"during a read",
         [](Rig& r) {
             QTimer::singleShot(50, [&r] { r.pty.hangUp(); });
             const double start = r.clock.now();
             EXPECT_FALSE(r.line.waitForInput(start + 5.0));
             EXPECT_LT(r.clock.now() - start, 2.0);  // woken by the hang-up, not the deadline
         }},
        {"during a write",
         [](Rig& r) {
             r.pty.hangUp();
             errno = EAGAIN;  // what an earlier call may have left
             EXPECT_FALSE(r.line.write({0x03, 0xFD, 0x51, 0x51}));
         }},
        {"during an error notification",
         [](Rig& r) {
             r.pty.hangUp();
             errno = ENOENT;
             auto* port = r.line.findChild<QSerialPort*>();
             ASSERT_NE(port, nullptr);
             emit port->errorOccurred(QSerialPort::ReadError);
         }},
    };
    for (const auto& c : cases) {
        Rig r;
        ASSERT_TRUE(r.line.open()) << c.name;
        int lost = 0;
        r.line.setLostNotification([&] { ++lost; });
        c.hangUp(r);
        EXPECT_EQ(lineFailureText(r.line.failure()).toStdString(), "the device hung up") << c.name;
        EXPECT_FALSE(r.line.isOpen()) << c.name;
        r.pass(0.1);  // the loss is told from the event loop
        EXPECT_EQ(lost, 1) << c.name;
        EXPECT_EQ(lineFailureText(r.line.failure()).toStdString(), "the device hung up") << c.name;
    }
}
