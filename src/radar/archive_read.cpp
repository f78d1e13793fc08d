#include "radar/archive_read.h"

#include "core/decode.h"
#include "core/json.h"

#include <simdjson.h>
#include <string>
#include <string_view>
#include <unordered_map>

namespace RadarArchive {
namespace {

// Gives each distinct short text of one load a single QString, so the records of a large file
// share their keys and formats instead of holding a copy each; the quotes' texts (match ids,
// books, markets) are the feed's shared ones.
class TextPool {
public:
    QuoteReader quotes;

    QString get(std::string_view s)
    {
        if (s.size() > 96)
            return QString::fromUtf8(s.data(), qsizetype(s.size()));
        auto it = texts_.find(s);
        if (it == texts_.end())
            it = texts_.emplace(std::string(s), QString::fromUtf8(s.data(), qsizetype(s.size()))).first;
        return it->second;
    }

private:
    struct Hash {
        using is_transparent = void;
        size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    std::unordered_map<std::string, QString, Hash, std::equal_to<>> texts_;
};

// The view over a simdjson value for the fast reading of history lines. It answers only for the
// plain forms this program writes (strings, integers, reals, lists, objects); for anything else it
// answers false, and the line is read again through the Json tree, which has the final word.
class FastView {
public:
    using Element = simdjson::dom::element;
    using Type = simdjson::dom::element_type;

    FastView() = default;
    FastView(Element e, TextPool* pool) : e_(e), pool_(pool), present_(true) {}

    explicit operator bool() const { return present_; }
    bool isObject() const { return is(Type::OBJECT); }
    bool isArray() const { return is(Type::ARRAY); }
    bool isNull() const { return is(Type::NULL_VALUE); }

    FastView member(std::string_view key) const
    {
        FastView found;
        if (isObject())
            for (const auto field : object())
                if (field.key == key)
                    found = FastView(field.value, pool_); // the last of equal keys wins, as in the tree
        return found;
    }
    FastView at(size_t i) const
    {
        if (!isArray())
            return {};
        auto r = array().at(i);
        return r.error() ? FastView() : FastView(r.value_unsafe(), pool_);
    }
    // Numbers convert exactly as the tree converts them (an unsigned integer wraps to signed).
    bool getInt(qint64& out) const
    {
        if (is(Type::INT64))
            out = e_.get_int64().value_unsafe();
        else if (is(Type::UINT64))
            out = qint64(e_.get_uint64().value_unsafe());
        else
            return false;
        return true;
    }
    bool getNum(double& out) const
    {
        if (is(Type::INT64))
            out = double(e_.get_int64().value_unsafe());
        else if (is(Type::UINT64))
            out = double(e_.get_uint64().value_unsafe());
        else if (is(Type::DOUBLE))
            out = e_.get_double().value_unsafe();
        else
            return false;
        return true;
    }
    bool getText(QString& out) const
    {
        if (!is(Type::STRING))
            return false;
        out = pool_->get(e_.get_string().value_unsafe());
        return true;
    }
    bool getBool(bool& out) const
    {
        if (!is(Type::BOOL))
            return false;
        out = e_.get_bool().value_unsafe();
        return true;
    }
    bool textForm(QString& out) const
    {
        if (isNull()) {
            out = JsonUtil::toQ(std::string());
            return true;
        }
        return getText(out);
    }
    bool numbers(std::vector<double>& out) const
    {
        if (!isArray())
            return false;
        std::vector<double> got;
        for (const Element e : array()) {
            double d = 0;
            if (!FastView(e, pool_).getNum(d))
                return false;
            got.push_back(d);
        }
        out = std::move(got);
        return true;
    }
    // A quote by the rules of Q::fromJson, read by the feed's own quote reader.
    bool quote(QConstRef& out) const
    {
        if (!isObject())
            return false;
        auto q = std::make_shared<Q>();
        if (!pool_->quotes.read(object(), *q))
            return false;
        out = std::move(q);
        return true;
    }

private:
    bool is(Type type) const { return present_ && e_.type() == type; }
    // By value: the range of a for loop must not hang on a temporary result.
    simdjson::dom::object object() const { return e_.get_object().value_unsafe(); }
    simdjson::dom::array array() const { return e_.get_array().value_unsafe(); }

    Element e_;
    TextPool* pool_ = nullptr;
    bool present_ = false;
};

// One line of the file, judged the way the generic reader judges it.
template <class R> void keepLineSlowly(const char* data, qsizetype size, qint64 cutoff, ArchiveRead<R>& out)
{
    const QByteArray line(data, size);
    if (!JsonUtil::isValidUtf8(line))
        return;
    const std::optional<Json> v = JsonUtil::parse(line);
    if (!v || !v->is_object())
        return;
    // A time past the 64-bit range wraps below the cutoff, as it does in the decoder.
    const auto t = v->find("t");
    if (t == v->end() || !t->is_number_integer() || t->get<qint64>() < cutoff)
        return;
    auto rec = historyCopy<R>(RadarRecords::TreeView(*v));
    if (!rec)
        return;
    out.metas[rec->m] = *archiveMeta(RadarRecords::TreeView(*v));
    out.lines.push_back({rec->t, line});
    out.records.push_back(std::move(*rec));
}

} // namespace

template <class R> void decodeArchive(QByteArray bytes, qint64 cutoff, ArchiveRead<R>& out)
{
    // simdjson reads a little past the end of what it parses.
    bytes.reserve(bytes.size() + qsizetype(simdjson::SIMDJSON_PADDING));
    const char* base = bytes.constData();
    simdjson::dom::parser parser;
    TextPool pool;
    auto keep = [&](qsizetype start, qsizetype size) {
        ++out.sourceCount;
        if (size == 0)
            return;
        const auto doc = parser.parse(base + start, size_t(size), false);
        if (!doc.error()) {
            const FastView item(doc.value_unsafe(), &pool);
            qint64 t = 0;
            if (item.isObject() && item.member("t").getInt(t)) {
                if (t < cutoff)
                    return;
                auto rec = historyCopy<R>(item);
                auto meta = rec ? archiveMeta(item) : std::nullopt;
                if (meta) {
                    out.metas[rec->m] = std::move(*meta);
                    out.lines.push_back({rec->t, QByteArray(base + start, size)});
                    out.records.push_back(std::move(*rec));
                    return;
                }
            }
        }
        keepLineSlowly(base + start, size, cutoff, out);
    };
    // Line ends "\n", "\r\n" and "\r"; a last line without an end counts.
    const qsizetype n = bytes.size();
    qsizetype start = 0;
    for (qsizetype i = 0; i < n; ++i) {
        const char c = base[i];
        if (c != '\n' && c != '\r')
            continue;
        keep(start, i - start);
        if (c == '\r' && i + 1 < n && base[i + 1] == '\n')
            ++i;
        start = i + 1;
    }
    if (start < n)
        keep(start, n - start);
}

template void decodeArchive<DashHit>(QByteArray, qint64, ArchiveRead<DashHit>&);
template void decodeArchive<MisHit>(QByteArray, qint64, ArchiveRead<MisHit>&);
template void decodeArchive<EuRec>(QByteArray, qint64, ArchiveRead<EuRec>&);
template void decodeArchive<WaterRec>(QByteArray, qint64, ArchiveRead<WaterRec>&);
template void decodeArchive<LineRec>(QByteArray, qint64, ArchiveRead<LineRec>&);

} // namespace RadarArchive
