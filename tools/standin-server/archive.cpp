#include "archive.h"

#include "dice.h"
#include "pricing.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QSet>
#include <algorithm>
#include <cmath>

namespace standin {

namespace {

struct LeagueDef {
    const char* name;
    bool big;
    bool jc;
    int kind;
};

const LeagueDef kLeagues[] = {
    {"英格兰超级联赛", true, true, 0},       {"英格兰冠军联赛", true, true, 0},
    {"西班牙甲级联赛", true, true, 0},       {"西班牙女子超级联赛", false, false, 0},
    {"意大利甲级联赛", true, true, 0},       {"德国甲级联赛", true, true, 0},
    {"德国U19联赛", false, false, 0},        {"法国甲级联赛", true, true, 0},
    {"荷兰甲级联赛", true, true, 0},         {"葡萄牙超级联赛", true, true, 0},
    {"苏格兰超级联赛", false, false, 0},     {"罗马尼亚甲级联赛", false, false, 0},
    {"哥斯达黎加甲级联赛", false, false, 0}, {"日本职业联赛", false, true, 0},
    {"韩国K联赛", false, true, 0},           {"中国超级联赛", false, false, 0},
    {"澳大利亚甲级联赛", false, false, 0},   {"沙特职业联赛", false, false, 0},
    {"巴西甲级联赛", false, false, 0},       {"美国职业大联盟", false, false, 0},
    {"英格兰足总杯", true, true, 1},         {"欧洲冠军联赛", true, true, 1},
    {"欧罗巴联赛", true, true, 1},           {"国际友谊赛", false, false, 2},
    {"世界杯预选赛欧洲区", false, true, 2},
};

const char* const kFirstNames[] = {"北城联", "南港", "东岭", "西湖竞技", "青山", "白沙", "金沙城", "红河",
                                   "海湾",   "雪松", "银湖", "铁桥",     "石门", "长风", "云岭",   "星火"};
const char* const kPlaces[] = {
    "明川", "秋原", "春江", "龙岩", "凤台", "虎丘", "鹰岬", "狮峰", "松涛", "竹溪", "梅岭", "兰亭", "枫林",
    "桦川", "榆关", "柳港", "桃源", "杏城", "梨山", "橡湾", "苍原", "碧海", "紫荆", "翠谷", "黑石", "白桥",
    "赤城", "黄沙", "蓝田", "绿洲", "东港", "西岸", "南山", "北原", "中洲", "上川", "下关", "前滩", "后湾",
    "新城", "旧港", "高桥", "远山", "近海", "大河", "小岛", "平原", "丰谷", "宁城", "安港", "定远", "永川",
    "临江", "望海", "听涛", "观澜", "揽月", "追风", "破浪", "腾云", "飞鹰", "奔马", "雄狮", "猛虎", "苍龙",
    "朱雀", "玄武", "麒麟", "天马", "金鹿", "银狐", "铜山", "锡城", "玉泉", "珠江", "宝山", "瑞丰", "嘉禾"};
const char* const kSuffixes[] = {"联", "竞技", "城", "FC", "体育", "流浪者", "联合", "人", "足球会", "队", ""};
const char* const kNations[] = {"北陆", "南岛", "东原", "西境", "雪国", "海岬国", "金谷", "银峰",
                                "铁原", "石岛", "长河", "云洲", "星辰", "明湖",   "秋岭", "春原"};
const char* const kSurnames[] = {"王", "李", "张", "刘", "陈", "杨", "赵", "黄", "周", "吴", "徐", "孙",
                                 "胡", "朱", "高", "林", "何", "郭", "马", "罗", "梁", "宋", "郑", "谢"};
const char* const kGiven[] = {"伟", "强", "磊", "军", "勇", "杰", "涛", "明", "超", "华", "刚", "平", "辉",
                              "鹏", "洋", "健", "斌", "宇", "浩", "凯", "俊", "帆", "力", "峰", "阳", "亮"};

QString dateText(qint64 kickS, const char* fmt)
{
    return QDateTime::fromSecsSinceEpoch(kickS).toString(QString::fromLatin1(fmt));
}

// Result for a side of a quarter-split line: +1 won (or half won), 0 push, -1 lost.
int splitResult(double value)
{
    const bool q = std::fabs(std::fmod(std::fabs(value) * 4.0, 2.0) - 1.0) < 1e-6;
    auto s = [](double v) { return v > 1e-9 ? 1 : (v < -1e-9 ? -1 : 0); };
    const int r = q ? s(value - 0.25) + s(value + 0.25) : 2 * s(value);
    return r > 0 ? 1 : (r < 0 ? -1 : 0);
}

} // namespace

bool splitMatchId(const QString& id, QString* home, QString* away)
{
    static const QRegularExpression re(QStringLiteral("^(\\d\\d-\\d\\d) (.*) v (.*)$"));
    const auto m = re.match(id);
    if (!m.hasMatch())
        return false;
    *home = m.captured(2);
    *away = m.captured(3);
    return true;
}

QString matchIdOf(qint64 kickS, const QString& home, const QString& away)
{
    return dateText(kickS, "MM-dd") + QLatin1Char(' ') + home + QStringLiteral(" v ") + away;
}

QString Archive::playerName(Dice& d)
{
    QString n = QString::fromUtf8(kSurnames[d.range(0, int(std::size(kSurnames)) - 1)]);
    const int parts = d.chance(0.6) ? 2 : 1;
    for (int i = 0; i < parts; ++i)
        n += QString::fromUtf8(kGiven[d.range(0, int(std::size(kGiven)) - 1)]);
    return n;
}

void Archive::build(uint64_t seed, qint64 nowMs)
{
    seed_ = seed;
    Dice d(mixSeed(seed, 0xA11CE));
    leagues_.clear();
    clubs_.clear();
    games_.clear();
    clubByName_.clear();
    gameByMid_.clear();
    for (const LeagueDef& l : kLeagues)
        leagues_.push_back({QString::fromUtf8(l.name), l.big, l.jc, l.kind});

    // Club names: the well-known ones first, then place + suffix combinations, all distinct.
    std::vector<QString> pool;
    for (const char* n : kFirstNames)
        pool.push_back(QString::fromUtf8(n));
    std::vector<QString> combos;
    for (const char* p : kPlaces)
        for (const char* s : kSuffixes)
            combos.push_back(QString::fromUtf8(p) + QString::fromUtf8(s));
    d.shuffle(combos);
    QHash<QString, int> perPlace;
    for (const QString& c : combos) {
        int& n = perPlace[c.left(2)];
        if (n >= 5)
            continue;
        ++n;
        pool.push_back(c);
    }
    size_t next = 0;
    int id = 1001;
    for (int li = 0; li < int(leagues_.size()); ++li) {
        if (leagues_[size_t(li)].kind == 1)
            continue; // cups draw clubs of the domestic leagues
        const int n = leagues_[size_t(li)].kind == 2 ? int(std::size(kNations)) : d.range(16, 20);
        if (leagues_[size_t(li)].kind == 2 && leagues_[size_t(li)].name != QStringLiteral("世界杯预选赛欧洲区"))
            continue; // friendlies take clubs and nations from elsewhere
        for (int k = 0; k < n; ++k) {
            Club c;
            c.id = id++;
            c.league = li;
            c.strength = d.normal(0, 0.28);
            if (leagues_[size_t(li)].kind == 2)
                c.name = QString::fromUtf8(kNations[k]);
            else {
                while (next < pool.size() && clubByName_.contains(pool[next]))
                    ++next;
                c.name = next < pool.size() ? pool[next++] : QStringLiteral("球队%1").arg(c.id);
            }
            clubByName_.insert(c.name, int(clubs_.size()));
            clubs_.push_back(c);
        }
    }
    gamesByClub_.assign(clubs_.size(), {});

    const qint64 nowS = nowMs / 1000;
    const qint64 dayS = 86400;
    int mid = 500000;
    auto addGame = [&](int league, int h, int a, qint64 kick, bool hasLine) {
        PastGame g;
        g.mid = mid++;
        g.league = league;
        g.home = h;
        g.away = a;
        g.kick = kick;
        const double sh = clubs_[size_t(h)].strength, sa = clubs_[size_t(a)].strength;
        const double lh = 1.45 * std::exp(sh - sa + 0.1), la = 1.15 * std::exp(sa - sh);
        g.hg = d.poisson(lh);
        g.ag = d.poisson(la);
        int hth = 0, hta = 0;
        for (int i = 0; i < g.hg; ++i)
            hth += d.chance(0.45);
        for (int i = 0; i < g.ag; ++i)
            hta += d.chance(0.45);
        const bool htKnown = !d.chance(0.03);
        g.hth = htKnown ? hth : -1;
        g.hta = htKnown ? hta : -1;
        const bool cornersKnown = !d.chance(0.03);
        g.ch = cornersKnown ? std::max(0, int(std::lround(d.normal(5.3 + 2 * (sh - sa), 2.2)))) : -1;
        g.ca = cornersKnown ? std::max(0, int(std::lround(d.normal(4.5 + 2 * (sa - sh), 2.0)))) : -1;
        const auto dist = pricing::goalDist(lh, la);
        g.hcp = pricing::balancedHandicap(dist, 0, -3.5, 3.5);
        g.total = pricing::balancedTotal(dist, 0, 0.5, 6.5);
        g.hasLine = hasLine;
        g.noTech = d.chance(0.05);
        g.halvesOnly = !g.noTech && d.chance(0.06);
        g.jc = leagues_[size_t(league)].jc && kick > nowS - 40 * dayS && d.chance(0.3);
        g.matchId = matchIdOf(kick, clubs_[size_t(h)].name, clubs_[size_t(a)].name);
        gameByMid_.insert(g.mid, int(games_.size()));
        gamesByClub_[size_t(h)].push_back(int(games_.size()));
        gamesByClub_[size_t(a)].push_back(int(games_.size()));
        games_.push_back(g);
    };
    auto kickAt = [&](qint64 dayStart, int league) {
        static const int hours[] = {19, 20, 22, 23, 2, 3, 1};
        const int hIdx = (league + d.range(0, 3)) % int(std::size(hours));
        int h = hours[hIdx];
        qint64 base = dayStart + qint64(h) * 3600 + (d.chance(0.5) ? 1800 : 0);
        if (h < 12)
            base += dayS;
        return base;
    };
    const qint64 today = QDateTime::fromSecsSinceEpoch(nowS).date().startOfDay().toSecsSinceEpoch();

    // Round robins once a week over the last 26 weeks; cups every two weeks; a friendly every three.
    for (int li = 0; li < int(leagues_.size()); ++li) {
        const League& lg = leagues_[size_t(li)];
        if (lg.kind == 1 || lg.name == QStringLiteral("国际友谊赛"))
            continue;
        std::vector<int> cl = clubsOfLeague(li);
        if (cl.size() < 2)
            continue;
        if (cl.size() % 2)
            cl.push_back(-1);
        const int n = int(cl.size());
        for (int round = 0; round < 26; ++round) {
            const qint64 dayStart = today - qint64(round) * 7 * dayS - (li % 3) * dayS - 2 * dayS;
            for (int i = 0; i < n / 2; ++i) {
                int h = cl[size_t(i)], a = cl[size_t(n - 1 - i)];
                if (h < 0 || a < 0)
                    continue;
                if ((round + i) % 2)
                    std::swap(h, a);
                const qint64 kick = kickAt(dayStart, li);
                if (kick < nowS - 3 * 3600)
                    addGame(li, h, a, kick, true);
            }
            std::rotate(cl.begin() + 1, cl.begin() + 2, cl.end());
        }
    }
    auto cupRounds = [&](const QString& cup, const std::vector<int>& fromLeagues, int every) {
        const int li = leagueIndex(cup);
        std::vector<int> cl;
        for (int l : fromLeagues)
            for (int c : clubsOfLeague(l))
                cl.push_back(c);
        for (int round = 0; round < 180 / every; ++round) {
            d.shuffle(cl);
            const qint64 dayStart = today - qint64(round) * every * dayS - 4 * dayS;
            for (size_t i = 0; i + 1 < cl.size() && i < 16; i += 2) {
                const qint64 kick = kickAt(dayStart, li);
                if (kick < nowS - 3 * 3600)
                    addGame(li, cl[i], cl[i + 1], kick, true);
            }
        }
    };
    cupRounds(QStringLiteral("英格兰足总杯"),
              {leagueIndex(QStringLiteral("英格兰超级联赛")), leagueIndex(QStringLiteral("英格兰冠军联赛"))}, 14);
    std::vector<int> bigs;
    for (int li = 0; li < int(leagues_.size()); ++li)
        if (leagues_[size_t(li)].big && leagues_[size_t(li)].kind == 0)
            bigs.push_back(li);
    cupRounds(QStringLiteral("欧洲冠军联赛"), bigs, 14);
    cupRounds(QStringLiteral("欧罗巴联赛"), bigs, 14);
    {
        const int li = leagueIndex(QStringLiteral("国际友谊赛"));
        std::vector<int> cl(clubs_.size());
        for (size_t i = 0; i < cl.size(); ++i)
            cl[i] = int(i);
        for (int round = 0; round < 8; ++round) {
            d.shuffle(cl);
            const qint64 dayStart = today - qint64(round) * 21 * dayS - 5 * dayS;
            for (size_t i = 0; i + 1 < cl.size(); i += 2) {
                const qint64 kick = kickAt(dayStart, li);
                if (kick < nowS - 3 * 3600)
                    addGame(li, cl[i], cl[i + 1], kick, false);
            }
        }
    }
    for (auto& list : gamesByClub_)
        std::sort(list.begin(), list.end(),
                  [&](int a, int b) { return games_[size_t(a)].kick < games_[size_t(b)].kick; });
}

int Archive::leagueIndex(const QString& name) const
{
    for (size_t i = 0; i < leagues_.size(); ++i)
        if (leagues_[i].name == name)
            return int(i);
    return -1;
}

std::vector<int> Archive::clubsOfLeague(int league) const
{
    std::vector<int> out;
    for (size_t i = 0; i < clubs_.size(); ++i)
        if (clubs_[i].league == league)
            out.push_back(int(i));
    return out;
}

const PastGame* Archive::game(int mid) const
{
    auto it = gameByMid_.constFind(mid);
    return it == gameByMid_.constEnd() ? nullptr : &games_[size_t(*it)];
}

std::vector<const PastGame*> Archive::gamesOf(int club, size_t max) const
{
    std::vector<const PastGame*> out;
    if (club < 0 || size_t(club) >= gamesByClub_.size())
        return out;
    const auto& list = gamesByClub_[size_t(club)];
    for (auto it = list.rbegin(); it != list.rend() && out.size() < max; ++it)
        out.push_back(&games_[size_t(*it)]);
    return out;
}

QStringList Archive::squad(int club) const
{
    Dice d(mixSeed(seed_, 0x5000u + uint64_t(club)));
    QStringList out;
    while (out.size() < 20) {
        const QString n = playerName(d);
        if (!out.contains(n))
            out.append(n);
    }
    return out;
}

Json Archive::formAnswer(int club) const
{
    Json games = Json::array();
    for (const PastGame* g : gamesOf(club, 40)) {
        const bool atHome = g->home == club;
        const int own = atHome ? g->hg : g->ag, other = atHome ? g->ag : g->hg;
        Json e = Json::object();
        e["d"] = dateText(g->kick, "yy-MM-dd").toStdString();
        e["lg"] = leagues_[size_t(g->league)].name.toStdString();
        e["home"] = clubs_[size_t(g->home)].name.toStdString();
        e["away"] = clubs_[size_t(g->away)].name.toStdString();
        e["hid"] = clubs_[size_t(g->home)].id;
        e["aid"] = clubs_[size_t(g->away)].id;
        e["hg"] = g->hg;
        e["ag"] = g->ag;
        e["hth"] = g->hth;
        e["hta"] = g->hta;
        e["res"] = own > other ? 1 : (own < other ? -1 : 0);
        if (g->hasLine) {
            const double clubHcp = atHome ? g->hcp : -g->hcp;
            e["pan"] = splitResult(double(own - other) + clubHcp);
            e["ou"] = splitResult(double(g->hg + g->ag) - g->total);
        } else {
            e["pan"] = -2;
            e["ou"] = -2;
        }
        e["mid"] = g->mid;
        e["ch"] = g->ch;
        e["ca"] = g->ca;
        e["hcp"] = g->hasLine ? g->hcp : 0.0;
        e["hh"] = g->hasLine;
        games.push_back(e);
    }
    Json out = Json::object();
    out["team"] = club >= 0 ? clubs_[size_t(club)].id : 0;
    out["games"] = games;
    return out;
}

bool Archive::gameStats(const PastGame& g, PeriodStats* out) const
{
    if (g.noTech)
        return false;
    Dice d(mixSeed(seed_, 0x7000000u + uint64_t(g.mid)));
    PeriodStats s{};
    const int goals[2] = {g.hg, g.ag};
    const int htGoals[2] = {g.hth >= 0 ? g.hth : g.hg / 2, g.hta >= 0 ? g.hta : g.ag / 2};
    const double share = std::clamp(
        d.normal(50 + 25 * (clubs_[size_t(g.home)].strength - clubs_[size_t(g.away)].strength), 6), 28.0, 72.0);
    for (int half = 1; half <= 2; ++half) {
        auto& p = s[size_t(half)];
        const int poss = int(std::lround(share + d.normal(0, 3)));
        p[11] = {poss, 100 - poss};
        for (int side = 0; side < 2; ++side) {
            const int sg = half == 1 ? htGoals[side] : std::max(0, goals[side] - htGoals[side]);
            const double w = side == 0 ? poss / 50.0 : (100 - poss) / 50.0;
            const int corners = g.ch >= 0 ? (half == 1 ? (side == 0 ? g.ch : g.ca) / 2
                                                       : (side == 0 ? g.ch : g.ca) - (side == 0 ? g.ch : g.ca) / 2)
                                          : d.range(0, 5);
            const int onTarget = sg + d.poisson(1.8 * w);
            const int off = d.poisson(2.5 * w);
            const int blocked = d.poisson(1.2 * w);
            p[0][size_t(side)] = corners;
            p[1][size_t(side)] = d.poisson(22 * w);
            p[2][size_t(side)] = d.poisson(1.0);
            p[3][size_t(side)] = d.chance(0.05) ? 1 : 0;
            p[4][size_t(side)] = onTarget + off + blocked;
            p[5][size_t(side)] = onTarget;
            p[6][size_t(side)] = p[1][size_t(side)] + d.poisson(25 * w);
            p[7][size_t(side)] = d.poisson(6);
            p[8][size_t(side)] = off;
            p[9][size_t(side)] = blocked;
            p[10][size_t(side)] = d.poisson(1.5);
            p[12][size_t(side)] = int(std::clamp(d.normal(78 + 6 * (w - 1), 4), 55.0, 93.0));
            p[13][size_t(side)] = d.poisson(7);
            p[14][size_t(side)] = d.poisson(8);
            p[15][size_t(side)] = d.poisson(6);
            p[16][size_t(side)] = d.poisson(1.0);
            p[17][size_t(side)] = d.poisson(200 * w);
            p[18][size_t(side)] = d.poisson(8 * w);
            p[19][size_t(side)] = d.poisson(5 * w);
            p[20][size_t(side)] = d.poisson(6);
            p[21][size_t(side)] = d.poisson(9 / w);
            p[22][size_t(side)] = d.poisson(20);
            p[23][size_t(side)] = d.poisson(11);
        }
    }
    for (int k = 0; k < 24; ++k)
        for (int side = 0; side < 2; ++side)
            s[0][size_t(k)][size_t(side)] = (k == 11 || k == 12)
                ? (s[1][size_t(k)][size_t(side)] + s[2][size_t(k)][size_t(side)]) / 2
                : s[1][size_t(k)][size_t(side)] + s[2][size_t(k)][size_t(side)];
    s[0][11][1] = 100 - s[0][11][0];
    if (g.ch >= 0) {
        s[0][0][0] = g.ch;
        s[0][0][1] = g.ca;
    }
    *out = s;
    return true;
}

std::vector<GameEvent> Archive::gameEvents(const PastGame& g) const
{
    Dice d(mixSeed(seed_, 0x9000000u + uint64_t(g.mid)));
    const QStringList sq[2] = {squad(g.home), squad(g.away)};
    std::vector<GameEvent> ev;
    const int goals[2] = {g.hg, g.ag};
    const int ht[2] = {g.hth >= 0 ? g.hth : goals[0] / 2, g.hta >= 0 ? g.hta : goals[1] / 2};
    for (int side = 0; side < 2; ++side) {
        for (int i = 0; i < goals[side]; ++i) {
            const int minute = i < ht[side] ? d.range(2, 45) : d.range(47, 90);
            const double r = d.uniform();
            const int kind = r < 0.88 ? 6 : (r < 0.96 ? 12 : 13);
            ev.push_back({minute, kind == 13 ? 1 - side : side, kind == 13 ? 13 : kind,
                          sq[kind == 13 ? 1 - side : side][d.range(0, 10)]});
            if (kind == 13)
                ev.back().side = side; // credited side, named after the unlucky defender
        }
        for (int i = 0, n = d.poisson(1.9); i < n; ++i)
            ev.push_back({d.range(10, 90), side, 9, sq[side][d.range(0, 10)]});
        if (d.chance(0.06))
            ev.push_back({d.range(30, 90), side, 8, sq[side][d.range(0, 10)]});
        if (d.chance(0.05))
            ev.push_back({d.range(20, 85), side, 7, sq[side][d.range(0, 10)]});
        for (int i = 0, n = d.range(2, 5); i < n; ++i)
            ev.push_back(
                {d.range(46, 88), side, 10,
                 sq[side][d.range(11, 19)] + QStringLiteral("↑") + sq[side][d.range(0, 10)] + QStringLiteral("↓")});
    }
    std::stable_sort(ev.begin(), ev.end(), [](const GameEvent& a, const GameEvent& b) { return a.minute < b.minute; });
    return ev;
}

Json Archive::kindNames()
{
    static const char* const names[24] = {"角球",       "危险进攻", "黄牌",     "红牌",     "射门", "射正",
                                          "进攻",       "任意球",   "射门不中", "射门被挡", "扑救", "控球率",
                                          "传球成功率", "头球",     "抢断",     "犯规",     "越位", "传球",
                                          "传中",       "过人",     "拦截",     "解围",     "长传", "界外球"};
    Json out = Json::array();
    for (const char* n : names)
        out.push_back(n);
    return out;
}

Json Archive::histTech(int mid, bool halvesOnly) const
{
    Json out = Json::object();
    out["kinds"] = kindNames();
    out["tech"] = Json::object();
    out["ev"] = Json::array();
    const PastGame* g = game(mid);
    if (!g)
        return out;
    PeriodStats s;
    if (gameStats(*g, &s)) {
        for (int period = 0; period < 3; ++period) {
            if (period == 0 && (halvesOnly || g->halvesOnly))
                continue;
            Json list = Json::array();
            for (int k = 0; k < 24; ++k)
                list.push_back(
                    Json{{"k", k}, {"h", s[size_t(period)][size_t(k)][0]}, {"a", s[size_t(period)][size_t(k)][1]}});
            out["tech"][std::to_string(period)] = list;
        }
    }
    for (const GameEvent& e : gameEvents(*g)) {
        const int clubId = clubs_[size_t(e.side == 0 ? g->home : g->away)].id;
        out["ev"].push_back(Json{{"m", e.minute}, {"t", clubId}, {"k", e.kind}, {"n", e.text.toStdString()}});
    }
    return out;
}

} // namespace standin
