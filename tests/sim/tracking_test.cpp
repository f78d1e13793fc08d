// Match tracking and lottery marks on a scripted store with an injected clock.
#include "sim_fixture.h"
#include "water_rule.h"
#include "support/store_fixture.h"

#include "core/fake_http.h"
#include "core/session.h"
#include "sim/scan_index.h"

#include <QUrlQuery>
#include <random>

using namespace simtest;

namespace {

// Records what the engine asks of its research assistant.
class FakeResearch : public SimResearch {
public:
    // Match and time of each goal reported by the engine, in call order.
    std::vector<std::pair<QString, qint64>> drops;
    // Returned as it is by summaryFirst. Tests set it in seconds or in milliseconds, and the
    // engine has to tell the two apart.
    std::optional<qint64> first;
    int ticks = 0;
    void tick(qint64) override { ++ticks; }
    void flush() override {}
    void attach(Session&) override {}
    void dropNearGoal(const QString& m, qint64 t) override { drops.emplace_back(m, t); }
    std::optional<qint64> summaryFirst() const override { return first; }
    Json stateJson() const override { return Json::object(); }
    // Answers at once, inside the call, so a caller waiting for the callback is never left
    // hanging.
    void command(const Json&, std::function<void(QString)> done) override { done({}); }
};

class Tracking : public EngineTest {
protected:
    // The factory has to be in place before a test calls loadNow, which is when the engine makes
    // its assistant. The engine owns the object through the unique_ptr; the fixture keeps a bare
    // pointer, which is good until the engine is replaced.
    void SetUp() override
    {
        EngineTest::SetUp();
        SimEngine::setResearchFactory([this](SimEngine&, const QString& folder) {
            researchDir = folder;
            auto r = std::make_unique<FakeResearch>();
            research = r.get();
            return r;
        });
    }
    // The factory is static and captures this fixture, so it is cleared before the fixture goes; a
    // later engine would otherwise call into a dead object.
    void TearDown() override
    {
        SimEngine::setResearchFactory({});
        EngineTest::TearDown();
    }
    // Writes straight into the store, past the feed. The three numbers are home goals, away goals
    // and the phase: 1 for the first half, 2 for half time, 3 for the second half.
    void live(const QString& m, std::vector<double> p, double minute = 10)
    {
        Live L;
        L.p = std::move(p);
        L.minute = minute;
        L.recvMs = Clock::nowMs();
        StoreFixture(store).live[m] = L;
    }
    // Puts a new quote object under the store's own key, so a second call for the same match,
    // market and book replaces the first.
    void quote(const QString& m, const QString& mk, const QString& b, double l, Prices p)
    {
        StoreFixture(store).quotes[Store::quoteKey(m, mk, b)] = std::make_shared<Q>(m, mk, b, l, p);
    }
    // The lookup is not checked, so the match must have been through updateStates before.
    const MState& st(const QString& m) { return SimEngineProbe(*engine).matchStates().find(m)->second; }
    // A copy of one of the store's main quotes, drawn with rnd.
    Q storedQuote(std::mt19937& rnd) const
    {
        // The store must hold at least one quote, since the draw is taken modulo its size.
        const auto& all = store.quotes();
        auto it = all.begin();
        for (size_t skip = rnd() % all.size(); skip > 0; --skip)
            ++it;
        return *it->second;
    }
    // Now and then a display change amid the records, drawn apart from the steps' own draws: what
    // the engine keeps follows the data alone.
    void maybeDisplayChange(std::mt19937& shown)
    {
        // About one call in ten changes the display. Both draws come from the separate generator,
        // so the data steps of a seed stay the same whether or not a change happens.
        if (shown() % 10 != 0)
            return;
        store.editDisplay([&](DisplaySettings& d) { d.numLines = 1 + int(shown() % 5); });
        store.touch();
    }

