#include "app/ui/home_page.h"

#include "alerts/goal_alert.h"
#include "alerts/notify.h"
#include "alerts/sounds.h"
#include "alerts/ui/goal_card.h"
#include "alerts/ui/push_settings_dialog.h"
#include "core/ui/widgets.h"
#include "app/relay.h"
#include "app/services.h"
#include "app/ui/account_dialog.h"
#include "core/ui/chrome.h"
#include "core/ui/controls.h"
#include "app/ui/league_dialog.h"
#include "app/ui/notice_bar.h"
#include "board/ui/books_dialog.h"
#include "board/ui/history_dialog.h"
#include "board/ui/odds_grid.h"
#include "board/ui/team_history_dialog.h"
#include "core/store.h"
#include "core/ui/theme.h"

#include <QApplication>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QSignalBlocker>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// A rounded card with a soft shadow in its margin (none in low-power mode). Its content is clipped
// to the rounded shape by painting the corners over it: smooth normally, hard-edged in low power.
class CardShell : public QWidget {
public:
    CardShell(int margin, double radius, double shadowAlpha, int shadowDy, int blur)
        : margin_(margin), radius_(radius), shadowAlpha_(shadowAlpha), dy_(shadowDy), blur_(blur)
    {
        cover_ = new Cover(this);
    }
    void setContent(QWidget* content)
    {
        auto* v = new QVBoxLayout(this);
        v->setContentsMargins(margin_, margin_, margin_, margin_);
        v->setSpacing(0);
        v->addWidget(content);
        cover_->raise();
    }
    void setMargins(int l, int t, int r, int b)
    {
        margins_ = QMargins(l, t, r, b);
        if (layout())
            layout()->setContentsMargins(margins_);
        update();
    }
    void setLowPower(bool low)
    {
        low_ = low;
        update();
        cover_->update();
    }
    bool lowPower() const { return low_; }
    QRectF cardRect() const
    {
        const QMargins m = margins_.isNull() ? QMargins(margin_, margin_, margin_, margin_) : margins_;
        return QRectF(rect().marginsRemoved(m));
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing, !low_);
        const QRectF card = cardRect();
        if (!low_) {
            // A soft shadow from stacked, fading outlines.
            QColor s = Pal::shadow();
            const double base = s.alphaF() * shadowAlpha_;
            p.setPen(Qt::NoPen);
            for (int i = blur_; i >= 1; --i) {
                const double t = 1.0 - double(i) / (blur_ + 1);
                s.setAlphaF(std::min(1.0, base * t * t * 0.6));
                p.setBrush(s);
                const QRectF r = card.adjusted(-i / 2.0, -i / 2.0 + dy_, i / 2.0, i / 2.0 + dy_);
                p.drawRoundedRect(r, radius_ + i / 2.0, radius_ + i / 2.0);
            }
        }
        QPainterPath path;
        path.addRoundedRect(card, radius_, radius_);
        p.fillPath(path, Pal::surface());
    }
    void resizeEvent(QResizeEvent*) override
    {
        cover_->setGeometry(rect());
        cover_->raise();
    }

private:
    class Cover : public QWidget {
    public:
        explicit Cover(CardShell* shell) : QWidget(shell), shell_(shell)
        {
            setAttribute(Qt::WA_TransparentForMouseEvents);
        }

    protected:
        void paintEvent(QPaintEvent*) override
        {
            QPainter p(this);
            p.setRenderHint(QPainter::Antialiasing, !shell_->low_);
            const QRectF card = shell_->cardRect();
            QPainterPath inner;
            inner.addRoundedRect(card, shell_->radius_, shell_->radius_);
            QPainterPath outer;
            outer.addRect(card);
            // Only the four corners outside the rounded shape are covered, in the page colour.
            p.fillPath(outer.subtracted(inner), Pal::bg());
            p.setPen(QPen(Pal::line(), 1));
            p.setBrush(Qt::NoBrush);
            p.drawRoundedRect(card.adjusted(0.5, 0.5, -0.5, -0.5), shell_->radius_, shell_->radius_);
        }

    private:
        CardShell* shell_;
    };

    friend class Cover;
    int margin_;
    QMargins margins_;
    double radius_;
    double shadowAlpha_;
    int dy_;
    int blur_;
    bool low_ = false;
    Cover* cover_;
};

