#include "core/decode.h"

#include <simdjson.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string_view>

namespace {

using simdjson::dom::element;
using simdjson::dom::element_type;

// Within one message the same short texts (match ids, markets, bookmakers) share one QString,
// which saves a conversion and an allocation per field and lets the store share the text.
class Interner {
public:
    void reset()
    {
        if (m_used) {
            std::fill(m_tab.begin(), m_tab.end(), Entry{});
            m_used = 0;
        }
    }

    QString get(std::string_view s)
    {
        if (s.empty())
            return {};
        if (s.size() > 64)
            return QString::fromUtf8(s.data(), qsizetype(s.size()));
        if ((m_used + 1) * 2 > m_tab.size())
            grow();
        const uint64_t h = hash(s);
        const size_t mask = m_tab.size() - 1;
        for (size_t i = h & mask;; i = (i + 1) & mask) {
            Entry& e = m_tab[i];
            if (e.key.data() == nullptr) {
                e = Entry{s, QString::fromUtf8(s.data(), qsizetype(s.size())), h};
                ++m_used;
                return e.value;
            }
            if (e.h == h && e.key == s)
                return e.value;
        }
    }

private:
    struct Entry {
        std::string_view key;
        QString value;
        uint64_t h = 0;
    };

    static uint64_t hash(std::string_view s)
    {
        // Eight bytes at a time; the texts are short.
        uint64_t h = 0x9e3779b97f4a7c15ULL ^ s.size();
        size_t i = 0;
        for (; i + 8 <= s.size(); i += 8) {
            uint64_t w;
            std::memcpy(&w, s.data() + i, 8);
            h = (h ^ w) * 0xff51afd7ed558ccdULL;
            h ^= h >> 32;
        }
        uint64_t tail = 0;
        std::memcpy(&tail, s.data() + i, s.size() - i);
        h = (h ^ tail) * 0xc4ceb9fe1a85ec53ULL;
        return h ^ (h >> 29);
    }

    void grow()
    {
        std::vector<Entry> old = std::move(m_tab);
        m_tab.assign(old.empty() ? 256 : old.size() * 2, Entry{});
        const size_t mask = m_tab.size() - 1;
        for (Entry& e : old) {
            if (e.key.data() == nullptr)
                continue;
            size_t i = e.h & mask;
            while (m_tab[i].key.data() != nullptr)
                i = (i + 1) & mask;
            m_tab[i] = std::move(e);
        }
    }

    std::vector<Entry> m_tab;
    size_t m_used = 0;
};

bool isNumber(element_type t)
{
    return t == element_type::INT64 || t == element_type::UINT64 || t == element_type::DOUBLE;
}

// A JSON number as an integer, fractions truncated and clamped to the 64-bit range.
qint64 truncInt(element v)
{
    switch (v.type()) {
    case element_type::INT64:
        return v.get_int64().value_unsafe();
    case element_type::UINT64: {
        const uint64_t u = v.get_uint64().value_unsafe();
        return u > uint64_t(std::numeric_limits<qint64>::max()) ? std::numeric_limits<qint64>::max() : qint64(u);
    }
    default: {
        const double d = std::trunc(v.get_double().value_unsafe());
        if (d >= 9.2233720368547758e18)
            return std::numeric_limits<qint64>::max();
        if (d <= -9.2233720368547758e18)
            return std::numeric_limits<qint64>::min();
        return qint64(d);
    }
    }
}

// The text form of a field: a string as it is, null as "", anything else as its JSON text
// (written the way JsonUtil writes it, so both readers agree).
QString textOf(element v, Interner& in)
{
    switch (v.type()) {
    case element_type::STRING:
        return in.get(v.get_string().value_unsafe());
    case element_type::NULL_VALUE:
        return {};
    default: {
        const auto j = JsonUtil::parse(simdjson::to_string(v));
        return j ? JsonUtil::textOfQ(*j) : QString();
    }
    }
}

// One quote record by the rules of Q::fromJson. The last occurrence of a key wins, as with the
// generic JSON reader. False (with err) for a non-number "l" or price.
bool readQuote(simdjson::dom::object obj, Q& q, Interner& in, QString& err)
{
    bool badLine = false;
    bool badPrice = false;
    for (const auto field : obj) {
        const std::string_view key = field.key;
        const element v = field.value;
        if (key.size() == 1) {
            switch (key[0]) {
            case 'm':
                q.m = textOf(v, in);
                break;
            case 'b':
                q.b = textOf(v, in);
                break;
            case 'i':
                q.i = textOf(v, in);
                break;
            case 'l': {
                const element_type t = v.type();
                badLine = !(isNumber(t) || t == element_type::NULL_VALUE);
                q.l = isNumber(t) ? v.get_double().value_unsafe() : 0;
                break;
            }
            case 'p':
                q.p.clear();
                badPrice = false;
                if (v.type() == element_type::ARRAY) {
                    // Keep the array in a named value: a range-for over the temporary result dangles.
                    const simdjson::dom::array arr = v.get_array().value_unsafe();
                    for (const element e : arr) {
                        if (!isNumber(e.type())) {
                            badPrice = true;
                            q.p.clear();
                            break;
                        }
                        q.p.append(e.get_double().value_unsafe());
                    }
                }
                break;
            case 't':
                if (isNumber(v.type()))
                    q.serverTime = truncInt(v);
                break;
            default:
                break;
            }
        } else if (key == "mk") {
            q.mk = textOf(v, in);
        }
    }
    if (badLine || badPrice) {
        err = badLine ? QStringLiteral("quote record: \"l\" is not a number")
                      : QStringLiteral("quote record: a price is not a number");
        return false;
    }
    q.dirs.resize(q.p.size());
    std::fill(q.dirs.begin(), q.dirs.end(), 0);
    return true;
}

// The last field of that name, or nullopt.
std::optional<element> lastField(simdjson::dom::object obj, std::string_view name)
{
    std::optional<element> out;
    for (const auto field : obj)
        if (field.key == name)
            out = field.value;
    return out;
}

} // namespace

