/*
 * Tests the search for the best home, draw and away prices of a match. A test files quotes in the
 * store, adjusts the settings, runs a scan and reads the hits, history, sounds and push keys back
 * from the hub. Hits stay in the hub from one scan to the next, so a later scan in the same test
 * shows what is kept, dropped or new. Most expected numbers rest on the prices 2.10, 3.60 and
 * 4.00, which lose about 0.395 % of the total stake.
 */
#include "radar/eu_scan.h"
#include "radar_fixture.h"
#include "support/store_fixture.h"
#include "support/radar_hub_probe.h"

using namespace radartest;

namespace {

class EuScanTest : public RadarFixture {
protected:
    EuScanTest() : RadarFixture("eu") {}

    Json& eu() { return settings(); }
    // Starts from the defaults each time, so no setting of an earlier case survives, then replaces
    // whole top-level values with those in the JSON.
    void set(const char* json)
    {
        eu() = RadarSettings::defaults("eu");
        const Json over = Json::parse(json);
        for (auto it = over.begin(); it != over.end(); ++it)
            eu()[it.key()] = it.value();
    }
    // Home 2.10 at x, draw 3.60 at y, away 4.00 at x: -0.4 % over the best prices.
    void worked(const QString& m = kM)
    {
        quote(m, "1x2", "x", 0, {2.10, 3.30, 4.00});
        quote(m, "1x2", "y", 0, {2.00, 3.60, 3.80});
    }
    bool scan() { return EuScan::scanEu(hub, Clock::nowMs(), recorder<EuRec>()); }
    QStringList keys() const { return keysOf(hub.eu().hits); }
    // Joins the book names in the order home, draw, away, so "xyx" means x for home and away and y
    // for the draw.
    QString books(const EuRec& h) const { return h.a->b + h.b->b + h.c->b; }
};

} // namespace

TEST_F(EuScanTest, BestPricesOverAllBooks)
{
    worked();
    EXPECT_TRUE(scan());
    ASSERT_EQ(keys(), QStringList{"0|06-15 Home v Away|1x2|0.0"});
    const EuRec& h = RadarHubProbe(hub).eu.hits.begin()->second;
    EXPECT_EQ(books(h), "xyx");
    EXPECT_EQ(h.mk, "1x2");
    EXPECT_EQ(h.line, 0);
    // The inverse prices add up to 1.003968, so each outcome returns 1000 / 1.003968 = 996.05. The
    // home stake is 996.05 / 2.10 = 474.31, and the loss is 3.95 whichever way the match ends.
    EXPECT_NEAR(h.stakes[0], 474.31, 0.005);
    EXPECT_NEAR(h.stakes[1], 276.68, 0.005);
    EXPECT_NEAR(h.stakes[2], 249.01, 0.005);
    EXPECT_NEAR(h.minProfit, -3.95, 0.005);
    EXPECT_NEAR(h.rate, h.minProfit / 1000, 1e-12);
    EXPECT_EQ(h.t, kNow);
    // Compares pointers, not values: the hit shares the quote object that the store holds.
    EXPECT_EQ(h.a.get(), store.quotes().at(Store::quoteKey(kM, "1x2", "x")).get());
    EXPECT_EQ(hub.eu().history.size(), 1u);
}

TEST_F(EuScanTest, SettingsOfTheSearch)
{
    // minRate is in percent: the worked rate of -0.395 passes -0.4 and fails -0.39. With x alone
    // the prices 2.10, 3.30 and 4.00 lose about 2.84 %, hence the -10 in the sameCo case.
    struct Case {
        const char* name;
        const char* settings;
        const char* books; // "" for no hit
    } cases[] = {
        {"minimum rate kept", R"({"minRate":-0.4})", "xyx"},
        {"minimum rate missed", R"({"minRate":-0.39})", ""},
        {"low refuses a price", R"({"low":2.2})", ""},
        {"one book for all needs sameCo", R"({"useCo":true,"cos":["x"]})", ""},
        {"one book with sameCo", R"({"useCo":true,"cos":["x"],"sameCo":true,"minRate":-10})", "xxx"},
        {"two named books", R"({"count":"2","A":"x","B":"y"})", "xyx"},
        {"named book missing", R"({"count":"2","A":"x","B":""})", ""},
        {"three named but C equals A", R"({"count":"3","A":"x","B":"y","C":"x"})", ""},
        {"two named, one not quoting", R"({"count":"2","A":"x","B":"z"})", ""},
        {"stake 0 uses 1000", R"({"stake":0})", "xyx"},
        {"half-time scope", R"({"scope":"half"})", ""},
        {"pre only, match not live", R"({"preMode":"live"})", ""},
    };
    worked();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RadarHubProbe(hub).eu.hits.clear();
        set(c.settings);
        scan();
        if (*c.books) {
            ASSERT_EQ(hub.eu().hits.size(), 1u);
            EXPECT_EQ(books(hub.eu().hits.begin()->second), c.books);
        } else {
            EXPECT_TRUE(hub.eu().hits.empty());
        }
    }
    set(R"({"stake":0})");
    scan();
    EXPECT_NEAR(hub.eu().hits.begin()->second.stakes[0] + hub.eu().hits.begin()->second.stakes[1]
                    + RadarHubProbe(hub).eu.hits.begin()->second.stakes[2],
                1000, 1e-9);
}