QCheckBox* compactCheck(const QString& label)
{
    auto* c = new QCheckBox(label);
    c->setCursor(Qt::PointingHandCursor);
    c->setFont(uiFont(13));
    return c;
}

// A thin horizontal line in the line colour.
class Divider : public QWidget {
public:
    Divider() { setFixedHeight(1); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.fillRect(rect(), Pal::line());
    }
};

} // namespace

HomePage::Periods& HomePage::periods()
{
    static Periods p;
    return p;
}

std::vector<std::pair<QString, QString>> HomePage::markets()
{
    return {{QStringLiteral("ah"), QStringLiteral("让球")},
            {QStringLiteral("ou"), QStringLiteral("大小球")},
            {QStringLiteral("1x2"), QStringLiteral("胜平负")},
            {QStringLiteral("hh"), QStringLiteral("让球胜平负")},
            {QStringLiteral("ah+ou"), QStringLiteral("让球+大小球")},
            {QStringLiteral("ah+1x2"), QStringLiteral("让球+胜平负")},
            {QStringLiteral("ah+hh"), QStringLiteral("让球+让球胜平负")},
            {QStringLiteral("1x2+hh"), QStringLiteral("胜平负+让球胜平负")},
            {QStringLiteral("ou+1x2"), QStringLiteral("大小球+胜平负")},
            {QStringLiteral("ah_ht"), QStringLiteral("半场让球")},
            {QStringLiteral("ou_ht"), QStringLiteral("半场大小球")},
            {QStringLiteral("1x2_ht"), QStringLiteral("半场胜平负")},
            {QStringLiteral("ah_ht+ou_ht"), QStringLiteral("半场让球+大小球")},
            {QStringLiteral("ah_ht+1x2_ht"), QStringLiteral("半场让球+胜平负")},
            {QStringLiteral("ou_ht+1x2_ht"), QStringLiteral("半场大小球+胜平负")},
            {QStringLiteral("1x2+1x2_ht"), QStringLiteral("胜平负+半场胜平负")}};
}

std::vector<std::pair<QString, QString>> HomePage::lineCounts()
{
    return {{QStringLiteral("1"), QStringLiteral("单盘")},
            {QStringLiteral("2"), QStringLiteral("双盘")},
            {QStringLiteral("3"), QStringLiteral("三盘")},
            {QStringLiteral("5"), QStringLiteral("多盘(5)")}};
}

std::vector<std::pair<QString, QString>> HomePage::oddsFormats()
{
    return {{QStringLiteral("hk"), QStringLiteral("香港盘")},
            {QStringLiteral("my"), QStringLiteral("马来盘")},
            {QStringLiteral("mix"), QStringLiteral("混合盘")}};
}

std::vector<std::pair<QString, QString>> HomePage::radars()
{
    return {{QStringLiteral("sim"), QStringLiteral("策略雷达")}, {QStringLiteral("dash"), QStringLiteral("打水雷达")},
            {QStringLiteral("mis"), QStringLiteral("错盘雷达")}, {QStringLiteral("eu"), QStringLiteral("胜平负雷达")},
            {QStringLiteral("water"), QStringLiteral("升降水")}, {QStringLiteral("line"), QStringLiteral("升降盘")},
            {QStringLiteral("hist"), QStringLiteral("赔率历史")}};
}

QString HomePage::focusLabel(const Store& store)
{
    const auto it = store.display().focusByTab.find(store.display().tab);
    QStringList picked;
    if (it != store.display().focusByTab.end())
        for (const QString& l : store.leagues())
            if (it->second.count(l))
                picked << l;
    if (picked.isEmpty())
        return QStringLiteral("全部联赛");
    if (picked.size() == 1)
        return picked.first();
    return QStringLiteral("已选 ") + QString::number(picked.size()) + QStringLiteral(" 个联赛");
}

// ---------------------------------------------------------------- creation

HomePage::HomePage(Services& services, Me me, Session& session, Relay& relay, std::function<void()> onLogout,
                   std::function<void()> onRefresh, Options options, QWidget* parent)
    : QWidget(parent), services_(&services), store_(&services.store()), me_(std::move(me)), session_(&session),
      relay_(&relay), onLogout_(std::move(onLogout)), onRefresh_(std::move(onRefresh)), opts_(options)
{
    setObjectName(QStringLiteral("homePage"));
    build();
    start();
    refresh();
}

HomePage::~HomePage()
{
    dispose();
    // The engine goes with the page's login; the relay must not keep it.
    if (sim_)
        relay_->detachSim(sim_);
}

