#include "board/team_history_model.h"

#include "board/board_fetch.h"
#include "board/board_text.h"
#include "core/numfmt.h"
#include "core/session.h"

#include <QPointer>
#include <algorithm>
#include <cmath>

const std::array<TechDef, 11> kTechDefs{{
    {4, u"射门", 0xFFE4572E, false},
    {5, u"射正", 0xFF17A2B8, false},
    {6, u"进攻", 0xFF7B61FF, false},
    {11, u"控球率", 0xFF2E9E5B, true},
    {0, u"角球", 0xFFF0A202, false},
    {15, u"犯规", 0xFF8D6E63, false},
    {2, u"黄牌", 0xFFC9A400, false},
    {16, u"越位", 0xFF5C6BC0, false},
    {8, u"射门不中", 0xFFD81B60, false},
    {9, u"射门被挡", 0xFF00897B, false},
    {23, u"界外球", 0xFF546E7A, false},
}};

quint32 resultColor(int res) { return res > 0 ? 0xFFD3293A : res == 0 ? 0xFF2C6FD6 : 0xFF1B8A3B; }

namespace {

using JsonField::intOr;
using JsonField::textOr;

// A key read as a decimal integer.
std::optional<qint64> decimalKey(const std::string& key)
{
    bool ok = false;
    const qint64 v = QString::fromStdString(key).toLongLong(&ok, 10);
    return ok ? std::optional<qint64>(v) : std::nullopt;
}

} // namespace

std::optional<HGame> HGame::fromJson(const Json& obj)
{
    if (!obj.is_object())
        return std::nullopt;
    HGame g;
    g.d = textOr(obj, "d");
    g.lg = textOr(obj, "lg");
    g.home = textOr(obj, "home");
    g.away = textOr(obj, "away");
    g.hid = int(intOr(obj, "hid", 0));
    g.aid = int(intOr(obj, "aid", 0));
    g.hg = int(intOr(obj, "hg", 0));
    g.ag = int(intOr(obj, "ag", 0));
    g.hth = int(intOr(obj, "hth", -1));
    g.hta = int(intOr(obj, "hta", -1));
    g.res = int(intOr(obj, "res", 0));
    g.pan = int(intOr(obj, "pan", -2));
    g.ou = int(intOr(obj, "ou", -2));
    g.mid = intOr(obj, "mid", 0);
    g.ch = int(intOr(obj, "ch", -1));
    g.ca = int(intOr(obj, "ca", -1));
    if (auto it = obj.find("hcp"); it != obj.end() && !it->is_null()) {
        if (!it->is_number())
            return std::nullopt;
        g.hcp = it->get<double>();
    }
    if (auto it = obj.find("hh"); it != obj.end())
        g.hh = it->is_boolean() && it->get<bool>();
    return g;
}

QString HGame::shortDate() const { return d.size() >= 8 ? d.mid(3) : d; }

