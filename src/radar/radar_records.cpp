/*
 * Turns radar hits into JSON and reads them back. The encodeAlert overloads build a Json tree from
 * the shared openings pairJson and rowJson plus a positional "v" list, while appendDashJson writes
 * a dash hit's text straight into a string through putNum, putStr and putQuote. Those two paths
 * must stay in step, since both describe the same dash form. Decoding wraps the item in a
 * TreeView, whose getters change their output only on success. The fields end and why are not
 * written by the encoders.
 */
#include "radar/radar_records.h"

#include "radar/record_decode.h"

#include "core/numfmt.h"

#include <cmath>
#include <nlohmann/detail/conversions/to_chars.hpp>

namespace RadarRecords {
namespace {

using JsonUtil::toStd;

// Starting from an explicit array makes an empty vector come out as [] and not as null.
Json reals(const std::vector<double>& v)
{
    Json a = Json::array();
    for (double d : v)
        a.push_back(d);
    return a;
}

// A missing quote is written as null, so its member is still present in the record.
Json quoteOrNull(const QConstRef& q) { return q ? quoteJson(*q) : Json(nullptr); }

// The members every record over two quotes starts with, in their order.
template <class R> Json pairJson(const R& r)
{
    Json j = Json::object();
    j["t"] = r.t;
    j["key"] = toStd(r.key);
    j["mk"] = toStd(r.mk);
    j["a"] = quoteOrNull(r.a);
    j["b"] = quoteOrNull(r.b);
    return j;
}

// The members every record over one quote starts with.
template <class R> Json rowJson(const R& r)
{
    Json j = Json::object();
    j["t"] = r.t;
    j["row"] = quoteOrNull(r.row);
    return j;
}

// The number and string forms of the JSON writer, byte for byte.
void putNum(std::string& o, double v)
{
    // JSON has no NaN or infinity, and the library's own writer also puts null for them.
    if (!std::isfinite(v)) {
        o += "null";
        return;
    }
    char buf[64];
    // This is the library's shortest round-trip conversion, so 1000 becomes "1000.0". It adds no
    // terminating zero, hence the append by range.
    char* end = nlohmann::detail::to_chars(buf, buf + sizeof buf, v);
    o.append(buf, end);
}

void putStr(std::string& o, const QString& s)
{
    const QByteArray u = s.toUtf8();
    o += '"';
    for (const char ch : u) {
        // Where char is signed, the bytes of a multi-byte UTF-8 character would be negative and
        // pass the control character test below. As unsigned values they are copied unchanged.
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

// Must give the same members in the same order as quoteJson, so a change to one needs the same
// change in the other.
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
    // Each number can take a trailing comma because fmtA follows the last one.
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
    // Without the brace the object stays open: the caller appends further members, each led by a
    // comma, and then the brace.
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
    Json j = pairJson(r);
    // Values in "v" are known by position alone, with rule at index 0 and total at 5. Inserting or
    // reordering one changes the meaning of records already stored.
    j["v"] = Json::array({r.rule, r.side, r.line, r.oddsA, r.oddsB, r.total, toStd(r.fmtA), toStd(r.fmtB)});
    j["type"] = toStd(r.type);
    j["score"] = toStd(r.score);
    const DashStake& s = r.stake;
    j["s"] = Json::array({s.stakeA, s.stakeB, s.effA, s.effB, s.rebateA, s.rebateB, s.winIfA, s.winIfB});
    return j;
}

Json encodeAlert(const MisHit& r)
{
    Json j = pairJson(r);
    j["v"] = Json::array({r.oddsA, r.oddsB, r.gap, r.rate, r.minProfit, r.maxProfit, r.moveA, r.moveB, r.stakeA,
                          r.stakeB, toStd(r.disp)});
    return j;
}

Json encodeAlert(const EuRec& r)
{
    Json j = pairJson(r);
    // The third quote is null when the hit has only two, so "c" is present either way.
    j["c"] = quoteOrNull(r.c);
    j["v"] = Json::array({r.line, r.rate, r.minProfit});
    j["s"] = reals(r.stakes);
    j["p"] = reals(r.profits);
    return j;
}

Json encodeAlert(const LineRec& r)
{
    Json j = rowJson(r);
    // A missing baseT is written as null to hold index 0. The prices are one nested list, so
    // halfTime stays at index 7 and disp at 8 however many prices there are.
    j["v"] = Json::array({r.baseT ? Json(*r.baseT) : Json(nullptr), r.line, r.base, r.up, r.steps, r.thr,
                          reals(r.prices), r.halfTime, toStd(r.disp)});
    return j;
}

Json encodeAlert(const WaterRec& r)
{
    Json j = rowJson(r);
    j["v"] = Json::array({r.baseT, r.line, r.idx, r.price, r.base, r.delta, r.th});
    return j;
}

// On failure out keeps its old value. On success it gets a new shared, immutable quote.
bool TreeView::quote(QConstRef& out) const
{
    if (!isObject())
        return false;
    auto q = Q::fromJson(*v_);
    if (!q)
        return false;
    out = std::make_shared<const Q>(std::move(*q));
    return true;
}

bool TreeView::numbers(std::vector<double>& out) const
{
    if (!isArray())
        return false;
    // Numbers are gathered in a local list so that a bad element leaves out untouched: [1, "x"]
    // fails without storing the 1. An empty list succeeds, and integers are converted to double.
    std::vector<double> got;
    got.reserve(v_->size());
    for (const Json& e : *v_) {
        if (!e.is_number())
            return false;
        got.push_back(e.get<double>());
    }
    out = std::move(got);
    return true;
}

// An empty list gives an empty vector, which callers can tell apart from nullopt for bad input.
std::optional<std::vector<double>> radarNumbers(const Json& value)
{
    std::vector<double> out;
    if (!TreeView(value).numbers(out))
        return std::nullopt;
    return out;
}

std::optional<DashHit> decodeDash(const Json& item) { return decodeDashFrom(TreeView(item)); }
std::optional<MisHit> decodeMis(const Json& item) { return decodeMisFrom(TreeView(item)); }
std::optional<EuRec> decodeEu(const Json& item) { return decodeEuFrom(TreeView(item)); }
std::optional<WaterRec> decodeWater(const Json& item) { return decodeWaterFrom(TreeView(item)); }
std::optional<LineRec> decodeLine(const Json& item) { return decodeLineFrom(TreeView(item)); }

} // namespace RadarRecords
