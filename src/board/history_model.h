#pragma once
#include "core/json.h"

#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <QSizeF>
#include <QStringList>
#include <functional>
#include <optional>
#include <vector>

class BoardFetch;
class Store;

// One point of an odds history as the server sends it; for the score log p is
// [home goals, away goals, home reds x 100 + away reds].
struct HPoint {
    QString b;
    qint64 t = 0;
    double l = 0;
    std::vector<double> p;
};

// Colour of a changed figure: rose (red), fell (green) or unchanged.
enum class Tone { Plain, Up, Down };

namespace History {
// The points of an answer sorted by time (equal times keep their order); nothing when "points"
// or one of its entries has the wrong shape.
std::optional<std::vector<HPoint>> parsePoints(const Json& answer);
QString requestPath(const QString& match, const QString& market, int hours);
// The last score-log point not later than t; null when the first is already later.
const HPoint* scoreAt(const std::vector<HPoint>& score, qint64 t);
} // namespace History

// One row of the change table, newest first.
struct HistoryRow {
    QString book; // label of the bookmaker
    QString line; // line text with its move mark
    Tone lineTone = Tone::Plain;
    QStringList prices;
    std::vector<Tone> priceTones;
    QString score;
    QString reds;
    QString time;
};

// The odds-history dialog's data: loads, the bookmaker filter and everything the table and the
// chart show. Loads are numbered: only the answers of the newest load are taken.
class HistoryState : public QObject {
    Q_OBJECT
public:
    HistoryState(BoardFetch* fetch, Store* store, QString match, QString mk, QString book, QObject* parent = nullptr);

    const QString& match() const { return match_; }
    const QString& mk() const { return mk_; }
    const std::vector<HPoint>& points() const { return points_; }
    const std::vector<HPoint>& score() const { return score_; }
    const QString& book() const { return book_; }
    int hours() const { return hours_; }
    bool loading() const { return loading_; }
    const QString& error() const { return err_; }

    bool is1() const;
    bool isOu() const;
    bool noLine() const;
    QStringList names() const;

    // Distinct bookmaker codes of the loaded points, ascending.
    QStringList bookCodes() const;
    // The chosen bookmaker, else the first code; "" without points.
    QString chartBook() const;
    std::vector<HPoint> chartPoints() const;
    // "" when no hint is due.
    QString hintText() const;
    std::vector<HistoryRow> tableRows() const;
    static QString countText(int rows);

    void setBook(const QString& book); // filters only
    void setHours(int hours);          // loads again
    void load();

signals:
    void changed();

private:
    BoardFetch* fetch_;
    QPointer<Store> store_;
    QString match_, mk_;
    std::vector<HPoint> points_, score_;
    QString book_;
    int hours_ = 6;
    bool loading_ = true;
    QString err_;
    int seq_ = 0;
};

// The trend chart of one bookmaker's prices, laid out for a W x H area. Texts are measured by the
// caller's function (the painter's fonts); the scene holds only positions and texts.
struct TrendScene {
    struct Text {
        QString text;
        QPointF pos; // top-left
        double px = 0;
    };
    struct Grid {
        double y = 0;
        Text label;
    };
    struct Legend {
        QRectF square;
        Text name;
        int series = 0;
    };
    struct Label {
        QRectF box;
        Text text;
    };
    struct Series {
        int j = 0;
        std::vector<QPointF> line; // one polyline, points without a value passed over
        std::vector<QPointF> dots;
        std::vector<Label> labels;
    };
    bool noData = false; // "这段时间内没有数据"
    double lo = 0, hi = 0;
    int n = 0;
    double w = 0, h = 0;
    std::vector<double> xs;
    std::vector<Grid> grid;
    std::vector<Legend> legend;
    std::vector<Text> times;
    int timeStep = 1, valueStep = 1;
    std::vector<Series> series;
};

using TextMeasure = std::function<QSizeF(const QString& text, double px)>;

TrendScene trendScene(const std::vector<HPoint>& points, const QStringList& names, const QString& mk,
                      const Store& store, const std::function<QString(qint64)>& ts, double W, double H,
                      const TextMeasure& measure);

// ARGB of trend series 0..2.
quint32 trendColor(int series);
