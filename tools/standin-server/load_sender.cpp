#include "load_sender.h"

#include "pricing.h"

#include <algorithm>
#include <charconv>

namespace standin {

namespace {

void appendNumber(QByteArray& out, double v)
{
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, v); // shortest text that reads back the same
    out.append(buf, qsizetype(r.ptr - buf));
}

void appendNumber(QByteArray& out, qint64 v)
{
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, qsizetype(r.ptr - buf));
}

// A main-line price record with two or three numeric prices.
bool movable(const Json& rec, std::vector<double>* prices)
{
    const std::string mk = textField(rec, "mk");
    if (mk.empty() || isControlKind(mk) || isAltMarket(mk) || !rec.contains("m") || !rec.contains("b"))
        return false;
    auto p = rec.find("p");
    if (p == rec.end() || !p->is_array() || p->size() < 2 || p->size() > 3)
        return false;
    prices->clear();
    for (const Json& v : *p) {
        if (!v.is_number())
            return false;
        prices->push_back(v.get<double>());
    }
    return true;
}

// {"m":…,"mk":…,"b":…,"l":…,"p":[ of a record: everything of an item's "q" before its prices.
std::string headOf(const Json& rec)
{
    Json head = Json::object();
    for (const char* k : {"m", "mk", "b", "l"})
        if (rec.contains(k))
            head[k] = rec[k];
    std::string text = head.dump(-1, ' ', false, Json::error_handler_t::replace);
    text.pop_back(); // the closing brace
    return text + ",\"p\":[";
}

} // namespace

void LoadSender::rebuild()
{
    lanes_.clear();
    byKey_.clear();
    std::vector<double> prices;
    book_.forEach([&](const std::string& key, const Json& rec) {
        if (!movable(rec, &prices))
            return;
        Lane lane;
        lane.key = key;
        lane.rec = rec;
        lane.p = prices;
        lane.head = headOf(rec);
        lanes_.push_back(std::move(lane));
    });
    // Hash order differs between runs; the moves should not.
    std::sort(lanes_.begin(), lanes_.end(), [](const Lane& a, const Lane& b) { return a.key < b.key; });
    for (size_t i = 0; i < lanes_.size(); ++i)
        byKey_.emplace(lanes_[i].key, i);
    builtRev_ = book_.keysRev();
}

int LoadSender::make(int n, qint64 firstSeq, qint64 nowMs, QByteArray& out)
{
    if (builtRev_ != book_.keysRev()) {
        sync();
        rebuild();
    }
    if (lanes_.empty() || n <= 0)
        return 0;
    out.reserve(out.size() + qsizetype(n) * 120);
    for (int i = 0; i < n; ++i) {
        Lane& lane = lanes_[size_t(rng_.next() % lanes_.size())];
        const size_t idx = size_t(rng_.next() % lane.p.size());
        const double step = (rng_.next() & 1) ? 0.01 : -0.01;
        lane.p[idx] = pricing::floorPrice(lane.p[idx] + step + 1e-6);
        if (lane.p.size() == 2)
            lane.p[1 - idx] = pricing::floorPrice(lane.p[1 - idx] - step + 1e-6);
        lane.t = nowMs;
        lane.moved = true;
        if (i > 0 || !out.isEmpty())
            out += ',';
        out += "{\"s\":";
        appendNumber(out, firstSeq + i);
        out += ",\"q\":";
        out.append(lane.head.data(), qsizetype(lane.head.size()));
        for (size_t k = 0; k < lane.p.size(); ++k) {
            if (k)
                out += ',';
            appendNumber(out, lane.p[k]);
        }
        out += "],\"t\":";
        appendNumber(out, nowMs);
        out += "}}";
    }
    return n;
}

void LoadSender::observe(const std::string& key, const Json& rec)
{
    auto it = byKey_.find(key);
    if (it == byKey_.end())
        return;
    Lane& lane = lanes_[it->second];
    std::vector<double> prices;
    if (movable(rec, &prices)) {
        lane.rec = rec;
        lane.p = std::move(prices);
        lane.head = headOf(rec); // the line may have moved
    }
    lane.moved = false; // the book has this record now
}

void LoadSender::sync()
{
    for (Lane& lane : lanes_) {
        if (!lane.moved)
            continue;
        lane.moved = false;
        if (!book_.find(lane.key))
            continue; // gone meanwhile: not brought back
        lane.rec["p"] = lane.p;
        lane.rec["t"] = lane.t;
        if (file)
            file(lane.rec);
    }
}

} // namespace standin
