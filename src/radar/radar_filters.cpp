/*
 * Turns a radar setting into the market types and match ranges it selects, and builds the field
 * tables of the settings forms. A selection comes from the explicit "types" and "ranges" lists
 * when they are arrays, and otherwise from the older-style single choices "scope" and "preMode".
 * The market checks are built on radarSelectedTypes, so both forms of a setting pass through the
 * same rules. materializeRadarFilters turns the second form into the first. The label tables are
 * built once on first use and handed out by reference.
 */
#include "radar/radar_filters.h"

#include "alerts/sounds.h"
#include "core/markets.h"
#include "core/store.h"
#include "radar/radar_keys.h"
#include "radar/radar_settings.h"

namespace RadarFilters {
namespace {

using namespace RadarKeys;


bool hasKey(const Labelled& table, const QString& key)
{
    for (const auto& [k, label] : table)
        if (k == key)
            return true;
    return false;
}

// The phase is the outer loop: pre and live with ah and ou give pre_ah, pre_ou, live_ah, live_ou.
QStringList crossPhases(const QStringList& phases, const QStringList& markets)
{
    QStringList out;
    for (const QString& p : phases)
        for (const QString& m : markets)
            out << p + u'_' + m;
    return out;
}

// Text entries of a list that are keys of the table, in list order.
QStringList pickListed(const Json& list, const Labelled& table, bool dropRepeats)
{
    QStringList out;
    for (const Json& e : list) {
        if (!e.is_string())
            continue;
        const QString k = JsonUtil::toQ(e.get<std::string>());
        // With the 1X2 table, ["live_hh", "x", "live_hh"] gives live_hh twice, or once when
        // dropRepeats is set; "x" is left out either way.
        if (!hasKey(table, k) || (dropRepeats && out.contains(k)))
            continue;
        out << k;
    }
    return out;
}

const Labelled& euTypes()
{
    static const Labelled t{{"pre_1x2", "单式胜平负"},         {"pre_1x2_ht", "单式半场胜平负"},
                            {"pre_hh", "单式让球胜平负"},      {"live_1x2", "滚球胜平负"},
                            {"live_1x2_ht", "滚球半场胜平负"}, {"live_hh", "滚球让球胜平负"}};
    return t;
}

const Labelled& ahTypes()
{
    // Copied once from the constant table into owned strings, so the order there is the menu order
    // here.
    static const Labelled t = [] {
        Labelled out;
        for (const Markets::Named& n : Markets::kRadarTypes)
            out.emplace_back(n.key.toString(), n.label.toString());
        return out;
    }();
    return t;
}

Fld sel(const char* key, const char* label, Labelled choices) { return {key, label, "sel", std::move(choices)}; }
Fld fld(const char* key, const char* label, const char* kind) { return {key, label, kind, {}}; }

Fld scopeField()
{
    // These keys are the ones dashSelectedTypes interprets. A key added here without a branch
    // there would select full-time ah and ou.
    return sel(kScope, "玩法",
               {{"full", "全场（让球+大小球）"},
                {"half", "半场（让球+大小球）"},
                {"ah", "全场让球"},
                {"ou", "全场大小球"},
                {"ah_ht", "半场让球"},
                {"ou_ht", "半场大小球"}});
}
Fld euScopeField()
{
    // "full" has no branch of its own in radarSelectedTypes; it reaches 1x2 through the final
    // else, as a missing scope does.
    return sel(kScope, "玩法",
               {{"full", "全场胜平负"},
                {"half", "半场胜平负"},
                {"hh", "让球胜平负（同盘口）"},
                {"all", "全部（胜平负+半场+让球胜平负）"}});
}
Fld soundField() { return {kSndId, "提示音选择（点选即试听）", "sel", soundNames()}; }
Fld rangeField()
{
    // "pre" stands for no restriction here: phasesOf answers both phases for it, and
    // radarSelectedRanges answers the four ranges. "jc" also keeps both phases and narrows the
    // range alone.
    return sel(kPreMode, "比赛范围",
               {{"pre", "赛前+滚球（全部）"},
                {"live", "只看滚球"},
                {"today", "只看今日（未开赛）"},
                {"early", "只看早盘"},
                {"jc", "只看足彩"}});
}

// The fields the mis and 1X2 tables open with: their scope, then switch, sound, range and timing.
std::vector<Fld> alertFields(Fld scope, std::initializer_list<Fld> rest)
{
    std::vector<Fld> out{std::move(scope),
                         fld(kOn, "启用", "bool"),
                         fld(kSnd, "提示音", "bool"),
                         soundField(),
                         rangeField(),
                         fld(kPreMin, "只看开赛前N分钟内(0=不限)", "num"),
                         fld(kSkipMin, "跳过距开赛N分钟内(0=不跳)", "num")};
    // The type's own fields follow the seven shared ones, so the order of rest is the order on the
    // form.
    out.insert(out.end(), rest);
    return out;
}

// The phases a setting's "preMode" selects: only live, only before kick-off (the modes listed),
// or both.
QStringList phasesOf(const Json& setting, std::initializer_list<QStringView> preOnly)
{
    // The modes that mean pre-match come from the caller, because the dash rules also accept
    // "single". A mode in neither group, such as "pre" or "jc", or a missing one, selects both
    // phases.
    const QString mode = JsonField::textOr(setting, RadarKeys::kPreMode);
    if (mode == u"live")
        return {"live"};
    for (QStringView m : preOnly)
        if (mode == m)
            return {"pre"};
    return {"pre", "live"};
}

} // namespace

const Labelled& radarTypeNames(const QString& type) { return type == u"eu" ? euTypes() : ahTypes(); }

const Labelled& rangeNames()
{
    static const Labelled r{{"today", "单式"}, {"live", "滚球"}, {"early", "早盘"}, {"jc", "足彩"}};
    return r;
}

QStringList dashSelectedTypes(const Json& setting)
{
    const Json* types = JsonField::member(setting, RadarKeys::kTypes);
    // An explicit list wins even when it is empty: [] selects nothing, while a missing list falls
    // back to scope and mode. Repeats stay in here, unlike in radarSelectedTypes.
    if (types && types->is_array())
        return pickListed(*types, ahTypes(), false);
    const QString scope = JsonField::textOr(setting, RadarKeys::kScope);
    QStringList markets;
    if (scope == u"half")
        markets = {"ah_ht", "ou_ht"};
    else if (scope == u"ah" || scope == u"ou" || scope == u"ah_ht" || scope == u"ou_ht")
        markets = {scope};
    else
        markets = {"ah", "ou"};
    // Scope "half" with mode "live" gives live_ah_ht and live_ou_ht; with mode "today" it gives
    // pre_ah_ht and pre_ou_ht.
    return crossPhases(phasesOf(setting, {u"today", u"single", u"early"}), markets);
}

QStringList radarSelectedTypes(const QString& type, const Json& setting)
{
    const Json* types = JsonField::member(setting, RadarKeys::kTypes);
    if (types && types->is_array())
        return pickListed(*types, radarTypeNames(type), true);
    // Without a list, the handicap and totals radars share the dash fallback; the scopes below are
    // read for 1X2 alone.
    if (type != u"eu")
        return dashSelectedTypes(setting);
    const QString scope = JsonField::textOr(setting, RadarKeys::kScope);
    QStringList markets;
    if (scope == u"half")
        markets = {"1x2_ht"};
    else if (scope == u"hh")
        markets = {"hh"};
    else if (scope == u"all")
        markets = {"1x2", "1x2_ht", "hh"};
    else
        markets = {"1x2"};
    return crossPhases(phasesOf(setting, {u"today", u"early"}), markets);
}

QStringList radarSelectedRanges(const Json& setting)
{
    const Json* ranges = JsonField::member(setting, RadarKeys::kRanges);
    if (ranges && ranges->is_array())
        return pickListed(*ranges, rangeNames(), true);
    // A mode that is itself a range selects just that one, so "early" gives early. "pre" is not in
    // the range table and gives the four ranges, like a missing mode.
    const QString mode = JsonField::textOr(setting, RadarKeys::kPreMode);
    if (hasKey(rangeNames(), mode))
        return {mode};
    return {"today", "live", "early", "jc"};
}

// Writes the current selection out as lists, after which scope and preMode no longer decide it. A
// 1X2 setting with scope "half" and mode "live" gets types ["live_1x2_ht"] and ranges ["live"].
// Running it again gives the same lists; a setting that is not an object stays untouched.
void materializeRadarFilters(const QString& type, Json& setting)
{
    if (!setting.is_object())
        return;
    Json types = Json::array();
    for (const QString& t : radarSelectedTypes(type, setting))
        types.push_back(JsonUtil::toStd(t));
    Json ranges = Json::array();
    for (const QString& r : radarSelectedRanges(setting))
        ranges.push_back(JsonUtil::toStd(r));
    setting[RadarKeys::kTypes] = std::move(types);
    setting[RadarKeys::kRanges] = std::move(ranges);
}

bool radarRangeAllowed(const Store& store, const Json& setting, const QString& matchId)
{
    const Json* ranges = JsonField::member(setting, RadarKeys::kRanges);
    if (ranges && ranges->is_array()) {
        // One matching range is enough. An empty list, or one without a known range, lets no match
        // through.
        for (const QString& r : radarSelectedRanges(setting)) {
            if (!store.inRange(r, matchId))
                continue;
            // These two ranges also need a known kick-off time. A match without one moves on to
            // the next range instead of being refused, so it can still pass as "jc" when that is
            // selected too.
            if (r == u"today" || r == u"early") {
                auto it = store.metas().find(matchId);
                if (it == store.metas().end() || it->second.kickoff <= 0)
                    continue;
            }
            return true;
        }
        return false;
    }
    // Without a list the mode goes straight to the store, with no kick-off check; a missing mode
    // counts as "pre".
    return store.inRange(JsonField::textOr(setting, RadarKeys::kPreMode, QStringLiteral("pre")), matchId);
}

QStringList radarMarkets(const QString& type, const Json& setting)
{
    QStringList out;
    // Takes a copy because the phase prefix is cut off in place. pre_1x2 and live_1x2 both become
    // 1x2, which is listed once, at its first position.
    for (QString t : radarSelectedTypes(type, setting)) {
        if (t.startsWith(u"pre_"))
            t = t.mid(4);
        else if (t.startsWith(u"live_"))
            t = t.mid(5);
        if (!out.contains(t))
            out << t;
    }
    return out;
}

bool radarTypeAllowed(const QString& type, const Json& setting, const QString& marketKey, bool live)
{
    // A trailing "_all" is dropped before the lookup, so "ah_all" on a live match is looked up as
    // live_ah.
    QString mk = marketKey;
    if (mk.endsWith(u"_all"))
        mk.chop(4);
    return radarSelectedTypes(type, setting).contains((live ? QStringLiteral("live_") : QStringLiteral("pre_")) + mk);
}

const Labelled& soundNames()
{
    static const Labelled s = [] {
        Labelled out;
        for (const SoundName& n : kSoundNames)
            out.emplace_back(QString::fromUtf8(n.id), QString::fromUtf8(n.label));
        return out;
    }();
    return s;
}

const std::vector<Fld>& fieldsOf(const QString& type)
{
    // The tables are built together on the first call, whichever type asks, and stay for the life
    // of the program, so the returned reference can be kept.
    static const std::vector<Fld> mis = alertFields(scopeField(),
                                                    {
                                                        fld(kLow, "低水 ≥", "num"),
                                                        sel(kDisp, "水位显示", {{"hk", "香港盘"}, {"my", "马来盘"}}),
                                                        fld(kMinGap, "盘差下限（选择盘数）", "gap"),
                                                        fld(kMaxGap, "盘差上限（选择盘数）", "gap"),
                                                        fld(kMaxLoss, "最大可接受亏损 (%)", "num"),
                                                        fld(kSameCo, "允许同一公司自己对打", "bool"),
                                                        fld(kStake, "固定边金额", "num"),
                                                        fld(kFUp, "只看刚升水", "bool"),
                                                        fld(kFDown, "只看刚降水", "bool"),
                                                        fld(kFAny, "只看刚有变化", "bool"),
                                                    });
    static const std::vector<Fld> eu =
        alertFields(euScopeField(),
                    {
                        fld(kMinRate, "回报率 ≥ (%)", "num"),
                        fld(kLow, "每项赔率 ≥", "num"),
                        fld(kStake, "总投注额", "num"),
                        fld(kSameCo, "允许三项都在同一家公司", "bool"),
                        fld(kFee, "手续费 (%)", "num"),
                        fld(kRebate, "返水 (%)", "num"),
                        sel(kFixSide, "固定某一项金额",
                            {{"none", "不固定"}, {"H", "固定主胜"}, {"D", "固定平"}, {"A", "固定客胜"}}),
                        fld(kFixAmt, "固定金额", "num"),
                        sel(kPrio, "固定时优先", {{"bank", "总额优先"}, {"fixed", "固定额优先"}}),
                        fld(kRoundBase, "投注额取整到(0=不取整)", "num"),
                        sel(kRoundMode, "取整方式",
                            {{"round", "四舍五入"}, {"ceil", "向上"}, {"floor", "向下"}, {"bankers", "五成双"}}),
                        fld(kBalance, "最后一项配平总额", "bool"),
                    });
    // Built apart from alertFields because its field order differs and it has no skip field. Its
    // threshold is of kind "gapSteps", where the mis limits are "gap".
    static const std::vector<Fld> line{
        scopeField(),
        fld(kOn, "启用升降盘监控", "bool"),
        rangeField(),
        fld(kSnd, "声音提醒", "bool"),
        soundField(),
        fld(kDirUp, "升盘", "bool"),
        fld(kDirDown, "降盘", "bool"),
        fld(kLimit, "限定时段", "bool"),
        fld(kMinutes, "N分钟内盘口变化", "num"),
        fld(kThr, "盘口变化至少（选择盘数，0=任何变化）", "gapSteps"),
        sel(kDisp, "盘口显示", {{"mix", "混合盘（按公司设置）"}, {"hk", "香港盘"}, {"my", "马来盘"}}),
        fld(kPreMin, "赛前N分钟", "num"),
        fld(kEndMin, "完场前N分钟", "num"),
    };
    static const std::vector<Fld> none;
    if (type == u"mis")
        return mis;
    if (type == u"eu")
        return eu;
    if (type == u"line")
        return line;
    return none;
}

} // namespace RadarFilters
