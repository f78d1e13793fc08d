// A recorded evening replayed through the store, the simulator's tick and the research sampling:
// a seeded stream of feed records (kick-offs, goals, half time, final whistles, suspensions, new
// fixtures, a snapshot) over 80 minutes of a fake clock that crosses a change of summer time.
// The bets, tracks, plans, samples, results and a log of test runs and callbacks it writes must
// not depend on how the engine keeps its views of the store between ticks: a run that forces
// every view to be made afresh in every second writes the same bytes.
//
// GUANLAN_REPLAY_OUT=<folder> also writes the files of the plain run there, to compare builds;
// GUANLAN_REPLAY_MINUTES sets the evening's length (25 minutes by default).
#include "ai/researcher.h"
#include "support/store_fixture.h"
#include "core/clock.h"
#include "core/store.h"
#include "sim/engine.h"

#include "research_fixture.h"
#include "support/sim_engine_probe.h"
#include "support/test_support.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QThreadPool>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <ctime>
#include <random>

namespace {

constexpr qint64 kStartMs = 1774743000000; // 2026-03-29 00:10 UTC; London moves to summer time at 01:00
constexpr qint64 kStepMs = 3000;
const char* const kBooks[] = {"皇冠", "澳门", "沙巴", "bet365", "利记"};
const char* const kLeagues[] = {"英格兰超级联赛", "西班牙甲级联赛", "日本职业联赛", ""};

// The generator's own idea of a match. Records are made from it and nothing is read back from the
// engine, so the stream cannot depend on what is being tested.
struct Match {
    QString id;
    qint64 kick = 0; // s
    int league = 0;
    bool jc = false;
    int phase = 0; // 0 before kick-off, 1, 2, 3, -1 ended
    int h = 0, a = 0;
    int phaseAt = 0; // tick the phase began
    double ah = 0, ou = 2.5;
};

// One replay with its own generator. Both runs start from the same seed and must draw the same
// numbers in the same order, so nothing that is done only for the fresh run may call u() or
// pick().
class Evening {
public:
    // There are 20 ticks to a minute: 25 minutes make 500 ticks. The tick numbers in the comments
    // below are for that length.
    Evening(bool fresh, int minutes) : fresh(fresh), ticks(int(minutes * 60000 / kStepMs)) {}

