// The production window against kivo-sim on pseudo-terminals, in real time: every tile's visit
// runs on its own Station and thread through the real serial line.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDateTime>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

#include "../cli/InProcess.h"
#include "../unit/flash_files.h"
#include "../unit/note_samples.h"
#include "Chatter.h"
#include "FakeChooser.h"
#include "RunUntil.h"
#include "SimProcess.h"
#include "TimingLog.h"
#include "flash/FirmwareFile.h"
#include "history/History.h"
#include "line/HandOver.h"
#include "production/Cues.h"
#include "production/ProductionTile.h"
#include "production/ProductionWindow.h"
#include "production/ProductionWords.h"
#include "protocol/Frames.h"
#include "widgets/HistoryWriter.h"

using namespace kivo;
using production::ProductionTile;
using production::ProductionWindow;

namespace {

const QByteArray kFlashProcedure =
    R"({"procedure":"K4 flash","steps":[{"do":"status"},{"do":"flash","file":"KIVO.PDB"}]})";
const QByteArray kStatusProcedure = R"({"procedure":"K4 check","steps":[{"do":"status"}]})";
const QByteArray kLabelProcedure =
    R"({"procedure":"K4 label","steps":[{"do":"status"},{"do":"code"}]})";

class ProductionTest : public ::testing::Test {
  protected:
    // A tile per simulator, each started with its own switches.
    void start(const std::vector<QStringList>& simulators) {
        writeFirmware();
        QStringList devices;
        for (const QStringList& args : simulators) {
            sims.push_back(std::make_unique<sim::SimProcess>(args, QStringLiteral(KIVO_SIM_PATH)));
            ASSERT_TRUE(sims.back()->ok()) << sims.back()->error().toStdString();
            devices << sims.back()->device();
        }
        show(production::tileLines(devices));
    }
    // The window with these tiles.
    void show(std::vector<production::TileLine> lines) {
        window = std::make_unique<ProductionWindow>(std::move(lines));
        window->setSettingsFile(dir.filePath("settings.ini"));
        window->setFileChooser(&chooser);
        window->setCloseQuestion([this](const QString&) {
            ++asked;
            return true;
        });
        history.kind = history::Location::Kind::SQLite;
        history.path = dir.filePath("history.sqlite");
        window->keepHistory(history);
        window->resize(1100, 700);
        window->show();
        QApplication::processEvents();
    }
    void writeFirmware() {
        ASSERT_TRUE(dir.isValid());
        test::writeFile(dir.path(), "KIVO.PDB", test::firmwareBytes());
    }
    void open(const QByteArray& procedure) {
        chooser.next = test::writeFile(dir.path(), "line.json", procedure);
        click(window.get(), "cmdOpenProcedure");
        ASSERT_TRUE(window->procedure().has_value()) << text(window.get(), "lblNote").toStdString();
    }

    template <typename T = QWidget>
    static T* find(QWidget* in, const QString& name) {
        T* w = in->findChild<T*>(name);
        EXPECT_NE(w, nullptr) << name.toStdString();
        return w;
    }
    static void click(QWidget* in, const QString& name) {
        QTest::mouseClick(find<QPushButton>(in, name), Qt::LeftButton);
    }
    static QString text(QWidget* in, const QString& name) { return find<QLabel>(in, name)->text(); }
    ProductionTile* tile(int i) const { return window->tile(i); }
    // As a scanner sends a code: its characters, then Return (or Tab).
    void scan(const QString& code, Qt::Key end = Qt::Key_Return) {
        QTest::keyClicks(find<QLineEdit>(window.get(), "txtUnitCode"), code);
        QTest::keyClick(find<QLineEdit>(window.get(), "txtUnitCode"), end);
    }
    // A wall clock the test moves.
    void fakeClock() {
        window->setClock([this] { return now; });
    }
    QDateTime now{QDate(2026, 3, 2), QTime(8, 0)};

    // Runs the event loop until `done` holds (the visits' own real time), at most `ms`.
    static bool waitFor(const std::function<bool()>& done, int ms = 60000) {
        return test::runEventsUntil(done, ms);
    }
    bool waitIdle() {
        return waitFor([this] { return window->runningCount() == 0; });
    }
    std::vector<history::Entry> entries() {
        window->historyWriter()->flush();
        history::History h(history, {"test", "0", {}});
        return h.list({}).rows;
    }

    // A flash whose unit falls silent at packet 20: `stopNow` is called on the window's thread as
    // the first unanswered packet goes out. The visit must end at once (on the virtual clock, the
    // packet's 6 s time-out does not pass), stored interrupted at its step and packet, worded as
    // `kivo run` stores the same stop.
    void stopASilentUnit(const std::function<void()>& stopNow) {
        writeFirmware();
        constexpr int kSilentFrom = 20;
        int stoppedPacket = -1;      // the flash's packet (in the order sent) the stop came at
        double stoppedAt = -1;       // virtual seconds
        double stationEndedAt = -1;  // virtual seconds
        QElapsedTimer sinceStop;
        production::TileLine line{
            .name = "sim 1",
            .setup = {.clock = StationSetup::ClockKind::Virtual, .simulatedPort = 1}};
        line.built = [&](StationHost& host) {
            host.model().faults.silentFromPacket = kSilentFrom;
            // The Station goes first as its host ends, the clock last.
            QObject::connect(
                &host.station(), &QObject::destroyed,
                [&stationEndedAt, clock = &host.clock()] { stationEndedAt = clock->now(); });
            host.simLine(1)->onWrite = [&, sent = 0](const Bytes& w) mutable {
                if (w.size() != kProgramPacketLength) return;
                const int index = sent++;
                if (stoppedAt >= 0 || sim::AcceptorModel::packetNumber(w[3], w[4]) < kSilentFrom)
                    return;
                stoppedPacket = index;
                stoppedAt = host.clock().now();
                // The window's thread stops the visit while this packet waits for its answer.
                QMetaObject::invokeMethod(window.get(), handOver([&] {
                                              sinceStop.start();
                                              stopNow();
                                          }),
                                          Qt::BlockingQueuedConnection);
            };
        };
        std::vector<production::TileLine> lines;
        lines.push_back(std::move(line));
        show(std::move(lines));
        open(kFlashProcedure);
        click(window.get(), "cmdStartAll");
        ASSERT_TRUE(waitIdle());
        const double wall = sinceStop.nsecsElapsed() / 1e6;

        ASSERT_GE(stoppedPacket, 0);
        std::printf("[ figure   ] stop to the visit's end: %.3f s virtual, %.1f ms real\n",
                    stationEndedAt - stoppedAt, wall);
        EXPECT_LT(stationEndedAt - stoppedAt, 0.5);
        const visit::VisitResult& r = *tile(0)->lastResult();
        EXPECT_EQ(r.verdict, Verdict::Interrupted);
        EXPECT_EQ(r.reason, "interrupted during step 2 (flash)");
        ASSERT_EQ(r.steps.size(), 2u);
        EXPECT_EQ(r.steps[1].verdict, Verdict::Interrupted);
        EXPECT_EQ(r.steps[1].reason, QStringLiteral("interrupted at packet %1").arg(stoppedPacket));
        EXPECT_EQ(r.steps[1].extra["packet"].toInt(), stoppedPacket);
        EXPECT_EQ(text(tile(0), "lblReason"), "interrupted: interrupted during step 2 (flash)");
        const std::vector<history::Entry> kept = entries();
        ASSERT_EQ(kept.size(), 1u);
        EXPECT_EQ(kept[0].outcome, "interrupted");
        EXPECT_EQ(kept[0].reason, "interrupted during step 2 (flash)");
        EXPECT_EQ(kept[0].result["step"].toString(), "step 2 (flash)");
        EXPECT_EQ(kept[0].result["steps"].toArray()[1].toObject()["packet"].toInt(), stoppedPacket);
    }

