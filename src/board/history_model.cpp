/*
 * Loads a market's price history and the match's score log, and turns them into table rows and a
 * trend chart. load() fetches both answers one after the other, parsePoints() checks and sorts
 * them, and the state keeps them in points_ and score_ until the next successful load. tableRows()
 * and chartPoints() filter those points by the chosen bookmaker, and trendScene() computes chart
 * geometry from points handed to it without drawing anything. The table, the chart and the score
 * lookup rely on the points being sorted oldest first.
 */
#include "board/history_model.h"

#include "board/board_fetch.h"
#include "board/board_text.h"
#include "core/markets.h"
#include "core/numfmt.h"
#include "core/session.h"
#include "core/store.h"

#include <QHash>
#include <algorithm>
#include <cmath>
#include <set>

namespace History {

namespace {
// A number as a double; nothing for another type.
std::optional<double> num(const Json& v)
{
    if (v.is_number())
        return v.get<double>();
    return std::nullopt;
}
} // namespace

// Tells a bad answer from an empty one: a missing or null "points" gives an empty vector, while a
// wrong type anywhere it checks gives nullopt. One bad element rejects the whole answer, so no
// partial history is shown.
std::optional<std::vector<HPoint>> parsePoints(const Json& answer)
{
    if (!answer.is_object())
        return std::nullopt;
    std::vector<HPoint> out;
    auto it = answer.find("points");
    if (it == answer.end() || it->is_null())
        return out;
    if (!it->is_array())
        return std::nullopt;
    out.reserve(it->size());
    for (const Json& e : *it) {
        if (!e.is_object())
            return std::nullopt;
        HPoint p;
        if (auto b = e.find("b"); b != e.end())
            p.b = JsonUtil::textOfQ(*b);
        if (auto t = e.find("t"); t != e.end() && !t->is_null()) {
            // Whole numbers are read directly, since a double would lose exactness above 2^53.
            // Fractions are cut toward zero, and the finite test keeps infinity out of the cast.
            if (t->is_number_integer())
                p.t = t->get<qint64>();
            else if (auto d = num(*t); d && std::isfinite(*d))
                p.t = qint64(std::trunc(*d));
            else
                return std::nullopt;
        }
        if (auto l = e.find("l"); l != e.end() && !l->is_null()) {
            auto d = num(*l);
            if (!d)
                return std::nullopt;
            p.l = *d;
        }
        if (auto pr = e.find("p"); pr != e.end() && !pr->is_null()) {
            if (!pr->is_array())
                return std::nullopt;
            for (const Json& v : *pr) {
                auto d = num(v);
                if (!d)
                    return std::nullopt;
                p.p.push_back(*d);
            }
        }
        out.push_back(std::move(p));
    }
    // Stable, so points with the same time keep the order of the answer; the "previous point" in
    // the table depends on it.
    std::stable_sort(out.begin(), out.end(), [](const HPoint& a, const HPoint& b) { return a.t < b.t; });
    return out;
}

QString requestPath(const QString& match, const QString& market, int hours)
{
    return QStringLiteral("/api/history?")
        + Session::queryText({{QStringLiteral("match"), match},
                              {QStringLiteral("market"), market},
                              {QStringLiteral("hours"), QString::number(hours)}});
}

// Walks to the last point at or before t and relies on ascending times to stop early. With scores
// at 100, 200 and 300, t 250 gives the one at 200 and t 50 gives null. The pointer refers into the
// vector passed in, so it must not outlive it or a change to it.
const HPoint* scoreAt(const std::vector<HPoint>& score, qint64 t)
{
    const HPoint* last = nullptr;
    for (const HPoint& p : score) {
        if (p.t > t)
            break;
        last = &p;
    }
    return last;
}

} // namespace History

HistoryState::HistoryState(BoardFetch* fetch, Store* store, QString match, QString mk, QString book, QObject* parent)
    : QObject(parent), fetch_(fetch), store_(store), match_(std::move(match)), mk_(std::move(mk)),
      book_(std::move(book))
{}

bool HistoryState::is1() const { return Store::is3(mk_); }

bool HistoryState::isOu() const
{
    // The half-time suffix is taken off a copy, so the totals test sees the bare key and mk_ stays
    // as it was requested.
    QString k = mk_;
    k.remove(QStringLiteral("_ht"));
    return Markets::isTotals(k);
}