    // Runs the evening; the output files go to out.
    void run(const QString& out)
    {
        QTemporaryDir data;
        ASSERT_TRUE(data.isValid());
        // The clock is fixed and the factory set before the engine exists, so that loading already
        // sees the replay's time and creates a Researcher, which the cast below relies on.
        Clock::setFixed(kStartMs);
        SimEngine::setResearchFactory(
            [](SimEngine& e, const QString& folder) { return std::make_unique<Researcher>(e, folder); });
        Store store;
        SimEngine engine(store);
        // Has to come before load(), which would otherwise not work in the empty temporary folder.
        SimEngineProbe(engine).folderOverride() = data.path();
        bool loaded = false;
        engine.load([&] { loaded = true; });
        ASSERT_TRUE(testsupport::waitFor([&] { return loaded; }, 30000));
        auto* r = dynamic_cast<Researcher*>(engine.researcher());
        ASSERT_NE(r, nullptr);
        r->cfg["enabled"] = true;
        r->cfg["consent"] = kStartMs;
        r->cfg["books"] = Json::array({"皇冠", "澳门"});
        // The known test key is what lets the samples be read back as plain text at the end of the
        // run.
        r->vault = Vault::fromHex(researchtest::kKey);
        r->keyHex = researchtest::kKey;
        addPlans(engine);
        QByteArray log;
        // Bets are logged in the order they are announced, so the comparison also catches a change
        // of order that the bets file might not show.
        QObject::connect(&engine, &SimEngine::onBet, [&](const BetRef& b, const PlanRef& p) {
            log += "bet " + QByteArray::number(b->id) + " " + p->id.toUtf8() + "\n";
        });

        openEvening(store);
        for (int tick = 0; tick < ticks; ++tick) {
            // Time moves first, then the feed's records come in, then the engine ticks: the first
            // tick is at 3 s, and each tick sees the records of its own moment.
            Clock::advance(kStepMs);
            step(store, engine, tick);
            if (fresh) {
                // A quote that comes and goes moves the structure: every view is made again.
                const QString m = QStringLiteral("01-01 临时 v 临时");
                // The quote is added and taken out again by empty prices, so the store holds what
                // it held before, but its structure has changed twice.
                store.apply(Q(m, "ah", "皇冠", 0, Prices{1.9, 1.9}), true);
                store.apply(Q(m, "ah", "皇冠", 0, Prices{}), true);
                for (const auto& [key, q] : store.quotes())
                    (void)engine.baseWp(key, 1);
                // A new key per tick, so that this map changes in every step as well.
                r->lastSampled.insert(QStringLiteral("~%1").arg(tick), 0);
            }
            engine.tick();
            // Delivers queued callbacks within their tick, which keeps their place in the log the
            // same in both runs.
            QCoreApplication::processEvents();
            // With 500 ticks this is every 31st tick from 15 on, 16 times in all, away from the
            // very start, where there is little to check yet.
            if (tick % (ticks / 16) == ticks / 32)
                for (const char* id : {"B", "E", "H"})
                    if (PlanRef p = engine.planById(QString::fromLatin1(id)))
                        log += "check " + QByteArray(id) + " "
                            + QByteArray::fromStdString(engine.check(*p).toJson().dump()) + "\n";
            // Every 6th tick of 500. The revision and the number of pending samples are logged
            // too, so a difference that leaves the final files alone still shows.
            if (tick % (ticks / 80) == 0)
                log += "tick " + QByteArray::number(tick) + " bets " + QByteArray::number(qint64(engine.bets().size()))
                    + " rev " + QByteArray::number(engine.rev()) + " pending "
                    + QByteArray::number(qint64(r->pending.size())) + "\n";
        }
        engine.flush();
        // What flush() hands to the thread pool has to be finished before the files are copied,
        // and the events it posts back are then delivered.
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::processEvents();

        QDir().mkpath(out);
        for (const QString& name : {SimEngine::kPlansFile, SimEngine::kBetsFile, SimEngine::kTracksFile})
            ASSERT_TRUE(QFile::copy(data.filePath(name), out + "/" + name)) << name.toStdString();
        const auto all = ResearchIO::loadAll(*r->vault, r->dir, {}, 0);
        writeFile(out + "/samples.json", Sample::toJsonArray(all.samples));
        Json results = Json::object(); // sorted: the map's own order is its hash seed's
        QStringList done = r->results.keys();
        done.sort();
        for (const QString& m : done) {
            const QList<int>& v = r->results[m];
            results[m.toStdString()] = Json::array({v[0], v[1], v[2], v[3]});
        }
        writeFile(out + "/results.json", QByteArray::fromStdString(results.dump()));
        writeFile(out + "/log.txt", log);
        betsPlaced = engine.bets().size();
        samples = all.samples.size();
        // The factory and the clock are shared by the whole process, so both are put back for the
        // next run.
        SimEngine::setResearchFactory({});
        Clock::reset();
    }

    size_t betsPlaced = 0;
    size_t samples = 0;

private:
    bool fresh;
    int ticks;
    std::mt19937 rnd{20260329};
    std::vector<Match> matches;
    int nextMatch = 0;

    static void writeFile(const QString& path, const QByteArray& bytes)
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }
    double u() { return std::uniform_real_distribution<double>(0, 1)(rnd); }
    // A number from 0 to n - 1; pick(6) == 0 is true about once in six calls.
    int pick(int n) { return int(rnd() % unsigned(n)); }
    static qint64 nowS() { return Clock::nowMs() / 1000; }

