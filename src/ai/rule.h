#pragma once
#include "core/json.h"

#include <QString>
#include <optional>
#include <vector>

// One inclusive range on one indicator.
struct Cond {
    QString k;
    std::optional<double> lo, hi;

    Json toJson() const; // {"k":…} + "lo","hi" only when set
    static std::optional<Cond> fromJson(const Json& j, QString* err = nullptr);
    // k[lo,hi], shortest round-trip numbers with ".0" on whole ones, "-∞"/"+∞" for a missing bound.
    QString toString() const;
    // A number (not NaN) within the set bounds.
    bool pass(double v) const { return v == v && (!lo || v >= *lo) && (!hi || v <= *hi); }
};

// Statistics of a rule over a set of matches.
struct Stat {
    int n = 0;
    double roi = 0, se = 0, win = 0;

    Json toJson() const;                                                        // n, roi, se, win
    static std::optional<Stat> fromJson(const Json& j, QString* err = nullptr); // all four required
};

// One mined rule: indicator ranges under which one side of one segment paid (or lost).
struct Rule {
    QString seg; // "live|ah|皇冠|strong"
    std::vector<Cond> c;
    Stat tr, va;
    QString g = QStringLiteral("win"); // "win" or "loss"
    QString id;                        // "" until stamped
    qint64 ts = 0;                     // ms; 0 until stamped
    bool pk = false;                   // found by a custom run with picked indicators

    Json toJson() const; // seg, c, tr, va, g, id, ts, pk
    static std::optional<Rule> fromJson(const Json& j, QString* err = nullptr);
    QString sig() const; // g|seg|sorted condition texts joined by "&"
    Rule stamped(qint64 nowMs) const;
    bool openEnded() const;
    bool loss() const { return g == QLatin1String("loss"); }
};

// The condition texts sorted in code-unit order and joined by "&".
QString condSig(const std::vector<Cond>& c);

QString segLabel(const QString& seg); // "滚球 让球 · 皇冠 · 买强队"
