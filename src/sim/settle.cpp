// Settlement and voiding of simulated bets, and the one-time migrations of stored bets.
#include "sim/engine.h"

#include "core/clock.h"
#include "core/numfmt.h"
#include "core/session.h"

#include <QHash>
#include <QPointer>

#include <cmath>

namespace {

// Profit per unit staked on one line. Margins within 0.001 of zero count as a push, so
// floating-point residue cannot turn a returned stake into a win or loss. At price 1.90 a win
// gives 0.90, a loss -1 and a push 0.
double unitReturn(double margin, double price)
{
    if (margin > 0.001)
        return price - 1;
    if (margin < -0.001)
        return -1;
    return 0;
}

} // namespace

// The mode text stored with the bet decides. Only when it is neither "live" nor "pre" does the
// minute decide, where 1 or more means live.
bool SimEngine::liveBet(const Bet& b) const
{
    const QString mode = b.cfgMode();
    if (mode == QLatin1String("live"))
        return true;
    if (mode == QLatin1String("pre"))
        return false;
    return b.minute >= 1;
}

// Returns a settled copy and leaves the given bet alone. Callers pass half-time goals for "_ht"
// markets and final goals otherwise, since the market's period is not looked at here. An empty
// result means the score cannot settle this bet.
std::optional<Bet> SimEngine::applyResult(const Bet& bet, int H, int A) const
{
    const bool live = liveBet(bet);
    // A live bet remembers the score it was placed at. A result below that on either side
    // contradicts it, so the bet stays as it is instead of being settled on a negative goal count.
    if (live && (H < bet.h || A < bet.a))
        return std::nullopt;
    const bool ou = bet.isOu();
    // How far the picked side is ahead of line x, positive when it wins. Totals count all goals of
    // the match, even for a live bet.
    auto margin = [&](double x) {
        if (ou) {
            const double goals = H + A;
            return bet.sk == QLatin1String("over") ? goals - x : x - goals;
        }
        // A live handicap counts only goals scored after the bet. Placed at 1:0 and finished 2:1,
        // it is judged as 1:1, so d is 0.
        const int h0 = live ? bet.h : 0;
        const int a0 = live ? bet.a : 0;
        const double d = double(H - h0) - double(A - a0);
        return bet.sk == QLatin1String("home") ? d + x : -d - x;
    };
    double unit = 0;
    QString result;
    // An odd number of quarters means the stake is split over the two neighbouring lines. Home
    // -0.75 at 1.90 with a one-goal win: -1.0 pushes (0) and -0.5 wins (0.90), so unit is 0.45 and
    // the result a half win. The absolute value keeps the remainder from being -1 for negative
    // lines.
    if (qint64(std::llround(std::fabs(bet.line) * 4)) % 2 == 1) {
        const double o = unitReturn(margin(bet.line - 0.25), bet.price);
        const double t = unitReturn(margin(bet.line + 0.25), bet.price);
        unit = (o + t) / 2;
        if (o > 0 && t > 0)
            result = QStringLiteral("赢");
        else if (o < 0 && t < 0)
            result = QStringLiteral("输");
        else if ((o > 0 && t == 0) || (o == 0 && t > 0))
            result = QStringLiteral("赢半");
        else if ((o < 0 && t == 0) || (o == 0 && t < 0))
            result = QStringLiteral("输半");
        else
            result = QStringLiteral("走");
    } else {
        unit = unitReturn(margin(bet.line), bet.price);
        result = unit > 0 ? QStringLiteral("赢") : unit < 0 ? QStringLiteral("输") : QStringLiteral("走");
    }
    Bet out = bet;
    out.status = BetStatus::Settled;
    out.result = result;
    // Rounded to two decimals as text and read back, so the stored profit is the amount at that
    // precision. A lost bet gives -stake, a half-lost one -stake / 2.
    out.profit = NumFmt::fixed(unit * bet.stake, 2).toDouble();
    out.fh = H;
    out.fa = A;
    return out;
}