TbButton* HomePage::action(const QString& name) const
{
    for (TbButton* b : actions_)
        if (b->objectName() == name)
            return b;
    return nullptr;
}

void HomePage::build()
{
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);
    v->addWidget(buildTitle());
    v->addWidget(buildToolbar());
    v->addWidget(buildBoard(), 1);
    connect(&AppTheme::I(), &AppTheme::changed, this, [this] { update(); });
}

QWidget* HomePage::buildTitle()
{
    auto* title = new QWidget;
    auto* row = new QHBoxLayout(title);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    row->addWidget(new IconView(int(Icon::Chart), 18, [] { return Pal::onTitle(); }));
    auto* name = new PlainLabel(QStringLiteral("云帆观澜"), uiFont(14, QFont::Bold), [] { return Pal::onTitle(); });
    name->setElide(false);
    row->addWidget(name);
    login_ = new PlainLabel(me_.login, uiFont(12), [] { return Pal::onTitle(); });
    login_->setObjectName(QStringLiteral("login"));
    login_->setOpacity(0.85);
    login_->setElide(false);
    // In a narrow window the account and the status give way before the name and the buttons.
    login_->setCollapsible(true);
    row->addWidget(login_);
    status_ = new PlainLabel(store_->status(), uiFont(12), [] { return Pal::onTitle(); });
    status_->setObjectName(QStringLiteral("status"));
    status_->setOpacity(0.85);
    status_->setElide(false);
    status_->setCollapsible(true);
    row->addWidget(status_);

    QPointer<HomePage> self(this);
    auto tb = [&](const QString& label, const char* name, std::function<void()> tap) {
        auto* b = new TbButton(label, label, std::move(tap));
        b->setObjectName(QString::fromLatin1(name));
        actions_ << b;
        return b;
    };
    auto* refresh = new TbButton(Icon::Refresh, QStringLiteral("刷新（重新连接并拉取最新数据）"), [self] {
        if (self && self->onRefresh_)
            self->onRefresh_();
    });
    refresh->setObjectName(QStringLiteral("refresh"));
    actions_ << refresh;
    tb(QStringLiteral("联赛"), "leagues", [self] {
        if (self)
            self->openLeagues();
    });
    tb(QStringLiteral("公司"), "books", [self] {
        if (self)
            self->tagOverlay(showBooksDialog(self, *self->store_));
    });
    tb(QStringLiteral("推送"), "push", [self] {
        if (self)
            self->openPush();
    });
    lowPower_ = new TbButton(QStringLiteral("低配"), QStringLiteral("低配模式：降低界面绘制频率和装饰效果"), [self] {
        if (!self)
            return;
        self->store_->setLowPower(!self->store_->lowPower());
        self->touch();
    });
    lowPower_->setObjectName(QStringLiteral("lowPower"));
    actions_ << lowPower_;
    tb(QStringLiteral("账号"), "account", [self] {
        if (self)
            self->openAccount();
    });
    tb(QStringLiteral("退出"), "logout", [self] {
        if (self && self->onLogout_)
            self->onLogout_();
    });

    QList<QWidget*> acts;
    for (TbButton* b : actions_) {
        acts << b;
        if (b == refresh) {
            auto* gap = new QWidget;
            gap->setFixedWidth(4);
            acts << gap;
        }
    }
    auto* gap = new QWidget;
    gap->setFixedWidth(6);
    acts << gap;
    notices_ = new NoticeBar(session_, opts_.prefs);
    titleBar_ = new WinTitleBar(title, acts, notices_);
    return titleBar_;
}