namespace TeamHistory {

QString query(const QString& match, const QString& side)
{
    return Session::queryText({{QStringLiteral("m"), match}, {QStringLiteral("side"), side}});
}

std::optional<std::pair<std::vector<HGame>, int>> parseForm(const Json& answer)
{
    if (!answer.is_object())
        return std::nullopt;
    std::vector<HGame> games;
    if (auto it = answer.find("games"); it != answer.end() && !it->is_null()) {
        if (!it->is_array())
            return std::nullopt;
        for (const Json& e : *it) {
            auto g = HGame::fromJson(e);
            if (!g)
                return std::nullopt;
            games.push_back(std::move(*g));
        }
    }
    int team = 0;
    if (auto it = answer.find("team"); it != answer.end() && !it->is_null()) {
        if (!it->is_number())
            return std::nullopt;
        team = int(intOr(answer, "team", 0));
    }
    return std::make_pair(std::move(games), team);
}

std::optional<TechsAnswer> parseTechs(const Json& answer)
{
    if (!answer.is_object())
        return std::nullopt;
    TechsAnswer out;
    if (auto it = answer.find("techs"); it != answer.end() && !it->is_null()) {
        if (!it->is_object())
            return std::nullopt;
        for (auto g = it->begin(); g != it->end(); ++g) {
            auto id = decimalKey(g.key());
            if (!id || !g.value().is_object())
                continue; // an entry of the wrong shape is left out
            auto& kinds = out.techs[*id];
            for (auto k = g.value().begin(); k != g.value().end(); ++k) {
                auto kind = decimalKey(k.key());
                const Json& v = k.value();
                if (!kind || !v.is_array() || v.size() < 2 || !v[0].is_number() || !v[1].is_number())
                    continue;
                kinds.insert(int(*kind), {v[0].get<double>(), v[1].get<double>()});
            }
        }
    }
    out.have = int(intOr(answer, "have", 0));
    out.total = int(intOr(answer, "total", 0));
    auto f = answer.find("filling");
    out.filling = f != answer.end() && f->is_boolean() && f->get<bool>();
    return out;
}

std::optional<int> hoverIndex(double x, double W, int n)
{
    if (n <= 0)
        return std::nullopt;
    const double plotW = std::max(1.0, W - 50 - 70);
    const double f = BoardText::safeClamp((x - 50) / plotW, 0.0, 1.0);
    return int((n - 1) - NumFmt::roundInt(f * (n - 1)));
}

} // namespace TeamHistory

TeamHistoryState::TeamHistoryState(BoardFetch* fetch, QString match, QString side, QObject* parent)
    : QObject(parent), fetch_(fetch), match_(std::move(match)), side_(std::move(side))
{
    poll_.setSingleShot(true);
    poll_.setInterval(4000);
    // The 4 s are the server's pace: a coarse timer may come up to a fifth of a second early.
    poll_.setTimerType(Qt::PreciseTimer);
    connect(&poll_, &QTimer::timeout, this, &TeamHistoryState::loadTechs);
}

std::optional<int> TeamHistoryState::hover() const
{
    if (!hover_ || *hover_ < 0 || size_t(*hover_) >= shown().size())
        return std::nullopt;
    return hover_;
}

std::vector<HGame> TeamHistoryState::shown() const
{
    std::vector<HGame> out;
    for (const HGame& g : games_) {
        if (venue_ == 1 && g.hid != team_)
            continue;
        if (venue_ == 2 && g.aid != team_)
            continue;
        if (sameLeague_ && g.lg != games_.front().lg)
            continue;
        out.push_back(g);
    }
    if (out.size() > size_t(lastN_))
        out.resize(size_t(lastN_));
    return out;
}

std::optional<double> TeamHistoryState::val(const HGame& g, int kind) const
{
    auto it = techs_.find(g.mid);
    if (it == techs_.end())
        return std::nullopt;
    auto k = it->find(kind);
    if (k == it->end())
        return std::nullopt;
    return (*k)[g.hid == team_ ? 0 : 1];
}

std::optional<double> TeamHistoryState::avg(const std::vector<HGame>& games, int kind, int last) const
{
    size_t count = games.size();
    if (last > 0 && size_t(last) < count)
        count = size_t(last);
    double sum = 0;
    int n = 0;
    for (size_t i = 0; i < count; ++i)
        if (auto v = val(games[i], kind)) {
            sum += *v;
            ++n;
        }
    if (n == 0)
        return std::nullopt;
    return sum / n;
}

