/*
 * Turns feed records into quotes, match events and alerts, keeps the bounded price history of a
 * quote, and derives the running match minute. Known market keys and event kinds resolve to one
 * shared text each, so that other code can compare pointers. Histories live in a ring whose buffer
 * size is its capacity; head_ marks the oldest point, and appends and drops move head_ and size_
 * instead of the points. The live minute is worked out from the received minute plus the time
 * since receipt, so it advances between records.
 */
#include "core/model.h"

#include "core/clock.h"
#include "core/numfmt.h"

#include <QStringList>
#include <deque>
#include <mutex>
#include <algorithm>
#include <cmath>

const QString* sharedMarketText(QStringView mk)
{
    static const QString markets[] = {
        QStringLiteral("ah"),        QStringLiteral("ou"),         QStringLiteral("1x2"),
        QStringLiteral("hh"),        QStringLiteral("ah_ht"),      QStringLiteral("ou_ht"),
        QStringLiteral("1x2_ht"),    QStringLiteral("ah_all"),     QStringLiteral("ou_all"),
        QStringLiteral("1x2_all"),   QStringLiteral("hh_all"),     QStringLiteral("ah_ht_all"),
        QStringLiteral("ou_ht_all"), QStringLiteral("1x2_ht_all"),
    };
    // The pointer test settles a view of one of these very texts without reading its characters.
    for (const QString& k : markets)
        if (k.size() == mk.size() && (k.constData() == mk.data() || k == mk))
            return &k;
    return nullptr;
}

const QString* EvKind::intern(const QString& s)
{
    static const QString none, line = QStringLiteral("line"), water = QStringLiteral("water");
    if (s.isEmpty())
        return &none;
    if (sameText(s, line))
        return &line;
    if (sameText(s, water))
        return &water;
    // Other kinds are the program's own words, few and fixed: kept for the process's life.
    static std::mutex mu;
    // EvKind compares by pointer, so an entry must never move or go away. A deque keeps its
    // elements in place when it grows at the end, and nothing is removed, so the pointer stays
    // good after the lock is released.
    static std::deque<QString> others;
    const std::lock_guard lock(mu);
    for (const QString& o : others)
        if (o == s)
            return &o;
    return &others.emplace_back(s);
}

void HistList::grow()
{
    // Grow straight to the history bound so a full history holds no spare slots.
    const size_t cap = buf_.size();
    // Capacities run 4, 8, 16, 32, 64, 80; a list filled further by push_back goes on to 160. At
    // exactly 80 slots the allocator takes its memory from HistBlocks.
    const size_t want = cap < kHistMax ? std::min(std::max<size_t>(4, cap * 2), kHistMax) : cap * 2;
    decltype(buf_) grown;
    grown.reserve(want);
    // Unrolls the ring oldest first, which is why head_ can restart at 0.
    for (size_t i = 0; i < size_; ++i)
        grown.push_back(std::move(buf_[(head_ + i) % cap]));
    grown.resize(want);
    buf_ = std::move(grown);
    head_ = 0;
}

void HistList::push_back(HistPoint p)
{
    if (size_ == buf_.size())
        grow();
    buf_[wrap(head_ + size_)] = std::move(p);
    ++size_;
}

void HistList::pushBounded(qint64 t, double l, const double* p, qsizetype n)
{
    while (size_ > kHistMax)
        pop_front();
    // With 80 points in 80 slots the oldest slot is overwritten and head_ steps past it, making it
    // the newest. A larger buffer, left by push_back, drops its oldest point and appends instead.
    const bool rotate = size_ == kHistMax && buf_.size() == kHistMax;
    if (!rotate) {
        if (size_ == kHistMax)
            pop_front();
        if (size_ == buf_.size())
            grow();
    }
    // The slot past the newest point: the oldest point's in a full ring. Filled before it counts.
    HistPoint& slot = buf_[rotate ? head_ : wrap(head_ + size_)];
    copyPrices(slot.p, p, n);
    slot.t = t;
    slot.l = l;
    if (rotate)
        head_ = wrap(head_ + 1);
    else
        ++size_;
}

void HistList::pop_front() noexcept
{
    if (size_ == 0)
        return;
    buf_[head_].p.clear();
    head_ = wrap(head_ + 1);
    --size_;
}

Q::Q(QString m_, QString mk_, QString b_, double l_, Prices p_, QString i_)
    : m(std::move(m_)), mk(std::move(mk_)), b(std::move(b_)), l(l_), p(std::move(p_)), i(std::move(i_))
{
    // This p is the member, already filled; the parameter p_ has been moved from.
    dirs.resize(p.size());
    std::fill(dirs.begin(), dirs.end(), 0);
}

