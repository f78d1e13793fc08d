#include "record_book.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace standin {

namespace {

const char* const kControl[] = {"meta", "ev", "tech", "stat", "susp", "open", "score"};
const char* const kMarkets[] = {"ah", "ou", "1x2", "hh", "ah_ht", "ou_ht", "1x2_ht"};

int marketRank(const std::string& mk)
{
    std::string base = mk;
    int alt = 0;
    if (isAltMarket(mk)) {
        base = mk.substr(0, mk.size() - 4);
        alt = 10;
    }
    for (int i = 0; i < 7; ++i)
        if (base == kMarkets[i])
            return alt + i;
    return 30;
}

int kindRank(const Json& rec)
{
    const std::string mk = textField(rec, "mk");
    if (mk == "meta") {
        const std::string b = textField(rec, "b");
        if (b == "jc")
            return 1;
        if (b == "titan")
            return 2;
        return 0;
    }
    if (mk == "score")
        return 3;
    if (mk == "ev")
        return 4;
    if (mk == "stat")
        return 5;
    if (mk == "tech")
        return 6;
    if (mk == "susp")
        return 7;
    if (mk == "open")
        return 8;
    return 10 + marketRank(mk);
}

bool hasPrices(const Json& rec)
{
    auto it = rec.find("p");
    return it != rec.end() && it->is_array() && !it->empty();
}

} // namespace

bool isControlKind(const std::string& mk)
{
    for (const char* k : kControl)
        if (mk == k)
            return true;
    return false;
}

bool isAltMarket(const std::string& mk) { return mk.size() > 4 && mk.compare(mk.size() - 4, 4, "_all") == 0; }

std::string textField(const Json& rec, const char* key)
{
    auto it = rec.find(key);
    if (it == rec.end() || it->is_null())
        return {};
    if (it->is_string())
        return it->get<std::string>();
    return it->dump();
}

double lineOf(const Json& rec)
{
    auto it = rec.find("l");
    return it != rec.end() && it->is_number() ? it->get<double>() : 0.0;
}

std::string lineText(double l)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2f", l == 0 ? 0.0 : l);
    return buf;
}

std::string recordKey(const Json& rec)
{
    if (!rec.is_object())
        return {};
    const std::string m = textField(rec, "m");
    const std::string mk = textField(rec, "mk");
    if (mk.empty())
        return {};
    const char sep = '\x1f';
    if (mk == "ev" || mk == "tech" || mk == "stat")
        return m + sep + mk;
    std::string key = m + sep + mk + sep + textField(rec, "b");
    if (!isControlKind(mk) && isAltMarket(mk))
        key += sep + lineText(lineOf(rec));
    return key;
}

void RecordBook::apply(const Json& rec)
{
    const std::string key = recordKey(rec);
    if (key.empty())
        return;
    auto it = entries_.find(key);
    if (!hasPrices(rec)) {
        if (it == entries_.end())
            return;
        auto mit = matches_.find(it->second.m);
        if (mit != matches_.end() && --mit->second.second <= 0)
            matches_.erase(mit);
        entries_.erase(it);
        ++keysRev_;
        return;
    }
    if (it != entries_.end()) {
        it->second.rec = rec; // same key: keeps its place
        return;
    }
    Entry e;
    e.rec = rec;
    e.m = textField(rec, "m");
    e.seq = ++seq_;
    auto& mi = matches_[e.m];
    if (mi.second == 0)
        mi.first = e.seq;
    ++mi.second;
    entries_.emplace(key, std::move(e));
    ++keysRev_;
}

void RecordBook::clear()
{
    entries_.clear();
    matches_.clear();
    ++keysRev_;
}

void RecordBook::removeMatch(const std::string& m)
{
    for (auto it = entries_.begin(); it != entries_.end();)
        it = it->second.m == m ? entries_.erase(it) : std::next(it);
    matches_.erase(m);
    ++keysRev_;
}

const Json* RecordBook::find(const std::string& key) const
{
    auto it = entries_.find(key);
    return it == entries_.end() ? nullptr : &it->second.rec;
}

std::vector<const Json*> RecordBook::matchRecords(const std::string& m) const
{
    std::vector<const Entry*> list;
    for (const auto& [k, e] : entries_)
        if (e.m == m)
            list.push_back(&e);
    std::sort(list.begin(), list.end(), [](const Entry* a, const Entry* b) {
        const int ra = kindRank(a->rec), rb = kindRank(b->rec);
        return ra != rb ? ra < rb : a->seq < b->seq;
    });
    std::vector<const Json*> out;
    for (const Entry* e : list)
        out.push_back(&e->rec);
    return out;
}

