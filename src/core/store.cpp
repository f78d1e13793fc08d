/*
 * Holds the board's data and display choices and tells consumers when they change. Data changes
 * set a dirty flag that a 300 ms ticker turns into one changed() signal, so bursts are merged;
 * user actions go through touch(), which saves and signals at once. A disconnect empties the data,
 * and the old quote slots are then freed in small portions from the event loop so that no single
 * step takes long.
 */
#include "core/store.h"

#include "core/clock.h"
#include "core/numfmt.h"
#include "core/prefs.h"

#include <QMetaMethod>
#include <QTimer>

#include <numeric>

namespace {

constexpr int kTickMs = 300;
constexpr qint64 kLowPowerGapMs = 600;

} // namespace

Store::Store(QObject* parent) : QObject(parent) {}

Store::~Store()
{
    // A cursor may outlive the store, so its back pointer is cleared instead of left dangling.
    for (TouchCursor* c : cursors_)
        c->store_ = nullptr;
}

void Store::init(Prefs* p)
{
    prefs_ = p;
    // Without preferences the defaults stay in force and save() does nothing; the ticker starts
    // either way.
    if (prefs_) {
        lowPower_ = prefs_->getBool(QStringLiteral("lowPower"), false);
        display_.load(*prefs_);
    }
    startTick();
}

void Store::startTick()
{
    if (ticker)
        return;
    ticker = new QTimer(this);
    // Precise: coarse timers snap to shared wall-clock boundaries, where a 300 ms and a 1 s timer
    // meet every third second.
    ticker->setTimerType(Qt::PreciseTimer);
    ticker->setInterval(kTickMs);
    connect(ticker, &QTimer::timeout, this, [this] {
        // tickApartFrom() starts the timer with a short first interval, which would otherwise keep
        // repeating.
        if (ticker->interval() != kTickMs)
            ticker->setInterval(kTickMs); // back to the period, from the new phase
        tick();
    });
    ticker->start();
}

void Store::tickApartFrom(int intervalMs)
{
    if (!ticker)
        return;
    // The two timers' relative phase repeats every gcd of their periods; half of it is the widest
    // gap on both sides.
    const int cycle = std::gcd(kTickMs, std::max(1, intervalMs));
    // For a 1000 ms timer the gcd with 300 is 100, so the first tick comes after 50 ms and later
    // ones at 350, 650 and 950, at least 50 ms from the other timer if that started now.
    ticker->start(std::max(1, cycle / 2));
}

bool Store::ticking() const { return ticker && ticker->isActive(); }

void Store::tick()
{
    if (!dirty_)
        return;
    const qint64 now = Clock::nowMs();
    // dirty_ stays set on this exit, so the change is held back and goes out with a later tick.
    if (lowPower_ && now - lastNotifyMs_ < kLowPowerGapMs)
        return;
    lastNotifyMs_ = now;
    // Cleared before the signal, so a change made by a receiver is kept for the next tick.
    dirty_ = false;
    emit changed();
}

void Store::applyDeltas(std::vector<Q>& records, bool detect, bool complete)
{
    ingestDeltas(records, detect, complete);
    // Sent for each batch, without waiting for the ticker that paces changed().
    emit written();
}

void Store::applyDeltas(const std::vector<QuoteUpdate>& updates, std::vector<Q>& whole,
                        const std::vector<QString>& texts)
{
    ingestResolved(updates, whole, texts);
    emit written();
}

void Store::save()
{
    if (!prefs_)
        return;
    prefs_->setBool(QStringLiteral("lowPower"), lowPower_);
    display_.save(*prefs_);
}

void Store::touch()
{
    ++touchRev_;
    markDisplay(); // a display change: consumers read everything again, or take it apart
    save();
    // The signal below already covers pending data changes, so the next tick need not repeat it.
    dirty_ = false;
    emit changed();
}

void Store::repaint() { dirty_ = true; }

void Store::mirrorServerBooks(QStringList books)
{
    serverBooks_ = std::move(books);
    markFull(); // the board's columns follow the list
}

void Store::mirrorBookNames(OMap<QString, QString> names) { bookNames_ = std::move(names); }

void Store::setFresh(const QString& book, const Fresh& figures) { fresh_[book] = figures; }

const OSet<QString>& Store::focus() const
{
    // A tab without a focus entry gets this shared empty set, so reading does not add an entry to
    // the map.
    static const OSet<QString> none;
    const auto it = display_.focusByTab.find(display_.tab);
    return it == display_.focusByTab.end() ? none : it->second;
}

