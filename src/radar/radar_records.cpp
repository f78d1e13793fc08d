#include "radar/radar_records.h"

#include "core/numfmt.h"

#include <climits>
#include <cmath>
#include <nlohmann/detail/conversions/to_chars.hpp>

namespace RadarRecords {
namespace {

using JsonUtil::toQ;
using JsonUtil::toStd;

Json reals(const std::vector<double>& v)
{
    Json a = Json::array();
    for (double d : v)
        a.push_back(d);
    return a;
}

Json quoteOrNull(const QConstRef& q) { return q ? quoteJson(*q) : Json(nullptr); }

const Json* member(const Json& obj, const char* key)
{
    auto it = obj.find(key);
    return it == obj.end() ? nullptr : &*it;
}

bool getInt(const Json* v, qint64& out)
{
    if (!v || !v->is_number_integer())
        return false;
    out = v->get<qint64>();
    return true;
}

bool getInt(const Json* v, int& out)
{
    qint64 x = 0;
    if (!getInt(v, x) || x < INT_MIN || x > INT_MAX)
        return false;
    out = int(x);
    return true;
}

bool getNum(const Json* v, double& out)
{
    if (!v || !v->is_number())
        return false;
    out = v->get<double>();
    return true;
}

bool getText(const Json* v, QString& out)
{
    if (!v || !v->is_string())
        return false;
    out = toQ(v->get<std::string>());
    return true;
}

bool getBool(const Json* v, bool& out)
{
    if (!v || !v->is_boolean())
        return false;
    out = v->get<bool>();
    return true;
}

const Json* at(const Json& v, size_t i) { return i < v.size() ? &v[i] : nullptr; }

bool getQuote(const Json* v, QConstRef& out)
{
    if (!v || !v->is_object())
        return false;
    auto q = Q::fromJson(*v);
    if (!q)
        return false;
    out = std::make_shared<const Q>(std::move(*q));
    return true;
}

// Common head: integer "t" and list "v".
bool head(const Json& item, qint64& t, const Json*& v)
{
    if (!item.is_object() || !getInt(member(item, "t"), t))
        return false;
    v = member(item, "v");
    return v && v->is_array();
}

// The number and string forms of the JSON writer, byte for byte.
void putNum(std::string& o, double v)
{
    if (!std::isfinite(v)) {
        o += "null";
        return;
    }
    char buf[64];
    char* end = nlohmann::detail::to_chars(buf, buf + sizeof buf, v);
    o.append(buf, end);
}

void putStr(std::string& o, const QString& s)
{
    const QByteArray u = s.toUtf8();
    o += '"';
    for (const char ch : u) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
        case '"': o += "\\\""; break;
        case '\\': o += "\\\\"; break;
        case '\b': o += "\\b"; break;
        case '\f': o += "\\f"; break;
        case '\n': o += "\\n"; break;
        case '\r': o += "\\r"; break;
        case '\t': o += "\\t"; break;
        default:
            if (c <= 0x1F) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", unsigned(c));
                o += buf;
            } else {
                o += char(c);
            }
        }
    }
    o += '"';
}

void putQuote(std::string& o, const QConstRef& q)
{
    if (!q) {
        o += "null";
        return;
    }
    o += "{\"m\":";
    putStr(o, q->m);
    o += ",\"mk\":";
    putStr(o, q->mk);
    o += ",\"b\":";
    putStr(o, q->b);
    o += ",\"l\":";
    putNum(o, q->l);
    o += ",\"p\":[";
    for (qsizetype i = 0; i < q->p.size(); ++i) {
        if (i)
            o += ',';
        putNum(o, q->p[i]);
    }
    o += "],\"i\":";
    putStr(o, q->i);
    o += '}';
}

} // namespace

void appendDashJson(std::string& o, const DashHit& h, bool close)
{
    o += "{\"t\":" + std::to_string(h.t) + ",\"key\":";
    putStr(o, h.key);
    o += ",\"mk\":";
    putStr(o, h.mk);
    o += ",\"a\":";
    putQuote(o, h.a);
    o += ",\"b\":";
    putQuote(o, h.b);
    o += ",\"v\":[" + std::to_string(h.rule) + ',' + std::to_string(h.side) + ',';
    for (double d : {h.line, h.oddsA, h.oddsB, h.total}) {
        putNum(o, d);
        o += ',';
    }
    putStr(o, h.fmtA);
    o += ',';
    putStr(o, h.fmtB);
    o += "],\"type\":";
    putStr(o, h.type);
    o += ",\"score\":";
    putStr(o, h.score);
    o += ",\"s\":[";
    const DashStake& s = h.stake;
    bool first = true;
    for (double d : {s.stakeA, s.stakeB, s.effA, s.effB, s.rebateA, s.rebateB, s.winIfA, s.winIfB}) {
        if (!first)
            o += ',';
        first = false;
        putNum(o, d);
    }
    o += ']';
    if (close)
        o += '}';
}

