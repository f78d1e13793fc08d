// The main window's dash radar against the stand-in server's live demo: the demo's records reach a
// Store through the feed's own decoder, the dash step runs once a second, and its hits, guard
// and history are checked against the rules and across a restart.
#include "archive.h"
#include "demo_sim.h"
#include "record_book.h"
#include "switches.h"

#include "core/clock.h"
#include "core/decode.h"
#include "core/prefs.h"
#include "core/store.h"
#include "radar/radar_hub.h"
#include "support/test_support.h"
#include "support/radar_hub_probe.h"

#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>
#include <QTimeZone>
#include <gtest/gtest.h>
#include <algorithm>
#include <cstdio>
#include <map>
#include <set>

namespace {

constexpr uint64_t kSeed = 11;

// The demo as the server runs it, handing its records to a Store the way the feed does: one
// snapshot of the current state, then a deltas message for every quarter second of records.
class DemoFeed {
public:
    DemoFeed(Store& store, qint64 startMs, int matches) : store_(store)
    {
        archive_.build(kSeed, startMs);
        sim_ = std::make_unique<standin::DemoSim>(archive_, switches_, kSeed, matches, 1.0);
        sim_->publish = [this](const Json& r) {
            book_.apply(r);
            Json item = Json::object();
            item["s"] = ++seq_;
            item["q"] = r;
            pending_.push_back(std::move(item));
        };
        sim_->forgetMatch = [this](const std::string& m) { book_.removeMatch(m); };
        sim_->start(startMs, 1.0);
        pending_ = Json::array();
        std::vector<std::string> order;
        for (const standin::BookInfo& b : sim_->books())
            order.push_back(b.code.toStdString());
        Json snapshot = Json::object();
        snapshot["type"] = "snapshot";
        snapshot["seq"] = seq_;
        snapshot["quotes"] = book_.snapshotQuotes(order);
        FeedMessage msg = decoder_.decode(JsonUtil::dumpBytes(snapshot));
        EXPECT_EQ(msg.type, FeedMessage::Type::Snapshot);
        store_.clearAll();
        for (Q& q : msg.quotes)
            store_.apply(std::move(q), false);
        store_.setSeq(msg.seq);
    }

