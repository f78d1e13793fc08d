/*
 * Turns JSON text into Json trees, writes trees back as text and reads typed fields out of them.
 * Text comes in through nlohmann's parser or, in parseLarge, through a simdjson document that
 * fromDom copies into the same kind of tree. Writing goes through appendDump, which recurses over
 * the tree into one string and leaves to nlohmann's serializer the texts and types it does not
 * write itself. Simple field readers answer a missing or mistyped member with a default, while the
 * others forward to overloads taking a JsonUtil::TreeNode. No state is kept between calls.
 */
#include "core/json.h"
#include "core/json_dom.h"
#include "core/in_parts.h"

#include <QStringDecoder>
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <simdjson.h>
#include <string_view>
#include <vector>

namespace {

using simdjson::dom::element;
using simdjson::dom::element_type;

} // namespace

// Copies the element and all below it, strings included, so the result does not depend on the
// simdjson parser that owns e. The switch has settled the type before each value_unsafe, which
// skips the error check.
Json JsonUtil::fromDom(element e)
{
    switch (e.type()) {
    case element_type::ARRAY: {
        Json a = Json::array();
        auto& v = a.get_ref<Json::array_t&>();
        const simdjson::dom::array arr = e.get_array().value_unsafe();
        // The elements are gathered first because the parts below need access by index, which a
        // walk over the simdjson array does not give cheaply.
        std::vector<element> items;
        for (element x : arr)
            items.push_back(x);
        // Sized before the threads start: the slots must not move while they are filled. With 4096
        // items in four parts, each part fills 1024 slots.
        v.resize(items.size());
        // A long list (the bets of a state document) is built by a few threads at once: the parsed
        // document is only read, and each thread fills its own slots.
        inParts(items.size(), 4096, [&](size_t from, size_t to, size_t) {
            for (size_t i = from; i < to; ++i)
                v[i] = fromDom(items[i]);
        });
        return a;
    }
    case element_type::OBJECT: {
        Json o = Json::object();
        const simdjson::dom::object obj = e.get_object().value_unsafe();
        std::vector<std::string_view> keys;
        for (auto field : obj)
            keys.push_back(field.key);
        // Sorting brings equal keys side by side for adjacent_find; only the views are sorted, so
        // the object keeps the order of the document.
        std::sort(keys.begin(), keys.end());
        const bool unique = std::adjacent_find(keys.begin(), keys.end()) == keys.end();
        auto& m = o.get_ref<Json::object_t&>();
        m.reserve(keys.size());
        for (auto field : obj) {
            if (unique)
                m.emplace_back(std::string(field.key), fromDom(field.value)); // no duplicate to look for
            else
                o[std::string(field.key)] = fromDom(field.value); // a repeated key: the last value, first place
        }
        return o;
    }
    case element_type::INT64: {
        const int64_t v = e.get_int64().value_unsafe();
        return v >= 0 ? Json(uint64_t(v)) : Json(v); // as nlohmann's own parser stores them
    }
    case element_type::UINT64: return Json(e.get_uint64().value_unsafe());
    case element_type::DOUBLE: return Json(e.get_double().value_unsafe());
    case element_type::STRING: return Json(std::string(e.get_string().value_unsafe()));
    case element_type::BOOL: return Json(e.get_bool().value_unsafe());
    case element_type::NULL_VALUE: break;
    }
    return Json(nullptr);
}

