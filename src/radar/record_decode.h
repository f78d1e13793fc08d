#pragma once
// The decoders of the hit records, written once over a small view of a parsed JSON value, so the
// Json tree reader and the fast reader of history files share every rule.
//
// A view V offers: member(key) and at(i) (an absent view when there is none), explicit bool
// (present), isObject(), isArray(), isNull(), getInt/getNum/getText/getBool(out), textForm(out)
// (a string as is, null as "", others as their JSON text), quote(out) (the rules of Q::fromJson)
// and numbers(out) (a list of numbers as reals). Each answers false when it cannot give the value.
#include "core/json.h"
#include "radar/radar_records.h"

#include <climits>
#include <optional>
#include <vector>

namespace RadarRecords {

// The view over a Json tree: every answer is final.
class TreeView {
public:
    TreeView() = default;
    explicit TreeView(const Json& v) : v_(&v) {}

    explicit operator bool() const { return v_ != nullptr; }
    bool isObject() const { return v_ && v_->is_object(); }
    bool isArray() const { return v_ && v_->is_array(); }
    bool isNull() const { return v_ && v_->is_null(); }

    TreeView member(const char* key) const
    {
        if (!isObject())
            return {};
        const auto it = v_->find(key);
        return it == v_->end() ? TreeView() : TreeView(*it);
    }
    TreeView at(size_t i) const { return isArray() && i < v_->size() ? TreeView((*v_)[i]) : TreeView(); }