QWidget* HomePage::buildToolbar()
{
    auto* shell = new CardShell(10, 12, 0.10, 3, 10);
    shell->setObjectName(QStringLiteral("toolbarCard"));
    auto* body = new QWidget;
    auto* v = new QVBoxLayout(body);
    v->setContentsMargins(12, 10, 12, 10);
    v->setSpacing(8);

    // First row: market, lines, format, league focus, the two filters, search.
    auto* first = new QWidget;
    auto* r1 = new FlowLayout(8, 6, first);
    market_ = new ChoiceBox(markets());
    market_->setObjectName(QStringLiteral("market"));
    lines_ = new ChoiceBox(lineCounts());
    lines_->setObjectName(QStringLiteral("lines"));
    fmt_ = new ChoiceBox(oddsFormats());
    fmt_->setObjectName(QStringLiteral("fmt"));
    pick_ = new PickButton;
    common_ = compactCheck(QStringLiteral("只看共有赛事"));
    common_->setObjectName(QStringLiteral("commonOnly"));
    favs_ = compactCheck(QStringLiteral("只看关注"));
    favs_->setObjectName(QStringLiteral("favsOnly"));
    search_ = new SearchField;
    for (QWidget* w : QList<QWidget*>{market_, lines_, fmt_, pick_, common_, favs_, search_})
        r1->addWidget(w);
    v->addWidget(first);
    v->addWidget(new Divider);

    connect(market_, &ChoiceBox::chosen, this, [this](const QString& k) {
        store_->editDisplay([&](DisplaySettings& d) { d.market = k; });
        touch();
    });
    connect(lines_, &ChoiceBox::chosen, this, [this](const QString& k) {
        store_->editDisplay([&](DisplaySettings& d) { d.numLines = k.toInt(); });
        touch();
    });
    connect(fmt_, &ChoiceBox::chosen, this, [this](const QString& k) {
        store_->editDisplay([&](DisplaySettings& d) { d.oddsFmt = k; });
        touch();
    });
    connect(pick_, &PickButton::clicked, this, &HomePage::openFocus);
    connect(common_, &QCheckBox::toggled, this, [this](bool on) {
        store_->editDisplay([&](DisplaySettings& d) { d.commonOnly = on; });
        touch();
    });
    connect(favs_, &QCheckBox::toggled, this, [this](bool on) {
        store_->editDisplay([&](DisplaySettings& d) { d.favsOnly = on; });
        touch();
    });
    connect(search_, &SearchField::edited, this, [this](const QString& t) {
        store_->editDisplay([&](DisplaySettings& d) { d.search = t; });
        touch();
    });

    // Second row: tabs, radar launchers, unhide, goal alerts.
    auto* second = new QWidget;
    auto* r2 = new FlowLayout(8, 6, second);
    tabs_ = new TabGroup;
    r2->addWidget(tabs_);
    connect(tabs_, &TabGroup::chosen, this, [this](const QString& key) {
        store_->editDisplay([&](DisplaySettings& d) { d.tab = key; });
        touch();
    });
    auto* caption = new PlainLabel(QStringLiteral("雷达"), uiFont(13, QFont::DemiBold), [] { return Pal::text2(); });
    caption->setElide(false);
    caption->setFixedHeight(30);
    r2->addWidget(caption);
    for (const auto& [kind, label] : radars()) {
        auto* pill = new Pill(label, kind == QLatin1String("sim"));
        pill->setObjectName(QStringLiteral("radar_") + kind);
        connect(pill, &Pill::clicked, this, [this, kind = kind] { openRadar(kind); });
        pills_ << pill;
        r2->addWidget(pill);
    }
    unhide_ = new Pill(QStringLiteral("取消隐藏(0)"), false, true);
    unhide_->setObjectName(QStringLiteral("unhide"));
    unhide_->hide();
    connect(unhide_, &Pill::clicked, this, [this] { store_->unhideAll(); });
    r2->addWidget(unhide_);

    auto* goal = new SoftPanel;
    goal->setObjectName(QStringLiteral("goalPanel"));
    auto* g = new QHBoxLayout(goal);
    g->setContentsMargins(10, 3, 8, 3);
    g->setSpacing(8);
    g->addWidget(new IconView(int(Icon::Bell), 16, [] { return Pal::accent(); }));
    goalCaption_ = new PlainLabel(QStringLiteral("进球提醒"), uiFont(13, QFont::DemiBold), [] { return Pal::text(); });
    goalCaption_->setElide(false);
    g->addWidget(goalCaption_);
    goalTip_ = compactCheck(QStringLiteral("进球提示"));
    goalTip_->setObjectName(QStringLiteral("goalTip"));
    goalSound_ = compactCheck(QStringLiteral("进球声音"));
    goalSound_->setObjectName(QStringLiteral("goalSound"));
    g->addWidget(goalTip_);
    g->addWidget(goalSound_);
    std::vector<std::pair<QString, QString>> sounds;
    sounds.reserve(kSoundNames.size());
    for (const SoundName& s : kSoundNames)
        sounds.emplace_back(QString::fromLatin1(s.id), QString::fromUtf8(s.label));
    sound_ = new ChoiceBox(sounds);
    sound_->setObjectName(QStringLiteral("goalSoundId"));
    sound_->setFixedHeight(30);
    g->addWidget(sound_);
    r2->addWidget(goal);
    connect(goalTip_, &QCheckBox::toggled, this, [this](bool on) {
        store_->editDisplay([&](DisplaySettings& d) { d.goalTip = on; });
        touch();
    });
    connect(goalSound_, &QCheckBox::toggled, this, [this](bool on) {
        store_->editDisplay([&](DisplaySettings& d) { d.goalSound = on; });
        touch();
    });
    connect(sound_, &ChoiceBox::chosen, this, [this](const QString& id) {
        store_->editDisplay([&](DisplaySettings& d) { d.goalSoundId = id; });
        touch();
        Sounds::play(id); // a preview; its outcome is not shown
    });
    v->addWidget(second);

    shell->setContent(body);
    shell->setMargins(10, 10, 10, 0);
    toolbar_ = shell;
    return shell;
}