namespace JsonUtil {

// The root refers to memory owned by the local parser, so the tree must be complete before this
// returns.
std::optional<Json> parseLarge(const QByteArray& utf8)
{
    simdjson::dom::parser parser;
    element root;
    // The last argument lets simdjson copy the input into a padded buffer, since it may read past
    // the end and a QByteArray promises no such room.
    if (parser.parse(utf8.constData(), size_t(utf8.size()), true).get(root) != simdjson::SUCCESS)
        return std::nullopt;
    return fromDom(root);
}

// With exceptions off, a syntax error comes back as a discarded value and becomes nullopt. The
// text "null" is valid and gives a Json null, not nullopt.
std::optional<Json> parse(const std::string& text)
{
    Json j = Json::parse(text, nullptr, false);
    if (j.is_discarded())
        return std::nullopt;
    return j;
}

std::optional<Json> parse(const QByteArray& text)
{
    Json j = Json::parse(text.constBegin(), text.constEnd(), nullptr, false);
    if (j.is_discarded())
        return std::nullopt;
    return j;
}

std::optional<Json> strictObject(const QByteArray& body)
{
    if (!isValidUtf8(body))
        return std::nullopt;
    auto j = parse(body);
    if (!j || !j->is_object())
        return std::nullopt;
    return j;
}

bool isValidUtf8(const QByteArray& bytes)
{
    // Stateless makes a sequence cut off at the end an error instead of a wait for more bytes.
    // decode is lazy: only the conversion to QString runs it, so hasError means nothing before
    // that.
    QStringDecoder dec(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    (void)QString(dec.decode(bytes));
    return !dec.hasError();
}

// Malformed bytes become U+FFFD here, where isValidUtf8 would refuse the text.
QString lenientUtf8(const QByteArray& bytes) { return QString::fromUtf8(bytes); }

std::string dump(const Json& j)
{
    std::string out;
    appendDump(out, j);
    return out;
}

namespace {

// True when nlohmann's writer copies the text as it is: well-formed UTF-8 (no overlong form, no
// surrogate, nothing past U+10FFFF) with no control character, quote or backslash.
bool plainText(const std::string& s)
{
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const auto* end = p + s.size();
    // Checks the length before reading, so the tests of p[1] below, made after it succeeds, stay
    // inside the text.
    auto tail = [&end](const unsigned char* q, int n) {
        if (end - q < n)
            return false;
        for (int i = 0; i < n; ++i)
            if ((q[i] & 0xC0) != 0x80)
                return false;
        return true;
    };
    while (p < end) {
        const unsigned char c = *p;
        if (c < 0x80) {
            if (c < 0x20 || c == '"' || c == '\\')
                return false;
            ++p;
        } else if (c >= 0xC2 && c <= 0xDF) {
            if (!tail(p + 1, 1))
                return false;
            p += 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            // The second byte settles the edge cases: after E0, below A0 is overlong; after ED,
            // above 9F is a surrogate, as ED A0 80 would be U+D800.
            if (!tail(p + 1, 2) || (c == 0xE0 && p[1] < 0xA0) || (c == 0xED && p[1] > 0x9F))
                return false;
            p += 3;
        } else if (c >= 0xF0 && c <= 0xF4) {
            // Likewise F0 needs at least 90, and F4 at most 8F: F4 90 80 80 would be U+110000.
            if (!tail(p + 1, 3) || (c == 0xF0 && p[1] < 0x90) || (c == 0xF4 && p[1] > 0x8F))
                return false;
            p += 4;
        } else {
            return false;
        }
    }
    return true;
}

// nlohmann's own dump(-1, ' ', false, replace) of j: the serializer, for the texts it would change.
void nlohmannDump(std::string& out, const Json& j)
{
    // The replace handler writes U+FFFD for malformed bytes where the default one would throw.
    // Output is appended, so text already in out stays.
    nlohmann::detail::serializer<Json> s(nlohmann::detail::output_adapter<char, std::string>(out), ' ',
                                         Json::error_handler_t::replace);
    s.dump(j, false, false, 0);
}

// Writes keys and string values alike, quotes included. A text such as a"b fails plainText and
// takes the slower way through a temporary Json, which escapes it.
void appendText(std::string& out, const std::string& s)
{
    if (!plainText(s)) {
        nlohmannDump(out, Json(s));
        return;
    }
    out += '"';
    out += s;
    out += '"';
}

} // namespace

void appendDump(std::string& out, const Json& j)
{
    // The text of nlohmann's writer (reals in shortest round-trip form with ".0" on whole ones,
    // by its own to_chars), written straight into out without its per-character calls.
    switch (j.type()) {
    case Json::value_t::object: {
        out += '{';
        bool first = true;
        for (const auto& [key, value] : j.get_ref<const Json::object_t&>()) {
            if (!first)
                out += ',';
            first = false;
            appendText(out, key);
            out += ':';
            appendDump(out, value);
        }
        out += '}';
        return;
    }
    case Json::value_t::array: {
        out += '[';
        bool first = true;
        for (const Json& value : j.get_ref<const Json::array_t&>()) {
            if (!first)
                out += ',';
            first = false;
            appendDump(out, value);
        }
        out += ']';
        return;
    }
    case Json::value_t::string: appendText(out, j.get_ref<const std::string&>()); return;
    case Json::value_t::boolean: out += j.get<bool>() ? "true" : "false"; return;
    case Json::value_t::number_integer: out += std::to_string(j.get<std::int64_t>()); return;
    case Json::value_t::number_unsigned: out += std::to_string(j.get<std::uint64_t>()); return;
    case Json::value_t::number_float: {
        const double x = j.get<double>();
        // JSON has no infinity or NaN, so they are written as null, as nlohmann does.
        if (!std::isfinite(x)) {
            out += "null";
            return;
        }
        std::array<char, 64> buf;
        const char* end = nlohmann::detail::to_chars(buf.data(), buf.data() + buf.size(), x);
        out.append(buf.data(), size_t(end - buf.data()));
        return;
    }
    case Json::value_t::null: out += "null"; return;
    case Json::value_t::binary:
    case Json::value_t::discarded: break;
    }
    nlohmannDump(out, j);
}

QByteArray dumpBytes(const Json& j)
{
    const std::string s = dump(j);
    return QByteArray(s.data(), qsizetype(s.size()));
}

// A string comes back bare, without quotes or escapes, other values as JSON: 5 gives "5". Null and
// the empty string both give an empty text.
std::string textOf(const Json& j)
{
    if (j.is_null())
        return {};
    if (j.is_string())
        return j.get<std::string>();
    return dump(j);
}

QString textOfQ(const Json& j) { return toQ(textOf(j)); }

} // namespace JsonUtil

namespace JsonField {

// The pointer leads into obj and lasts only while obj is alive and unchanged. A member holding
// null is still found, unlike in nonNull.
const Json* member(const Json& obj, const char* key)
{
    if (!obj.is_object())
        return nullptr;
    const auto it = obj.find(key);
    return it == obj.end() ? nullptr : &*it;
}

const Json* nonNull(const Json& obj, const char* key)
{
    const Json* v = member(obj, key);
    return v && !v->is_null() ? v : nullptr;
}

QString textOr(const Json& obj, const char* key, const QString& fallback, NullIs null)
{
    // The TreeNode wrapper selects the other overload; passing obj itself would call this function
    // again without end.
    return textOr(JsonUtil::TreeNode(obj), key, fallback, null);
}

// No text is converted: a member "1.5" in quotes gives the fallback, as null does.
double numberOr(const Json& obj, const char* key, double fallback)
{
    const Json* v = member(obj, key);
    return v && v->is_number() ? v->get<double>() : fallback;
}

qint64 intOr(const Json& obj, const char* key, qint64 fallback)
{
    const Json* v = member(obj, key);
    if (!v || !v->is_number())
        return fallback;
    if (v->is_number_integer())
        return v->get<qint64>();
    const double d = std::trunc(v->get<double>());
    // Casting a real outside the qint64 range is undefined; 9.0e18 lies just below 2^63. Within
    // it, 2.9 gives 2 and -2.9 gives -2.
    if (!std::isfinite(d) || std::fabs(d) > 9.0e18)
        return fallback;
    return qint64(d);
}

// Pins instead of refusing: with limit 100, 250.7 gives 100 and -3.9 gives -3. The limit must not
// be negative and must fit a qint64.
qint64 clampedInt(const Json& value, double limit)
{
    if (!value.is_number())
        return 0;
    const double d = value.get<double>();
    if (!std::isfinite(d))
        return 0;
    return qint64(std::clamp(std::trunc(d), -limit, limit));
}

bool isTrue(const Json& obj, const char* key)
{
    const Json* v = member(obj, key);
    return v && v->is_boolean() && v->get<bool>();
}

// Not the opposite of isTrue: a missing member, null or the number 0 counts as true here, while
// isTrue accepts nothing but a literal true.
bool notFalse(const Json& obj, const char* key)
{
    const Json* v = member(obj, key);
    return !(v && v->is_boolean() && !v->get<bool>());
}

// This and the functions below add no rule of their own; keys, limits and the Fail argument pass
// through unchanged to the TreeNode overloads.
qint64 truncatedInt(const Json& number, double realLimit)
{
    return truncatedInt(JsonUtil::TreeNode(number), realLimit);
}

double realOf(const Json& value, const char* key, Fail fail) { return realOf(JsonUtil::TreeNode(value), key, fail); }

qint64 int64Of(const Json& value, const char* key, Fail fail, double realLimit)
{
    return int64Of(JsonUtil::TreeNode(value), key, fail, realLimit);
}

int intOf(const Json& value, const char* key, Fail fail) { return intOf(JsonUtil::TreeNode(value), key, fail); }

double requiredReal(const Json& obj, const char* key, Fail fail)
{
    return requiredReal(JsonUtil::TreeNode(obj), key, fail);
}

qint64 requiredInt(const Json& obj, const char* key, Fail fail, double realLimit)
{
    return requiredInt(JsonUtil::TreeNode(obj), key, fail, realLimit);
}

std::optional<double> optionalReal(const Json& obj, const char* key, Fail fail)
{
    return optionalReal(JsonUtil::TreeNode(obj), key, fail);
}

} // namespace JsonField