    static void addPlans(SimEngine& e)
    {
        struct P {
            const char* market;
            int book;
            const char* mode;
            const char* side;
            const char* range;
            int max;
            std::function<void(Plan&)> more;
        };
        // The rows spread over markets, books, modes, sides and ranges, and each sets other
        // conditions, so that many different views of the store are in use at the same time.
        const std::vector<P> list = {
            {"ah", 0, "live", "strong", "all", 1,
             [](Plan& p) { p.condOf("dashRate")->on = true, p.condOf("dashRate")->min = -6.0; }},
            {"ou", 0, "live", "over", "all", 2,
             [](Plan& p) {
                 p.condOf("minute")->on = true, p.condOf("minute")->max = 70.0;
                 p.condOf("waterMove")->on = true, p.condOf("waterMove")->min = -0.5;
                 p.waterMoveMin = 1;
             }},
            {"ah", 1, "pre", "home", "today", 1,
             [](Plan& p) { p.condOf("price")->on = true, p.condOf("price")->min = 0.85; }},
            {"ah_ht", 0, "live", "weak", "all", 1, [](Plan& p) { p.reverse = true; }},
            {"ou_ht", 2, "live", "under", "all", 3, [](Plan& p) { p.includeHT = true; }},
            {"ah", 2, "pre", "away", "early", 1, [](Plan& p) { p.days = {7}; }},
            {"ou", 1, "pre", "under", "all", 1, [](Plan& p) { p.kickFrom = "00:00", p.kickTo = "02:30"; }},
            {"ah", 3, "live", "home", "jc", 1, [](Plan& p) { p.notify = true; }},
            {"ah", 0, "live", "strong", "all", 5,
             [](Plan& p) {
                 p.includeHT = true;
                 p.condOf("lineMove")->on = true, p.condOf("lineMove")->dir = "any";
                 p.waterMoveMin = 30;
                 p.condOf("bookCount")->on = true, p.condOf("bookCount")->min = 2.0;
             }},
            {"ou", 4, "live", "over", "all", 1,
             [](Plan& p) {
                 p.leagueMode = LeagueMode::Include, p.leagueWords = "英格兰，日本";
                 p.condOf("sideWaterMove")->on = true, p.condOf("sideWaterMove")->min = -1.0;
                 p.waterMoveMin = 5;
             }},
            {"ah", 1, "live", "weak", "all", 1,
             [](Plan& p) {
                 p.leagueMode = LeagueMode::Exclude, p.leagueWords = "西班牙";
                 p.condOf("openAh")->on = true;
                 p.condOf("nowVsOpen")->on = true, p.condOf("nowVsOpen")->dir = "any";
             }},
            {"ou", 0, "pre", "over", "all", 2,
             [](Plan& p) { p.condOf("priceVsBest")->on = true, p.condOf("priceVsBest")->min = -0.1; }},
            {"ah_ht", 3, "pre", "strong", "all", 1,
             [](Plan& p) {
                 p.days = {1, 6, 7};
             }},
            {"ah", 4, "live", "strong", "all", 1,
             [](Plan& p) {
                 p.condOf("goalsTotal")->on = true, p.condOf("goalsTotal")->max = 2.0;
                 p.condOf("htTotal")->on = true;
             }},
        };
        for (size_t i = 0; i < list.size(); ++i) {
            // A plan is filled in completely before it is added, the row's own settings last so
            // that they can override the common ones.
            auto p = std::make_shared<Plan>();
            p->enabled = true;
            p->market = QString::fromLatin1(list[i].market);
            p->book = QString::fromUtf8(kBooks[list[i].book]);
            p->mode = Coded<PlanMode>::fromText(QString::fromLatin1(list[i].mode));
            p->side = Coded<PlanSide>::fromText(QString::fromLatin1(list[i].side));
            p->range = Coded<PlanRange>::fromText(QString::fromLatin1(list[i].range));
            p->maxPerMatch = list[i].max;
            list[i].more(*p);
            ASSERT_TRUE(e.addPlan(p));
        }
    }

