#include "radar/dash_guard.h"

#include "radar/radar_records.h"
#include "radar/radar_settings.h"

#include <algorithm>
#include <atomic>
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

// An entry of a guard's map as the JSON writer writes it, at the end of out; its size.
qsizetype appendEntry(QByteArray& out, std::string& scratch, const std::string& k, qint64 v)
{
    scratch.clear();
    appendKey(scratch, k);
    scratch += ':';
    scratch += std::to_string(v);
    out.append(scratch.data(), qsizetype(scratch.size()));
    return qsizetype(scratch.size());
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
    if (!readMap(map, "counts", g.counts_) || !readMap(map, "directions", g.directions_))
        return std::nullopt;
    g.newEra();
    return g;
}

Json DashGuard::toJson() const
{
    Json j = Json::object();
    j["counts"] = writeMap(counts_);
    j["directions"] = writeMap(directions_);
    return j;
}

quint64 DashGuard::nextEra()
{
    static std::atomic<quint64> last{0};
    return ++last;
}

void DashGuard::newEra()
{
    era_ = nextEra();
    edited_[0].clear();
    edited_[1].clear();
}

DashGuard& DashGuard::operator=(const DashGuard& o)
{
    if (&o != this)
        replace(o);
    return *this;
}

void DashGuard::setCount(const std::string& key, qint64 value) { set(0, key, value); }

void DashGuard::setDirection(const std::string& key, qint64 value) { set(1, key, value); }

void DashGuard::set(int map, const std::string& key, qint64 value)
{
    change(map, key, nullptr, [value](qint64) { return value; });
}

template <class Apply> void DashGuard::change(int map, const std::string& key, Undo* undo, Apply apply)
{
    // A long evening's edits are not kept for ever: past this, the text compares once instead.
    constexpr size_t kMaxEdits = size_t(1) << 16;
    Map& m = map ? directions_ : counts_;
    auto it = m.find(key);
    if (undo)
        undo->steps.push_back({map == 0, key, it == m.end() ? std::nullopt : std::optional<qint64>(it->second)});
    if (it == m.end())
        it = m.insert({key, apply(0)}).first;
    else
        it.value() = apply(it->second);
    if (edited_[map].size() >= kMaxEdits)
        newEra();
    else
        edited_[map].push_back(quint32(it.index()));
}

QByteArray DashGuard::toBytes(qint64 generation) const { return DashGuardText().bytes(*this, generation); }

QByteArray DashGuardText::bytes(const DashGuard& guard, qint64 generation)
{
    QByteArray out;
    out.reserve(text_.size() + qsizetype(guard.counts().size() + guard.directions().size()) * 8 + 64);
    out += '{';
    const DashGuard::Map* maps[2] = {&guard.counts(), &guard.directions()};
    const char* names[2] = {"counts", "directions"};
    // The edits since the text before tell what changed when that text is of this guard's era,
    // and the maps are as the guard keeps them: no holes, nothing taken out.
    bool follow = guard.era() == era_;
    for (int m = 0; m < 2 && follow; ++m)
        follow = seen_[m] <= guard.edited(m).size() && entries_[m].size() <= maps[m]->size()
            && maps[m]->table().slotCount() == maps[m]->size();
    for (int m = 0; m < 2; ++m) {
        if (m)
            out += ',';
        out += '"';
        out += names[m];
        out += "\":{";
        next_[m].clear();
        next_[m].reserve(maps[m]->size());
        if (follow)
            patchMap(out, *maps[m], {guard.edited(m).begin() + qsizetype(seen_[m]), guard.edited(m).end()}, entries_[m],
                     next_[m]);
        else
            appendMap(out, *maps[m], entries_[m], next_[m]);
        out += '}';
        seen_[m] = guard.edited(m).size();
    }
    era_ = guard.era();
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
void DashGuardText::appendMap(QByteArray& out, const DashGuard::Map& map, std::vector<Entry>& was,
                              std::vector<Entry>& now) const
{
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
        const qsizetype at = out.size();
        now.push_back({k, v, at, appendEntry(out, fresh, k, v)});
    }
    copyRun();
}