    QTemporaryDir dir;
    std::vector<std::unique_ptr<sim::SimProcess>> sims;
    test::FakeChooser chooser;
    history::Location history;
    int asked = 0;
    std::unique_ptr<ProductionWindow> window;
};

}  // namespace

// Four acceptors, "Start All": each tile ends PASS with its model and revision, and each visit is
// in the history as a run of the procedure.
TEST_F(ProductionTest, FourTilesStartAllEachPass) {
    start({{"--model", "1"}, {"--model", "2"}, {"--model", "3"}, {"--model", "4"}});
    ASSERT_EQ(window->tileCount(), 4);
    EXPECT_EQ(window->windowTitle(), "Kivo Production");
    EXPECT_FALSE(find<QPushButton>(window.get(), "cmdStartAll")->isEnabled());  // no procedure
    open(kFlashProcedure);
    EXPECT_EQ(text(window.get(), "lblProcedure"), "K4 flash: status, flash");
    click(window.get(), "cmdStartAll");
    EXPECT_EQ(window->runningCount(), 4);
    EXPECT_FALSE(find<QPushButton>(window.get(), "cmdOpenProcedure")->isEnabled());  // locked
    ASSERT_TRUE(waitIdle());
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(tile(i)->title(), sims[i]->device());
        EXPECT_EQ(text(tile(i), "lblVerdict"), "PASS") << text(tile(i), "lblReason").toStdString();
        EXPECT_EQ(text(tile(i), "lblModel"), QStringLiteral("model %1 · K4A 1.06").arg(i + 1));
        EXPECT_EQ(text(tile(i), "lblStep"), "flash");
    }
    EXPECT_EQ(text(window.get(), "lblCounters"), "Passed 4 · Failed 0");
    EXPECT_TRUE(find<QPushButton>(window.get(), "cmdOpenProcedure")->isEnabled());
    const std::vector<history::Entry> kept = entries();
    ASSERT_EQ(kept.size(), 4u);
    for (const history::Entry& e : kept) {
        EXPECT_EQ(e.program, "production");
        EXPECT_EQ(e.command, "run");
        EXPECT_EQ(e.procedure, "K4 flash");
        EXPECT_EQ(e.digest, window->procedure()->sha256);
        EXPECT_EQ(e.outcome, "ok");
        EXPECT_EQ(e.result["steps"].toArray().size(), 2);
        EXPECT_EQ(e.result["steps"].toArray()[1].toObject()["packets"].toInt(), 480);
    }
}

// One acceptor refuses packet 100: its tile ends FAIL with the outcome and reason while the others
// pass; started again, the same tile passes (the simulator refuses once).
TEST_F(ProductionTest, OneRefusingPacket100FailsAloneAndPassesWhenRestarted) {
    start({{}, {"--packet-answer", "100:AB"}, {}});
    open(kFlashProcedure);
    click(window.get(), "cmdStartAll");
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(text(tile(0), "lblVerdict"), "PASS");
    EXPECT_EQ(text(tile(2), "lblVerdict"), "PASS");
    EXPECT_EQ(text(tile(1), "lblVerdict"), "FAIL");
    EXPECT_EQ(text(tile(1), "lblReason"), "refused: step 2 (flash): error reported at packet 100");
    EXPECT_EQ(text(window.get(), "lblCounters"), "Passed 2 · Failed 1");

    click(tile(1), "cmdStart");
    EXPECT_TRUE(tile(1)->running());
    EXPECT_EQ(text(tile(1), "lblVerdict"), "");
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(text(tile(1), "lblVerdict"), "PASS");
    EXPECT_EQ(text(window.get(), "lblCounters"), "Passed 3 · Failed 1");
    std::vector<history::Entry> kept = entries();
    ASSERT_EQ(kept.size(), 4u);
    const auto refused = std::count_if(kept.begin(), kept.end(), [&](const history::Entry& e) {
        return e.port == sims[1]->device() && e.outcome == "refused" && e.exit != 0 &&
               e.reason == "step 2 (flash): error reported at packet 100";
    });
    EXPECT_EQ(refused, 1);
}

// Scanned codes go to the tiles without one, in order, highlighted; a procedure that stores the
// code does not start a tile without one; the visit stores the tile's code.
TEST_F(ProductionTest, ScannedCodesGoToTheNextFreeTile) {
    start({{}, {}, {}});
    open(kLabelProcedure);
    EXPECT_FALSE(find<QPushButton>(tile(0), "cmdStart")->isEnabled());
    EXPECT_FALSE(find<QPushButton>(window.get(), "cmdStartAll")->isEnabled());
    scan("K4-000001");
    EXPECT_EQ(find<QLineEdit>(window.get(), "txtUnitCode")->text(), "");
    scan("K4-000002");
    EXPECT_EQ(tile(0)->code(), "K4-000001");
    EXPECT_EQ(tile(1)->code(), "K4-000002");
    EXPECT_EQ(tile(2)->code(), "");
    EXPECT_TRUE(find<QLabel>(tile(0), "lblUnit")->property("waiting").toBool());
    EXPECT_EQ(text(tile(1), "lblUnit"), "K4-000002");
    EXPECT_FALSE(find<QLabel>(tile(2), "lblUnit")->property("waiting").toBool());
    EXPECT_FALSE(tile(0)->running());  // "Start on scan" is not ticked

    // Not a code: said, and given to no tile.
    scan("K4-01");
    QTest::keyClick(find<QLineEdit>(window.get(), "txtUnitCode"), Qt::Key_Return);
    EXPECT_TRUE(text(window.get(), "lblNote").contains("K4-01"));
    EXPECT_EQ(tile(2)->code(), "");

    click(window.get(), "cmdStartAll");
    EXPECT_TRUE(tile(0)->running() && tile(1)->running());
    EXPECT_FALSE(tile(2)->running());
    EXPECT_EQ(text(tile(2), "lblStep"), "scan the unit code");
    // Running tiles take no code: the next goes to the third.
    scan("K4-000003");
    EXPECT_EQ(tile(2)->code(), "K4-000003");
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(text(tile(0), "lblVerdict"), "PASS");
    EXPECT_EQ(text(tile(0), "lblUnit"), "K4-000001");
    EXPECT_FALSE(find<QLabel>(tile(0), "lblUnit")->property("waiting").toBool());
    EXPECT_EQ(tile(0)->lastResult()->steps.back().extra["code"].toString(), "K4-000001");
    // A passed tile is free again: the next code goes to the first.
    scan("K4-000004");
    EXPECT_EQ(tile(0)->code(), "K4-000004");
    EXPECT_EQ(text(tile(0), "lblVerdict"), "");
    for (const history::Entry& e : entries())
        EXPECT_EQ(e.unit, e.port == sims[0]->device() ? "K4-000001" : "K4-000002");
}

