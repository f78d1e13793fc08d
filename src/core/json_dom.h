#pragma once
// For code that reads a simdjson document itself and makes trees of only some of its parts.
#include "core/json.h"

#include <simdjson.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

namespace JsonUtil {

// The tree of a parsed value, exactly as parseLarge makes it (a repeated key keeps its first
// place and its last value; non-negative integers unsigned, as nlohmann's parser stores them).
Json fromDom(simdjson::dom::element e);

// One value of a tree or of a parsed document, read alike: a record's reader written once over
// these takes either and gives the same answers (a repeated key reads as its last value, as in
// the tree that fromDom makes of it).
class TreeNode {
public:
    explicit TreeNode(const Json& j) : j_(&j) {}
    bool isNull() const { return j_->is_null(); }
    bool isBool() const { return j_->is_boolean(); }
    bool isNumber() const { return j_->is_number(); }
    bool isInteger() const { return j_->is_number_integer(); }
    bool isUnsigned() const { return j_->is_number_unsigned(); }
    bool isString() const { return j_->is_string(); }
    bool isObject() const { return j_->is_object(); }
    bool boolean() const { return j_->get<bool>(); }
    double real() const { return j_->get<double>(); }
    std::int64_t int64() const { return j_->get<std::int64_t>(); }
    std::uint64_t uint64() const { return j_->get<std::uint64_t>(); }
    std::string_view string() const { return j_->get_ref<const std::string&>(); }
    // The text form of textOf.
    std::string text() const { return textOf(*j_); }
    std::optional<TreeNode> find(const char* key) const
    {
        if (!isObject())
            return std::nullopt;
        auto it = j_->find(key);
        return it == j_->end() ? std::nullopt : std::optional<TreeNode>(TreeNode(*it));
    }
    // f(key, value) for every member of an object, in order.
    template <class F> void forEach(F&& f) const
    {
        if (!isObject())
            return;
        for (auto it = j_->begin(); it != j_->end(); ++it)
            f(std::string_view(it.key()), TreeNode(it.value()));
    }
    Json tree() const { return *j_; }

private:
    const Json* j_;
};

class DomNode {
public:
    explicit DomNode(simdjson::dom::element e) : e_(e) {}
    bool isNull() const { return e_.type() == simdjson::dom::element_type::NULL_VALUE; }
    bool isBool() const { return e_.type() == simdjson::dom::element_type::BOOL; }
    bool isNumber() const { return isInteger() || e_.type() == simdjson::dom::element_type::DOUBLE; }
    bool isInteger() const
    {
        return e_.type() == simdjson::dom::element_type::INT64 || e_.type() == simdjson::dom::element_type::UINT64;
    }
    // As the tree stores it: every non-negative integer.
    bool isUnsigned() const
    {
        return e_.type() == simdjson::dom::element_type::UINT64
            || (e_.type() == simdjson::dom::element_type::INT64 && e_.get_int64().value_unsafe() >= 0);
    }
    bool isString() const { return e_.type() == simdjson::dom::element_type::STRING; }
    bool isObject() const { return e_.type() == simdjson::dom::element_type::OBJECT; }
    bool boolean() const { return e_.get_bool().value_unsafe(); }
    double real() const { return e_.get_double().value_unsafe(); }
    std::int64_t int64() const
    {
        return e_.type() == simdjson::dom::element_type::UINT64 ? std::int64_t(e_.get_uint64().value_unsafe())
                                                                : e_.get_int64().value_unsafe();
    }
    std::uint64_t uint64() const
    {
        return e_.type() == simdjson::dom::element_type::UINT64 ? e_.get_uint64().value_unsafe()
                                                                : std::uint64_t(e_.get_int64().value_unsafe());
    }
    std::string_view string() const { return e_.get_string().value_unsafe(); }
    std::string text() const
    {
        if (isString())
            return std::string(string());
        return isNull() ? std::string() : textOf(fromDom(e_));
    }
    std::optional<DomNode> find(const char* key) const
    {
        std::optional<DomNode> last;
        if (!isObject())
            return last;
        const std::string_view k(key);
        const simdjson::dom::object o = e_.get_object().value_unsafe();
        for (auto field : o)
            if (field.key == k)
                last = DomNode(field.value);
        return last;
    }
    // Repeated keys come as often as they are written; the last one is the value.
    template <class F> void forEach(F&& f) const
    {
        if (!isObject())
            return;
        const simdjson::dom::object o = e_.get_object().value_unsafe();
        for (auto field : o)
            f(field.key, DomNode(field.value));
    }
    Json tree() const { return fromDom(e_); }
    simdjson::dom::element element() const { return e_; }

private:
    simdjson::dom::element e_;
};

} // namespace JsonUtil

