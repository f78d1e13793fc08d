// Settlement and voiding of simulated bets, and the one-time migrations of stored bets.
#include "sim/engine.h"

#include "core/clock.h"
#include "core/numfmt.h"

#include <cmath>

namespace {

double unitReturn(double margin, double price)
{
    if (margin > 0.001)
        return price - 1;
    if (margin < -0.001)
        return -1;
    return 0;
}

QString planMode(const Bet& b)
{
    auto cfg = b.snap.find("planCfg");
    if (cfg == b.snap.end() || !cfg->is_object())
        return {};
    auto m = cfg->find("mode");
    return m == cfg->end() ? QString() : JsonUtil::textOfQ(*m);
}

} // namespace

bool SimEngine::liveBet(const Bet& b) const
{
    const QString mode = planMode(b);
    if (mode == QLatin1String("live"))
        return true;
    if (mode == QLatin1String("pre"))
        return false;
    return b.minute >= 1;
}

std::optional<Bet> SimEngine::applyResult(const Bet& bet, int H, int A) const
{
    const bool live = liveBet(bet);
    if (live && (H < bet.h || A < bet.a))
        return std::nullopt;
    const bool ou = bet.isOu();
    auto margin = [&](double x) {
        if (ou) {
            const double goals = H + A;
            return bet.sk == QLatin1String("over") ? goals - x : x - goals;
        }
        const int h0 = live ? bet.h : 0;
        const int a0 = live ? bet.a : 0;
        const double d = double(H - h0) - double(A - a0);
        return bet.sk == QLatin1String("home") ? d + bet.line : -d - bet.line;
    };
    double unit = 0;
    QString result;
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
    out.status = QStringLiteral("settled");
    out.result = result;
    out.profit = NumFmt::fixed(unit * bet.stake, 2).toDouble();
    out.fh = H;
    out.fa = A;
    return out;
}

int SimEngine::voidLatePreBets()
{
    int n = 0;
    for (BetRef& ref : bets) {
        const Bet& b = *ref;
        if (b.status == QLatin1String("void") || b.kick <= 0 || !(b.kick * 1000 < b.ts) || planMode(b) != QLatin1String("pre"))
            continue;
        Bet c = b;
        c.status = QStringLiteral("void");
        c.result = QStringLiteral("作废(开赛后才出的赛前单)");
        c.profit = 0;
        ref = std::make_shared<const Bet>(std::move(c));
        ++n;
    }
    return n;
}

int SimEngine::reopenHalfBets()
{
    int n = 0;
    for (BetRef& ref : bets) {
        const Bet& b = *ref;
        if (b.status != QLatin1String("settled") || !b.mk.endsWith(QLatin1String("_ht")))
            continue;
        Bet c = b;
        c.status = QStringLiteral("pending");
        c.result.clear();
        c.profit = 0;
        c.fh = -1;
        c.fa = -1;
        ref = std::make_shared<const Bet>(std::move(c));
        ++n;
    }
    return n;
}

int SimEngine::resettleLiveHandicaps()
{
    int n = 0;
    for (BetRef& ref : bets) {
        const Bet& b = *ref;
        if (b.status != QLatin1String("settled") || b.isOu() || b.fh < 0 || !liveBet(b) || (b.h == 0 && b.a == 0))
            continue;
        std::optional<Bet> again = applyResult(b, b.fh, b.fa);
        if (!again)
            continue;
        if (again->profit != b.profit)
            ++n;
        ref = std::make_shared<const Bet>(std::move(*again));
    }
    return n;
}

// ---- placeholders until settlement with the server lands ----

bool SimEngine::settle() { return false; }

void SimEngine::periodicCatchUp(qint64 nowMs) { Q_UNUSED(nowMs); }

int SimEngine::voidNearGoal(const QString& m, qint64 goalMs)
{
    if (researcher)
        researcher->dropNearGoal(m, goalMs);
    return 0;
}

void SimEngine::catchUp(Session& s, std::function<void(QString)> done)
{
    session = &s;
    historySession = &s;
    lastSettleAskMs = Clock::nowMs();
    if (researcher)
        researcher->attach(s);
    if (done)
        done(QString());
}
