#include "core/clock.h"
#include "radar/dash_index.h"
#include "radar/radar_hub.h"
#include "radar/radar_settings.h"
#include "support/radar_hub_probe.h"
#include "support/store_fixture.h"

#include <gtest/gtest.h>
#include <map>
#include <random>
#include <set>
#include <tuple>

struct RadarHubTestAccess {
    static bool scan(RadarHub& h, qint64 now)
    {
        RadarHubProbe(h).scanCache.clear();
        return h.scanDash(now, false);
    }
    // The hub reads the whole store again at its next scan, as a first scan does.
    static void forgetIndex(RadarHub& h) { h.dashIndex_.reset(); }
    static const DashIndex* index(const RadarHub& h) { return h.dashIndex_.get(); }
};

namespace {

constexpr qint64 kNow = 1750000000000; // ms

auto fields(const DashHit& h)
{
    return std::tuple(h.key, h.m, h.mk, h.type, h.score, h.rule, h.a.get(), h.b.get(), h.side, h.line, h.oddsA, h.oddsB,
                      h.total, h.fmtA, h.fmtB, h.stake.stakeA, h.stake.stakeB, h.stake.effA, h.stake.effB,
                      h.stake.rebateA, h.stake.rebateB, h.stake.winIfA, h.stake.winIfB, h.t, h.end, h.why);
}

// Each line group's newest quote per book, by group and quote slot: what the rates are taken from.
std::map<std::tuple<quint32, int, quint64>, std::set<std::tuple<quint64, double, double, qint64>>> newest(
    const DashIndex& x)
{
    std::map<std::tuple<quint32, int, quint64>, std::set<std::tuple<quint64, double, double, qint64>>> out;
    for (const DashIndex::Group& g : x.groups())
        if (!g.members.empty())
            for (const DashIndex::Entry& e : g.books)
                out[{g.match, g.market, g.lineBits}].insert({DashIndex::rank(e.slot), e.p0, e.p1, e.t});
    return out;
}

// A store changed at random through its own methods (and now and then a fixture), and two hubs
// on it: one keeps its dash index across scans, the other reads the whole store at every scan.
class DashIndexKept : public ::testing::Test {
protected:
    void SetUp() override
    {
        Clock::setFixed(now);
        for (RadarHub* h : {&kept, &fresh}) {
            Json& d = h->settingsForEdit()["dash"];
            d = RadarSettings::defaults(QStringLiteral("dash"));
            d["on"] = true;
            d["rules"] = Json::parse(R"([
                {"A": "X", "B": "Y", "types": ["pre_ah", "pre_ou", "live_ah", "live_ou", "pre_ah_ht", "live_ou_ht"]},
                {"A": "Y", "B": "Z", "types": ["live_ah", "live_ou", "live_ah_ht"], "liveFrom": 10, "liveTo": 70},
                {"A": "X", "B": "W", "preFrom": 5, "preTo": 90, "matchLimit": 3},
                {"A": "W", "B": "Z", "disp": "mix", "sideMin": 0.88, "typeLimit": 2}
            ])");
        }
    }
    void TearDown() override { Clock::reset(); }

    template <class T> T pick(const std::vector<T>& v) { return v[rnd() % v.size()]; }
    double price() { return pick<double>({1.84, 1.88, 1.9, 1.92, 1.96, 2.0}); }

    // A price record of a random quote, written as the feed writes deltas; its time a little
    // before, at or after the clock, so that quote times tie and go backwards.
    Q priceRecord(bool erase)
    {
        const QString m = pick(matches);
        const bool alt = rnd() % 3 == 0;
        const QString mk = pick<QString>({"ah", "ou", "ah_ht", "ou_ht"}) + (alt ? "_all" : "");
        const double line = pick<double>({-0.5, -0.25, 0, 2.5, 2.75});
        Q q(m, mk, pick(books), line, erase ? Prices{} : Prices{price(), price()});
        q.serverTime = now + pick<qint64>({-2000, 0, 0, 1000});
        return q;
    }

    void matchRecord()
    {
        const QString m = pick(matches);
        switch (rnd() % 5) {
        case 0: // live, at a minute, in the first half, at half time or in the second
            store.apply(Q(m, "score", "titan", double(rnd() % 90),
                          {double(rnd() % 3), double(rnd() % 3), pick<double>({1, 2, 3})}),
                        false);
            break;
        case 1: store.apply(Q(m, "score", "titan", 0, {}), false); break; // no longer live
        case 2:                                                           // a book or the whole match suspended
            store.apply(Q(m, "susp", pick(books), 0, {1}, rnd() % 4 ? "book" : "match"), false);
            break;
        case 3: store.apply(Q(m, "susp", pick(books), 0, {}), false); break;
        default: // kick-off and league
            store.apply(Q(m, "meta", "main", double(now / 1000 + 60 * qint64(rnd() % 120)), {1},
                          pick<QString>({"英超", "西甲"})),
                        false);
        }
    }

    // The same edit of both hubs' dash settings.
    void ruleEdit()
    {
        const int kind = int(rnd() % 5);
        const size_t rule = rnd() % 4;
        for (RadarHub* h : {&kept, &fresh}) {
            Json& d = h->settingsForEdit()["dash"];
            Json& r = d["rules"][rule];
            switch (kind) {
            case 0: r["amount"] = 500.0 + 100.0 * double(rule); break;
            case 1: r["on"] = !JsonField::notFalse(r, "on"); break;
            case 2: r["disp"] = r.value("disp", std::string("hk")) == "my" ? "hk" : "my"; break;
            case 3: r["A"] = r["A"] == "X" ? "W" : "X"; break;
            default: d["leagueOnly"] = !JsonField::isTrue(d, "leagueOnly"); d["leagues"] = Json::array({"英超"});
            }
        }
    }

