#pragma once
// The research tab of the simulator page ("智能研究"): the whole view of the research assistant.
// It reads the assistant's state map every 2 s and sends it commands; what it shows next comes
// from the following state map. Nothing is kept on disk; the custom research form's choices live
// here until the tab goes.
#include "ai/ui/research_link.h"
#include "core/json.h"

#include <QString>
#include <QStringList>
#include <QWidget>
#include <memory>

class QScrollArea;
class QTimer;
class RelayClient;
class SimEngine;
struct Cond;

// relay: the main window's relay client in the strategy window; null in the main window, where
// the tab reaches engine.researcher directly (ResearchLink).
class AiTab : public QWidget {
    Q_OBJECT
public:
    AiTab(SimEngine& engine, RelayClient* relay, QWidget* parent = nullptr);
    ~AiTab() override;

    static constexpr int kPollMs = 2000;
    using Waits = ResearchLink::Waits;
    Waits waits;

    // Reads the state map once; a failure keeps the one shown.
    void load();
    // Runs one command; its answer (or why it failed) becomes the message line, then a load follows.
    void command(const Json& cmd);

    const Json& state() const { return state_; }
    QString message() const { return msg_; }
    bool busy() const { return busy_ > 0; }
    QScrollArea* scrollArea() const;

    // The custom research form's choices, in the order they were chosen.
    const QStringList& onlyKeys() const { return only_; }
    const QStringList& goalKeys() const { return goals_; }
    const QStringList& bookKeys() const { return books_; }

    // "05-03 19:30" in local time.
    static QString tstrLocal(qint64 ms);
    // "1.0 MB" from 1048576 bytes on, else whole KB.
    static QString mb(double bytes);
    static QString condText(const Cond& c);

private:
    struct Parts;
    void build();
    // The cards, top to bottom.
    QWidget* buildResearcher();
    QWidget* buildData();
    QWidget* buildSettings();
    QWidget* buildFolder();
    QWidget* buildPick();
    QWidget* buildResults();
    void redraw();
    void restyle();
    void drawResearcher(bool busy);
    void drawData(bool busy);
    void drawSettings();
    void drawFolder(bool busy);
    void drawPick(bool busy);
    void drawResults(bool busy);
    void rebuildRules();
    QStringList booksLabels(const QStringList& keys) const;
    void askConsent();
    void askPurge();
    void askWipe();
    void askCopyDir();
    void askClearRules();
    void toggleBook(const QString& key);
    void startCustom();
    void sliderMoved(int value);
    void sliderSettled();

    SimEngine& eng_;
    std::unique_ptr<ResearchLink> link_;
    std::unique_ptr<Parts> ui_;
    QTimer* timer_;
    Json state_ = Json::object();
    QString msg_;
    int busy_ = 0; // commands in flight
    bool dirFilled_ = false;
    Json shownRules_; // the rules the rule cards show
    QStringList only_;
    QStringList goals_{QStringLiteral("win")};
    QStringList modes_;
    bool jcOnly_ = false;
    QStringList mks_;
    QStringList books_;
};
