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
    m_prefs = p;
    if (m_prefs) {
        m_lowPower = m_prefs->getBool(QStringLiteral("lowPower"), false);
        m_display.load(*m_prefs);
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
    if (!m_dirty)
        return;
    const qint64 now = Clock::nowMs();
    if (m_lowPower && now - m_lastNotifyMs < kLowPowerGapMs)
        return;
    m_lastNotifyMs = now;
    m_dirty = false;
    emit changed();
}

void Store::save()
{
    if (!m_prefs)
        return;
    m_prefs->setBool(QStringLiteral("lowPower"), m_lowPower);
    m_display.save(*m_prefs);
}

void Store::touch()
{
    ++m_touchRev;
    markFull(); // a display change: every consumer reads everything again
    save();
    m_dirty = false;
    emit changed();
}

void Store::repaint() { m_dirty = true; }

void Store::mirrorServerBooks(QStringList books)
{
    m_serverBooks = std::move(books);
    markFull(); // the board's columns follow the list
}

void Store::mirrorBookNames(OMap<QString, QString> names) { m_bookNames = std::move(names); }

void Store::setFresh(const QString& book, const Fresh& figures) { m_fresh[book] = figures; }

const OSet<QString>& Store::focus() const
{
    static const OSet<QString> none;
    const auto it = m_display.focusByTab.find(m_display.tab);
    return it == m_display.focusByTab.end() ? none : it->second;
}

void Store::setStatus(const QString& text, bool isConnected)
{
    m_status = text;
    m_connected = isConnected;
    if (!isConnected && (!m_quotes.empty() || !m_altQuotes.empty() || !m_metas.empty() || !m_jcSet.empty()))
        clearAll();
    m_dirty = true;
}

void Store::clearAll()
{
    ++m_dataRev;
    markFull();
    for (auto& rev : m_structureRev)
        ++rev;
    for (auto& known : m_quoteMatch)
        known.clear();
    m_matchIds.clear();
    resetSlotLog();
    for (auto* map : {&m_quotes, &m_altQuotes}) {
        if (map->empty())
            continue;
        const size_t had = map->size();
        dropped.push_back(map->table().takeSlots());
        map->reserve(had); // as clear() would have kept: the next snapshot is usually as large
    }
    m_quotes.clear();
    m_altQuotes.clear();
    queueRelease();
    m_events.clear();
    m_metas.clear();
    m_fallbackMetas.clear();
    m_jcSet.clear();
    m_susp.clear();
    m_timelines.clear();
    m_live.clear();
    m_ended.clear();
    m_liveBySource.clear();
    m_goalMax.clear();
    m_stat.clear();
    m_tech.clear();
    m_openOdds.clear();
    m_seq = 0;
    m_dirty = true;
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
        m_display.favs.insert(m);
    else
        m_display.favs.erase(m);
    touch();
}

void Store::hideLeague(const QString& league)
{
    m_display.hiddenL.insert(league);
    touch();
}

void Store::hideMatch(const QString& m)
{
    m_display.hiddenM.insert(m);
    touch();
}

void Store::unhideAll()
{
    m_display.hiddenL.clear();
    m_display.hiddenM.clear();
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
    if (!m_display.market.split(u'+').contains(base))
        m_display.market = base;
    const auto meta = m_metas.find(m);
    if (m_live.contains(m))
        m_display.tab = QStringLiteral("live");
    else if (meta == m_metas.end() || dayOf(meta->second.kickoff) < 1)
        m_display.tab = QStringLiteral("today");
    else
        m_display.tab = QStringLiteral("early");
    m_display.hiddenM.erase(m);
    if (meta != m_metas.end())
        m_display.hiddenL.erase(meta->second.league);
    m_display.focus().clear();
    m_display.search.clear();
    m_display.favsOnly = false;
    m_display.commonOnly = false;
    m_jumpMatch = m;
    m_jumpBook = b;
    ++m_jumpSeq;
    touch();
}

QString Store::quoteKey(const QString& m, const QString& mk, const QString& b) { return m + u'|' + mk + u'|' + b; }

QString Store::altKey(const QString& m, const QString& mk, const QString& b, double line)
{
    return m + u'|' + mk + u'|' + b + u'|' + NumFmt::shortestQ(line);
}

QString Store::openKey(const QString& m, const QString& b) { return m + u'|' + b; }
