#pragma once
#include "alerts/notify.h"
#include "core/session.h"

#include <QPointer>
#include <QSize>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class ChoiceBox;
class ModalOverlay;
class GoalAlert;
class HomeSim;
class Notifier;
class NoticeBar;
class OddsGrid;
class Pill;
class PickButton;
class PlainLabel;
class Prefs;
class QCheckBox;
class QTimer;
class Relay;
class SearchField;
class Services;
class SoftPanel;
class Store;
class TabGroup;
class TbButton;
class WinTitleBar;

// The main window's page while someone is logged in: the title bar with its actions and the
// notices ticker, the toolbar card with its two rows, and the odds board in its frame. It starts
// the engines that live only while a login is shown (simulator, notifier, goal alerts; the
// services own them), wires them to the relay, and runs the page's timers. Widgets are made once;
// refresh() sets the values from the Store.
class HomePage : public QWidget {
    Q_OBJECT
public:
    struct Options {
        Prefs* prefs = nullptr; // the notices marker; not owned
    };

    HomePage(Services& services, Me me, Session& session, Relay& relay, std::function<void()> onLogout,
             std::function<void()> onRefresh, Options options, QWidget* parent = nullptr);
    ~HomePage() override;

    // The page's end, in its order: Store listener off, timers off, relay notify hook and dash
    // pushes off, simulator written, goal alerts gone. Runs once; the destructor runs it too.
    void dispose();
    bool disposed() const { return disposed_; }
    // Deletes the page once no dialog of the board is open over it any more.
    void releaseLater();

    // Sets every control from the Store (the Store listener and the heartbeat call it).
    void refresh();

    Session* session() const { return session_; }
    const Me& me() const { return me_; }
    HomeSim* sim() const { return sim_; }
    Notifier* notifier() const { return notify_; }
    GoalAlert* goalAlert() const { return goal_; }
    bool engineLoaded() const { return engineLoaded_; }

    // The actions and hooks (the widgets call them; tests may too).
    void openRadar(const QString& kind);
    void openLeagues();
    void openFocus();
    void openAccount();
    void openPush();
    void refreshMe();
    // The radar notify hook the relay calls.
    void radarNotify(const QString& title, const QString& text, std::function<void(std::optional<QString>)> done);
    // The dash push hook: the composition root hands it the radar engine's dash hits while the
    // page asks for them (dashPushWanted).
    void dashHit(const NotifyDash& hit);

    // The smallest window while the page is shown: the toolbar takes four lines there and the
    // board keeps eight rows (below it the toolbar wraps further and the board runs out of room).
    static constexpr QSize kMinWindow{980, 640};

    // Periods of the timers (tests shorten them).
    struct Periods {
        int tickMs = 1000;
        int meMs = 600 * 1000;
        int jcMs = 21600 * 1000;
    };
    static Periods& periods();

    // ---- widgets (tests) ----
    WinTitleBar* titleBar() const { return titleBar_; }
    NoticeBar* noticeBar() const { return notices_; }
    PlainLabel* loginLabel() const { return login_; }
    PlainLabel* statusLabel() const { return status_; }
    TbButton* action(const QString& name) const;
    ChoiceBox* marketBox() const { return market_; }
    ChoiceBox* linesBox() const { return lines_; }
    ChoiceBox* fmtBox() const { return fmt_; }
    PickButton* leaguePick() const { return pick_; }
    QCheckBox* commonBox() const { return common_; }
    QCheckBox* favsBox() const { return favs_; }
    SearchField* searchField() const { return search_; }
    TabGroup* tabs() const { return tabs_; }
    QList<Pill*> radarPills() const { return pills_; }
    Pill* unhidePill() const { return unhide_; }
    PlainLabel* goalCaption() const { return goalCaption_; }
    QCheckBox* goalTipBox() const { return goalTip_; }
    QCheckBox* goalSoundBox() const { return goalSound_; }
    ChoiceBox* soundBox() const { return sound_; }
    QWidget* boardFrame() const { return boardFrame_; }
    QWidget* toolbarCard() const { return toolbar_; }
    OddsGrid* board() const { return grid_; }
    QTimer* tickTimer() const { return tick_; }
    QTimer* meTimer() const { return meTimer_; }
    QTimer* jcTimer() const { return jcTimer_; }

    // The market, line-count and odds-format choices, in menu order.
    static std::vector<std::pair<QString, QString>> markets();
    static std::vector<std::pair<QString, QString>> lineCounts();
    static std::vector<std::pair<QString, QString>> oddsFormats();
    // The radar launchers: kind and label.
    static std::vector<std::pair<QString, QString>> radars();
    // The focus button's label for the current tab.
    static QString focusLabel(const Store& store);

signals:
    // The page has drawn its first frame and attached the goal cards.
    void goalsAttached();
    // The page takes dash pushes from now on (its push settings are in), or no more (it is going).
    void dashPushWanted(bool wanted);

protected:
    void paintEvent(QPaintEvent*) override;
    void showEvent(QShowEvent*) override;

private:
    void build();
    QWidget* buildTitle();
    QWidget* buildToolbar();
    QWidget* buildBoard();
    void start();
    void afterFirstFrame();
    void heartbeat();
    void whenEngineLoaded(std::function<void()> fn);
    void tagOverlay(ModalOverlay* overlay);
    void setLowPowerLook(bool low);
    void touch();

    Services* services_;
    Store* store_;
    Me me_;
    Session* session_;
    Relay* relay_;
    std::function<void()> onLogout_;
    std::function<void()> onRefresh_;
    Options opts_;

    // Not owned: the services keep them for this login.
    HomeSim* sim_ = nullptr;
    bool engineLoaded_ = false;
    std::vector<std::function<void()>> afterLoad_;
    Notifier* notify_ = nullptr;
    GoalAlert* goal_ = nullptr;
    QTimer* tick_ = nullptr;
    QTimer* meTimer_ = nullptr;
    QTimer* jcTimer_ = nullptr;
    bool disposed_ = false;
    bool firstFrame_ = false;
    std::vector<std::shared_ptr<std::function<void(std::optional<QString>)>>> notifyCalls_;
    std::optional<bool> lowLook_;
    QPointer<QWidget> sizedWindow_; // the window whose minimum the page raised, and its own
    QSize windowMin_;

    WinTitleBar* titleBar_ = nullptr;
    NoticeBar* notices_ = nullptr;
    PlainLabel* login_ = nullptr;
    PlainLabel* status_ = nullptr;
    QList<TbButton*> actions_;
    TbButton* lowPower_ = nullptr;
    QWidget* toolbar_ = nullptr;
    ChoiceBox* market_ = nullptr;
    ChoiceBox* lines_ = nullptr;
    ChoiceBox* fmt_ = nullptr;
    PickButton* pick_ = nullptr;
    QCheckBox* common_ = nullptr;
    QCheckBox* favs_ = nullptr;
    SearchField* search_ = nullptr;
    TabGroup* tabs_ = nullptr;
    QList<Pill*> pills_;
    Pill* unhide_ = nullptr;
    PlainLabel* goalCaption_ = nullptr;
    QCheckBox* goalTip_ = nullptr;
    QCheckBox* goalSound_ = nullptr;
    ChoiceBox* sound_ = nullptr;
    QWidget* boardFrame_ = nullptr;
    OddsGrid* grid_ = nullptr;
};
