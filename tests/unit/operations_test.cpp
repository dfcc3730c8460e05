// The actions' result values: verdict, reason and JSON, from outcomes and on the simulated
// acceptor.
#include "operations/Operations.h"

#include <gtest/gtest.h>

#include <QJsonArray>

#include "operations/Profile.h"
#include "station/StationHost.h"

using namespace kivo;
using namespace kivo::operation;

namespace {

QStringList keysOf(const QJsonObject& o) {
    QStringList keys = o.keys();
    keys.sort();
    return keys;
}

FlashOutcome ended(FlashEnd end, int packet = -1) {
    FlashOutcome o;
    o.end = end;
    o.packet = packet;
    o.answer = 0xAB;
    o.packetsAcknowledged = packet < 0 ? 480 : packet;
    o.resends = 2;
    o.seconds = 61.23456;
    o.imageSha256 = QByteArray(64, 'c');
    return o;
}

}  // namespace

TEST(FlashResult, OneJsonForEveryFrontEnd) {
    struct Row {
        const char* name;
        FlashOutcome outcome;
        Verdict verdict;
        QStringList keys;
    };
    const QStringList run{"image_sha256", "packets", "resends", "seconds"};
    const Row rows[] = {
        {"verified", ended(FlashEnd::Verified), Verdict::Ok, run},
        {"file refused: nothing sent, nothing to tell",
         ended(FlashEnd::FileRefused),
         Verdict::BadFile,
         {}},
        {"start refused", ended(FlashEnd::StartRefused), Verdict::Refused,
         QStringList{"answer"} + run},
        {"error at a packet", ended(FlashEnd::ErrorAt, 100), Verdict::Refused,
         run + QStringList{"packet"}},
        {"verify refused", ended(FlashEnd::VerifyRefused), Verdict::Refused,
         QStringList{"answer"} + run},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const FlashResult result = flashResult(r.outcome);
        QStringList keys = r.keys;
        keys.sort();
        EXPECT_EQ(result.verdict, r.verdict);
        if (r.verdict == Verdict::Ok) {
            EXPECT_TRUE(result.reason.isEmpty());
        }
        EXPECT_EQ(keysOf(result.toJson()), keys);
        if (keys.contains("seconds")) {
            EXPECT_EQ(result.toJson()["seconds"].toDouble(), 61.235);
        }
        if (keys.contains("answer")) {
            EXPECT_EQ(result.toJson()["answer"].toInt(), 0xAB);
        }
    }
}

TEST(VerifyReadBack, ComparesTheSixBytesSent) {
    const config::ConfigBytes sent{0x00, 0x00, 0x00, 0x00, 0x0F, 0xFF};
    const config::ConfigBytes other{0x00, 0x00, 0x00, 0x00, 0x0F, 0xFE};
    struct Row {
        const char* name;
        ConfigReadResult readBack;
        Verdict verdict;
        std::optional<bool> verified;
        const char* reason;
    };
    const Row rows[] = {
        {"same", {Verdict::Ok, {}, sent, {}}, Verdict::Ok, true, ""},
        {"different",
         {Verdict::Ok, {}, other, {}},
         Verdict::CheckFailed,
         false,
         "configuration read back differs: sent 00 00 00 00 0F FF, read 00 00 00 00 0F FE"},
        {"not read",
         {Verdict::PortError, "port lost: gone", {}, {}},
         Verdict::PortError,
         std::nullopt,
         "port lost: gone"},
        {"ok yet nothing read",
         {Verdict::Ok, {}, {}, {}},
         Verdict::NoResponse,
         std::nullopt,
         "no response"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const VerifyResult check = verifyReadBack(sent, r.readBack);
        EXPECT_EQ(check.verdict, r.verdict);
        EXPECT_EQ(check.verified, r.verified);
        EXPECT_EQ(check.reason.toStdString(), r.reason);
        EXPECT_EQ(check.toJson().contains("verified"), r.verified.has_value());
    }
}

TEST(StatusResult, FaultsAreTheVerdictAndTheReason) {
    StatusOutcome o;
    o.failure = ReplyFailure::None;
    o.report = StatusReport{.modelCode = 1,
                            .revisionCode = "K4A",
                            .version = "1.06",
                            .faults = {Fault{3, 3}, Fault{2, 7}}};
    const StatusResult result = statusResult(o);
    EXPECT_EQ(result.verdict, Verdict::Faults);
    EXPECT_EQ(result.reason, "faults: Stacker is Full; fault 2.7");
    const QJsonObject json = result.toJson();
    EXPECT_EQ(keysOf(json), (QStringList{"faults", "firmware", "model", "revision"}));
    EXPECT_EQ(json["firmware"].toString(), "K4A 1.06");
    EXPECT_EQ(json["faults"].toArray().size(), 2);

    const StatusResult silent = statusResult(StatusOutcome{});
    EXPECT_EQ(silent.verdict, Verdict::NoResponse);
    EXPECT_EQ(silent.reason, "no response");
    EXPECT_TRUE(silent.toJson().isEmpty());
}

TEST(OperationsOnTheSimulatedAcceptor, EachActionReturnsItsResult) {
    StationHost host(StationSetup{.clock = StationSetup::ClockKind::Virtual, .simulatedPort = 1});
    Station& station = host.station();
    ASSERT_TRUE(station.search().found());

    const StatusResult status = requestStatus(station);
    EXPECT_EQ(status.verdict, Verdict::Ok);
    ASSERT_TRUE(status.facts);
    EXPECT_EQ(status.facts->firmware, "K4A 1.06");

    const ConfigReadResult read = readConfiguration(station);
    EXPECT_EQ(read.verdict, Verdict::Ok);
    ASSERT_TRUE(read.wire && read.settings);
    EXPECT_EQ(keysOf(read.toJson()),
              (QStringList{"bezel", "bills", "interface", "ppd", "pulse", "security", "way"}));
    EXPECT_EQ(verifyReadBack(*read.wire, read).verified, true);

    const CodeResult stored = storeCode(station, "K4-000123");
    EXPECT_EQ(stored.verdict, Verdict::Ok);
    EXPECT_EQ(stored.toJson(), (QJsonObject{{"code", "K4-000123"}}));

    const std::size_t sent = host.model().commands.size();
    const CodeResult refused = storeCode(station, "K4A0001");
    EXPECT_EQ(refused.verdict, Verdict::BadArgument);
    EXPECT_FALSE(refused.exchange);
    EXPECT_TRUE(refused.toJson().isEmpty());
    EXPECT_EQ(host.model().commands.size(), sent);  // nothing went out

    const CodeResult answered =
        codeResult("K4-000124", ExchangeOutcome{.reply = Reply::Refused, .byte = 0x55});
    EXPECT_EQ(answered.verdict, Verdict::Refused);
    EXPECT_EQ(answered.toJson(), (QJsonObject{{"code", "K4-000124"}, {"answer", 0x55}}));
}