// Voids pre-match bets stamped after their kick-off, settled ones included, and clears their
// profit. Running it again changes nothing, because void bets are skipped. Returns the number
// voided.
int SimEngine::voidLatePreBets()
{
    int n = 0;
    for (BetRef& ref : bets_) {
        const Bet& b = *ref;
        // The kick-off is in seconds and the bet's time in milliseconds, hence the factor 1000.
        // Without a known kick-off a bet cannot be called late.
        if (b.status == BetStatus::Void || b.kick <= 0 || !(b.kick * 1000 < b.ts)
            || b.cfgMode() != QLatin1String("pre"))
            continue;
        Bet c = b;
        c.status = BetStatus::Void;
        c.result = QStringLiteral("作废(开赛后才出的赛前单)");
        c.profit = 0;
        ref = std::make_shared<const Bet>(std::move(c));
        ++n;
    }
    if (n > 0)
        betsChanged();
    return n;
}

// Puts settled half-time bets back to pending and wipes result, profit and score, so that they are
// settled afresh. Each gets a new Bet object, which is how settle() notices that its note for that
// place is out of date.
int SimEngine::reopenHalfBets()
{
    int n = 0;
    for (BetRef& ref : bets_) {
        const Bet& b = *ref;
        if (b.status != BetStatus::Settled || !b.mk.endsWith(QLatin1String("_ht")))
            continue;
        Bet c = b;
        c.status = BetStatus::Pending;
        c.result.clear();
        c.profit = 0;
        c.fh = -1;
        c.fa = -1;
        ref = std::make_shared<const Bet>(std::move(c));
        ++n;
    }
    if (n > 0)
        betsChanged();
    return n;
}

// Recomputes settled live handicap bets from the final score stored with them. Returns how many
// profits changed, which can be fewer than the bets replaced.
int SimEngine::resettleLiveHandicaps()
{
    int n = 0;
    for (BetRef& ref : bets_) {
        const Bet& b = *ref;
        // Bets placed at 0:0 are left out because subtracting that score changes nothing. A
        // negative fh means no final score is stored to compute from.
        if (b.status != BetStatus::Settled || b.isOu() || b.fh < 0 || !liveBet(b) || (b.h == 0 && b.a == 0))
            continue;
        std::optional<Bet> again = applyResult(b, b.fh, b.fa);
        if (!again)
            continue;
        // The comparison must come before the assignment below: b refers to the object that ref
        // holds, and replacing it may destroy that object.
        if (again->profit != b.profit)
            ++n;
        ref = std::make_shared<const Bet>(std::move(*again));
        betsChanged();
    }
    return n;
}

// ---------------------------------------------------------------- settling from scores

namespace {

constexpr qint64 kThreeDaysMs = 259200000;
constexpr qint64 kGoalVoidMs = 60000;
constexpr int kSettleBatch = 500;

// The time a bet's age is measured from, in milliseconds: the kick-off when known, else when the
// bet was made.
qint64 refTime(const Bet& b) { return b.kick > 0 ? b.kick * 1000 : b.ts; }

// Bets are shared as const objects, so a change means a new object in the list, and other holders
// of the old one keep what they saw. Profit and score are carried over unchanged.
BetRef withStatus(const Bet& b, BetStatus status, const QString& result)
{
    Bet c = b;
    c.status = status;
    c.result = result;
    return std::make_shared<const Bet>(std::move(c));
}

// Gives null for a missing key and for a value that is not a number. The pointer refers into obj
// and lasts only as long as that does.
const Json* numberAt(const Json& obj, const char* key)
{
    auto it = obj.find(key);
    return it != obj.end() && it->is_number() ? &*it : nullptr;
}

} // namespace

bool SimEngine::settle()
{
    // Only pending half-time bets settle here. Which bets those are is noted per place in the
    // list and looked at again only where the list holds another bet than last time (held
    // weakly, so no bet noted can give its address to a newer one).
    settleSeen.resize(bets_.size());
    settleDue.resize(bets_.size());
    settleState.resize(bets_.size(), {nullptr, 0});
    // A match's state, once found, stays where it is while the map takes no other match.
    if (const MapShape shape = MapShape::of(matchStates); !(shape == settleShape)) {
        settleShape = shape;
        // Raising the counter makes every cached state pointer stale at once. Each is looked up
        // again below when its bet is next due.
        ++settleLookups;
    }
    bool any = false;
    for (size_t i = 0; i < bets_.size(); ++i) {
        BetRef& ref = bets_[i];
        std::weak_ptr<const Bet>& seen = settleSeen[i];
        // Neither ordering before the other means both share one owner, i.e. the same Bet object.
        // A new place holds an empty weak pointer, so it differs and gets noted.
        if (seen.owner_before(ref) || ref.owner_before(seen)) {
            seen = ref;
            settleDue[i] = ref->mk.endsWith(QLatin1String("_ht")) && ref->status == BetStatus::Pending;
            // Drops the lookup made for the previous bet at this place, which may have been on
            // another match.
            settleState[i].second = 0;
        }
        if (!settleDue[i])
            continue;
        const Bet& b = *ref;
        auto& [state, at] = settleState[i];
        if (at != settleLookups) {
            const auto st = matchStates.find(b.m);
            state = st == matchStates.end() ? nullptr : &st->second;
            at = settleLookups;
        }
        if (!state || !state->htHome || !state->htAway)
            continue;
        // When the score is refused the bet stays pending and due, so the next call tries it
        // again.
        if (std::optional<Bet> done = applyResult(b, *state->htHome, *state->htAway)) {
            ref = std::make_shared<const Bet>(std::move(*done));
            any = true;
        }
    }
    if (any)
        betsChanged();
    return any;
}

