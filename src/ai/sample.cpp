/*
 * Holds research samples in compact form and moves them to and from JSON. Indicator keys become
 * small ids in one process-wide table guarded by a lock; a sample keeps a shared list of ids and a
 * parallel vector of values, matched by index. Reading goes through SampleParser, which reuses
 * texts and the previous record's layout, so records with the same keys share one list. Writing
 * goes through appendJson, which turns ids back into key texts. Ids follow the order of first use
 * and can differ between runs, so only the key texts belong in stored data.
 */
#include "ai/sample.h"

#include <simdjson.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

namespace {

void appendEscapedUtf8(std::string& out, std::string_view u)
{
    out.push_back('"');
    for (char ch : u) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        default:
            if (c < 0x20) {
                static constexpr char hex[] = "0123456789abcdef";
                out += "\\u00";
                out.push_back(hex[c >> 4]);
                out.push_back(hex[c & 15]);
            } else {
                out.push_back(ch);
            }
        }
    }
    out.push_back('"');
}

std::string jsonText(std::string_view u)
{
    std::string out;
    appendEscapedUtf8(out, u);
    return out;
}

} // namespace

namespace SampleKeys {
namespace {

// Far more than the indicator table holds; a file with more distinct keys is damaged.
constexpr size_t kMaxKeys = 60000;

// names and json are indexed by id and grow together, and ids is the reverse map. The strings sit
// behind unique_ptr so that growth of the vectors moves only the pointers, which keeps references
// handed out by name and jsonName valid after the lock is released. Entries are not removed.
struct Table {
    std::shared_mutex mutex;
    std::vector<std::unique_ptr<std::string>> names;
    std::vector<std::unique_ptr<std::string>> json; // the key as a JSON string with its quotes
    std::unordered_map<std::string, Id> ids;
};

Table& table()
{
    static Table t;
    return t;
}

} // namespace

// Known keys need only the shared lock, so readers on several threads do not block each other. A
// new key takes the exclusive lock.
std::optional<Id> intern(std::string_view utf8Key)
{
    Table& t = table();
    const std::string key(utf8Key);
    {
        std::shared_lock lock(t.mutex);
        auto it = t.ids.find(key);
        if (it != t.ids.end())
            return it->second;
    }
    std::unique_lock lock(t.mutex);
    // Looked up again because another thread may have added the key between the two locks; without
    // this, one key could get two ids.
    auto it = t.ids.find(key);
    if (it != t.ids.end())
        return it->second;
    // The limit also keeps ids within quint16, whose largest value is 65535. Keys already in the
    // table still resolve when it is full.
    if (t.names.size() >= kMaxKeys)
        return std::nullopt;
    const Id id = Id(t.names.size());
    t.names.push_back(std::make_unique<std::string>(key));
    // Escaped once here, so that appendJson can copy the finished text for each record.
    t.json.push_back(std::make_unique<std::string>(jsonText(key)));
    t.ids.emplace(key, id);
    return id;
}

std::optional<Id> intern(QStringView key) { return intern(key.toUtf8().toStdString()); }

// The id must come from intern; at() throws for one that was not handed out.
const std::string& jsonName(Id id)
{
    Table& t = table();
    std::shared_lock lock(t.mutex);
    return *t.json.at(id);
}

const std::string& name(Id id)
{
    Table& t = table();
    std::shared_lock lock(t.mutex);
    return *t.names.at(id); // the strings never move once made
}

Id sh()
{
    // The static keeps the id after the first call, so later calls skip the key lookup and its
    // lock. The three functions below do the same.
    static const Id id = *intern(std::string_view("_sh"));
    return id;
}
Id minute()
{
    static const Id id = *intern(std::string_view("minute"));
    return id;
}
Id goalsStrong()
{
    static const Id id = *intern(std::string_view("goalsStrong"));
    return id;
}
Id goalsWeak()
{
    static const Id id = *intern(std::string_view("goalsWeak"));
    return id;
}

} // namespace SampleKeys

// The start value is the standard 64-bit FNV offset basis with its top bit cleared. Masking in
// each step gives the same result as masking once at the end, since the low 63 bits of a product
// depend only on the low 63 bits of its factors. The result is therefore not negative as a qint64.
qint64 sampleHash(QStringView text)
{
    quint64 h = 0x4bf29ce484222325ULL;
    for (QChar c : text) {
        h = (h ^ quint64(c.unicode())) * 0x100000001b3ULL;
        h &= 0x7fffffffffffffffULL;
    }
    return qint64(h);
}