QWidget* HomePage::buildBoard()
{
    QPointer<HomePage> self(this);
    auto onPrice = [self](const QString& m, const QString& mk, const QString& b) {
        if (!self)
            return;
        self->tagOverlay(showHistory(self, *self->session_, *self->store_, m, mk, b));
    };
    auto onTeam = [self](const QString& m, const QString& side, const QString& name) {
        if (!self)
            return;
        if (!self->disposed_)
            self->tagOverlay(showTeamHistory(self, *self->session_, m, side, name));
    };
    grid_ = new OddsGrid(store_, onPrice, onTeam);
    grid_->setObjectName(QStringLiteral("oddsGrid"));
    auto* shell = new CardShell(10, 12, 0.10, 3, 10);
    shell->setObjectName(QStringLiteral("boardFrame"));
    shell->setContent(grid_);
    boardFrame_ = shell;
    return shell;
}

// ---------------------------------------------------------------- start and end

void HomePage::start()
{
    // 1. The Store listener.
    connect(store_, &Store::changed, this, &HomePage::refresh);

    // 2-4. The simulator: the relay's reference, its load and the catch-up chain.
    sim_ = services_->sim();
    QPointer<HomePage> self(this);
    if (sim_) {
        relay_->setSim(sim_);
        sim_->load([self] {
            if (!self || !self->sim_)
                return;
            self->engineLoaded_ = true;
            auto waiting = std::move(self->afterLoad_);
            self->afterLoad_.clear();
            for (auto& fn : waiting)
                fn();
            if (!self || !self->sim_)
                return;
            // After the page has gone its session may go at any moment: nothing more is asked of it.
            if (self->disposed_)
                return;
            self->sim_->catchUp(*self->session_, [self](const QString& report) {
                if (!self || !self->sim_ || self->disposed_)
                    return;
                self->sim_->syncJc(*self->session_);
                if (!report.isEmpty() && !self->disposed_)
                    showSnack(self, report, 6000, 420);
            });
        });
    } else {
        engineLoaded_ = true;
    }

    // 5. The notifier; the dash pushes once its settings are in.
    notify_ = &services_->notifier(*session_);
    whenDone(notify_->load(), this, [self] {
        if (self && !self->disposed_)
            emit self->dashPushWanted(true);
    });

    // 6. The radar windows' push path, at once.
    relay_->onNotify = [self](const QString& title, const QString& text,
                              std::function<void(std::optional<QString>)> done) {
        if (!self || self->disposed_) {
            done(std::nullopt);
            return;
        }
        self->radarNotify(title, text, std::move(done));
    };

    // 7. Bets and voids of plans that ask for a push.
    if (sim_) {
        sim_->onBet = [self](const NotifyBet& bet) {
            if (self && self->notify_)
                self->notify_->sendBet(bet, *self->store_);
        };
        sim_->onVoid = [self](const NotifyBet& bet) {
            if (self && self->notify_)
                self->notify_->sendVoid(bet, *self->store_);
        };
    }

    // 8 comes after the first frame (afterFirstFrame). 9. The timers.
    meTimer_ = new QTimer(this);
    meTimer_->setInterval(periods().meMs);
    connect(meTimer_, &QTimer::timeout, this, &HomePage::refreshMe);
    jcTimer_ = new QTimer(this);
    jcTimer_->setInterval(periods().jcMs);
    connect(jcTimer_, &QTimer::timeout, this, [this] {
        if (sim_)
            sim_->syncJc(*session_);
    });
    tick_ = new QTimer(this);
    tick_->setTimerType(Qt::PreciseTimer); // keeps its phase against the store's tick
    tick_->setInterval(periods().tickMs);
    connect(tick_, &QTimer::timeout, this, &HomePage::heartbeat);
    meTimer_->start();
    jcTimer_->start();
    tick_->start();
    // The heartbeat and the store's tick (board rows and paint) each take a good part of a frame.
    store_->tickApartFrom(tick_->interval());
}

