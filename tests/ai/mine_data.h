#pragma once
#include "ai/sample.h"

#include <QString>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <utility>
#include <vector>

// Generated research samples for the miner's tests and benchmark.
namespace minedata {

inline constexpr double kNone = std::numeric_limits<double>::quiet_NaN();

// Small deterministic generator (same numbers on every platform).
struct Lcg {
    uint64_t s;
    double next()
    {
        s = s * 6364136223846793005ULL + 1442695040888963407ULL;
        return double(s >> 11) / 9007199254740992.0;
    }
};

inline Sample settled(const QString& m, qint64 ts, double u, const QString& b = "b1", const QString& mo = "pre",
                      const QString& mk = "ah", const QString& sd = "strong")
{
    Sample s;
    s.m = m;
    s.mk = mk;
    s.b = b;
    s.mo = mo;
    s.sd = sd;
    s.ts = ts;
    s.k = ts / 1000 + 3600;
    s.l = -0.5;
    s.p = 1.9;
    s.u = u;
    s.setInd(u"_sh", 1);
    return s;
}

// Matches given as their samples' (x, u); a NaN x leaves the key out. Match i starts at
// base + i × 10 s, its samples one second apart.
inline std::vector<Sample> matchesOf(const std::vector<std::vector<std::pair<double, double>>>& matches,
                                     const char16_t* key = u"x", qint64 base = 1700000000000)
{
    std::vector<Sample> out;
    for (size_t i = 0; i < matches.size(); ++i)
        for (size_t j = 0; j < matches[i].size(); ++j) {
            Sample s = settled(QStringLiteral("m%1").arg(i), base + qint64(i) * 10000 + qint64(j) * 1000,
                               matches[i][j].second);
            if (!std::isnan(matches[i][j].first))
                s.setInd(QStringView(key), matches[i][j].first);
            out.push_back(std::move(s));
        }
    return out;
}

// One sample per match with keys k0… uniform in [0, 1); inside k2 ∈ [0.6, 0.9] the side wins 85 %
// of the time, elsewhere 45 % (unit profit +0.9 or -1).
inline std::vector<Sample> planted(int matches, int keys, uint64_t seed, const QString& b = "b1",
                                   qint64 base = 1700000000000, const QString& mo = "pre")
{
    Lcg rng{seed};
    std::vector<Sample> out;
    out.reserve(size_t(matches));
    for (int i = 0; i < matches; ++i) {
        Sample s = settled(QStringLiteral("%1-m%2").arg(b).arg(i), base + qint64(i) * 60000, 0, b, mo);
        double k2 = 0;
        for (int k = 0; k < keys; ++k) {
            const double v = std::floor(rng.next() * 1000) / 1000;
            if (k == 2)
                k2 = v;
            s.setInd(QStringLiteral("k%1").arg(k), v);
        }
        const double pWin = k2 >= 0.6 && k2 <= 0.9 ? 0.85 : 0.45;
        s.u = rng.next() < pWin ? 0.9 : -1.0;
        out.push_back(std::move(s));
    }
    return out;
}

} // namespace minedata
