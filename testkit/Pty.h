#pragma once
#include <pty.h>
#include <unistd.h>

#include <QString>

#include "line/Bytes.h"

namespace kivo::test {

// A pseudo-terminal whose other end the test holds: silent unless it writes.
struct Pty {
    Pty() {
        char name[256] = {};
        if (openpty(&master, &slave, name, nullptr, nullptr) == 0) device = name;
    }
    ~Pty() {
        if (master >= 0) close(master);
        if (slave >= 0) close(slave);
    }
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;
    // The other end goes away: the device hangs up.
    void hangUp() {
        if (master >= 0) close(master);
        master = -1;
    }
    void send(const Bytes& bytes) const {
        [[maybe_unused]] auto n = ::write(master, bytes.data(), bytes.size());
    }
    int master = -1, slave = -1;
    QString device;
};

}  // namespace kivo::test