void HomePage::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), Pal::bg());
    if (!firstFrame_) {
        firstFrame_ = true;
        QTimer::singleShot(0, this, &HomePage::afterFirstFrame);
    }
}

void HomePage::showEvent(QShowEvent* e)
{
    QWidget::showEvent(e);
    if (!disposed_ && !sizedWindow_) {
        sizedWindow_ = window();
        windowMin_ = sizedWindow_->minimumSize();
        sizedWindow_->setMinimumSize(windowMin_.expandedTo(kMinWindow));
    }
    // Offscreen and hidden windows may never paint; the frame counts once the page is shown.
    if (!firstFrame_) {
        firstFrame_ = true;
        QTimer::singleShot(0, this, &HomePage::afterFirstFrame);
    }
}

void HomePage::afterFirstFrame()
{
    if (disposed_ || goal_)
        return;
    goal_ = &services_->goalAlert();
    GoalCardLayer::attach(*goal_, this);
    emit goalsAttached();
}

void HomePage::heartbeat()
{
    if (disposed_)
        return;
    if (sim_)
        sim_->tick();
    if (relay_->hub)
        relay_->hub->tickDashNotifications();
    refresh();
}

void HomePage::dispose()
{
    if (disposed_)
        return;
    disposed_ = true;
    // 1. No more Store notifications.
    disconnect(store_, &Store::changed, this, &HomePage::refresh);
    // 2. Timers.
    for (QTimer* t : {tick_, meTimer_, jcTimer_})
        if (t)
            t->stop();
    // 3. The relay's push path; requests still waiting are answered as not ready.
    relay_->onNotify = nullptr;
    auto calls = std::move(notifyCalls_);
    notifyCalls_.clear();
    for (auto& call : calls)
        if (*call) {
            auto done = std::move(*call);
            *call = nullptr;
            done(std::nullopt);
        }
    // 4. The dash pushes.
    emit dashPushWanted(false);
    // 5. The simulator's data, written now.
    if (sim_) {
        try {
            sim_->flush();
        } catch (...) {
            // The engine keeps its own log of save errors.
        }
    }
    // The notices ticker stops with the page; it must not reach the session again.
    notices_->stop();
    // 6. Goal alerts and their cards.
    if (goal_) {
        goal_->dispose();
        GoalCardLayer::detach(*goal_);
    }
    // The login page that follows may be smaller again.
    if (sizedWindow_)
        sizedWindow_->setMinimumSize(windowMin_);
    sizedWindow_ = nullptr;
    // Dialogs over the page that hold the session go with it.
    for (ModalOverlay* o : ModalOverlay::openOn(overlayHost(this)))
        if (o->property("homePage").value<QObject*>() == this)
            o->close();
}

void HomePage::releaseLater()
{
    dispose();
    hide();
    deleteLater();
}

// ---------------------------------------------------------------- refresh

void HomePage::refresh()
{
    if (disposed_)
        return;
    Store& s = *store_;
    login_->setText(me_.login);
    status_->setText(s.status());
    lowPower_->setLabel(s.lowPower() ? QStringLiteral("低配：开") : QStringLiteral("低配"));
    market_->setValue(s.display().market);
    lines_->setValue(QString::number(s.display().numLines));
    fmt_->setValue(s.display().oddsFmt);
    pick_->setLabel(focusLabel(s));
    auto check = [](QCheckBox* box, bool on) {
        if (box->isChecked() == on)
            return;
        const QSignalBlocker block(box);
        box->setChecked(on);
    };
    check(common_, s.display().commonOnly);
    check(favs_, s.display().favsOnly);
    search_->showValue(s.display().search);
    tabs_->setCurrent(s.display().tab);
    const int hidden = int(s.display().hiddenL.size() + s.display().hiddenM.size());
    if (hidden > 0)
        unhide_->setText(QStringLiteral("取消隐藏(") + QString::number(hidden) + QStringLiteral(")"));
    if (unhide_->isVisibleTo(this) != (hidden > 0))
        unhide_->setVisible(hidden > 0);
    goalCaption_->setText(s.display().favsOnly ? QStringLiteral("进球提醒（仅关注）") : QStringLiteral("进球提醒"));
    check(goalTip_, s.display().goalTip);
    check(goalSound_, s.display().goalSound);
    sound_->setValue(Sounds::isKnown(s.display().goalSoundId) ? s.display().goalSoundId : QStringLiteral("whistle1"));
    setLowPowerLook(s.lowPower());
}