    void tick(qint64 nowMs)
    {
        sim_->tick(nowMs);
        if (pending_.empty())
            return;
        Json deltas = Json::object();
        deltas["type"] = "deltas";
        deltas["items"] = std::move(pending_);
        pending_ = Json::array();
        FeedMessage msg = decoder_.decode(JsonUtil::dumpBytes(deltas));
        ASSERT_EQ(msg.type, FeedMessage::Type::Deltas);
        qint64 seq = store_.seq();
        std::vector<Q> batch = msg.takeNewer(seq);
        store_.setSeq(seq);
        store_.applyDeltas(batch, false, !msg.failed);
    }

private:
    Store& store_;
    standin::Archive archive_;
    standin::Switches switches_;
    std::unique_ptr<standin::DemoSim> sim_;
    standin::RecordBook book_;
    FeedDecoder decoder_;
    Json pending_ = Json::array();
    qint64 seq_ = 0;
};

// Rules a user would set: pairs of books with a total to reach, limits and time windows.
Json realisticRules()
{
    auto rule = [](const char* a, const char* b, double totalMin) {
        Json r = Json::object();
        r["A"] = a;
        r["B"] = b;
        r["totalMin"] = totalMin;
        return r;
    };
    // "add": the Hong Kong prices summed; "mul": their product plus 1, at least 2 where the pair
    // locks in a profit.
    Json r0 = rule("皇冠", "沙巴", 1.96);
    r0["totalMax"] = 2.1;
    r0["matchLimit"] = 2;
    r0["lineLimit"] = 1;
    r0["noHead"] = true;
    Json r1 = rule("皇冠", "bet365", 1.97);
    r1["sumMode"] = "mul";
    r1["typeLimit"] = 1;
    r1["liveTo"] = 80.0;
    Json r2 = rule("利记", "沙巴", 1.95);
    r2["totalMax"] = 2.05;
    r2["sideMin"] = 0.5;
    r2["sideMax"] = 1.5;
    Json r3 = rule("1XBET", "皇冠", 1.96);
    r3["sumMode"] = "mul";
    r3["types"] = Json::array({"live_ah", "live_ou"});
    r3["fixSide"] = "B";
    r3["amount"] = 500.0;
    Json r4 = rule("澳门", "易胜博", 1.9);
    r4["on"] = false;
    Json beyond = rule("皇冠", "易胜博", 0); // a sixth rule takes no part
    return Json::array({r0, r1, r2, r3, r4, beyond});
}

std::string guardKey(const Json& parts) { return JsonUtil::dump(parts); }

// Every active hit keeps to its rule; false with a message for the first that does not.
::testing::AssertionResult hitsKeepTheirRules(const RadarHub& hub, const Store& store, const Json& rules)
{
    if (hub.dash().hits.size() > size_t(RadarHub::kMaxDashHits))
        return ::testing::AssertionFailure() << hub.dash().hits.size() << " active hits";
    for (const auto& [key, h] : hub.dash().hits) {
        if (h.rule < 0 || h.rule >= RadarHub::kMaxDashRules)
            return ::testing::AssertionFailure() << "rule " << h.rule << " in " << key.toStdString();
        const Json& r = rules[size_t(h.rule)];
        if (r.value("on", true) == false)
            return ::testing::AssertionFailure() << "switched-off rule " << h.rule;
        if (!h.a || !h.b || h.a->b.toStdString() != r["A"] || h.b->b.toStdString() != r["B"] || h.a->m != h.m
            || h.b->m != h.m)
            return ::testing::AssertionFailure() << "books of " << key.toStdString();
        const double lo = r.value("totalMin", 0.0), hi = r.value("totalMax", 0.0);
        if ((lo > 0 && h.total < lo - 1e-9) || (hi > 0 && h.total > hi + 1e-9))
            return ::testing::AssertionFailure() << "total " << h.total << " of " << key.toStdString();
        const double sLo = r.value("sideMin", 0.0), sHi = r.value("sideMax", 0.0);
        for (double hk : {h.a->p[h.side] - 1, h.b->p[1 - h.side] - 1})
            if ((sLo > 0 && hk < sLo - 0.005) || (sHi > 0 && hk > sHi + 0.005))
                return ::testing::AssertionFailure() << "side price " << hk << " of " << key.toStdString();
        if (r.contains("types")
            && std::find(r["types"].begin(), r["types"].end(), Json(h.type.toStdString())) == r["types"].end())
            return ::testing::AssertionFailure() << "type " << h.type.toStdString();
        if (auto live = store.live().find(h.m); live != store.live().end() && r.value("liveTo", 0.0) > 0
            && live->second.minNow() > r["liveTo"].get<double>() + 1e-9)
            return ::testing::AssertionFailure() << "minute " << live->second.minNow() << " of " << key.toStdString();
        if (!(h.stake.stakeA > 0 && h.stake.stakeB > 0))
            return ::testing::AssertionFailure() << "stake of " << key.toStdString();
        if (!key.startsWith(QString::number(h.rule) + u'|'))
            return ::testing::AssertionFailure() << "key " << key.toStdString();
    }
    return ::testing::AssertionSuccess();
}

// The history against the limits of the rules and the guard's counts.
void expectHistoryWithinLimits(const RadarHub& hub)
{
    std::map<std::string, int> perMatch, r0Match, r0Line, r1Type;
    std::map<std::string, int> r0Sides; // match|type|book -> side bits
    for (const DashHit& h : hub.dash().history) {
        const std::string m = h.m.toStdString(), type = h.type.toStdString();
        ++perMatch[m];
        if (h.rule == 0) {
            ++r0Match[m];
            ++r0Line[m + "|" + type + "|" + std::to_string(h.line)];
            r0Sides[m + "|" + type + "|" + h.a->b.toStdString()] |= 1 << h.side;
            r0Sides[m + "|" + type + "|" + h.b->b.toStdString()] |= 1 << (1 - h.side);
        }
        if (h.rule == 1)
            ++r1Type[m + "|" + type];
        EXPECT_EQ(h.why, "命中");
        EXPECT_EQ(h.end, h.t);
    }
    for (const auto& [k, n] : r0Match)
        EXPECT_LE(n, 2) << "matchLimit 2: " << k;
    for (const auto& [k, n] : r0Line)
        EXPECT_LE(n, 1) << "lineLimit 1: " << k;
    for (const auto& [k, n] : r1Type)
        EXPECT_LE(n, 1) << "typeLimit 1: " << k;
    for (const auto& [k, bits] : r0Sides)
        EXPECT_NE(bits, 3) << "noHead: " << k;
    for (const auto& [m, n] : perMatch) {
        auto it = hub.dashGuard().counts().find(guardKey(Json::array({"match", m})));
        ASSERT_NE(it, hub.dashGuard().counts().end()) << m;
        EXPECT_EQ(it->second, n) << "every hit of the history is counted once: " << m;
    }
}

std::vector<std::string> historyKeys(const RadarHub& hub)
{
    std::vector<std::string> out;
    for (const DashHit& h : hub.dash().history)
        out.push_back(std::to_string(h.t) + " " + h.key.toStdString());
    return out;
}

} // namespace