// With "Start on scan" ticked the tile that takes the code starts at once.
TEST_F(ProductionTest, StartOnScan) {
    start({{}, {}});
    open(kLabelProcedure);
    find<QCheckBox>(window.get(), "chkStartOnScan")->setChecked(true);
    scan("K4-000010");
    EXPECT_TRUE(tile(0)->running());
    EXPECT_FALSE(tile(1)->running());
    scan("K4-000011");
    EXPECT_TRUE(tile(1)->running());
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(text(tile(0), "lblVerdict"), "PASS");
    EXPECT_EQ(tile(1)->lastResult()->unit, "K4-000011");
}

// A scanned code holding a control character (C0, DEL, C1) is refused with the character named
// and shown escaped: no tile takes it, none starts, nothing is sent.
TEST_F(ProductionTest, AScannedCodeWithAControlCharacterIsRefused) {
    start({{}});
    open(kLabelProcedure);
    find<QCheckBox>(window.get(), "chkStartOnScan")->setChecked(true);
    auto* field = find<QLineEdit>(window.get(), "txtUnitCode");
    const struct {
        QString code;
        const char* note;
    } rows[] = {
        {QStringLiteral("K4A00001\x01"),
         R"(Not a unit code: code "K4A00001\x01" holds the control character \x01 (character 9))"},
        {QStringLiteral("\x1b") + "K4A00001",
         R"(Not a unit code: code "\x1bK4A00001" holds the control character \x1b (character 1))"},
        {QStringLiteral("K4A0") + QChar(0x7F) + "0001",
         R"(Not a unit code: code "K4A0\x7f0001" holds the control character \x7f (character 5))"},
        {QStringLiteral("K4A0") + QChar(0x85) + "0001",
         R"(Not a unit code: code "K4A0\x850001" holds the control character \x85 (character 5))"},
    };
    for (const auto& r : rows) {
        field->insert(r.code);  // as a paste or a scanner's wedge puts it
        EXPECT_EQ(field->text(), "");
        EXPECT_EQ(text(window.get(), "lblNote").toStdString(), r.note);
        EXPECT_EQ(tile(0)->code(), "");
        EXPECT_FALSE(tile(0)->running());
    }
    // Ended by Enter before nine characters: said with the control characters escaped too.
    field->insert(QStringLiteral("K4\x1b[2J"));
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(text(window.get(), "lblNote").toStdString(),
              R"(Not a unit code: "K4\x1b[2J" (nine characters, no outer blanks))");
    scan("K4A000001");
    EXPECT_TRUE(tile(0)->running());
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(tile(0)->lastResult()->unit, "K4A000001");
}

// A lost line ends only its own tile's visit, with the reason.
TEST_F(ProductionTest, ALostLineEndsOnlyItsTile) {
    start({{}, {}});
    open(kFlashProcedure);
    click(window.get(), "cmdStartAll");
    ASSERT_TRUE(waitFor([this] { return text(tile(0), "lblStep").startsWith("flash "); }));
    sims[0]->kill();
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(text(tile(0), "lblVerdict"), "FAIL");
    EXPECT_TRUE(text(tile(0), "lblReason").startsWith("port-error: step 2 (flash): port lost at"))
        << text(tile(0), "lblReason").toStdString();
    EXPECT_EQ(text(tile(1), "lblVerdict"), "PASS");
}

// The window answers a click on another tile while three tiles flash: the event loop's latency,
// probed by a timer, stays low, and the fourth tile starts at once.
TEST_F(ProductionTest, AnswersAClickWhileThreeTilesFlash) {
    start({{}, {}, {}, {}});
    open(kFlashProcedure);
    for (int i = 0; i < 3; ++i) click(tile(i), "cmdStart");
    ASSERT_TRUE(waitFor([this] {
        for (int i = 0; i < 3; ++i)
            if (!text(tile(i), "lblStep").startsWith("flash ")) return false;
        return true;
    }));
    double worst = 0;
    QElapsedTimer since;
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    constexpr int kEvery = 5;  // ms
    QObject::connect(&probe, &QTimer::timeout, [&] {
        worst = std::max(worst, since.nsecsElapsed() / 1e6 - kEvery);
        since.restart();
    });
    since.start();
    probe.start(kEvery);
    click(tile(3), "cmdStart");
    EXPECT_TRUE(tile(3)->running());
    ASSERT_TRUE(waitFor([this] { return !tile(0)->running(); }));
    probe.stop();
    EXPECT_LT(worst, 50.0);
    ASSERT_TRUE(waitIdle());
    for (int i = 0; i < 4; ++i) EXPECT_EQ(text(tile(i), "lblVerdict"), "PASS");
}

// Closing while tiles run asks once, stops every visit between frames and closes once they end.
TEST_F(ProductionTest, ClosingStopsEveryVisitAfterAskingOnce) {
    start({{}, {}});
    open(kFlashProcedure);
    click(window.get(), "cmdStartAll");
    ASSERT_TRUE(waitFor([this] { return text(tile(1), "lblStep").startsWith("flash "); }));
    EXPECT_FALSE(window->close());
    EXPECT_FALSE(window->close());
    EXPECT_EQ(asked, 1);
    ASSERT_TRUE(waitIdle());
    EXPECT_FALSE(window->isVisible());
    for (int i = 0; i < 2; ++i) EXPECT_EQ(tile(i)->lastResult()->verdict, Verdict::Interrupted);
    EXPECT_EQ(entries().size(), 2u);
}

// Closing the window (as SIGTERM closes it) while its unit is silent in the middle of a flash
// stops the visit at once, after asking once.
TEST_F(ProductionTest, ClosingWhileTheUnitIsSilentEndsTheVisitAtOnce) {
    stopASilentUnit([this] { window->close(); });
    EXPECT_EQ(asked, 1);
    EXPECT_FALSE(window->isVisible());
}

// A tile's "Stop" ends its silent unit's visit at once; the window stays, the tile can start again.
TEST_F(ProductionTest, ATilesStopEndsASilentUnitsVisitAtOnce) {
    stopASilentUnit([this] { click(tile(0), "cmdStop"); });
    EXPECT_EQ(asked, 0);
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(find<QPushButton>(tile(0), "cmdStop")->isEnabled());
    EXPECT_TRUE(find<QPushButton>(tile(0), "cmdStart")->isEnabled());
}

// A procedure that cannot run is named; the one before stays.
TEST_F(ProductionTest, AProcedureThatCannotRunIsNamedAndTheOneBeforeStays) {
    start({});
    EXPECT_TRUE(text(window.get(), "lblNote").startsWith("No ports"));
    open(kLabelProcedure);
    chooser.next =
        test::writeFile(dir.path(), "bad.json", R"({"procedure":"x","steps":[{"do":"boil"}]})");
    click(window.get(), "cmdOpenProcedure");
    EXPECT_EQ(chooser.asked.back(), "Open Procedure");
    EXPECT_EQ(window->procedure()->name, "K4 label");
    EXPECT_EQ(text(window.get(), "lblProcedure"), "K4 label: status, code");
    EXPECT_TRUE(text(window.get(), "lblNote").startsWith("Cannot use bad.json: step 1"))
        << text(window.get(), "lblNote").toStdString();
}

// A tile names a fault as kivo does: the same visit of the same acceptor fails with the same
// words in the tile, in the history and on kivo's command line.
// A sensor check's tile asks for the reference note while it waits for it, then judges the note.
TEST_F(ProductionTest, ASensorCheckAsksForTheReferenceNote) {
    ASSERT_TRUE(dir.isValid());
    test::writeFile(dir.path(), "ref.csv", test::noteCsv({test::bumpNote()}));
    QString stepWhileWaiting;
    production::TileLine line{
        .name = "sim 1", .setup = {.clock = StationSetup::ClockKind::Virtual, .simulatedPort = 1}};
    line.built = [&](StationHost& host) {
        test::insertNotesOnViewing(host, {test::raised(test::bumpNote(), 2, 85)});
        const auto inserting = host.simLine(1)->onWrite;
        host.simLine(1)->onWrite = [&, inserting](const Bytes& w) {
            inserting(w);
            if (w != frames::view()) return;
            // The window hears the step before this write: what its tile shows now.
            QMetaObject::invokeMethod(
                window.get(), handOver([&] { stepWhileWaiting = text(tile(0), "lblStep"); }),
                Qt::BlockingQueuedConnection);
        };
    };
    std::vector<production::TileLine> lines;
    lines.push_back(std::move(line));
    show(std::move(lines));
    open(R"({"procedure":"K4 final","steps":[{"do":"sensor-check","reference":"ref.csv"}]})");
    click(window.get(), "cmdStartAll");
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(stepWhileWaiting, "insert the reference note");
    const visit::VisitResult& r = *tile(0)->lastResult();
    EXPECT_EQ(r.verdict, Verdict::CheckFailed);
    EXPECT_TRUE(r.reason.startsWith("step 1 (sensor-check): BV ")) << r.reason.toStdString();
    EXPECT_TRUE(text(tile(0), "lblReason").startsWith("check-failed: step 1 (sensor-check): BV "))
        << text(tile(0), "lblReason").toStdString();
}

TEST_F(ProductionTest, ATileNamesAFaultAsKivoDoes) {
    const QByteArray procedure =
        R"({"procedure":"K4 clean","steps":[{"do":"status","faults":"none"}]})";
    start({{"--sensor-flags", "01"}});  // right front IR sensor blocked
    open(procedure);
    click(tile(0), "cmdStart");
    ASSERT_TRUE(waitIdle());

    test::InProcessCli kivo;
    kivo.acceptor("A").status.sensorFlags = 0x01;
    const QString file = test::writeFile(dir.path(), "clean.json", procedure);
    EXPECT_EQ(kivo.run({"--json", "--history", "none", "--port", "A", "run", file}), 6);
    const QList<QJsonObject> lines = kivo.json();
    ASSERT_EQ(lines.size(), 1);
    const QString reason = lines[0]["reason"].toString();
    EXPECT_EQ(reason, "step 1 (status): faults present: Right Front IR Sensor is Blocked");

    EXPECT_EQ(text(tile(0), "lblVerdict"), "FAIL");
    EXPECT_EQ(text(tile(0), "lblReason"), "check-failed: " + reason);
    const std::vector<history::Entry> kept = entries();
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].reason, reason);
    EXPECT_EQ(kept[0].result["steps"].toArray()[0].toObject()["faults"].toArray(),
              QJsonArray{"Right Front IR Sensor is Blocked"});
}

