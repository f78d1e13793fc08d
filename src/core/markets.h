#pragma once
#include <QString>
#include <QStringView>

// The market keys of price records, as the server names them, and what their names tell. A key
// with "_all" names the alternative lines of its market; "_ht" is the first half.
namespace Markets {

inline constexpr QStringView kHandicap = u"ah";    // Asian handicap (让球)
inline constexpr QStringView kTotals = u"ou";      // over/under goals (大小球)
inline constexpr QStringView k1x2 = u"1x2";        // home, draw, away (胜平负)
inline constexpr QStringView kHandicap1x2 = u"hh"; // 1X2 on a handicap (让球胜平负)
inline constexpr QStringView kHandicapHalf = u"ah_ht";
inline constexpr QStringView kTotalsHalf = u"ou_ht";
inline constexpr QStringView k1x2Half = u"1x2_ht";
inline constexpr QStringView kAltSuffix = u"_all";
inline constexpr QStringView kHalfSuffix = u"_ht";

inline bool isHandicap(QStringView mk) { return mk.startsWith(kHandicap); }
inline bool isTotals(QStringView mk) { return mk.startsWith(kTotals); }
inline bool is1x2(QStringView mk) { return mk.startsWith(k1x2); }
inline bool isHandicap1x2(QStringView mk) { return mk.startsWith(kHandicap1x2); }
// Three prices (home, draw, away) in place of two.
inline bool isThreeWay(QStringView mk) { return is1x2(mk) || isHandicap1x2(mk); }

// A market key and its names: the board's label and the longer one of messages.
struct Named {
    QStringView key;
    QStringView label;
    QStringView longLabel;
};

// The known base markets, in the board's order.
inline constexpr Named kNamed[] = {
    {kHandicap, u"让球", u"全场让球"},         {kTotals, u"大小球", u"全场大小球"},
    {k1x2, u"胜平负", u"全场胜平负"},          {kHandicap1x2, u"让球胜平负", u"让球胜平负"},
    {kHandicapHalf, u"半场让球", u"半场让球"}, {kTotalsHalf, u"半场大小球", u"半场大小球"},
    {k1x2Half, u"半场胜平负", u"半场胜平负"},
};

// The names of a base market key; nullptr for any other key.
inline const Named* named(QStringView mk)
{
    for (const Named& n : kNamed)
        if (n.key == mk)
            return &n;
    return nullptr;
}

// The handicap and totals types of the radars (phase and market), in menu order, with their labels.
inline constexpr Named kRadarTypes[] = {
    {u"pre_ah", u"单式让球", {}},           {u"pre_ou", u"单式大小", {}},           {u"pre_ah_ht", u"单式半场让球", {}},
    {u"pre_ou_ht", u"单式半场大小", {}},    {u"live_ah", u"滚球让球", {}},          {u"live_ou", u"滚球大小", {}},
    {u"live_ah_ht", u"滚球上半场让球", {}}, {u"live_ou_ht", u"滚球上半场大小", {}},
};

// The label of such a radar type; empty for any other.
inline QString radarTypeLabel(QStringView type)
{
    for (const Named& n : kRadarTypes)
        if (n.key == type)
            return n.label.toString();
    return {};
}

} // namespace Markets