    void newMatch(std::vector<Q>& out, qint64 kick)
    {
        Match m;
        const int n = nextMatch++;
        m.id = QStringLiteral("03-29 主队%1 v 客队%1").arg(n);
        m.kick = kick;
        m.league = pick(4);
        m.jc = pick(4) == 0;
        // Quarter steps from 1.0 down to -1.0; the line after it gives 2.0 to 3.25.
        m.ah = -0.25 * pick(9) + 1.0;
        m.ou = 2.0 + 0.25 * pick(6);
        // May move the vector's contents, so newMatch must not be called from a loop over matches.
        matches.push_back(m);
        fixture(out, matches.back());
    }

    // The records that set up a match before kick-off.
    void fixture(std::vector<Q>& out, const Match& m)
    {
        // The line field carries the kick-off in seconds here.
        out.emplace_back(m.id, "meta", "main", double(m.kick), Prices{1}, QString::fromUtf8(kLeagues[m.league]));
        if (m.jc)
            out.emplace_back(m.id, "meta", "jc", double(m.kick), Prices{1});
        for (int b = 0; b < 5; ++b) {
            if (m.league == 3 && b == 4)
                continue; // an odd book out
            prices(out, m, b, true);
            // Six groups of three numbers, a line and two prices: ah, ou, a group of zeros, then
            // the same for the first half with half the ah line, and zeros again.
            if (b < 3) {
                Prices open;
                for (double x : {m.ah, 1.9, 1.9, m.ou, 1.9, 1.9, 0.0, 0.0, 0.0, m.ah / 2, 1.92, 1.88, 1.0, 1.9, 1.9,
                                 0.0, 0.0, 0.0})
                    open.append(x);
                out.emplace_back(m.id, "open", QString::fromUtf8(kBooks[b]), 0, open);
            }
        }
    }

    void prices(std::vector<Q>& out, const Match& m, int b, bool half)
    {
        const QString book = QString::fromUtf8(kBooks[b]);
        auto two = [&] {
            // The two prices add up to 3.8: 1.80 goes with 2.00. The first lies from 1.75 up to
            // 2.05.
            const double x = 1.75 + 0.3 * u();
            return Prices{x, 3.8 - x};
        };
        out.emplace_back(m.id, "ah", book, m.ah + (b == 3 ? 0.25 : 0), two());
        out.emplace_back(m.id, "ou", book, m.ou, two());
        out.emplace_back(m.id, "1x2", book, 0, Prices{2.1, 3.2, 3.4});
        out.emplace_back(m.id, "ah_all", book, m.ah - 0.5, two());
        if (half) {
            // Half the line, rounded to quarters: 0.75 gives round(1.5) / 4 = 0.5, and -0.75 gives
            // -0.5.
            out.emplace_back(m.id, "ah_ht", book, std::round(m.ah * 2) / 4, two());
            out.emplace_back(m.id, "ou_ht", book, 1.0, two());
        }
    }

    void score(std::vector<Q>& out, const Match& m, double minute)
    {
        const int red = m.h + m.a > 2 ? 1 : 0;
        out.emplace_back(m.id, "score", "titan", minute, Prices{double(m.h), double(m.a), double(m.phase)});
        // Nine numbers in all with the five below. They follow from the goals alone, so sending a
        // score draws nothing from the generator.
        out.back().p.append(double(red));
        for (double x : {0.0, double(m.h + 1), double(m.a), double(m.h + m.a + 3), 2.0})
            out.back().p.append(x);
    }

    void openEvening(Store& store)
    {
        std::vector<Q> out;
        const qint64 now = nowS();
        // The first 9 kicked off 5, 14, ... 77 minutes ago, the next 10 follow in 4, 8, ... 40
        // minutes, and the last 7 in 5 to 11 hours. In 25 minutes six of them kick off.
        for (int i = 0; i < 26; ++i) {
            // Some in play already, some kicking off during the evening, some on later days.
            const qint64 kick = i < 9 ? now - 60 * (5 + 9 * i) : i < 19 ? now + 240 * (i - 8) : now + 3600 * (i - 14);
            newMatch(out, kick);
        }
        for (Match& m : matches)
            if (m.kick <= now) {
                const double minute = double(now - m.kick) / 60;
                // Fifteen minutes of break are assumed: a kick-off 50 minutes ago is at half time,
                // one 68 minutes ago is in minute 53 of play.
                m.phase = minute < 45 ? 1 : minute < 60 ? 2 : 3;
                m.h = pick(3), m.a = pick(2);
                score(out, m, minute < 45 ? minute : minute < 60 ? 45 : minute - 15);
            }
        store.applyDeltas(out, true);
    }