std::vector<SummaryCard> TeamHistoryState::summary(const std::vector<HGame>& shown) const
{
    if (shown.empty())
        return {};
    int w = 0, d = 0, l = 0, p = 0, pw = 0, o = 0, ow = 0;
    for (const HGame& g : shown) {
        (g.res > 0 ? w : g.res == 0 ? d : l)++;
        if (g.pan != -2) {
            ++p;
            pw += g.pan > 0;
        }
        if (g.ou != -2) {
            ++o;
            ow += g.ou > 0;
        }
    }
    const int n = int(shown.size());
    auto pct = [](int a, int b) { return QString::number(NumFmt::roundInt(a * 100.0 / b)) + u'%'; };
    auto avgT = [&](int kind, int last) {
        auto v = avg(shown, kind, last);
        return v ? BoardText::avgText(*v) : QStringLiteral("—");
    };
    std::vector<SummaryCard> out;
    out.push_back({QString::number(n) + QStringLiteral("场战绩"),
                   QString::number(w) + u'胜' + QString::number(d) + u'平' + QString::number(l) + u'负',
                   QStringLiteral("胜率 ") + pct(w, n)});
    out.push_back({QStringLiteral("盘路"), p ? pct(pw, p) : QStringLiteral("—"), QStringLiteral("赢盘率")});
    out.push_back({QStringLiteral("大球"), o ? pct(ow, o) : QStringLiteral("—"), QStringLiteral("大球率")});
    const std::pair<const char16_t*, int> avgs[] = {{u"射门 场均", 4}, {u"射正 场均", 5}, {u"角球 场均", 0}};
    for (const auto& [title, kind] : avgs)
        out.push_back({QString::fromUtf16(title), avgT(kind, 0), QStringLiteral("最近3场 ") + avgT(kind, 3)});
    return out;
}

QStringList TeamHistoryState::tableHeaders()
{
    return {QStringLiteral("时间"),       QStringLiteral("赛事"),     QStringLiteral("主场球队"),
            QStringLiteral("比分(半场)"), QStringLiteral("客场球队"), QStringLiteral("胜负"),
            QStringLiteral("盘口"),       QStringLiteral("盘路"),     QStringLiteral("大小"),
            QStringLiteral("射门/射正"),  QStringLiteral("角球"),     QStringLiteral("控球"),
            QStringLiteral("统计")};
}

std::vector<int> TeamHistoryState::tableWidths() { return {52, 70, 130, 84, 130, 40, 70, 40, 40, 76, 52, 48, 52}; }

std::vector<TeamCell> TeamHistoryState::tableRow(const HGame& g) const
{
    const bool atHome = g.hid == team_;
    QString score = QString::number(g.hg) + u'-' + QString::number(g.ag);
    if (g.hth >= 0)
        score += u'(' + QString::number(g.hth) + u'-' + QString::number(g.hta) + u')';
    TeamCell res{g.res > 0        ? QStringLiteral("胜")
                     : g.res == 0 ? QStringLiteral("平")
                                  : QStringLiteral("负"),
                 g.res > 0        ? Ink::Red
                     : g.res == 0 ? Ink::Blue
                                  : Ink::Green,
                 true};
    TeamCell pan{QStringLiteral("—"), Ink::Text3, true};
    if (g.pan != -2)
        pan = {g.pan > 0        ? QStringLiteral("赢")
                   : g.pan == 0 ? QStringLiteral("走")
                                : QStringLiteral("输"),
               g.pan > 0        ? Ink::Red
                   : g.pan == 0 ? Ink::Blue
                                : Ink::Green,
               true};
    TeamCell ou{QStringLiteral("—"), Ink::Text3, false};
    if (g.ou != -2)
        ou = {g.ou > 0        ? QStringLiteral("大")
                  : g.ou == 0 ? QStringLiteral("走")
                              : QStringLiteral("小"),
              g.ou > 0        ? Ink::Red
                  : g.ou == 0 ? Ink::Text2
                              : Ink::Blue,
              false};
    QString tw;
    if (auto shots = val(g, 4)) {
        auto on = val(g, 5);
        tw = NumFmt::fixed(*shots, 0) + u'/' + (on ? NumFmt::fixed(*on, 0) : QStringLiteral("-"));
    }
    QString corners;
    if (g.ch >= 0)
        corners = QString::number(atHome ? g.ch : g.ca);
    QString pos;
    if (auto v = val(g, 11))
        pos = NumFmt::fixed(*v, 0) + u'%';
    return {
        {g.shortDate(), Ink::Text2, false},
        {g.lg, Ink::Text2, false},
        {g.home, Ink::Text, atHome},
        {score, Ink::Text, true},
        {g.away, Ink::Text, !atHome},
        res,
        {BoardText::hcpText(g.hh, g.hcp), Ink::Text, false},
        pan,
        ou,
        {tw, Ink::Text2, false},
        {corners, Ink::Text2, false},
        {pos, Ink::Text2, false},
        {QStringLiteral("详情 ▸"), Ink::Accent, false},
    };
}