// Follows the guard's edits from the text before: the entries between edited slots are copied as
// one piece each, commas included; edited entries are written afresh, new ones after the rest.
void DashGuardText::patchMap(QByteArray& out, const DashGuard::Map& map, std::vector<quint32> edited,
                             std::vector<Entry>& was, std::vector<Entry>& now) const
{
    const size_t old = was.size();
    std::sort(edited.begin(), edited.end());
    edited.erase(std::unique(edited.begin(), edited.end()), edited.end());
    std::string fresh;
    auto write = [&](size_t slot) {
        const auto& [k, v] = map.table().slot(slot).v;
        if (slot)
            out += ',';
        const qsizetype at = out.size();
        Entry& e = now.emplace_back(Entry{{}, v, at, appendEntry(out, fresh, k, v)});
        if (slot < old)
            e.key = std::move(was[slot].key);
        else
            e.key = k;
    };
    // Copies the unedited entries [from, to) of the text before.
    auto copy = [&](size_t from, size_t to) {
        if (from >= to)
            return;
        if (from)
            out += ',';
        const qsizetype at = was[from].at, end = was[to - 1].at + was[to - 1].size;
        const qsizetype shift = out.size() - at;
        out.append(text_.constData() + at, end - at);
        for (size_t i = from; i < to; ++i)
            now.push_back({std::move(was[i].key), was[i].value, was[i].at + shift, was[i].size});
    };
    size_t next = 0;
    for (const quint32 slot : edited) {
        if (slot >= old)
            break;
        copy(next, slot);
        write(slot);
        next = slot + 1;
    }
    copy(next, old);
    for (size_t slot = old; slot < map.size(); ++slot)
        write(slot);
}

void DashGuard::replace(const DashGuard& other)
{
    if (&other == this)
        return;
    counts_ = other.counts_;
    directions_ = other.directions_;
    newEra();
}

void DashGuard::record(const DashHit& hit, Undo* undo)
{
    const std::string m = JsonUtil::toStd(hit.m);
    const std::string ty = JsonUtil::toStd(type(hit));
    const std::string p = pair(hit);
    for (const std::string& k :
         {key({"match", m}), key({"type", m, ty}), key({p, m}), key({p, m, ty}), key({p, m, ty, line6(hit.line)})})
        change(0, k, undo, [](qint64 v) { return v + 1; });
    const int s = hit.side == 1 ? 1 : 0;
    const std::string bookA = JsonUtil::toStd(hit.a ? hit.a->b : QString());
    const std::string bookB = JsonUtil::toStd(hit.b ? hit.b->b : QString());
    for (const std::string& scope : {p, std::string("*")}) {
        change(1, key({scope, m, ty, bookA}), undo, [s](qint64 v) { return v | (qint64(1) << s); });
        change(1, key({scope, m, ty, bookB}), undo, [s](qint64 v) { return v | (qint64(1) << (1 - s)); });
    }
}

void DashGuard::undo(const Undo& u)
{
    for (auto step = u.steps.rbegin(); step != u.steps.rend(); ++step) {
        Map& m = step->count ? counts_ : directions_;
        if (step->before)
            m[step->key] = *step->before;
        else
            m.erase(step->key);
    }
    // Keys taken out may leave holes; the text compares once after an undo.
    for (Map* m : {&counts_, &directions_})
        if (m->table().slotCount() != m->size())
            m->squeeze();
    newEra();
}

bool DashGuard::allows(const DashHit& hit, const Json& rule, bool mixedNoHead) const
{
    const std::string m = JsonUtil::toStd(hit.m);
    const std::string ty = JsonUtil::toStd(type(hit));
    const std::string p = pair(hit);
    if (!room(counts_, rule, RadarKeys::kMatchLimit, key({"match", m})))
        return false;
    if (!room(counts_, rule, RadarKeys::kTypeLimit, key({"type", m, ty})))
        return false;
    if (!room(counts_, rule, RadarKeys::kLineLimit, key({p, m, ty, line6(hit.line)})))
        return false;
    const int s = hit.side == 1 ? 1 : 0;
    const std::string bookA = JsonUtil::toStd(hit.a ? hit.a->b : QString());
    const std::string bookB = JsonUtil::toStd(hit.b ? hit.b->b : QString());
    // The book already sits on the other price of this match and type, on any line.
    auto conflict = [&](const std::string& scope, const std::string& book, int side) {
        return (valueOf(directions_, key({scope, m, ty, book})) & (qint64(1) << (1 - side))) != 0;
    };
    if (JsonField::isTrue(rule, RadarKeys::kNoHead) && (conflict(p, bookA, s) || conflict(p, bookB, 1 - s)))
        return false;
    if (mixedNoHead && (conflict("*", bookA, s) || conflict("*", bookB, 1 - s)))
        return false;
    return true;
}

bool DashGuard::operator==(const DashGuard& o) const { return counts_ == o.counts_ && directions_ == o.directions_; }