    void step()
    {
        const unsigned k = rnd() % 100;
        if (k < 55) {
            // One by one, or as a delta batch: the kept index then follows the batch at once
            // and puts its rates in order only at the scan.
            std::vector<Q> batch;
            for (int n = 1 + int(rnd() % 6); n > 0; --n)
                batch.push_back(priceRecord(rnd() % 8 == 0));
            if (rnd() % 2) {
                store.applyDeltas(batch, false);
            } else {
                for (Q& q : batch)
                    store.apply(std::move(q), true);
            }
        } else if (k < 75) {
            matchRecord();
        } else if (k < 85) {
            now += qint64(rnd() % 120) * 1000; // the clock moves the time windows
            Clock::setFixed(now);
        } else if (k < 91) {
            ruleEdit();
        } else if (k < 95) {
            store.editDisplay([&](DisplaySettings& d) {
                d.oddsFmt = "mix";
                d.bookFmt.insert_or_assign(pick(books), pick<QString>({"hk", "my"}));
            });
            store.touch();
        } else {
            StoreFixture(store).metas[pick(matches)] = Meta{now / 1000 + 600, "英超"}; // a change of everything
        }
        // Half the time the shown hits go: every hit of the next scan is new, so the hits show the
        // order of its acceptance.
        if (rnd() % 2)
            for (RadarHub* h : {&kept, &fresh})
                RadarHubProbe(*h).dash.hits.clear();
    }

    std::mt19937 rnd{20240611};
    qint64 now = kNow;
    std::vector<QString> matches{"M0", "M1", "M2", "M3", "M4", "M5"};
    std::vector<QString> books{"X", "Y", "Z", "W"};
    Store store;
    RadarHub kept{&store};
    RadarHub fresh{&store};
};

} // namespace

TEST_F(DashIndexKept, AcceptsWhatAFreshPassAccepts)
{
    // Every line of every match with every book first, so that most steps find pairs.
    for (const QString& m : matches)
        for (const QString& b : books)
            for (const char* mk : {"ah", "ou", "ah_ht", "ou_ht", "ah_all"}) {
                Q q(m, mk, b, QString(mk).startsWith("ou") ? 2.5 : -0.25, {price(), price()});
                store.apply(std::move(q), true);
            }

    size_t seen = 0;
    for (int i = 0; i < 600; ++i) {
        step();
        RadarHubTestAccess::forgetIndex(fresh);
        const bool a = RadarHubTestAccess::scan(kept, now);
        const bool b = RadarHubTestAccess::scan(fresh, now);
        ASSERT_EQ(a, b) << "step " << i;
        const auto& ka = kept.dash().hits;
        const auto& kb = fresh.dash().hits;
        ASSERT_EQ(ka.size(), kb.size()) << "step " << i;
        auto y = kb.begin();
        for (auto x = ka.begin(); x != ka.end(); ++x, ++y)
            ASSERT_EQ(fields(x->second), fields(y->second)) << "step " << i << " hit " << x->first.toStdString();
        ASSERT_EQ(kept.dash().history.size(), fresh.dash().history.size()) << "step " << i;
        ASSERT_TRUE(kept.dashGuard() == fresh.dashGuard()) << "step " << i;
        ASSERT_EQ(kept.revision(), fresh.revision()) << "step " << i;
        if (RadarHubTestAccess::index(kept) && RadarHubTestAccess::index(fresh))
            ASSERT_EQ(newest(*RadarHubTestAccess::index(kept)), newest(*RadarHubTestAccess::index(fresh)))
                << "step " << i;
        seen += ka.size();
    }
    EXPECT_GT(seen, 600u); // the hits were many, not a trivial agreement
    const DashIndex* index = RadarHubTestAccess::index(kept);
    ASSERT_TRUE(index);
    EXPECT_LT(index->storeReads, 60); // most scans followed the touched set
    EXPECT_GT(index->groupsTaken, 0);
}

TEST_F(DashIndexKept, AQuoteBehindItsBooksNewestStaysBehindOrTakesOver)
{
    // Each match: a book's main line and its alternative one on the same line, the alternative
    // newer; then the main line is written before, at and after the alternative's time (at it,
    // the main line comes first in a walk and wins).
    const std::vector<qint64> offsets{-1000, 0, 1000};
    auto write = [&](const QString& m, const char* mk, double p, qint64 t) {
        for (const QString& b : {QStringLiteral("X"), QStringLiteral("Y")}) {
            Q q(m, mk, b, -0.25, {p, p});
            q.serverTime = t;
            store.apply(std::move(q), true);
        }
    };
    for (size_t i = 0; i < offsets.size(); ++i) {
        for (const char* mk : {"ah", "ah_all"})
            write(matches[i], mk, 1.88, now); // new quotes have no time: their first move gives it
        write(matches[i], "ah", 1.9, now - 5000);
        write(matches[i], "ah_all", 1.92, now);
    }
    RadarHubTestAccess::scan(kept, now);
    for (size_t i = 0; i < offsets.size(); ++i)
        write(matches[i], "ah", 1.96, now + offsets[i]);
    RadarHubTestAccess::forgetIndex(fresh);
    RadarHubTestAccess::scan(kept, now);
    RadarHubTestAccess::scan(fresh, now);
    const auto want = newest(*RadarHubTestAccess::index(fresh));
    ASSERT_EQ(want.size(), offsets.size());
    EXPECT_EQ(newest(*RadarHubTestAccess::index(kept)), want);
}
