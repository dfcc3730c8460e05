/*
 * Checks the main window just after start-up through the shared window fixture: with the simulated
 * acceptor on port 1 it is found and the link opened with every panel hidden, and with no ports
 * the window still opens.
 */
#include "WindowFixture.h"
#include "widgets/Look.h"

using namespace kivo;
using kivo::test::WindowFixture;

class Startup : public WindowFixture {};

TEST_F(Startup, FindsTheAcceptorAndOpensWithEveryPanelHidden) {
    EXPECT_EQ(window->windowTitle(), "*** FACTORY *** Calibration v. 1.06");
    EXPECT_EQ(status(), "Acceptor Found on Comm Port 1");
    EXPECT_EQ(state().linkOpen, 1);
    EXPECT_EQ(state().hostInterface, 1);
    EXPECT_EQ(state().pulsesPerDollar, 1);
    for (const char* panel : {"Frame1", "frConfig", "FrFlash", "frStatus", "ProgressBar2"})
        EXPECT_FALSE(find(panel)->isVisible()) << panel;
    // The layout step measured the drawing area the window really has.
    const QWidget* plot = window->centralWidget();
    // The stored drawing size is in twips and the widget's in pixels, so each pixel size goes
    // through ui::twips and one twip of rounding is allowed.
    EXPECT_NEAR(state().drawingWidthTwips, ui::twips(plot->width()), 1);
    EXPECT_NEAR(state().drawingHeightTwips, ui::twips(plot->height()), 1);
    EXPECT_GT(plot->height(), 0);
}

TEST_F(Startup, WithoutAnAcceptorTheWindowStillOpens) {
    start(/*acceptorPort=*/0, /*ports=*/0);
    EXPECT_EQ(status(), "Acceptor Not Detected");
    EXPECT_EQ(state().linkOpen, 0);
    EXPECT_TRUE(window->isVisible());
}
