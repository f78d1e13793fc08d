#pragma once
// For code that reads a simdjson document itself and makes trees of only some of its parts.
#include "core/json.h"

#include <simdjson.h>

#include <cstdint>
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
