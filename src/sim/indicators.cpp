/*
 * Keeps the fixed table of indicators and answers two questions about it: which row a key has, and
 * whether an indicator is ruled out for a market and mode. Text keys and plain string keys each
 * have their own hash map, built from the table on first use and only read afterwards. An unknown
 * key gives -1 or null, not an error. The blocking check compares keys by their text, so a key
 * renamed in the table must be renamed in that check and in the pre-match list as well.
 */
#include "sim/indicators.h"

#include <QHash>
#include <unordered_map>

namespace {

// Labels of the cross rows use U+2212 with a blank on each side; "(强-弱)" keeps the ASCII hyphen.
constexpr std::array<Ind, kIndCount> kTable = {{
    {"price", "投注赔率(港)", "盘口赔率", "你投注的这一边现在的香港盘水位。例：0.90 = 投 1 元赢 0.9 元。", false, false,
     false},
    {"totalWater", "总水位", "盘口赔率", "这个盘口两边水位相加（港）。越高说明这家公司抽水越轻。", false, false, false},
    {"preAh", "临场让球盘", "盘口赔率",
     "临场 = "
     "开赛那一刻（临近开赛时）这家公司的最终让球盘口，只用于滚球中的比赛（自动从服务器历史记录取，不用提前开着软件）。"
     "不分主让客让，取绝对值。",
     false, true, false},
    {"preOu", "临场大小盘", "盘口赔率",
     "临场 = 开赛那一刻（临近开赛时）这家公司的最终大小球盘口，只用于滚球中的比赛（自动从服务器历史记录取）。", false,
     true, false},
    {"liveAh", "滚球让盘", "盘口赔率",
     "滚球中，这家公司此刻的让球盘口（取绝对值）。不管扫描的是让球还是大小，都可以用它做交叉条件。", false, true,
     false},
    {"liveOu", "滚球大小盘", "盘口赔率", "滚球中，这家公司此刻的大小球盘口。", false, true, false},
    {"lineDiff", "滚球盘口与临场相差", "盘口赔率",
     "滚球盘口比临场（开赛时）盘口大（升）或小（降）多少。0 至 0 = 盘口没变；0 至 0.25 = "
     "没变或只差一档。可选只看升盘或只看降盘。",
     false, true, true},
    {"lineGap", "大小盘口减当前进球数", "盘口赔率",
     "大小球盘口减去场上已进球数 = 还要进几个球才打穿盘口。只适用大小球、滚球。", false, true, false},
    {"openAh", "初盘让球盘", "初盘",
     "这家公司最早开出的全场让球盘口（取绝对值）。初盘来自捷报，只有澳门、立博、皇冠、沙巴、利记、易胜博、bet365 "
     "有；服务器要先运行捷报采集器。",
     false, true, false},
    {"openOu", "初盘大小盘", "初盘", "这家公司最早开出的全场大小球盘口。", false, true, false},
    {"openSideWater", "初盘投注方水位(港)", "初盘",
     "你扫描的这个盘口（半场盘就看半场初盘），初盘时你投注这一边的香港盘水位。", false, false, false},
    {"nowVsOpen", "当前盘口比初盘升降", "初盘",
     "你扫描的这个盘口现在比初盘升（正）或降（负）了多少球。让球按绝对值算。0 至 0 = "
     "和初盘一样。可选只看升盘或只看降盘。",
     false, true, true},
    {"sideWaterVsOpen", "投注方水位比初盘变化", "初盘",
     "盘口和初盘相同时，你投注这一边现在的水位减初盘水位（0.01 = 1 水）。正 = 比初盘升水。盘口已经变了就没有这个值。",
     false, false, false},
    {"preVsOpenAh", "临场让球比初盘升降", "初盘",
     "开赛那一刻的让球盘口比初盘升（正）或降（负）了多少球（绝对值）。只用于滚球中的比赛。", false, true, true},
    {"preVsOpenOu", "临场大小比初盘升降", "初盘",
     "开赛那一刻的大小盘口比初盘升（正）或降（负）了多少球。只用于滚球中的比赛。", false, true, true},
    {"waterMove", "总水位变化(0.01=1水)", "升降水·升降盘",
     "“监测分钟”内，两边水位相加的变化。正 = 整体升水，负 = 降水。", false, false, false},
    {"sideWaterMove", "投注方水位变化(0.01=1水)", "升降水·升降盘",
     "“监测分钟”内，你投注的这一边水位的变化。正 = 升水，负 = 降水。", false, false, false},
    {"lineMove", "盘口变化", "升降水·升降盘",
     "“监测分钟”内盘口升降了几档（0.25 球 = 1 档，让球取绝对值）。可选只看升盘或只看降盘。", false, true, true},
    {"dashRate", "与其它公司对打回报率(%)", "打水·多公司",
     "你投注的这一边，配上另一家公司同盘口的对面一边，两边都买能锁定的回报率（和打水雷达同样算法）。正数 = 有空间。",
     false, false, false},
    {"priceVsBest", "水位比其它公司最高高多少", "打水·多公司",
     "你投注这一边的水位，减去其它公司同盘口里最高的水位。正 = 这家公司水位最高；负 = 别家更高。", false, false, false},
    {"bookCount", "同盘口有报价的公司数", "打水·多公司",
     "有多少家公司现在开着和这家公司一样的盘口。数量多说明这个盘口是市场共识。", false, false, false},
    {"xOverAh", "大球水位 − 强队让球水位", "交叉印证",
     "同一家公司：大球水位减强队让球水位。例：投强队让球时，大球水位比它高 0.05 "
     "以上，说明市场更看好大球一侧。需分得出强弱队。",
     false, false, false},
    {"xUnderAh", "小球水位 − 强队让球水位", "交叉印证", "同一家公司：小球水位减强队让球水位。", false, false, false},
    {"xAhGap", "强队让球水位 − 弱队让球水位", "交叉印证", "让球盘两边的水位差。正 = 强队这边水位更高（被冷落）。",
     false, false, false},
    {"xOuGap", "大球水位 − 小球水位", "交叉印证", "大小球两边的水位差。正 = 大球水位更高。", false, false, false},
    {"minute", "比赛分钟", "比赛进程",
     "比赛已经进行的分钟数。滚球最晚 85 分钟出单（半场盘 40 分钟），再晚盘口快关了、价格不准。", false, false, false},
    {"goalsTotal", "进球总数", "比赛进程", "", false, false, false},
    {"goalsStrong", "强队进球", "比赛进程", "", false, false, false},
    {"goalsWeak", "弱队进球", "比赛进程", "", false, false, false},
    {"goalDiff", "强队净胜球", "比赛进程", "", false, false, false},
    {"goalsSame", "双方进球相同(1是0否)", "比赛进程", "", false, false, false},
    {"htTotal", "上半场完场进球总数", "比赛进程", "", false, false, false},
    {"htStrong", "上半场完场强队进球", "比赛进程", "", false, false, false},
    {"htWeak", "上半场完场弱队进球", "比赛进程", "", false, false, false},
    {"redStrong", "强队红牌", "牌与角球", "", false, false, false},
    {"redWeak", "弱队红牌", "牌与角球", "", false, false, false},
    {"yellowTotal", "总黄牌", "牌与角球", "", false, false, false},
    {"yellowStrong", "强队黄牌", "牌与角球", "", false, false, false},
    {"yellowWeak", "弱队黄牌", "牌与角球", "", false, false, false},
    {"cornerTotal", "角球总数", "牌与角球", "", false, false, false},
    {"cornerStrong", "强队角球", "牌与角球", "", false, false, false},
    {"cornerWeak", "弱队角球", "牌与角球", "", false, false, false},
    {"possStrong", "强队控球%", "技术指标", "", true, false, false},
    {"possDiff", "控球差(强-弱)", "技术指标", "", true, false, false},
    {"attTotal", "总进攻", "技术指标", "", true, false, false},
    {"dangTotal", "总危险进攻", "技术指标", "", true, false, false},
    {"dangDiff", "危攻差(强-弱)", "技术指标", "", true, false, false},
    {"shotTotal", "总射门", "技术指标", "", true, false, false},
    {"shotDiff", "射门差(强-弱)", "技术指标", "", true, false, false},
    {"onTotal", "总射正", "技术指标", "", true, false, false},
    {"onDiff", "射正差(强-弱)", "技术指标", "", true, false, false},
    {"offTotal", "总射偏", "技术指标", "", true, false, false},
    {"possWeak", "弱队控球%", "技术指标", "", true, false, false},
    {"attStrong", "强队进攻", "技术指标", "", true, false, false},
    {"attWeak", "弱队进攻", "技术指标", "", true, false, false},
    {"dangStrong", "强队危险进攻", "技术指标", "", true, false, false},
    {"dangWeak", "弱队危险进攻", "技术指标", "", true, false, false},
    {"shotStrong", "强队射门", "技术指标", "", true, false, false},
    {"shotWeak", "弱队射门", "技术指标", "", true, false, false},
    {"onStrong", "强队射正", "技术指标", "", true, false, false},
    {"onWeak", "弱队射正", "技术指标", "", true, false, false},
    {"offStrong", "强队射偏", "技术指标", "", true, false, false},
    {"offWeak", "弱队射偏", "技术指标", "", true, false, false},
}};

// The 17 indicators that can have a value before kick-off; every other one is in-play only.
constexpr const char* kPreOk[] = {"price",     "totalWater",      "openAh",    "openOu",        "openSideWater",
                                  "nowVsOpen", "sideWaterVsOpen", "waterMove", "sideWaterMove", "lineMove",
                                  "dashRate",  "priceVsBest",     "bookCount", "xOverAh",       "xUnderAh",
                                  "xAhGap",    "xOuGap"};

// Built on the first call. The language runs the initializer of a local static once, even when
// several threads arrive together.
const QHash<QString, int>& positions()
{
    static const QHash<QString, int> map = [] {
        QHash<QString, int> m;
        // Keys must stay unique: insert keeps the last row of a repeated key, while the emplace of
        // the other map keeps the first, so the two lookups would disagree.
        for (int i = 0; i < kIndCount; ++i)
            m.insert(QString::fromLatin1(kTable[size_t(i)].key), i);
        return m;
    }();
    return map;
}

} // namespace

