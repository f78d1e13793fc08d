/*
 * Converts mined rules, their conditions and their statistics to and from JSON, and builds the
 * texts that identify or display them. Reading runs top down: Rule::fromJson hands list items to
 * Cond::fromJson and both statistics to Stat::fromJson, and the first fault ends the read with
 * nothing returned and its reason in err. Identity runs bottom up: Cond::toString feeds condSig,
 * condSig feeds sig, and stamped takes sig as the id of a rule without one. Changing the condition
 * text therefore changes signatures and newly made ids.
 */
#include "ai/rule.h"

#include "core/numfmt.h"

#include <QStringList>
#include <algorithm>

namespace {

// Returns false so that a bool reader can report and leave in one statement; callers returning an
// optional ignore the result. err may be null.
bool fail(QString* err, const QString& why)
{
    if (err)
        *err = why;
    return false;
}

// A number or absent (null counts as absent); false for another kind.
bool optNumber(const Json& j, const char* key, std::optional<double>& out, QString* err)
{
    const auto it = j.find(key);
    // out is left alone here, so a missing bound stays unset, which means an open side.
    if (it == j.end() || it->is_null())
        return true;
    if (!it->is_number())
        return fail(err, QStringLiteral("条件的 %1 不是数字").arg(QLatin1String(key)));
    out = it->get<double>();
    return true;
}

// Text or absent (keeps the default); false for another kind.
bool optText(const Json& j, const char* key, QString& out, QString* err)
{
    const auto it = j.find(key);
    // The value already in out survives, such as "win" in Rule::g.
    if (it == j.end() || it->is_null())
        return true;
    if (!it->is_string())
        return fail(err, QStringLiteral("规则的 %1 不是文字").arg(QLatin1String(key)));
    out = JsonUtil::toQ(it->get_ref<const std::string&>());
    return true;
}

} // namespace

Json Cond::toJson() const
{
    Json j = Json::object();
    j["k"] = JsonUtil::toStd(k);
    // An open side is left out rather than written as null; fromJson reads both the same way.
    if (lo)
        j["lo"] = *lo;
    if (hi)
        j["hi"] = *hi;
    return j;
}

std::optional<Cond> Cond::fromJson(const Json& j, QString* err)
{
    if (!j.is_object()) {
        fail(err, QStringLiteral("条件不是对象"));
        return std::nullopt;
    }
    const auto k = j.find("k");
    if (k == j.end() || !k->is_string()) {
        fail(err, QStringLiteral("条件缺少指标 k"));
        return std::nullopt;
    }
    Cond c;
    c.k = JsonUtil::toQ(k->get_ref<const std::string&>());
    if (!optNumber(j, "lo", c.lo, err) || !optNumber(j, "hi", c.hi, err))
        return std::nullopt;
    return c;
}

QString Cond::toString() const
{
    return k + u'[' + (lo ? NumFmt::shortestQ(*lo) : QStringLiteral("-∞")) + u','
        + (hi ? NumFmt::shortestQ(*hi) : QStringLiteral("+∞")) + u']';
}

Json Stat::toJson() const
{
    Json j = Json::object();
    j["n"] = n;
    j["roi"] = roi;
    j["se"] = se;
    j["win"] = win;
    return j;
}

std::optional<Stat> Stat::fromJson(const Json& j, QString* err)
{
    if (!j.is_object()) {
        fail(err, QStringLiteral("统计不是对象"));
        return std::nullopt;
    }
    // Checked before the reads below, because operator[] on a const Json needs the key to exist.
    for (const char* key : {"n", "roi", "se", "win"}) {
        const auto it = j.find(key);
        if (it == j.end() || !it->is_number()) {
            fail(err, QStringLiteral("统计缺少数字 %1").arg(QLatin1String(key)));
            return std::nullopt;
        }
    }
    Stat s;
    // Read as a double so that real or oversized counts are accepted: 3.7 becomes 3 and 5e9
    // becomes 2147483647.
    const double n = j["n"].get<double>();
    // Clamped so that a damaged count cannot overflow the conversion.
    s.n = int(std::clamp(n, -2147483648.0, 2147483647.0));
    s.roi = j["roi"].get<double>();
    s.se = j["se"].get<double>();
    s.win = j["win"].get<double>();
    return s;
}

Json Rule::toJson() const
{
    Json conds = Json::array();
    // Conditions keep their stored order here; only condSig sorts them.
    for (const Cond& x : c)
        conds.push_back(x.toJson());
    Json j = Json::object();
    j["seg"] = JsonUtil::toStd(seg);
    j["c"] = std::move(conds);
    j["tr"] = tr.toJson();
    j["va"] = va.toJson();
    j["g"] = JsonUtil::toStd(g);
    j["id"] = JsonUtil::toStd(id);
    j["ts"] = ts;
    j["pk"] = pk;
    return j;
}