QString TeamHistoryState::chartTitle() const
{
    return focus_ == -1 ? QStringLiteral("技术指标走势（综合）") : QStringLiteral("技术指标走势（单项）");
}

QString TeamHistoryState::chartNote(const std::vector<HGame>& shown) const
{
    if (filling_)
        return QStringLiteral("技术数据补全中 ") + QString::number(have_) + u'/' + QString::number(total_)
            + QStringLiteral("（第一次打开一支球队要等半分钟左右，之后会直接显示）");
    const bool withTech = std::any_of(shown.begin(), shown.end(), [&](const HGame& g) {
        auto it = techs_.find(g.mid);
        return it != techs_.end() && !it->isEmpty();
    });
    return withTech ? QStringLiteral("每条线按自己的最大值归一，虚线＝场均；底部色块＝这场胜/平/负")
                    : QStringLiteral("这些比赛没有技术统计");
}

std::vector<TechDef> TeamHistoryState::chips(const std::vector<HGame>& shown) const
{
    std::vector<TechDef> out;
    for (const TechDef& d : kTechDefs)
        if (std::any_of(shown.begin(), shown.end(), [&](const HGame& g) { return val(g, d.kind).has_value(); }))
            out.push_back(d);
    return out;
}

std::vector<TechDef> TeamHistoryState::defs() const
{
    std::vector<TechDef> out;
    for (const TechDef& d : kTechDefs)
        if (focus_ >= 0 ? d.kind == focus_ : picked_.contains(d.kind))
            out.push_back(d);
    return out;
}

bool TeamHistoryState::chipSelected(int kind) const { return focus_ >= 0 ? kind == focus_ : picked_.contains(kind); }

void TeamHistoryState::setVenue(int venue)
{
    venue_ = venue;
    emit changed();
}

void TeamHistoryState::toggleSameLeague()
{
    sameLeague_ = !sameLeague_;
    emit changed();
}

void TeamHistoryState::setLastN(int n)
{
    lastN_ = n;
    emit changed();
}

void TeamHistoryState::tapChip(int kind)
{
    if (focus_ >= 0)
        focus_ = kind;
    else if (picked_.contains(kind))
        picked_.removeAll(kind);
    else
        picked_.append(kind);
    emit changed();
}

void TeamHistoryState::toSingle(const std::vector<HGame>& shown)
{
    if (!picked_.isEmpty()) {
        focus_ = picked_.first();
    } else {
        const auto c = chips(shown);
        if (c.empty())
            return;
        focus_ = c.front().kind;
    }
    emit changed();
}

void TeamHistoryState::toCombined()
{
    focus_ = -1;
    emit changed();
}

void TeamHistoryState::setHover(std::optional<int> index)
{
    if (index == hover_)
        return;
    hover_ = index;
    emit hoverChanged();
}