// The member readers of json.h over either kind of node, so a record read from a tree or from a
// parsed document follows one set of rules; the Json forms in json.h read through these.
namespace JsonField {

// The member unless it is missing or null.
template <class N> std::optional<N> nonNull(const N& obj, const char* key)
{
    std::optional<N> v = obj.find(key);
    if (v && v->isNull())
        return std::nullopt;
    return v;
}

template <class N> QString nodeText(const N& v)
{
    if (v.isString()) {
        const std::string_view s = v.string();
        return QString::fromUtf8(s.data(), qsizetype(s.size()));
    }
    return JsonUtil::toQ(v.text());
}

template <class N>
QString textOr(const N& obj, const char* key, const QString& fallback = {}, NullIs null = NullIs::Text)
{
    const std::optional<N> v = null == NullIs::Text ? obj.find(key) : nonNull(obj, key);
    return v ? nodeText(*v) : fallback;
}

template <class N> qint64 truncatedInt(const N& number, double realLimit = kInt64Edge)
{
    constexpr qint64 kMax = std::numeric_limits<qint64>::max();
    if (number.isUnsigned()) {
        const std::uint64_t u = number.uint64();
        return u > std::uint64_t(kMax) ? kMax : qint64(u);
    }
    if (number.isInteger())
        return number.int64();
    const double d = std::trunc(number.real());
    if (std::isnan(d))
        return 0;
    // At the type's edge the limit itself does not fit; saturate instead.
    const bool edge = realLimit >= kInt64Edge;
    if (d >= realLimit)
        return edge ? kMax : qint64(realLimit);
    if (d <= -realLimit)
        return edge ? std::numeric_limits<qint64>::min() : qint64(-realLimit);
    return qint64(d);
}

template <class N> double realOf(const N& value, const char* key, Fail fail)
{
    if (!value.isNumber())
        fail(key);
    return value.real();
}

template <class N> qint64 int64Of(const N& value, const char* key, Fail fail, double realLimit = kInt64Edge)
{
    if (!value.isNumber())
        fail(key);
    return truncatedInt(value, realLimit);
}

template <class N> int intOf(const N& value, const char* key, Fail fail)
{
    return int(std::clamp<qint64>(int64Of(value, key, fail), std::numeric_limits<int>::min(),
                                  std::numeric_limits<int>::max()));
}

template <class N> double requiredReal(const N& obj, const char* key, Fail fail)
{
    const std::optional<N> v = obj.find(key);
    if (!v)
        fail(key);
    return realOf(*v, key, fail);
}

template <class N> qint64 requiredInt(const N& obj, const char* key, Fail fail, double realLimit = kInt64Edge)
{
    const std::optional<N> v = obj.find(key);
    if (!v)
        fail(key);
    return int64Of(*v, key, fail, realLimit);
}

template <class N> std::optional<double> optionalReal(const N& obj, const char* key, Fail fail)
{
    const std::optional<N> v = nonNull(obj, key);
    if (!v)
        return std::nullopt;
    return realOf(*v, key, fail);
}

} // namespace JsonField
