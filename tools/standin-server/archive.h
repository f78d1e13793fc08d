#pragma once
#include "core/json.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace standin {

struct League {
    QString name;
    bool big = false; // big leagues: the fixtures of 马会, most lottery matches
    bool jc = false;  // lottery matches come from these leagues
    int kind = 0;     // 0 domestic league, 1 club cup, 2 national teams
};

struct Club {
    int id = 0;
    QString name;
    int league = 0;
    double strength = 0;
};

struct PastGame {
    int mid = 0;
    int league = 0;
    int home = 0, away = 0; // club indexes
    qint64 kick = 0;        // seconds
    int hg = 0, ag = 0, hth = -1, hta = -1, ch = -1, ca = -1;
    double hcp = 0, total = 2.5;
    bool hasLine = true;
    bool jc = false;
    bool halvesOnly = false;
    bool noTech = false;
    QString matchId;
};

struct GameEvent {
    int minute = 0;
    int side = 0; // 0 home, 1 away
    int kind = 0; // numbering of /api/hist/tech
    QString text;
};

using PeriodStats = std::array<std::array<std::array<int, 2>, 24>, 3>; // period, kind, side

// Splits "MM-DD home v away"; the home team is everything up to the last " v ".
bool splitMatchId(const QString& id, QString* home, QString* away);
QString matchIdOf(qint64 kickS, const QString& home, const QString& away);

// The clubs, leagues and six months of past games behind the team-history and match-statistics
// paths, the old results and the lottery marks. Everything follows from the seed.
class Archive {
public:
    void build(uint64_t seed, qint64 nowMs);

    const std::vector<League>& leagues() const { return leagues_; }
    const std::vector<Club>& clubs() const { return clubs_; }
    const std::vector<PastGame>& games() const { return games_; }
    int leagueIndex(const QString& name) const;
    int clubIndex(const QString& name) const { return clubByName_.value(name, -1); }
    std::vector<int> clubsOfLeague(int league) const;
    const PastGame* game(int mid) const;
    std::vector<const PastGame*> gamesOf(int club, size_t max) const; // newest first
    QStringList squad(int club) const;
    uint64_t seed() const { return seed_; }

    Json formAnswer(int club) const;
    bool gameStats(const PastGame& g, PeriodStats* out) const;
    std::vector<GameEvent> gameEvents(const PastGame& g) const;
    Json histTech(int mid, bool halvesOnly) const;
    static Json kindNames();
    static QString playerName(class Dice& d);

private:
    uint64_t seed_ = 1;
    std::vector<League> leagues_;
    std::vector<Club> clubs_;
    std::vector<PastGame> games_;
    QHash<QString, int> clubByName_;
    QHash<int, int> gameByMid_;
    std::vector<std::vector<int>> gamesByClub_; // game indexes, oldest first
};

} // namespace standin