// The final score as home, away, half-time home, half-time away, taken from the last state seen.
// There is none while the match is still in the live list.
std::optional<std::array<int, 4>> SimEngine::finalOf(const QString& m) const
{
    auto st = matchStates.find(m);
    if (st == matchStates.end() || store.live().find(m) != store.live().end())
        return std::nullopt;
    const MState& s = st->second;
    // The state must have been quiet for more than two minutes and have got to minute 80 or phase
    // 3, so a match that merely dropped out of the feed early is not taken as finished.
    if (!(Clock::nowMs() - s.updatedMs > 120000) || !(s.minute >= 80 || s.phase >= 3) || !s.htHome || !s.htAway)
        return std::nullopt;
    return std::array<int, 4>{s.home, s.away, *s.htHome, *s.htAway};
}

// ---------------------------------------------------------------- voiding

int SimEngine::voidNearGoal(const QString& m, qint64 t)
{
    if (researcher_)
        researcher_->dropNearGoal(m, t);
    int n = 0;
    for (BetRef& ref : bets_) {
        const Bet& b = *ref;
        if (b.status != BetStatus::Pending || b.m != m || b.ts > t || t - b.ts > kGoalVoidMs)
            continue;
        ref = withStatus(b, BetStatus::Void, QStringLiteral("作废(进球前1分钟内出单，已进球)"));
        ++n;
        // The plan is read through ref, as b may refer to a destroyed bet once ref has been
        // replaced.
        if (PlanRef p = planById(ref->plan); p && p->notify)
            queueBetSignal(&SimEngine::onVoid, ref, p);
    }
    if (n > 0) {
        betsChanged();
        log_ = Store::split(m).first + QStringLiteral(" 进球：") + QString::number(n)
            + QStringLiteral(" 张进球前 1 分钟内出的单已作废");
        markDirty();
    }
    return n;
}

// Voids pending bets whose reference time is three days old or more. A known kick-off counts
// instead of the time of the bet, so a bet made long before its match is not cut short.
int SimEngine::voidExpired(std::optional<qint64> nowMs)
{
    const qint64 now = nowMs ? *nowMs : Clock::nowMs();
    int n = 0;
    for (BetRef& ref : bets_) {
        const Bet& b = *ref;
        if (b.status != BetStatus::Pending || now - refTime(b) < kThreeDaysMs)
            continue;
        ref = withStatus(b, BetStatus::Void, QStringLiteral("作废(3天内没有完场比分)"));
        ++n;
    }
    if (n > 0) {
        betsChanged();
        markDirty();
    }
    return n;
}

// Acts only when the last online time is known and more than three days back. Age here runs from
// when the bet was made, unlike in voidExpired, so the kick-off plays no part.
int SimEngine::voidOfflineBets(std::optional<qint64> last, qint64 now)
{
    if (!last || *last < 1 || now - *last <= kThreeDaysMs)
        return 0;
    int n = 0;
    for (BetRef& ref : bets_) {
        const Bet& b = *ref;
        if (b.status != BetStatus::Pending || now - b.ts < kThreeDaysMs)
            continue;
        ref = withStatus(b, BetStatus::Void, QStringLiteral("作废(超过3天未登录)"));
        ++n;
    }
    if (n > 0) {
        betsChanged();
        markDirty();
    }
    return n;
}

