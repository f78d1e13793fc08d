#include "core/store.h"

#include "core/clock.h"
#include "core/numfmt.h"
#include "core/prefs.h"

#include <QMetaMethod>
#include <QTimer>

namespace {

constexpr int kTickMs = 300;
constexpr qint64 kLowPowerGapMs = 600;

} // namespace

Store::Store(QObject* parent) : QObject(parent) {}

Store::~Store()
{
    for (TouchCursor* c : m_cursors)
        c->m_store = nullptr;
}

void Store::init(Prefs* p)
{
    prefs = p;
    if (prefs) {
        lowPower = prefs->getBool(QStringLiteral("lowPower"), false);
        display.load(*prefs);
    }
    startTick();
}

void Store::startTick()
{
    if (ticker)
        return;
    ticker = new QTimer(this);
    ticker->setInterval(kTickMs);
    connect(ticker, &QTimer::timeout, this, &Store::tick);
    ticker->start();
}

bool Store::ticking() const { return ticker && ticker->isActive(); }

void Store::tick()
{
    if (!dirty)
        return;
    const qint64 now = Clock::nowMs();
    if (lowPower && now - lastNotifyMs < kLowPowerGapMs)
        return;
    lastNotifyMs = now;
    dirty = false;
    emit changed();
}

void Store::save()
{
    if (!prefs)
        return;
    prefs->setBool(QStringLiteral("lowPower"), lowPower);
    display.save(*prefs);
}

void Store::touch()
{
    ++touchRev;
    markFull(); // a display change: every consumer reads everything again
    save();
    dirty = false;
    emit changed();
}

void Store::repaint() { dirty = true; }

void Store::setStatus(const QString& text, bool isConnected)
{
    status = text;
    connected = isConnected;
    if (!isConnected && (!quotes.empty() || !altQuotes.empty() || !metas.empty() || !jcSet.empty()))
        clearAll();
    dirty = true;
}

void Store::clearAll()
{
    ++dataRev;
    markFull();
    for (auto& rev : m_structureRev)
        ++rev;
    for (auto& known : m_quoteMatch)
        known.clear();
    m_matchIds.clear();
    for (auto* map : {&quotes, &altQuotes}) {
        if (map->empty())
            continue;
        const size_t had = map->size();
        dropped.push_back(map->table().takeSlots());
        map->reserve(had); // as clear() would have kept: the next snapshot is usually as large
    }
    quotes.clear();
    altQuotes.clear();
    queueRelease();
    events.clear();
    metas.clear();
    fallbackMetas.clear();
    jcSet.clear();
    susp.clear();
    timelines.clear();
    live.clear();
    ended.clear();
    liveBySource.clear();
    goalMax.clear();
    stat.clear();
    tech.clear();
    openOdds.clear();
    seq = 0;
    dirty = true;
}

void Store::releaseDropped(size_t n)
{
    while (n > 0 && !dropped.empty()) {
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
        display.favs.insert(m);
    else
        display.favs.erase(m);
    touch();
}

void Store::hideLeague(const QString& league)
{
    display.hiddenL.insert(league);
    touch();
}

void Store::hideMatch(const QString& m)
{
    display.hiddenM.insert(m);
    touch();
}

void Store::unhideAll()
{
    display.hiddenL.clear();
    display.hiddenM.clear();
    touch();
}

void Store::jump(const QString& m, const QString& mk, const QString& b)
{
    if (isSignalConnected(QMetaMethod::fromSignal(&Store::jumpRequested))) {
        emit jumpRequested(m, mk, b);
        return;
    }
    QString base = mk;
    base.remove(QStringLiteral("_all"));
    if (!display.market.split(u'+').contains(base))
        display.market = base;
    const auto meta = metas.find(m);
    if (live.contains(m))
        display.tab = QStringLiteral("live");
    else if (meta == metas.end() || dayOf(meta->second.kickoff) < 1)
        display.tab = QStringLiteral("today");
    else
        display.tab = QStringLiteral("early");
    display.hiddenM.erase(m);
    if (meta != metas.end())
        display.hiddenL.erase(meta->second.league);
    focus().clear();
    display.search.clear();
    display.favsOnly = false;
    display.commonOnly = false;
    jumpMatch = m;
    jumpBook = b;
    ++jumpSeq;
    touch();
}

QString Store::quoteKey(const QString& m, const QString& mk, const QString& b)
{
    return m + u'|' + mk + u'|' + b;
}

QString Store::altKey(const QString& m, const QString& mk, const QString& b, double line)
{
    return m + u'|' + mk + u'|' + b + u'|' + NumFmt::shortestQ(line);
}

QString Store::openKey(const QString& m, const QString& b) { return m + u'|' + b; }