QString lineText(double line) { return NumFmt::shortestQ(line); }

Json quoteJson(const Q& q)
{
    Json j = Json::object();
    j["m"] = toStd(q.m);
    j["mk"] = toStd(q.mk);
    j["b"] = toStd(q.b);
    j["l"] = q.l;
    Json p = Json::array();
    for (double d : q.p)
        p.push_back(d);
    j["p"] = std::move(p);
    j["i"] = toStd(q.i);
    return j;
}

Json encodeAlert(const DashHit& r)
{
    Json j = Json::object();
    j["t"] = r.t;
    j["key"] = toStd(r.key);
    j["mk"] = toStd(r.mk);
    j["a"] = quoteOrNull(r.a);
    j["b"] = quoteOrNull(r.b);
    j["v"] = Json::array({r.rule, r.side, r.line, r.oddsA, r.oddsB, r.total, toStd(r.fmtA), toStd(r.fmtB)});
    j["type"] = toStd(r.type);
    j["score"] = toStd(r.score);
    const DashStake& s = r.stake;
    j["s"] = Json::array({s.stakeA, s.stakeB, s.effA, s.effB, s.rebateA, s.rebateB, s.winIfA, s.winIfB});
    return j;
}

Json encodeAlert(const DashRec& r)
{
    Json j = Json::object();
    j["t"] = r.t;
    j["key"] = toStd(r.key);
    j["mk"] = toStd(r.mk);
    j["a"] = quoteOrNull(r.a);
    j["b"] = quoteOrNull(r.b);
    j["v"] = Json::array({r.oddsA, r.oddsB, r.gap, r.rate, r.minProfit, r.maxProfit, r.moveA, r.moveB, r.stakeA,
                          r.stakeB, toStd(r.disp)});
    return j;
}

Json encodeAlert(const EuRec& r)
{
    Json j = Json::object();
    j["t"] = r.t;
    j["key"] = toStd(r.key);
    j["mk"] = toStd(r.mk);
    j["a"] = quoteOrNull(r.a);
    j["b"] = quoteOrNull(r.b);
    j["c"] = quoteOrNull(r.c);
    j["v"] = Json::array({r.line, r.rate, r.minProfit});
    j["s"] = reals(r.stakes);
    j["p"] = reals(r.profits);
    return j;
}

Json encodeAlert(const LineRec& r)
{
    Json j = Json::object();
    j["t"] = r.t;
    j["row"] = quoteOrNull(r.row);
    j["v"] = Json::array({r.baseT ? Json(*r.baseT) : Json(nullptr), r.line, r.base, r.up, r.steps, r.thr,
                          reals(r.prices), r.halfTime, toStd(r.disp)});
    return j;
}

Json encodeAlert(const WaterRec& r)
{
    Json j = Json::object();
    j["t"] = r.t;
    j["row"] = quoteOrNull(r.row);
    j["v"] = Json::array({r.baseT, r.line, r.idx, r.price, r.base, r.delta, r.th});
    return j;
}

std::optional<std::vector<double>> radarNumbers(const Json& value)
{
    if (!value.is_array())
        return std::nullopt;
    std::vector<double> out;
    out.reserve(value.size());
    for (const Json& e : value) {
        if (!e.is_number())
            return std::nullopt;
        out.push_back(e.get<double>());
    }
    return out;
}

std::optional<DashHit> decodeDash(const Json& item)
{
    DashHit r;
    const Json* v = nullptr;
    if (!head(item, r.t, v))
        return std::nullopt;
    if (!getQuote(member(item, "a"), r.a) || !getQuote(member(item, "b"), r.b))
        return std::nullopt;
    if (!getText(member(item, "key"), r.key) || !getText(member(item, "mk"), r.mk))
        return std::nullopt;
    r.m = r.a->m;
    if (!getInt(at(*v, 0), r.rule) || !getInt(at(*v, 1), r.side) || !getNum(at(*v, 2), r.line) ||
        !getNum(at(*v, 3), r.oddsA) || !getNum(at(*v, 4), r.oddsB) || !getNum(at(*v, 5), r.total) ||
        !getText(at(*v, 6), r.fmtA) || !getText(at(*v, 7), r.fmtB))
        return std::nullopt;
    const Json* s = member(item, "s");
    auto nums = s ? radarNumbers(*s) : std::nullopt;
    if (!nums || nums->size() < 8)
        return std::nullopt;
    const auto& n = *nums;
    r.stake = DashStake{n[0], n[1], n[2], n[3], n[4], n[5], n[6], n[7]};
    if (const Json* ty = member(item, "type"))
        r.type = JsonUtil::textOfQ(*ty);
    if (const Json* sc = member(item, "score"))
        r.score = JsonUtil::textOfQ(*sc);
    return r;
}

