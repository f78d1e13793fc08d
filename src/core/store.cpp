#include "core/store.h"

#include "core/clock.h"
#include "core/numfmt.h"
#include "core/prefs.h"

#include <QTimer>

namespace {

constexpr int kTickMs = 300;
constexpr qint64 kLowPowerGapMs = 600;

OSet<QString> toSet(const QStringList& list)
{
    OSet<QString> s;
    for (const QString& v : list)
        s.insert(v);
    return s;
}

QStringList toList(const OSet<QString>& set)
{
    QStringList out;
    out.reserve(qsizetype(set.size()));
    for (const QString& v : set)
        out.append(v);
    return out;
}

} // namespace

Store::Store(QObject* parent) : QObject(parent) {}

Store::~Store() = default;

void Store::init(Prefs* p)
{
    prefs = p;
    if (prefs) {
        lowPower = prefs->getBool(QStringLiteral("lowPower"), false);
        market = prefs->getText(QStringLiteral("market"), QStringLiteral("ah"));
        tab = prefs->getText(QStringLiteral("tab"), QStringLiteral("live"));
        numLines = int(prefs->getInt(QStringLiteral("numLines"), 1));
        commonOnly = prefs->getBool(QStringLiteral("commonOnly"), false);
        oddsFmt = prefs->getText(QStringLiteral("oddsFmt"), QStringLiteral("hk"));
        if (oddsFmt != u"hk" && oddsFmt != u"my" && oddsFmt != u"mix")
            oddsFmt = QStringLiteral("hk");
        const QString fmtText = prefs->getText(QStringLiteral("bookFmt"), QStringLiteral("{}"));
        if (const auto j = JsonUtil::parse(JsonUtil::toStd(fmtText)); j && j->is_object()) {
            OMap<QString, QString> fmt;
            for (auto it = j->begin(); it != j->end(); ++it)
                fmt.insert_or_assign(JsonUtil::toQ(it.key()), JsonUtil::textOfQ(it.value()));
            bookFmt = std::move(fmt);
        }
        hiddenL = toSet(prefs->getTextList(QStringLiteral("hiddenL"), {}));
        hiddenM = toSet(prefs->getTextList(QStringLiteral("hiddenM"), {}));
        favs = toSet(prefs->getTextList(QStringLiteral("favs"), {}));
        hiddenBooks = toSet(prefs->getTextList(QStringLiteral("hiddenBooks"), {}));
        bookOrder = prefs->getTextList(QStringLiteral("bookOrder"), {});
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
    prefs->setText(QStringLiteral("market"), market);
    prefs->setInt(QStringLiteral("numLines"), numLines);
    prefs->setText(QStringLiteral("tab"), tab);
    prefs->setBool(QStringLiteral("commonOnly"), commonOnly);
    prefs->setText(QStringLiteral("oddsFmt"), oddsFmt);
    Json fmt = Json::object();
    for (const auto& [k, v] : bookFmt)
        fmt[JsonUtil::toStd(k)] = JsonUtil::toStd(v);
    prefs->setText(QStringLiteral("bookFmt"), JsonUtil::toQ(JsonUtil::dump(fmt)));
    prefs->setTextList(QStringLiteral("hiddenL"), toList(hiddenL));
    prefs->setTextList(QStringLiteral("hiddenM"), toList(hiddenM));
    prefs->setTextList(QStringLiteral("favs"), toList(favs));
    prefs->setTextList(QStringLiteral("hiddenBooks"), toList(hiddenBooks));
    prefs->setTextList(QStringLiteral("bookOrder"), bookOrder);
}

void Store::touch()
{
    ++touchRev;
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

OSet<QString>& Store::focus() { return focusByTab[tab]; }

void Store::jump(const QString& m, const QString& mk, const QString& b)
{
    if (onJump) {
        onJump(m, mk, b);
        return;
    }
    QString base = mk;
    base.remove(QStringLiteral("_all"));
    if (!market.split(u'+').contains(base))
        market = base;
    const auto meta = metas.find(m);
    if (live.contains(m))
        tab = QStringLiteral("live");
    else if (meta == metas.end() || dayOf(meta->second.kickoff) < 1)
        tab = QStringLiteral("today");
    else
        tab = QStringLiteral("early");
    hiddenM.erase(m);
    if (meta != metas.end())
        hiddenL.erase(meta->second.league);
    focus().clear();
    search.clear();
    favsOnly = false;
    commonOnly = false;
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
