// A test that holds a simulator: starts kivo-sim as every test does (SimProcess), prints
// "simulator PID", then waits on its stdin until it ends or this process is killed. With
// --forked-copy a forked copy of this process also holds the simulator's stdin pipe (as a
// death test's child would) until the simulator has ended, for at most 20 s.
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QCoreApplication>
#include <cstdio>

#include "SimProcess.h"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    kivo::sim::SimProcess acceptor;
    if (!acceptor.ok()) {
        std::fprintf(stderr, "sim_holder: %s\n", qPrintable(acceptor.error()));
        return 2;
    }
    const auto simulator = static_cast<pid_t>(acceptor.processId());
    if (app.arguments().contains(QStringLiteral("--forked-copy"))) {
        const int watch = static_cast<int>(syscall(SYS_pidfd_open, simulator, 0));
        if (watch < 0) {
            std::perror("sim_holder: pidfd_open");
            return 2;
        }
        if (fork() == 0) {
            pollfd ended{watch, POLLIN, 0};
            (void)poll(&ended, 1, 20000);
            _exit(0);
        }
    }
    std::printf("simulator %d\n", static_cast<int>(simulator));
    std::fflush(stdout);
    char c;
    while (read(STDIN_FILENO, &c, 1) > 0) {
    }
    return 0;
}
