/*
 * Simulates a day of football betting and emits it as a stream of timed records: match data,
 * opening and running prices, suspensions, scores, timelines and statistics. start builds the
 * fixtures, replays the hours before the present in 30-second ticks and leaves the clock at the
 * present; from then on tick drives everything, with filler, onSwitch and event adding to it. A
 * tick advances the play first, then lifts suspensions and reprices, since prices are derived from
 * the goals expected in the time left. The shared clock now_ stamps each record and must be set
 * before a fixture is made or a record built. Records are shaped by rec and leave through out,
 * which hands them to the publish callback.
 */
#include "demo_sim.h"

#include "record_book.h"

#include <QDateTime>
#include <algorithm>
#include <cmath>

namespace standin {

namespace {

// One row per bookmaker. m2 and m3 go into the two-way and three-way price calls, period is the
// mean number of seconds between two repricings, and coverage is the chance that the bookmaker
// quotes a given match. altsMin to altsMax bounds the number of alternative lines, and altsMax may
// not exceed the four offsets in makeFixture. The row index is stored in BookIn::profile, so the
// order of rows matters; row 0 also serves the single-bookmaker matches.
struct BookProfile {
    const char* code;
    const char* name;
    double m2, m3, period, coverage;
    int altsMin, altsMax;
    bool open, bigOnly, hh, ht, hhAll, extra;
};

// The 13 bookmakers of the client's built-in list, in its order, plus the optional extra one.
const BookProfile kBooks[] = {
    {"皇冠", "皇冠", 0.025, 0.05, 3, 1.00, 2, 4, true, false, true, true, true, false},
    {"澳门", "澳门", 0.05, 0.08, 8, 0.90, 1, 1, true, false, false, true, false, false},
    {"沙巴", "沙巴", 0.03, 0.055, 4, 0.95, 2, 3, true, false, true, true, false, false},
    {"马会", "香港马会", 0.08, 0.10, 20, 0.40, 0, 0, false, true, false, false, false, false},
    {"1XBET", "1XBET", 0.035, 0.05, 2, 0.95, 4, 4, false, false, true, true, true, false},
    {"bet365", "bet365", 0.045, 0.06, 5, 0.90, 3, 3, true, false, true, true, false, false},
    {"易胜博", "易胜博", 0.04, 0.06, 6, 0.80, 1, 1, true, false, false, true, false, false},
    {"韦德", "韦德", 0.05, 0.07, 10, 0.70, 1, 1, false, false, false, false, false, false},
    {"利记", "利记", 0.03, 0.05, 5, 0.85, 2, 2, true, false, true, true, false, false},
    {"188BET", "188", 0.035, 0.055, 4, 0.85, 2, 2, false, false, true, true, false, false},
    {"10bet", "10BET", 0.055, 0.08, 12, 0.60, 0, 0, false, false, false, false, false, false},
    {"盈丰", "盈丰", 0.03, 0.05, 6, 0.70, 1, 1, false, false, false, false, false, false},
    {"立博", "立博", 0.06, 0.08, 15, 0.75, 0, 0, true, false, false, false, false, false},
    {"演示网", "演示网（测试）", 0.02, 0.04, 1, 0.30, 0, 0, false, false, false, false, false, true},
};
constexpr int kBookCount = int(std::size(kBooks));
// One minute in milliseconds, the unit of the clock and the kick-off times here.
constexpr qint64 kMin = 60000;

QString code(int profile) { return QString::fromUtf8(kBooks[profile].code); }

Json prices(const std::vector<double>& p)
{
    Json a = Json::array();
    for (double v : p)
        a.push_back(v);
    return a;
}

// Turns a quarter-step line into an integer, so that lines can be map keys without comparing
// doubles: -0.75 becomes -3 and 2.25 becomes 9. Dividing the key by 4.0 gives the line back
// exactly.
int lineKey(double l) { return int(std::lround(l * 4.0)); }

} // namespace

// The names stand in the order of the market constants and are indexed by them, so a new market
// has to be added at the same place in both. mk must lie in 0 to MkCount - 1; there is no check.
const char* DemoSim::mkName(int mk)
{
    static const char* const names[] = {"ah", "ou", "1x2", "hh", "ah_ht", "ou_ht", "1x2_ht"};
    return names[mk];
}

// Two separate dice come from one seed: setup_ draws fixtures, live_ draws play and prices. Draws
// made while a match is played therefore do not shift the fixtures made later. speed_ is a divisor
// in several places, which is why it is held at 0.1 or more.
DemoSim::DemoSim(const Archive& archive, Switches& switches, uint64_t seed, int matches, double speed)
    : archive_(archive), sw_(switches), seed_(seed), target_(std::max(1, matches)), speed_(std::max(0.1, speed)),
      setup_(mixSeed(seed, 0xF1C7)), live_(mixSeed(seed, 0x11FE))
{}

// A bookmaker marked extra counts as present while the books.extra switch is on; the switch is
// read anew at each call.
bool DemoSim::bookEnabled(int profile) const { return !kBooks[profile].extra || sw_.on(QStringLiteral("books.extra")); }

std::vector<BookInfo> DemoSim::books() const
{
    std::vector<BookInfo> out;
    for (int i = 0; i < kBookCount; ++i)
        if (bookEnabled(i))
            out.push_back({code(i), QString::fromUtf8(kBooks[i].name)});
    return out;
}

// The common exit for records. The price counter rises even when no publisher is set, and control
// kinds are left out of it.
void DemoSim::out(const Json& r)
{
    const std::string mk = textField(r, "mk");
    if (!isControlKind(mk))
        ++priceRecords_;
    if (publish)
        publish(r);
}

// Builds a record stamped with now_. An empty p is the sign of withdrawal: a price taken down, a
// suspension lifted or a match removed.
Json DemoSim::rec(const Fixture& f, const char* mk, const QString& b, double l, const Json& p) const
{
    Json r = Json::object();
    r["m"] = f.sid;
    r["mk"] = mk;
    r["b"] = b.toStdString();
    // A whole number above a million is written as an integer, while a betting line such as 2.0
    // stays a floating-point value.
    if (std::fabs(l - std::round(l)) < 1e-9 && std::fabs(l) > 1e6)
        r["l"] = qint64(std::llround(l)); // kick-off seconds stay integers
    else
        r["l"] = l;
    r["p"] = p;
    r["t"] = now_;
    return r;
}

// ---------------------------------------------------------------------------------------------
// Fixtures

qint64 DemoSim::bettingBoundary() const
{
    // The betting day ends at noon local time. At 11:59 this gives 12:00 today; at 12:00 sharp it
    // already gives noon tomorrow.
    const QDateTime now = QDateTime::fromMSecsSinceEpoch(now_);
    QDateTime noon(now.date(), QTime(12, 0));
    if (now >= noon)
        noon = noon.addDays(1);
    return noon.toMSecsSinceEpoch();
}

// Draws a kick-off within the current betting day. Times are drawn evenly and then accepted with a
// weight for the hour, so evenings come out most often; after 50 refusals the earliest time is
// used.
qint64 DemoSim::todayKick(bool soon)
{
    // The division cuts the offset, not the clock time, to whole minutes: a draw of 7.8 minutes
    // gives a kick-off exactly 7 minutes after now_.
    if (soon)
        return now_ + qint64(setup_.uniform(2.5, 14.5) * kMin) / kMin * kMin;
    // Rounding down to a quarter hour below can take off almost 15 minutes, so the 20 minutes here
    // still leave the kick-off at least 5 minutes ahead. Shortly before noon the boundary lies
    // before lo, and the range shrinks to one minute instead of turning negative.
    const qint64 lo = now_ + 20 * kMin, hi = std::max(lo + kMin, bettingBoundary() - 15 * kMin);
    for (int i = 0; i < 50; ++i) {
        const qint64 t = lo + qint64(setup_.uniform() * double(hi - lo));
        const int h = QDateTime::fromMSecsSinceEpoch(t).time().hour();
        // An hour of 20 is accepted at once, 2 with 0.85, 15 with 0.35 and 8 with 0.1.
        const double w = (h >= 19 && h <= 23) ? 1.0 : (h <= 3 ? 0.85 : (h >= 12 ? 0.35 : 0.1));
        if (setup_.chance(w))
            return t / (15 * kMin) * (15 * kMin);
    }
    return lo / (15 * kMin) * (15 * kMin);
}

// Draws a kick-off between half an hour and five days after the betting boundary. The half hour
// keeps the rounding down to 15 minutes from reaching back into the current betting day.
qint64 DemoSim::earlyKick()
{
    const qint64 lo = bettingBoundary() + 30 * kMin;
    const qint64 t = lo + qint64(setup_.uniform() * double(5LL * 86400000 - 30 * kMin));
    return t / (15 * kMin) * (15 * kMin);
}

// Draws leagues evenly and accepts them by weight: 1.0 for big ones, 0.3 for the rest of kind 2,
// otherwise 0.6. League 0 is the answer after 100 refusals. The archive must hold at least one
// league, since the range ends at size - 1.
int DemoSim::pickLeague(bool jcOnly)
{
    const auto& lg = archive_.leagues();
    for (int i = 0; i < 100; ++i) {
        const int li = setup_.range(0, int(lg.size()) - 1);
        if (jcOnly && !lg[size_t(li)].jc)
            continue;
        const double w = lg[size_t(li)].big ? 1.0 : (lg[size_t(li)].kind == 2 ? 0.3 : 0.6);
        if (setup_.chance(w))
            return li;
    }
    return 0;
}

// Collects the clubs that may meet in this league and draws two different ones. On failure it
// returns false and leaves home and away untouched, so the caller's earlier values stay in force.
bool DemoSim::pickClubs(int league, int* home, int* away)
{
    const auto& lg = archive_.leagues()[size_t(league)];
    std::vector<int> pool;
    if (lg.kind == 0 || lg.name == QStringLiteral("世界杯预选赛欧洲区")) {
        pool = archive_.clubsOfLeague(league);
    } else if (lg.name == QStringLiteral("英格兰足总杯")) {
        for (const char* n : {"英格兰超级联赛", "英格兰冠军联赛"})
            for (int c : archive_.clubsOfLeague(archive_.leagueIndex(QString::fromUtf8(n))))
                pool.push_back(c);
    } else if (lg.kind == 1) {
        // Other club cups are filled from the big domestic leagues.
        for (size_t li = 0; li < archive_.leagues().size(); ++li)
            if (archive_.leagues()[li].big && archive_.leagues()[li].kind == 0)
                for (int c : archive_.clubsOfLeague(int(li)))
                    pool.push_back(c);
    } else {
        for (size_t c = 0; c < archive_.clubs().size(); ++c)
            pool.push_back(int(c));
    }
    if (pool.size() < 2)
        return false;
    // Clubs that already have a fixture are avoided in the first 30 draws. The last 10 accept
    // them, so that a small league with more fixtures than free clubs still yields a pair.
    std::vector<int> busy;
    for (const Fixture& f : fixtures_) {
        busy.push_back(f.home);
        busy.push_back(f.away);
    }
    for (int i = 0; i < 40; ++i) {
        const int h = setup_.pick(pool), a = setup_.pick(pool);
        if (h == a)
            continue;
        if (i < 30 && (std::count(busy.begin(), busy.end(), h) || std::count(busy.begin(), busy.end(), a)))
            continue;
        *home = h;
        *away = a;
        return true;
    }
    return false;
}

// Makes a complete fixture without adding it to fixtures_ and without sending a record; the caller
// pushes it and introduce announces it. It looks at fixtures_ for busy clubs and equal ids, so
// fixtures made in a row should be pushed before the next one is made.
DemoSim::Fixture DemoSim::makeFixture(int league, int flags, qint64 kickMs)
{
    Fixture f;
    f.league = league;
    f.flags = flags;
    f.kickMs = kickMs;
    int h = 0, a = 1;
    for (int tries = 0; tries < 20; ++tries) {
        if (!pickClubs(league, &h, &a))
            continue;
        // The id holds the date and the two names, so the same pairing twice on one day would
        // collide. Results, lottery entries and findFixture go by this id, hence the new draw of
        // clubs on a duplicate, up to 20 times.
        const QString id = matchIdOf(kickMs / 1000, archive_.clubs()[size_t(h)].name, archive_.clubs()[size_t(a)].name);
        bool dup = false;
        for (const Fixture& o : fixtures_)
            dup = dup || o.id == id;
        if (!dup)
            break;
    }
    f.home = h;
    f.away = a;
    f.id = matchIdOf(kickMs / 1000, archive_.clubs()[size_t(h)].name, archive_.clubs()[size_t(a)].name);
    f.sid = f.id.toStdString();
    const double sh = archive_.clubs()[size_t(h)].strength, sa = archive_.clubs()[size_t(a)].strength;
    // Expected goals of the home side over 90 minutes, with 0.1 in the exponent as home advantage.
    // For strengths 0.3 apart in favour of the home side and no noise, lh is 1.45 * e^0.4 = 2.16
    // and la is 1.15 * e^-0.3 = 0.85.
    f.lh = 1.45 * std::exp(sh - sa + 0.1 + setup_.normal(0, 0.1));
    f.la = 1.15 * std::exp(sa - sh + setup_.normal(0, 0.1));
    // Possession of the home side in percent: a strength lead of 0.3 gives 62.
    f.poss = std::clamp(50 + 40 * (sh - sa), 30.0, 70.0);
    const League& lg = archive_.leagues()[size_t(league)];
    f.jc = (flags & JcOnly) || (lg.jc && setup_.chance(0.3));
    // The real start lies up to 3 minutes after the announced kick-off, or 25 to 40 minutes with
    // LateStart. tick starts play by startMs, while kickMs stays the time shown in the records.
    f.startMs =
        kickMs + (flags & LateStart ? qint64(setup_.uniform(25, 40) * kMin) : qint64(setup_.uniform(0, 3) * kMin));
    f.added1 = setup_.uniform(1, 4);
    f.added2 = setup_.uniform(2, 6);
    f.noTech = setup_.chance(0.1);
    f.dangerNA = setup_.chance(0.1);
    f.live2 = setup_.chance(0.1);
    f.squad[0] = archive_.squad(h);
    f.squad[1] = archive_.squad(a);
    // LiveOnly and JcOnly matches keep an empty book list, and the pricing part of tick skips them
    // for that reason.
    if (!(flags & (LiveOnly | JcOnly))) {
        for (int profile = 0; profile < kBookCount; ++profile) {
            const BookProfile& bs = kBooks[profile];
            if ((flags & SingleBook) && profile != 0)
                continue;
            // The extra bookmaker is drawn here whether or not its switch is on. It then sits
            // silently in the fixture, and turning the switch on needs no change to the book list.
            if (!(flags & SingleBook) && (!setup_.chance(bs.coverage) || (bs.bigOnly && !lg.big)))
                continue;
            BookIn b;
            b.profile = profile;
            b.skew = setup_.normal(0, 0.008);
            b.skewTarget = b.skew;
            b.skew3 = setup_.normal(0, 0.006);
            // One bookmaker in ten leans a quarter step up and one in ten a quarter step down;
            // priceMarket applies this when it first sets a line.
            b.bias = setup_.chance(0.2) ? (setup_.chance(0.5) ? 1 : -1) : 0;
            const int alts = setup_.range(bs.altsMin, bs.altsMax);
            static const double kOffsets[] = {0.25, -0.25, 0.5, -0.5};
            for (int mk = 0; mk < MkCount; ++mk) {
                MktState& s = b.mk[size_t(mk)];
                // Full-time handicap, total and 1x2 are quoted by each bookmaker of the match; hh
                // and the half-time markets depend on the profile.
                s.quoted = mk == AH || mk == OU || mk == X12 || (mk == HH && bs.hh) || (isHalf(mk) && bs.ht);
                // The ladder takes the first n offsets, so three alternatives are +0.25, -0.25 and
                // +0.5 from the main line. Half-time ladders have two at the most.
                const int n = mk == AH || mk == OU ? alts : (mk == AH_HT || mk == OU_HT ? std::min(alts, 2) : 0);
                for (int i = 0; i < n; ++i)
                    s.offsets.push_back(kOffsets[i]);
                if (mk == HH && bs.hhAll)
                    s.offsets = {1.0, -1.0};
                // start builds its fixtures with now_ at the present and then turns the clock
                // back, so for those this moment lies after the pre-roll and their ladders stay
                // put during the replay.
                s.nextShiftMs = now_ + qint64(setup_.uniform(5, 30) * kMin);
            }
            f.books.push_back(b);
        }
    }
    return f;
}

// Announces or withdraws a match for one source. An unknown kick-off is sent as 0 and a league
// index of -1 as an empty name. The line field is overwritten after rec so that it is an integer
// even when it is 0.
void DemoSim::sendMeta(const Fixture& f, const char* source, bool withdraw)
{
    const qint64 kickS = (f.flags & UnknownKick) ? 0 : f.kickMs / 1000;
    Json r = rec(f, "meta", QString::fromLatin1(source), 0, withdraw ? Json::array() : Json::array({1}));
    r["l"] = kickS;
    r["i"] = (f.league >= 0 ? archive_.leagues()[size_t(f.league)].name : QString()).toStdString();
    out(r);
}

// Uses its own dice, seeded from the match id and the bookmaker. Sending the record again repeats
// the same draws and takes nothing from the other two streams, so the result differs only as far
// as the match's expected goals or the switches have changed.
void DemoSim::sendOpen(const Fixture& f, const BookIn& b)
{
    // The market as it opened: the fair model of that moment (which has drifted since, so the
    // opening line sits 0-3 quarter steps off today's), at its own balanced lines.
    Dice d(mixSeed(seed_, qHash(f.id) ^ uint64_t(b.profile) << 32));
    // The drift works on both sides in opposite directions: 0.1 multiplies the home goals by 1.105
    // and the away goals by 0.905.
    const double drift = d.normal(0, 0.12);
    const double lh = f.lh * std::exp(drift + d.normal(0, 0.03)), la = f.la * std::exp(-drift + d.normal(0, 0.03));
    const auto ft = pricing::goalDist(lh, la);
    // The first half gets 45 percent of the goals, which agrees with the factor 0.9 for first-half
    // minutes in dists.
    const auto ht = pricing::goalDist(lh * 0.45, la * 0.45);
    const BookProfile& bs = kBooks[b.profile];
    std::vector<double> p;
    // Appends one group of line and two prices. The record has six groups of three: handicap,
    // total and a group of zeros for full time, then the same for half time, 18 numbers in all.
    auto triple = [&](bool handicap, const pricing::GoalDist& g, double lo, double hi) {
        const double line = handicap ? pricing::balancedHandicap(g, 0, lo, hi) : pricing::balancedTotal(g, 0, lo, hi);
        double f1 = 0, f2 = 0;
        if (handicap)
            pricing::fairHandicap(g, 0, line, &f1, &f2);
        else
            pricing::fairTotal(g, 0, line, &f1, &f2);
        const auto bp = pricing::bookTwoWay(f1, f2, bs.m2, d.normal(0, 0.006));
        p.insert(p.end(), {line, bp[0], bp[1]});
    };
    triple(true, ft, -3.5, 3.5);
    triple(false, ft, 0.5, 8.5);
    p.insert(p.end(), {0, 0, 0});
    triple(true, ht, -2, 2);
    triple(false, ht, 0.5, 4.5);
    p.insert(p.end(), {0, 0, 0});
    // Index 1 is the first price of the full-time handicap.
    if (sw_.on(QStringLiteral("open.zero")))
        p[1] = 0;
    // Cutting to 15 numbers drops the last group, which holds zeros, so the record gets shorter
    // but loses no price.
    if (sw_.on(QStringLiteral("open.short")))
        p.resize(15);
    out(rec(f, "open", code(b.profile), 0, prices(p)));
}

// Announces a new fixture and sets its timers to now_. It has to run before the fixture is ticked:
// the match record goes out ahead of the opening prices, and nextMs = now_ makes the next tick
// price the books that are open for it.
void DemoSim::introduce(Fixture& f)
{
    f.lastDriftMs = f.lastSteamMs = f.lastSoftMs = now_;
    // A match without a known kick-off still gets its lottery record below but no entry in the
    // list behind lotteryMatches.
    if (f.jc && !(f.flags & UnknownKick))
        lottery_.insert(f.id, f.kickMs / 1000);
    if (f.flags & LiveOnly)
        sendMeta(f, "titan", false);
    else if (!(f.flags & (NoMeta | JcOnly)))
        sendMeta(f, "main", false);
    if (f.jc)
        sendMeta(f, "jc", false);
    for (BookIn& b : f.books) {
        b.nextMs = now_;
        if (kBooks[b.profile].open && bookEnabled(b.profile))
            sendOpen(f, b);
    }
}

// Fills fixtures_ with matches in many stages of play. The counts are written for 120 matches and
// scaled, so n(40) is 20 for a target of 60. Small targets still get play: one second-half match
// from a target of 2 and one first-half match from 4. The unusual cases need a target of at least
// 60.
void DemoSim::buildFixtures()
{
    const double k = target_ / 120.0;
    const bool specials = target_ >= 60;
    auto n = [&](double base) { return int(std::lround(base * k)); };
    auto inPlayStart = [&](double minute, double added1) {
        // Real time since the start, for a match now at `minute` of play.
        double playMin = minute;
        if (minute > 45 + added1 || minute < 0)
            playMin = minute + 15; // half-time break
        return now_ - qint64(playMin / speed_ * kMin);
    };
    // Adds matches that will stand at a minute between lo and hi at the present. Nothing is played
    // here; the start is put far enough into the past for start to play the match up to that
    // minute.
    auto addLive = [&](int count, double lo, double hi, int flags, int league) {
        for (int i = 0; i < count; ++i) {
            Fixture f = makeFixture(league >= 0 ? league : pickLeague(false), flags, now_);
            const double minute = setup_.uniform(lo, hi);
            // Without at least 2.5 minutes of added time a match at 45.9 could already have gone
            // into the break. The same holds for the end of the match below: 89.5 with 3 added
            // minutes is still in play.
            if (minute > 45 && minute < 46)
                f.added1 = std::max(f.added1, 2.5);
            if (minute >= 85)
                f.added2 = std::max(f.added2, 3.0);
            double playMin = minute;
            // Example: minute 60 with 3 added minutes gives 45 + 3 + 15 + 15 = 78 minutes since
            // the start, or 39 minutes of real time at speed 2.
            if (minute >= 46) // second half: the first half with its added time and the break lie behind
                playMin = 45 + f.added1 + 15 + (minute - 45);
            f.startMs = now_ - qint64(playMin / speed_ * kMin);
            f.kickMs = f.startMs - qint64(setup_.uniform(0, 1) * kMin);
            // The id was made for a kick-off at now_. The real one is earlier and may fall on the
            // day before, so id and sid are made again.
            f.id = matchIdOf(f.kickMs / 1000, archive_.clubs()[size_t(f.home)].name,
                             archive_.clubs()[size_t(f.away)].name);
            f.sid = f.id.toStdString();
            fixtures_.push_back(std::move(f));
        }
    };
    (void)inPlayStart;
    addLive(std::max(n(6), target_ >= 4 ? 1 : 0), 5, 40, 0, -1);
    addLive(n(2), 45.3, 45.9, 0, -1);
    {
        // At half time: the first half (with added time) ended a few minutes ago.
        for (int i = 0; i < n(3); ++i) {
            Fixture f = makeFixture(pickLeague(false), 0, now_);
            // The break lasts 15 minutes of play time and these matches are 2 to 12 minutes into
            // it. With 2 added minutes and a draw of 5 the match started 52 minutes ago at speed
            // 1.
            f.startMs = now_ - qint64((45 + f.added1 + setup_.uniform(2, 12)) / speed_ * kMin);
            f.kickMs = f.startMs - qint64(setup_.uniform(0, 1) * kMin);
            f.id = matchIdOf(f.kickMs / 1000, archive_.clubs()[size_t(f.home)].name,
                             archive_.clubs()[size_t(f.away)].name);
            f.sid = f.id.toStdString();
            fixtures_.push_back(std::move(f));
        }
    }
    addLive(std::max(n(10), target_ >= 2 ? 1 : 0), 50, 84, 0, -1);
    addLive(n(3), 85, 89.5, 0, -1);
    if (specials) {
        addLive(1, 60, 80, CupET, archive_.leagueIndex(QStringLiteral("英格兰足总杯")));
        addLive(1, 10, 40, LiveOnly, -1);
        addLive(2, 50, 80, LiveOnly, -1);
    }
    // With the special cases present, three fewer ordinary matches are made. The first few of the
    // day kick off within a quarter of an hour, so that a start can be seen soon.
    const int today = n(specials ? 43 : 46);
    for (int i = 0; i < today; ++i)
        fixtures_.push_back(makeFixture(pickLeague(false), 0, todayKick(i < std::max(1, n(4)))));
    for (int i = 0; i < n(40); ++i)
        fixtures_.push_back(makeFixture(pickLeague(false), 0, earlyKick()));
    if (specials) {
        for (int i = 0; i < 2; ++i) {
            Fixture f = makeFixture(pickLeague(false), LateStart, now_ - qint64(setup_.uniform(5, 20) * kMin));
            // The announced kick-off has passed while the real start is still 5 to 20 minutes
            // ahead, so this match stays in phase 0 beyond its kick-off time.
            f.startMs = now_ + qint64(setup_.uniform(5, 20) * kMin);
            fixtures_.push_back(std::move(f));
        }
        fixtures_.push_back(makeFixture(pickLeague(false), UnknownKick, todayKick(false)));
        fixtures_.push_back(makeFixture(pickLeague(false), NoMeta, todayKick(false)));
        for (int i = 0; i < 2; ++i)
            fixtures_.push_back(makeFixture(pickLeague(true), JcOnly, i ? earlyKick() : todayKick(false)));
        for (int i = 0; i < 2; ++i)
            fixtures_.push_back(makeFixture(pickLeague(false), SingleBook, todayKick(false)));
        // tick calls the match off an hour before kick-off, which with these numbers happens 20 to
        // 90 minutes from now.
        fixtures_.push_back(makeFixture(pickLeague(false), Postponed, now_ + qint64(setup_.uniform(80, 150) * kMin)));
        // One match in a league the short-name tables do not know: league "".
        Fixture other = makeFixture(pickLeague(false), 0, todayKick(false));
        // Set after makeFixture, because making the fixture needs a valid league index.
        other.league = -1;
        fixtures_.push_back(std::move(other));
    }
}

// Builds the match day, then replays the last prerollHours so that prices, scores and results have
// a past. It must run before the first tick, since it sets lastTick_.
void DemoSim::start(qint64 nowMs, double prerollHours)
{
    const qint64 realNow = nowMs;
    // Building happens with the clock at the present, because kick-offs and starts are measured
    // from now_; the clock goes back to the start of the pre-roll afterwards.
    now_ = realNow;
    fixtures_.clear();
    buildFixtures();
    // Matches that ended during the pre-roll, for results and history.
    std::vector<Fixture> finished;
    // Matches that are to be over by now started at least 2.4 hours ago. At speed 1 a match takes
    // at most 45 + 4 + 15 + 45 + 6 = 115 minutes, so these end within the replay. They carry
    // NoRotate and are not replaced when they leave.
    if (prerollHours >= 2.5) {
        const int count = std::max(1, int(std::lround(target_ * 0.2)));
        for (int i = 0; i < count; ++i) {
            const qint64 kick = realNow - qint64(setup_.uniform(2.4, prerollHours - 0.1) * 3600000.0 / 1.0);
            Fixture f = makeFixture(pickLeague(false), NoRotate, kick / (15 * kMin) * (15 * kMin));
            f.startMs = f.kickMs + qint64(setup_.uniform(0, 3) * kMin);
            finished.push_back(std::move(f));
        }
    }
    for (Fixture& f : finished)
        fixtures_.push_back(std::move(f));

    const qint64 begin = realNow - qint64(prerollHours * 3600000.0);
    now_ = begin;
    lastTick_ = begin;
    preroll_ = true;
    for (Fixture& f : fixtures_) {
        introduce(f);
        if (f.startMs >= begin || (f.flags & (UnknownKick | JcOnly)))
            continue;
        // Kicked off before the pre-roll: play the match so far without prices.
        const qint64 saved = now_;
        // The clock is set to the start of this one match and moved in 30-second steps until the
        // beginning of the pre-roll, then put back for the next fixture. Records sent here carry
        // those earlier times. No market is live yet, so goals cause no suspensions of bookmakers.
        now_ = f.startMs;
        startMatch(f);
        while (now_ + 30000 <= begin && f.phase >= 1) {
            now_ += 30000;
            advance(f, 0.5 * speed_, 30000);
        }
        now_ = saved;
    }
    const qint64 step = 30000;
    // The loop stops short of the present, which leaves a last step of 30 seconds or less. That
    // one runs with preroll_ off, so alerts, soft prices and chance suspensions are possible from
    // there on.
    while (now_ + step < realNow)
        tick(now_ + step);
    preroll_ = false;
    tick(realNow);
}

// Removes a fixture and, unless it has NoRotate, appends a new one 4.5 to 5 days ahead. This
// shifts the indexes behind it and can move the whole vector, so pointers and references to
// fixtures must not be kept across the call.
void DemoSim::rotate(size_t index)
{
    Fixture& old = fixtures_[index];
    const bool keep = !(old.flags & NoRotate);
    fixtures_.erase(fixtures_.begin() + qint64(index));
    if (!keep)
        return;
    Fixture f = makeFixture(pickLeague(false), 0,
                            now_ + qint64(setup_.uniform(4.5, 5.0) * 86400000.0) / (15 * kMin) * (15 * kMin));
    introduce(f);
    fixtures_.push_back(std::move(f));
}

// The pointer refers into fixtures_ and is valid until fixtures are added or removed. Returns null
// for an unknown id.
DemoSim::Fixture* DemoSim::findFixture(const QString& id)
{
    for (Fixture& f : fixtures_)
        if (f.id == id)
            return &f;
    return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Prices

double DemoSim::ratePerMin(const Fixture& f, int side) const
{
    // Goals per minute of play. The factors 0.9 and 1.1 for the halves cancel out over 90 minutes,
    // and the last quarter hour is livelier. With lh 1.8 and no adjustment the home rate is 0.018
    // in the first half, 0.022 in the second and 0.0253 after minute 75.
    const double base = (side ? f.la : f.lh) / 90.0 * f.adj[side];
    const bool second = f.phase >= 3;
    return base * (second ? 1.1 : 0.9) * (f.minute > 75 ? 1.15 : 1.0);
}

DemoSim::Dists DemoSim::dists(const Fixture& f) const
{
    // h1 and h2 are the minutes left in each half, with half of the added time counted in. The
    // lower limits keep the expected goals above zero when a half runs past that estimate.
    double h1 = 45, h2 = 45;
    if (f.phase == 1) {
        h1 = std::max(0.4, 45 + f.added1 * 0.5 - f.minute);
    } else if (f.phase == 2) {
        h1 = 0;
    } else if (f.phase == 3) {
        h1 = 0;
        h2 = std::max(0.3, 90 + f.added2 * 0.5 - f.minute);
    } else if (f.phase == 4) {
        h1 = 0;
        h2 = 0.3;
    }
    const double rh = f.lh / 90.0 * f.adj[0], ra = f.la / 90.0 * f.adj[1];
    Dists d;
    // The distributions cover goals still to come, not the final score; goals and diff carry the
    // score so far. In minute 70 with 4 added minutes h2 is 22, so lh 1.8 gives 0.02 * 1.1 * 22 =
    // 0.484 home goals.
    d.ft = pricing::goalDist(rh * (0.9 * h1 + 1.1 * h2), ra * (0.9 * h1 + 1.1 * h2));
    d.htOpen = f.phase <= 1;
    d.ht = pricing::goalDist(rh * 0.9 * std::max(h1, 0.3), ra * 0.9 * std::max(h1, 0.3));
    d.goals = f.g[0] + f.g[1];
    d.diff = f.g[0] - f.g[1];
    // Once the first half is over the half-time markets are closed through htOpen, and the zeros
    // here stand in for a score that is no longer used.
    d.htGoals = f.phase <= 1 ? d.goals : 0;
    d.htDiff = f.phase <= 1 ? d.diff : 0;
    return d;
}

void DemoSim::lineRange(const Fixture& f, int mk, const Dists& d, double* lo, double* hi) const
{
    (void)f;
    switch (mk) {
    case AH:
        *lo = -3.5;
        *hi = 3.5;
        break;
    case AH_HT:
        *lo = -2;
        *hi = 2;
        break;
    // A total must lie above the goals already scored: after two goals the range is 2.5 to 8.5,
    // after five it is 5.5 to 9.5.
    case OU:
        *lo = std::max(0.5, d.goals + 0.5);
        *hi = std::max(8.5, d.goals + 4.5);
        break;
    case OU_HT:
        *lo = std::max(0.5, d.htGoals + 0.5);
        *hi = d.htGoals + 4.5;
        break;
    case HH:
        *lo = -3;
        *hi = 3;
        break;
    default: *lo = 0; *hi = 0;
    }
}

bool DemoSim::twoWayAt(const Fixture& f, const BookIn& b, int mk, const Dists& d, double line,
                       std::vector<double>* outP) const
{
    (void)f;
    // Handicaps are priced on the rest of the match from a score of 0, so an earlier goal does not
    // count towards them. Totals do count the goals so far.
    const pricing::GoalDist& g = isHalf(mk) ? d.ht : d.ft;
    double f1 = 0, f2 = 0;
    bool ok;
    if (mk == AH || mk == AH_HT)
        ok = pricing::fairHandicap(g, 0, line, &f1, &f2);
    else
        ok = pricing::fairTotal(g, mk == OU ? d.goals : d.htGoals, line, &f1, &f2);
    const BookProfile& bs = kBooks[b.profile];
    auto p = pricing::bookTwoWay(f1, f2, bs.m2 + (isHalf(mk) ? 0.01 : 0), b.skew);
    std::vector<double> v{p[0], p[1]};
    // A soft price raises one side above the model until softUntil. The index test is needed
    // because a two-way market has no third price.
    if (b.softMk == mk && now_ < b.softUntil && b.softIdx < 2)
        v[size_t(b.softIdx)] = pricing::floorPrice(v[size_t(b.softIdx)] + b.softAmt);
    *outP = v;
    return ok;
}

// Unlike the handicap, these markets take the current goal difference into account. The line
// shifts the result for hh and is 0 for 1x2; hh and half-time 1x2 carry one point more in the
// margin argument than full-time 1x2.
std::vector<double> DemoSim::threeWayAt(const Fixture& f, const BookIn& b, int mk, const Dists& d, double line) const
{
    (void)f;
    std::array<double, 3> probs;
    if (mk == X12_HT)
        probs = pricing::threeWay(d.ht, d.htDiff, 0);
    else
        probs = pricing::threeWay(d.ft, d.diff, mk == HH ? line : 0);
    const BookProfile& bs = kBooks[b.profile];
    const auto p = pricing::bookThreeWay(probs, bs.m3 + (mk == X12 ? 0 : 0.01), b.skew3);
    std::vector<double> v{p[0], p[1], p[2]};
    if (b.softMk == mk && now_ < b.softUntil)
        v[size_t(b.softIdx)] = pricing::floorPrice(v[size_t(b.softIdx)] + b.softAmt);
    return v;
}

// Alternative lines go under the market's name with "_all" added. An empty p takes the line down.
void DemoSim::emitPrice(const Fixture& f, const BookIn& b, int mk, bool alt, double line, const std::vector<double>& p)
{
    std::string name = mkName(mk);
    if (alt)
        name += "_all";
    out(rec(f, name.c_str(), code(b.profile), line, prices(p)));
}

// Brings one market of one bookmaker up to date: finds the main line, publishes it if it has
// changed enough, raises an alert on a jump and then renews the alternative lines. The state in
// MktState holds what was last published, so later calls compare with what a receiver has seen.
void DemoSim::priceMarket(Fixture& f, BookIn& b, int mk, const Dists& d)
{
    MktState& s = b.mk[size_t(mk)];
    // A market that is not live, be it new or withdrawn earlier, gets a fresh balanced line. A
    // live one starts from its old line and moves when its price leaves the band.
    const bool first = !s.live;
    const double oldLine = s.line;
    const std::vector<double> oldP = s.prices;
    double lo = 0, hi = 0;
    lineRange(f, mk, d, &lo, &hi);
    std::vector<double> p;
    double line = s.line;
    if (mk == X12 || mk == X12_HT) {
        line = 0;
        p = threeWayAt(f, b, mk, d, 0);
    } else if (mk == HH) {
        const double bal = pricing::balancedHandicap(d.ft, d.diff, -3.5, 3.5);
        // hh uses whole goals and has no zero line. A balanced handicap of -1.75 or less gives -2,
        // -0.75 still gives -1, and near zero the sign decides, with 0 itself giving -1.
        line = bal <= -0.75 ? (bal <= -1.75 ? -2 : -1) : (bal >= 0.75 ? (bal >= 1.75 ? 2 : 1) : (bal <= 0 ? -1 : 1));
        p = threeWayAt(f, b, mk, d, line);
    } else {
        const bool handicap = mk == AH || mk == AH_HT;
        if (first) {
            const pricing::GoalDist& g = isHalf(mk) ? d.ht : d.ft;
            const double bal = handicap ? pricing::balancedHandicap(g, 0, lo, hi)
                                        : pricing::balancedTotal(g, mk == OU ? d.goals : d.htGoals, lo, hi);
            line = bal + 0.25 * b.bias;
        }
        // Goals push the range up: a total of 2.5 has to become at least 3.5 once the third goal
        // has fallen.
        line = std::clamp(line, lo, hi);
        int prevDir = 0;
        double prevLine = line;
        std::vector<double> prevP;
        // Moves the line in quarter steps until the first price lies between 1.78 and 2.10. A
        // first price of 1.70 turns a handicap of -0.5 into -0.75 and a total of 2.5 into 2.75.
        // The guard bounds the search.
        for (int guard = 0; guard < 24; ++guard) {
            twoWayAt(f, b, mk, d, line, &p);
            const double water = p[0] - 1.0;
            int dir = 0;
            if (water < 0.78)
                dir = handicap ? -1 : 1;
            else if (water > 1.10)
                dir = handicap ? 1 : -1;
            if (dir == 0)
                break;
            // Turning back means that one line is priced too low and its neighbour too high, and
            // without this stop the search would swing between them. With 1.75 on the first and
            // 2.12 on the second the distances to 1.94 are 0.19 and 0.18, so the second stays.
            if (dir == -prevDir) {
                // Neither neighbour is inside the band: keep the one nearer an even book.
                if (std::fabs(prevP[0] - 1.94) < std::fabs(p[0] - 1.94)) {
                    line = prevLine;
                    p = prevP;
                }
                break;
            }
            prevDir = dir;
            prevLine = line;
            prevP = p;
            double next = line + 0.25 * dir;
            // Balanced matches sometimes cross zero in one move: +0.25 straight to -0.25.
            if (handicap && std::fabs(std::fabs(line) - 0.25) < 1e-9 && std::fabs(next) < 1e-9 && live_.chance(0.3))
                next = -line;
            // At the edge of the range the line stays where it is, even with a price outside the
            // band.
            if (next < lo - 1e-9 || next > hi + 1e-9)
                break;
            line = next;
        }
    }
    s.line = line;
    // Bookmakers do not chase every hundredth: small moves wait until they have stood a while.
    auto moved = [&](const std::vector<double>& a, const std::vector<double>& b) {
        if (a.size() != b.size())
            return true;
        // Moves are scaled to a price of 2.00, so long odds need a larger step: 3.00 to 3.03
        // counts as 0.02. That goes out once the last publication is 30 seconds old, 0.025 goes
        // out at once and 0.01 after two minutes. The limits sit just below these values to allow
        // for rounding.
        double m = 0; // relative to a price of 2.00
        for (size_t i = 0; i < a.size(); ++i)
            m = std::max(m, std::fabs(a[i] - b[i]) * 2.0 / std::max(1.01, b[i]));
        const qint64 stood = now_ - s.lastPubMs;
        return m >= 0.0249 || (m >= 0.0149 && stood >= 30000) || (m >= 0.0099 && stood >= 120000);
    };
    const bool lineMoved = std::fabs(oldLine - line) > 1e-9;
    // A move that is too small is dropped and the published prices stay in the state. Later moves
    // are measured from there, so slow drift adds up until it is large enough to be sent.
    if (!first && !lineMoved && !moved(p, oldP))
        p = oldP;
    if (first || lineMoved || oldP != p) {
        s.lastPubMs = now_;
        s.prices = p;
        s.live = true;
        emitPrice(f, b, mk, false, line, p);
        if (!first && alert && !preroll_) {
            // Lines are compared in quarter steps: -0.5 to -1.0 is two steps and raises a "line"
            // alert. A price jump of 0.10 counts on an unchanged line; a single line step raises
            // none, as its prices are not comparable.
            const int steps = int(std::lround(std::fabs(line - oldLine) * 4));
            double move = 0;
            for (size_t i = 0; i < p.size() && i < oldP.size(); ++i)
                move = std::max(move, std::fabs(p[i] - oldP[i]));
            if (steps >= 2 || (steps == 0 && move >= 0.10)) {
                Json a = Json::object();
                a["t"] = now_;
                a["k"] = steps >= 2 ? "line" : "water";
                a["m"] = f.sid;
                a["mk"] = mkName(mk);
                a["b"] = code(b.profile).toStdString();
                a["ob"] = "";
                a["l"] = line;
                a["ol"] = oldLine;
                a["o"] = oldP.empty() ? 0.0 : oldP[0];
                a["n"] = p.empty() ? 0.0 : p[0];
                a["oll"] = 0;
                alert(a);
            }
        }
    }

    // Alternative lines: the ladder around the main line. A main-line move shifts the whole
    // ladder in the same batch; now and then one far line moves to the other end.
    if (s.offsets.empty() || mk == X12 || mk == X12_HT)
        return;
    const bool burst = sw_.on(QStringLiteral("altSwitch.burst"));
    if (now_ >= s.nextShiftMs && !first && mk != HH) {
        double maxPos = 0, minNeg = 0;
        for (double o : s.offsets) {
            maxPos = std::max(maxPos, o);
            minNeg = std::min(minNeg, o);
        }
        // Decides whether the lowest offset goes to the top of the ladder or the highest to the
        // bottom, keeping the top at 1.0 or below. From {0.25, -0.25} the lower one becomes 0.5;
        // from {0.25, 0.5} a coin decides whether 0.5 goes back to -0.25.
        const bool fromNeg =
            maxPos < 1.0 - 1e-9 && (minNeg < 0 || live_.chance(0.5)) && (maxPos < 0.75 || live_.chance(0.5));
        // With no negative offset minNeg is 0 and is not found, so this round changes nothing and
        // just sets the next time.
        auto it = std::find(s.offsets.begin(), s.offsets.end(), fromNeg ? minNeg : maxPos);
        if (it != s.offsets.end() && !s.offsets.empty()) {
            *it = fromNeg ? maxPos + 0.25 : minNeg - 0.25;
            if (std::fabs(*it) < 1e-9)
                *it = fromNeg ? 0.25 : -0.25;
        }
        // In burst mode the 10 to 30 minutes become 10 to 30 seconds.
        s.nextShiftMs = now_ + qint64((burst ? live_.uniform(10, 30) / 60.0 : live_.uniform(10, 30)) * kMin);
    }
    // The ladder as it should be now, keyed by quarter steps. Lines outside the range are left out
    // and so get withdrawn below if they were published.
    std::map<int, std::vector<double>> want;
    for (double o : s.offsets) {
        const double l = line + o;
        if (l < lo - 1e-9 || l > hi + 1e-9 || std::fabs(o) < 1e-9)
            continue;
        std::vector<double> ap;
        if (mk == HH)
            ap = threeWayAt(f, b, mk, d, l);
        else
            twoWayAt(f, b, mk, d, l, &ap);
        want[lineKey(l)] = ap;
    }
    // Withdrawals go out before the new lines.
    for (auto it = s.alts.begin(); it != s.alts.end();) {
        if (!want.count(it->first)) {
            emitPrice(f, b, mk, true, it->first / 4.0, {});
            it = s.alts.erase(it);
        } else {
            ++it;
        }
    }
    // After a move of the main line any changed price is sent. Otherwise the thresholds of moved
    // apply, and their clock is that of the main line: if the main price has just gone out, an
    // alternative needs the full 0.025.
    for (const auto& [key, ap] : want) {
        auto it = s.alts.find(key);
        if (it == s.alts.end() || (it->second != ap && (lineMoved || moved(ap, it->second)))) {
            emitPrice(f, b, mk, true, key / 4.0, ap);
            s.alts[key] = ap;
        }
    }
}

// Prices the markets a bookmaker quotes. force skips the suspension test and is used when a
// suspension is lifted; it does not bring prices back for an ended match or extra time.
void DemoSim::reprice(Fixture& f, BookIn& b, const Dists& d, bool force)
{
    // A bookmaker switched off takes its prices down here. deleteMarket sends nothing for markets
    // that are not live, so repeating this is quiet.
    if (!bookEnabled(b.profile)) {
        for (int mk = 0; mk < MkCount; ++mk)
            deleteMarket(f, b, mk);
        return;
    }
    if ((b.suspended || f.matchSusp) && !force)
        return;
    if (f.pricesGone || f.phase < 0 || f.phase == 4)
        return;
    for (int mk = 0; mk < MkCount; ++mk) {
        if (!b.mk[size_t(mk)].quoted)
            continue;
        if (isHalf(mk) && !d.htOpen)
            continue;
        priceMarket(f, b, mk, d);
    }
}

// Withdraws the main line and the ladder. Calling it twice is harmless, as the second call finds
// nothing published. The offsets stay, and with live cleared the next priceMarket starts from a
// fresh line.
void DemoSim::deleteMarket(Fixture& f, BookIn& b, int mk)
{
    MktState& s = b.mk[size_t(mk)];
    if (s.live)
        emitPrice(f, b, mk, false, s.line, {});
    for (const auto& [key, p] : s.alts)
        emitPrice(f, b, mk, true, key / 4.0, {});
    s.alts.clear();
    s.live = false;
    s.prices.clear();
}

// Takes a match off the market. Open suspensions are lifted here because tick skips a fixture with
// pricesGone set and would not lift them later.
void DemoSim::deleteAllPrices(Fixture& f)
{
    for (BookIn& b : f.books) {
        for (int mk = 0; mk < MkCount; ++mk)
            deleteMarket(f, b, mk);
        if (b.suspended) {
            Json r = rec(f, "susp", code(b.profile), 0, Json::array());
            out(r);
            b.suspended = false;
        }
    }
    if (f.matchSusp) {
        out(rec(f, "susp", QStringLiteral("titan"), 0, Json::array()));
        f.matchSusp = false;
    }
    f.pricesGone = true;
}

// ---------------------------------------------------------------------------------------------
// Live state

int DemoSim::entryMinute(const Fixture& f, int* extra) const
{
    *extra = 0;
    // The running minute counted from 1, with added time split off. At 46.4 the first half gives
    // 45 with extra 2, while the same minute in the second half gives 47.
    const int m = int(std::floor(f.minute)) + 1;
    if (f.phase == 1 && m > 45) {
        *extra = m - 45;
        return 45;
    }
    if (f.phase == 3 && m > 90) {
        *extra = m - 90;
        return 90;
    }
    if (f.phase == 2)
        return 45;
    return std::max(1, m);
}

// Sends the whole state of the match: goals, phase, red cards, yellow cards and corners, in pairs
// of home and away after the phase. The line field is the minute rounded to a tenth.
void DemoSim::sendScore(Fixture& f)
{
    const Json p = Json::array({f.g[0], f.g[1], f.phase, f.red[0], f.red[1], f.yel[0], f.yel[1], f.cor[0], f.cor[1]});
    const double l = std::round(f.minute * 10.0) / 10.0;
    // Set before the early returns below, so that a match with its records held back does not try
    // again at each tick.
    f.lastScoreMs = now_;
    if (f.noEnd && (f.minute >= 90 || f.phase < 0))
        return; // this match's score records stop at 90' and it never ends
    // The flag and the switch must both be set, so turning the switch off brings the match back to
    // its first source. The end of a match is an empty record on live2, whereas titan gets a full
    // one with phase -1.
    if (f.noTitan && sw_.on(QStringLiteral("score.noTitan"))) {
        out(rec(f, "score", QStringLiteral("live2"), l, f.phase < 0 ? Json::array() : p));
        return;
    }
    out(rec(f, "score", QStringLiteral("titan"), l, p));
    if (f.live2) {
        Json copy = rec(f, "score", QStringLiteral("live2"), l, f.phase < 0 ? Json::array() : p);
        // The copy keeps its original time stamp and is sent by tick 2 to 5 seconds later.
        f.delayed.emplace_back(now_ + qint64(live_.uniform(2, 5) * 1000), copy);
    }
    f.lastScoreMs = now_;
}

// Sends the complete timeline each time, one entry per row as side|kind|minute|extra|text, with
// the number of entries in p. Receivers can replace what they hold, which makes a cancelled goal
// disappear.
void DemoSim::sendTimeline(Fixture& f)
{
    std::vector<TLine> sorted = f.tl;
    // Sorting a copy leaves f.tl in order of occurrence; the stable sort keeps that order for
    // entries of the same minute.
    std::stable_sort(sorted.begin(), sorted.end(), [](const TLine& a, const TLine& b) {
        return a.minute != b.minute ? a.minute < b.minute : a.extra < b.extra;
    });
    QStringList lines;
    for (const TLine& e : sorted)
        lines << QStringLiteral("%1|%2|%3|%4|%5").arg(e.side).arg(e.kind).arg(e.minute).arg(e.extra).arg(e.text);
    // An empty timeline is sent once after a filled one, so that taking back the single entry
    // reaches the receiver.
    if (lines.isEmpty() && !f.tlSent)
        return;
    Json r =
        rec(f, "ev", QStringLiteral("titan"), 0, lines.isEmpty() ? Json::array() : Json::array({int(lines.size())}));
    r["i"] = lines.join(QLatin1Char('\n')).toStdString();
    out(r);
    f.tlSent = !lines.isEmpty();
}

// Sends 24 numbers in pairs of home and away. The running values grow by fractions and are cut to
// whole numbers just for the record.
void DemoSim::sendTech(Fixture& f)
{
    if (f.noTech)
        return;
    auto i = [](double v) { return int(std::floor(v)); };
    const int possH = int(std::lround(std::clamp(f.poss, 20.0, 80.0)));
    std::vector<int> v;
    v.insert(v.end(), {possH, 100 - possH});
    v.insert(v.end(), {i(f.att[0]), i(f.att[1])});
    // Dangerous attacks may not exceed attacks; -1 marks a match where the number is not
    // available.
    v.insert(
        v.end(),
        {f.dangerNA ? -1 : std::min(i(f.dang[0]), i(f.att[0])), f.dangerNA ? -1 : std::min(i(f.dang[1]), i(f.att[1]))});
    const int on[2] = {i(f.on[0]), i(f.on[1])}, off[2] = {i(f.off[0]), i(f.off[1])},
              blk[2] = {i(f.blk[0]), i(f.blk[1])};
    // Total shots are summed from the rounded parts, so the record adds up.
    v.insert(v.end(), {on[0] + off[0] + blk[0], on[1] + off[1] + blk[1]});
    v.insert(v.end(), {on[0], on[1], off[0], off[1], blk[0], blk[1]});
    v.insert(v.end(), {f.cor[0], f.cor[1], i(f.fouls[0]), i(f.fouls[1]), i(f.offs[0]), i(f.offs[1])});
    v.insert(v.end(), {f.yel[0], f.yel[1], f.red[0], f.red[1]});
    // 23 numbers cut the last pair in half, leaving out the red cards of the away side.
    if (sw_.on(QStringLiteral("tech.short")))
        v.resize(23);
    Json p = Json::array();
    for (int x : v)
        p.push_back(x);
    out(rec(f, "tech", QStringLiteral("titan"), 0, p));
    f.lastTechMs = now_;
}

// Suspends the bookmakers with at least one live market. The record goes out when the state
// changes; for one already suspended only the end time is drawn anew. tick lifts the suspension.
void DemoSim::suspendBooks(Fixture& f, int minS, int maxS)
{
    if (preroll_ && f.books.empty())
        return;
    for (BookIn& b : f.books) {
        if (!bookEnabled(b.profile) || f.pricesGone)
            continue;
        bool any = false;
        for (const MktState& s : b.mk)
            any = any || s.live;
        if (!any)
            continue;
        if (!b.suspended) {
            Json r = rec(f, "susp", code(b.profile), 0, Json::array({1}));
            r["i"] = "book";
            out(r);
        }
        b.suspended = true;
        b.suspUntil = now_ + qint64(live_.uniform(minS, maxS) * 1000);
    }
}

// Suspends the match as a whole. A second call can lengthen the suspension but not shorten it.
void DemoSim::matchSuspend(Fixture& f, int seconds)
{
    if (f.books.empty() || f.pricesGone)
        return;
    if (!f.matchSusp) {
        Json r = rec(f, "susp", QStringLiteral("titan"), 0, Json::array({1}));
        r["i"] = "match";
        out(r);
    }
    f.matchSusp = true;
    f.matchSuspUntil = std::max(f.matchSuspUntil, now_ + qint64(seconds) * 1000);
}

// now_ must be the time of the start; the end of the break is later measured from phaseStartMs in
// the same way.
void DemoSim::startMatch(Fixture& f)
{
    f.phase = 1;
    f.minute = 0;
    f.phaseStartMs = now_;
    sendScore(f);
    sendTech(f);
}

// Scores for side and sends what follows from it: score, timeline, statistics, then suspensions. A
// forcedKind of 0 draws the kind: 85 percent 1, 11 percent 7 and 4 percent 8. The names come from
// squad indexes 0 to 10.
void DemoSim::goal(Fixture& f, int side, int forcedKind)
{
    const double r = live_.uniform();
    const int kind = forcedKind ? forcedKind : (r < 0.85 ? 1 : (r < 0.96 ? 7 : 8));
    f.g[side]++;
    int extra = 0;
    const int minute = entryMinute(f, &extra);
    QString text;
    if (kind == 8) {
        // For kind 8 the name comes from the other team, while the goal still counts for side and
        // adds no shot on target.
        text = f.squad[1 - side][live_.range(0, 10)];
    } else {
        text = f.squad[side][live_.range(1, 10)];
        if (kind == 1 && live_.chance(0.5)) {
            QString helper;
            // Draws again until the helper is someone else, which needs at least two different
            // names at indexes 1 to 10.
            do
                helper = f.squad[side][live_.range(1, 10)];
            while (helper == text);
            text += QStringLiteral("(助攻:%1)").arg(helper);
        }
        f.on[side] += 1;
    }
    const int id = f.nextTl++;
    f.tl.push_back({id, side, kind, minute, extra, text});
    // Game state: the leading side sits back a little.
    const int lead = f.g[0] > f.g[1] ? 0 : (f.g[1] > f.g[0] ? 1 : -1);
    if (lead >= 0) {
        // After 1-0 the home rate is multiplied by 0.93 and the away rate by 1.07. Further goals
        // multiply again, within the limits 0.6 and 1.6.
        f.adj[lead] = std::max(0.6, f.adj[lead] * 0.93);
        f.adj[1 - lead] = std::min(1.6, f.adj[1 - lead] * 1.07);
    }
    sendScore(f);
    sendTimeline(f);
    sendTech(f);
    suspendBooks(f, 20, 90);
    if (kind == 7 && live_.chance(0.3))
        matchSuspend(f, live_.range(20, 60));
    // Three goals in a hundred are cancelled 1 to 3 minutes of play later. The entry id is stored
    // because positions in the timeline can change until then; advance does the cancelling.
    if (live_.chance(0.03))
        f.takebacks.push_back({now_ + qint64(live_.uniform(1, 3) / speed_ * kMin), side, id});
}

// Kind 2 is a straight red card, 3 a yellow and 9 a second yellow. The last needs a player already
// booked, takes him off that list and counts as both a yellow and a red.
void DemoSim::card(Fixture& f, int side, bool straightRed)
{
    int extra = 0;
    const int minute = entryMinute(f, &extra);
    int kind = 3;
    QString name = f.squad[side][live_.range(0, 10)];
    if (straightRed) {
        kind = 2;
        f.red[side]++;
    } else if (!f.booked[side].isEmpty() && live_.chance(0.03)) {
        kind = 9;
        name = f.booked[side].at(live_.range(0, int(f.booked[side].size()) - 1));
        f.booked[side].removeAll(name);
        f.yel[side]++;
        f.red[side]++;
    } else {
        f.yel[side]++;
        f.booked[side].append(name);
    }
    f.tl.push_back({f.nextTl++, side, kind, minute, extra, name});
    if (kind != 3) {
        // A side with a man sent off scores at three quarters of its rate and the other at 1.15
        // times its own, within 0.5 and 1.7. The next repricing picks this up through dists.
        f.adj[side] = std::max(0.5, f.adj[side] * 0.75);
        f.adj[1 - side] = std::min(1.7, f.adj[1 - side] * 1.15);
    }
    f.fouls[side] += 1;
    sendScore(f);
    sendTimeline(f);
    sendTech(f);
    if (kind != 3 && live_.chance(0.3))
        matchSuspend(f, live_.range(20, 60));
}

// The phase is set before the score goes out, so that the record carries -1. Prices go at once,
// while the fixture stays for another 30 minutes until tick removes it; the result stays in
// results_ after that.
void DemoSim::endMatch(Fixture& f)
{
    f.phase = -1;
    f.endedMs = now_;
    sendScore(f);
    sendTech(f);
    deleteAllPrices(f);
    MatchResult r;
    r.kick = f.kickMs / 1000;
    r.s = -1;
    r.h = f.g[0];
    r.a = f.g[1];
    r.hh = f.htg[0];
    r.ha = f.htg[1];
    results_[f.id] = {r};
}

void DemoSim::advance(Fixture& f, double dtMin, qint64 dtMs)
{
    (void)dtMs;
    // Draws what happens in dt minutes of play. Each kind of event occurs at most once per side
    // and call, with probability rate times dt, so the rates hold only for short steps.
    auto events = [&](double dt) {
        // Possession shifts corners, attacks and shots: 60 percent gives factors of 1.2 and 0.8.
        const double share = std::clamp(f.poss / 50.0, 0.5, 1.5);
        for (int side = 0; side < 2; ++side) {
            const double w = side == 0 ? share : 2.0 - share;
            if (live_.chance(ratePerMin(f, side) * dt))
                goal(f, side);
            if (live_.chance(1.9 / 90.0 * dt))
                card(f, side, false);
            if (live_.chance(0.06 / 90.0 * dt))
                card(f, side, true);
            if (live_.chance(5.0 / 90.0 * w * dt)) {
                f.cor[side]++;
                sendScore(f);
            }
            // Substitutions start in minute 46 and stop at five per side. Names come on from squad
            // indexes 11 to 19, so a squad must hold at least 20.
            if (f.phase == 3 && f.subs[side] < 5 && f.minute >= 46 && live_.chance(4.5 / 42.0 * dt)) {
                const QString on = f.squad[side][live_.range(11, 19)], offP = f.squad[side][live_.range(1, 10)];
                int extra = 0;
                const int minute = entryMinute(f, &extra);
                const QString text = live_.chance(0.5) ? on + QStringLiteral("↑") + offP + QStringLiteral("↓")
                                                       : on + QStringLiteral("（换下：") + offP + QStringLiteral("）");
                f.tl.push_back({f.nextTl++, side, 11, minute, extra, text});
                f.subs[side]++;
                sendTimeline(f);
            }
            f.att[side] += 1.0 * w * dt;
            f.dang[side] += 0.5 * w * dt;
            if (live_.chance(0.05 * w * dt))
                f.on[side] += 1;
            if (live_.chance(0.06 * w * dt))
                f.off[side] += 1;
            if (live_.chance(0.03 * w * dt))
                f.blk[side] += 1;
            f.fouls[side] += 0.13 * dt;
            f.offs[side] += 0.02 * dt;
        }
        // The square root of dt makes the spread of this random walk depend on the time played and
        // not on the number of steps.
        f.poss = std::clamp(f.poss + live_.normal(0, 0.3) * std::sqrt(dt), 25.0, 75.0);
    };

    // Phases 1 to 4 are first half, break, second half and extra time. A change of phase is
    // handled in the step that crosses the limit, and the minute is set back to 45 or 90 so that
    // added time does not run on into the next phase.
    switch (f.phase) {
    case 1:
        f.minute += dtMin;
        events(dtMin);
        if (f.minute >= 45 + f.added1) {
            f.phase = 2;
            f.minute = 45;
            f.phaseStartMs = now_;
            f.htg[0] = f.g[0];
            f.htg[1] = f.g[1];
            sendScore(f);
            out(rec(f, "stat", QStringLiteral("titan"), 0, Json::array({f.htg[0], f.htg[1]})));
            for (BookIn& b : f.books)
                for (int mk = AH_HT; mk <= X12_HT; ++mk)
                    deleteMarket(f, b, mk);
        }
        break;
    case 2:
        // The break is measured on the clock, as the minute stands still; 15 minutes shrink with
        // the speed.
        if (now_ - f.phaseStartMs >= qint64(15.0 / speed_ * kMin)) {
            f.phase = 3;
            f.minute = 45;
            f.phaseStartMs = now_;
            if (live_.chance(0.3) && f.subs[0] < 5) {
                f.tl.push_back({f.nextTl++, 0, 11, 46, 0,
                                f.squad[0][live_.range(11, 19)] + QStringLiteral("↑") + f.squad[0][live_.range(1, 10)]
                                    + QStringLiteral("↓")});
                f.subs[0]++;
                sendTimeline(f);
            }
            sendScore(f);
        }
        break;
    case 3:
        f.minute += dtMin;
        events(dtMin);
        if (f.minute >= 90 + f.added2) {
            // Only a cup match that is level goes into extra time. Its prices are withdrawn, and
            // reprice quotes nothing in phase 4.
            if ((f.flags & CupET) && f.g[0] == f.g[1]) {
                f.phase = 4;
                f.minute = 90;
                f.phaseStartMs = now_;
                sendScore(f);
                for (BookIn& b : f.books)
                    for (int mk = 0; mk < MkCount; ++mk)
                        deleteMarket(f, b, mk);
            } else {
                endMatch(f);
                return;
            }
        }
        break;
    case 4:
        f.minute += dtMin;
        for (int side = 0; side < 2; ++side)
            if (live_.chance(ratePerMin(f, side) * 0.8 * dtMin))
                goal(f, side);
        // Extra time is played in one piece from 90 to 121 and ends there whatever the score.
        if (f.minute >= 121) {
            endMatch(f);
            return;
        }
        break;
    default: return;
    }
    // Besides the records sent on events, the score is repeated every 30 seconds of clock time, or
    // every 2 seconds when play runs faster than real time.
    const qint64 scoreEvery = speed_ > 1.01 ? 2000 : 30000;
    if (now_ - f.lastScoreMs >= scoreEvery)
        sendScore(f);
    if (now_ - f.lastTechMs >= 60000)
        sendTech(f);
    for (auto it = f.takebacks.begin(); it != f.takebacks.end();) {
        if (now_ < it->dueMs) {
            ++it;
            continue;
        }
        // The goal is looked up by id; if its entry is gone, the request is dropped without
        // touching the score. Requests still waiting when the match ends lapse, since advance is
        // no longer called.
        auto e = std::find_if(f.tl.begin(), f.tl.end(), [&](const TLine& t) { return t.id == it->entryId; });
        if (e != f.tl.end() && f.g[it->side] > 0) {
            f.tl.erase(e);
            f.g[it->side]--;
            sendScore(f);
            sendTimeline(f);
            if (live_.chance(0.3))
                matchSuspend(f, live_.range(20, 60));
        }
        it = f.takebacks.erase(it);
    }
}

// ---------------------------------------------------------------------------------------------
// The clock

void DemoSim::tick(qint64 nowMs)
{
    // A clock that jumps back counts as no time passed.
    const qint64 dtMs = std::max<qint64>(0, nowMs - lastTick_);
    lastTick_ = nowMs;
    now_ = nowMs;
    const double dtMin = double(dtMs) / kMin * speed_;
    // Fixtures to remove are noted and taken out after the loop, because rotate changes the vector
    // being walked.
    std::vector<size_t> gone;

    for (size_t fi = 0; fi < fixtures_.size(); ++fi) {
        Fixture& f = fixtures_[fi];
        for (auto it = f.delayed.begin(); it != f.delayed.end();) {
            if (it->first <= now_) {
                out(it->second);
                it = f.delayed.erase(it);
            } else {
                ++it;
            }
        }
        if (f.phase == 0) {
            if (f.flags & JcOnly) {
                // These matches have no play, so they simply disappear two hours after kick-off.
                if (now_ >= f.kickMs + 2 * 3600000LL) {
                    sendMeta(f, "jc", true);
                    gone.push_back(fi);
                }
                continue;
            }
            // Prices go an hour before kick-off; the match record and the result with state -100
            // follow half an hour after it.
            if ((f.flags & Postponed) && now_ >= f.kickMs - 3600000LL) {
                deleteAllPrices(f);
                f.phase = -100;
                continue;
            }
            if (!(f.flags & UnknownKick) && now_ >= f.startMs)
                startMatch(f);
            if (now_ - f.lastDriftMs >= 20000) {
                // Expected goals wander by 0.4 percent per 20 seconds. A longer gap is made up in
                // one draw with the root of the number of steps: 10 minutes are 30 steps and give
                // 0.022.
                const int steps = int(std::max<qint64>(1, (now_ - f.lastDriftMs) / 20000));
                const double sd = 0.004 * std::sqrt(double(std::min(steps, 1000)));
                f.lh *= std::exp(live_.normal(0, sd));
                f.la *= std::exp(live_.normal(0, sd));
                f.lastDriftMs = now_;
            }
            if (now_ - f.lastSteamMs >= 10 * kMin) {
                // Every ten minutes there is a 5 percent chance that one side's expected goals
                // jump by 8 percent, which can move lines noticeably.
                if (f.lastSteamMs && live_.chance(0.05)) {
                    const double move = live_.chance(0.5) ? 1.08 : 0.92;
                    (live_.chance(0.5) ? f.lh : f.la) *= move;
                }
                f.lastSteamMs = now_;
            }
        } else if (f.phase >= 1) {
            advance(f, dtMin, dtMs);
        }
        if (f.phase == -100 && now_ >= f.kickMs + 30 * kMin) {
            MatchResult r;
            r.kick = f.kickMs / 1000;
            r.s = -100;
            results_[f.id] = {r};
            sendMeta(f, "main", true);
            if (f.jc)
                sendMeta(f, "jc", true);
            gone.push_back(fi);
            continue;
        }
        if (f.phase == -1 && now_ - f.endedMs >= 30 * kMin) {
            if (f.flags & LiveOnly)
                sendMeta(f, "titan", true);
            else if (!(f.flags & NoMeta))
                sendMeta(f, "main", true);
            if (f.jc)
                sendMeta(f, "jc", true);
            gone.push_back(fi);
            continue;
        }
        if (f.pricesGone || f.phase < 0 || f.books.empty())
            continue;

        // Suspensions lift with the new prices in the same batch.
        bool haveDists = false;
        Dists d;
        // The distributions are worked out at most once per fixture and tick, and not at all if no
        // bookmaker is due.
        auto ensure = [&] {
            if (!haveDists) {
                d = dists(f);
                haveDists = true;
            }
        };
        if (f.matchSusp && now_ >= f.matchSuspUntil) {
            // Lifting comes first and prices follow in the same tick. Bookmakers with a suspension
            // of their own wait for theirs to end.
            out(rec(f, "susp", QStringLiteral("titan"), 0, Json::array()));
            f.matchSusp = false;
            ensure();
            for (BookIn& b : f.books)
                if (!b.suspended)
                    reprice(f, b, d, true);
        }
        const bool live = f.phase >= 1 && f.phase <= 4;
        // About one chance suspension per hundred hours of clock time for each match in play,
        // independent of goals.
        if (live && !preroll_ && live_.chance(0.01 * double(dtMs) / 3600000.0) && !f.books.empty()) {
            BookIn& b = f.books[size_t(live_.range(0, int(f.books.size()) - 1))];
            if (!b.suspended) {
                Json r = rec(f, "susp", code(b.profile), 0, Json::array({1}));
                r["i"] = "book";
                out(r);
                b.suspended = true;
                b.suspUntil = now_ + qint64(live_.uniform(120, 300) * 1000);
            }
        }
        // Soft prices: each minute, with probability arb.rate per bookmaker and match, one price
        // is raised for a while; with the bookmakers' lag this is where arbitrage comes from.
        const double arbRate = sw_.number(QStringLiteral("arb.rate"), 0.03);
        const bool softRound = now_ - f.lastSoftMs >= kMin;
        if (softRound)
            f.lastSoftMs = now_;
        for (BookIn& b : f.books) {
            if (b.suspended && now_ >= b.suspUntil) {
                out(rec(f, "susp", code(b.profile), 0, Json::array()));
                b.suspended = false;
                ensure();
                reprice(f, b, d, true);
                b.nextMs = now_ + qint64(kBooks[b.profile].period * 1000);
                continue;
            }
            if (softRound && !preroll_ && live_.chance(arbRate)) {
                static const int kSoftMk[] = {AH, OU, X12};
                b.softMk = kSoftMk[live_.range(0, 2)];
                b.softIdx = live_.range(0, b.softMk == X12 ? 2 : 1);
                b.softAmt = live_.uniform(0.06, 0.15);
                b.softUntil = now_ + qint64(live_.uniform(20, 120) * 1000);
                // Makes the raised price go out in this tick. It falls back at the first repricing
                // after softUntil.
                b.nextMs = now_;
            }
            if (now_ >= b.nextSkewMs) {
                // The skew is re-drawn now and then and moves halfway there at once.
                b.skewTarget = live_.normal(0, 0.008);
                b.skew += (b.skewTarget - b.skew) * 0.5;
                b.nextSkewMs = now_ + qint64(live_.uniform(5, 15) * kMin);
            }
            if (now_ < b.nextMs)
                continue;
            ensure();
            reprice(f, b, d, false);
            // The spread of 30 percent keeps bookmakers from moving in step: a period of 20
            // seconds becomes 14 to 26.
            qint64 period = qint64(kBooks[b.profile].period * live_.uniform(0.7, 1.3) * 1000);
            if (preroll_) {
                // During the replay prices are renewed at most once a minute for matches in play
                // or about to start, and every 15 minutes for the others, to limit the number of
                // records.
                const bool near = live || (f.startMs - now_ < 15 * kMin);
                period = std::max<qint64>(period, near ? 60000 : 900000);
            }
            b.nextMs = now_ + period;
        }
    }
    // Goes from the highest index down: with 2 and 5 to remove, taking 5 first leaves 2 where it
    // is, and replacements are appended at the end. The sid is copied because the fixture is gone
    // after rotate.
    for (auto it = gone.rbegin(); it != gone.rend(); ++it) {
        const std::string sid = fixtures_[*it].sid;
        rotate(*it);
        if (forgetMatch)
            forgetMatch(sid);
    }
}

// Adds price traffic on top of the model by nudging published prices by a hundredth. n counts
// attempts; a draw that hits a market without prices is skipped and not repeated.
void DemoSim::filler(int n)
{
    std::vector<std::pair<size_t, size_t>> cands;
    for (size_t fi = 0; fi < fixtures_.size(); ++fi) {
        const Fixture& f = fixtures_[fi];
        if (f.pricesGone || f.phase < 0 || f.phase == 4 || f.matchSusp)
            continue;
        for (size_t bi = 0; bi < f.books.size(); ++bi)
            if (!f.books[bi].suspended && bookEnabled(f.books[bi].profile))
                cands.emplace_back(fi, bi);
    }
    if (cands.empty())
        return;
    for (int i = 0; i < n; ++i) {
        const auto& [fi, bi] = cands[size_t(live_.range(0, int(cands.size()) - 1))];
        Fixture& f = fixtures_[fi];
        BookIn& b = f.books[bi];
        const int mk = live_.range(0, 2);
        MktState& s = b.mk[size_t(mk)];
        if (!s.live || s.prices.size() < 2)
            continue;
        const size_t idx = size_t(live_.range(0, int(s.prices.size()) - 1));
        const double step = live_.chance(0.5) ? 0.01 : -0.01;
        // The small addition makes up for binary rounding, which can leave a sum a hair under the
        // hundredth it stands for. The new price is stored as published, so the next priceMarket
        // compares with it.
        s.prices[idx] = pricing::floorPrice(s.prices[idx] + step + 1e-6);
        // In a two-way market the other price moves the opposite way.
        if (s.prices.size() == 2)
            s.prices[1 - idx] = pricing::floorPrice(s.prices[1 - idx] - step + 1e-6);
        emitPrice(f, b, mk, false, s.line, s.prices);
    }
}

// ---------------------------------------------------------------------------------------------
// Data behind the HTTP paths and control

int DemoSim::liveCount() const
{
    int n = 0;
    for (const Fixture& f : fixtures_)
        n += f.phase >= 1 && f.phase <= 4;
    return n;
}

// Looks among the current fixtures first and then in results_. Before or during play s is the
// phase, and half-time goals are filled in from the break onwards. If several results are stored,
// the one nearest to kick wins; a kick of 0 or less takes the first.
std::optional<MatchResult> DemoSim::result(const QString& m, qint64 kick) const
{
    for (const Fixture& f : fixtures_) {
        if (f.id != m || (f.flags & (UnknownKick | JcOnly)))
            continue;
        if (f.phase == -1)
            break; // kept in results_
        MatchResult r;
        r.kick = f.kickMs / 1000;
        r.s = f.phase;
        r.h = f.g[0];
        r.a = f.g[1];
        if (f.phase >= 2) {
            r.hh = f.htg[0];
            r.ha = f.htg[1];
        }
        return r;
    }
    auto it = results_.constFind(m);
    if (it == results_.constEnd() || it->empty())
        return std::nullopt;
    const MatchResult* best = &it->front();
    for (const MatchResult& r : *it)
        if (kick > 0 && std::llabs(r.kick - kick) < std::llabs(best->kick - kick))
            best = &r;
    return *best;
}

// Lists what introduce has entered, including matches that have since left fixtures_.
std::vector<std::pair<qint64, QString>> DemoSim::lotteryMatches() const
{
    std::vector<std::pair<qint64, QString>> out;
    for (auto it = lottery_.cbegin(); it != lottery_.cend(); ++it)
        out.emplace_back(it.value(), it.key());
    return out;
}

// Acts on a switch that has just changed. One-off actions clear their switch again, even when no
// suitable match was found; the others stay set and are read where they matter.
void DemoSim::onSwitch(const QString& name)
{
    auto pickLive = [&]() -> Fixture* {
        std::vector<Fixture*> c;
        for (Fixture& f : fixtures_)
            if ((f.phase == 1 || f.phase == 3) && !f.books.empty() && !f.pricesGone)
                c.push_back(&f);
        return c.empty() ? nullptr : c[size_t(live_.range(0, int(c.size()) - 1))];
    };
    if (name == QLatin1String("susp.match")) {
        if (Fixture* f = pickLive())
            matchSuspend(*f, 60);
        sw_.clear(name);
    } else if (name == QLatin1String("score.takeBack")) {
        if (Fixture* f = pickLive()) {
            const int side = live_.range(0, 1);
            goal(*f, side, 1);
            // goal adds exactly one timeline entry, so nextTl - 1 is its id. The cancelling comes
            // after 60 seconds of clock time, whatever the speed.
            f->takebacks.push_back({now_ + 60000, side, f->nextTl - 1});
        }
        sw_.clear(name);
    } else if (name == QLatin1String("score.prematch")) {
        int n = 0;
        for (Fixture& f : fixtures_) {
            if (f.phase != 0 || f.books.empty() || (f.flags & UnknownKick) || n >= 3)
                continue;
            // Sends a goalless score in phase 0 for up to three matches; the fixtures themselves
            // do not change.
            out(rec(f, "score", QStringLiteral("titan"), 0, Json::array({0, 0, 0, 0, 0, 0, 0, 0, 0})));
            ++n;
        }
        sw_.clear(name);
    } else if (name == QLatin1String("open.short") || name == QLatin1String("open.zero")) {
        // sendOpen reads the switch itself, so sending the records again is enough to show its
        // effect.
        for (Fixture& f : fixtures_)
            if (f.phase == 0)
                for (const BookIn& b : f.books)
                    if (kBooks[b.profile].open && bookEnabled(b.profile))
                        sendOpen(f, b);
    } else if (name == QLatin1String("score.noEnd")) {
        std::vector<Fixture*> c;
        for (Fixture& f : fixtures_)
            if (f.phase == 3 && f.minute < 88 && !f.noEnd)
                c.push_back(&f);
        if (!c.empty())
            c[size_t(live_.range(0, int(c.size()) - 1))]->noEnd = true;
    } else if (name == QLatin1String("score.noTitan")) {
        // Two live matches go over to the second source until the switch is turned off.
        int n = 0;
        for (Fixture& f : fixtures_)
            if ((f.phase == 1 || f.phase == 3) && n < 2) {
                f.noTitan = true;
                ++n;
                sendScore(f);
            }
    } else if (name == QLatin1String("meta.fallback")) {
        // Three pre-match fixtures: fallback then primary; primary then fallback; a fallback withdrawal.
        std::vector<Fixture*> c;
        for (Fixture& f : fixtures_)
            if (f.phase == 0 && !(f.flags & (NoMeta | JcOnly | LiveOnly | UnknownKick)) && c.size() < 3)
                c.push_back(&f);
        // Needs three suitable fixtures, otherwise nothing is sent.
        if (c.size() == 3) {
            sendMeta(*c[0], "titan", false);
            sendMeta(*c[0], "main", false);
            sendMeta(*c[1], "main", false);
            sendMeta(*c[1], "titan", false);
            sendMeta(*c[2], "titan", true);
        }
        sw_.clear(name);
    } else if (name == QLatin1String("books.extra")) {
        // The next tick reprices these books at once: with the switch on their prices appear, with
        // it off reprice withdraws them.
        for (Fixture& f : fixtures_)
            for (BookIn& b : f.books)
                if (kBooks[b.profile].extra)
                    b.nextMs = now_;
    }
}

// Carries out an event requested from outside, at the time of the last tick. Returns false and
// fills error if the match or kind is unknown, the match is not in the needed state or no
// bookmaker quotes the market.
bool DemoSim::event(const Json& body, QString* error)
{
    const QString kind = QString::fromStdString(textField(body, "kind"));
    const QString m = QString::fromStdString(textField(body, "m"));
    Fixture* f = findFixture(m);
    if (!f) {
        *error = QStringLiteral("unknown match \"%1\"").arg(m);
        return false;
    }
    int side = 0;
    if (auto it = body.find("side"); it != body.end()) {
        // Any number other than 0 means the away side; without a side the home side is meant.
        if (it->is_number())
            side = it->get<int>() ? 1 : 0;
        else if (it->is_string())
            side = (it->get<std::string>() == "away" || it->get<std::string>() == "a" || it->get<std::string>() == "1")
                ? 1
                : 0;
    }
    const bool live = f->phase >= 1 && f->phase <= 4;
    if (kind == QLatin1String("goal") || kind == QLatin1String("red")) {
        if (!live) {
            *error = QStringLiteral("match is not in play");
            return false;
        }
        // Without "k" the kind is 0, which lets goal draw it.
        if (kind == QLatin1String("goal"))
            goal(*f, side, body.value("k", 0));
        else
            card(*f, side, true);
        return true;
    }
    if (kind == QLatin1String("end")) {
        if (f->phase < 1) {
            *error = QStringLiteral("match is not in play");
            return false;
        }
        endMatch(*f);
        return true;
    }
    const QString b = QString::fromStdString(textField(body, "b"));
    if (kind == QLatin1String("susp")) {
        const int seconds = body.value("seconds", 60);
        if (b.isEmpty() || b == QLatin1String("titan")) {
            matchSuspend(*f, seconds);
        } else {
            for (BookIn& bi : f->books)
                if (code(bi.profile) == b && !bi.suspended) {
                    Json r = rec(*f, "susp", b, 0, Json::array({1}));
                    r["i"] = "book";
                    out(r);
                    bi.suspended = true;
                    bi.suspUntil = now_ + qint64(seconds) * 1000;
                }
        }
        return true;
    }
    // "line" moves the main line and "arb" raises one price for a while. An empty bookmaker means
    // all that have the market live, and the market defaults to the full-time handicap.
    if (kind == QLatin1String("line") || kind == QLatin1String("arb")) {
        const std::string mkText = body.contains("mk") ? textField(body, "mk") : std::string("ah");
        int mk = -1;
        for (int i = 0; i < MkCount; ++i)
            if (mkText == mkName(i))
                mk = i;
        if (mk < 0) {
            *error = QStringLiteral("unknown market");
            return false;
        }
        const Dists d = dists(*f);
        bool any = false;
        for (BookIn& bi : f->books) {
            if ((!b.isEmpty() && code(bi.profile) != b) || !bi.mk[size_t(mk)].live)
                continue;
            any = true;
            if (kind == QLatin1String("arb")) {
                bi.softMk = mk;
                bi.softIdx = body.value("idx", 0);
                bi.softAmt = body.value("amount", 0.15);
                bi.softUntil = now_ + qint64(body.value("seconds", 60)) * 1000;
                // Goes through the normal publishing rules; the default of 0.15 is well above the
                // threshold for sending at once.
                priceMarket(*f, bi, mk, d);
            } else {
                MktState& s = bi.mk[size_t(mk)];
                // Moves the line by quarter steps and publishes it directly: two steps turn -0.5
                // into 0. The market stays live from the new line, so a later repricing moves it
                // back as far as the price band requires.
                s.line += 0.25 * body.value("steps", 1);
                std::vector<double> p;
                if (isTwoWay(mk))
                    twoWayAt(*f, bi, mk, d, s.line, &p);
                else
                    p = threeWayAt(*f, bi, mk, d, s.line);
                s.prices = p;
                emitPrice(*f, bi, mk, false, s.line, p);
            }
        }
        if (!any) {
            *error = QStringLiteral("no bookmaker quotes that market");
            return false;
        }
        return true;
    }
    *error = QStringLiteral("unknown event kind \"%1\"").arg(kind);
    return false;
}

// Counts fixtures by phase; the sixth counter takes the negative phases, that is matches ended or
// called off. The number of price records includes those of the pre-roll.
Json DemoSim::stateJson() const
{
    int phases[6] = {0, 0, 0, 0, 0, 0};
    for (const Fixture& f : fixtures_) {
        if (f.phase >= 0 && f.phase <= 4)
            phases[f.phase]++;
        else
            phases[5]++;
    }
    Json j = Json::object();
    j["fixtures"] = int(fixtures_.size());
    j["prematch"] = phases[0];
    j["firstHalf"] = phases[1];
    j["halfTime"] = phases[2];
    j["secondHalf"] = phases[3];
    j["extraTime"] = phases[4];
    j["endedOrOff"] = phases[5];
    j["priceRecords"] = priceRecords_;
    Json live = Json::array();
    for (const Fixture& f : fixtures_)
        if (f.phase >= 1 && f.phase <= 4)
            live.push_back(f.sid);
    j["live"] = live;
    return j;
}

} // namespace standin
