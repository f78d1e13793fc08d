#pragma once
#include "core/store.h"

// Direct access to a store's data for test and benchmark fixtures: states the feed would take
// many records to build, or ones it never makes. Product code writes through Store's methods
// only. Making a fixture, and its end, count as a change of everything: the touched set is marked
// full and the structure revisions move, so no consumer of the store misses what it wrote. Use it
// as a temporary (StoreFixture(s).quotes[k] = q) or for one block of writes.
struct StoreFixture {
    explicit StoreFixture(Store& s)
        : store(s), quotes(s.m_quotes), altQuotes(s.m_altQuotes), events(s.m_events), evSeq(s.m_evSeq),
          metas(s.m_metas), timelines(s.m_timelines), live(s.m_live), ended(s.m_ended), tech(s.m_tech), susp(s.m_susp),
          jcSet(s.m_jcSet), stat(s.m_stat), openOdds(s.m_openOdds), alerts(s.m_alerts), fresh(s.m_fresh),
          serverBooks(s.m_serverBooks), bookNames(s.m_bookNames), dataRev(s.m_dataRev), touchRev(s.m_touchRev),
          dirty(s.m_dirty), lastNotifyMs(s.m_lastNotifyMs), connected(s.m_connected), status(s.m_status)
    {
        s.fixtureWrites();
    }
    ~StoreFixture() { store.fixtureWrites(); }
    StoreFixture(const StoreFixture&) = delete;
    StoreFixture& operator=(const StoreFixture&) = delete;

    Store& store;
    OMap<QString, QRef>& quotes;
    OMap<QString, QRef>& altQuotes;
    EventLog& events;
    qint64& evSeq;
    OMap<QString, Meta>& metas;
    OMap<QString, QList<TLine>>& timelines;
    OMap<QString, Live>& live;
    OSet<QString>& ended;
    OMap<QString, std::vector<double>>& tech;
    OMap<QString, OMap<QString, QString>>& susp;
    OSet<QString>& jcSet;
    OMap<QString, std::vector<double>>& stat;
    OMap<QString, std::vector<double>>& openOdds;
    std::deque<Alert>& alerts;
    OMap<QString, Fresh>& fresh;
    QStringList& serverBooks;
    OMap<QString, QString>& bookNames;
    qint64& dataRev;
    qint64& touchRev;
    bool& dirty;
    qint64& lastNotifyMs;
    bool& connected;
    QString& status;
};