TEST(ProductionWords, Texts) {
    using namespace production;
    EXPECT_EQ(countersText(12, 3), "Passed 12 · Failed 3");
    EXPECT_EQ(flashStepText(212, 480), "flash 212/480");
    EXPECT_EQ(modelText(4, "K4A 1.06"), "model 4 · K4A 1.06");
    const std::pair<double, const char*> left[] = {
        {-1, ""},          {0, "0 s left"},         {0.2, "1 s left"},
        {59, "59 s left"}, {60, "1 min 00 s left"}, {125.5, "2 min 06 s left"}};
    for (const auto& [seconds, text] : left) EXPECT_EQ(timeLeftText(seconds), text) << seconds;
    EXPECT_EQ(closeQuestion(1), "A visit is running. Stop it and close?");
    EXPECT_EQ(closeQuestion(3), "3 visits are running. Stop them and close?");
}

// Saves a picture of the window when KIVO_SCREENSHOT_DIR names a folder: a tile passed, one
// failed, one flashing at line speed, one with a code waiting.
TEST_F(ProductionTest, Screenshot) {
    const QString shots = qEnvironmentVariable("KIVO_SCREENSHOT_DIR");
    if (shots.isEmpty()) GTEST_SKIP() << "KIVO_SCREENSHOT_DIR not set";
    start({{"--model", "4"},
           {"--model", "4", "--packet-answer", "100:AB"},
           {"--model", "4", "--paced"},
           {"--model", "4"}});
    open(R"({"procedure":"K4 line","steps":[{"do":"status"},{"do":"flash","file":"KIVO.PDB"},)"
         R"({"do":"code"}]})");
    fakeClock();
    for (const char* code : {"K4-100231", "K4-100232", "K4-100233", "K4-100234"}) scan(code);
    for (int i = 0; i < 3; ++i) click(tile(i), "cmdStart");
    now = now.addSecs(4 * 60);
    ASSERT_TRUE(waitFor([this] {
        return tile(0)->lastResult() && tile(1)->lastResult() &&
               text(tile(2), "lblStep").section(' ', 1).section('/', 0, 0).toInt() >= 212;
    }));
    window->resize(1180, 420);
    QApplication::processEvents();
    EXPECT_TRUE(window->grab().save(shots + "/production.png"));
}