    FakeResearch* research = nullptr;
    QString researchDir;
};

TEST_F(Tracking, GoalsOnlyAfterTheFirstSighting)
{
    loadNow();
    ASSERT_NE(research, nullptr);
    // The match is first seen at 1-0. The engine takes that total as its starting point, with no
    // goal reported and a change time of 0.
    live("m1", {1, 0, 1});
    engine->updateStates(Clock::nowMs());
    EXPECT_EQ(st("m1").lastTotal, 1);
    EXPECT_EQ(st("m1").lastChangeMs, 0);
    EXPECT_TRUE(research->drops.empty()) << "a goal before the first sighting is no goal";

    Clock::advance(1000);
    live("m1", {1, 1, 1});
    engine->updateStates(Clock::nowMs());
    ASSERT_EQ(research->drops.size(), 1u);
    EXPECT_EQ(research->drops[0], std::make_pair(QStringLiteral("m1"), Clock::nowMs()));
    EXPECT_EQ(st("m1").lastChangeMs, Clock::nowMs());

    // The total falls from 2 to 1. That stamps the change time, as a goal does, but reports no
    // goal to the assistant, so the number of drops stays at one.
    Clock::advance(1000);
    live("m1", {1, 0, 1}); // taken back
    engine->updateStates(Clock::nowMs());
    EXPECT_EQ(research->drops.size(), 1u);
    EXPECT_EQ(st("m1").lastChangeMs, Clock::nowMs());
}

TEST_F(Tracking, HalfTimeScore)
{
    // The expected home and away values are both set or both empty: half of a score is never kept.
    // An empty stat list stands for a match without statistics.
    struct Case {
        const char* name;
        std::vector<double> live;
        std::vector<double> stat;
        std::optional<int> hh, ha;
    } cases[] = {
        {"second half at 0-0", {0, 0, 3}, {}, 0, 0},
        {"1-0 with stat 1,0", {1, 0, 3}, {1, 0}, 1, 0},
        {"stat above the goals", {1, 0, 3}, {2, 0}, std::nullopt, std::nullopt},
        {"stat 0,0 while goals were scored", {1, 0, 3}, {0, 0}, std::nullopt, std::nullopt},
        {"stat rounds half away", {2, 1, 3}, {0.5, 0.4}, 1, 0},
        {"first half: nothing", {1, 0, 1}, {1, 0}, std::nullopt, std::nullopt},
        {"half time itself", {2, 1, 2}, {}, 2, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share the match "m", and a half-time score once taken is kept, so a leftover
        // state would decide the next case.
        SimEngineProbe(*engine).matchStates().clear();
        StoreFixture(store).stat.clear();
        if (!c.stat.empty())
            StoreFixture(store).stat["m"] = c.stat;
        live("m", c.live);
        engine->updateStates(Clock::nowMs());
        EXPECT_EQ(st("m").htHome, c.hh);
        EXPECT_EQ(st("m").htAway, c.ha);
    }
    // Taken in phase 2, never replaced by stat numbers.
    SimEngineProbe(*engine).matchStates().clear();
    live("m", {1, 1, 2});
    engine->updateStates(Clock::nowMs());
    // 2-0 fits within the current 2-1 and would be accepted from a fresh state. The 1-1 taken at
    // half time has to win over it.
    StoreFixture(store).stat["m"] = {2, 0};
    live("m", {2, 1, 3});
    engine->updateStates(Clock::nowMs());
    EXPECT_EQ(st("m").htHome, 1);
    EXPECT_EQ(st("m").htAway, 1);
}

TEST_F(Tracking, PreMatchTracksSetDirtyNotRevision)
{
    loadNow();
    const qint64 r = engine->rev();
    // Cleared here so that the flag checked below can come from updateTracks alone.
    SimEngineProbe(*engine).dirty() = false;
    // One of these quotes leaves a track. The half-time market is not followed, "m2" is already in
    // play and "m3" has no prices, which leaves "m1" with a single line.
    quote("m1", "ah", "皇冠", -0.5, {1.9, 1.95});
    quote("m1", "ah_ht", "皇冠", -0.25, {1.9, 1.95});
    quote("m2", "ou", "皇冠", 2.5, {1.9, 1.95});
    quote("m3", "ah", "皇冠", 0.5, {});
    live("m2", {0, 0, 1});
    engine->updateTracks();
    ASSERT_EQ(SimEngineProbe(*engine).tracks().size(), 1u);
    EXPECT_EQ(SimEngineProbe(*engine).tracks().find("m1")->second.pre.size(), 1u);
    EXPECT_TRUE(SimEngineProbe(*engine).dirty());
    // New tracks need saving but are no change for viewers, so the revision stays put.
    EXPECT_EQ(engine->rev(), r);
    SimEngineProbe(*engine).dirty() = false;
    engine->updateTracks();
    EXPECT_FALSE(SimEngineProbe(*engine).dirty()) << "an unchanged line is no change";
    // The line was quoted as -0.5 and is read back as 0.5, so callers of pre must not expect the
    // sign of the quote.
    EXPECT_EQ(engine->pre("m1", "ah", "皇冠"), std::optional<double>(0.5));
}

TEST_F(Tracking, TracksCappedOldestFirst)
{
    // Of the matches m0 to m6000 the newest 5000 stay, so 6001 - 5000 = 1001 go and m1001 becomes
    // the first. Age is the order in which the tracks were made, not the order of the names.
    for (int i = 0; i < 6001; ++i)
        quote(QStringLiteral("m%1").arg(i), "ah", "皇冠", 0, {1.9, 1.9});
    engine->updateTracks();
    ASSERT_EQ(SimEngineProbe(*engine).tracks().size(), 5000u);
    EXPECT_EQ(SimEngineProbe(*engine).tracks().begin()->first, "m1001");
}

TEST_F(Tracking, WaterHistory)
{
    // The market is left at the plan's default, "ah", which is why the over/under quote below gets
    // no history.
    auto plan = [](const char* id, bool on, const char* book = "皇冠") {
        auto p = std::make_shared<Plan>(id);
        p->enabled = on;
        p->book = QString::fromUtf8(book);
        return p;
    };
    // A and B follow the same quote, and C is off, so the three quotes lead to a single list.
    SimEngineProbe(*engine).setPlans(PlanList{plan("A", true), plan("B", true), plan("C", false, "澳门")});
    quote("m1", "ah", "皇冠", -0.5, {1.9, 1.95});
    quote("m1", "ah", "澳门", -0.5, {1.9, 1.95});
    quote("m1", "ou", "皇冠", 2.5, {1.9, 1.95});
    const QString key = Store::quoteKey("m1", "ah", "皇冠");
    engine->recordWater(Clock::nowMs());
    ASSERT_EQ(SimEngineProbe(*engine).waterHistory().size(), 1u);
    EXPECT_EQ(SimEngineProbe(*engine).waterHistory()[key].size(), 1u) << "two plans on one quote: one point";
    Clock::advance(5000);
    engine->recordWater(Clock::nowMs());
    EXPECT_EQ(SimEngineProbe(*engine).waterHistory()[key].size(), 1u) << "unchanged within 5 s";
    // An unchanged quote gets a new point once more than 5000 ms have passed; at exactly 5000 it
    // does not.
    Clock::advance(1);
    engine->recordWater(Clock::nowMs());
    EXPECT_EQ(SimEngineProbe(*engine).waterHistory()[key].size(), 2u);
    // A changed price is recorded at once: the clock has not moved since the last point.
    quote("m1", "ah", "皇冠", -0.5, {1.8, 2.0});
    engine->recordWater(Clock::nowMs());
    EXPECT_EQ(SimEngineProbe(*engine).waterHistory()[key].size(), 3u);
    EXPECT_EQ(engine->baseWp(key, 0)->p0, 1.8);
    // The history spans about five seconds, so no point is a full minute old and there is nothing
    // to compare with.
    EXPECT_EQ(engine->baseWp(key, 1), nullptr);
    // 80 minutes on: old points go, but two always stay.
    Clock::advance(80 * 60000);
    // This adds a fourth point and then drops old ones until two remain: the one with the changed
    // price, now 80 minutes old, and the new one. The first therefore still answers a question
    // about 75 minutes ago, but not one about 90.
    engine->recordWater(Clock::nowMs());
    // A reference into the history, not a copy; it must not be used after the clear() below.
    const auto& list = SimEngineProbe(*engine).waterHistory()[key];
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(engine->baseWp(key, 75)->p0, 1.8);
    EXPECT_EQ(engine->baseWp(key, 90), nullptr);
    // A server list without the plans' book records nothing new.
    SimEngineProbe(*engine).waterHistory().clear();
    StoreFixture(store).serverBooks = {QStringLiteral("澳门")};
    engine->recordWater(Clock::nowMs());
    EXPECT_TRUE(SimEngineProbe(*engine).waterHistory().empty());
}

// The engine records only the quotes the store says changed; every list must read as if each step
// had visited every quote of the plans' markets and books, whatever the feed did in between:
// price and line moves, a quote down to one price, suspensions of a book or a match, quotes erased
// and coming back, new quotes, a plan switched on and off, reads between the steps.
TEST_F(Tracking, WaterHistoryOfMovedQuotesReadsAsIfEveryQuoteWereVisited)
{
    // The seed is fixed, so a failing step number can be reproduced. Adding or moving a draw
    // changes the steps that follow it.
    std::mt19937 rnd(23);
    // True about once in the given number of calls. It always uses up one draw, even when the
    // answer is no.
    auto chance = [&](int in) { return rnd() % unsigned(in) == 0; };
    std::mt19937 shown(99); // display changes, apart from the steps' own draws
    auto plan = [](const char* id, const char* mk, const char* book) {
        auto p = std::make_shared<Plan>(id);
        p->enabled = true;
        p->market = QString::fromLatin1(mk);
        p->book = QString::fromUtf8(book);
        return p;
    };
    // A and D want the same quotes, which must still be recorded once. C is the plan that gets
    // switched off and on, through its index 2.
    const PlanList plans{plan("A", "ah", "皇冠"), plan("B", "ou", "澳门"), plan("C", "ah", "立博"),
                         plan("D", "ah", "皇冠")};
    SimEngineProbe(*engine).setPlans(plans);
    const QString mks[] = {"ah", "ou"};
    const QString books[] = {QStringLiteral("皇冠"), QStringLiteral("澳门"), QStringLiteral("立博")};
    auto randomQuote = [&](int matches) {
        return Q(QStringLiteral("m%1").arg(rnd() % unsigned(matches)), mks[rnd() % 2], books[rnd() % 3],
                 -0.25 * double(rnd() % 3), Prices{1.8 + 0.05 * double(rnd() % 5), 1.9});
    };
    std::vector<Q> batch;
    // Sixty draws over 8 matches, 2 markets and 3 books, at most 48 different keys, so the first
    // batch is sure to contain some quote more than once.
    for (int i = 0; i < 60; ++i)
        batch.push_back(randomQuote(8));
    store.applyDeltas(batch, false);
    // The reference model: it is told of every matching quote at every step, and the engine's
    // lists must come out equal to it.
    watertest::Eager eager;
    for (int step = 0; step < 1500; ++step) {
        // Most steps take one second. The jumps of 9 seconds pass the 5-second gap after which an
        // unchanged quote is recorded again, and the jumps of an hour make old points expire.
        Clock::advance(chance(40) ? 9000 : chance(200) ? 3600000 : 1000);
        batch.clear();
        for (int k = int(rnd() % 6); k > 0; --k) {
            Q q = storedQuote(rnd);
            // The branches exclude each other, and the later ones are drawn only when the earlier
            // fail. The last one writes two prices whatever was there, so a quote cut down to one
            // price can return; a line move leaves the prices alone.
            if (chance(12))
                q.p = Prices{q.p[0]}; // one price
            else if (chance(30))
                q.p = Prices{}; // erased
            else if (chance(3))
                q.l += chance(2) ? 0.25 : -0.25;
            else
                q.p = Prices{!q.p.empty() ? q.p[0] + (chance(2) ? 0.01 : -0.01) : 1.9, 1.9};
            batch.push_back(q);
        }
        // The first batch used matches m0 to m7. Drawing from ten lets m8 and m9 turn up as new
        // ones later.
        if (chance(15))
            batch.push_back(randomQuote(10)); // new or back
        if (chance(25)) {
            const QString m = QStringLiteral("m%1").arg(rnd() % 8);
            const QString& b = books[rnd() % 3];
            // Half of these suspend, and of those a third cover the whole match and the rest one
            // book. The other half carry no prices, which lifts a suspension.
            batch.push_back(chance(2) ? Q(m, QStringLiteral("susp"), b, 0, Prices{1}, chance(3) ? "match" : "book")
                                      : Q(m, QStringLiteral("susp"), b, 0, Prices{}));
        }
        if (!batch.empty())
            store.applyDeltas(batch, false);
        maybeDisplayChange(shown);
        // No setPlans call follows, so the engine has to notice the switch from the plan object
        // itself.
        if (chance(150))
            plans[2]->enabled = !plans[2]->enabled;
        // The engine and the model get the same time, or their points could not be compared.
        const qint64 now = Clock::nowMs();
        engine->recordWater(now);
        // The rule, over the store as it is.
        QSet<QString> seen;
        for (const PlanRef& p : plans) {
            // The model repeats the engine's rule by plain search: the plan is on, the server
            // still offers its book, and the quote has two prices and is not suspended.
            if (!p->enabled || p->bookGone(store.serverBooks()))
                continue;
            for (auto it = store.quotes().begin(); it != store.quotes().end(); ++it) {
                const Q& q = *it->second;
                if (q.mk != p->market || q.b != p->book || q.p.size() < 2 || store.isSusp(q.m, q.b)
                    || seen.contains(it->first))
                    continue;
                // Without this, plans A and D would each report their common quote to the model in
                // the same step.
                seen.insert(it->first);
                eager.visit(it->first, now, q.p[0], q.p[1], q.l);
            }
        }
        WaterHistory& kept = SimEngineProbe(*engine).waterHistory();
        // Reading a list must leave it as the model has it, so random reads are mixed in between
        // the recordings.
        if (chance(10) && !eager.lists.empty()) {
            auto it = eager.lists.begin();
            std::advance(it, qsizetype(rnd() % eager.lists.size()));
            (void)engine->baseWp(it->first, 1); // a read between the steps
        }
        // The comparison comes on steps 99, 199 and so on up to 1499. In between, the lists are
        // left to the engine, so a point missed or kept too long has many steps in which to show.
        if (step % 100 == 99 || step == 1499) {
            ASSERT_EQ(kept.size(), eager.lists.size()) << "step " << step;
            for (const auto& [key, list] : eager.lists)
                watertest::expectSame(kept.find(key), list, key, step);
            // A fatal failure inside the helper leaves the helper alone, not this test, so the
            // loop has to stop itself.
            if (HasFatalFailure())
                return;
        }
    }
}

// The engine's passes over the tracks and its kept quote reads follow the store's touched set;
// after every step the tracks (which exist, their order, their lines) and the dirty flag must be
// what a full walk of every pre-match quote gives, and every kept read what the quote holds:
// price and line moves, quotes erased and new, matches going live and back, history answers,
// display changes, fixture writes, pruning, views opened between the steps.
TEST_F(Tracking, TracksOfMovedQuotesReadAsIfEveryQuoteWereWalked)
{
    std::mt19937 rnd(41);
    auto chance = [&](int in) { return rnd() % unsigned(in) == 0; };
    std::mt19937 shown(99); // display changes, apart from the steps' own draws
    // It shares the store with the fixture's engine, so both see the same data and can differ only
    // in how they walk it.
    SimEngine full(store);  // walks every quote at every step
    const QString mks[] = {"ah", "ou", "ah_ht", "1x2"};
    const QString books[] = {QStringLiteral("皇冠"), QStringLiteral("澳门"), QStringLiteral("立博")};
    auto match = [&](int n) { return QStringLiteral("m%1").arg(rnd() % unsigned(n)); };
    auto randomQuote = [&](int matches) {
        return Q(match(matches), mks[rnd() % 4], books[rnd() % 3], -0.25 * double(rnd() % 3),
                 Prices{1.8 + 0.05 * double(rnd() % 5), 1.9});
    };
    std::vector<Q> batch;
    for (int i = 0; i < 80; ++i)
        batch.push_back(randomQuote(10));
    store.applyDeltas(batch, false);
    // Each match gets a line of its own, so a failed comparison shows which match differs.
    auto tracksText = [](SimEngine& e) {
        std::string out;
        // Read through tracksRead and not tracks(): the latter makes the next pass a full walk,
        // and after that the two engines would be doing the same work and the comparison would
        // prove nothing.
        const Json all = SimEngine::tracksJson(SimEngineProbe(e).tracksRead());
        for (const auto& [m, t] : all.items())
            out += m + " " + t.dump() + "\n";
        return out;
    };
    // Named because the pruning below is placed by its distance from the last step.
    constexpr int kSteps = 1000;
    for (int step = 0; step < kSteps; ++step) {
        Clock::advance(1000);
        batch.clear();
        for (int k = int(rnd() % 6); k > 0; --k) {
            Q q = storedQuote(rnd);
            // The store may hold a quote without prices, put there by the fixture write further
            // down, so the first price can't be taken for granted.
            const double p0 = q.p.empty() ? 1.9 : q.p[0];
            if (chance(12))
                q.p = Prices{p0}; // one price
            else if (chance(40))
                q.p = Prices{}; // erased
            else if (chance(3))
                q.l += chance(2) ? 0.25 : -0.25;
            else
                q.p = Prices{p0 + (chance(2) ? 0.01 : -0.01), 1.9};
            batch.push_back(q);
        }
        if (chance(15))
            batch.push_back(randomQuote(12)); // new or back
        if (chance(8)) {
            // A match goes live, or back to pre-match when its only source drops it.
            const QString m = match(12);
            // A score with phase 1 puts the match in play, and one without values takes the score
            // away. Twelve matches are drawn from, so some may have no quote yet.
            batch.push_back(
                Q(m, QStringLiteral("score"), QStringLiteral("皇冠"), 0, chance(2) ? Prices{0, 0, 1} : Prices{}));
        }
        if (!batch.empty())
            store.applyDeltas(batch, false);
        if (chance(60)) {
            // A history answer for a match, on both engines alike.
            const QString m = match(12);
            const QString key = mks[rnd() % 2] + QLatin1Char('|') + books[rnd() % 3];
            // The line goes in under market and book, joined by a bar as in the engine's own
            // tracks. Both engines need the same write, or they would differ for a reason that has
            // nothing to do with the walk.
            SimEngineProbe(*engine).tracks()[m].pre[key] = 9.5;
            SimEngineProbe(full).tracks()[m].pre[key] = 9.5;
        }
        if (chance(100))
            store.editDisplay([](DisplaySettings&) {});
        maybeDisplayChange(shown);
        if (chance(100)) {
            // A quote without prices, as only a fixture makes one.
            const QString m = match(10);
            auto q = std::make_shared<Q>(m, "ou", books[0], 2.5, Prices{});
            q->hist = std::make_shared<HistList>(); // the feed may write it later
            StoreFixture(store).quotes[Store::quoteKey(m, "ou", books[0])] = q;
        }
        if (step == kSteps - 12) {
            // Enough matches to prune the tracks, oldest first (late: the steps after it are slow).
            batch.clear();
            // As many new matches as there may be tracks, on top of those already there, so the
            // cap is passed and the oldest have to go.
            for (int i = 0; i < SimEngine::kTracksMax; ++i)
                batch.push_back(Q(QStringLiteral("x%1").arg(i), "ah", books[0], 0, Prices{1.9, 1.9}));
            store.applyDeltas(batch, false);
        }
        if (chance(5)) {
            SimEngine::ScanScope view(*engine); // a view between the steps
        }
        // The flags are cleared after the random changes and right before the passes, so what is
        // compared is what each pass sets by itself.
        SimEngineProbe(*engine).dirty() = false;
        SimEngineProbe(full).dirty() = false;
        engine->updateTracks();
        (void)SimEngineProbe(full).tracks(); // the next pass walks everything
        full.updateTracks();
        ASSERT_EQ(SimEngineProbe(*engine).dirty(), SimEngineProbe(full).dirty()) << "step " << step;
        ASSERT_EQ(tracksText(*engine), tracksText(full)) << "step " << step;
        // Every kept read is what its quote holds.
        SimEngine::ScanScope view(*engine);
        // The index is reached while the view above is open, and the checks below stay within that
        // scope.
        const ScanIndex& ix = *SimEngineProbe(*engine).scanIndex();
        for (const ScanIndex::Bucket& b : ix.buckets)
            for (const ScanIndex::Entry& e : b.entries) {
                // The kept copy of the quote: the number of prices, the line and up to two prices.
                // The first price counts only when there is at least one, and the second only when
                // there are two, so the check skips values that were never filled in.
                const ScanIndex::BookQuote::Now& n = e.bq->now(ix.reads);
                const Q& q = *e.q();
                ASSERT_TRUE(n.np == int(q.p.size()) && n.l == q.l && (n.np < 1 || n.p0 == q.p[0])
                            && (n.np < 2 || n.p1 == q.p[1]))
                    << e.key->toStdString() << " at step " << step;
            }
    }
}

class History : public Tracking {
protected:
    // The engine gets a bare pointer and the fixture keeps ownership of the session. Tests must
    // set the handler before asking for a line, since pre may send a request.
    void SetUp() override
    {
        Tracking::SetUp();
        session = std::make_unique<Session>(http.address());
        session->token = "t";
        SimEngineProbe(*engine).historySession() = session.get();
    }
    // Declared before the session, so it is destroyed after it and the server outlasts its client.
    testhttp::FakeHttp http;
    std::unique_ptr<Session> session;
};

TEST_F(History, HoursClampedAndOnePerTenMinutes)
{
    // The hours asked for reach back to the kick-off but are clamped. A kick-off two hours ahead
    // still asks for 1, and one ten days ago would need 240 but asks for 168.
    struct Case {
        const char* m;
        qint64 kickOffsetS; // kick-off relative to now
        int hours;
    } cases[] = {{"a", -600, 3}, {"b", 7200, 1}, {"c", -10 * 86400, 168}};
    http.handler = [](const testhttp::HttpReq&) { return testhttp::HttpResp{200, "{}"}; };
    for (const Case& c : cases) {
        StoreFixture(store).metas[c.m] = Meta{Clock::nowMs() / 1000 + c.kickOffsetS, {}};
        // With no line known, pre returns nothing at once and starts a request in the background;
        // the answer can be read by a later call. The blank in the book's name is there to check
        // how it is encoded.
        EXPECT_FALSE(engine->pre(c.m, "ah", "皇 冠"));
        // Waiting after each call keeps the limit on parallel requests out of this test and makes
        // request i belong to case i.
        ASSERT_TRUE(testsupport::waitFor([&] { return SimEngineProbe(*engine).historyInFlight() == 0; }));
    }
    ASSERT_EQ(http.seen.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        const QUrlQuery q(QUrl(QString::fromUtf8(http.seen[i].target)).query());
        EXPECT_EQ(q.queryItemValue("hours").toInt(), cases[i].hours) << cases[i].m;
        EXPECT_EQ(q.queryItemValue("limit"), "20000");
        EXPECT_TRUE(http.seen[i].target.contains("book=%E7%9A%87+%E5%86%A0")) << http.seen[i].target.toStdString();
    }
    engine->pre("a", "ah", "皇 冠");
    // One millisecond short of ten minutes the engine still holds back; the further millisecond
    // below reaches 600000 and lets the fourth request go.
    Clock::advance(599999);
    engine->pre("a", "ah", "皇 冠");
    EXPECT_EQ(http.seen.size(), 3u);
    Clock::advance(1);
    engine->pre("a", "ah", "皇 冠");
    ASSERT_TRUE(
        testsupport::waitFor([&] { return http.seen.size() == 4u && SimEngineProbe(*engine).historyInFlight() == 0; }));
    StoreFixture(store).metas["z"] = Meta{0, {}};
    engine->pre("z", "ah", "皇冠");
    EXPECT_EQ(SimEngineProbe(*engine).historyInFlight(), 0) << "no kick-off, no request";
}

TEST_F(History, AtMostTwoInFlightAndPointBeforeKickoff)
{
    // Kick-off times are in seconds and the points of the answer in milliseconds, hence the factor
    // of 1000 below.
    const qint64 kick = Clock::nowMs() / 1000 - 600;
    for (const char* m : {"m1", "m2", "m3"})
        StoreFixture(store).metas[m] = Meta{kick, {}};
    // The line to be found is -0.5. The -0.25 is five seconds older; -0.75 has the same time but
    // comes second; -1.5 belongs to another book, -2 has one price and -1 is a millisecond after
    // kick-off. A point exactly at kick-off still counts as before it.
    const std::string body = R"({"points":[
        {"t":)"
        + std::to_string(kick * 1000 - 5000) + R"(,"b":"皇冠","p":[1.9,1.9],"l":-0.25},
        {"t":)"
        + std::to_string(kick * 1000) + R"(,"b":"皇冠","p":[1.9,1.9],"l":-0.5},
        {"t":)"
        + std::to_string(kick * 1000) + R"(,"b":"皇冠","p":[1.9,1.9],"l":-0.75},
        {"t":)"
        + std::to_string(kick * 1000) + R"(,"b":"澳门","p":[1.9,1.9],"l":-1.5},
        {"t":)"
        + std::to_string(kick * 1000 - 1) + R"(,"b":"皇冠","p":[1.9],"l":-2},
        {"t":)"
        + std::to_string(kick * 1000 + 1) + R"(,"b":"皇冠","p":[1.9,1.9],"l":-1}]})";
    http.handler = [&](const testhttp::HttpReq&) {
        return testhttp::HttpResp{200, QByteArray::fromStdString(body), {}, 50};
    };
    engine->pre("m1", "ah", "皇冠");
    engine->pre("m2", "ah", "皇冠");
    // Two requests are already running, so this one is turned away and not queued: once they
    // finish, the server has still seen two.
    engine->pre("m3", "ah", "皇冠");
    EXPECT_EQ(SimEngineProbe(*engine).historyInFlight(), 2);
    ASSERT_TRUE(testsupport::waitFor([&] { return SimEngineProbe(*engine).historyInFlight() == 0; }));
    EXPECT_EQ(http.seen.size(), 2u);
    EXPECT_EQ(engine->pre("m1", "ah", "皇冠"), std::optional<double>(0.5))
        << "the latest before kick-off, first of a tie";
    // A line learned from the server has to be saved like one seen live.
    EXPECT_TRUE(SimEngineProbe(*engine).dirty());
    // Every point after kick-off: nothing recorded, the key waits.
    http.handler = [&](const testhttp::HttpReq&) {
        return testhttp::HttpResp{200,
                                  QByteArray::fromStdString(R"({"points":[{"t":)" + std::to_string(kick * 1000 + 9)
                                                            + R"(,"b":"皇冠","p":[1,2],"l":1}]})")};
    };
    // A different market from the earlier call for "m3", so the wait of ten minutes for that one
    // does not apply.
    engine->pre("m3", "ou", "皇冠");
    ASSERT_TRUE(testsupport::waitFor([&] { return SimEngineProbe(*engine).historyInFlight() == 0; }));
    // The failed search counts as asked: the next call returns nothing and sends no second
    // request.
    EXPECT_FALSE(engine->pre("m3", "ou", "皇冠"));
    EXPECT_EQ(SimEngineProbe(*engine).historyInFlight(), 0);
}

// ---------------------------------------------------------------- lottery marks

TEST_F(Tracking, LotterySetPass)
{
    loadNow();
    SimEngineProbe(*engine).jc()["m1"] = QStringLiteral("周一001");
    // Both matches are in the lottery set, but "m1" already has its number. The pass must keep
    // that and give the general mark to "m2" alone.
    StoreFixture(store).jcSet.insert("m1");
    StoreFixture(store).jcSet.insert("m2");
    const qint64 r = engine->rev();
    // Just over 30 seconds, so that the tick finds the lottery pass due again.
    Clock::advance(30001);
    engine->tick();
    EXPECT_EQ(engine->jc().find("m1")->second, QStringLiteral("周一001"));
    EXPECT_EQ(engine->jc().find("m2")->second, QStringLiteral("足彩"));
    EXPECT_EQ(engine->rev(), r + 1);
    EXPECT_EQ(readFile(path("jc_marks.json")), R"({"m1":"周一001","m2":"足彩"})");
    EXPECT_FALSE(SimEngineProbe(*engine).jcDirty());
    Clock::advance(30001);
    engine->tick();
    EXPECT_EQ(engine->rev(), r + 1) << "nothing new: no revision";
}

TEST_F(Tracking, FailedMarksWriteKeepsTheFlag)
{
    loadNow();
    // A directory with something in it takes the place of the file, which makes the save fail on
    // purpose.
    ASSERT_TRUE(QDir().mkpath(path("jc_marks.json") + "/x"));
    StoreFixture(store).jcSet.insert("m2");
    Clock::advance(30001);
    engine->tick();
    EXPECT_TRUE(SimEngineProbe(*engine).jcDirty());
    // With the obstacle gone the next pass saves the marks although nothing new has come. It can
    // do so because the failed write left the flag set.
    QDir(path("jc_marks.json")).removeRecursively();
    Clock::advance(30001);
    engine->tick();
    EXPECT_FALSE(SimEngineProbe(*engine).jcDirty());
    EXPECT_EQ(readFile(path("jc_marks.json")), R"({"m2":"足彩"})");
}

class JcSync : public Tracking {
protected:
    void SetUp() override
    {
        Tracking::SetUp();
        session = std::make_unique<Session>(http.address());
        session->token = "t";
    }
    // Decodes the percent signs of the sent query. A plus sign stays as it is here, which is fine
    // for the dates and times this is used on.
    QString fromOf(size_t i) const
    {
        return QUrlQuery(QUrl(QString::fromUtf8(http.seen[i].target)).query())
            .queryItemValue("from", QUrl::FullyDecoded);
    }
    // A local date, counted back from the injected clock and not from the real day.
    QString dayBefore(int days) const
    {
        return QDateTime::fromMSecsSinceEpoch(Clock::nowMs() - qint64(days) * 86400000).date().toString("yyyy-MM-dd");
    }
    testhttp::FakeHttp http;
    std::unique_ptr<Session> session;
};

TEST_F(JcSync, StartDates)
{
    http.handler = [](const testhttp::HttpReq&) { return testhttp::HttpResp{200, R"({"marks":{}})"}; };
    loadNow();
    engine->syncJc(*session);
    ASSERT_TRUE(testsupport::waitFor([&] { return http.seen.size() == 1; }));
    // With no bets, no research and no saved position, the sync goes back 30 days.
    EXPECT_EQ(fromOf(0), dayBefore(30));
    EXPECT_TRUE(http.seen[0].target.startsWith("/api/jc/marks?from="));

    Json old = betJson(1);
    // A bet older than the 30 days pulls the start back to its own day, so that its match can
    // still get a mark.
    old["ts"] = Clock::nowMs() - 40LL * 86400000;
    SimEngineProbe(*engine).addBet(betOf(old));
    engine->syncJc(*session);
    ASSERT_TRUE(testsupport::waitFor([&] { return http.seen.size() == 2; }));
    EXPECT_EQ(fromOf(1), dayBefore(40));

    // The bets are removed so that the start found in the research alone decides.
    SimEngineProbe(*engine).setBets({});
    research->first = (Clock::nowMs() - 50LL * 86400000) / 1000; // seconds
    engine->syncJc(*session);
    ASSERT_TRUE(testsupport::waitFor([&] { return http.seen.size() == 3; }));
    EXPECT_EQ(fromOf(2), dayBefore(50));
    research->first = 100000000001LL; // from here on ms: 1973, before every other start
    engine->syncJc(*session);
    ASSERT_TRUE(testsupport::waitFor([&] { return http.seen.size() == 4; }));
    EXPECT_EQ(fromOf(3), QDateTime::fromMSecsSinceEpoch(100000000001LL).date().toString("yyyy-MM-dd"));

    // A saved position goes before everything else, even the start in 1973 still set above. The
    // sync begins three days before it, so yesterday gives four days ago, and the line break in
    // the file does no harm.
    writeFile(path("jc_upto.txt"), dayBefore(1).toUtf8() + "\n");
    engine->syncJc(*session);
    ASSERT_TRUE(testsupport::waitFor([&] { return http.seen.size() == 5; }));
    EXPECT_EQ(fromOf(4), dayBefore(4));
}

TEST_F(JcSync, PagesAndChanges)
{
    // Counts the requests, and the handler picks its page by it: new marks first, then one already
    // known, then a page without a position.
    int n = 0;
    http.handler = [&](const testhttp::HttpReq&) {
        ++n;
        if (n == 1)
            return testhttp::HttpResp{
                200, R"({"marks":{"m1":"周一001","m2":"周一002"},"upto":"2025-12-20T10:00:00","more":true})"};
        if (n == 2)
            return testhttp::HttpResp{200, R"({"marks":{"m1":"周一001"},"upto":"2025-12-21","more":true})"};
        // The page asks for more but names no position to go on from, so the sync ends. The mark
        // comes as a number and is stored as the text "5".
        return testhttp::HttpResp{200, R"({"marks":{"m3":5},"more":true})"};
    };
    loadNow();
    int notes = 0;
    QObject::connect(engine.get(), &SimEngine::changed, [&] { ++notes; });
    const qint64 r = engine->rev();
    Clock::reset(); // the 3 s pauses run on real timers
    engine->syncJc(*session);
    // The third page ends the sync once its marks are saved; a while later nothing more has come.
    ASSERT_TRUE(testsupport::waitFor(
        [&] { return n == 3 && notes == 2 && readFile(path("jc_marks.json")).contains("m3"); }, 20000));
    // The condition never holds, so this simply runs events for 300 ms, time in which an unwanted
    // fourth request or notice would show up.
    testsupport::waitFor([] { return false; }, 300);
    // The position is sent back as the server wrote it, whether it has a time of day or not.
    EXPECT_EQ(fromOf(1), "2025-12-20T10:00:00");
    EXPECT_EQ(fromOf(2), "2025-12-21");
    EXPECT_EQ(engine->rev(), r + 2) << "the unchanged second page raises nothing";
    EXPECT_EQ(notes, 2);
    EXPECT_EQ(readFile(path("jc_upto.txt")), "2025-12-21") << "a page without upto ends the sync and keeps the file";
    EXPECT_EQ(readFile(path("jc_marks.json")), R"({"m1":"周一001","m2":"周一002","m3":"5"})");
    EXPECT_EQ(http.seen.size(), 3u);
}

// The server's upto text goes back as the next page's start with every reserved character
// encoded: a "+" sent as it is would arrive as a blank.
TEST_F(JcSync, UptoTextsGoBackWhole)
{
    // Holds the characters that would cut or change a query if sent bare: the ampersand, equals,
    // hash, percent and plus signs, a blank and a letter outside ASCII.
    const QString odd = QStringLiteral("x&y=1#%中 +");
    int n = 0;
    http.handler = [&](const testhttp::HttpReq&) {
        ++n;
        if (n == 1)
            return testhttp::HttpResp{200, R"({"marks":{},"upto":"2024-05-18T12:00:00+08:00","more":true})"};
        if (n == 2)
            return testhttp::HttpResp{
                200,
                JsonUtil::dumpBytes(Json{{"marks", Json::object()}, {"upto", JsonUtil::toStd(odd)}, {"more", true}})};
        return testhttp::HttpResp{200, R"({"marks":{}})"};
    };
    loadNow();
    Clock::reset(); // the 3 s pauses run on real timers
    engine->syncJc(*session);
    ASSERT_TRUE(testsupport::waitFor([&] { return http.seen.size() == 3; }, 20000));
    EXPECT_EQ(http.seen[1].target, "/api/jc/marks?from=2024-05-18T12%3A00%3A00%2B08%3A00");
    // A blank is sent as "+" and a plus sign as "%2B", so the two remain distinct on the way.
    EXPECT_EQ(http.seen[2].target, "/api/jc/marks?from=x%26y%3D1%23%25%E4%B8%AD+%2B");
    // The first 14 characters are the path and the question mark. The rest is decoded with the
    // session's own function, which must also turn "+" back into a blank.
    EXPECT_EQ(Session::decodeQuery(QString::fromLatin1(http.seen[2].target.mid(14)))
                  .queryItemValue("from", QUrl::FullyDecoded),
              odd);
}

TEST_F(Tracking, ResearchFolderFromAiPath)
{
    // Surrounding blanks, the ".." step and the doubled slash must all be gone from the folder.
    // The file is written before loadNow, since that is when the folder is read.
    writeFile(path("ai_path.txt"), "  /tmp/../tmp/research//x \n");
    loadNow();
    EXPECT_EQ(researchDir, QDir::toNativeSeparators("/tmp/research/x"));
    EXPECT_EQ(engine->log(), "");
    restart();
    // A relative path is refused: the engine falls back to its own "ai" folder and says so in the
    // log.
    writeFile(path("ai_path.txt"), "relative/dir");
    loadNow();
    EXPECT_EQ(researchDir, path("ai"));
    EXPECT_TRUE(engine->log().contains(QStringLiteral("研究目录无效"))) << engine->log().toStdString();
    // The assistant reports a new folder through this callback, and the engine saves it for the
    // next start.
    research->onDirChanged("/data/r2");
    EXPECT_EQ(readFile(path("ai_path.txt")), "/data/r2");
}

} // namespace
