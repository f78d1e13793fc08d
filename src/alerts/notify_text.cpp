#include "alerts/notify.h"

#include "core/clock.h"
#include "core/markets.h"
#include "core/numfmt.h"
#include "core/store.h"

#include <QDateTime>
#include <QHash>
#include <cmath>

namespace {

const QString kTitle = QStringLiteral("云帆观澜 · ");

// "平手", else "受让"/"让" followed by the size of the handicap.
QString handicapWord(double x)
{
    if (x == 0)
        return QStringLiteral("平手");
    return (x > 0 ? QStringLiteral("受让") : QStringLiteral("让")) + Store::fmtLine(std::abs(x));
}

QString fixed2(double v) { return NumFmt::fixed(v, 2); }

} // namespace

double NotifyBet::myLine() const
{
    if (!Markets::isTotals(mk) && sk == QLatin1String("away"))
        return -line;
    return line;
}

QString Notifier::two(qint64 n) { return QString::number(n).rightJustified(2, u'0'); }

QString Notifier::dt(qint64 ms)
{
    const QDateTime d = QDateTime::fromMSecsSinceEpoch(ms);
    const QDate day = d.date();
    const QTime time = d.time();
    return QString::number(day.year()) + u'-' + two(day.month()) + u'-' + two(day.day()) + u' ' + two(time.hour())
        + u':' + two(time.minute()) + u':' + two(time.second());
}

QString Notifier::betTitle(const NotifyBet& bet) { return kTitle + QStringLiteral("出单 · 方案") + bet.planId; }

QString Notifier::voidTitle(const NotifyBet& bet)
{
    return kTitle + QStringLiteral("无效注单已作废 · 方案") + bet.planId;
}

QString Notifier::dashTitle(const NotifyDash& hit)
{
    return kTitle + QStringLiteral("打水雷达 · 对打规则 ") + QString::number(hit.rule + 1);
}

QString Notifier::testTitle() { return kTitle + QStringLiteral("测试"); }

QString Notifier::testText()
{
    return QStringLiteral("这是一条测试消息。收到它，说明推送设置正确。\n发送时间：") + dt(Clock::nowMs());
}

QString Notifier::betText(const NotifyBet& bet, const Store& store)
{
    const auto [home, away] = Store::split(bet.m);
    const QString half = bet.mk.endsWith(Markets::kHalfSuffix) ? QStringLiteral("半场") : QString();
    QString pick;
    if (Markets::isTotals(bet.mk)) {
        pick = half + QStringLiteral("大小球  ") + bet.sl + QStringLiteral("  ") + Store::fmtLine(bet.line);
    } else {
        const QString side = bet.sk == QLatin1String("home") ? home : bet.sk == QLatin1String("away") ? away : bet.sl;
        pick = half + QStringLiteral("让球  ") + side + QStringLiteral("  ") + handicapWord(bet.myLine());
    }

    QStringList lines;
    if (!bet.league.isEmpty())
        lines << QStringLiteral("联赛：") + bet.league;
    lines << QStringLiteral("比赛：") + home + (away.isEmpty() ? QString() : QStringLiteral(" vs ") + away);
    if (bet.kick > 0)
        lines << QStringLiteral("开赛时间：") + dt(bet.kick * 1000).left(16);
    lines << QStringLiteral("投注：") + pick;
    lines << QStringLiteral("赔率：") + fixed2(bet.price - 1) + QStringLiteral("（港盘）  公司：")
            + store.bookLabel(bet.book);
    if (bet.minute > 0 || bet.h + bet.a > 0)
        lines << QStringLiteral("比赛进行：%1分钟  比分 %2-%3").arg(bet.minute).arg(bet.h).arg(bet.a);
    lines << QStringLiteral("出单时间：") + dt(bet.ts);
    return lines.join(u'\n');
}

QString Notifier::voidText(const NotifyBet& bet, const Store& store)
{
    QString reason = bet.result;
    reason.remove(QStringLiteral("作废(")).remove(u')');
    return QStringLiteral("这张单无效，已作废：") + reason + QStringLiteral("\n\n") + betText(bet, store);
}

QString Notifier::dashText(const NotifyDash& hit, const Store& store)
{
    static const QHash<QString, QString> marketLabels{
        {QStringLiteral("full"), QStringLiteral("全场（让球+大小球）")},
        {QStringLiteral("half"), QStringLiteral("半场（让球+大小球）")},
        {QStringLiteral("ah"), QStringLiteral("全场让球")},
        {QStringLiteral("ou"), QStringLiteral("全场大小球")},
        {QStringLiteral("ah_ht"), QStringLiteral("半场让球")},
        {QStringLiteral("ou_ht"), QStringLiteral("半场大小球")},
    };

    // Named, not a structured binding: the lambda below captures them.
    const std::pair<QString, QString> teams = Store::split(hit.m);
    const QString& home = teams.first;
    const QString& away = teams.second;
    const bool ou = Markets::isTotals(hit.mk);
    auto leg = [&](bool a) {
        const int i = a ? hit.side : 1 - hit.side;
        QString pick;
        if (ou)
            pick = (i == 0 ? QStringLiteral("大球") : QStringLiteral("小球")) + u' ' + Store::fmtLine(hit.line);
        else
            pick = (i == 0 ? home : away) + u' ' + handicapWord(i == 0 ? hit.line : -hit.line);
        const QString& fmt = a ? hit.fmtA : hit.fmtB;
        return (a ? QStringLiteral("A网") : QStringLiteral("B网")) + QStringLiteral("：")
            + store.bookLabel(a ? hit.bookA : hit.bookB) + QStringLiteral("  ") + pick + QStringLiteral("  ")
            + fixed2(a ? hit.oddsA : hit.oddsB) + QStringLiteral("（")
            + (fmt == QLatin1String("my") ? QStringLiteral("马来盘") : QStringLiteral("香港盘")) + QStringLiteral("）");
    };

    const auto meta = store.metas().find(hit.m);
    const bool hasMeta = meta != store.metas().end();
    QStringList lines;
    lines << QStringLiteral("对打规则 %1：").arg(hit.rule + 1) + store.bookLabel(hit.bookA) + QStringLiteral(" VS ")
            + store.bookLabel(hit.bookB);
    if (hasMeta && !meta->second.league.isEmpty())
        lines << QStringLiteral("联赛：") + meta->second.league;
    lines << QStringLiteral("比赛：") + home + QStringLiteral(" vs ") + away;
    if (hasMeta && meta->second.kickoff > 0)
        lines << QStringLiteral("开赛时间：") + dt(meta->second.kickoff * 1000);
    const QString typeLabel = Markets::radarTypeLabel(hit.type);
    lines << QStringLiteral("类型：") + (typeLabel.isEmpty() ? marketLabels.value(hit.mk, hit.mk) : typeLabel);
    if (const auto live = store.live().find(hit.m); live != store.live().end()) {
        const Live& l = live->second;
        lines << QStringLiteral("比赛进行：") + NumFmt::fixed(l.minNow(), 0)
                + QStringLiteral("分钟  比分 %1-%2").arg(l.g(HomeGoals)).arg(l.g(AwayGoals));
    }
    lines << leg(true) << leg(false);
    lines << QStringLiteral("总水：") + fixed2(hit.total);
    lines << QStringLiteral("A赢盈亏：") + fixed2(hit.winIfA) + QStringLiteral("  B赢盈亏：") + fixed2(hit.winIfB);
    lines << QStringLiteral("出单时间：") + dt(hit.t);
    return lines.join(u'\n');
}