namespace {

// keys() returns a reference, so a sample without a layout needs an empty one that outlives the
// call.
const Sample::Layout& emptyLayout()
{
    static const Sample::Layout empty;
    return empty;
}

void appendEscaped(std::string& out, const QString& s)
{
    const QByteArray u = s.toUtf8();
    appendEscapedUtf8(out, std::string_view(u.constData(), size_t(u.size())));
}

void appendReal(std::string& out, double v)
{
    char buf[40];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    std::string_view s(buf, size_t(r.ptr - buf));
    out += s;
    // Whole numbers get ".0" so that they read back as reals: 5 becomes "5.0", while "0.25" and
    // "1e+30" already show their kind.
    if (s.find_first_of(".eE") == std::string_view::npos)
        out += ".0";
}

void appendInt(std::string& out, qint64 v)
{
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, size_t(r.ptr - buf));
}

} // namespace

const Sample::Layout& Sample::keys() const { return layout_ ? *layout_ : emptyLayout(); }

// A linear scan over the layout; the position found there is also the position in vals_.
std::optional<double> Sample::ind(SampleKeys::Id id) const
{
    if (!layout_)
        return std::nullopt;
    const Layout& l = *layout_;
    for (size_t j = 0; j < l.size(); ++j)
        if (l[j] == id)
            return vals_[j];
    return std::nullopt;
}

std::optional<double> Sample::ind(QStringView key) const
{
    // Looking up by text also registers an unknown key. Code that asks for the same key repeatedly
    // does better to keep its id.
    const auto id = SampleKeys::intern(key);
    return id ? ind(*id) : std::nullopt;
}

void Sample::setInd(QStringView key, double v)
{
    if (const auto id = SampleKeys::intern(key))
        setInd(*id, v);
}

// Layouts may be shared with other samples, so adding or removing a key builds a new layout for
// this sample alone. Replacing a finite value touches only vals_ and leaves the layout shared.
void Sample::setInd(SampleKeys::Id id, double v)
{
    const Layout& l = keys();
    for (size_t j = 0; j < l.size(); ++j) {
        if (l[j] != id)
            continue;
        if (std::isfinite(v)) {
            vals_[j] = v;
        } else {
            // The same position is erased from both lists, or later values would slide under the
            // wrong keys.
            auto copy = std::make_shared<Layout>(l);
            copy->erase(copy->begin() + qsizetype(j));
            vals_.erase(vals_.begin() + qsizetype(j));
            layout_ = std::move(copy);
        }
        return;
    }
    // Removing a key that is not there changes nothing.
    if (!std::isfinite(v))
        return;
    auto copy = std::make_shared<Layout>(l);
    copy->push_back(id);
    vals_.push_back(v);
    layout_ = std::move(copy);
}

// Sizes are not compared here: the caller must pass one value per layout entry, in the same order,
// because ind and appendJson index vals_ by layout position.
void Sample::setInds(std::shared_ptr<const Layout> layout, std::vector<double> vals)
{
    layout_ = std::move(layout);
    vals_ = std::move(vals);
}

// mo is not part of the key, so samples that differ only in mo share it.
QString Sample::key() const
{
    return m + QLatin1Char('|') + mk + QLatin1Char('|') + b + QLatin1Char('|') + sd + QLatin1Char('|')
        + QString::number(ts);
}

// Equals sampleHash(key()) without building the joined string. Field order and bars must stay in
// step with key(), or the two would disagree.
qint64 Sample::hash() const
{
    quint64 h = 0x4bf29ce484222325ULL;
    auto feed = [&h](QStringView s) {
        for (QChar c : s)
            h = ((h ^ quint64(c.unicode())) * 0x100000001b3ULL) & 0x7fffffffffffffffULL;
    };
    const QChar bar = QLatin1Char('|');
    feed(m);
    feed(QStringView(&bar, 1));
    feed(mk);
    feed(QStringView(&bar, 1));
    feed(b);
    feed(QStringView(&bar, 1));
    feed(sd);
    feed(QStringView(&bar, 1));
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, ts);
    // The digits and a minus sign are ASCII, so each byte equals the UTF-16 code unit that key()
    // would hold.
    for (const char* c = buf; c != r.ptr; ++c)
        h = ((h ^ quint64(static_cast<unsigned char>(*c))) * 0x100000001b3ULL) & 0x7fffffffffffffffULL;
    return qint64(h);
}