std::optional<Rule> Rule::fromJson(const Json& j, QString* err)
{
    if (!j.is_object()) {
        fail(err, QStringLiteral("规则不是对象"));
        return std::nullopt;
    }
    Rule r;
    if (!optText(j, "seg", r.seg, err) || !optText(j, "g", r.g, err) || !optText(j, "id", r.id, err))
        return std::nullopt;
    const auto c = j.find("c");
    // An empty list passes; a missing or wrong-kind c does not.
    if (c == j.end() || !c->is_array()) {
        fail(err, QStringLiteral("规则缺少条件列表 c"));
        return std::nullopt;
    }
    for (const Json& x : *c) {
        auto cond = Cond::fromJson(x, err);
        if (!cond)
            return std::nullopt;
        r.c.push_back(std::move(*cond));
    }
    for (const char* key : {"tr", "va"}) {
        const auto it = j.find(key);
        if (it == j.end()) {
            fail(err, QStringLiteral("规则缺少 %1").arg(QLatin1String(key)));
            return std::nullopt;
        }
        auto s = Stat::fromJson(*it, err);
        if (!s)
            return std::nullopt;
        (key[0] == 't' ? r.tr : r.va) = *s;
    }
    if (const auto ts = j.find("ts"); ts != j.end() && !ts->is_null()) {
        if (!ts->is_number()) {
            fail(err, QStringLiteral("规则的 ts 不是数字"));
            return std::nullopt;
        }
        // A real is clamped inside the qint64 range before the cast, which would be undefined
        // beyond it; 1.7e12 becomes 1700000000000.
        r.ts = ts->is_number_integer() ? ts->get<qint64>() : qint64(std::clamp(ts->get<double>(), -9.2e18, 9.2e18));
    }
    const auto pk = j.find("pk");
    // An absent or non-boolean pk reads as false without an error, unlike ts above.
    r.pk = pk != j.end() && pk->is_boolean() && pk->get<bool>();
    return r;
}

// Sorting makes the text independent of condition order, so ranges on b then a match a then b.
// Repeated conditions stay repeated, and an empty list gives "".
QString condSig(const std::vector<Cond>& c)
{
    QStringList texts;
    texts.reserve(qsizetype(c.size()));
    for (const Cond& x : c)
        texts << x.toString();
    std::sort(texts.begin(), texts.end()); // QString's operator< compares UTF-16 code units
    return texts.join(u'&');
}

// Statistics, ts and pk take no part, so two runs that find the same ranges give the same
// signature.
QString Rule::sig() const { return g + u'|' + seg + u'|' + condSig(c); }

// Works on a copy and fills only what is unset, so stamping an already stamped rule changes
// nothing.
Rule Rule::stamped(qint64 nowMs) const
{
    Rule r = *this;
    if (r.id.isEmpty())
        r.id = sig();
    if (r.ts == 0)
        r.ts = nowMs;
    return r;
}

// One missing bound is enough; a rule without conditions gives false.
bool Rule::openEnded() const
{
    return std::any_of(c.begin(), c.end(), [](const Cond& x) { return !x.lo || !x.hi; });
}

QString segLabel(const QString& seg)
{
    const QStringList p = seg.split(u'|');
    // Too few parts to label, so the raw text is shown; parts beyond the fourth are ignored.
    if (p.size() < 4)
        return seg;
    // Anything other than "live" is labelled as pre-match, while an unknown market or side passes
    // through unchanged.
    const QString mode = p[0] == QLatin1String("live") ? QStringLiteral("滚球") : QStringLiteral("赛前");
    QString market = p[1];
    if (market == QLatin1String("ah"))
        market = QStringLiteral("让球");
    else if (market == QLatin1String("ou"))
        market = QStringLiteral("大小球");
    else if (market == QLatin1String("ah_ht"))
        market = QStringLiteral("半场让球");
    else if (market == QLatin1String("ou_ht"))
        market = QStringLiteral("半场大小");
    QString side = p[3];
    if (side == QLatin1String("strong"))
        side = QStringLiteral("买强队");
    else if (side == QLatin1String("weak"))
        side = QStringLiteral("买弱队");
    else if (side == QLatin1String("over"))
        side = QStringLiteral("买大球");
    else if (side == QLatin1String("under"))
        side = QStringLiteral("买小球");
    return mode + u' ' + market + QStringLiteral(" · ") + p[2] + QStringLiteral(" · ") + side;
}
