#include "radar/dash_guard.h"

#include "radar/radar_records.h"
#include "radar/radar_settings.h"

#include <cmath>
#include <cstdio>

namespace {


std::string line6(double line)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.6f", line);
    return buf;
}

bool readMap(const Json& src, const char* name, OMap<std::string, qint64>& out)
{
    auto it = src.find(name);
    if (it == src.end())
        return true;
    if (!it->is_object())
        return false;
    for (auto e = it->begin(); e != it->end(); ++e) {
        if (!e->is_number())
            return false;
        qint64 v = 0;
        if (e->is_number_integer()) {
            v = e->get<qint64>();
        } else {
            const double d = std::trunc(e->get<double>());
            if (!std::isfinite(d) || std::fabs(d) > 9.0e18)
                return false;
            v = qint64(d);
        }
        out[e.key()] = v;
    }
    return true;
}

// Keys are unique already: appended without the object's linear lookup.
Json writeMap(const OMap<std::string, qint64>& m)
{
    Json o = Json::object();
    auto& items = o.get_ref<Json::object_t&>();
    items.reserve(m.size());
    for (const auto& [k, v] : m)
        items.emplace_back(k, Json(v));
    return o;
}

// A key as a JSON string. The keys are JSON texts themselves, so nearly all are printable ASCII
// with quotes in them; only those are written here, the rest as JsonUtil writes them.
void appendKey(std::string& out, const std::string& k)
{
    for (const char c : k) {
        if (c < 0x20 || c > 0x7E) {
            JsonUtil::appendDump(out, Json(k));
            return;
        }
    }
    out += '"';
    for (const char c : k) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    out += '"';
}

// The compact JSON text of a list of texts, as JsonUtil::dump writes it.
std::string key(std::initializer_list<std::string> parts)
{
    std::string out = "[";
    for (const std::string& p : parts) {
        if (out.size() > 1)
            out += ',';
        appendKey(out, p);
    }
    out += ']';
    return out;
}

template <class Apply>
void change(OMap<std::string, qint64>& m, bool count, const std::string& k, DashGuard::Undo* undo, Apply apply)
{
    auto it = m.find(k);
    if (undo)
        undo->steps.push_back({count, k, it == m.end() ? std::nullopt : std::optional<qint64>(it->second)});
    if (it == m.end())
        m.insert({k, apply(0)});
    else
        it.value() = apply(it->second);
}

qint64 valueOf(const OMap<std::string, qint64>& m, const std::string& k)
{
    auto it = m.find(k);
    return it == m.end() ? 0 : it->second;
}

// A limit of 0 or less (or not a number) allows; otherwise the count must be below it.
bool room(const OMap<std::string, qint64>& counts, const Json& rule, const char* limitKey, const std::string& k)
{
    const qint64 limit = JsonField::intOr(rule, limitKey, 0);
    return limit <= 0 || valueOf(counts, k) < limit;
}

} // namespace

std::string DashGuard::pair(const DashHit& hit)
{
    QString x = hit.a ? hit.a->b : QString();
    QString y = hit.b ? hit.b->b : QString();
    if (y < x)
        std::swap(x, y);
    return key({JsonUtil::toStd(x), JsonUtil::toStd(y)});
}

QString DashGuard::type(const DashHit& hit) { return hit.type.isEmpty() ? QStringLiteral("pre_") + hit.mk : hit.type; }

std::optional<DashGuard> DashGuard::fromJson(const Json& map)
{
    if (!map.is_object())
        return std::nullopt;
    DashGuard g;
    if (!readMap(map, "counts", g.counts) || !readMap(map, "directions", g.directions))
        return std::nullopt;
    return g;
}

Json DashGuard::toJson() const
{
    Json j = Json::object();
    j["counts"] = writeMap(counts);
    j["directions"] = writeMap(directions);
    return j;
}

QByteArray DashGuard::toBytes(qint64 generation) const { return DashGuardText().bytes(*this, generation); }

QByteArray DashGuardText::bytes(const DashGuard& guard, qint64 generation)
{
    QByteArray out;
    out.reserve(text_.size() + qsizetype(guard.counts.size() + guard.directions.size()) * 8 + 64);
    out += '{';
    appendMap(out, "counts", guard.counts, entries_[0], next_[0]);
    out += ',';
    appendMap(out, "directions", guard.directions, entries_[1], next_[1]);
    out += ",\"generation\":";
    out += QByteArray::number(generation);
    out += '}';
    text_ = out;
    for (int i = 0; i < 2; ++i)
        std::swap(entries_[i], next_[i]);
    return out;
}

