#pragma once
#include "core/json.h"
#include "core/model.h"
#include "radar/dash_stake.h"

#include <QString>
#include <optional>
#include <vector>

// Hit records of the five scanning radars. Each offers t, m, end and why for the archive.

struct DashHit {
    QString key;
    QString m;
    QString mk;
    QString type;
    QString score;
    int rule = 0;
    QConstRef a;
    QConstRef b;
    int side = 0;
    double line = 0;
    double oddsA = 0;
    double oddsB = 0;
    double total = 0;
    QString fmtA;
    QString fmtB;
    DashStake stake;
    qint64 t = 0;
    qint64 end = 0;
    QString why;
};

struct MisHit {
    QString key;
    QString m;
    QString mk;
    QConstRef a;
    QConstRef b;
    double oddsA = 0;
    double oddsB = 0;
    double gap = 0;
    double rate = 0;
    double minProfit = 0;
    double maxProfit = 0;
    qint64 t = 0;
    double stakeA = 0;
    double stakeB = 0;
    QString disp;
    int moveA = 0;
    int moveB = 0;
    qint64 end = 0;
    QString why;
};

struct EuRec {
    QString key;
    QString m;
    QString mk;
    double line = 0;
    QConstRef a;
    QConstRef b;
    QConstRef c;
    double rate = 0;
    double minProfit = 0;
    std::vector<double> stakes;
    std::vector<double> profits;
    qint64 t = 0;
    qint64 end = 0;
    QString why;
};

struct WaterRec {
    qint64 t = 0;
    qint64 baseT = 0;
    QString m;
    QString mk;
    QString book;
    double line = 0;
    double price = 0;
    double base = 0;
    double delta = 0;
    double th = 0;
    int idx = 0;
    QConstRef row;
    qint64 end = 0;
    QString why;
};

struct LineRec {
    qint64 t = 0;
    std::optional<qint64> baseT;
    QString m;
    QString mk;
    QString book;
    double line = 0;
    double base = 0;
    double thr = 0;
    bool up = false;
    bool halfTime = false;
    double steps = 0;
    std::vector<double> prices;
    QString disp;
    QConstRef row;
    qint64 end = 0;
    QString why;
};

namespace RadarRecords {

// The quote form: "m", "mk", "b", "l", "p", "i".
Json quoteJson(const Q& q);

Json encodeAlert(const DashHit& r);
Json encodeAlert(const MisHit& r);
Json encodeAlert(const EuRec& r);
Json encodeAlert(const WaterRec& r);
Json encodeAlert(const LineRec& r);

// The text of encodeAlert(hit) written straight into out, without building a tree; with
// close false the final "}" is left off so that members can follow.
void appendDashJson(std::string& out, const DashHit& hit, bool close = true);

// Complete record or nothing; end 0 and why "" on the result.
std::optional<DashHit> decodeDash(const Json& item);
std::optional<MisHit> decodeMis(const Json& item);
std::optional<EuRec> decodeEu(const Json& item);
std::optional<WaterRec> decodeWater(const Json& item);
std::optional<LineRec> decodeLine(const Json& item);

template <class R> std::optional<R> decode(const Json& item);
template <> inline std::optional<DashHit> decode<DashHit>(const Json& i) { return decodeDash(i); }
template <> inline std::optional<MisHit> decode<MisHit>(const Json& i) { return decodeMis(i); }
template <> inline std::optional<EuRec> decode<EuRec>(const Json& i) { return decodeEu(i); }
template <> inline std::optional<WaterRec> decode<WaterRec>(const Json& i) { return decodeWater(i); }
template <> inline std::optional<LineRec> decode<LineRec>(const Json& i) { return decodeLine(i); }

// A list of numbers as reals; nullopt when it is not a list or holds a non-number.
std::optional<std::vector<double>> radarNumbers(const Json& value);

// A line inside a key: shortest round-trip text, whole numbers with ".0".
QString lineText(double line);

} // namespace RadarRecords