// Sixteen lines at 1600 × 1000 in the middle of a shift: passes, a failure, flashes under way.
TEST_F(ProductionTest, ScreenshotOfSixteenTiles) {
    const QString shots = qEnvironmentVariable("KIVO_SCREENSHOT_DIR");
    if (shots.isEmpty()) GTEST_SKIP() << "KIVO_SCREENSHOT_DIR not set";
    writeFirmware();
    std::vector<production::TileLine> lines = production::tileLines({}, 16);
    lines[5].built = [](StationHost& host) { host.model().faults.packetAnswers[100] = {0xAB}; };
    for (std::size_t i = 11; i < lines.size(); ++i)
        lines[i].built = [](StationHost& host) { host.model().faults.paced = true; };
    show(std::move(lines));
    fakeClock();
    open(R"({"procedure":"K4 line","steps":[{"do":"status"},{"do":"flash","file":"KIVO.PDB"},)"
         R"({"do":"code"}]})");
    for (int i = 0; i < 16; ++i) scan(QStringLiteral("K4-2003%1").arg(i + 10));
    window->startAll();
    now = now.addSecs(25 * 60);  // the visits ended over 25 minutes
    ASSERT_TRUE(waitFor([this] {
        for (int i = 0; i < 11; ++i)
            if (!tile(i)->lastResult()) return false;
        return text(tile(15), "lblStep").section(' ', 1).section('/', 0, 0).toInt() >= 120;
    }));
    scan("K4-200410");
    window->resize(1600, 1000);
    QApplication::processEvents();
    EXPECT_TRUE(window->grab().save(shots + "/production-16.png"));
}

// One code, one tile: a code waiting on a tile or running there is refused with the tile's port,
// one that passed with the time it passed; no second tile takes it.
TEST_F(ProductionTest, ACodeHeldOrPassedIsRefused) {
    start({{}, {}});
    fakeClock();
    open(kLabelProcedure);
    scan("K4A000107");
    EXPECT_EQ(tile(0)->code(), "K4A000107");
    const QString held = QStringLiteral("K4A000107 is on %1").arg(sims[0]->device());
    scan("K4A000107");
    EXPECT_EQ(text(window.get(), "lblNote"), held);
    EXPECT_EQ(tile(1)->code(), "");
    click(tile(0), "cmdStart");
    ASSERT_TRUE(tile(0)->running());
    scan("K4A000107", Qt::Key_Tab);
    EXPECT_EQ(text(window.get(), "lblNote"), held);
    EXPECT_EQ(tile(1)->code(), "");
    now = now.addSecs(754);
    ASSERT_TRUE(waitIdle());
    ASSERT_EQ(text(tile(0), "lblVerdict"), "PASS");
    scan("K4A000107");
    EXPECT_EQ(text(window.get(), "lblNote"), "K4A000107 passed at 08:12:34");
    EXPECT_EQ(tile(0)->code(), "");
    EXPECT_EQ(tile(1)->code(), "");
    scan("K4A000108");
    EXPECT_EQ(tile(0)->code(), "K4A000108");
}

// A scan is taken whole when Return or Tab ends it: longer or shorter than nine characters it is
// refused whole and no tile gets any part of it; nine characters ended by Tab are taken.
TEST_F(ProductionTest, AScanIsTakenWholeWhenReturnOrTabEndsIt) {
    start({{}, {}});
    open(kLabelProcedure);
    auto* field = find<QLineEdit>(window.get(), "txtUnitCode");
    const struct {
        const char* scanned;
        Qt::Key end;
    } refused[] = {{"K4A0001071", Qt::Key_Return},
                   {"K4A0001071", Qt::Key_Tab},
                   {"K4A00010", Qt::Key_Enter},
                   {"K4A000107K4A000108", Qt::Key_Tab}};
    for (const auto& r : refused) {
        scan(r.scanned, r.end);
        EXPECT_EQ(text(window.get(), "lblNote"),
                  QStringLiteral("Not a unit code: \"%1\" (nine characters, no outer blanks)")
                      .arg(r.scanned));
        EXPECT_EQ(field->text(), "") << r.scanned;
        EXPECT_EQ(tile(0)->code(), "") << r.scanned;
        EXPECT_EQ(tile(1)->code(), "") << r.scanned;
    }
    // Nine characters wait for the end of the scan; Tab ends it.
    QTest::keyClicks(field, "K4A000109");
    EXPECT_EQ(tile(0)->code(), "");
    QTest::keyClick(field, Qt::Key_Tab);
    EXPECT_EQ(tile(0)->code(), "K4A000109");
    EXPECT_EQ(field->text(), "");
    EXPECT_EQ(text(window.get(), "lblNote"), "");
}

// The shift at a glance: after two passes and a refusal, the first-pass yield, the units per hour
// and the failure reason; a retest after the failure is no first pass. The history's count since
// the shift started follows each visit.
TEST_F(ProductionTest, TheShiftStripAfterTwoPassesAndAFailure) {
    start({{}, {"--packet-answer", "100:AB"}, {}});
    fakeClock();
    open(kFlashProcedure);
    const auto strip = [this](const QString& expected) {
        // The history's count comes from the writer's thread.
        waitFor([&] { return text(window.get(), "lblShift") == expected; }, 10000);
        return text(window.get(), "lblShift");
    };
    EXPECT_EQ(strip("Since 06:00: 0 passed · 0 failed"), "Since 06:00: 0 passed · 0 failed");
    click(window.get(), "cmdStartAll");
    now = now.addSecs(30 * 60);
    ASSERT_TRUE(waitIdle());
    const QString failure = "Failures: refused: step 2 (flash): error reported at packet 100 (1)";
    const QString first = "First-pass yield 67% (2 of 3) · 4.0 units per hour\n" + failure +
                          "\nSince 06:00: 2 passed · 1 failed";
    EXPECT_EQ(strip(first), first);

    click(tile(1), "cmdStart");
    now = now.addSecs(30 * 60);
    ASSERT_TRUE(waitIdle());
    ASSERT_EQ(text(tile(1), "lblVerdict"), "PASS");
    const QString second = "First-pass yield 67% (2 of 3) · 3.0 units per hour\n" + failure +
                           "\nSince 06:00: 3 passed · 1 failed";
    EXPECT_EQ(strip(second), second);
}

