/*
 * Moves the user's display choices between the preference store and memory, and turns decimal
 * prices into the odds shown. Loading replaces the persisted fields and leaves the session-only
 * ones as they are; saving writes the same keys back. The price conversion reads the loaded format
 * settings, going through the per-bookmaker lookup only under "mix".
 */
#include "core/display_settings.h"

#include "core/json.h"
#include "core/markets.h"
#include "core/prefs.h"

namespace {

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

void DisplaySettings::load(const Prefs& prefs)
{
    market = prefs.getText(QStringLiteral("market"), QStringLiteral("ah"));
    tab = prefs.getText(QStringLiteral("tab"), QStringLiteral("live"));
    numLines = int(prefs.getInt(QStringLiteral("numLines"), 1));
    commonOnly = prefs.getBool(QStringLiteral("commonOnly"), false);
    oddsFmt = prefs.getText(QStringLiteral("oddsFmt"), QStringLiteral("hk"));
    // An unknown stored format becomes "hk", so the later comparisons meet only the three known
    // values.
    if (oddsFmt != u"hk" && oddsFmt != u"my" && oddsFmt != u"mix")
        oddsFmt = QStringLiteral("hk");
    const QString fmtText = prefs.getText(QStringLiteral("bookFmt"), QStringLiteral("{}"));
    // Text that does not parse, or is not a JSON object, leaves the current bookFmt untouched;
    // otherwise the new map replaces it whole.
    if (const auto j = JsonUtil::parse(JsonUtil::toStd(fmtText)); j && j->is_object()) {
        OMap<QString, QString> fmt;
        for (auto it = j->begin(); it != j->end(); ++it)
            fmt.insert_or_assign(JsonUtil::toQ(it.key()), JsonUtil::textOfQ(it.value()));
        bookFmt = std::move(fmt);
    }
    hiddenL = toSet(prefs.getTextList(QStringLiteral("hiddenL"), {}));
    hiddenM = toSet(prefs.getTextList(QStringLiteral("hiddenM"), {}));
    favs = toSet(prefs.getTextList(QStringLiteral("favs"), {}));
    hiddenBooks = toSet(prefs.getTextList(QStringLiteral("hiddenBooks"), {}));
    bookOrder = prefs.getTextList(QStringLiteral("bookOrder"), {});
}

void DisplaySettings::save(Prefs& prefs) const
{
    prefs.setText(QStringLiteral("market"), market);
    prefs.setInt(QStringLiteral("numLines"), numLines);
    prefs.setText(QStringLiteral("tab"), tab);
    prefs.setBool(QStringLiteral("commonOnly"), commonOnly);
    prefs.setText(QStringLiteral("oddsFmt"), oddsFmt);
    Json fmt = Json::object();
    // Written whatever oddsFmt is, so the per-bookmaker choices outlast a spell outside "mix".
    for (const auto& [k, v] : bookFmt)
        fmt[JsonUtil::toStd(k)] = JsonUtil::toStd(v);
    prefs.setText(QStringLiteral("bookFmt"), JsonUtil::toQ(JsonUtil::dump(fmt)));
    prefs.setTextList(QStringLiteral("hiddenL"), toList(hiddenL));
    prefs.setTextList(QStringLiteral("hiddenM"), toList(hiddenM));
    prefs.setTextList(QStringLiteral("favs"), toList(favs));
    prefs.setTextList(QStringLiteral("hiddenBooks"), toList(hiddenBooks));
    // Kept as a list throughout, since a set would lose the user's order.
    prefs.setTextList(QStringLiteral("bookOrder"), bookOrder);
}

QString DisplaySettings::fmtOf(const QString& book) const
{
    if (oddsFmt != u"mix")
        return oddsFmt;
    const auto it = bookFmt.find(book);
    return it == bookFmt.end() ? QStringLiteral("hk") : it->second;
}

double DisplaySettings::shown(const QString& mk, double price, const QString& book) const
{
    if (Markets::isThreeWay(mk))
        return price;
    const double h = price - 1;
    // Only a profit above 1 differs in Malay odds: 3.00 gives h = 2 and shows -0.5, while 1.85
    // shows 0.85 and exactly 2.00 shows 1 in both formats.
    if (h > 1) {
        const bool my = oddsFmt == u"mix" ? fmtOf(book) == u"my" : oddsFmt == u"my";
        if (my)
            return -1 / h;
    }
    return h;
}
