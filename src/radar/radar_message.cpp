/*
 * Turns radar hits into the push text a user reads and wraps that text in the request that carries
 * it to the main window's relay. Each radarMessage() overload writes the lines special to its
 * record into a body, and assemble() puts the radar's name and the match details before it and the
 * hit's time after it. Match details come from the Store at the moment of the call, so the same
 * hit can read differently later. For sending, postRadarNotify() builds the request with
 * notifyPost(), hands it to the caller's sender and reports what notifyResult() makes of the
 * answer, where an empty text means success. The short label and time helpers for views share the
 * same local-time code, whose offset cache is kept per thread.
 */
#include "radar/radar_message.h"

#include "core/json.h"
#include "core/markets.h"
#include "core/numfmt.h"
#include "core/store.h"
#include "radar/dash_stake.h"

#include <QDateTime>
#include <QHash>
#include <QStringBuilder>
#include <QStringList>
#include <cmath>

namespace RadarMessage {
namespace {

QString fixed(double x, int n) { return NumFmt::fixed(x, n); }

QString line(double x) { return Store::fmtLine(x); }

// Division rounded down instead of towards zero, so moments before 1970 land in the right bucket
// or day. With a = -1 and b = 900000, a / b is 0 and the remainder is negative, so 1 is taken off
// and the result is -1; an exact division is left alone. b must not be 0.
qint64 floorDiv(qint64 a, qint64 b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// The local UTC offset of a moment in seconds. A push text asks for three local times and a burst
// of hits for thousands; each system lookup costs microseconds (on Linux a stat of the zone file),
// so offsets are kept per quarter hour where the offset does not change within it.
int localOffset(qint64 ms)
{
    constexpr qint64 kBucket = 15 * 60 * 1000;
    // One cache per thread, so lookups need no lock.
    thread_local QHash<qint64, int> cache;
    const qint64 bucket = floorDiv(ms, kBucket);
    if (const auto it = cache.constFind(bucket); it != cache.constEnd())
        return it.value();
    const int start = QDateTime::fromMSecsSinceEpoch(bucket * kBucket).offsetFromUtc();
    // The last millisecond of the bucket is tested, not the first of the next, so an offset change
    // exactly on the boundary still leaves this bucket cacheable.
    const int end = QDateTime::fromMSecsSinceEpoch(bucket * kBucket + kBucket - 1).offsetFromUtc();
    if (start != end)
        return QDateTime::fromMSecsSinceEpoch(ms).offsetFromUtc(); // a change of offset inside it
    // The test precedes the insert, so the cache holds at most 257 buckets, then starts again from
    // one.
    if (cache.size() > 256)
        cache.clear();
    cache.insert(bucket, start);
    return start;
}

struct LocalParts {
    int year, month, day, hour, minute, second;
};

// Shifts the moment by its local offset and then splits it with plain arithmetic. Rounding down
// keeps the time of day positive before 1970: a local value of -1000 ms gives day -1 and 86399
// seconds, which is 23:59:59 on 31 December 1969. Milliseconds are dropped.
LocalParts localParts(qint64 ms)
{
    const qint64 local = ms + qint64(localOffset(ms)) * 1000;
    const qint64 days = floorDiv(local, 86400000);
    const qint64 inDay = (local - days * 86400000) / 1000;
    const QDate date = QDate(1970, 1, 1).addDays(days);
    return {date.year(), date.month(), date.day(), int(inDay / 3600), int(inDay / 60 % 60), int(inDay % 60)};
}

// Writes fields as zero-padded digits with their separators ("%04d-%02d…" without a printf).
struct Digits {
    QString text;
    // The characters start uninitialised, so the num() and sep() calls that follow must fill
    // exactly this many.
    explicit Digits(qsizetype size) : text(size, Qt::Uninitialized) {}
    qsizetype at = 0;
    // Writes digits from the right and keeps only the lowest width of them: 7 in width 2 gives
    // "07", 123 would give "23". v must not be negative, because its remainders would then yield
    // characters below '0'.
    Digits& num(int v, int width)
    {
        QChar* p = text.data() + at;
        for (int i = width - 1; i >= 0; --i, v /= 10)
            p[i] = QChar(u'0' + char16_t(v % 10));
        at += width;
        return *this;
    }
    Digits& sep(char16_t c)
    {
        text.data()[at++] = QChar(c);
        return *this;
    }
};

// Local date and time "yyyy-MM-dd HH:mm:ss".
QString timeText(qint64 ms)
{
    const LocalParts p = localParts(ms);
    // The fast path has room for four year digits and no sign, so other years go through Qt's
    // formatter.
    if (p.year < 0 || p.year > 9999)
        return QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    // 19 is the sum of the pieces: 4 + 1 + 2 + 1 + 2 for the date, 1 for the space, 2 + 1 + 2 + 1
    // + 2 for the time. Changing a width or separator means changing this number too.
    return Digits(19)
        .num(p.year, 4)
        .sep(u'-')
        .num(p.month, 2)
        .sep(u'-')
        .num(p.day, 2)
        .sep(u' ')
        .num(p.hour, 2)
        .sep(u':')
        .num(p.minute, 2)
        .sep(u':')
        .num(p.second, 2)
        .text;
}


// Whatever is not "my" is named as the Hong Kong format, which matches formatOf(), whose result is
// either "my" or "hk".
QString fmtName(const QString& f) { return f == u"my" ? QStringLiteral("马来盘") : QStringLiteral("香港盘"); }

// A missing quote or a price index past the end reads as 0. A negative index is not caught, so
// callers pass 0 to 2.
double priceAt(const QConstRef& q, int i) { return q && i < q->p.size() ? q->p[i] : 0; }
QString bookOf(const QConstRef& q) { return q ? q->b : QString(); }
double lineOf(const QConstRef& q) { return q ? q->l : 0; }

// The side taken at a line, as the bettor reads it.
QString pick(const QString& mk, int i, double l)
{
    if (Markets::isTotals(mk))
        return (i == 0 ? QStringLiteral("大球") : QStringLiteral("小球")) + u' ' + line(l);
    // The line is held from the home side's view, so the away side reads it negated. A line of
    // -0.5 makes the home side give 0.5 (让), while for the away side v is +0.5 and it receives 0.5
    // (受让).
    const double v = i == 0 ? l : -l;
    QString out = (i == 0 ? QStringLiteral("主队") : QStringLiteral("客队")) + u' ';
    // Tested before the sign, so a tiny rounding remainder reads as level for both sides instead
    // of as giving or receiving nothing.
    if (std::fabs(v) < kEps)
        return out + QStringLiteral("平手");
    if (v < 0)
        return out + QStringLiteral("让") + line(std::fabs(v));
    return out + QStringLiteral("受让") + line(v);
}

// The display format of a hit's price: its "disp", or the store's format of the book for "mix".
QString formatOf(const QString& disp, const Store& store, const QString& bookCode)
{
    const QString f = disp == u"mix" ? store.fmtOf(bookCode) : disp;
    // Folds any other format into "hk", so an unknown "disp" still yields a price and a matching
    // label.
    return f == u"my" ? QStringLiteral("my") : QStringLiteral("hk");
}

QString playLabel(const QString& mk)
{
    // An alternative market is looked up under its main market's key and so gets the same label.
    // The view points into mk without copying it.
    const QStringView base = QStringView(mk).endsWith(Markets::kAltSuffix)
        ? QStringView(mk).chopped(Markets::kAltSuffix.size())
        : QStringView(mk);
    const Markets::Named* n = Markets::named(base);
    // An unknown market shows its full key, suffix included.
    return n ? n->longLabel.toString() : mk;
}

// The head goes before the record's lines: they are built first (body), then put together once.
std::optional<QString> assemble(const QString& type, const Store& store, const QString& m, const QString& mk, qint64 t,
                                std::optional<int> group, const QString& body)
{
    const auto& names = radarNames();
    const auto name = std::find_if(names.begin(), names.end(), [&](const auto& e) { return e.first == type; });
    // The only case without a text: a type that radarNames() does not list.
    if (name == names.end())
        return std::nullopt;
    QString out;
    out.reserve(body.size() + 256);
    out += name->second;
    if (group)
        out += u'\n' % QStringLiteral("设置组：") % QString::number(*group + 1);
    const auto meta = store.metas().find(m);
    if (meta != store.metas().end())
        out += u'\n' % QStringLiteral("联赛：") % meta->second.league;
    // The team names come from the match id itself, so this line appears even when the store has
    // no meta for the match.
    const auto [home, away] = Store::split(m);
    out += u'\n' % QStringLiteral("比赛：") % home % QStringLiteral(" vs ") % away;
    // Kickoff is in seconds and timeText() takes milliseconds, hence the factor 1000; the hit's
    // own time t below is already in milliseconds. A kickoff of 0 or less leaves the line out.
    if (meta != store.metas().end() && meta->second.kickoff > 0)
        out += u'\n' % QStringLiteral("开赛时间：") % timeText(meta->second.kickoff * 1000);
    out += u'\n' % QStringLiteral("玩法：") % playLabel(mk);
    if (const auto lv = store.live().find(m); lv != store.live().end())
        out += u'\n' % QStringLiteral("比赛进行：") % fixed(lv->second.minNow(), 0) % QStringLiteral("分钟  比分 ")
            % QString::number(lv->second.g(HomeGoals)) % u'-' % QString::number(lv->second.g(AwayGoals));
    // Body lines each begin with their own line break, so none is added here or after it.
    out += body;
    out += u'\n' % QStringLiteral("出单时间：") % timeText(t);
    return out;
}

} // namespace

// Built on the first call and kept for the whole run, so the returned reference stays valid.
// assemble() accepts exactly the types listed here, so a new radar type needs an entry before its
// hits can have a text.
const std::vector<std::pair<QString, QString>>& radarNames()
{
    static const std::vector<std::pair<QString, QString>> names{
        {QStringLiteral("dash"), QStringLiteral("打水雷达")}, {QStringLiteral("mis"), QStringLiteral("错盘雷达")},
        {QStringLiteral("eu"), QStringLiteral("胜平负雷达")}, {QStringLiteral("water"), QStringLiteral("升降水")},
        {QStringLiteral("line"), QStringLiteral("升降盘")},   {QStringLiteral("hist"), QStringLiteral("赔率历史")},
        {QStringLiteral("sim"), QStringLiteral("策略雷达")},
    };
    return names;
}

// Unlike assemble(), an unknown type gets a general name here instead of no result.
QString radarName(const QString& type)
{
    for (const auto& [t, n] : radarNames())
        if (t == type)
            return n;
    return QStringLiteral("雷达");
}

std::optional<QString> radarMessage(const QString& type, const WaterRec& h, const Store& store,
                                    std::optional<int> group)
{
    QString body;
    body += u'\n' % QStringLiteral("公司：") % store.bookLabel(h.book);
    body += u'\n' % QStringLiteral("方向：") % (h.delta > 0 ? QStringLiteral("升水") : QStringLiteral("降水"))
        % QStringLiteral("  ") % pick(h.mk, h.idx, h.line);
    // Stored prices include the stake, and Hong Kong odds do not: a price of 1.95 is shown as
    // 0.95. The change below needs no such step, since the 1 cancels out in a difference.
    body += u'\n' % QStringLiteral("水位：") % fixed(h.base - 1, 3) % QStringLiteral("（香港盘）")
        % QStringLiteral(" → ") % fixed(h.price - 1, 3) % QStringLiteral("（香港盘）");
    body += u'\n' % QStringLiteral("变化：") % fixed(h.delta, 3);
    body += u'\n' % QStringLiteral("对比时间：") % timeText(h.baseT);
    return assemble(type, store, h.m, h.mk, h.t, group, body);
}

std::optional<QString> radarMessage(const QString& type, const LineRec& h, const Store& store, std::optional<int> group)
{
    const QString f = formatOf(h.disp, store, h.book);
    QString body;
    body += u'\n' % QStringLiteral("公司：") % store.bookLabel(h.book);
    body += u'\n' % QStringLiteral("方向：") % (h.up ? QStringLiteral("升盘") : QStringLiteral("降盘"))
        % QStringLiteral("  ") % fixed(h.steps, 0) % QStringLiteral("个盘");
    body += u'\n' % QStringLiteral("盘口：") % line(h.base) % QStringLiteral(" → ") % line(h.line);
    QStringList prices;
    // Prices keep their stored order, and each loses its stake before conversion to the book's
    // format.
    for (double p : h.prices)
        prices << fixed(oddsIn(f, p - 1), 3) % QStringLiteral("（") % fmtName(f) % QStringLiteral("）");
    body += u'\n' % QStringLiteral("两边水位：") % prices.join(QStringLiteral(" / "));
    // A hit without a comparison time simply has no such line.
    if (h.baseT)
        body += u'\n' % QStringLiteral("对比时间：") % timeText(*h.baseT);
    return assemble(type, store, h.m, h.mk, h.t, group, body);
}

std::optional<QString> radarMessage(const QString& type, const MisHit& h, const Store& store, std::optional<int> group)
{
    // Each leg gets its own format, because with "mix" the two books can differ; any other "disp"
    // gives both legs the same one.
    const QString fA = formatOf(h.disp, store, bookOf(h.a));
    const QString fB = formatOf(h.disp, store, bookOf(h.b));
    QString body;
    body += u'\n' % QStringLiteral("A网：") % store.bookLabel(bookOf(h.a)) % QStringLiteral("  ")
        % pick(h.mk, 0, lineOf(h.a)) % QStringLiteral("  ") % fixed(oddsIn(fA, priceAt(h.a, 0) - 1), 3)
        % QStringLiteral("（") % fmtName(fA) % QStringLiteral("）");
    // This leg is side 1 at its own book's line, and pick() negates that line for it: a B line of
    // -0.25 reads as the away side or, in a totals market, as the under at the unchanged line.
    body += u'\n' % QStringLiteral("B网：") % store.bookLabel(bookOf(h.b)) % QStringLiteral("  ")
        % pick(h.mk, 1, lineOf(h.b)) % QStringLiteral("  ") % fixed(oddsIn(fB, priceAt(h.b, 1) - 1), 3)
        % QStringLiteral("（") % fmtName(fB) % QStringLiteral("）");
    body += u'\n' % QStringLiteral("盘口差：") % line(h.gap);
    body += u'\n' % QStringLiteral("最低盈亏：") % fixed(h.minProfit, 2) % QStringLiteral("  最高盈亏：")
        % fixed(h.maxProfit, 2);
    return assemble(type, store, h.m, h.mk, h.t, group, body);
}

std::optional<QString> radarMessage(const QString& type, const EuRec& h, const Store& store, std::optional<int> group)
{
    QString body;
    // Only the handicap form of 1X2 has a line worth showing.
    if (h.mk == Markets::kHandicap1x2)
        body += u'\n' % QStringLiteral("让球盘口：") % line(h.line);
    // European odds include the stake, so these prices are shown as stored, without the
    // subtraction the other radars make. Legs a, b and c supply outcomes 0, 1 and 2 in turn.
    body += u'\n' % QStringLiteral("主胜：") % store.bookLabel(bookOf(h.a)) % QStringLiteral("  ")
        % fixed(priceAt(h.a, 0), 3) % QStringLiteral("（欧洲盘）");
    body += u'\n' % QStringLiteral("平局：") % store.bookLabel(bookOf(h.b)) % QStringLiteral("  ")
        % fixed(priceAt(h.b, 1), 3) % QStringLiteral("（欧洲盘）");
    body += u'\n' % QStringLiteral("客胜：") % store.bookLabel(bookOf(h.c)) % QStringLiteral("  ")
        % fixed(priceAt(h.c, 2), 3) % QStringLiteral("（欧洲盘）");
    QStringList profits;
    for (double x : h.profits)
        profits << fixed(x, 2);
    body += u'\n' % QStringLiteral("三种结果盈亏：") % profits.join(QStringLiteral(" / "));
    return assemble(type, store, h.m, h.mk, h.t, group, body);
}

QString hms(qint64 ms)
{
    const LocalParts p = localParts(ms);
    return Digits(8).num(p.hour, 2).sep(u':').num(p.minute, 2).sep(u':').num(p.second, 2).text;
}

// A match missing from the store and one with an empty league both fall under the same "other"
// name, so callers always get a usable label.
QString lg(const Store& store, const QString& matchId)
{
    const auto it = store.metas().find(matchId);
    if (it == store.metas().end() || it->second.league.isEmpty())
        return QStringLiteral("其他");
    return it->second.league;
}

QString mkLabel(const QString& marketKey)
{
    // Anything that is not a handicap market is labelled as totals, so 1X2 keys do not belong
    // here.
    QString out = Markets::isHandicap(marketKey) ? QStringLiteral("让球") : QStringLiteral("大小");
    if (marketKey.contains(Markets::kHalfSuffix))
        out += QStringLiteral("(半)");
    return out;
}

// A given fallback takes precedence, and the store is asked only without one. A fallback whose
// kickoff is 0 therefore gives an empty text even if the store knows the time.
QString kick(const Store& store, const QString& matchId, const std::optional<Meta>& fallback)
{
    std::optional<Meta> meta = fallback;
    if (!meta) {
        if (const auto it = store.metas().find(matchId); it != store.metas().end())
            meta = it->second;
    }
    if (!meta || meta->kickoff <= 0)
        return {};
    const LocalParts p = localParts(meta->kickoff * 1000);
    return Digits(11).num(p.month, 2).sep(u'-').num(p.day, 2).sep(u' ').num(p.hour, 2).sep(u':').num(p.minute, 2).text;
}

QString capNotifyText(const QString& text)
{
    if (text.size() <= kMaxNotifyText)
        return text;
    qsizetype n = kMaxNotifyText;
    // The size check above guarantees that a character exists at n. Lengths count UTF-16 units, so
    // a pair across the cut makes the result one unit shorter than the limit.
    if (text.at(n - 1).isHighSurrogate() && text.at(n).isLowSurrogate())
        --n; // keep the pair whole: drop its first half too
    return text.left(n);
}

RelayPost notifyPost(const QString& type, const QString& text, const QByteArray& relayKey)
{
    Json body = Json::object();
    body["type"] = JsonUtil::toStd(type);
    // The cap is applied here, so callers may pass a text of any length.
    body["text"] = JsonUtil::toStd(capNotifyText(text));
    RelayPost post;
    post.path = QStringLiteral("/radar/notify");
    post.headers.append({QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json")});
    post.headers.append({QByteArrayLiteral("Authorization"), QByteArrayLiteral("Bearer ") + relayKey});
    post.body = JsonUtil::dumpBytes(body);
    // Equals the default of RelayLimits::pushMs but is a constant of its own, so setLimits() does
    // not affect it.
    post.timeoutMs = 100000;
    return post;
}

// Returns the error to show, or an empty text when the push went through.
QString notifyResult(const PostAnswer& answer)
{
    QString unreachable = QStringLiteral("无法连接主窗口发送消息");
    // Status 0 stands for no HTTP answer and must be tested first, or it would be reported as a
    // failure with HTTP code 0.
    if (answer.status == 0)
        return unreachable;
    if (answer.status != 200)
        return QStringLiteral("推送请求失败（HTTP %1）").arg(answer.status);
    if (!JsonUtil::isValidUtf8(answer.body))
        return unreachable;
    const auto j = JsonUtil::parse(answer.body);
    // A 200 answer that is not a JSON object cannot confirm the push, so it counts as not having
    // reached the relay.
    if (!j || !j->is_object())
        return unreachable;
    const auto e = j->find("error");
    // A 200 status alone is not success: {"error":"x"} returns "x", and only an object without
    // that entry returns an empty text.
    return e == j->end() ? QString() : JsonUtil::textOfQ(*e);
}

void postRadarNotify(const PostSender& send, const QByteArray& relayKey, const QString& type, const QString& text,
                     std::function<void(const QString& result)> done)
{
    // Without a sender the callback runs at once, before this function returns; callers must be
    // ready for both orders.
    if (!send) {
        if (done)
            done(QStringLiteral("无法连接主窗口发送消息"));
        return;
    }
    // The callback is moved into the lambda because the answer may arrive after this function has
    // returned.
    send(notifyPost(type, text, relayKey), [done = std::move(done)](const PostAnswer& answer) {
        if (done)
            done(notifyResult(answer));
    });
}

} // namespace RadarMessage