void HomePage::setLowPowerLook(bool low)
{
    if (lowLook_ == low)
        return;
    lowLook_ = low;
    static_cast<CardShell*>(toolbar_)->setLowPower(low);
    static_cast<CardShell*>(boardFrame_)->setLowPower(low);
}

void HomePage::touch() { store_->touch(); }

// ---------------------------------------------------------------- actions

void HomePage::whenEngineLoaded(std::function<void()> fn)
{
    if (engineLoaded_)
        fn();
    else
        afterLoad_.push_back(std::move(fn));
}

void HomePage::openRadar(const QString& kind)
{
    QPointer<HomePage> self(this);
    auto go = [self, kind] {
        if (!self || self->disposed_)
            return;
        self->relay_->openTool(kind, [self](bool ok) {
            if (!ok && self && !self->disposed_)
                showSnack(self, QStringLiteral("打不开雷达窗口"), 2000, 260);
        });
    };
    // The strategy window starts only once the simulator has loaded.
    if (kind == QLatin1String("sim"))
        whenEngineLoaded(go);
    else
        go();
}

void HomePage::tagOverlay(ModalOverlay* overlay)
{
    // Closed with the page: what it holds (the session) goes at logout.
    if (overlay)
        overlay->setProperty("homePage", QVariant::fromValue<QObject*>(this));
}

void HomePage::openLeagues()
{
    if (ModalOverlay* o = showLeagueDialog(this, *store_, LeagueDialog::Kind::Shown))
        o->setProperty("homePage", QVariant::fromValue<QObject*>(this));
}

void HomePage::openFocus()
{
    if (ModalOverlay* o = showLeagueDialog(this, *store_, LeagueDialog::Kind::Focus))
        o->setProperty("homePage", QVariant::fromValue<QObject*>(this));
}

void HomePage::openAccount()
{
    QPointer<HomePage> self(this);
    ModalOverlay* o = showAccountDialog(this, *session_, me_, [self] {
        // A new password unlocks the research data again.
        if (self && !self->disposed_ && self->sim_)
            self->sim_->reattachResearch(*self->session_);
    });
    if (o)
        o->setProperty("homePage", QVariant::fromValue<QObject*>(this));
}

void HomePage::openPush()
{
    if (ModalOverlay* o = showNotifySettings(this, *notify_))
        o->setProperty("homePage", QVariant::fromValue<QObject*>(this));
}

void HomePage::refreshMe()
{
    QPointer<HomePage> self(this);
    session_->me(
        [self](std::optional<Me> me) {
            if (!self || self->disposed_ || !me)
                return;
            self->me_ = *me;
            self->refresh();
        },
        this);
}

void HomePage::radarNotify(const QString& title, const QString& text, std::function<void(std::optional<QString>)> done)
{
    if (!notify_->cfg.any()) {
        done(QStringLiteral("请先在主窗口“推送”中设置 Telegram 或邮箱"));
        return;
    }
    auto call = std::make_shared<std::function<void(std::optional<QString>)>>(std::move(done));
    notifyCalls_.push_back(call);
    QPointer<HomePage> self(this);
    whenDone(notify_->postWithRetry(title, text), this, [self, call](const QString& result) {
        if (!*call)
            return;
        auto d = std::move(*call);
        *call = nullptr;
        if (self)
            std::erase(self->notifyCalls_, call);
        d(result);
    });
}

void HomePage::dashHit(const NotifyDash& hit)
{
    QPointer<HomePage> self(this);
    whenDone(notify_->sendDash(hit, *store_), this, [self] {
        if (!self || self->disposed_ || self->notify_->lastError.isEmpty())
            return;
        showSnack(self, QStringLiteral("打水雷达推送失败：") + self->notify_->lastError, 8000);
    });
}