TEST_F(EuScanTest, CountedModeTriesEveryCombinationOfTheNamedBooks)
{
    // x is best on home and away, y on the draw; z is not named.
    quote(kM, "1x2", "x", 0, {2.10, 3.30, 4.00});
    quote(kM, "1x2", "y", 0, {2.00, 3.60, 3.80});
    // z has the highest price for each outcome, so it would take all three legs if the scan looked
    // beyond the named books.
    quote(kM, "1x2", "z", 0, {3.00, 5.00, 6.00});
    set(R"({"count":"2","A":"x","B":"y","feeB":1,"rebA":0.5})");
    scan();
    ASSERT_EQ(hub.eu().hits.size(), 1u);
    const EuRec& h = RadarHubProbe(hub).eu.hits.begin()->second;
    EXPECT_EQ(books(h), "xyx");
    // The draw stake pays y's 1 % fee; x's stakes earn 0.5 %.
    const double outlay = h.stakes[0] + h.stakes[1] * 1.01 + h.stakes[2];
    const double rebate = (h.stakes[0] + h.stakes[2]) * 0.005;
    EXPECT_NEAR(h.profits[1], h.stakes[1] * 3.60 - outlay + rebate, 1e-9);
    EXPECT_NEAR(h.rate, h.minProfit / outlay, 1e-12);
    // Three books named, three quoting: each outcome from its own best combination of three books.
    set(R"({"count":"3","A":"x","B":"y","C":"z","minRate":-50})");
    scan();
    ASSERT_EQ(hub.eu().hits.size(), 1u);
    const EuRec& three = RadarHubProbe(hub).eu.hits.begin()->second;
    QStringList used{three.a->b, three.b->b, three.c->b};
    used.sort();
    // Sorting leaves open which book got which outcome; the check is that each named book is used
    // exactly once.
    EXPECT_EQ(used, (QStringList{"x", "y", "z"}));
}

TEST_F(EuScanTest, HandicapLinesAreSeparateHitsAndTiesKeepTheFirstBook)
{
    quote(kM, "hh", "x", -1, {2.10, 3.60, 4.00});
    quote(kM, "hh_all", "x", 0, {2.10, 3.60, 4.00});
    quote(kM, "hh", "y", -1, {2.10, 3.60, 4.00}); // equal prices: x was filed first
    set(R"({"scope":"hh","sameCo":true})");
    // At -1 both books tie and x stays on all three legs, which needs sameCo. The quote at 0 comes
    // from hh_all but its hit is filed under hh, giving a second key.
    scan();
    EXPECT_EQ(keys(), (QStringList{"0|06-15 Home v Away|hh|-1.0", "0|06-15 Home v Away|hh|0.0"}));
    EXPECT_EQ(books(hub.eu().hits.at("0|06-15 Home v Away|hh|-1.0")), "xxx");
    EXPECT_EQ(hub.eu().hits.at("0|06-15 Home v Away|hh|-1.0").line, -1);
    // A quote with fewer than three prices is ignored.
    StoreFixture(store).quotes.clear();
    StoreFixture(store).altQuotes.clear();
    quote(kM, "1x2", "x", 0, {2.10, 3.60});
    set("{}");
    scan();
    EXPECT_TRUE(hub.eu().hits.empty());
}

TEST_F(EuScanTest, HalfTimeDropsAndComingBackIsNew)
{
    worked();
    eu()["groups"] = Json::array({RadarSettings::radarGroup("eu", nullptr)});
    eu()["groups"][0]["count"] = "legacy";
    eu()["groups"][0]["notify"] = true;
    eu()["groups"][0]["snd"] = true;
    eu()["snd"] = true;
    scan();
    ASSERT_EQ(hub.eu().hits.size(), 1u);
    EXPECT_EQ(sounds, QStringList{"coin"});
    ASSERT_EQ(RadarHubProbe(hub).pushedKeys.at("eu").size(), 1u);
    // The push key is the three book names put before the hit key.
    EXPECT_EQ(*RadarHubProbe(hub).pushedKeys.at("eu").begin(), "x|y|x|0|06-15 Home v Away|1x2|0.0");
    Clock::advance(2000);
    scan();
    EXPECT_EQ(hub.eu().hits.begin()->second.t, kNow);
    EXPECT_EQ(sounds.size(), 1);

    Live lv;
    lv.p = {0, 0, 2};
    StoreFixture(store).live[kM] = lv;
    EXPECT_TRUE(scan());
    EXPECT_TRUE(hub.eu().hits.empty());
    EXPECT_TRUE(RadarHubProbe(hub).pushedKeys.at("eu").empty());
    lv.p = {0, 0, 3};
    StoreFixture(store).live[kM] = lv;
    scan();
    ASSERT_EQ(hub.eu().hits.size(), 1u);
    // The hit was dropped in between, so it counts as new: a fresh time, a second history entry
    // and another sound.
    EXPECT_EQ(hub.eu().hits.begin()->second.t, kNow + 2000);
    EXPECT_EQ(hub.eu().history.size(), 2u);
    EXPECT_EQ(sounds.size(), 2);
}

TEST_F(EuScanTest, CapOverAllGroupsWithEqualRatesByKey)
{
    QStringList all;
    for (int i = 0; i < 100; ++i) {
        // Padding to three digits makes string order match number order, which the sorted list
        // below relies on.
        const QString m = QStringLiteral("06-15 H%1 v A%1").arg(i, 3, 10, QChar(u'0'));
        worked(m);
        all << QStringLiteral("0|%1|1x2|0.0").arg(m) << QStringLiteral("1|%1|1x2|0.0").arg(m);
    }
    eu()["groups"] = Json::array({RadarSettings::radarGroup("eu", &eu()), RadarSettings::radarGroup("eu", &eu())});
    scan();
    ASSERT_EQ(hub.eu().hits.size(), EuScan::kMaxHits);
    all.sort();
    QStringList got = keys();
    got.sort();
    // All 200 candidates have the same rate, so the key decides: the 100 hits of group 0 come
    // first, then the first 50 of group 1.
    EXPECT_EQ(got, all.mid(0, 150));
    const QStringList before = keys();
    scan();
    EXPECT_EQ(keys(), before);
}