// JSON has no notation for NaN or infinity, and l and p are required on reading, so a record
// lacking either cannot be written.
bool Sample::writable() const { return std::isfinite(l) && std::isfinite(p); }

// Appends to out without clearing it, which lets arrayOf build a whole array in one buffer. l and
// p are written unchecked, so writable() must hold first.
void Sample::appendJson(std::string& out) const
{
    out += "{\"m\":";
    appendEscaped(out, m);
    out += ",\"mk\":";
    appendEscaped(out, mk);
    out += ",\"b\":";
    appendEscaped(out, b);
    out += ",\"mo\":";
    appendEscaped(out, mo);
    out += ",\"sd\":";
    appendEscaped(out, sd);
    out += ",\"ts\":";
    appendInt(out, ts);
    out += ",\"k\":";
    appendInt(out, k);
    out += ",\"l\":";
    appendReal(out, l);
    out += ",\"p\":";
    appendReal(out, p);
    out += ",\"i\":{";
    const Layout& lay = keys();
    // A flag rather than j > 0, because the first indicators may be skipped and a comma must not
    // lead the object.
    bool first = true;
    for (size_t j = 0; j < lay.size(); ++j) {
        if (!std::isfinite(vals_[j]))
            continue;
        if (!first)
            out.push_back(',');
        first = false;
        out += SampleKeys::jsonName(lay[j]);
        out.push_back(':');
        appendReal(out, vals_[j]);
    }
    out += "},\"fh\":";
    appendInt(out, fh);
    out += ",\"fa\":";
    appendInt(out, fa);
    out += ",\"hh\":";
    appendInt(out, hh);
    out += ",\"ha\":";
    appendInt(out, ha);
    // u is optional on reading too, so leaving it out reads back as unset.
    if (u && std::isfinite(*u)) {
        out += ",\"u\":";
        appendReal(out, *u);
    }
    out.push_back('}');
}

Json Sample::toJson() const
{
    std::string s;
    appendJson(s);
    return *JsonUtil::parse(s);
}

namespace {

// get turns an element into a Sample reference, so the vectors of samples and of pointers share
// one loop. Pointers must not be null.
template <class Samples, class Get> QByteArray arrayOf(const Samples& samples, Get get)
{
    std::string out;
    // The size per record is only an estimate that saves regrowth; longer records still fit.
    out.reserve(samples.size() * 1400 + 2);
    out.push_back('[');
    bool first = true;
    for (const auto& s : samples) {
        const Sample& x = get(s);
        if (!x.writable())
            continue;
        if (!first)
            out.push_back(',');
        first = false;
        x.appendJson(out);
    }
    out.push_back(']');
    return QByteArray(out.data(), qsizetype(out.size()));
}

} // namespace

QByteArray Sample::toJsonArray(const std::vector<Sample>& samples)
{
    return arrayOf(samples, [](const Sample& s) -> const Sample& { return s; });
}

QByteArray Sample::toJsonArray(const std::vector<const Sample*>& samples)
{
    return arrayOf(samples, [](const Sample* s) -> const Sample& { return *s; });
}

// Parses records straight into samples: text fields shared through a small pool, indicator keys
// matched against the previous record's layout before any table lookup.
class SampleParser {
public:
    // Thrown at any depth to abandon the whole read; parseArray and parseOne turn it into err and
    // an empty result.
    struct Fail {
        QString why;
    };

    std::optional<std::vector<Sample>> parseArray(const QByteArray& json, QString* err)
    {
        try {
            simdjson::dom::element doc;
            check(parser_.parse(json.constData(), size_t(json.size())).get(doc), "JSON");
            simdjson::dom::array arr;
            check(doc.get_array().get(arr), "不是数组");
            std::vector<Sample> out;
            out.reserve(arr.size());
            for (simdjson::dom::element item : arr) {
                simdjson::dom::object obj;
                check(item.get_object().get(obj), "记录不是对象");
                // One bad record throws out of the loop and discards those already read, so the
                // caller gets the full array or nothing.
                out.push_back(parseObject(obj));
            }
            return out;
        } catch (const Fail& f) {
            if (err)
                *err = f.why;
            return std::nullopt;
        }
    }

