/*
 * Runs two complete visits at the same time, each with its own simulator model, thread, station
 * host and display. It checks that both searches, status replies and flashes come out right, and
 * that the two visits overlapped.
 */
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <QThread>
#include <memory>

#include "../unit/flash_files.h"
#include "QuietViews.h"
#include "SimProcess.h"
#include "TestFixture.h"
#include "flash/FlashUpload.h"
#include "station/Station.h"
#include "status/StatusReport.h"

using namespace kivo;

namespace {
// Filled on a worker thread and read only after that thread has been waited for; started and ended
// are that host's clock readings around the visit.
struct Result {
    SearchOutcome search;
    StatusOutcome status;
    FlashOutcome flash;
    double started = 0, ended = 0;
};

// Everything of one line is made on the thread that uses it and waits in that thread's loop.
void visit(const QString& device, const QString& firmware, Result& r) {
    StationHost host({.devices = {device}});
    Station& station = host.station();
    const Clock& clock = host.clock();
    sim::RecordingDisplay display(clock);
    station.relayTo(display.events(), &station);
    test::QuietProgramView view;
    r.started = clock.now();
    r.search = station.search();
    station.run([&] {
        r.status = requestStatus(station.session());
        station.state().firmwarePath = firmware;
        r.flash = programmingRun(station.session(), view);
    });
    r.ended = clock.now();
}
}  // namespace

// Two acceptors, two Stations on two threads, at the same time; both visits end right.
TEST(TwoStations, RunAtOnceOnTwoThreads) {
    // Different models let the status replies prove that each thread talked to its own simulator,
    // 2 and 4 below.
    sim::SimProcess first({"--model", "2"}), second({"--model", "4"});
    ASSERT_TRUE(first.ok() && second.ok());
    QTemporaryDir dir;
    const QString firmware = test::writeFile(dir.path(), "KIVO.PDB", test::firmwareBytes());
    Result a, b;
    std::unique_ptr<QThread> ta(QThread::create([&] { visit(first.device(), firmware, a); }));
    std::unique_ptr<QThread> tb(QThread::create([&] { visit(second.device(), firmware, b); }));
    ta->start();
    tb->start();
    // Two minutes per thread; a timed-out wait stops the test before any Result is read.
    ASSERT_TRUE(ta->wait(120000) && tb->wait(120000));
    for (const Result* r : {&a, &b}) {
        // Each host has a single device, so the acceptor is found on port 1.
        EXPECT_EQ(r->search.foundPort, 1);
        ASSERT_TRUE(r->status.report);
        EXPECT_EQ(r->flash.end, FlashEnd::Verified);
        EXPECT_EQ(r->flash.packetsAcknowledged, 480);
    }
    EXPECT_EQ(a.status.report->modelCode, 2);
    EXPECT_EQ(b.status.report->modelCode, 4);
    // Both visits flash the same file, so the programmed images must hash alike.
    EXPECT_EQ(a.flash.imageSha256, b.flash.imageSha256);
    // Together with the next check, this holds only if each visit started before the other ended.
    EXPECT_LT(a.started, b.ended);  // the visits overlapped
    EXPECT_LT(b.started, a.ended);
}
