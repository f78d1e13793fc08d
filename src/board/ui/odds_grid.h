#pragma once
#include "board/board_model.h"

#include <QAbstractScrollArea>
#include <QFont>
#include <QPointer>
#include <functional>
#include <memory>

class HoverCard;
class QMenu;
class QPropertyAnimation;

// The odds board: one row per match, one column per bookmaker, painted by hand over the board
// model's snapshot. Only the visible rows and columns are painted; the header stays on top and
// moves sideways with the columns.
class OddsGrid : public QAbstractScrollArea {
    Q_OBJECT
public:
    using PriceFn = std::function<void(const QString& match, const QString& mk, const QString& book)>;
    using TeamFn = std::function<void(const QString& match, const QString& side, const QString& name)>;

    OddsGrid(Store* store, PriceFn onPrice, TeamFn onTeam, QWidget* parent = nullptr);
    ~OddsGrid() override;

    BoardModel* model() const { return model_; }
    void setStore(Store* store);

    double colW() const { return colW_; }
    int tableWidth() const;
    int listHeight() const; // viewport height below the header

    // What lies under a point of the viewport.
    struct Hit {
        int row = -1;
        int column = -1;
        BoardCol kind = BoardCol::Index;
        int book = -1; // index in the build's bookmaker list
        int block = -1;
        int line = -1; // within the block
        int team = -1; // 0 home line, 1 away line
        bool header = false;
    };
    Hit hitAt(const QPoint& viewportPos) const;
    // Cell rectangle in viewport coordinates.
    QRect cellRect(int row, int column) const;
    int columnX(int column) const; // in table coordinates
    int columnWidth(int column) const;

    // The row menu as it would open on a row; entries carry their value as data.
    QMenu* makeMenu(int row, QWidget* parent) const;
    // Applies a menu value ("fav", "copy", "copyl", "hl", "hm") for a row; wasFav is the
    // favourite test made when the menu opened.
    void applyMenu(int row, const QString& value, bool wasFav);

    HoverCard* hoverCard() const { return hover_; }
    // Cells painted by the last paint (the virtualisation shows in it).
    int paintedCells() const { return painted_; }

signals:
    // A secondary click opened the row menu (tests close it).
    void menuOpened(QMenu* menu);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    bool viewportEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void relayout();
    void onRebuilt();
    void onJump(int row, int y, const QString& book);
    void animate(QScrollBar* bar, int to);
    void updateHover(const QPoint& pos);
    void paintHeader(QPainter& p, int x0, int x1);
    void paintRow(QPainter& p, int row, int top, int x0, int x1);
    // QPainter::drawText of one plain line in the pen's colour through the text cache; bg is the
    // opaque colour already under the text (invalid when unknown); elideW >= 0 cuts the text with an
    // ellipsis to that width first.
    void text(QPainter& p, const QFont& font, const QRectF& r, int flags, const QString& text, const QColor& bg,
              int elideW = -1);
    int advance(const QFont& font, const QString& text); // QFontMetrics::horizontalAdvance, cached
    QRect teamLineRect(int row, int side) const;         // table coordinates, rows start at 0

    BoardModel* model_;
    PriceFn onPrice_;
    TeamFn onTeam_;
    double colW_ = 80;
    int painted_ = 0;
    HoverCard* hover_ = nullptr;
    int hoverRow_ = -1;
    QString hoverMatch_;
    QPointer<QPropertyAnimation> vAnim_, hAnim_;
    class TextCache;
    std::unique_ptr<TextCache> texts_;
    QFont fIndex_, fLeague_, fScore_, fClock_, fDate_, fTime_, fTeam_, fBadge_, fCorner_, fChip_, fLine_, fPrice_,
        fPriceBold_, fOwn_, fSusp_, fHeader_, fEmpty_;
    int hLeague_ = 0, hDate_ = 0, hTime_ = 0; // line heights of their fonts
    qreal paintDpr_ = 1;                      // device pixel ratio of the paint under way
};