// A history that cannot be written is in a bar across the window, before any visit and with the
// visits that wait; with the history required, no tile starts. Once it can be written again, the
// waiting visit is stored and the bar goes.
TEST_F(ProductionTest, AHistoryThatCannotBeWrittenShowsInTheBarAndCanHoldTheTiles) {
    start({{}});
    open(kStatusProcedure);
    // Its folder would have to be made where a file is.
    const QString blocker = test::writeFile(dir.path(), "plain", "not a folder");
    history::Location blocked{history::Location::Kind::SQLite};
    blocked.path = dir.filePath("plain/history.sqlite");
    window->keepHistory(blocked);
    auto* bar = find<QLabel>(window.get(), "lblHistory");
    ASSERT_TRUE(waitFor([&] { return bar->isVisible(); }, 10000));
    const QString problem = "history " + blocked.path + ": ";
    EXPECT_TRUE(bar->text().startsWith("Visits cannot be recorded — " + problem))
        << bar->text().toStdString();

    click(tile(0), "cmdStart");
    ASSERT_TRUE(waitIdle());
    ASSERT_EQ(text(tile(0), "lblVerdict"), "PASS");
    ASSERT_TRUE(waitFor([&] { return bar->text().startsWith("Not recorded"); }, 10000));
    EXPECT_TRUE(bar->text().startsWith("Not recorded: 1 visit — " + problem))
        << bar->text().toStdString();

    window->requireHistory(true);
    EXPECT_FALSE(find<QPushButton>(tile(0), "cmdStart")->isEnabled());
    EXPECT_FALSE(find<QPushButton>(window.get(), "cmdStartAll")->isEnabled());
    window->startAll();
    EXPECT_EQ(window->runningCount(), 0);
    EXPECT_EQ(text(tile(0), "lblStep"), "the history cannot be written");

    ASSERT_TRUE(QFile::remove(blocker));
    window->historyWriter()->check();
    ASSERT_TRUE(waitFor([&] { return !bar->isVisible(); }, 10000)) << bar->text().toStdString();
    EXPECT_TRUE(find<QPushButton>(tile(0), "cmdStart")->isEnabled());
    history = blocked;
    EXPECT_EQ(entries().size(), 1u);
}

// Tiles that fit: the columns follow the width really there (the vertical bar's taken off), so
// every tile's Start button lies inside the tiles' view at any width, and nothing scrolls sideways.
TEST_F(ProductionTest, EightTilesFitTheWidthTheyHave) {
    show(production::tileLines({}, 8));
    auto* scroll = find<QScrollArea>(window.get(), "scrTiles");
    for (const int width : {1600, 1300, 1024, 800}) {
        window->resize(width, 500);  // too low for every row: the vertical bar shows
        QApplication::processEvents();
        ASSERT_EQ(window->width(), width);
        EXPECT_EQ(scroll->horizontalScrollBar()->maximum(), 0) << width;
        for (int i = 0; i < window->tileCount(); ++i) {
            const auto* start = find<QPushButton>(tile(i), "cmdStart");
            const QRect at(start->mapTo(scroll->viewport(), QPoint()), start->size());
            EXPECT_GE(at.left(), 0) << width << " px, tile " << i + 1;
            EXPECT_LE(at.right(), scroll->viewport()->width() - 1)
                << width << " px, tile " << i + 1;
        }
    }
}

// The window opens at the size that shows every tile within the screen, and at the size and place
// it was closed at for the same list of ports.
TEST_F(ProductionTest, OpensShowingEveryTileAndRemembersItsSize) {
    show(production::tileLines({}, 8));
    auto* scroll = find<QScrollArea>(window.get(), "scrTiles");
    const auto scrolls = [&](const QSize& size) {
        window->resize(size);
        QApplication::processEvents();
        return std::pair(scroll->horizontalScrollBar()->maximum() > 0,
                         scroll->verticalScrollBar()->maximum() > 0);
    };
    const QSize roomy = window->sizeForTiles({1600, 1000});
    EXPECT_LE(roomy.width(), 1600);
    EXPECT_LE(roomy.height(), 1000);
    EXPECT_EQ(scrolls(roomy), std::pair(false, false)) << roomy.width() << "×" << roomy.height();
    // On a small screen the rows that do not fit scroll; the columns still fit.
    const QSize small = window->sizeForTiles({1024, 500});
    EXPECT_EQ(scrolls(small), std::pair(false, true)) << small.width() << "×" << small.height();

    window->resize(900, 640);
    ASSERT_TRUE(window->close());
    ProductionWindow again(production::tileLines({}, 8));
    again.setSettingsFile(dir.filePath("settings.ini"));
    again.showForTiles();
    EXPECT_EQ(again.size(), QSize(900, 640));
    ProductionWindow other(production::tileLines({}, 3));
    other.setSettingsFile(dir.filePath("settings.ini"));
    other.showForTiles();
    EXPECT_EQ(other.size(), other.sizeForTiles(other.screen()->availableSize()));
}

// "Sounds": a tick for a scan taken, tones for a PASS, a buzz for a FAIL; none for a refused scan
// or with the box cleared; the choice kept for the next window.
TEST_F(ProductionTest, SoundsForAScanAPassAndAFail) {
    using Cue = production::Cues::Cue;
    start({{}, {"--packet-answer", "100:AB"}});
    std::vector<Cue> heard;
    window->cues().setListener([&](Cue cue) { heard.push_back(cue); });
    auto* sounds = find<QCheckBox>(window.get(), "chkSounds");
    ASSERT_TRUE(sounds->isChecked());
    open(kFlashProcedure);
    scan("K4A000107");
    scan("K4A0001071");  // refused whole
    EXPECT_EQ(heard, std::vector<Cue>{Cue::ScanTaken});
    heard.clear();
    click(window.get(), "cmdStartAll");
    ASSERT_TRUE(waitIdle());
    std::sort(heard.begin(), heard.end());
    EXPECT_EQ(heard, (std::vector<Cue>{Cue::Pass, Cue::Fail}));

    heard.clear();
    sounds->click();
    scan("K4A000108");
    EXPECT_TRUE(heard.empty());
    ProductionWindow again(production::tileLines({}, 1));
    again.setSettingsFile(dir.filePath("settings.ini"));
    EXPECT_FALSE(find<QCheckBox>(&again, "chkSounds")->isChecked());
}

TEST(ProductionWords, ShiftTexts) {
    using namespace production;
    EXPECT_EQ(yieldText(0, 0, std::nullopt), "");
    EXPECT_EQ(yieldText(1, 3, std::nullopt), "First-pass yield 33% (1 of 3)");
    EXPECT_EQ(yieldText(47, 50, 61.4), "First-pass yield 94% (47 of 50) · 61 units per hour");
    EXPECT_EQ(topFailuresText({}), "");
    EXPECT_EQ(topFailuresText({{"refused: a", 3}, {"check-failed: b", 1}}),
              "Failures: refused: a (3) · check-failed: b (1)");
    EXPECT_EQ(codeHeldText("K4A000107", "/dev/ttyUSB3"), "K4A000107 is on /dev/ttyUSB3");
    EXPECT_EQ(codePassedText("K4A000107", QTime(14, 2, 31)), "K4A000107 passed at 14:02:31");
    EXPECT_EQ(sinceShiftStartText(QTime(6, 0), 116, 4), "Since 06:00: 116 passed · 4 failed");
    const QString server = "postgresql://kivo@db/line";
    const QString problem = "history " + server + ": no answer within 2 s";
    EXPECT_EQ(historyBarText(0, true, true, server, {}), "");
    EXPECT_EQ(historyBarText(3, false, true, server, problem),
              "3 visits waiting for postgresql://kivo@db/line");
    EXPECT_EQ(historyBarText(1, false, false, "h.sqlite", "history h.sqlite: disk full"),
              "Not recorded: 1 visit — history h.sqlite: disk full");
    EXPECT_EQ(historyBarText(0, false, true, server, problem),
              "Visits cannot be recorded — " + problem);
}