// Hands out the table itself, not a copy, so references and pointers to its rows hold for the
// whole run.
const std::array<Ind, kIndCount>& indTable() { return kTable; }

// The default of -1 is needed because 0 is a real position, that of "price".
int indIndex(const QString& key) { return positions().value(key, -1); }

int indIndex(std::string_view key)
{
    // The map's keys are views of the table's string literals. They live as long as the program,
    // so no key text is copied.
    static const std::unordered_map<std::string_view, int> map = [] {
        std::unordered_map<std::string_view, int> m;
        for (int i = 0; i < kIndCount; ++i)
            m.emplace(kTable[size_t(i)].key, i);
        return m;
    }();
    // A view is matched by length and bytes, so the caller's text needs no closing zero.
    auto it = map.find(key);
    return it == map.end() ? -1 : it->second;
}

// The pointer leads into the static table, so the caller must not free it and may keep it.
const Ind* indOf(const QString& key)
{
    const int i = indIndex(key);
    return i < 0 ? nullptr : &kTable[size_t(i)];
}

// The rules are tried in order and the first that applies gives the text. For example "lineGap"
// with market "ah" and mode "pre" gets the not-started text, not the one about over/under markets.
// An empty result only means that none of these rules applies.
std::optional<QString> indBlocked(const QString& key, const QString& market, const QString& mode)
{
    // The index test leaves unknown keys alone: they match no later rule either, so they come back
    // as not blocked.
    if (mode == QLatin1String("pre") && indIndex(key) >= 0) {
        bool preOk = false;
        // Once one key matches, the short circuit skips the remaining comparisons and the flag
        // stays true.
        for (const char* k : kPreOk)
            preOk = preOk || key == QLatin1String(k);
        if (!preOk)
            return QStringLiteral("未开场没有这项数据");
    }
    // The prefix covers both "ou" and "ou_ht"; the two handicap markets are turned away.
    if (key == QLatin1String("lineGap") && !market.startsWith(QLatin1String("ou")))
        return QStringLiteral("只适用于大小球盘");
    // The suffix catches "ah_ht" and "ou_ht", whose line has no pre-match counterpart for the same
    // half to compare with.
    if (key == QLatin1String("lineDiff") && market.endsWith(QLatin1String("_ht")))
        return QStringLiteral("半场盘没有对应的临场盘口");
    // The half-time score is not final while half-time bets are placed: "htTotal" is blocked for
    // "ah_ht" but passes for "ah" in mode "live".
    if ((key == QLatin1String("htTotal") || key == QLatin1String("htStrong") || key == QLatin1String("htWeak"))
        && market.endsWith(QLatin1String("_ht")))
        return QStringLiteral("半场盘出单时上半场还没结束");
    return std::nullopt;
}