bool HistoryState::noLine() const { return Markets::is1x2(mk_); }

// The number of names also sets the number of price columns in tableRows(), so a change here
// changes the table's shape.
QStringList HistoryState::names() const
{
    if (is1())
        return {QStringLiteral("主胜"), QStringLiteral("平"), QStringLiteral("客胜")};
    if (isOu())
        return {QStringLiteral("大球"), QStringLiteral("小球")};
    auto [home, away] = Store::split(match_);
    return {home.isEmpty() ? QStringLiteral("主队") : home, away.isEmpty() ? QStringLiteral("客队") : away};
}

QStringList HistoryState::bookCodes() const
{
    // The set removes duplicates and sorts, which makes the first code, chartBook()'s default,
    // independent of the order in which points arrived.
    std::set<QString> codes;
    for (const HPoint& p : points_)
        codes.insert(p.b);
    QStringList out;
    for (const QString& c : codes)
        out << c;
    return out;
}

QString HistoryState::chartBook() const
{
    if (!book_.isEmpty())
        return book_;
    const QStringList codes = bookCodes();
    return codes.isEmpty() ? QString() : codes.first();
}

std::vector<HPoint> HistoryState::chartPoints() const
{
    const QString b = chartBook();
    std::vector<HPoint> out;
    for (const HPoint& p : points_)
        if (p.b == b)
            out.push_back(p);
    return out;
}

QString HistoryState::hintText() const
{
    // The hint is needed only when the table mixes two or more bookmakers while the chart can show
    // just one of them.
    if (!book_.isEmpty() || bookCodes().size() < 2)
        return {};
    return QStringLiteral("下面的走势图显示：") + chartBook() + QStringLiteral("（选一家公司可换）");
}

std::vector<HistoryRow> HistoryState::tableRows() const
{
    // The forward pass pairs each point with the one before it from the same bookmaker: for A, B,
    // A the third row is compared with the first, not with B. The pointers lead into points_,
    // which stays unchanged during the call.
    std::vector<const HPoint*> rows, prev;
    QHash<QString, const HPoint*> lastOf;
    for (const HPoint& p : points_) {
        if (!book_.isEmpty() && p.b != book_)
            continue;
        rows.push_back(&p);
        prev.push_back(lastOf.value(p.b, nullptr));
        lastOf.insert(p.b, &p);
    }
    const QStringList nm = names();
    std::vector<HistoryRow> out;
    out.reserve(rows.size());
    // Runs backwards so the newest row comes first; the decrement inside the test lets the
    // unsigned index stop after 0.
    for (size_t i = rows.size(); i-- > 0;) {
        const HPoint& p = *rows[i];
        const HPoint* before = prev[i];
        HistoryRow r;
        r.book = store_ ? store_->bookLabel(p.b) : p.b;
        if (!noLine()) {
            r.line = Store::fmtLine(p.l);
            if (before && before->l != p.l) {
                // The sign of the step count picks the arrow. A line that differs but counts as
                // zero steps gets the neutral mark and keeps its default tone.
                const double s = Store::lineSteps(mk_, before->l, p.l);
                if (s > 0) {
                    r.line += QStringLiteral(" ▲");
                    r.lineTone = Tone::Up;
                } else if (s < 0) {
                    r.line += QStringLiteral(" ▼");
                    r.lineTone = Tone::Down;
                } else {
                    r.line += QStringLiteral(" ⇄");
                }
            }
        }
        for (qsizetype k = 0; k < nm.size(); ++k) {
            // A point with too few prices still fills its cells with blanks, so prices and tones
            // keep one entry per name.
            if (size_t(k) >= p.p.size()) {
                r.prices << QString();
                r.priceTones.push_back(Tone::Plain);
                continue;
            }
            const double v = p.p[size_t(k)];
            r.prices << (store_ ? NumFmt::fixed(store_->shown(mk_, v, p.b), 2) : NumFmt::fixed(v, 2));
            Tone tone = Tone::Plain;
            if (before && size_t(k) < before->p.size()) {
                // Tones compare the stored prices, not the converted ones on display, so the odds
                // format does not affect the direction.
                const double was = before->p[size_t(k)];
                tone = v > was ? Tone::Up : v < was ? Tone::Down : Tone::Plain;
            }
            r.priceTones.push_back(tone);
        }
        if (const HPoint* s = History::scoreAt(score_, p.t)) {
            if (s->p.size() >= 2)
                r.score = BoardText::roundText(s->p[0]) + u'-' + BoardText::roundText(s->p[1]);
            if (s->p.size() >= 3) {
                // One number carries both sides' counts, the first in the hundreds: 102 becomes
                // "1-2". Below 1 the cell stays empty.
                const qint64 reds = NumFmt::roundInt(s->p[2]);
                if (reds >= 1)
                    r.reds = QString::number(reds / 100) + u'-' + QString::number(reds % 100);
            }
        }
        r.time = BoardText::stampText(p.t);
        out.push_back(std::move(r));
    }
    return out;
}