// Makes bets pending again that were voided with one of two particular reasons and are at most
// three days old. The reasons are matched by their full stored text, so these strings must stay
// exactly as they are; the voids made above use other texts and are not revived.
int SimEngine::reviveVoided(qint64 now)
{
    int n = 0;
    for (BetRef& ref : bets_) {
        const Bet& b = *ref;
        if (b.status != BetStatus::Void
            || (b.result != QStringLiteral("作废(无完场比分)") && b.result != QStringLiteral("作废(超过2天未登录)"))
            || now - refTime(b) > kThreeDaysMs)
            continue;
        ref = withStatus(b, BetStatus::Pending, QString());
        ++n;
    }
    if (n > 0) {
        betsChanged();
        markDirty();
    }
    return n;
}

// ---------------------------------------------------------------- the server

std::optional<Bet> SimEngine::applySettlement(const Bet& bet, const Json& r) const
{
    if (!r.is_object())
        return std::nullopt;
    // Start times may differ by up to 900 seconds, i.e. 15 minutes. The check is passed over when
    // either side has no kick-off.
    if (const Json* k = numberAt(r, "kick"); k && bet.kick > 0 && std::fabs(k->get<double>() - double(bet.kick)) > 900)
        return std::nullopt; // another fixture of the same name
    const Json* sj = numberAt(r, "s");
    if (!sj)
        return std::nullopt;
    const double s = sj->get<double>();
    const bool half = bet.mk.endsWith(QLatin1String("_ht"));
    if (s == -100) {
        Bet c = bet;
        c.status = BetStatus::Void;
        c.result = QStringLiteral("作废(赛事延期或取消)");
        return c;
    }
    // Status -1 settles both sorts of bet, while 2 and 3 are enough for a half-time bet only. With
    // any other status the bet stays pending.
    if (!(s == -1 || (half && (s == 2 || s == 3))))
        return std::nullopt;
    const Json* hj = numberAt(r, half ? "hh" : "h");
    const Json* aj = numberAt(r, half ? "ha" : "a");
    // Written as "not at least 0" so that a NaN is refused along with negative values.
    if (!hj || !aj || !(hj->get<double>() >= 0) || !(aj->get<double>() >= 0))
        return std::nullopt;
    const qint64 H = serverInt(*hj), A = serverInt(*aj);
    // Checked while still 64 bits wide, so the narrowing to int below cannot wrap.
    if (H > 1000 || A > 1000)
        return std::nullopt; // no football score
    return applyResult(bet, int(H), int(A));
}

// Asks for the results of pending bets, one batch of matches per call, and applies the answer.
// done gets a summary, or an empty text when nothing changed or no usable answer came; with no
// pending bets it is called before this returns.
void SimEngine::askServer(Session& s, std::function<void(QString)> done)
{
    struct Group {
        QString m;
        qint64 kick;
        std::vector<qint64> ids;
    };
    std::vector<Group> groups;
    {
        // Maps to an index and not a pointer, because groups may move its elements as it grows.
        QHash<QPair<QString, qint64>, int> at;
        for (const BetRef& b : bets_) {
            if (b->status != BetStatus::Pending)
                continue;
            const auto key = qMakePair(b->m, b->kick);
            auto it = at.constFind(key);
            if (it == at.constEnd()) {
                it = at.insert(key, int(groups.size()));
                groups.push_back(Group{b->m, b->kick, {}});
            }
            groups[size_t(*it)].ids.push_back(b->id);
        }
    }
    if (groups.empty()) {
        done(QString());
        return;
    }
    const int n = int(groups.size());
    // The list may have shrunk since the cursor was set, so it is brought back into range: 1000
    // with 600 groups becomes 400. With 1200 groups, successive answered calls cover 0-499,
    // 500-999 and 1000-1199, then start over.
    const int c = ((settleCursor % n) + n) % n;
    const int end = std::min(c + kSettleBatch, n);
    std::vector<Group> batch(std::make_move_iterator(groups.begin() + c),
                             std::make_move_iterator(groups.begin() + end));
    Json items = Json::array();
    for (const Group& g : batch)
        items.push_back(Json{{"m", JsonUtil::toStd(g.m)}, {"kick", g.kick}});
    Json body = Json::object();
    body["resolve"] = true;
    body["items"] = std::move(items);
    QPointer<SimEngine> self(this);
    s.postJson(
        body,
        [self, batch = std::move(batch), end, n, done = std::move(done)](std::optional<Json> ans) {
            if (!self)
                return;
            if (!ans || !ans->is_object()) {
                done(QString());
                return;
            }
            // Moved only after a usable answer, so a failed batch is asked for again.
            self->settleCursor = end >= n ? 0 : end;
            const Json empty = Json::object();
            const Json* results = &empty;
            if (auto it = ans->find("results"); it != ans->end()) {
                if (it->is_object())
                    results = &*it;
                else if (!it->is_null())
                    qWarning("settle answer: results is not an object");
            }
            // The list may have changed while the request was out, so bets are found again by id
            // and not by remembered position.
            QHash<qint64, size_t> pos;
            for (size_t i = 0; i < self->bets_.size(); ++i)
                pos.insert(self->bets_[i]->id, i);
            int count = 0;
            for (const Group& g : batch) {
                // Results are keyed by match text alone, so groups that differ only in kick-off
                // get the same one. The kick-off check in applySettlement tells them apart.
                auto r = results->find(JsonUtil::toStd(g.m));
                if (r == results->end())
                    continue;
                if (!r->is_object()) {
                    qWarning("settle answer: the result of one match is not an object");
                    continue;
                }
                for (qint64 id : g.ids) {
                    auto p = pos.constFind(id);
                    if (p == pos.constEnd())
                        continue;
                    BetRef& ref = self->bets_[*p];
                    // Something else may have settled or voided the bet since the request was
                    // sent.
                    if (ref->status != BetStatus::Pending)
                        continue;
                    if (std::optional<Bet> changed = self->applySettlement(*ref, *r)) {
                        ref = std::make_shared<const Bet>(std::move(*changed));
                        ++count;
                    }
                }
            }
            if (count > 0) {
                self->betsChanged();
                self->markDirty();
                done(QStringLiteral("已从服务器处理 ") + QString::number(count) + QStringLiteral(" 张模拟单"));
            } else {
                done(QString());
            }
        },
        this);
}

