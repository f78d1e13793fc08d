#pragma once
#include "board/team_history_model.h"
#include "core/ui/widgets.h"

#include <QPointer>
#include <functional>
#include <memory>

class BoardFetch;
class QLabel;
class QPushButton;
class QVBoxLayout;
class Session;

// The plot of the technical statistics chart: painted by hand, hover cursor and tooltip.
class TechPlot : public QWidget {
    Q_OBJECT
public:
    explicit TechPlot(TeamHistoryState* state, QWidget* parent = nullptr);
    TechScene scene() const;

protected:
    void paintEvent(QPaintEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void leaveEvent(QEvent*) override;

private:
    TeamHistoryState* state_;
};

// The recent games of one club with their statistics chart, summary and table: a card for a modal
// overlay of the window.
class TeamHistoryDialog : public DialogCard {
    Q_OBJECT
public:
    TeamHistoryDialog(std::shared_ptr<BoardFetch> fetch, const QString& match, const QString& side,
                      const QString& teamName, QWidget* parent = nullptr);

    // 1040 x 780, less where the window has no room for it.
    QSize sizeHint() const override { return {1040, 780}; }
    bool hasHeightForWidth() const override { return false; }

    TeamHistoryState* state() const { return state_; }
    TechPlot* plot() const { return plot_; }
    QLabel* errorLabel() const { return error_; }
    QPushButton* refreshButton() const { return refresh_; }
    // Row texts of the table as shown.
    std::vector<QStringList> tableTexts() const;
    std::vector<SummaryCard> summaryShown() const { return summary_; }
    // A tap on a table row (tests call it; the row widgets do too).
    void openRow(int index);
    // Opens the match statistics of a game (over the window by default).
    void setDetailOpener(std::function<void(const HGame&)> open) { openDetail_ = std::move(open); }

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    void rebuild();

    std::shared_ptr<BoardFetch> fetch_;
    TeamHistoryState* state_;
    QWidget* titleBar_;
    QVBoxLayout* body_;
    QWidget* content_ = nullptr;
    TechPlot* plot_ = nullptr;
    QPointer<QWidget> table_;
    QLabel* error_ = nullptr;
    QPushButton* refresh_ = nullptr;
    std::vector<SummaryCard> summary_;
    std::vector<HGame> shown_;
    std::function<void(const HGame&)> openDetail_;
};

// The match statistics of one past game: a card for a modal overlay of the window.
class TechDetailDialog : public DialogCard {
    Q_OBJECT
public:
    TechDetailDialog(std::shared_ptr<BoardFetch> fetch, const HGame& game, QWidget* parent = nullptr);

    // 860 x 700, less where the window has no room for it.
    QSize sizeHint() const override { return {860, 700}; }
    bool hasHeightForWidth() const override { return false; }

    TechDetailState* state() const { return state_; }
    QList<QPushButton*> periodChips() const { return chips_; }

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    void rebuild();

    std::shared_ptr<BoardFetch> fetch_;
    TechDetailState* state_;
    QWidget* titleBar_;
    QVBoxLayout* body_;
    QWidget* content_ = nullptr;
    QList<QPushButton*> chips_;
};

// Show the dialog over the window of context and return at once, giving its overlay (none when the
// window has no room for it). A tap outside the card, Esc or its close button closes it.
ModalOverlay* showTeamHistory(QWidget* context, Session& session, const QString& match, const QString& side,
                              const QString& teamName);
ModalOverlay* showTechDetail(QWidget* context, std::shared_ptr<BoardFetch> fetch, const HGame& game);