QString HistoryState::countText(int rows)
{
    return QStringLiteral("共 ") + QString::number(rows)
        + QStringLiteral(" 条变化记录（新的在上；比分/红牌是当时的情况，没开场时为空）");
}

void HistoryState::setBook(const QString& book)
{
    // Points of all bookmakers are already held, so a new choice needs only a redraw, while new
    // hours need a new load.
    book_ = book;
    emit changed();
}

void HistoryState::setHours(int hours)
{
    hours_ = hours;
    load();
}

void HistoryState::load()
{
    // Each load takes a new number, and both callbacks compare theirs with seq_. A slow answer to
    // an earlier request is thus dropped instead of overwriting newer data.
    const int seq = ++seq_;
    loading_ = true;
    emit changed();
    if (!fetch_)
        return;
    QPointer<HistoryState> self(this);
    const int hours = hours_;
    fetch_->getJson(
        History::requestPath(match_, mk_, hours), 20,
        [self, seq, hours](std::optional<Json> market) {
            if (!self || seq != self->seq_)
                return; // closed, or a newer load is running
            std::optional<std::vector<HPoint>> pts;
            if (market)
                pts = History::parsePoints(*market);
            // The score log is asked for only after the market answer, and nothing is stored until
            // both are in, so listeners see one change. It is requested even if the market failed;
            // that failure is reported in the inner callback.
            self->fetch_->getJson(
                History::requestPath(self->match_, QStringLiteral("scorelog"), hours), 20,
                [self, seq, pts = std::move(pts)](std::optional<Json> log) {
                    if (!self || seq != self->seq_)
                        return;
                    self->loading_ = false;
                    // A failed market load leaves the earlier points and scores in place and only
                    // sets the error text.
                    if (!pts) {
                        self->err_ = QStringLiteral("加载失败");
                        emit self->changed();
                        return;
                    }
                    self->points_ = *pts;
                    std::optional<std::vector<HPoint>> sc;
                    if (log)
                        sc = History::parsePoints(*log);
                    // A missing or malformed score log is not an error: the table then shows its
                    // rows without scores.
                    self->score_ = sc ? std::move(*sc) : std::vector<HPoint>{};
                    self->err_.clear();
                    // A chosen bookmaker with no points in the new data would filter everything
                    // away, so the choice falls back to all.
                    if (!self->book_.isEmpty()
                        && std::none_of(self->points_.begin(), self->points_.end(),
                                        [&](const HPoint& p) { return p.b == self->book_; }))
                        self->book_.clear();
                    emit self->changed();
                },
                self);
        },
        this);
}

// ---------------------------------------------------------------- trend chart

quint32 trendColor(int series)
{
    static constexpr quint32 colors[] = {0xFF3F6FD8, 0xFF9E2A3A, 0xFF2E9E5B};
    return colors[BoardText::safeClamp(series, 0, 2)];
}