namespace {
// From kivo-sim's timing log: the seconds of the first reply the simulator sent ("txend") and of
// what the tool sent next ("rx").
std::pair<double, double> firstReplyAndNextFrame(const std::vector<test::TimingLog::Line>& lines) {
    double reply = -1;
    for (const test::TimingLog::Line& line : lines) {
        if (reply < 0 && line.kind == "txend") reply = line.time;
        if (reply >= 0 && line.kind == "rx") return {reply, line.time};
    }
    return {reply, -1};
}
}  // namespace

// "Start on connect": the armed tile watches its empty fixture and starts by itself once a unit
// answers; the unit left on is not visited again; taken off (silent 2 s) and put back, it is.
TEST_F(ProductionTest, StartOnConnectVisitsEachUnitPutOnOnce) {
    test::TimingLog timing(dir.path());
    start({{"--silent", "--timing", timing.path()}});
    int visits = 0;
    QObject::connect(window.get(), &ProductionWindow::visitEnded, [&] { ++visits; });
    open(kFlashProcedure);
    find<QCheckBox>(window.get(), "chkStartOnConnect")->setChecked(true);
    EXPECT_EQ(text(tile(0), "lblStep"), "waiting for a unit");
    EXPECT_TRUE(tile(0)->busy());
    EXPECT_FALSE(tile(0)->running());
    // Armed, it starts by itself: Start has nothing to do, Stop disarms it.
    EXPECT_FALSE(find<QPushButton>(tile(0), "cmdStart")->isEnabled());
    EXPECT_FALSE(find<QPushButton>(window.get(), "cmdStartAll")->isEnabled());
    EXPECT_TRUE(find<QPushButton>(tile(0), "cmdStop")->isEnabled());
    waitFor([] { return false; }, 1500);  // an empty fixture: nothing starts
    EXPECT_EQ(visits, 0);

    QElapsedTimer putOn;
    sims[0]->setSilent(false);
    putOn.start();
    ASSERT_TRUE(waitFor([&] { return tile(0)->running(); }, 5000));
    const qint64 startedAfter = putOn.elapsed();
    std::printf("[ figure   ] unit put on to its tile running: %lld ms\n",
                static_cast<long long>(startedAfter));
    EXPECT_LT(startedAfter, 2000);
    ASSERT_TRUE(waitFor([&] { return visits == 1; }));
    EXPECT_EQ(text(tile(0), "lblVerdict"), "PASS");
    EXPECT_EQ(text(tile(0), "lblStep"), "remove the unit");
    EXPECT_TRUE(find<QPushButton>(tile(0), "cmdStart")->isEnabled());  // a retest now
    ASSERT_TRUE(
        timing.waitFor([](const auto& l) { return firstReplyAndNextFrame(l).second >= 0; }));
    const auto [reply, next] = firstReplyAndNextFrame(timing.lines());
    std::printf("[ figure   ] the unit's answer to its visit's first frame: %.2f ms\n",
                (next - reply) * 1000.0);

    // Left on: checked, not visited again.
    waitFor([] { return false; }, 3000);
    EXPECT_EQ(visits, 1);
    EXPECT_EQ(text(tile(0), "lblStep"), "remove the unit");
    // Taken off: after two silent seconds the tile waits for the next unit, the verdict gone.
    sims[0]->setSilent(true);
    ASSERT_TRUE(waitFor([&] { return text(tile(0), "lblStep") == "waiting for a unit"; }, 6000));
    EXPECT_EQ(text(tile(0), "lblVerdict"), "");
    EXPECT_EQ(visits, 1);
    sims[0]->setSilent(false);
    ASSERT_TRUE(waitFor([&] { return visits == 2; }));
    EXPECT_EQ(text(tile(0), "lblVerdict"), "PASS");
    EXPECT_EQ(entries().size(), 2u);

    // Unticked: the watch ends, the tile is idle with its verdict.
    find<QCheckBox>(window.get(), "chkStartOnConnect")->setChecked(false);
    ASSERT_TRUE(waitFor([&] { return !tile(0)->busy(); }, 3000));
    EXPECT_EQ(text(tile(0), "lblVerdict"), "PASS");
    EXPECT_EQ(text(tile(0), "lblStep"), "");
}

// A procedure that stores a code arms a tile only once it holds one; the scan arms it, and a
// unit already on the fixture starts at once. A failed unit's code, kept for its retest, goes
// with the unit when it is taken off.
TEST_F(ProductionTest, StartOnConnectWaitsForTheCodeItStores) {
    start({{}, {"--sensor-flags", "01"}});  // the second unit's right front IR sensor is blocked
    int visits = 0;
    QObject::connect(window.get(), &ProductionWindow::visitEnded, [&] { ++visits; });
    open(R"({"procedure":"K4 label","steps":[{"do":"status","faults":"none"},{"do":"code"}]})");
    find<QCheckBox>(window.get(), "chkStartOnConnect")->setChecked(true);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(text(tile(i), "lblStep"), "scan the unit code");
        EXPECT_FALSE(tile(i)->busy());
    }
    waitFor([] { return false; }, 1500);  // units on both fixtures, no codes: nothing starts
    EXPECT_EQ(visits, 0);
    scan("K4-000030");
    scan("K4-000031");
    ASSERT_TRUE(waitFor([&] { return visits == 2; }, 5000));
    EXPECT_EQ(tile(0)->lastResult()->unit, "K4-000030");
    EXPECT_EQ(tile(0)->lastResult()->verdict, Verdict::Ok);
    EXPECT_EQ(tile(1)->lastResult()->verdict, Verdict::CheckFailed);
    for (int i = 0; i < 2; ++i) EXPECT_EQ(text(tile(i), "lblStep"), "remove the unit");
    EXPECT_EQ(tile(1)->code(), "K4-000031");  // kept for a retest while the unit is on
    // The failed unit taken off: its code goes with it, and the tile waits for the next scan.
    sims[1]->setSilent(true);
    ASSERT_TRUE(waitFor([&] { return !tile(1)->busy(); }, 6000));
    EXPECT_EQ(tile(1)->code(), "");
    EXPECT_EQ(text(tile(1), "lblStep"), "scan the unit code");
    EXPECT_EQ(text(tile(1), "lblVerdict"), "");
    // The next scan waits on the passed tile while its unit is still on.
    scan("K4-000032");
    EXPECT_EQ(tile(0)->code(), "K4-000032");
    waitFor([] { return false; }, 2500);
    EXPECT_EQ(visits, 2);
    EXPECT_EQ(text(tile(0), "lblStep"), "remove the unit");
    // Stop disarms the tile; Start arms it at once and the unit on it is visited again.
    click(tile(0), "cmdStop");
    ASSERT_TRUE(waitFor([&] { return !tile(0)->busy(); }, 3000));
    click(tile(0), "cmdStart");
    ASSERT_TRUE(waitFor([&] { return visits == 3; }, 5000));
    EXPECT_EQ(tile(0)->lastResult()->unit, "K4-000032");
}

