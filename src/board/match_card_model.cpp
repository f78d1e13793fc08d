#include "board/match_card_model.h"

#include "board/board_text.h"
#include "core/numfmt.h"

#include <QRegularExpression>
#include <array>

namespace MatchCardText {

QString minuteText(const TLine& e)
{
    if (e.extra >= 1)
        return QString::number(e.minute) + QStringLiteral("'+") + QString::number(e.extra);
    return QString::number(e.minute) + u'\'';
}

QString eventText(const TLine& e)
{
    if (e.kind == 7)
        return e.text + QStringLiteral("（点球）");
    if (e.kind == 8)
        return e.text + QStringLiteral("（乌龙）");
    return e.text;
}

Sub splitSub(const QString& text)
{
    const qsizetype up = text.indexOf(u'↑');
    if (up >= 0) {
        QString rest = text.mid(up + 1);
        rest.remove(u'↓');
        return {text.left(up).trimmed(), rest.trimmed()};
    }
    static const QRegularExpression re(
        QStringLiteral("^(.*?)\\s*[（(]\\s*(?:换下|下场|被换)[:：]?\\s*(.*?)\\s*[)）]\\s*$"));
    const auto m = re.match(text);
    if (m.hasMatch())
        return {m.captured(1).trimmed(), m.captured(2).trimmed()};
    return {text, {}};
}

QString statLabel(int index)
{
    static const std::array<const char16_t*, 12> labels{u"控球", u"进攻", u"危险进攻", u"射门", u"射正", u"射偏",
                                                        u"被挡", u"角球", u"犯规",     u"越位", u"黄牌", u"红牌"};
    return index >= 0 && index < 12 ? QString::fromUtf16(labels[size_t(index)]) : QString();
}

std::vector<StatRow> statRows(const std::vector<double>& values)
{
    std::vector<StatRow> out;
    for (int i = 0; i < 12 && size_t(2 * i + 1) < values.size(); ++i) {
        const double h = values[size_t(2 * i)], a = values[size_t(2 * i + 1)];
        if (h < 0 || a < 0)
            continue;
        const double share = h + a > 0 ? h / (h + a) : 0.5;
        StatRow r;
        r.index = i;
        r.label = statLabel(i);
        const QString pct = i == 0 ? QStringLiteral("%") : QString();
        r.home = BoardText::roundText(h) + pct;
        r.away = BoardText::roundText(a) + pct;
        r.homeWeight = int(BoardText::safeClamp<qint64>(NumFmt::roundInt(share * 1000), 1, 999));
        r.awayWeight = int(BoardText::safeClamp<qint64>(NumFmt::roundInt((1 - share) * 1000), 1, 999));
        out.push_back(r);
    }
    return out;
}

} // namespace MatchCardText
