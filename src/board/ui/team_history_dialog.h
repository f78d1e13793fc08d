#pragma once
#include "board/team_history_model.h"

#include <QDialog>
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

// The recent games of one club with their statistics chart, summary and table.
class TeamHistoryDialog : public QDialog {
    Q_OBJECT
public:
    // openDetail opens the match statistics of a game (the session's dialog by default).
    TeamHistoryDialog(std::shared_ptr<BoardFetch> fetch, const QString& match, const QString& side,
                      const QString& teamName, QWidget* parent = nullptr);

    TeamHistoryState* state() const { return state_; }
    TechPlot* plot() const { return plot_; }
    QLabel* errorLabel() const { return error_; }
    QPushButton* refreshButton() const { return refresh_; }
    // Row texts of the table as shown.
    std::vector<QStringList> tableTexts() const;
    std::vector<SummaryCard> summaryShown() const { return summary_; }
    // A tap on a table row (tests call it; the row widgets do too).
    void openRow(int index);
    void setDetailOpener(std::function<void(const HGame&)> open) { openDetail_ = std::move(open); }

private:
    void rebuild();

    std::shared_ptr<BoardFetch> fetch_;
    TeamHistoryState* state_;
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

// The match statistics of one past game.
class TechDetailDialog : public QDialog {
    Q_OBJECT
public:
    TechDetailDialog(std::shared_ptr<BoardFetch> fetch, const HGame& game, QWidget* parent = nullptr);
    TechDetailState* state() const { return state_; }
    QList<QPushButton*> periodChips() const { return chips_; }

private:
    void rebuild();

    std::shared_ptr<BoardFetch> fetch_;
    TechDetailState* state_;
    QVBoxLayout* body_;
    QWidget* content_ = nullptr;
    QList<QPushButton*> chips_;
};

// Open window-modal over context and return at once; each goes when closed or with context.
void showTeamHistory(QWidget* context, Session& session, const QString& match, const QString& side,
                     const QString& teamName);
void showTechDetail(QWidget* context, std::shared_ptr<BoardFetch> fetch, const HGame& game);
