/*
 * Gives the text of each settings key a name the compiler checks, so a misspelt constant fails to
 * build, while a misspelt string would just find no entry. The constants are inline constexpr char
 * arrays: sources that include the header share one definition, nothing has to be built at
 * start-up, and an array passes directly as the const char* key of RadarHub::setSetting(). Only
 * the quoted text reaches the settings, so a constant can be renamed freely, but changing its text
 * cuts the code off from values stored under the old one.
 */
#pragma once
// The keys of the radar settings, spelled once: the defaults, the typed parsers, the scans and the
// settings dialogs name keys through these. The JSON form (file and relay) spells them alike.

namespace RadarKeys {

// Every type.
inline constexpr char kScope[] = "scope";
inline constexpr char kOn[] = "on";
inline constexpr char kSnd[] = "snd";
inline constexpr char kSndId[] = "sndId";
inline constexpr char kNotify[] = "notify";
inline constexpr char kPreMode[] = "preMode";
inline constexpr char kTypes[] = "types";
inline constexpr char kRanges[] = "ranges";
inline constexpr char kLeagueOnly[] = "leagueOnly";
inline constexpr char kLeagues[] = "leagues";
inline constexpr char kGroups[] = "groups";
// Not interchangeable with kOn: the two have the same C++ type, so the compiler accepts either
// where a key is expected.
inline constexpr char kEnabled[] = "enabled";
inline constexpr char kDisp[] = "disp";

// Dash.
inline constexpr char kRules[] = "rules";
inline constexpr char kMixedNoHead[] = "mixedNoHead";
inline constexpr char kNoHead[] = "noHead";
inline constexpr char kMatchLimit[] = "matchLimit";
inline constexpr char kTypeLimit[] = "typeLimit";
inline constexpr char kLineLimit[] = "lineLimit";
inline constexpr char kPreFrom[] = "preFrom";
inline constexpr char kPreTo[] = "preTo";
inline constexpr char kLiveFrom[] = "liveFrom";
inline constexpr char kLiveTo[] = "liveTo";
// Upper case matters here, since JSON names match by exact characters: "a" would be another entry.
inline constexpr char kA[] = "A";
inline constexpr char kB[] = "B";
inline constexpr char kRatioA[] = "ratioA";
inline constexpr char kRatioB[] = "ratioB";
// Shared with the 1X2 settings, as are kRound, kA and kB, so its text cannot change for dash
// alone.
inline constexpr char kFixSide[] = "fixSide";
inline constexpr char kAmount[] = "amount";
inline constexpr char kRound[] = "round";
inline constexpr char kTotalMin[] = "totalMin";
inline constexpr char kTotalMax[] = "totalMax";
inline constexpr char kSumMode[] = "sumMode";
inline constexpr char kSideMin[] = "sideMin";
inline constexpr char kSideMax[] = "sideMax";
inline constexpr char kRebA[] = "rebA";
inline constexpr char kRebB[] = "rebB";

// Mis (with the two books, ratios and rebates of dash).
inline constexpr char kPreMin[] = "preMin";
inline constexpr char kSkipMin[] = "skipMin";
inline constexpr char kMinRate[] = "minRate";
inline constexpr char kLow[] = "low";
inline constexpr char kSameCo[] = "sameCo";
inline constexpr char kOnlyGap[] = "onlyGap";
inline constexpr char kMinGap[] = "minGap";
inline constexpr char kMaxGap[] = "maxGap";
inline constexpr char kMaxLoss[] = "maxLoss";
inline constexpr char kStake[] = "stake";
inline constexpr char kFUp[] = "fUp";
inline constexpr char kFDown[] = "fDown";
inline constexpr char kFAny[] = "fAny";
inline constexpr char kCos[] = "cos";
inline constexpr char kUseCo[] = "useCo";
inline constexpr char kFixedMode[] = "fixedMode";
inline constexpr char kRoundBase[] = "roundBase";
inline constexpr char kRoundMode[] = "roundMode";
inline constexpr char kLegs[] = "legs";
inline constexpr char kCalculatorPercent[] = "calculatorPercent";

// 1X2 (with the fixed side, rounding and A/B of the others).
inline constexpr char kFee[] = "fee";
// A key of its own, not a short way to reach rebA, rebB and rebC; a lookup takes the whole name.
inline constexpr char kRebate[] = "rebate";
inline constexpr char kFixAmt[] = "fixAmt";
inline constexpr char kPrio[] = "prio";
inline constexpr char kBalance[] = "balance";
inline constexpr char kCount[] = "count";
inline constexpr char kC[] = "C";
inline constexpr char kFeeA[] = "feeA";
inline constexpr char kFeeB[] = "feeB";
inline constexpr char kFeeC[] = "feeC";
// Completes a set of three whose first two, kRebA and kRebB, stand in the dash section.
inline constexpr char kRebC[] = "rebC";

// Water.
inline constexpr char kMinutes[] = "minutes";
inline constexpr char kKeep[] = "keep";
inline constexpr char kFast[] = "fast";
inline constexpr char kFastMax[] = "fastMax";
inline constexpr char kDec[] = "dec";
inline constexpr char kEndMin[] = "endMin";
inline constexpr char kSame[] = "same";
inline constexpr char kAllRule[] = "allRule";

// A water rule: its book, threshold and switches per direction, side and market.
inline constexpr char kBook[] = "book";
inline constexpr char kTh[] = "th";
inline constexpr char kUp[] = "up";
inline constexpr char kDown[] = "down";
inline constexpr char kFav[] = "fav";
inline constexpr char kDog[] = "dog";
inline constexpr char kHome[] = "home";
inline constexpr char kAway[] = "away";
inline constexpr char kOver[] = "over";
inline constexpr char kUnder[] = "under";
// From here to kLiveUnder the names combine two prefixes with four endings, 2 x 4 = 8 keys: "pre"
// and "Fav" give "preFav". The plain "fav", "dog", "over" and "under" above are separate entries.
inline constexpr char kPreFav[] = "preFav";
inline constexpr char kPreDog[] = "preDog";
inline constexpr char kPreOver[] = "preOver";
inline constexpr char kPreUnder[] = "preUnder";
inline constexpr char kLiveFav[] = "liveFav";
inline constexpr char kLiveDog[] = "liveDog";
inline constexpr char kLiveOver[] = "liveOver";
inline constexpr char kLiveUnder[] = "liveUnder";

// Line.
inline constexpr char kDirUp[] = "dirUp";
inline constexpr char kDirDown[] = "dirDown";
inline constexpr char kLimit[] = "limit";
// Differs from kTh of the water rules by one letter, and mixing the two up still compiles.
inline constexpr char kThr[] = "thr";

// History.
inline constexpr char kQ[] = "q";

} // namespace RadarKeys
