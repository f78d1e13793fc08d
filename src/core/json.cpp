#include "core/json.h"
#include "core/json_dom.h"

#include <QStringDecoder>
#include <algorithm>
#include <simdjson.h>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using simdjson::dom::element;
using simdjson::dom::element_type;

} // namespace

Json JsonUtil::fromDom(element e)
{
    switch (e.type()) {
    case element_type::ARRAY: {
        Json a = Json::array();
        auto& v = a.get_ref<Json::array_t&>();
        const simdjson::dom::array arr = e.get_array().value_unsafe();
        std::vector<element> items;
        for (element x : arr)
            items.push_back(x);
        v.resize(items.size());
        // A long list (the bets of a state document) is built by a few threads at once: the parsed
        // document is only read, and each thread fills its own slots.
        const size_t threads = items.size() >= 4096 ? std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 4) : 1;
        auto fill = [&](size_t from, size_t to) {
            for (size_t i = from; i < to; ++i)
                v[i] = fromDom(items[i]);
        };
        std::vector<std::thread> pool;
        const size_t step = (items.size() + threads - 1) / threads;
        for (size_t t = 1; t < threads; ++t)
            pool.emplace_back(fill, std::min(items.size(), t * step), std::min(items.size(), (t + 1) * step));
        fill(0, std::min(items.size(), step));
        for (std::thread& t : pool)
            t.join();
        return a;
    }
    case element_type::OBJECT: {
        Json o = Json::object();
        const simdjson::dom::object obj = e.get_object().value_unsafe();
        std::vector<std::string_view> keys;
        for (auto field : obj)
            keys.push_back(field.key);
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
    case element_type::UINT64:
        return Json(e.get_uint64().value_unsafe());
    case element_type::DOUBLE:
        return Json(e.get_double().value_unsafe());
    case element_type::STRING:
        return Json(std::string(e.get_string().value_unsafe()));
    case element_type::BOOL:
        return Json(e.get_bool().value_unsafe());
    case element_type::NULL_VALUE:
        break;
    }
    return Json(nullptr);
}

namespace JsonUtil {

std::optional<Json> parseLarge(const QByteArray& utf8)
{
    simdjson::dom::parser parser;
    element root;
    if (parser.parse(utf8.constData(), size_t(utf8.size()), true).get(root) != simdjson::SUCCESS)
        return std::nullopt;
    return fromDom(root);
}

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
    QStringDecoder dec(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    (void)QString(dec.decode(bytes));
    return !dec.hasError();
}

QString lenientUtf8(const QByteArray& bytes) { return QString::fromUtf8(bytes); }

std::string dump(const Json& j)
{
    // nlohmann writes reals in shortest round-trip form and keeps ".0" on whole reals.
    return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

QByteArray dumpBytes(const Json& j)
{
    const std::string s = dump(j);
    return QByteArray(s.data(), qsizetype(s.size()));
}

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