// Ticked after a visit its unit may still be on the fixture: it must go before the next is
// visited.
TEST_F(ProductionTest, TickedAfterAVisitTheTileWaitsForThatUnitToGo) {
    start({{}});
    int visits = 0;
    QObject::connect(window.get(), &ProductionWindow::visitEnded, [&] { ++visits; });
    open(kStatusProcedure);
    click(tile(0), "cmdStart");
    ASSERT_TRUE(waitFor([&] { return visits == 1; }));
    find<QCheckBox>(window.get(), "chkStartOnConnect")->setChecked(true);
    EXPECT_EQ(text(tile(0), "lblStep"), "remove the unit");
    waitFor([] { return false; }, 2500);
    EXPECT_EQ(visits, 1);
    EXPECT_EQ(text(tile(0), "lblVerdict"), "PASS");
    sims[0]->setSilent(true);
    ASSERT_TRUE(waitFor([&] { return text(tile(0), "lblStep") == "waiting for a unit"; }, 6000));
    EXPECT_EQ(text(tile(0), "lblVerdict"), "");
    sims[0]->setSilent(false);
    ASSERT_TRUE(waitFor([&] { return visits == 2; }, 5000));
}

// An armed tile hears bytes nobody asked for between the checks of its empty fixture: its port
// is kept (no problem named) and the unit put on after them is visited.
TEST_F(ProductionTest, AnArmedTileKeepsALineThatChatters) {
    test::TimingLog timing(dir.path());
    start({{"--silent", "--paced", "--timing", timing.path()}});
    int visits = 0;
    QObject::connect(window.get(), &ProductionWindow::visitEnded, [&] { ++visits; });
    open(kStatusProcedure);
    find<QCheckBox>(window.get(), "chkStartOnConnect")->setChecked(true);
    QStringList problems;  // every reason the tile showed
    const auto until = [&](const std::function<bool()>& done, int ms) {
        return waitFor(
            [&] {
                const QString reason = text(tile(0), "lblReason");
                if (!reason.isEmpty() && !problems.contains(reason)) problems << reason;
                return done();
            },
            ms);
    };
    const auto txends = [&] {
        const std::vector<test::TimingLog::Line> lines = timing.lines();
        return std::count_if(lines.begin(), lines.end(),
                             [](const auto& l) { return l.kind == "txend"; });
    };
    // The fixture's port is open: its first check went out.
    ASSERT_TRUE(until([&] { return !timing.lines().empty(); }, 5000));
    const auto sent = txends();
    test::sendChatter(*sims[0]);
    ASSERT_TRUE(until([&] { return txends() > sent; },
                      static_cast<int>((test::kChatterSeconds + 10) * 1000)));
    EXPECT_EQ(visits, 0);
    sims[0]->setSilent(false);
    ASSERT_TRUE(until([&] { return visits == 1; }, 10000));
    EXPECT_EQ(text(tile(0), "lblVerdict"), "PASS");
    EXPECT_TRUE(problems.isEmpty()) << problems.join(" | ").toStdString();
}

// An armed tile whose port cannot be opened says why, keeps waiting (tried again every few
// seconds) and closes with the window without a question.
TEST_F(ProductionTest, AnArmedTileNamesAPortThatCannotBeOpened) {
    const QString missing = dir.filePath("ttyMissing");
    show(production::tileLines({missing}));
    open(kStatusProcedure);
    find<QCheckBox>(window.get(), "chkStartOnConnect")->setChecked(true);
    ASSERT_TRUE(waitFor([&] { return !text(tile(0), "lblReason").isEmpty(); }, 3000));
    EXPECT_TRUE(text(tile(0), "lblReason").contains("No such file or directory"))
        << text(tile(0), "lblReason").toStdString();
    EXPECT_EQ(text(tile(0), "lblStep"), "waiting for a unit");
    EXPECT_TRUE(find<QPushButton>(tile(0), "cmdStop")->isEnabled());
    window->close();
    ASSERT_TRUE(waitFor([&] { return !window->isVisible(); }, 3000));
    EXPECT_EQ(asked, 0);
    EXPECT_TRUE(entries().empty());
}

// "Start on connect" is remembered for the next window; --start-on-connect ticks it for one
// start only.
TEST_F(ProductionTest, StartOnConnectIsRemembered) {
    show(production::tileLines({}, 1));
    auto* box = find<QCheckBox>(window.get(), "chkStartOnConnect");
    EXPECT_FALSE(box->isChecked());
    box->setChecked(true);
    ProductionWindow again(production::tileLines({}, 1));
    again.setSettingsFile(dir.filePath("settings.ini"));
    EXPECT_TRUE(again.findChild<QCheckBox*>("chkStartOnConnect")->isChecked());
    box->setChecked(false);
    window->setStartOnConnect(true, false);
    EXPECT_TRUE(box->isChecked());
    ProductionWindow third(production::tileLines({}, 1));
    third.setSettingsFile(dir.filePath("settings.ini"));
    EXPECT_FALSE(third.findChild<QCheckBox*>("chkStartOnConnect")->isChecked());
}

// Hands-free: two units passed and one failed, still on their fixtures; one flashing; two
// fixtures empty.
TEST_F(ProductionTest, ScreenshotStartOnConnect) {
    const QString shots = qEnvironmentVariable("KIVO_SCREENSHOT_DIR");
    if (shots.isEmpty()) GTEST_SKIP() << "KIVO_SCREENSHOT_DIR not set";
    writeFirmware();
    std::vector<production::TileLine> lines = production::tileLines({}, 6);
    lines[1].built = [](StationHost& host) { host.model().faults.packetAnswers[100] = {0xAB}; };
    lines[3].built = [](StationHost& host) { host.model().faults.paced = true; };
    for (std::size_t i = 4; i < lines.size(); ++i)
        lines[i].built = [](StationHost& host) { host.model().faults.silent = true; };
    show(std::move(lines));
    fakeClock();
    open(R"({"procedure":"K4 flash","steps":[{"do":"status"},{"do":"flash","file":"KIVO.PDB"}]})");
    find<QCheckBox>(window.get(), "chkStartOnConnect")->setChecked(true);
    now = now.addSecs(3 * 60);
    ASSERT_TRUE(waitFor([this] {
        for (int i = 0; i < 3; ++i)
            if (!tile(i)->lastResult()) return false;
        return text(tile(3), "lblStep").section(' ', 1).section('/', 0, 0).toInt() >= 212;
    }));
    window->resize(1180, 700);
    QApplication::processEvents();
    EXPECT_TRUE(window->grab().save(shots + "/production-hands-free.png"));
}