    bool getInt(qint64& out) const
    {
        if (!v_ || !v_->is_number_integer())
            return false;
        out = v_->get<qint64>();
        return true;
    }
    bool getNum(double& out) const
    {
        if (!v_ || !v_->is_number())
            return false;
        out = v_->get<double>();
        return true;
    }
    bool getText(QString& out) const
    {
        if (!v_ || !v_->is_string())
            return false;
        out = JsonUtil::toQ(v_->get_ref<const std::string&>());
        return true;
    }
    bool getBool(bool& out) const
    {
        if (!v_ || !v_->is_boolean())
            return false;
        out = v_->get<bool>();
        return true;
    }
    bool textForm(QString& out) const
    {
        if (!v_)
            return false;
        out = JsonUtil::textOfQ(*v_);
        return true;
    }
    bool quote(QConstRef& out) const;
    bool numbers(std::vector<double>& out) const;

private:
    const Json* v_ = nullptr;
};

namespace detail {

template <class V> bool getInt(const V& v, int& out)
{
    qint64 x = 0;
    if (!v.getInt(x) || x < INT_MIN || x > INT_MAX)
        return false;
    out = int(x);
    return true;
}

// Reads the members of a list in order; the first that fails makes the whole read fail.
template <class V> class Fields {
public:
    explicit Fields(const V& list) : list_(list) {}
    Fields& integer(int& out)
    {
        return take([&](const V& v) { return detail::getInt(v, out); });
    }
    Fields& integer(qint64& out)
    {
        return take([&](const V& v) { return v.getInt(out); });
    }
    Fields& num(double& out)
    {
        return take([&](const V& v) { return v.getNum(out); });
    }
    Fields& text(QString& out)
    {
        return take([&](const V& v) { return v.getText(out); });
    }
    Fields& flag(bool& out)
    {
        return take([&](const V& v) { return v.getBool(out); });
    }
    Fields& numbers(std::vector<double>& out)
    {
        return take([&](const V& v) { return v.numbers(out); });
    }
    // The next member when present (a shorter list keeps `fallback`), which must be a text.
    Fields& textOr(QString& out, const QString& fallback)
    {
        if (ok_ && !list_.at(next_)) {
            out = fallback;
            ++next_;
            return *this;
        }
        return text(out);
    }
    // The next member: null leaves `out` empty, anything else must be an integer.
    Fields& nullOrInteger(std::optional<qint64>& out)
    {
        return take([&](const V& v) {
            if (!v)
                return false;
            if (v.isNull())
                return true;
            qint64 x = 0;
            if (!v.getInt(x))
                return false;
            out = x;
            return true;
        });
    }
    explicit operator bool() const { return ok_; }

private:
    template <class F> Fields& take(F read)
    {
        ok_ = ok_ && read(list_.at(next_));
        ++next_;
        return *this;
    }
    V list_;
    size_t next_ = 0;
    bool ok_ = true;
};

// Integer "t" and list "v".
template <class V> bool head(const V& item, qint64& t, V& v)
{
    if (!item.isObject() || !item.member("t").getInt(t))
        return false;
    v = item.member("v");
    return v.isArray();
}

// The head of a record over two (or three) quotes: t, v, "key", "mk" and the quotes; m from "a".
template <class V, class R>
bool pairHead(const V& item, R& r, V& v, std::initializer_list<std::pair<const char*, QConstRef*>> quotes)
{
    if (!head(item, r.t, v))
        return false;
    for (const auto& [name, out] : quotes)
        if (!item.member(name).quote(*out))
            return false;
    if (!item.member("key").getText(r.key) || !item.member("mk").getText(r.mk))
        return false;
    r.m = r.a->m;
    return true;
}

// The head of a record over one quote "row": t, v, and m, mk, book from the row.
template <class V, class R> bool rowHead(const V& item, R& r, V& v)
{
    if (!head(item, r.t, v) || !item.member("row").quote(r.row))
        return false;
    r.m = r.row->m;
    r.mk = r.row->mk;
    r.book = r.row->b;
    return true;
}

} // namespace detail

template <class V> std::optional<DashHit> decodeDashFrom(const V& item)
{
    DashHit r;
    V v;
    if (!detail::pairHead(item, r, v, {{"a", &r.a}, {"b", &r.b}}))
        return std::nullopt;
    if (!detail::Fields<V>(v)
             .integer(r.rule)
             .integer(r.side)
             .num(r.line)
             .num(r.oddsA)
             .num(r.oddsB)
             .num(r.total)
             .text(r.fmtA)
             .text(r.fmtB))
        return std::nullopt;
    std::vector<double> n;
    if (!item.member("s").numbers(n) || n.size() < 8)
        return std::nullopt;
    r.stake = DashStake{n[0], n[1], n[2], n[3], n[4], n[5], n[6], n[7]};
    if (const V ty = item.member("type"); ty && !ty.textForm(r.type))
        return std::nullopt;
    if (const V sc = item.member("score"); sc && !sc.textForm(r.score))
        return std::nullopt;
    return r;
}

template <class V> std::optional<MisHit> decodeMisFrom(const V& item)
{
    MisHit r;
    V v;
    if (!detail::pairHead(item, r, v, {{"a", &r.a}, {"b", &r.b}}))
        return std::nullopt;
    if (!detail::Fields<V>(v)
             .num(r.oddsA)
             .num(r.oddsB)
             .num(r.gap)
             .num(r.rate)
             .num(r.minProfit)
             .num(r.maxProfit)
             .integer(r.moveA)
             .integer(r.moveB)
             .num(r.stakeA)
             .num(r.stakeB)
             .textOr(r.disp, QStringLiteral("hk")))
        return std::nullopt;
    return r;
}

template <class V> std::optional<EuRec> decodeEuFrom(const V& item)
{
    EuRec r;
    V v;
    if (!detail::pairHead(item, r, v, {{"a", &r.a}, {"b", &r.b}, {"c", &r.c}}))
        return std::nullopt;
    if (!detail::Fields<V>(v).num(r.line).num(r.rate).num(r.minProfit))
        return std::nullopt;
    if (!item.member("s").numbers(r.stakes) || !item.member("p").numbers(r.profits))
        return std::nullopt;
    return r;
}

template <class V> std::optional<WaterRec> decodeWaterFrom(const V& item)
{
    WaterRec r;
    V v;
    if (!detail::rowHead(item, r, v))
        return std::nullopt;
    if (!detail::Fields<V>(v).integer(r.baseT).num(r.line).integer(r.idx).num(r.price).num(r.base).num(r.delta).num(
            r.th))
        return std::nullopt;
    return r;
}

template <class V> std::optional<LineRec> decodeLineFrom(const V& item)
{
    LineRec r;
    V v;
    if (!detail::rowHead(item, r, v))
        return std::nullopt;
    if (!detail::Fields<V>(v)
             .nullOrInteger(r.baseT)
             .num(r.line)
             .num(r.base)
             .flag(r.up)
             .num(r.steps)
             .num(r.thr)
             .numbers(r.prices)
             .flag(r.halfTime)
             .textOr(r.disp, QStringLiteral("mix")))
        return std::nullopt;
    return r;
}

template <class R> struct DecodeFrom;
template <> struct DecodeFrom<DashHit> {
    template <class V> static std::optional<DashHit> from(const V& v) { return decodeDashFrom(v); }
};
template <> struct DecodeFrom<MisHit> {
    template <class V> static std::optional<MisHit> from(const V& v) { return decodeMisFrom(v); }
};
template <> struct DecodeFrom<EuRec> {
    template <class V> static std::optional<EuRec> from(const V& v) { return decodeEuFrom(v); }
};
template <> struct DecodeFrom<WaterRec> {
    template <class V> static std::optional<WaterRec> from(const V& v) { return decodeWaterFrom(v); }
};
template <> struct DecodeFrom<LineRec> {
    template <class V> static std::optional<LineRec> from(const V& v) { return decodeLineFrom(v); }
};

} // namespace RadarRecords
