#pragma once
#include "radar/ui/radar_column_table.h"
#include "radar/radar_source.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

// What one build of a radar table hands the table: titles, default widths, the row count, the
// builder of a row's cells over a snapshot of the hits, and the tap action.
struct RadarTableDef {
    QStringList headers;
    std::vector<double> widths;
    int rowCount = 0;
    RadarColumnTable::RowBuilder build;
    std::function<void(int row)> onTap;
    bool offNotice = false;   // live view of a radar that is not switched on
    bool rulesNotice = false; // live dash view without any pair of sites
};

// What a build reads: the engine, whether the 24-hour history is shown, and how a cell copies text.
struct RadarTableInput {
    RadarSource src;
    bool history = false;
    std::function<void(const QString& text)> copy;
};

// The hit tables of every radar type, built as data so they can be checked without a window.
namespace RadarTables {

inline constexpr const char* kOffNotice = "未启用：勾选上方“启用”后开始扫描。";
inline constexpr const char* kRulesNotice =
    "还没有设置对打网站：点“设置”，选好 A 网和 B 网（可以加多对）。没有设置对打的网不打水。";
inline constexpr int kHistCap = 400;

RadarTableDef dash(const RadarTableInput& in);
RadarTableDef mis(const RadarTableInput& in, const QString& type);
RadarTableDef eu(const RadarTableInput& in);
RadarTableDef water(const RadarTableInput& in);
RadarTableDef line(const RadarTableInput& in);
RadarTableDef hist(const RadarTableInput& in, const QString& query);

// The odds events the odds-history view lists: newest first, after the clear mark, in the
// scope's markets, matching the search text; at most cap.
std::vector<Ev> histEvents(const Store& store, qint64 cleared, const QString& scope, const QString& query,
                           int cap = kHistCap);
// The decimals of the water table's prices: the setting "dec" rounded, held to 1..4.
int waterDecimals(const Json& settings);

} // namespace RadarTables