void TeamHistoryState::load()
{
    const int seq = ++formSeq_;
    loading_ = true;
    error_.clear();
    emit changed();
    if (!fetch_)
        return;
    QPointer<TeamHistoryState> self(this);
    fetch_->getJson(
        QStringLiteral("/api/team/form?") + TeamHistory::query(match_, side_), 65,
        [self, seq](std::optional<Json> answer) {
            if (!self || seq != self->formSeq_)
                return;
            std::optional<std::pair<std::vector<HGame>, int>> form;
            if (answer)
                form = TeamHistory::parseForm(*answer);
            self->loading_ = false;
            if (!form) {
                self->error_ = QStringLiteral("暂时无法加载，请稍后再试");
                emit self->changed();
                return;
            }
            self->games_ = std::move(form->first);
            self->team_ = form->second;
            emit self->changed();
            self->loadTechs();
        },
        this);
}

void TeamHistoryState::loadTechs()
{
    const int seq = ++techSeq_;
    if (!fetch_)
        return;
    QPointer<TeamHistoryState> self(this);
    fetch_->getJson(
        QStringLiteral("/api/team/techs?") + TeamHistory::query(match_, side_) + QStringLiteral("&n=30"), 20,
        [self, seq](std::optional<Json> answer) {
            if (!self || seq != self->techSeq_)
                return;
            std::optional<TeamHistory::TechsAnswer> t;
            if (answer)
                t = TeamHistory::parseTechs(*answer);
            if (t) {
                self->techs_ = std::move(t->techs);
                self->have_ = t->have;
                self->total_ = t->total;
                self->filling_ = t->filling;
            }
            emit self->changed();
            self->poll_.stop();
            if (self->filling_)
                self->poll_.start();
        },
        this);
}

// ---------------------------------------------------------------- chart