class DashDemo : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        qputenv("APPDATA", dir.path().toUtf8());
        Clock::setFixed(start);
    }
    void TearDown() override
    {
        Clock::reset();
        qunsetenv("APPDATA");
    }

    std::unique_ptr<RadarHub> startHub()
    {
        auto hub = std::make_unique<RadarHub>(&store);
        auto ready = hub->init(&prefs);
        EXPECT_TRUE(testsupport::waitFor([&] { return ready.isFinished(); }, 30000));
        hub->settingsForEdit()["dash"]["rules"] = rules;
        hub->settingsForEdit()["dash"]["on"] = true;
        return hub;
    }

    // `seconds` of the demo, four feed batches and one dash step a second, the rules checked
    // after every step.
    void run(RadarHub& hub, int seconds)
    {
        for (int s = 0; s < seconds; ++s) {
            for (int q = 0; q < 4; ++q) {
                now += 250;
                Clock::setFixed(now);
                feed.tick(now);
            }
            hub.tickDashNotifications();
            ASSERT_TRUE(hitsKeepTheirRules(hub, store, rules)) << "after " << s + 1 << " s";
            mostActive = std::max(mostActive, RadarHubProbe(hub).dash.hits.size());
        }
    }

    // An evening of the demo: many matches before kick-off, some live.
    const qint64 start = QDateTime(QDate(2025, 3, 7), QTime(20, 30), QTimeZone::systemTimeZone()).toMSecsSinceEpoch();
    qint64 now = start;
    QTemporaryDir dir;
    Store store;
    DemoFeed feed{store, start, 80};
    MemoryPrefs prefs;
    Json rules = realisticRules();
    size_t mostActive = 0;
};

TEST_F(DashDemo, FindsHitsWithinTheRulesAndKeepsGuardAndHistoryOverARestart)
{
    ASSERT_GT(store.quotes().size(), 1000u) << "the demo's snapshot reached the store";
    ASSERT_GT(store.live().size(), 0u);
    auto hub = startHub();
    run(*hub, 30);
    EXPECT_FALSE(hub->error()) << hub->error()->toStdString();
    ASSERT_FALSE(hub->dash().history.empty()) << "no dash hit in 30 s of the demo";
    EXPECT_GT(mostActive, 0u);
    std::set<int> rulesHit;
    for (const DashHit& h : RadarHubProbe(*hub).dash.history)
        rulesHit.insert(h.rule);
    EXPECT_GE(rulesHit.size(), 2u) << "more than one rule finds hits";
    expectHistoryWithinLimits(*hub);
    std::printf("[ figures  ] %zu hits in the history, at most %zu active, rules hit:",
                RadarHubProbe(*hub).dash.history.size(), mostActive);
    for (int r : rulesHit)
        std::printf(" %d", r);
    std::printf("\n");

    // The guard file, saved scan after scan from the text kept between saves, holds what the JSON
    // writer writes for the guard.
    {
        QFile f(dir.path() + QStringLiteral("/YunFanGuanLan/radar-history/dash-guards.json"));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        Json doc = RadarHubProbe(*hub).dashGuard.toJson();
        doc["generation"] = RadarHubProbe(*hub).generation;
        EXPECT_EQ(f.readAll(), JsonUtil::dumpBytes(doc));
    }

    // A restart: history and guard come back from the files.
    const std::vector<std::string> keys = historyKeys(*hub);
    const DashGuard guard = RadarHubProbe(*hub).dashGuard;
    hub.reset();
    hub = startHub();
    EXPECT_EQ(historyKeys(*hub), keys);
    EXPECT_TRUE(hub->dashGuard() == guard);
    EXPECT_TRUE(hub->dash().hits.empty()) << "active hits are never restored";
    EXPECT_FALSE(hub->error());

    // The restored guard keeps the limits over hits found again after the restart.
    run(*hub, 10);
    EXPECT_GE(hub->dash().history.size(), keys.size());
    expectHistoryWithinLimits(*hub);
}
