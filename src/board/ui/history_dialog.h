#pragma once
#include "board/history_model.h"
#include "core/ui/widgets.h"

#include <memory>

class BoardFetch;
class QComboBox;
class QLabel;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class Session;
class Store;

// The trend chart of one bookmaker's prices, painted by hand.
class TrendChart : public QWidget {
    Q_OBJECT
public:
    explicit TrendChart(QWidget* parent = nullptr);
    void setData(std::vector<HPoint> points, QStringList names, QString mk, Store* store);
    TrendScene scene() const;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    std::vector<HPoint> points_;
    QStringList names_;
    QString mk_;
    Store* store_ = nullptr;
};

// The odds-history dialog of one match and market: a card for a modal overlay of the window.
class HistoryDialog : public DialogCard {
    Q_OBJECT
public:
    HistoryDialog(std::shared_ptr<BoardFetch> fetch, Store* store, const QString& match, const QString& mk,
                  const QString& book, QWidget* parent = nullptr);
    ~HistoryDialog() override;

    // 940 x 720, less where the window has no room for it.
    QSize sizeHint() const override { return {940, 720}; }
    bool hasHeightForWidth() const override { return false; }

    HistoryState* state() const { return state_; }
    QComboBox* bookBox() const { return books_; }
    QComboBox* hoursBox() const { return hours_; }
    QPushButton* refreshButton() const { return refresh_; }
    QLabel* errorLabel() const { return error_; }
    QLabel* hintLabel() const { return hint_; }
    TrendChart* chart() const { return chart_; }
    // What the table shows: header texts and rows of cell texts.
    QStringList tableHeader() const;
    std::vector<QStringList> tableTexts() const;
    QString footerText() const;
    bool spinnerShown() const;

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    void refreshView();

    std::shared_ptr<BoardFetch> fetch_;
    QWidget* titleBar_;
    Store* store_;
    HistoryState* state_;
    QComboBox* books_;
    QComboBox* hours_;
    QLabel* hint_;
    QPushButton* refresh_;
    QLabel* error_;
    QStackedWidget* tableStack_;
    QWidget* table_;
    QScrollArea* tableScroll_;
    TrendChart* chart_;
};

// Shows the odds-history dialog over the window; gives its overlay (none when the window has no
// room for it). A tap outside the card, Esc or its close button closes it.
ModalOverlay* showHistory(QWidget* context, Session& session, Store& store, const QString& match, const QString& mk,
                          const QString& book);
