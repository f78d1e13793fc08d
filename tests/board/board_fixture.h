#pragma once
#include "core/clock.h"
#include "core/store.h"
#include "support/store_fixture.h"

#include <memory>

// Small stores for the board tests: quotes are put in directly so that move times and
// directions are exactly what a test says.
namespace boardtest {

constexpr qint64 kNow = 1'700'000'000'000; // fixed clock of the tests

inline QRef quote(Store& s, const QString& m, const QString& mk, const QString& b, double line, Prices p, qint64 t = 0,
                  QVarLengthArray<int, 3> dirs = {})
{
    auto q = std::make_shared<Q>(m, mk, b, line, p);
    q->t = t;
    if (!dirs.isEmpty())
        q->dirs = dirs;
    q->hist = std::make_shared<HistList>();
    StoreFixture(s).quotes.insert_or_assign(Store::quoteKey(m, mk, b), q);
    ++StoreFixture(s).dataRev;
    return q;
}

inline void meta(Store& s, const QString& m, const QString& league, qint64 kickoff)
{
    StoreFixture(s).metas.insert_or_assign(m, Meta{kickoff, league});
    ++StoreFixture(s).dataRev;
}

inline void live(Store& s, const QString& m, std::vector<double> p, double minute = 30)
{
    Live l;
    l.minute = minute;
    l.p = std::move(p);
    l.recvMs = Clock::nowMs();
    StoreFixture(s).live.insert_or_assign(m, l);
    ++StoreFixture(s).dataRev;
}

// A store showing every tab's matches, connected, with no preferences.
inline std::unique_ptr<Store> store(const QString& market = QStringLiteral("ah"))
{
    auto s = std::make_unique<Store>();
    s->editDisplay([&](DisplaySettings& d) { d.tab = QStringLiteral("all"); });
    s->editDisplay([&](DisplaySettings& d) { d.market = market; });
    StoreFixture(*s).connected = true;
    StoreFixture(*s).status = QStringLiteral("已连接");
    return s;
}

} // namespace boardtest