struct FeedDecoder::Impl {
    simdjson::dom::parser parser;
    Interner interner;
};

FeedDecoder::FeedDecoder() : d(std::make_unique<Impl>()) {}

FeedDecoder::~FeedDecoder() = default;

FeedMessage FeedDecoder::decodeOnce(const QByteArray& utf8)
{
    FeedDecoder dec;
    return dec.decode(utf8);
}

FeedMessage FeedDecoder::decode(const QByteArray& utf8)
{
    FeedMessage msg;
    // The parser reads up to SIMDJSON_PADDING bytes past the end; spare capacity saves a copy.
    const bool padded = utf8.capacity() - utf8.size() >= qsizetype(simdjson::SIMDJSON_PADDING);
    element root;
    if (d->parser.parse(utf8.constData(), size_t(utf8.size()), !padded).get(root) != simdjson::SUCCESS)
        return msg;
    simdjson::dom::object top;
    if (root.get_object().get(top) != simdjson::SUCCESS)
        return msg;
    const auto typeEl = lastField(top, "type");
    std::string_view type;
    if (!typeEl || typeEl->get_string().get(type) != simdjson::SUCCESS)
        return msg;
    msg.typeName = QString::fromUtf8(type.data(), qsizetype(type.size()));

    if (type == "fresh" || type == "books" || type == "alerts" || type == "alert") {
        auto body = JsonUtil::parse(utf8);
        if (!body)
            return msg;
        msg.body = std::move(*body);
        msg.type = type == "fresh" ? FeedMessage::Type::Fresh
                   : type == "books" ? FeedMessage::Type::Books
                                     : FeedMessage::Type::Alerts;
        return msg;
    }

    Interner& in = d->interner;
    in.reset();
    if (type == "snapshot") {
        const auto quotesEl = lastField(top, "quotes");
        if (!quotesEl || quotesEl->type() != element_type::ARRAY)
            return msg;
        msg.type = FeedMessage::Type::Snapshot;
        const auto arr = quotesEl->get_array().value_unsafe();
        msg.quotes.reserve(arr.size());
        for (const element e : arr) {
            if (e.type() != element_type::OBJECT)
                continue; // not a record: skipped
            Q& q = msg.quotes.emplace_back();
            if (!readQuote(e.get_object().value_unsafe(), q, in, msg.error)) {
                msg.quotes.pop_back();
                msg.failed = true;
                break;
            }
        }
        if (!msg.failed) {
            if (const auto seqEl = lastField(top, "seq"); seqEl && seqEl->type() != element_type::NULL_VALUE) {
                if (isNumber(seqEl->type())) {
                    msg.seq = truncInt(*seqEl);
                } else {
                    msg.failed = true;
                    msg.error = QStringLiteral("snapshot: \"seq\" is not a number");
                }
            }
        }
        in.reset();
        return msg;
    }

    if (type == "deltas") {
        msg.type = FeedMessage::Type::Deltas;
        const auto itemsEl = lastField(top, "items");
        if (!itemsEl || itemsEl->type() == element_type::NULL_VALUE)
            return msg;
        if (itemsEl->type() != element_type::ARRAY) {
            msg.failed = true;
            msg.error = QStringLiteral("deltas: \"items\" is not a list");
            return msg;
        }
        const auto arr = itemsEl->get_array().value_unsafe();
        msg.items.reserve(arr.size());
        msg.quotes.reserve(arr.size());
        for (const element e : arr) {
            simdjson::dom::object item;
            if (e.get_object().get(item) != simdjson::SUCCESS) {
                msg.failed = true;
                msg.error = QStringLiteral("deltas: an item is not an object");
                break;
            }
            FeedMessage::Item it;
            std::optional<element> qEl;
            bool badSeq = false;
            for (const auto field : item) {
                if (field.key == "s") {
                    const element_type t = field.value.type();
                    badSeq = !(isNumber(t) || t == element_type::NULL_VALUE);
                    it.s = isNumber(t) ? truncInt(field.value) : 0;
                } else if (field.key == "q") {
                    qEl = field.value;
                }
            }
            if (badSeq) {
                msg.failed = true;
                msg.error = QStringLiteral("deltas: an item's \"s\" is not a number");
                break;
            }
            if (qEl && qEl->type() == element_type::OBJECT) {
                Q& q = msg.quotes.emplace_back();
                if (!readQuote(qEl->get_object().value_unsafe(), q, in, msg.error)) {
                    msg.quotes.pop_back();
                    msg.items.push_back(it); // its "s" is taken before the record is read
                    msg.failed = true;
                    break;
                }
                it.q = int(msg.quotes.size() - 1);
            }
            msg.items.push_back(it);
        }
        in.reset();
        return msg;
    }
    return msg; // unknown type
}

std::vector<Q> FeedMessage::takeNewer(qint64& cur)
{
    // Usual case: every item is newer than the last and carries a quote, in order.
    bool plain = items.size() == quotes.size();
    qint64 last = cur;
    for (size_t i = 0; plain && i < items.size(); ++i) {
        plain = items[i].q == int(i) && items[i].s > last;
        last = items[i].s;
    }
    if (plain) {
        if (!items.empty())
            cur = items.back().s;
        return std::move(quotes);
    }
    std::vector<Q> out;
    out.reserve(quotes.size());
    for (const Item& it : items) {
        if (it.s <= cur)
            continue;
        cur = it.s;
        if (it.q >= 0)
            out.push_back(std::move(quotes[size_t(it.q)]));
    }
    return out;
}
