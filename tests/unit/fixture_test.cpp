// A fixture watched for units on the virtual clock: the simulated acceptor answers only while a
// unit is on (its faults.silent, set as each frame reaches it).
#include "visit/Fixture.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "protocol/Frames.h"
#include "protocol/Search.h"
#include "station/StationHost.h"

using namespace kivo;
using namespace kivo::visit;

namespace {

// The simulated acceptor on port 1 of a station on the virtual clock; `unitOn(seconds)` tells
// whether a unit is on the fixture that long after the start.
struct Fixture {
    Fixture() : host(StationSetup{.clock = StationSetup::ClockKind::Virtual, .simulatedPort = 1}) {
        start = host.clock().now();
        line().beforeWrite = [this](const Bytes&) {
            host.model().faults.silent = !unitOn || !unitOn(elapsed());
        };
    }
    double elapsed() const { return host.clock().now() - start; }
    sim::SimLine& line() { return *host.simLine(1); }
    // The times of the writes, from the start.
    std::vector<double> writeTimes() {
        std::vector<double> times;
        for (const double t : line().writeTimes()) times.push_back(t - start);
        return times;
    }
    // Every write was the status request.
    bool onlyStatusRequests() {
        for (const Bytes& w : line().writes())
            if (w != frames::statusRequest()) return false;
        return true;
    }

    StationHost host;
    Station& station = host.station();
    double start = 0.0;
    std::function<bool(double)> unitOn;
};

}  // namespace

// A silent fixture is checked once a second with the status request alone, on one opening of
// the port; a unit put on is found by the next check, and the station is left as the search
// leaves it on finding the acceptor.
TEST(Fixture, AUnitPutOnIsFoundByTheNextCheck) {
    for (const double putOn : {0.0, 4.3, 9.95}) {
        SCOPED_TRACE(putOn);
        Fixture f;
        f.unitOn = [&](double t) { return t >= putOn; };
        ASSERT_EQ(waitForUnit(f.station, f.host.stopToken()), FixtureWait::Done);
        const std::vector<double> times = f.writeTimes();
        ASSERT_FALSE(times.empty());
        for (std::size_t i = 1; i < times.size(); ++i)
            EXPECT_NEAR(times[i] - times[i - 1], kUnitCheckEvery, 0.01) << i;
        EXPECT_GE(times.back(), putOn);
        EXPECT_LT(times.back(), putOn + kUnitCheckEvery + 0.01);
        // Found within the reply's time of the answering check.
        EXPECT_LT(f.elapsed() - times.back(), 0.05);
        EXPECT_TRUE(f.onlyStatusRequests());
        EXPECT_EQ(f.line().opensTried, 1);
        EXPECT_TRUE(f.host.port().isOpen());
        EXPECT_EQ(f.station.state().linkOpen, 1);
        EXPECT_EQ(f.station.state().statusReply[0], kStatusReplyLength - 1);
    }
}

// A unit left on keeps the wait going; taken off, the port silent to two checks running (2 s)
// ends it. A unit that was only briefly silent is still on.
TEST(Fixture, TheUnitIsOffOnceThePortIsSilentForTwoSeconds) {
    const struct {
        const char* name;
        std::function<bool(double)> unitOn;
        double endsAfter, endsBefore;
    } rows[] = {
        {"taken off at 30.5 s", [](double t) { return t < 30.5; }, 32.5, 33.6},
        {"off at once", [](double) { return false; }, 2.0, 2.1},
        {"silent 1 s at 10.5 s, off at 20.5 s",
         [](double t) { return t < 10.5 || (t >= 11.5 && t < 20.5); }, 22.5, 23.6},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Fixture f;
        f.unitOn = row.unitOn;
        ASSERT_EQ(waitForUnitRemoved(f.station, f.host.stopToken()), FixtureWait::Done);
        EXPECT_GE(f.elapsed(), row.endsAfter);
        EXPECT_LT(f.elapsed(), row.endsBefore);
        EXPECT_TRUE(f.onlyStatusRequests());
        EXPECT_EQ(f.line().opensTried, 1);
    }
}

// A port that cannot be opened, or whose line is lost, is tried again every 3 s with its reason
// told each time, not once a second; once it opens the checks go on once a second. A stop ends
// the wait at once.
TEST(Fixture, APortThatFailsIsTriedAgainEveryFewSeconds) {
    for (const bool lost : {false, true}) {
        SCOPED_TRACE(lost ? "lost line" : "cannot be opened");
        Fixture f;
        f.unitOn = [](double t) { return t >= 40.0; };
        std::vector<std::pair<double, QString>> told;
        if (lost)
            f.line().vanishAt = f.start + 0.5;
        else
            f.line().openFails = true;
        const FixtureHooks hooks{.portProblem = [&](const QString& reason) {
            told.emplace_back(f.elapsed(), reason);
            // The adapter is gone, and plugged in again after about 30 s.
            f.line().openFails = f.elapsed() < 29.0;
        }};
        ASSERT_EQ(waitForUnit(f.station, f.host.stopToken(), hooks), FixtureWait::Done);
        ASSERT_GE(told.size(), 3u);
        // Every try that failed is told, 3 s apart; the last telling says it is open again.
        for (std::size_t i = 0; i + 1 < told.size(); ++i) {
            EXPECT_EQ(told[i].second, lost && i == 0 ? QString("the device hung up")
                                                     : QString("No such file or directory"))
                << i;
            if (i > 0) {
                EXPECT_NEAR(told[i].first - told[i - 1].first, kPortRetryEvery, 0.01) << i;
            }
        }
        EXPECT_TRUE(told.back().second.isEmpty());
        // About 30 s at one open per 3 s: 11 or 12 opens, never one a second.
        EXPECT_GE(f.line().opensTried, 10);
        EXPECT_LE(f.line().opensTried, 13);
        EXPECT_GE(f.elapsed(), 40.0);
        EXPECT_TRUE(f.onlyStatusRequests());
    }
    Fixture f;
    f.line().openFails = true;
    const FixtureHooks hooks{.portProblem = [&](const QString&) {
        if (f.elapsed() > 10.0) f.host.stopToken().request();
    }};
    EXPECT_EQ(waitForUnit(f.station, f.host.stopToken(), hooks), FixtureWait::Stopped);
    EXPECT_LT(f.elapsed(), 12.1);
}
