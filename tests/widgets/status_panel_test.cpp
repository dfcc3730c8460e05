/*
 * Checks the Diagnostics panel: it replaces whatever panel was shown, asks the simulated acceptor
 * for its status, and fills the revision and fault boxes from the answer, or with fixed failure
 * texts when no answer comes or no port is open.
 */
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>

#include "WindowFixture.h"

using namespace kivo;
using kivo::test::WindowFixture;

class StatusPanelTest : public WindowFixture {};

TEST_F(StatusPanelTest, ShowsModelRevisionAndFaults) {
    // These status values are set so the report lists exactly the three faults checked below.
    model().status.model = 1;
    model().status.sensorFlags = 0x41;
    model().status.memoryFlags = 0x01;
    // The flash panel is shown and the command line filled first, so the test can see Diagnostics
    // hide the one and empty the other.
    menu("Flash");
    find<QLineEdit>("txBar")->setText("12");
    // Counting writes now makes the status request the first write that Diagnostics sends.
    const std::size_t before = line().writes().size();
    menu("Diagnostics");
    EXPECT_TRUE(find("frStatus")->isVisible());
    for (const char* other : {"Frame1", "frConfig", "FrFlash"})
        EXPECT_FALSE(find(other)->isVisible()) << other;
    EXPECT_EQ(find<QLabel>("Label19")->text(), "Revision:");
    EXPECT_EQ(find<QLineEdit>("txRev")->text(), " Kivo K4 K4A 1.06 ");
    EXPECT_EQ(find<QPlainTextEdit>("txErrors")->toPlainText(),
              "# Upper Reflective Sensor is Blocked  # Right Front IR Sensor is Blocked  # RAM "
              "Failure  ");
    EXPECT_EQ(toHex(line().writes().at(before)), "03 FD B5 B5");
    EXPECT_EQ(find<QLineEdit>("txBar")->text(), "");
}

TEST_F(StatusPanelTest, SilentAcceptorGivesTheFailureTexts) {
    menu("Diagnostics");
    // Silence starts only after a first report, so the status line kept here is the one a working
    // exchange left behind.
    model().faults.silent = true;
    const QString statusLine = status();
    menu("Diagnostics");
    EXPECT_EQ(find<QLineEdit>("txRev")->text(), "Response not received");
    EXPECT_EQ(find<QPlainTextEdit>("txErrors")->toPlainText(), "Check connection with acceptor");
    EXPECT_EQ(status(), statusLine);  // the status line is not the report's
}

// Without an acceptor the port is closed: the report must not decode an empty buffer as a K2.
TEST_F(StatusPanelTest, ClosedPortIsNoResponse) {
    // No port answers and one port exists, so the search ends with the port closed.
    start(/*acceptorPort=*/0, /*ports=*/1);
    menu("Diagnostics");
    EXPECT_EQ(find<QLineEdit>("txRev")->text(), "Response not received");
    EXPECT_EQ(find<QPlainTextEdit>("txErrors")->toPlainText(), "Check connection with acceptor");
}
