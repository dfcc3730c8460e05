/*
 * Runs the acceptor search and then the connection check through the real serial facility, with a
 * silent pseudo-terminal as port 1 and the simulator's device as port 2.
 */
#include <gtest/gtest.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include "Pty.h"
#include "SimProcess.h"
#include "TestFixture.h"
#include "protocol/Search.h"

using namespace kivo;

// The real QSerialPort facility against kivo-sim: port 1 silent, the acceptor on port 2.
TEST(EndToEnd, SearchFindsTheAcceptorOnPortTwoBehindASilentPty) {
    sim::SimProcess acceptor;
    ASSERT_TRUE(acceptor.ok()) << acceptor.error().toStdString();
    test::Pty silent;
    ASSERT_FALSE(silent.device.isEmpty());

    StationHost host({.devices = {silent.device, acceptor.device()}});
    const Clock& clock = host.clock();
    PortTable& port = host.port();
    WorkingState state;
    sim::RecordingDisplay display(clock);
    // The search and the check both go through this session, so afterwards the port table stays
    // open and the state's linkOpen holds 1.
    Session session{state, port, clock, display.events()};

    (void)acceptorSearch(session);
    EXPECT_EQ(display.status(), "Acceptor Found on Comm Port 2");
    EXPECT_TRUE(port.isOpen());
    EXPECT_EQ(state.linkOpen, 1);

    connectionCheck(session);
    EXPECT_EQ(display.status(), "Connection Verified");
}