    void step(Store& store, SimEngine& engine, int tick)
    {
        std::vector<Q> out;
        const qint64 now = nowS();
        for (Match& m : matches) {
            if (m.phase < 0)
                continue;
            if (m.phase == 0 && now >= m.kick) {
                m.phase = 1;
                m.phaseAt = tick;
                score(out, m, 0);
            }
            if (m.phase == 0)
                continue;
            // The second half runs three times as fast as the clock: 0.15 minutes per tick, so its
            // 45 minutes take 300 ticks. With a break of 100 ticks, matches under way at the start
            // can finish within 500 ticks.
            const double minute = m.phase == 1 ? double(now - m.kick) / 60
                : m.phase == 3                 ? 45 + double(tick - m.phaseAt) * kStepMs / 60000 * 3
                                               : 45;
            if (m.phase == 1 && minute >= 45) {
                m.phase = 2;
                m.phaseAt = tick;
                // Empty prices take the first-half quotes out of the store. From here on prices()
                // is called without them, so they do not come back with the next price move.
                for (int b = 0; b < 5; ++b)
                    for (const char* mk : {"ah_ht", "ou_ht"})
                        out.emplace_back(m.id, mk, QString::fromUtf8(kBooks[b]), 0, Prices{});
                out.emplace_back(m.id, "stat", "main", 0, Prices{double(m.h), double(m.a)});
                score(out, m, 45);
            } else if (m.phase == 2 && (tick - m.phaseAt) * kStepMs >= 300000) {
                m.phase = 3;
                m.phaseAt = tick;
                score(out, m, 45);
            } else if (m.phase == 3 && minute >= 90) {
                m.phase = -1;
                // Phase -1 marks the end. The match stays in the vector but is skipped from now
                // on, and its main quotes are withdrawn in the same batch.
                out.emplace_back(m.id, "score", "titan", 90, Prices{double(m.h), double(m.a), -1});
                for (int b = 0; b < 5; ++b)
                    for (const char* mk : {"ah", "ou", "1x2"})
                        out.emplace_back(m.id, mk, QString::fromUtf8(kBooks[b]), 0, Prices{});
                continue;
            } else if (tick % 7 == 0 || pick(130) == 0) {
                // Goals are drawn only when a score is due, every 7th tick or by chance. In
                // between, the score is not sent at all.
                if (pick(60) == 0)
                    (pick(2) ? m.h : m.a)++;
                else if (pick(500) == 0 && m.h > 0)
                    --m.h; // taken back
                score(out, m, minute);
            }
            if (tick % 10 == 7) {
                Prices tech;
                // 24 numbers from 0 to 40, except for a -1 at index 5, for which nothing is drawn.
                for (int k = 0; k < 24; ++k)
                    tech.append(k == 5 ? -1 : std::round(u() * 40));
                out.emplace_back(m.id, "tech", "main", 0, tech);
            }
        }
        // Prices move; now and then a line, a suspension, a new fixture, a feed's snapshot.
        for (Match& m : matches) {
            if (m.phase < 0)
                continue;
            // The new line is not sent by itself. Each book picks it up when its prices are next
            // drawn, so for a while the books quote different lines.
            if (pick(14) == 0) {
                m.ah += pick(2) ? 0.25 : -0.25;
                if (pick(2))
                    m.ou += 0.25;
            }
            for (int b = 0; b < 5; ++b)
                if (pick(6) == 0 && !(m.league == 3 && b == 4))
                    prices(out, m, b, m.phase <= 1);
            // Either sets a suspension or withdraws it with empty prices, which may hit one that
            // was never set.
            if (pick(300) == 0) {
                const bool on = pick(2) == 0;
                out.emplace_back(m.id, "susp", QString::fromUtf8(kBooks[pick(5)]), 0, on ? Prices{1} : Prices{},
                                 pick(3) ? QStringLiteral("book") : QStringLiteral("match"));
            }
        }
        // For 500 ticks: tick 40, then every 41st, 12 new matches in all, kicking off 5 to 44
        // minutes later. It stands after the loops because it can move the matches.
        if (tick % (ticks / 12) == ticks / 12 - 1)
            newMatch(out, nowS() + 300 + 60 * pick(40));
        store.applyDeltas(out, true);

        // Tick 218 of 500. Ended matches are left out, so their records vanish from the store with
        // the clearing.
        if (tick == ticks * 7 / 16) {
            // The feed came back: a snapshot replaces everything.
            store.clearAll();
            std::vector<Q> snap;
            for (const Match& m : matches)
                if (m.phase >= 0) {
                    fixture(snap, m);
                    if (m.phase > 0)
                        score(snap, m, m.phase == 2 ? 45 : 60);
                }
            for (Q& q : snap)
                store.apply(std::move(q), false);
        }
        // Off from tick 125 to 187 of 500: a plan that is switched while matches run must leave no
        // stale view behind.
        if (tick == ticks / 4)
            engine.plans()[3]->enabled = false;
        if (tick == ticks * 3 / 8)
            engine.plans()[3]->enabled = true;
        // From tick 250 to 312 of 500 the fifth book is missing from the server's list while its
        // quotes keep coming.
        if (tick == ticks / 2)
            StoreFixture(store).serverBooks = {QStringLiteral("皇冠"), QStringLiteral("澳门"), QStringLiteral("沙巴"),
                                               QStringLiteral("利记")};
        if (tick == ticks * 5 / 8)
            StoreFixture(store).serverBooks.clear();
    }
};