// Asks at most once a minute and never while an earlier ask is open. The time of the last ask is
// shared with catchUp.
void SimEngine::periodicCatchUp(qint64 now)
{
    if (!session || isMirror() || settling || now - lastSettleAskMs < 60000)
        return;
    lastSettleAskMs = now;
    // Must be set before the ask: with nothing pending the callback runs at once, and setting the
    // flag afterwards would leave it on and block later asks.
    settling = true;
    QPointer<SimEngine> self(this);
    askServer(*session, [self](const QString&) {
        if (!self)
            return;
        // Runs after the answer, so an old bet gets its chance of a real result before it expires.
        self->voidExpired();
        self->settling = false;
    });
}

// Remembers the session, which periodicCatchUp needs before it does anything, and holds the
// settling flag until the whole chain is through.
void SimEngine::catchUp(Session& s, std::function<void(QString)> done)
{
    session = &s;
    historySession = &s;
    lastSettleAskMs = Clock::nowMs();
    if (researcher_)
        researcher_->attach(s);
    settling = true;
    QPointer<SimEngine> self(this);
    catchUpChain(s, [self, done = std::move(done)](QString text) {
        if (self)
            self->settling = false;
        if (done)
            done(std::move(text));
    });
}

void SimEngine::catchUpChain(Session& s, std::function<void(QString)> done)
{
    if (isMirror()) {
        done(QString());
        return;
    }
    const qint64 now = Clock::nowMs();
    const std::optional<qint64> last = lastOnlineMs;
    // Taken once, so a second catch-up in the same run does not void for the same absence again.
    lastOnlineMs.reset();
    const int offline = last ? voidOfflineBets(last, now) : 0;
    // Both steps come before the ask: bets voided for absence are not sent, and revived ones are.
    // After an absence of more than three days nothing is revived.
    if (!last || now - *last <= kThreeDaysMs)
        reviveVoided(now);
    QPointer<SimEngine> self(this);
    askServer(s, [self, now, offline, done = std::move(done)](const QString& text) {
        if (!self) {
            done(QString());
            return;
        }
        // Uses the time from before the request, so bets reaching the limit while waiting are left
        // for a later pass.
        const int expired = self->voidExpired(now);
        QStringList parts;
        if (!text.isEmpty())
            parts << text;
        if (offline > 0)
            parts << QStringLiteral("超过3天未登录，已作废 ") + QString::number(offline)
                    + QStringLiteral(" 张三天前的未结算单");
        if (expired > 0)
            parts << QStringLiteral("有 ") + QString::number(expired)
                    + QStringLiteral(" 张模拟单三天内未取得有效比分，已作废");
        done(parts.join(QStringLiteral("；")));
    });
}
