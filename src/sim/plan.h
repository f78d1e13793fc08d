#pragma once
#include "core/json.h"
#include "sim/coded.h"
#include "sim/indicators.h"

#include <QString>
#include <QStringList>
#include <array>
#include <cmath>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

// A record of a plan or bet file holds a value of the wrong kind; the whole parse fails.
class SimFormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The coded fields of plans and their conditions (see Coded), with their texts in the files.
enum class RngMode : quint8 { Range, List, Other }; // Other reads as a range
enum class PlanMode : quint8 { Live, Pre, Other };
enum class PlanRange : quint8 { All, Today, Early, Jc, Other }; // Other reads as all
enum class PlanSide : quint8 { Strong, Weak, Home, Away, Over, Under, Other };
enum class LeagueMode : quint8 { Off, Include, Exclude, Other }; // Other filters as Exclude

inline const auto& codedTexts(RngMode)
{
    static const std::array texts{QStringLiteral("range"), QStringLiteral("list")};
    return texts;
}
inline const auto& codedTexts(PlanMode)
{
    static const std::array texts{QStringLiteral("live"), QStringLiteral("pre")};
    return texts;
}
inline const auto& codedTexts(PlanRange)
{
    static const std::array texts{QStringLiteral("all"), QStringLiteral("today"), QStringLiteral("early"),
                                  QStringLiteral("jc")};
    return texts;
}
inline const auto& codedTexts(PlanSide)
{
    static const std::array texts{QStringLiteral("strong"), QStringLiteral("weak"), QStringLiteral("home"),
                                  QStringLiteral("away"),   QStringLiteral("over"), QStringLiteral("under")};
    return texts;
}
inline const auto& codedTexts(LeagueMode)
{
    static const std::array texts{QStringLiteral("off"), QStringLiteral("include"), QStringLiteral("exclude")};
    return texts;
}

// One condition of a plan: a range, or a list of picked values, of one indicator.
struct Rng {
    bool on = false;
    std::optional<double> min;
    std::optional<double> max;
    Coded<RngMode> mode = RngMode::Range;
    std::vector<double> picks;
    QString dir = QStringLiteral("any"); // "any", "up" or "down" (indicators with a direction)

    bool isList() const { return mode == RngMode::List; }

    // A value that is not an object gives the default condition; SimFormatError on a wrong kind.
    static Rng fromJson(const Json& j);
    Json toJson() const;
    // Whether the value passes (none: the indicator has no value).
    bool ok(std::optional<double> value, bool hasDir) const;
    std::optional<QString> selfError() const;

    bool operator==(const Rng&) const = default;
};

// Lines and condition bounds hold within this tolerance.
inline constexpr double kCondEps = 1e-9;

// A condition made ready to test many values: the same answers as Rng::ok, with the texts read
// once. Keeps a reference to the condition's picked values.
class RngCheck {
public:
    RngCheck(const Rng& r, bool hasDir)
        : on_(r.on), sign_(0), list_(r.isList()), picks_(&r.picks), min_(r.min), max_(r.max)
    {
        if (hasDir)
            sign_ = r.dir == QLatin1String("down") ? 1 : r.dir == QLatin1String("any") ? 2 : 0;
    }
    bool ok(std::optional<double> value) const
    {
        if (!on_)
            return true;
        if (!value)
            return false;
        const double v = sign_ == 1 ? -*value : sign_ == 2 ? std::fabs(*value) : *value;
        if (list_) {
            for (double p : *picks_)
                if (std::fabs(p - v) < 1e-6)
                    return true;
            return false;
        }
        return !(min_ && v < *min_ - kCondEps) && !(max_ && v > *max_ + kCondEps);
    }

private:
    bool on_;
    int sign_; // 0 as is, 1 negated (down), 2 absolute (any)
    bool list_;
    const std::vector<double>* picks_;
    std::optional<double> min_, max_;
};

// A switched-on condition for a found value range (either end may be missing).
Rng rngFor(const QString& key, std::optional<double> min, std::optional<double> max);

// A betting plan. Edited in place by the simulator page; the engine holds it by shared pointer.
class Plan {
public:
    explicit Plan(QString id = QStringLiteral("A"));

    QString id;
    QString name;
    bool enabled = false;
    bool reverse = false;
    bool notify = false;
    QString market = QStringLiteral("ah");
    QString book = QStringLiteral("皇冠");
    Coded<PlanMode> mode = PlanMode::Live;
    Coded<PlanRange> range = PlanRange::All;
    Coded<PlanSide> side = PlanSide::Strong;
    double stake = 1000;
    int maxPerMatch = 1;
    int waterMoveMin = 5;
    bool includeHT = false;
    Coded<LeagueMode> leagueMode = LeagueMode::Off;
    QString leagueWords;
    std::vector<int> days{1, 2, 3, 4, 5, 6, 7}; // a set in insertion order
    QString kickFrom;
    QString kickTo;
    // One condition per indicator, in table order (indTable()).
    std::array<Rng, kIndCount> cond;

    // The condition of a table key; null for a key outside the table.
    Rng* condOf(const QString& key);
    const Rng* condOf(const QString& key) const;

    // SimFormatError on a value of the wrong kind (or a record that is not an object).
    static Plan fromJson(const Json& j);
    Json toJson() const;
    // toJson with only the switched-on conditions (the plan settings a bet keeps).
    Json snapshotJson() const;
    // A deep copy under another id, switched off.
    Plan copyAs(const QString& newId) const;

    bool isHalf() const { return market.endsWith(QLatin1String("_ht")); }
    bool isOu() const { return market.startsWith(QLatin1String("ou")); }
    bool sideOk() const;
    // The server's bookmaker list is known and lacks this plan's book.
    bool bookGone(const QStringList& serverBooks) const;

    // Minutes of the day of "H:MM" / "HH:MM", or -1.
    static int mins(const QString& text);

    struct Problems {
        QStringList errors; // the plan can never bet
        QStringList notes;  // a setting has no effect
    };
    Problems problems() const;
    // One text per switched-on condition that the table blocks for this market and mode.
    QStringList badConds() const;

    // Label of a side key ("strong" 强队 ...); other values unchanged.
    static QString sideLabel(const QString& side);

private:
    Json toJsonWith(bool onlyOn) const;
};

using PlanRef = std::shared_ptr<Plan>;
using PlanList = std::vector<PlanRef>;