TrendScene trendScene(const std::vector<HPoint>& points, const QStringList& names, const QString& mk,
                      const Store& store, const std::function<QString(qint64)>& ts, double W, double H,
                      const TextMeasure& measure)
{
    TrendScene sc;
    if (points.empty()) {
        sc.noData = true;
        return sc;
    }
    // Takes at most the 30 latest points in reverse, so index 0 is the newest and lands at the
    // left edge of the chart. The input must be oldest first.
    std::vector<const HPoint*> pts; // newest first
    for (auto it = points.rbegin(); it != points.rend() && pts.size() < 30; ++it)
        pts.push_back(&*it);
    const int n = int(pts.size());
    const int c = Store::is3(mk) ? 3 : 2;
    // Prices go through the store's display conversion before scaling, so axis, curves and labels
    // share one format.
    auto value = [&](int k, int j) -> std::optional<double> {
        const HPoint& p = *pts[size_t(k)];
        if (size_t(j) >= p.p.size())
            return std::nullopt;
        return store.shown(mk, p.p[size_t(j)], p.b);
    };
    bool any = false;
    double lo = 0, hi = 0;
    for (int k = 0; k < n; ++k)
        for (int j = 0; j < c; ++j)
            if (auto v = value(k, j)) {
                lo = any ? std::min(lo, *v) : *v;
                hi = any ? std::max(hi, *v) : *v;
                any = true;
            }
    if (!any)
        return sc;
    // A flat curve would make the range zero and y() divide by it. With every price at 1.90 the
    // range becomes 1.88 to 1.92, and the 12 % margin widens it to 1.8752 to 1.9248.
    if (hi - lo < 0.04) {
        lo -= 0.02;
        hi += 0.02;
    }
    const double span = hi - lo;
    lo -= 0.12 * span;
    hi += 0.12 * span;
    sc.lo = lo;
    sc.hi = hi;
    sc.n = n;
    // The plot runs from x 44 to W - 14 and from y 20 to H - 30; the rest holds value texts,
    // legend and times.
    const double w = W - 58, h = H - 50;
    sc.w = w;
    sc.h = h;
    auto y = [&](double v) { return 20 + (hi - v) / (hi - lo) * h; };
    // A single point is centred, which also avoids dividing by n - 1 = 0.
    for (int k = 0; k < n; ++k)
        sc.xs.push_back(n == 1 ? 44 + w / 2 : 44 + k * w / (n - 1));

    for (int i = 0; i < 5; ++i) {
        const double v = lo + i * (hi - lo) / 4;
        sc.grid.push_back({y(v), {NumFmt::fixed(v, 2), QPointF(2, y(v) - 7), 11}});
    }
    double lx = 44;
    for (int j = 0; j < c; ++j) {
        if (j >= names.size() || names[j].isEmpty())
            continue;
        sc.legend.push_back({QRectF(lx, 4, 10, 10), {names[j], QPointF(lx + 14, 2), 12}, j});
        lx += 12.0 * names[j].size() + 36;
    }
    const double wc = w > 0 ? w : 1;
    // Leaves about 92 units per time text: 30 points on a width W of 600 give w 542 and a step of
    // 6, so indexes 0, 6, 12, 18 and 24 are labelled. The lower limit of 1 keeps the loop
    // advancing.
    sc.timeStep = BoardText::safeClamp(int(std::ceil(92.0 * n / wc)), 1, n);
    for (int k = 0; k < n; k += sc.timeStep) {
        const QString text = ts ? ts(pts[size_t(k)]->t) : QString();
        const double tw = measure(text, 10).width();
        double x = sc.xs[size_t(k)] - tw / 2;
        if (x < 0)
            x = 0;
        if (x + tw > W)
            x = W - tw;
        sc.times.push_back({text, QPointF(x, H - 22), 10});
    }
    sc.valueStep = BoardText::safeClamp(int(std::ceil(n / 26.0)), 1, n);
    for (int j = 0; j < c; ++j) {
        TrendScene::Series s;
        s.j = j;
        for (int k = 0; k < n; ++k) {
            auto v = value(k, j);
            if (!v)
                continue;
            const QPointF pt(sc.xs[size_t(k)], y(*v));
            s.line.push_back(pt);
            s.dots.push_back(pt);
            // Thinning affects only the value labels, every second one from 27 points on; the
            // point is already in the line and the dots.
            if (k % sc.valueStep != 0)
                continue;
            const QString text = NumFmt::fixed(*v, 2);
            const QSizeF sz = measure(text, 10);
            double u = pt.x() - sz.width() / 2 - 2;
            if (u < 0)
                u = 0;
            if (u + sz.width() + 4 > W)
                u = W - sz.width() - 4;
            // The second series has its labels below the point and the others above, each 5 units
            // away, which helps to keep two close curves readable.
            const double o = j == 1 ? pt.y() + 5 : pt.y() - sz.height() - 6;
            s.labels.push_back({QRectF(QPointF(u, o), QPointF(u + sz.width() + 4, o + sz.height() + 1)),
                                {text, QPointF(u + 2, o), 10}});
        }
        sc.series.push_back(std::move(s));
    }
    return sc;
}
