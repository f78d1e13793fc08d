#pragma once
#include "core/store.h"

// Direct access to a store's data for test and benchmark fixtures: states the feed would take
// many records to build, or ones it never makes. Product code writes through Store's methods
// only. Making a fixture, and its end, count as a change of everything: the touched set is marked
// full and the structure revisions move, so no consumer of the store misses what it wrote. Use it
// as a temporary (StoreFixture(s).quotes[k] = q) or for one block of writes.
struct StoreFixture {
    explicit StoreFixture(Store& s)
        : store(s), quotes(s.quotes_), altQuotes(s.altQuotes_), events(s.events_), evSeq(s.evSeq_), metas(s.metas_),
          timelines(s.timelines_), live(s.live_), ended(s.ended_), tech(s.tech_), susp(s.susp_), jcSet(s.jcSet_),
          stat(s.stat_), openOdds(s.openOdds_), alerts(s.alerts_), fresh(s.fresh_), serverBooks(s.serverBooks_),
          bookNames(s.bookNames_), dataRev(s.dataRev_), touchRev(s.touchRev_), dirty(s.dirty_),
          lastNotifyMs(s.lastNotifyMs_), connected(s.connected_), status(s.status_)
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
