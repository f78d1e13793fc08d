#pragma once
#include "archive.h"
#include "core/json.h"
#include "dice.h"
#include "pricing.h"
#include "switches.h"

#include <QHash>
#include <QString>
#include <array>
#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace standin {

struct BookInfo {
    QString code;
    QString name;
};

// A result as /api/settle reports it.
struct MatchResult {
    qint64 kick = 0; // seconds
    int s = 0;       // 0 not started, 1-4 phases, -1 finished, -100 postponed or cancelled
    int h = 0, a = 0;
    int hh = -1, ha = -1; // -1 until half time
};

// The live demo: fixtures across the betting day, 13 bookmakers with their margins, lags and
// alternative lines, Poisson fair prices, live matches with goals, cards, statistics and
// suspensions, results and rotation. Every change leaves through `publish` as a feed record.
class DemoSim {
public:
    enum Mk { AH, OU, X12, HH, AH_HT, OU_HT, X12_HT, MkCount };

    DemoSim(const Archive& archive, Switches& switches, uint64_t seed, int matches, double speed);

    std::function<void(const Json&)> publish;
    std::function<void(const Json&)> alert;
    std::function<void(const std::string&)> forgetMatch; // drop what is left of a match from the book

    // Builds the fixtures and simulates the hours before `nowMs` quickly.
    void start(qint64 nowMs, double prerollHours);
    // Advances the simulation to nowMs.
    void tick(qint64 nowMs);

    std::vector<BookInfo> books() const;
    std::optional<MatchResult> result(const QString& m, qint64 kick) const;
    std::vector<std::pair<qint64, QString>> lotteryMatches() const;
    // Scripted single events (POST /_ctl/event): "goal", "red", "susp", "line", "arb", "end".
    bool event(const Json& body, QString* error);
    // Small real price moves, for bursts (the load switch feed.rate is the feed hub's).
    void filler(int n);
    // Reacts to a switch that was just set (actions such as susp.match or score.takeBack).
    void onSwitch(const QString& name);
    Json stateJson() const;
    int liveCount() const;
    int fixtureCount() const { return int(fixtures_.size()); }
    qint64 priceRecords() const { return priceRecords_; }

private:
    struct MktState {
        bool quoted = false;
        bool live = false;
        double line = 0;
        std::vector<double> prices;
        std::vector<double> offsets;             // alternative lines relative to the main line
        std::map<int, std::vector<double>> alts; // published alternative lines, by line * 4
        qint64 nextShiftMs = 0;
        qint64 lastPubMs = 0;
    };
    struct BookIn {
        int profile = 0; // index in the bookmaker table
        double skew = 0, skewTarget = 0, skew3 = 0;
        qint64 nextMs = 0, nextSkewMs = 0;
        qint64 suspUntil = 0;
        bool suspended = false;
        int bias = 0; // quarter steps off the balanced line at the first quote
        std::array<MktState, MkCount> mk;
        int softMk = -1, softIdx = 0;
        double softAmt = 0;
        qint64 softUntil = 0;
    };
    struct TLine {
        int id, side, kind, minute, extra;
        QString text;
    };
    struct Takeback {
        qint64 dueMs;
        int side;
        int entryId;
    };
    enum Flag {
        NoMeta = 1,
        UnknownKick = 2,
        JcOnly = 4,
        LiveOnly = 8,
        Postponed = 16,
        CupET = 32,
        SingleBook = 64,
        NoRotate = 128,
        LateStart = 256
    };
    struct Fixture {
        QString id;
        std::string sid;
        int league = 0;
        int home = 0, away = 0; // club indexes
        qint64 kickMs = 0, startMs = 0;
        double lh = 1.4, la = 1.1, adj[2] = {1, 1};
        int flags = 0;
        bool jc = false, noTech = false, dangerNA = false, live2 = false, noEnd = false, noTitan = false;
        int phase = 0; // 0 pre, 1-4, -1 ended, -100 postponed
        double minute = 0, added1 = 2, added2 = 4;
        qint64 phaseStartMs = 0;
        int g[2] = {0, 0}, htg[2] = {-1, -1}, red[2] = {0, 0}, yel[2] = {0, 0}, cor[2] = {0, 0}, subs[2] = {0, 0};
        double att[2] = {0, 0}, dang[2] = {0, 0}, on[2] = {0, 0}, off[2] = {0, 0}, blk[2] = {0, 0}, fouls[2] = {0, 0},
               offs[2] = {0, 0}, poss = 50;
        std::vector<TLine> tl;
        int nextTl = 1;
        bool tlSent = false;
        QStringList squad[2];
        QStringList booked[2];
        std::vector<Takeback> takebacks;
        std::vector<std::pair<qint64, Json>> delayed;
        qint64 lastScoreMs = 0, lastTechMs = 0, lastDriftMs = 0, lastSteamMs = 0, lastSoftMs = 0;
        qint64 endedMs = 0, matchSuspUntil = 0;
        bool matchSusp = false, pricesGone = false, metaGone = false;
        std::vector<BookIn> books;
    };
    struct Dists {
        pricing::GoalDist ft, ht;
        bool htOpen = false;
        int goals = 0, diff = 0, htGoals = 0, htDiff = 0;
    };

