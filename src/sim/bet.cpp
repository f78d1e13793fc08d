#include "sim/bet.h"
#include "sim/indicators.h"

#include "core/store.h"
#include "sim/ind_values.h"
#include "sim/plan.h"

#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <string_view>
#include <climits>
#include <cmath>
#include <limits>

namespace {

[[noreturn]] void formatError(const char* what)
{
    throw SimFormatError(std::string("格式错误：") + what);
}

const Json* field(const Json& j, const char* key)
{
    auto it = j.find(key);
    if (it == j.end() || it->is_null())
        return nullptr;
    return &*it;
}

double realOf(const Json& v, const char* key)
{
    if (!v.is_number())
        formatError(key);
    return v.get<double>();
}

qint64 int64Of(const Json& v, const char* key)
{
    if (v.is_number_unsigned()) {
        const auto u = v.get<std::uint64_t>();
        return u > std::uint64_t(std::numeric_limits<qint64>::max()) ? std::numeric_limits<qint64>::max() : qint64(u);
    }
    if (v.is_number_integer())
        return v.get<qint64>();
    const double d = realOf(v, key);
    if (std::isnan(d))
        return 0;
    return qint64(std::clamp(std::trunc(d), -9.2e18, 9.2e18));
}

int intOf(const Json& v, const char* key)
{
    return int(std::clamp<qint64>(int64Of(v, key), std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

qint64 requiredInt(const Json& j, const char* key)
{
    auto it = j.find(key);
    if (it == j.end())
        formatError(key);
    return int64Of(*it, key);
}

double requiredReal(const Json& j, const char* key)
{
    auto it = j.find(key);
    if (it == j.end())
        formatError(key);
    return realOf(*it, key);
}

QString textOrNull(const Json& j, const char* key)
{
    const Json* v = field(j, key);
    return v ? JsonUtil::textOfQ(*v) : QStringLiteral("null");
}

void appendEscaped(std::string& out, const QString& s)
{
    // The same escaping as nlohmann's writer, so both texts are one format.
    Json tmp = JsonUtil::toStd(s);
    out += JsonUtil::dump(tmp);
}

void appendReal(std::string& out, double v) { out += JsonUtil::dump(Json(v)); }

} // namespace

Bet Bet::fromJson(const Json& j) { return fromJsonFrom(j, nullptr); }

Bet Bet::fromJson(Json&& j) { return fromJsonFrom(j, &j); }

Bet Bet::fromJsonFrom(const Json& j, Json* owned)
{
    if (!j.is_object())
        formatError("bet");
    Bet b;
    b.id = requiredInt(j, "id");
    b.ts = requiredInt(j, "ts");
    b.kick = requiredInt(j, "kick");
    b.minute = int(std::clamp<qint64>(requiredInt(j, "minute"), INT_MIN, INT_MAX));
    b.h = int(std::clamp<qint64>(requiredInt(j, "h"), INT_MIN, INT_MAX));
    b.a = int(std::clamp<qint64>(requiredInt(j, "a"), INT_MIN, INT_MAX));
    b.line = requiredReal(j, "line");
    b.price = requiredReal(j, "price");
    b.stake = requiredReal(j, "stake");
    b.plan = textOrNull(j, "plan");
    b.m = textOrNull(j, "m");
    b.league = textOrNull(j, "league");
    b.mk = textOrNull(j, "mk");
    b.book = textOrNull(j, "book");
    b.sk = textOrNull(j, "sk");
    b.sl = textOrNull(j, "sl");
    if (const Json* s = field(j, "snap")) {
        if (!s->is_object())
            formatError("snap");
        if (owned)
            b.snap = std::move((*owned)["snap"]);
        else
            b.snap = *s;
    }
    if (const Json* v = field(j, "status"))
        b.status = JsonUtil::textOfQ(*v);
    if (const Json* v = field(j, "result"))
        b.result = JsonUtil::textOfQ(*v);
    if (const Json* v = field(j, "profit"))
        b.profit = realOf(*v, "profit");
    if (const Json* v = field(j, "fh"))
        b.fh = intOf(*v, "fh");
    if (const Json* v = field(j, "fa"))
        b.fa = intOf(*v, "fa");
    return b;
}

Json Bet::toJson() const
{
    Json j = Json::object();
    j["id"] = id;
    j["plan"] = JsonUtil::toStd(plan);
    j["m"] = JsonUtil::toStd(m);
    j["league"] = JsonUtil::toStd(league);
    j["mk"] = JsonUtil::toStd(mk);
    j["book"] = JsonUtil::toStd(book);
    j["sk"] = JsonUtil::toStd(sk);
    j["sl"] = JsonUtil::toStd(sl);
    j["line"] = double(line);
    j["price"] = double(price);
    j["stake"] = double(stake);
    j["ts"] = ts;
    j["kick"] = kick;
    j["minute"] = qint64(minute);
    j["h"] = qint64(h);
    j["a"] = qint64(a);
    j["snap"] = snap;
    j["status"] = JsonUtil::toStd(status);
    j["result"] = JsonUtil::toStd(result);
    j["profit"] = double(profit);
    j["fh"] = qint64(fh);
    j["fa"] = qint64(fa);
    return j;
}

const std::string& BetTextCache::put(std::string&& s) const
{
    auto* mine = new std::string(std::move(s));
    const std::string* expected = nullptr;
    if (text.compare_exchange_strong(expected, mine, std::memory_order_acq_rel))
        return *mine;
    delete mine;
    return *expected;
}

const std::string& Bet::jsonText() const
{
    if (const std::string* t = text.get())
        return *t;
    std::string out;
    out.reserve(3072);
    auto key = [&out](const char* k) {
        out += '"';
        out += k;
        out += "\":";
    };
    out += '{';
    key("id");
    out += std::to_string(id);
    out += ',';
    key("plan");
    appendEscaped(out, plan);
    out += ',';
    key("m");
    appendEscaped(out, m);
    out += ',';
    key("league");
    appendEscaped(out, league);
    out += ',';
    key("mk");
    appendEscaped(out, mk);
    out += ',';
    key("book");
    appendEscaped(out, book);
    out += ',';
    key("sk");
    appendEscaped(out, sk);
    out += ',';
    key("sl");
    appendEscaped(out, sl);
    out += ',';
    key("line");
    appendReal(out, line);
    out += ',';
    key("price");
    appendReal(out, price);
    out += ',';
    key("stake");
    appendReal(out, stake);
    out += ',';
    key("ts");
    out += std::to_string(ts);
    out += ',';
    key("kick");
    out += std::to_string(kick);
    out += ',';
    key("minute");
    out += std::to_string(minute);
    out += ',';
    key("h");
    out += std::to_string(h);
    out += ',';
    key("a");
    out += std::to_string(a);
    out += ',';
    key("snap");
    out += JsonUtil::dump(snap);
    out += ',';
    key("status");
    appendEscaped(out, status);
    out += ',';
    key("result");
    appendEscaped(out, result);
    out += ',';
    key("profit");
    appendReal(out, profit);
    out += ',';
    key("fh");
    out += std::to_string(fh);
    out += ',';
    key("fa");
    out += std::to_string(fa);
    out += '}';
    return text.put(std::move(out));
}

void appendBetsText(QByteArray& out, const BetList& bets)
{
    qsizetype n = out.size() + 2;
    for (const BetRef& b : bets)
        n += qsizetype(b->jsonText().size()) + 1;
    out.reserve(n);
    out.append('[');
    bool first = true;
    for (const BetRef& b : bets) {
        if (!first)
            out.append(',');
        first = false;
        const std::string& t = b->jsonText();
        out.append(t.data(), qsizetype(t.size()));
    }
    out.append(']');
}

QByteArray betsText(const BetList& bets)
{
    QByteArray out;
    appendBetsText(out, bets);
    return out;
}

double Bet::myLine() const
{
    if (!isOu() && sk == QLatin1String("away"))
        return -line;
    return line;
}

QString Bet::pickText() const
{
    if (isOu())
        return sl + QLatin1Char(' ') + Store::fmtLine(line);
    const double x = myLine();
    if (x == 0)
        return sl + QStringLiteral(" 平手");
    return sl + QLatin1Char(' ') + (x > 0 ? QStringLiteral("受让") : QStringLiteral("让")) + Store::fmtLine(std::fabs(x));
}

const BetIndCache::Values& BetIndCache::put(Values&& v) const
{
    auto* mine = new Values(v);
    const Values* expected = nullptr;
    if (vals.compare_exchange_strong(expected, mine, std::memory_order_acq_rel))
        return *mine;
    delete mine;
    return *expected;
}

namespace {

// The table position of a snapshot key, or -1. A scan writes its values in one order, skipping
// the missing ones, so the key after the previous one in that order is tried first, then the one
// after it in table order (older files), then a search.
int indPosition(const std::string& key, size_t& nextWritten, int& nextInTable)
{
    const auto& table = indTable();
    const auto& order = indWriteOrder();
    struct Lookup {
        std::vector<std::pair<std::string, int>> sorted; // key, table position
        std::array<size_t, kIndCount> orderAt{};          // table position -> place in the write order
        std::array<std::string_view, kIndCount> keys;     // by table position
    };
    static const Lookup look = [&] {
        Lookup l;
        for (int i = 0; i < kIndCount; ++i) {
            l.sorted.emplace_back(table[size_t(i)].key, i);
            l.keys[size_t(i)] = table[size_t(i)].key;
        }
        std::sort(l.sorted.begin(), l.sorted.end());
        for (size_t p = 0; p < order.size(); ++p)
            l.orderAt[size_t(order[p])] = p;
        return l;
    }();
    int at = -1;
    if (nextWritten < order.size() && key == look.keys[size_t(order[nextWritten])]) {
        at = order[nextWritten];
    } else if (nextInTable < kIndCount && key == look.keys[size_t(nextInTable)]) {
        at = nextInTable;
    } else {
        auto it = std::lower_bound(look.sorted.begin(), look.sorted.end(), key,
                                   [](const std::pair<std::string, int>& e, const std::string& k) { return e.first < k; });
        if (it == look.sorted.end() || it->first != key)
            return -1;
        at = it->second;
    }
    nextWritten = look.orderAt[size_t(at)] + 1;
    nextInTable = at + 1;
    return at;
}

} // namespace

void Bet::readInds(BetIndCache::Values& out) const
{
    if (const BetIndCache::Values* v = indCache.get()) {
        out = *v;
        return;
    }
    out.fill(std::numeric_limits<double>::quiet_NaN());
    auto i = snap.find("ind");
    if (i == snap.end() || !i->is_object())
        return;
    size_t nextWritten = 0;
    int nextInTable = 0;
    for (auto it = i->begin(); it != i->end(); ++it) {
        const int at = indPosition(it.key(), nextWritten, nextInTable);
        if (at >= 0 && it->is_number())
            out[size_t(at)] = it->get<double>();
    }
}

std::optional<double> Bet::indAt(int index) const
{
    if (index < 0 || index >= kIndCount)
        return std::nullopt;
    const BetIndCache::Values* v = indCache.get();
    if (!v) {
        BetIndCache::Values fresh;
        readInds(fresh);
        v = &indCache.put(std::move(fresh));
    }
    const double x = (*v)[size_t(index)];
    if (std::isnan(x))
        return std::nullopt;
    return x;
}

std::optional<double> Bet::ind(const QString& key) const
{
    const int at = indIndex(key);
    if (at >= 0)
        return indAt(at);
    auto i = snap.find("ind");
    if (i == snap.end() || !i->is_object())
        return std::nullopt;
    auto v = i->find(JsonUtil::toStd(key));
    if (v == i->end() || !v->is_number())
        return std::nullopt;
    return v->get<double>();
}

const Json* Bet::planCfg() const
{
    auto it = snap.find("planCfg");
    return it != snap.end() && it->is_object() ? &*it : nullptr;
}

QString Bet::cfgMode() const
{
    if (const Json* cfg = planCfg()) {
        auto m = cfg->find("mode");
        if (m != cfg->end() && m->is_string()) {
            QString t = JsonUtil::textOfQ(*m);
            if (t == QLatin1String("live") || t == QLatin1String("pre"))
                return t;
        }
    }
    return {};
}

QString Bet::cfgSide() const
{
    if (const Json* cfg = planCfg()) {
        auto s = cfg->find("side");
        if (s != cfg->end())
            return JsonUtil::textOfQ(*s);
    }
    return sk;
}

bool Bet::reversed() const
{
    auto it = snap.find("reverse");
    return it != snap.end() && it->is_boolean() && it->get<bool>();
}

int Bet::weekday() const
{
    auto it = snap.find("weekday");
    if (it == snap.end() || !it->is_number())
        return 0;
    const double d = std::trunc(it->get<double>());
    return d >= 1 && d <= 7 ? int(d) : 0;
}

void dropBetsLater(BetList&& list)
{
    if (list.size() <= kBetsOnWorker) {
        list.clear();
        return;
    }
    (void)QtConcurrent::run([old = std::move(list)]() mutable { old.clear(); });
}

// ---------------------------------------------------------------- PlanReport

CondStat& PlanReport::stat(const QString& key, const QString& label)
{
    for (CondStat& c : conds)
        if (c.key == key)
            return c;
    conds.push_back(CondStat{key, label, 0, 0});
    return conds.back();
}

Json PlanReport::toJson() const
{
    auto texts = [](const QStringList& l) {
        Json a = Json::array();
        for (const QString& s : l)
            a.push_back(JsonUtil::toStd(s));
        return a;
    };
    Json j = Json::object();
    j["cand"] = qint64(cand);
    j["pass"] = qint64(pass);
    Json c = Json::array();
    for (const CondStat& s : conds)
        c.push_back(Json::array({JsonUtil::toStd(s.key), JsonUtil::toStd(s.label), qint64(s.has), qint64(s.ok)}));
    j["conds"] = std::move(c);
    j["errors"] = texts(errors);
    j["notes"] = texts(notes);
    j["samples"] = texts(samples);
    return j;
}

PlanReport PlanReport::fromJson(const Json& j)
{
    if (!j.is_object())
        formatError("report");
    PlanReport r;
    if (const Json* v = field(j, "cand"))
        r.cand = intOf(*v, "cand");
    if (const Json* v = field(j, "pass"))
        r.pass = intOf(*v, "pass");
    if (const Json* v = field(j, "conds")) {
        if (!v->is_array())
            formatError("conds");
        for (const Json& e : *v) {
            if (!e.is_array() || e.size() < 4)
                formatError("conds");
            r.conds.push_back(CondStat{JsonUtil::textOfQ(e[0]), JsonUtil::textOfQ(e[1]), intOf(e[2], "conds"),
                                       intOf(e[3], "conds")});
        }
    }
    auto texts = [&j](const char* key, QStringList& out) {
        if (const Json* v = field(j, key)) {
            if (!v->is_array())
                formatError(key);
            for (const Json& e : *v)
                out << JsonUtil::textOfQ(e);
        }
    };
    texts("errors", r.errors);
    texts("notes", r.notes);
    texts("samples", r.samples);
    return r;
}