std::optional<Q> Q::fromJson(const Json& v, bool* error)
{
    if (error)
        *error = false;
    if (!v.is_object())
        return std::nullopt;
    auto fail = [&]() -> std::optional<Q> {
        if (error)
            *error = true;
        return std::nullopt;
    };
    double l = 0;
    if (const Json* x = JsonField::nonNull(v, "l")) {
        if (!x->is_number())
            return fail();
        l = x->get<double>();
    }
    Prices p;
    if (const auto it = v.find("p"); it != v.end() && it->is_array()) {
        p.reserve(qsizetype(it->size()));
        for (const auto& e : *it) {
            if (!e.is_number())
                return fail();
            p.append(e.get<double>());
        }
    }
    using JsonField::textOr;
    Q q(textOr(v, "m"), textOr(v, "mk"), textOr(v, "b"), l, std::move(p), textOr(v, "i"));
    if (const Json* t = JsonField::member(v, "t"); t && t->is_number())
        q.serverTime = JsonField::truncatedInt(*t);
    return q;
}

Json Q::toJson() const
{
    Json j = Json::object();
    j["m"] = JsonUtil::toStd(m);
    j["mk"] = JsonUtil::toStd(mk);
    j["b"] = JsonUtil::toStd(b);
    j["l"] = l;
    Json arr = Json::array();
    for (double x : p)
        arr.push_back(x);
    j["p"] = std::move(arr);
    if (!i.isEmpty())
        j["i"] = JsonUtil::toStd(i);
    return j;
}

int Live::g(int i) const
{
    // A statistic beyond a short list reads as 0, so a state without a phase entry has phase 0.
    if (i < 0 || size_t(i) >= p.size())
        return 0;
    return int(NumFmt::roundInt(p[size_t(i)]));
}

QString Live::clock() const
{
    const int ph = phase();
    if (ph == 2)
        return QStringLiteral("中场");
    if (ph == 4)
        return QStringLiteral("加时");
    if (ph != 1 && ph != 3)
        return {};
    // Minute 12.5 received 40 s ago gives 750 + 40 = 790 s, shown as 14' because the running
    // minute counts from 1. From 2700 s in phase 1 the text is "45+".
    const qint64 s = NumFmt::roundInt(minute * 60) + (Clock::nowMs() - recvMs) / 1000;
    if ((ph == 1 && s < 2700) || (ph == 3 && s < 5400))
        return QString::number(s / 60 + 1) + u'\'';
    return ph == 1 ? QStringLiteral("45+") : QStringLiteral("90+");
}

double Live::minNow() const
{
    const int ph = phase();
    if (ph == 2)
        return 45;
    if (ph == 4)
        return 90;
    if (ph != 1 && ph != 3)
        return 0;
    // The same 790 s give about 13.17 here: elapsed minutes, not the running one, held at 45 or 90
    // in stoppage time.
    const double secs = minute * 60 + double(Clock::nowMs() - recvMs) / 1000.0;
    return std::min(secs, ph == 1 ? 2700.0 : 5400.0) / 60.0;
}

namespace {

// A decimal integer field; anything else reads as 0.
int intField(const QString& s)
{
    bool ok = false;
    const int v = s.toInt(&ok, 10);
    return ok ? v : 0;
}

} // namespace

QList<TLine> TLine::parse(const QString& text)
{
    QList<TLine> out;
    const QStringList lines = text.split(u'\n');
    for (const QString& line : lines) {
        const QStringList f = line.split(u'|');
        if (f.size() < 5)
            continue;
        TLine t;
        t.side = intField(f[0]);
        t.kind = intField(f[1]);
        t.minute = intField(f[2]);
        t.extra = intField(f[3]);
        // The text may itself contain the separator: "1|2|45|3|a|b" keeps "a|b".
        t.text = f.mid(4).join(u'|');
        out.append(std::move(t));
    }
    // Orders 45+2 before 45+3 before 46; lines of equal time keep their order in the text.
    std::stable_sort(out.begin(), out.end(), [](const TLine& a, const TLine& b) {
        return a.minute != b.minute ? a.minute < b.minute : a.extra < b.extra;
    });
    return out;
}

std::optional<Alert> Alert::fromJson(const Json& obj)
{
    if (!obj.is_object())
        return std::nullopt;
    // A wrong type in any of these fields rejects the item, though only "t" is stored.
    for (const char* k : {"t", "l", "ol", "o", "n", "oll"}) {
        const Json* v = JsonField::nonNull(obj, k);
        if (v && !v->is_number())
            return std::nullopt;
    }
    Alert a;
    if (const Json* t = JsonField::member(obj, "t"); t && t->is_number())
        a.t = JsonField::truncatedInt(*t);
    return a;
}
