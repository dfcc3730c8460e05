// kivo-sim ends with the test that started it: a test killed on its time-out (SIGKILL, as ctest
// kills it) leaves no simulator serving. In a terminal, or with /dev/null on its stdin, it
// serves on when its stdin ends, as a person started it.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QProcess>

#include "KivoRun.h"
#include "Pty.h"

using namespace kivo;

namespace {

// A process watched by its descriptor, which becomes readable when it ends (whoever reaps it).
class Watched {
  public:
    explicit Watched(pid_t pid)
        : pid_(pid), fd_(static_cast<int>(syscall(SYS_pidfd_open, pid, 0))) {}
    ~Watched() {
        if (fd_ >= 0) close(fd_);
    }
    Watched(const Watched&) = delete;
    Watched& operator=(const Watched&) = delete;
    bool valid() const { return fd_ >= 0; }
    // Whether it has ended, waiting for that at most `ms`.
    bool ended(int ms) const {
        pollfd p{fd_, POLLIN, 0};
        return poll(&p, 1, ms) == 1;
    }
    // Not left behind by this test, whatever the code under test did.
    void endIt() const {
        if (!ended(0)) (void)syscall(SYS_pidfd_send_signal, fd_, SIGKILL, nullptr, 0);
    }
    pid_t pid() const { return pid_; }

  private:
    pid_t pid_;
    int fd_;
};

constexpr int kBound = 10000;  // ms; a simulator that ends does so at once

}  // namespace

// The test process killed with SIGKILL: the simulator it started ends, told by the pipe on its
// stdin closing, or, while a forked copy of the test still holds that pipe, by its parent's death.
TEST(SimulatorLifetime, EndsWhenTheTestThatStartedItIsKilled) {
    for (const bool forkedCopy : {false, true}) {
        SCOPED_TRACE(forkedCopy ? "a forked copy holds its pipe" : "the test alone");
        QProcess test;
        test.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        test.start(QStringLiteral(KIVO_SIM_HOLDER_PATH),
                   forkedCopy ? QStringList{"--forked-copy"} : QStringList{});
        QByteArray said;
        while (!said.contains('\n') && test.waitForReadyRead(kBound)) said += test.readAll();
        ASSERT_TRUE(said.startsWith("simulator ")) << said.toStdString();
        const Watched simulator(said.mid(10).trimmed().toInt());
        ASSERT_TRUE(simulator.valid());
        EXPECT_FALSE(simulator.ended(0)) << "serves while its test runs";

        ASSERT_EQ(::kill(static_cast<pid_t>(test.processId()), SIGKILL), 0);
        ASSERT_TRUE(test.waitForFinished(kBound));
        EXPECT_TRUE(simulator.ended(kBound)) << "kivo-sim " << simulator.pid() << " left running";
        simulator.endIt();
    }
}

// Its stdin a pipe whose other end closes: it ends, cleanly.
TEST(SimulatorLifetime, EndsWhenThePipeOnItsStdinCloses) {
    QProcess sim;
    sim.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    sim.start(qEnvironmentVariable("KIVO_SIM"));
    ASSERT_TRUE(sim.waitForStarted(kBound) && sim.waitForReadyRead(kBound));
    ASSERT_TRUE(sim.readLine().startsWith("/dev/"));
    sim.closeWriteChannel();
    EXPECT_TRUE(sim.waitForFinished(kBound));
    EXPECT_EQ(sim.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(sim.exitCode(), 0);
}

// Started in a terminal, or with /dev/null on its stdin: its stdin ending (the terminal hung up,
// /dev/null at once) leaves it serving until it is terminated.
TEST(SimulatorLifetime, ServesOnWhenATerminalOrDevNullOnItsStdinEnds) {
    for (const bool terminal : {true, false}) {
        SCOPED_TRACE(terminal ? "a terminal" : "/dev/null");
        test::Pty stdinTerminal;
        QProcess sim;
        sim.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        sim.setStandardInputFile(terminal ? stdinTerminal.device : QProcess::nullDevice());
        sim.start(qEnvironmentVariable("KIVO_SIM"));
        ASSERT_TRUE(sim.waitForStarted(kBound) && sim.waitForReadyRead(kBound));
        const QString device = QString::fromLocal8Bit(sim.readLine()).trimmed();
        const Watched simulator(static_cast<pid_t>(sim.processId()));
        if (terminal) stdinTerminal.hangUp();
        EXPECT_EQ(test::runKivo({"--port", device, "status"}).exit, 0);
        EXPECT_FALSE(simulator.ended(0));
        sim.terminate();
        EXPECT_TRUE(sim.waitForFinished(kBound));
    }
}