    std::optional<Sample> parseOne(const std::string& json, QString* err)
    {
        try {
            simdjson::dom::element doc;
            check(parser_.parse(json).get(doc), "JSON");
            simdjson::dom::object obj;
            check(doc.get_object().get(obj), "记录不是对象");
            return parseObject(obj);
        } catch (const Fail& f) {
            if (err)
                *err = f.why;
            return std::nullopt;
        }
    }

private:
    using Element = simdjson::dom::element;
    using Type = simdjson::dom::element_type;

    static void check(simdjson::error_code e, const char* what)
    {
        if (e != simdjson::SUCCESS)
            throw Fail{
                QStringLiteral("%1 (%2)").arg(QString::fromUtf8(what), QString::fromUtf8(simdjson::error_message(e)))};
    }

    // Equal texts return copies of one QString, which share their character data, so a match id
    // repeated over thousands of records is stored once.
    QString pooled(std::string_view s)
    {
        scratch_.assign(s);
        auto it = pool_.find(scratch_);
        if (it != pool_.end())
            return it->second;
        // Bounds the pool's memory. Strings already given to samples hold their own reference and
        // survive the clear.
        if (pool_.size() > 200000)
            pool_.clear();
        QString q = QString::fromUtf8(s.data(), qsizetype(s.size()));
        pool_.emplace(scratch_, q);
        return q;
    }

    // The text form of any value: a string as is, null as "", others as their compact JSON.
    QString textOf(Element v)
    {
        if (v.type() == Type::STRING)
            return pooled(v.get_string().value_unsafe());
        if (v.type() == Type::NULL_VALUE)
            return QString();
        auto j = JsonUtil::parse(simdjson::minify(v));
        if (!j)
            throw Fail{QStringLiteral("JSON")};
        return pooled(JsonUtil::dump(*j));
    }

    static double number(Element v, const char* key)
    {
        switch (v.type()) {
        case Type::INT64: return double(v.get_int64().value_unsafe());
        case Type::UINT64: return double(v.get_uint64().value_unsafe());
        case Type::DOUBLE: return v.get_double().value_unsafe();
        default: throw Fail{QStringLiteral("%1 不是数字").arg(QLatin1String(key))};
        }
    }

    // simdjson reports UINT64 only for integers too large for int64, so those saturate at the
    // maximum. Reals saturate near either end and otherwise lose their fraction: 3.9 becomes 3 and
    // -3.9 becomes -3.
    static qint64 integer(Element v, const char* key)
    {
        switch (v.type()) {
        case Type::INT64: return v.get_int64().value_unsafe();
        case Type::UINT64: return std::numeric_limits<qint64>::max();
        case Type::DOUBLE: {
            const double d = v.get_double().value_unsafe();
            if (d >= 9.2e18)
                return std::numeric_limits<qint64>::max();
            if (d <= -9.2e18)
                return std::numeric_limits<qint64>::min();
            return qint64(d); // reals truncated
        }
        default: throw Fail{QStringLiteral("%1 不是数字").arg(QLatin1String(key))};
        }
    }