TechScene techScene(const TeamHistoryState& state, const std::vector<HGame>& games, double W, double H,
                    const TextMeasure& measure)
{
    TechScene sc;
    const int n = int(games.size());
    const double plotW = W - 120, plotH = H - 42, base = 8 + plotH;
    if (n == 0 || plotW <= 10 || plotH <= 10)
        return sc;
    sc.drawn = true;
    sc.plotW = plotW;
    sc.plotH = plotH;
    sc.base = base;
    for (int i = 0; i < n; ++i)
        sc.xs.push_back(n >= 2 ? 50 + (n - 1 - i) * plotW / (n - 1) : 50 + plotW / 2);
    for (int k = 0; k <= 4; ++k)
        sc.gridY.push_back(8 + k * plotH / 4);
    for (int i = 0; i < n; ++i) {
        const HGame& g = games[size_t(i)];
        const double x = sc.xs[size_t(i)];
        const QString word = g.res > 0 ? QStringLiteral("胜")
            : g.res == 0               ? QStringLiteral("平")
                                       : QStringLiteral("负");
        sc.badges.push_back(
            {QRectF(x - 7.5, base + 12 - 7.5, 15, 15), resultColor(g.res), {word, QPointF(x - 5, base + 5), 10}});
        if (i % 2 == 0)
            sc.dates.push_back({g.shortDate(), QPointF(x - 14, base + 21), 8.5});
    }
    const bool single = state.focus() >= 0;
    const std::vector<TechDef> defs = state.defs();
    for (const TechDef& d : defs) {
        std::vector<std::optional<double>> v(static_cast<size_t>(n));
        double mx = 0, mn = 0, sum = 0;
        int count = 0;
        for (int i = 0; i < n; ++i) {
            v[size_t(i)] = state.val(games[size_t(i)], d.kind);
            if (!v[size_t(i)])
                continue;
            const double x = *v[size_t(i)];
            mx = count ? std::max(mx, x) : x;
            mn = count ? std::min(mn, x) : x;
            sum += x;
            ++count;
        }
        if (count == 0)
            continue;
        TechScene::Line line;
        line.color = d.color;
        line.hi = 1.08 * mx;
        line.lo = single ? 0.85 * mn : 0;
        const double span = std::max(line.hi - line.lo, 0.0001);
        auto y = [&](double val) { return base - (val - line.lo) / span * plotH; };
        std::vector<QPointF> piece;
        for (int i = n - 1; i >= 0; --i) {
            if (!v[size_t(i)]) {
                if (!piece.empty())
                    line.pieces.push_back(std::move(piece));
                piece.clear();
                continue;
            }
            piece.emplace_back(sc.xs[size_t(i)], y(*v[size_t(i)]));
        }
        if (!piece.empty())
            line.pieces.push_back(std::move(piece));
        const double mean = sum / count;
        line.avgY = y(mean);
        for (double x = 50; x < 50 + plotW; x += 8)
            line.dashes.emplace_back(x, std::min(x + 4, 50 + plotW));
        line.avgLabel = {d.name() + u' ' + BoardText::avgText(mean), QPointF(50 + plotW + 4, line.avgY - 6), 10.5};
        if (single) {
            for (int i = 0; i < n; ++i)
                if (v[size_t(i)])
                    line.dots.push_back(
                        {QPointF(sc.xs[size_t(i)], y(*v[size_t(i)])), games[size_t(i)].hid == state.team()});
            line.hiLabel = TechScene::Text{NumFmt::fixed(line.hi, 0), QPointF(8, 6), 10};
            line.loLabel = TechScene::Text{NumFmt::fixed(line.lo, 0), QPointF(8, base - 10), 10};
        }
        sc.lines.push_back(std::move(line));
    }
    const std::optional<int> hv = state.hover();
    if (hv && *hv >= 0 && *hv < n) {
        const int t = *hv;
        const double x = sc.xs[size_t(t)];
        sc.cursorX = x;
        const HGame& g = games[size_t(t)];
        sc.tipLines << g.shortDate() + u' ' + g.home + u' ' + QString::number(g.hg) + u'-' + QString::number(g.ag)
                + u' ' + g.away;
        for (const TechDef& d : defs)
            if (auto v = state.val(g, d.kind))
                sc.tipLines << d.name() + u' ' + BoardText::wholeOrOne(*v) + (d.pct ? QStringLiteral("%") : QString());
        double tw = 0;
        for (const QString& l : sc.tipLines)
            tw = std::max(tw, measure(l, 11).width());
        const double th = sc.tipLines.size() * 11 * 1.35;
        double left = x + 8;
        if (x + 12 + tw + 12 > W)
            left = x - 24 - tw;
        sc.tipBox = QRectF(left, 12, tw + 12, th + 8);
        sc.tipText = QPointF(left + 6, 16);
    }
    return sc;
}

// ---------------------------------------------------------------- match statistics

namespace {
constexpr int kStatOrder[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 15, 16, 23};

QString eventWords(int kind)
{
    switch (kind) {
    case 4: return QStringLiteral("角球");
    case 5: return QStringLiteral("越位");
    case 6: return QStringLiteral("进球");
    case 7: return QStringLiteral("射失点球");
    case 8: return QStringLiteral("红牌");
    case 9: return QStringLiteral("黄牌");
    case 10: return QStringLiteral("换人");
    case 11: return QStringLiteral("入球无效");
    case 12: return QStringLiteral("点球");
    case 13: return QStringLiteral("乌龙");
    case 14: return QStringLiteral("两黄变红");
    case 15: return QStringLiteral("点球");
    default: return QStringLiteral("事件");
    }
}
} // namespace

TechDetailState::TechDetailState(BoardFetch* fetch, HGame game, QObject* parent)
    : QObject(parent), fetch_(fetch), game_(std::move(game))
{}

void TechDetailState::setPeriod(int period)
{
    if (!hasPeriod(period))
        return;
    period_ = period;
    emit changed();
}

bool TechDetailState::hasPeriod(int period) const { return byPeriod_.contains(period); }

QString TechDetailState::title() const
{
    return game_.home + u' ' + QString::number(game_.hg) + u':' + QString::number(game_.ag) + u' ' + game_.away
        + QStringLiteral("    ") + game_.d + u' ' + game_.lg;
}

