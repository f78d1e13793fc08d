#pragma once
#include "board/history_model.h"
#include "core/json.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointF>
#include <QRectF>
#include <QStringList>
#include <QTimer>
#include <array>
#include <optional>
#include <vector>

class BoardFetch;

// One past game of a club from the team form answer.
struct HGame {
    QString d, lg, home, away;
    int hid = 0, aid = 0, hg = 0, ag = 0, hth = -1, hta = -1, res = 0, pan = -2, ou = -2;
    qint64 mid = 0;
    int ch = -1, ca = -1;
    double hcp = 0;
    bool hh = false;

    // Missing keys and non-number integers take the defaults; nothing when "hcp" is another non-number.
    static std::optional<HGame> fromJson(const Json& obj);
    QString shortDate() const;
};

// game id -> statistic kind -> (home value, away value)
using TechMap = QHash<qint64, QHash<int, std::array<double, 2>>>;

// One statistic the chart can draw.
struct TechDef {
    int kind;
    const char16_t* label;
    quint32 color;
    bool pct;
    QString name() const { return QString::fromUtf16(label); }
};
extern const std::array<TechDef, 11> kTechDefs;

// Text colours the tables use, mapped to the palette by the views.
enum class Ink { Text, Text2, Text3, Red, Blue, Green, Accent };
quint32 resultColor(int res); // red win, blue draw, green loss

struct TeamCell {
    QString text;
    Ink ink = Ink::Text;
    bool bold = false;
};
struct SummaryCard {
    QString title, value, note;
};

namespace TeamHistory {
QString query(const QString& match, const QString& side);
// "games" and "team" of a form answer; nothing for an answer of the wrong shape.
std::optional<std::pair<std::vector<HGame>, int>> parseForm(const Json& answer);
struct TechsAnswer {
    TechMap techs;
    int have = 0, total = 0;
    bool filling = false;
};
std::optional<TechsAnswer> parseTechs(const Json& answer);
// Index of the game under the pointer: plot from 50 to W - 70; none without games.
std::optional<int> hoverIndex(double x, double W, int n);
} // namespace TeamHistory

// The team-history dialog's data and filters. Form loads are numbered and superseded ones dropped;
// statistics are polled every 4 s while the server says it is still filling them.
class TeamHistoryState : public QObject {
    Q_OBJECT
public:
    TeamHistoryState(BoardFetch* fetch, QString match, QString side, QObject* parent = nullptr);

    const std::vector<HGame>& games() const { return games_; }
    const TechMap& techs() const { return techs_; }
    int team() const { return team_; }
    bool loading() const { return loading_; }
    bool filling() const { return filling_; }
    const QString& error() const { return error_; }
    int have() const { return have_; }
    int total() const { return total_; }
    bool polling() const { return poll_.isActive(); }

    int venue() const { return venue_; }
    bool sameLeague() const { return sameLeague_; }
    int lastN() const { return lastN_; }
    const QList<int>& picked() const { return picked_; }
    int focus() const { return focus_; }
    std::optional<int> hover() const;

    std::vector<HGame> shown() const;
    std::optional<double> val(const HGame& g, int kind) const;
    std::optional<double> avg(const std::vector<HGame>& games, int kind, int last = 0) const;

    std::vector<SummaryCard> summary(const std::vector<HGame>& shown) const;
    static QStringList tableHeaders();
    static std::vector<int> tableWidths();
    std::vector<TeamCell> tableRow(const HGame& g) const;

    // Chart header texts and chips for the shown games.
    QString chartTitle() const;
    QString chartNote(const std::vector<HGame>& shown) const;
    std::vector<TechDef> chips(const std::vector<HGame>& shown) const;
    std::vector<TechDef> defs() const;
    bool chipSelected(int kind) const;

    void setVenue(int venue);
    void toggleSameLeague();
    void setLastN(int n);
    void tapChip(int kind);
    void toSingle(const std::vector<HGame>& shown); // "单项＋场均线"
    void toCombined();                              // "回到综合" / "综合"
    // The pointer's game in the chart; indexes are checked against the current shown list.
    void setHover(std::optional<int> index);

    void load();
    void loadTechs();

signals:
    void changed();
    // Only the pointer's game moved: the chart and the table repaint, nothing is rebuilt.
    void hoverChanged();

private:
    BoardFetch* fetch_;
    QString match_, side_;
    std::vector<HGame> games_;
    TechMap techs_;
    int team_ = 0;
    bool loading_ = true;
    bool filling_ = false;
    QString error_;
    int have_ = 0, total_ = 0;
    QTimer poll_;
    int venue_ = 0;
    bool sameLeague_ = false;
    int lastN_ = 20;
    QList<int> picked_{4, 5, 6, 11};
    int focus_ = -1;
    std::optional<int> hover_;
    int formSeq_ = 0;
    int techSeq_ = 0;
};

// The technical statistics chart laid out for a W x H plot area.
struct TechScene {
    struct Text {
        QString text;
        QPointF pos; // top-left
        double px = 0;
    };
    struct Badge {
        QRectF box;
        quint32 color = 0;
        Text word;
    };
    struct Line {
        quint32 color = 0;
        std::vector<std::vector<QPointF>> pieces;
        double avgY = 0;
        std::vector<std::pair<double, double>> dashes; // x ranges at avgY
        Text avgLabel;
        struct Dot {
            QPointF at;
            bool filled = false;
        };
        std::vector<Dot> dots; // single chart only
        std::optional<Text> hiLabel, loLabel;
        double lo = 0, hi = 0;
    };
    bool drawn = false;
    double plotW = 0, plotH = 0, base = 0;
    std::vector<double> xs;
    std::vector<double> gridY;
    std::vector<Badge> badges;
    std::vector<Text> dates;
    std::vector<Line> lines;
    std::optional<double> cursorX;
    QStringList tipLines;
    QRectF tipBox;
    QPointF tipText;
};

TechScene techScene(const TeamHistoryState& state, const std::vector<HGame>& games, double W, double H,
                    const TextMeasure& measure);

// The match statistics dialog's data: one request, no reload.
class TechDetailState : public QObject {
    Q_OBJECT
public:
    struct Bar {
        int kind = 0;
        QString name, home, away;
        double homeFrac = 0, awayFrac = 0;
    };
    struct EventRow {
        QString minute, club, words;
    };

    TechDetailState(BoardFetch* fetch, HGame game, QObject* parent = nullptr);

    const HGame& game() const { return game_; }
    bool loading() const { return loading_; }
    const QString& error() const { return error_; }
    int period() const { return period_; }
    void setPeriod(int period);
    bool hasPeriod(int period) const;
    QString title() const;

    static QString requestPath(qint64 mid);
    static QString fmt(int kind, double v);
    QString name(int kind) const;
    std::vector<Bar> bars() const;
    std::vector<EventRow> events() const;
    // Parses an answer into this state; false for one of the wrong shape.
    bool take(const Json& answer);

    void load();

signals:
    void changed();

private:
    BoardFetch* fetch_;
    HGame game_;
    bool loading_ = true;
    QString error_;
    QHash<int, QHash<int, std::array<double, 2>>> byPeriod_;
    QStringList kinds_;
    std::vector<Json> ev_;
    int period_ = 0;
};