    static int goals(Element v, const char* key)
    {
        // Null gives the same -1 that Sample uses as its default for an absent goal count.
        if (v.type() == Type::NULL_VALUE)
            return -1;
        const qint64 x = integer(v, key);
        return int(std::clamp<qint64>(x, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
    }

    // Builds the id list and values of one record, then reuses the previous layout if the ids
    // match in order. While keys arrive in the previous order, ids come from comparing names,
    // without the table or its lock.
    void parseIndicators(simdjson::dom::object obj, Sample& s)
    {
        Sample::Layout ids;
        std::vector<double> vals;
        // Raising the generation invalidates the marks in seen_ without clearing the vector per
        // record. Only when the counter wraps to 0 must old marks be wiped, or they could pass for
        // current ones.
        if (++gen_ == 0) {
            std::fill(seen_.begin(), seen_.end(), 0);
            gen_ = 1;
        }
        const Sample::Layout* prev = prevLayout_.get();
        if (prev) {
            ids.reserve(prev->size());
            vals.reserve(prev->size());
        }
        bool same = prev != nullptr;
        size_t j = 0;
        for (auto field : obj) {
            const std::string_view key = field.key;
            const Element v = field.value;
            // A null indicator counts as absent and does not advance j, so the next key is
            // compared with the same earlier position.
            if (v.type() == Type::NULL_VALUE)
                continue;
            const double d = number(v, "i");
            SampleKeys::Id id;
            if (same && j < prev->size() && prevNames_[j] == key) {
                id = (*prev)[j];
            } else {
                // After one mismatch the positions no longer line up, so the rest of the record
                // goes through intern. With a, b, c before and a, c now, a matches and c is looked
                // up.
                same = false;
                auto got = SampleKeys::intern(key);
                if (!got)
                    throw Fail{QStringLiteral("指标键太多")};
                id = *got;
            }
            // A repeated key keeps its last value, as a map would.
            if (seen_.size() <= id)
                seen_.resize(size_t(id) + 1, 0);
            if (seen_[id] == gen_) {
                for (size_t q = 0; q < ids.size(); ++q)
                    if (ids[q] == id)
                        vals[q] = d;
            } else {
                seen_[id] = gen_;
                ids.push_back(id);
                vals.push_back(d);
            }
            ++j;
        }
        // Compared in full because a record that stops early matches so far but has fewer keys. An
        // equal list keeps the old layout, so its samples go on sharing it.
        if (!(prev && ids == *prev)) {
            prevLayout_ = std::make_shared<const Sample::Layout>(std::move(ids));
            prevNames_.clear();
            for (SampleKeys::Id id : *prevLayout_)
                prevNames_.push_back(SampleKeys::name(id));
        }
        s.layout_ = prevLayout_;
        s.vals_ = std::move(vals);
    }

    // Accepts fields in any order and ignores unknown keys. A repeated field keeps its last value,
    // and a second i replaces the first entirely.
    Sample parseObject(simdjson::dom::object obj)
    {
        Sample s;
        bool hasTs = false, hasK = false, hasL = false, hasP = false, hasI = false;
        for (auto field : obj) {
            const std::string_view key = field.key;
            const Element v = field.value;
            if (key == "m")
                s.m = textOf(v);
            else if (key == "mk")
                s.mk = textOf(v);
            else if (key == "b")
                s.b = textOf(v);
            else if (key == "mo")
                s.mo = textOf(v);
            else if (key == "sd")
                s.sd = textOf(v);
            else if (key == "ts") {
                s.ts = integer(v, "ts");
                hasTs = true;
            } else if (key == "k") {
                s.k = integer(v, "k");
                hasK = true;
            } else if (key == "l") {
                s.l = number(v, "l");
                hasL = true;
            } else if (key == "p") {
                s.p = number(v, "p");
                hasP = true;
            } else if (key == "i") {
                if (v.type() != Type::OBJECT)
                    throw Fail{QStringLiteral("i 不是对象")};
                parseIndicators(v.get_object().value_unsafe(), s);
                hasI = true;
            } else if (key == "fh")
                s.fh = goals(v, "fh");
            else if (key == "fa")
                s.fa = goals(v, "fa");
            else if (key == "hh")
                s.hh = goals(v, "hh");
            else if (key == "ha")
                s.ha = goals(v, "ha");
            else if (key == "u") {
                if (v.type() == Type::NULL_VALUE)
                    s.u.reset();
                else
                    s.u = number(v, "u");
            }
        }
        // Text fields, goals and u may be missing and keep their defaults; these five may not.
        if (!hasTs || !hasK || !hasL || !hasP || !hasI)
            throw Fail{QStringLiteral("记录缺少 ts、k、l、p 或 i")};
        // Times stored in microseconds.
        if (s.ts > 100000000000000LL)
            s.ts /= 1000;
        return s;
    }

    simdjson::dom::parser parser_;
    std::unordered_map<std::string, QString> pool_;
    std::string scratch_;
    // prevNames_ holds the key texts of prevLayout_ by position; the two must be replaced
    // together.
    std::shared_ptr<const Sample::Layout> prevLayout_;
    std::vector<std::string> prevNames_;
    // Indexed by key id; an entry equal to gen_ means the current record already has that key.
    std::vector<quint32> seen_;
    quint32 gen_ = 0;
};

std::optional<std::vector<Sample>> Sample::parseArray(const QByteArray& utf8Json, QString* err)
{
    // One parser serves the whole array, so texts and layouts are shared within this call but not
    // with samples from another.
    SampleParser p;
    return p.parseArray(utf8Json, err);
}

std::optional<Sample> Sample::fromJson(const Json& j, QString* err)
{
    if (!j.is_object()) {
        if (err)
            *err = QStringLiteral("记录不是对象");
        return std::nullopt;
    }
    SampleParser p;
    // Goes back through text so that a single record follows the same rules as an array.
    return p.parseOne(JsonUtil::dump(j), err);
}