Json RecordBook::snapshotQuotes(const std::vector<std::string>& bookOrder) const
{
    std::unordered_map<std::string, int> bookRank;
    for (size_t i = 0; i < bookOrder.size(); ++i)
        bookRank.emplace(bookOrder[i], int(i));
    struct Item {
        quint64 matchSeq;
        int kind;
        int book;
        quint64 seq;
        const Json* rec;
    };
    std::vector<Item> items;
    items.reserve(entries_.size());
    for (const auto& [k, e] : entries_) {
        auto mit = matches_.find(e.m);
        const int kind = kindRank(e.rec);
        int book = 0;
        if (kind >= 10) {
            auto bit = bookRank.find(textField(e.rec, "b"));
            book = bit == bookRank.end() ? 1 << 20 : bit->second;
        }
        items.push_back({mit == matches_.end() ? 0 : mit->second.first, kind, book, e.seq, &e.rec});
    }
    std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
        if (a.matchSeq != b.matchSeq)
            return a.matchSeq < b.matchSeq;
        if (a.kind != b.kind)
            return a.kind < b.kind;
        if (a.book != b.book)
            return a.book < b.book;
        return a.seq < b.seq;
    });
    Json out = Json::array();
    for (const Item& i : items)
        out.push_back(*i.rec);
    return out;
}

void HistoryRecorder::record(const Json& rec, qint64 nowMs)
{
    if (!rec.is_object())
        return;
    const std::string mk = textField(rec, "mk");
    const std::string m = textField(rec, "m");
    auto pit = rec.find("p");
    if (pit == rec.end() || !pit->is_array() || pit->empty())
        return; // deletions are not recorded
    qint64 t = nowMs;
    auto tit = rec.find("t");
    if (tit != rec.end() && tit->is_number())
        t = tit->get<qint64>();
    HistPoint pt;
    pt.t = t;
    if (mk == "score") {
        if (textField(rec, "b") != "titan")
            return;
        auto g = [&](size_t i) {
            return i < pit->size() && (*pit)[i].is_number() ? std::lround((*pit)[i].get<double>()) : 0L;
        };
        pt.p = {double(g(0)), double(g(1)), double(g(3) * 100 + g(4))};
        auto& series = series_[m + "\x1fscorelog"];
        if (!series.empty() && series.back().p == pt.p)
            return;
        series.push_back(std::move(pt));
        return;
    }
    if (mk.empty() || isControlKind(mk) || isAltMarket(mk))
        return;
    pt.b = textField(rec, "b");
    pt.l = lineOf(rec);
    for (const Json& v : *pit)
        pt.p.push_back(v.is_number() ? v.get<double>() : 0.0);
    const std::string lastKey = m + "\x1f" + mk + "\x1f" + pt.b;
    auto lit = last_.find(lastKey);
    if (lit != last_.end() && lit->second.l == pt.l && lit->second.p == pt.p)
        return;
    last_[lastKey] = pt;
    series_[m + "\x1f" + mk].push_back(std::move(pt));
}

std::vector<HistPoint> HistoryRecorder::query(const std::string& m, const std::string& market, const std::string& book,
                                              double hours, qint64 limit, qint64 nowMs) const
{
    std::vector<HistPoint> out;
    auto it = series_.find(m + "\x1f" + market);
    if (it == series_.end())
        return out;
    const qint64 from = nowMs - qint64(hours * 3600000.0);
    for (const HistPoint& p : it->second)
        if (p.t >= from && (book.empty() || p.b == book))
            out.push_back(p);
    std::stable_sort(out.begin(), out.end(), [](const HistPoint& a, const HistPoint& b) { return a.t < b.t; });
    if (limit > 0 && qint64(out.size()) > limit)
        out.erase(out.begin(), out.end() - limit);
    return out;
}

void HistoryRecorder::prune(qint64 nowMs)
{
    const qint64 from = nowMs - kKeepMs;
    for (auto it = series_.begin(); it != series_.end();) {
        auto& d = it->second;
        while (!d.empty() && d.front().t < from)
            d.pop_front();
        it = d.empty() ? series_.erase(it) : std::next(it);
    }
}

size_t HistoryRecorder::pointCount() const
{
    size_t n = 0;
    for (const auto& [k, d] : series_)
        n += d.size();
    return n;
}

} // namespace standin