void Store::setStatus(const QString& text, bool isConnected)
{
    status_ = text;
    connected_ = isConnected;
    // Repeated status texts while offline find everything empty and do not raise the revisions
    // again.
    if (!isConnected && (!quotes_.empty() || !altQuotes_.empty() || !metas_.empty() || !jcSet_.empty()))
        clearAll();
    dirty_ = true;
}

void Store::clearAll()
{
    ++dataRev_;
    markFull();
    for (auto& rev : structureRev_)
        ++rev;
    for (auto& known : quoteMatch_)
        known.clear();
    matchIds_.clear();
    resetSlotLog();
    for (auto* map : {&quotes_, &altQuotes_}) {
        if (map->empty())
            continue;
        // Read before takeSlots() empties the table.
        const size_t had = map->size();
        dropped.push_back(map->table().takeSlots());
        map->reserve(had); // as clear() would have kept: the next snapshot is usually as large
    }
    quotes_.clear();
    altQuotes_.clear();
    queueRelease();
    events_.clear();
    metas_.clear();
    fallbackMetas_.clear();
    jcSet_.clear();
    susp_.clear();
    timelines_.clear();
    live_.clear();
    ended_.clear();
    liveBySource_.clear();
    goalMax_.clear();
    stat_.clear();
    tech_.clear();
    openOdds_.clear();
    seq_ = 0;
    dirty_ = true;
}

void Store::releaseDropped(size_t n)
{
    while (n > 0 && !dropped.empty()) {
        // Slots go from the end of the last table. With tables of 5000 and 3000 slots and n at
        // 4000, the 3000 go first and then 1000 of the other, leaving 4000.
        QuoteSlots& rest = dropped.back();
        const size_t k = std::min(n, rest.size());
        rest.resize(rest.size() - k);
        n -= k;
        if (rest.empty())
            dropped.pop_back();
    }
}

void Store::queueRelease()
{
    // At most one release is pending. Each pass queues the next until nothing is left, so 10000
    // slots take three passes.
    if (releaseQueued || dropped.empty())
        return;
    releaseQueued = true;
    QTimer::singleShot(0, this, [this] {
        releaseQueued = false;
        releaseDropped(4000);
        queueRelease();
    });
}

void Store::setFavourite(const QString& m, bool on)
{
    if (on)
        display_.favs.insert(m);
    else
        display_.favs.erase(m);
    touch();
}

void Store::hideLeague(const QString& league)
{
    display_.hiddenL.insert(league);
    touch();
}

void Store::hideMatch(const QString& m)
{
    display_.hiddenM.insert(m);
    touch();
}

void Store::unhideAll()
{
    display_.hiddenL.clear();
    display_.hiddenM.clear();
    touch();
}

void Store::jump(const QString& m, const QString& mk, const QString& b)
{
    // A connected receiver takes over the jump, and the display settings stay as they are.
    if (isSignalConnected(QMetaMethod::fromSignal(&Store::jumpRequested))) {
        emit jumpRequested(m, mk, b);
        return;
    }
    QString base = mk;
    base.remove(QStringLiteral("_all"));
    // The market setting is a "+" separated list; it is replaced only when the wanted market is
    // not already in it.
    if (!display_.market.split(u'+').contains(base))
        display_.market = base;
    const auto meta = metas_.find(m);
    // A live match wins over its kickoff day, and a match without metadata falls to the today tab.
    if (live_.contains(m))
        display_.tab = QStringLiteral("live");
    else if (meta == metas_.end() || dayOf(meta->second.kickoff) < 1)
        display_.tab = QStringLiteral("today");
    else
        display_.tab = QStringLiteral("early");
    // Every filter that could keep the target off the board is lifted: hidden match and league,
    // focus, search and the two "only" switches.
    display_.hiddenM.erase(m);
    if (meta != metas_.end())
        display_.hiddenL.erase(meta->second.league);
    display_.focus().clear();
    display_.search.clear();
    display_.favsOnly = false;
    display_.commonOnly = false;
    jumpMatch_ = m;
    jumpBook_ = b;
    // Goes up on each jump, so a second jump to the same match and book can still be noticed.
    ++jumpSeq_;
    touch();
}

QString Store::quoteKey(const QString& m, const QString& mk, const QString& b) { return m + u'|' + mk + u'|' + b; }

QString Store::altKey(const QString& m, const QString& mk, const QString& b, double line)
{
    // The line is part of the key, so one match, market and book can hold several alternative
    // lines side by side.
    return m + u'|' + mk + u'|' + b + u'|' + NumFmt::shortestQ(line);
}

QString Store::openKey(const QString& m, const QString& b) { return m + u'|' + b; }