    static const char* mkName(int mk);
    bool bookEnabled(int profile) const;
    bool isTwoWay(int mk) const { return mk == AH || mk == OU || mk == AH_HT || mk == OU_HT; }
    bool isHalf(int mk) const { return mk >= AH_HT; }

    void buildFixtures();
    Fixture makeFixture(int league, int flags, qint64 kickMs);
    int pickLeague(bool jcOnly);
    bool pickClubs(int league, int* home, int* away);
    qint64 todayKick(bool soon);
    qint64 earlyKick();
    qint64 bettingBoundary() const;
    void introduce(Fixture& f);
    void rotate(size_t index);

    Dists dists(const Fixture& f) const;
    double ratePerMin(const Fixture& f, int side) const;
    void reprice(Fixture& f, BookIn& b, const Dists& d, bool force);
    void priceMarket(Fixture& f, BookIn& b, int mk, const Dists& d);
    bool twoWayAt(const Fixture& f, const BookIn& b, int mk, const Dists& d, double line,
                  std::vector<double>* out) const;
    std::vector<double> threeWayAt(const Fixture& f, const BookIn& b, int mk, const Dists& d, double line) const;
    void lineRange(const Fixture& f, int mk, const Dists& d, double* lo, double* hi) const;
    void deleteMarket(Fixture& f, BookIn& b, int mk);
    void deleteAllPrices(Fixture& f);
    void emitPrice(const Fixture& f, const BookIn& b, int mk, bool alt, double line, const std::vector<double>& p);

    void advance(Fixture& f, double dtMin, qint64 dtMs);
    void startMatch(Fixture& f);
    void endMatch(Fixture& f);
    void goal(Fixture& f, int side, int forcedKind = 0);
    void card(Fixture& f, int side, bool straightRed);
    void suspendBooks(Fixture& f, int minS, int maxS);
    void matchSuspend(Fixture& f, int seconds);
    void sendScore(Fixture& f);
    void sendTimeline(Fixture& f);
    void sendTech(Fixture& f);
    void sendMeta(const Fixture& f, const char* source, bool withdraw);
    void sendOpen(const Fixture& f, const BookIn& b);
    int entryMinute(const Fixture& f, int* extra) const;
    Json rec(const Fixture& f, const char* mk, const QString& b, double l, const Json& p) const;
    void out(const Json& r);
    Fixture* findFixture(const QString& id);

    const Archive& archive_;
    Switches& sw_;
    uint64_t seed_;
    int target_;
    double speed_;
    Dice setup_;
    Dice live_;
    std::vector<Fixture> fixtures_;
    QHash<QString, std::vector<MatchResult>> results_;
    QHash<QString, qint64> lottery_; // lottery matches seen in this run: id -> kick-off s
    qint64 now_ = 0;
    qint64 lastTick_ = 0;
    bool preroll_ = false;
    qint64 priceRecords_ = 0;
};

} // namespace standin