QByteArray bytesOf(const QString& path)
{
    QFile f(path);
    // The marker makes a file that only one run has written show up as a difference.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

TEST(EveningReplay, ViewsKeptAcrossTicksWriteWhatFreshViewsWrite)
{
    // Set before the first local time is worked out; tzset() makes the C library take up the new
    // zone.
    qputenv("TZ", "Europe/London");
    tzset();
    QTemporaryDir out;
    ASSERT_TRUE(out.isValid());
    // The clock starts 50 minutes before the change of time, so only a replay longer than that,
    // such as 80 minutes, runs across it. At least 4 minutes are needed: ticks / 80 is used as a
    // divisor.
    const int minutes = qEnvironmentVariableIsSet("GUANLAN_REPLAY_MINUTES")
        ? qEnvironmentVariableIntValue("GUANLAN_REPLAY_MINUTES")
        : 25;
    Evening kept(false, minutes), fresh(true, minutes);
    // One after the other, since both set the clock of the whole process.
    kept.run(out.filePath("kept"));
    fresh.run(out.filePath("fresh"));
    // Guards against a comparison of two empty evenings, which would agree without showing
    // anything.
    EXPECT_GT(kept.betsPlaced, 100u);
    EXPECT_GT(kept.samples, 1000u);
    for (const char* name : {"plans.json", "bets.json", "tracks.json", "samples.json", "results.json", "log.txt"}) {
        const QByteArray a = bytesOf(out.filePath(QStringLiteral("kept/") + name));
        const QByteArray b = bytesOf(out.filePath(QStringLiteral("fresh/") + name));
        // Compared as a plain truth value, so a failure prints the sizes and not the whole files.
        EXPECT_TRUE(a == b) << name << ": " << a.size() << " and " << b.size() << " bytes";
    }
    const QByteArray keep = qgetenv("GUANLAN_REPLAY_OUT");
    if (!keep.isEmpty()) {
        const QString dst = QString::fromLocal8Bit(keep);
        // Deletes the folder with everything in it, so the variable should name one used for
        // nothing else.
        QDir(dst).removeRecursively();
        QDir().mkpath(dst);
        for (const QString& name : QDir(out.filePath("kept")).entryList(QDir::Files))
            QFile::copy(out.filePath("kept/" + name), dst + "/" + name);
    }
}

} // namespace