// Walks the map beside the entries of the text before: an entry equal to the next one there is
// copied (a run of them in one piece, commas included), any other is written afresh. Between
// saves entries change in place or are added at the end, so nearly all are copied.
void DashGuardText::appendMap(QByteArray& out, const char* name, const OMap<std::string, qint64>& map,
                              std::vector<Entry>& was, std::vector<Entry>& now) const
{
    out += '"';
    out += name;
    out += "\":{";
    now.clear();
    now.reserve(map.size());
    size_t i = 0;
    qsizetype runAt = 0, runEnd = 0; // the piece of the text before still to be copied
    auto copyRun = [&] {
        out.append(text_.constData() + runAt, runEnd - runAt);
        runAt = runEnd = 0;
    };
    std::string fresh;
    // The keys of both sides lie apart on the heap: they are asked for a few entries ahead.
    constexpr int kAhead = 8;
    auto ahead = map.begin();
    for (int n = 0; n < kAhead && ahead != map.end(); ++n, ++ahead)
        __builtin_prefetch(ahead->first.data());
    for (const auto& [k, v] : map) {
        if (ahead != map.end()) {
            __builtin_prefetch(ahead->first.data());
            ++ahead;
        }
        if (i + kAhead < was.size())
            __builtin_prefetch(was[i + kAhead].key.data());
        const bool first = now.empty();
        if (i < was.size() && was[i].value == v && was[i].key == k) {
            Entry& e = was[i++];
            if (runEnd > runAt && e.at == runEnd + 1) {
                runEnd = e.at + e.size;
            } else {
                copyRun();
                if (!first)
                    out += ',';
                runAt = e.at;
                runEnd = e.at + e.size;
            }
            now.push_back({std::move(e.key), v, out.size() + (runEnd - runAt) - e.size, e.size});
            continue;
        }
        if (i < was.size() && was[i].key == k)
            ++i; // the same entry with a new value
        copyRun();
        if (!first)
            out += ',';
        fresh.clear();
        appendKey(fresh, k);
        fresh += ':';
        fresh += std::to_string(v);
        now.push_back({k, v, out.size(), qsizetype(fresh.size())});
        out.append(fresh.data(), qsizetype(fresh.size()));
    }
    copyRun();
    out += '}';
}

void DashGuard::replace(const DashGuard& other)
{
    if (&other == this)
        return;
    counts = other.counts;
    directions = other.directions;
}

void DashGuard::record(const DashHit& hit, Undo* undo)
{
    const std::string m = JsonUtil::toStd(hit.m);
    const std::string ty = JsonUtil::toStd(type(hit));
    const std::string p = pair(hit);
    for (const std::string& k :
         {key({"match", m}), key({"type", m, ty}), key({p, m}), key({p, m, ty}), key({p, m, ty, line6(hit.line)})})
        change(counts, true, k, undo, [](qint64 v) { return v + 1; });
    const int s = hit.side == 1 ? 1 : 0;
    const std::string bookA = JsonUtil::toStd(hit.a ? hit.a->b : QString());
    const std::string bookB = JsonUtil::toStd(hit.b ? hit.b->b : QString());
    for (const std::string& scope : {p, std::string("*")}) {
        change(directions, false, key({scope, m, ty, bookA}), undo, [s](qint64 v) { return v | (qint64(1) << s); });
        change(directions, false, key({scope, m, ty, bookB}), undo,
               [s](qint64 v) { return v | (qint64(1) << (1 - s)); });
    }
}

void DashGuard::undo(const Undo& u)
{
    for (auto step = u.steps.rbegin(); step != u.steps.rend(); ++step) {
        OMap<std::string, qint64>& m = step->count ? counts : directions;
        if (step->before)
            m[step->key] = *step->before;
        else
            m.erase(step->key);
    }
}

bool DashGuard::allows(const DashHit& hit, const Json& rule, bool mixedNoHead) const
{
    const std::string m = JsonUtil::toStd(hit.m);
    const std::string ty = JsonUtil::toStd(type(hit));
    const std::string p = pair(hit);
    if (!room(counts, rule, RadarKeys::kMatchLimit, key({"match", m})))
        return false;
    if (!room(counts, rule, RadarKeys::kTypeLimit, key({"type", m, ty})))
        return false;
    if (!room(counts, rule, RadarKeys::kLineLimit, key({p, m, ty, line6(hit.line)})))
        return false;
    const int s = hit.side == 1 ? 1 : 0;
    const std::string bookA = JsonUtil::toStd(hit.a ? hit.a->b : QString());
    const std::string bookB = JsonUtil::toStd(hit.b ? hit.b->b : QString());
    // The book already sits on the other price of this match and type, on any line.
    auto conflict = [&](const std::string& scope, const std::string& book, int side) {
        return (valueOf(directions, key({scope, m, ty, book})) & (qint64(1) << (1 - side))) != 0;
    };
    if (JsonField::isTrue(rule, RadarKeys::kNoHead) && (conflict(p, bookA, s) || conflict(p, bookB, 1 - s)))
        return false;
    if (mixedNoHead && (conflict("*", bookA, s) || conflict("*", bookB, 1 - s)))
        return false;
    return true;
}

bool DashGuard::operator==(const DashGuard& o) const { return counts == o.counts && directions == o.directions; }
