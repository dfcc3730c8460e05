// Bytes nobody asked for on a healthy line (an acceptor left streaming by another program, a
// chattering cable) are dropped or taken as what they look like; the line is kept and the next
// exchange answered. The line is lost only when the device hung up or went away (hangup_test).
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <cerrno>

#include "Chatter.h"
#include "Pty.h"
#include "SimProcess.h"
#include "TimingLog.h"
#include "line/EventWait.h"
#include "line/QtSerialLine.h"
#include "protocol/Frames.h"

using namespace kivo;

// Qt reads a port's input once the system has said some is there; input discarded in between
// (by an event handled earlier in the same pass of the event loop) leaves that read with no
// bytes, which Qt reports as a failure named by whatever error the thread was left with. None
// of them is a loss: the line stays open and hears what comes next.
TEST(ChatteringLine, AReadThatFindsNoBytesIsNoLoss) {
    const struct {
        const char* name;
        int leftOver;  // the thread's errno when Qt reads
    } cases[] = {
        {"ENOENT", ENOENT},  // "No such file or directory", as the window said
        {"EAGAIN", EAGAIN},  // taken by Qt for a resource error: it stops reading
        {"EIO", EIO},
        {"none", 0},
    };
    for (const auto& c : cases) {
        test::Pty pty;
        SteadyClock clock;
        QtSerialLine line{pty.device, clock};
        ASSERT_TRUE(line.open()) << c.name;
        int lost = 0;
        line.setLostNotification([&] { ++lost; });
        for (int round = 0; round < 3; ++round) {
            pty.send(Bytes(20, 0x55));
            pollfd arrived{pty.slave, POLLIN, 0};
            ASSERT_EQ(::poll(&arrived, 1, 5000), 1) << c.name;  // waiting at the device
            QMetaObject::invokeMethod(
                &line,
                [&line, leftOver = c.leftOver] {
                    line.discardInput();
                    errno = leftOver;
                },
                Qt::QueuedConnection);
            QCoreApplication::processEvents();
        }
        EventWaiter idle{clock};
        idle.waitUntil(clock.now() + 0.05);  // a loss would be told from the event loop
        EXPECT_EQ(lost, 0) << c.name;
        EXPECT_TRUE(line.isOpen()) << c.name;
        EXPECT_FALSE(line.failure().failed()) << c.name;
        const Bytes next{0x0E, 0x00, 0x31};
        pty.send(next);
        EXPECT_TRUE(line.waitForInput(clock.now() + 5.0)) << c.name;
        Bytes heard = line.readAll();
        while (heard.size() < next.size() && line.waitForInput(clock.now() + 1.0)) {
            const Bytes more = line.readAll();
            heard.insert(heard.end(), more.begin(), more.end());
        }
        EXPECT_EQ(heard, next) << c.name;
    }
}

// `kivo watch` takes the chatter between two notes for what it looks like (blocks of a note, to be
// acknowledged) and captures the next note on the same line: each of its nine blocks is
// acknowledged, and the line is never named lost.
TEST(ChatteringLine, KivoWatchCapturesTheNoteAfterIt) {
    using Lines = std::vector<test::TimingLog::Line>;
    QTemporaryDir dir;
    test::TimingLog timing(dir.path());
    sim::SimProcess sim({"--paced", "--timing", timing.path()});
    ASSERT_TRUE(sim.ok()) << sim.error().toStdString();
    QProcess kivo;
    kivo.start(qEnvironmentVariable("KIVO_CLI"), {"--port", sim.device(), "--json", "watch"});
    // Viewing mode is on once the simulator has acknowledged its request.
    const QString view = QString::fromStdString(toHex(frames::view()));
    ASSERT_TRUE(timing.waitFor([&](const Lines& lines) {
        bool asked = false;
        for (const auto& l : lines) {
            asked = asked || (l.kind == "rx" && l.bytes == view);
            if (asked && l.kind == "txend") return true;
        }
        return false;
    }));
    sim.insertNote();  // its nine blocks take under a second
    constexpr double kChatterFrom = 2.0;
    test::sendChatter(sim, kChatterFrom);
    // After the chatter's own note has had its time.
    sim.insertNote(kChatterFrom + test::kChatterSeconds + 2.0);
    const auto acknowledgedAfterSecondNote = [](const Lines& lines) {
        int notes = 0, acks = 0;
        for (const auto& l : lines) {
            notes += l.kind == "note" ? 1 : 0;
            if (notes == 2 && l.kind == "rx") acks += static_cast<int>(l.bytes.count("AA"));
        }
        return acks;
    };
    const bool captured = timing.waitFor(
        [&](const Lines& lines) { return acknowledgedAfterSecondNote(lines) >= 9; }, 30000);
    ::kill(static_cast<pid_t>(kivo.processId()), SIGINT);
    ASSERT_TRUE(kivo.waitForFinished(10000));
    const QByteArray err = kivo.readAllStandardError();
    EXPECT_TRUE(captured) << acknowledgedAfterSecondNote(timing.lines()) << " blocks acknowledged; "
                          << err.toStdString();
    EXPECT_EQ(kivo.exitCode(), 130) << err.toStdString();  // ended by Ctrl-C, not by a loss
    const QJsonObject result = QJsonDocument::fromJson(kivo.readAllStandardOutput()).object();
    EXPECT_GE(result["notes"].toInt(), 2) << err.toStdString();
    EXPECT_FALSE(err.contains("lost")) << err.toStdString();
}