QString TechDetailState::requestPath(qint64 mid)
{
    return QStringLiteral("/api/hist/tech?") + Session::queryText({{QStringLiteral("mid"), QString::number(mid)}});
}

QString TechDetailState::fmt(int kind, double v)
{
    return BoardText::wholeOrOne(v) + (kind == 11 || kind == 12 ? QStringLiteral("%") : QString());
}

QString TechDetailState::name(int kind) const
{
    return kind >= 0 && kinds_.size() > kind ? kinds_[kind] : QStringLiteral("指标") + QString::number(kind);
}

std::vector<TechDetailState::Bar> TechDetailState::bars() const
{
    std::vector<Bar> out;
    auto it = byPeriod_.find(period_);
    if (it == byPeriod_.end())
        return out;
    for (int k : kStatOrder) {
        auto v = it->find(k);
        if (v == it->end())
            continue;
        const double h = (*v)[0], a = (*v)[1];
        const double total = std::max(h + a, 0.0001);
        out.push_back({k, name(k), fmt(k, h), fmt(k, a), BoardText::safeClamp(h / total, 0.02, 1.0),
                       BoardText::safeClamp(a / total, 0.02, 1.0)});
    }
    return out;
}

std::vector<TechDetailState::EventRow> TechDetailState::events() const
{
    std::vector<EventRow> out;
    for (const Json& e : ev_) {
        EventRow r;
        r.minute = textOr(e, "m") + u'\'';
        r.club = intOr(e, "t", 0) == game_.hid ? game_.home : game_.away;
        const int kind = int(intOr(e, "k", -1));
        r.words = eventWords(kind) + QStringLiteral("  ") + textOr(e, "n");
        out.push_back(std::move(r));
    }
    return out;
}

bool TechDetailState::take(const Json& answer)
{
    if (!answer.is_object())
        return false;
    QStringList kinds;
    QHash<int, QHash<int, std::array<double, 2>>> byPeriod;
    std::vector<Json> ev;
    if (auto it = answer.find("kinds"); it != answer.end() && !it->is_null()) {
        if (!it->is_array())
            return false;
        for (const Json& k : *it)
            kinds << JsonUtil::textOfQ(k);
    }
    if (auto it = answer.find("tech"); it != answer.end() && !it->is_null()) {
        if (!it->is_object())
            return false;
        for (auto p = it->begin(); p != it->end(); ++p) {
            auto period = decimalKey(p.key());
            if (!period || !p.value().is_array())
                continue;
            auto& stats = byPeriod[int(*period)];
            for (const Json& e : p.value()) {
                if (!e.is_object())
                    continue;
                auto k = e.find("k"), h = e.find("h"), a = e.find("a");
                if (k == e.end() || h == e.end() || a == e.end() || !k->is_number() || !h->is_number()
                    || !a->is_number())
                    continue;
                stats.insert(int(intOr(e, "k", 0)), {h->get<double>(), a->get<double>()});
            }
        }
    }
    if (auto it = answer.find("ev"); it != answer.end() && !it->is_null()) {
        if (!it->is_array())
            return false;
        for (const Json& e : *it)
            if (e.is_object())
                ev.push_back(e);
    }
    kinds_ = std::move(kinds);
    byPeriod_ = std::move(byPeriod);
    ev_ = std::move(ev);
    return true;
}

void TechDetailState::load()
{
    loading_ = true;
    emit changed();
    if (!fetch_)
        return;
    QPointer<TechDetailState> self(this);
    fetch_->getJson(
        requestPath(game_.mid), 65,
        [self](std::optional<Json> answer) {
            if (!self)
                return;
            self->loading_ = false;
            if (!answer || !self->take(*answer))
                self->error_ = QStringLiteral("暂时无法加载，请稍后再试");
            emit self->changed();
        },
        this);
}