std::optional<DashRec> decodeMis(const Json& item)
{
    DashRec r;
    const Json* v = nullptr;
    if (!head(item, r.t, v))
        return std::nullopt;
    if (!getQuote(member(item, "a"), r.a) || !getQuote(member(item, "b"), r.b))
        return std::nullopt;
    if (!getText(member(item, "key"), r.key) || !getText(member(item, "mk"), r.mk))
        return std::nullopt;
    r.m = r.a->m;
    if (!getNum(at(*v, 0), r.oddsA) || !getNum(at(*v, 1), r.oddsB) || !getNum(at(*v, 2), r.gap) ||
        !getNum(at(*v, 3), r.rate) || !getNum(at(*v, 4), r.minProfit) || !getNum(at(*v, 5), r.maxProfit) ||
        !getInt(at(*v, 6), r.moveA) || !getInt(at(*v, 7), r.moveB) || !getNum(at(*v, 8), r.stakeA) ||
        !getNum(at(*v, 9), r.stakeB))
        return std::nullopt;
    if (v->size() >= 11) {
        if (!getText(at(*v, 10), r.disp))
            return std::nullopt;
    } else {
        r.disp = QStringLiteral("hk");
    }
    return r;
}

std::optional<EuRec> decodeEu(const Json& item)
{
    EuRec r;
    const Json* v = nullptr;
    if (!head(item, r.t, v))
        return std::nullopt;
    if (!getQuote(member(item, "a"), r.a) || !getQuote(member(item, "b"), r.b) || !getQuote(member(item, "c"), r.c))
        return std::nullopt;
    if (!getText(member(item, "key"), r.key) || !getText(member(item, "mk"), r.mk))
        return std::nullopt;
    r.m = r.a->m;
    if (!getNum(at(*v, 0), r.line) || !getNum(at(*v, 1), r.rate) || !getNum(at(*v, 2), r.minProfit))
        return std::nullopt;
    const Json* s = member(item, "s");
    const Json* p = member(item, "p");
    auto stakes = s ? radarNumbers(*s) : std::nullopt;
    auto profits = p ? radarNumbers(*p) : std::nullopt;
    if (!stakes || !profits)
        return std::nullopt;
    r.stakes = std::move(*stakes);
    r.profits = std::move(*profits);
    return r;
}

std::optional<WaterRec> decodeWater(const Json& item)
{
    WaterRec r;
    const Json* v = nullptr;
    if (!head(item, r.t, v) || !getQuote(member(item, "row"), r.row))
        return std::nullopt;
    r.m = r.row->m;
    r.mk = r.row->mk;
    r.book = r.row->b;
    if (!getInt(at(*v, 0), r.baseT) || !getNum(at(*v, 1), r.line) || !getInt(at(*v, 2), r.idx) ||
        !getNum(at(*v, 3), r.price) || !getNum(at(*v, 4), r.base) || !getNum(at(*v, 5), r.delta) ||
        !getNum(at(*v, 6), r.th))
        return std::nullopt;
    return r;
}

std::optional<LineRec> decodeLine(const Json& item)
{
    LineRec r;
    const Json* v = nullptr;
    if (!head(item, r.t, v) || !getQuote(member(item, "row"), r.row))
        return std::nullopt;
    r.m = r.row->m;
    r.mk = r.row->mk;
    r.book = r.row->b;
    const Json* b0 = at(*v, 0);
    if (!b0)
        return std::nullopt;
    if (!b0->is_null()) {
        qint64 bt = 0;
        if (!getInt(b0, bt))
            return std::nullopt;
        r.baseT = bt;
    }
    if (!getNum(at(*v, 1), r.line) || !getNum(at(*v, 2), r.base) || !getBool(at(*v, 3), r.up) ||
        !getNum(at(*v, 4), r.steps) || !getNum(at(*v, 5), r.thr) || !getBool(at(*v, 7), r.halfTime))
        return std::nullopt;
    const Json* pr = at(*v, 6);
    auto prices = pr ? radarNumbers(*pr) : std::nullopt;
    if (!prices)
        return std::nullopt;
    r.prices = std::move(*prices);
    if (v->size() >= 9) {
        if (!getText(at(*v, 8), r.disp))
            return std::nullopt;
    } else {
        r.disp = QStringLiteral("mix");
    }
    return r;
}

} // namespace RadarRecords
