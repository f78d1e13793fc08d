/*
 * Shows one radar as a title bar, a sideways scrolling control bar, two notices and a table. The
 * controls write to the RadarSource and save, while refresh() runs on the source's change signal,
 * reads the settings back into the controls and gives the table new content. Settings are edited
 * in a separate process when the source has a relay base, otherwise in a dialog here;
 * settingsOpen_ stays set for that whole time and settingsDone() ends it. Starting processes,
 * opening dialogs and copying text go through hooks, so they can be replaced.
 */
#include "radar/ui/radar_center.h"

#include "core/relay_client.h"
#include "core/ui/chrome.h"
#include "core/ui/theme.h"
#include "core/ui/widgets.h"
#include "platform/process.h"
#include "platform/win_ctl.h"
#include "radar/radar_message.h"
#include "radar/radar_settings.h"
#include "radar/ui/radar_column_table.h"
#include "radar/ui/radar_settings_dialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>


namespace {

// A strip in the theme's third surface colour, read at every paint.
class Surface3 : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.fillRect(rect(), Pal::surface3());
    }
};

// Pairs of stored scope key and label, in the order of the combo box. The first entry is also what
// refresh() selects when the stored key is unknown.
const std::vector<std::pair<QString, QString>>& scopes()
{
    static const std::vector<std::pair<QString, QString>> s = {
        {QStringLiteral("full"), QStringLiteral("全场（让球+大小球）")},
        {QStringLiteral("half"), QStringLiteral("半场（让球+大小球）")},
        {QStringLiteral("ah"), QStringLiteral("全场让球")},
        {QStringLiteral("ou"), QStringLiteral("全场大小球")},
        {QStringLiteral("ah_ht"), QStringLiteral("半场让球")},
        {QStringLiteral("ou_ht"), QStringLiteral("半场大小球")},
    };
    return s;
}

QString titleOf(const QString& type)
{
    for (const auto& [t, name] : RadarMessage::radarNames())
        if (t == type)
            return name;
    return {};
}

QPushButton* barButton(const QString& text, QWidget* parent)
{
    auto* b = new QPushButton(text, parent);
    b->setFont(uiFont(13));
    b->setCursor(Qt::PointingHandCursor);
    // Keeps Enter from pressing the button when it sits inside a QDialog.
    b->setAutoDefault(false);
    return b;
}

QCheckBox* barCheck(const QString& text, QWidget* parent)
{
    auto* c = new QCheckBox(text, parent);
    c->setFont(uiFont(13));
    return c;
}

} // namespace

// Returns one shared set by mutable reference. The constructor initialises its hooks from it, so
// replacements meant for a new RadarCenter have to be in place before it is built.
RadarCenter::Hooks& RadarCenter::defaultHooks()
{
    static Hooks h = [] {
        Hooks d;
        d.startSettings = [](const QStringList& args) {
            return Process::startDetached(QCoreApplication::applicationFilePath(), args,
                                          QProcessEnvironment::systemEnvironment());
        };
        d.processAlive = [](qint64 pid) { return Process::alive(pid); };
        d.focusProcess = [](qint64 pid) { WinCtl::focusProcess(pid); };
        // A dialog's save that the main window refuses or never answers shows like the bar's.
        auto watchSave = [](QWidget* context, RadarSource src, RadarSettingsDialog* dialog) {
            // The answer to a save can arrive after the view is gone, so the callbacks hold a
            // QPointer and test it before showing anything.
            QPointer<QWidget> view(context);
            QObject::connect(dialog, &RadarSettingsDialog::saved, context, [view, src] {
                // Without a relay base there is no answer from a main window to wait for.
                if (!src.relayBase())
                    return;
                src.pendingSave().onFailed(view.data(), [view](const std::exception& e) {
                    if (view && view->isVisible())
                        showSnack(view, QString::fromUtf8(e.what()), 4000);
                });
            });
        };
        d.settingsDialog = [watchSave](QWidget* context, RadarSource src, const QString& type,
                                       std::function<void()> closed) {
            RadarSettingsDialog* dialog = showRadarSettings(context, src, type);
            // closed() must run even when no dialog opened. It is what clears settingsOpen_, and
            // without it the settings button would do nothing from then on.
            if (!dialog) {
                closed();
                return;
            }
            watchSave(context, src, dialog);
            QObject::connect(dialog, &RadarSettingsDialog::closed, dialog, std::move(closed));
        };
        d.leagues = [watchSave](QWidget* context, RadarSource src, const QString& type) {
            // No closed callback is needed here, as openLeagues() keeps no open flag.
            if (RadarSettingsDialog* dialog = showRadarLeagues(context, src, type))
                watchSave(context, src, dialog);
        };
        return d;
    }();
    return h;
}

RadarCenter::RadarCenter(RadarSource src, const QString& type, RelayClient* relay, QWidget* parent)
    : QWidget(parent), hooks(defaultHooks()), src_(src), type_(type), relay_(relay)
{
    setObjectName(QStringLiteral("radar-center-") + type);
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    col->addWidget(new WinAppBar(titleOf(type), nullptr, this));

    // The bar scrolls sideways when the window is narrow.
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidgetResizable(true);
    barRow_ = new Surface3(scroll);
    barRow_->setObjectName(QStringLiteral("radar-bar"));
    auto* row = new QHBoxLayout(barRow_);
    row->setContentsMargins(8, 4, 8, 4);
    row->setSpacing(0);
    // Each type gets one of two bars, so the controls of the other are never created. refresh()
    // tests the pointers for that reason.
    if (type == u"hist")
        buildHistBar(row);
    else
        buildScannerBar(row);
    row->addStretch(1);
    scroll->setWidget(barRow_);
    // The height is taken from the filled bar, so this must stay after the controls have been
    // added.
    scroll->setFixedHeight(barRow_->sizeHint().height());
    col->addWidget(scroll);

    // The notices sit in boxes of their own margins.
    auto notice = [this, col](const char* text, int vertical) {
        // The box carries the margins and is what gets hidden; hiding just the label would leave
        // an empty strip. The caller receives the label, and refresh() reaches the box through
        // parentWidget().
        auto* box = new QWidget(this);
        auto* l = new QHBoxLayout(box);
        l->setContentsMargins(14, vertical, 14, vertical);
        auto* label = new PlainLabel(
            QString::fromUtf8(text), uiFont(13), [] { return Pal::text2(); }, box);
        l->addWidget(label);
        box->hide();
        col->addWidget(box);
        return label;
    };
    offNotice_ = notice(RadarTables::kOffNotice, 14);
    rulesNotice_ = notice(RadarTables::kRulesNotice, 0);

    table_ = new RadarColumnTable(type, type != u"hist", this);
    col->addWidget(table_, 1);

    src_.onChanged(this, [this] { refresh(); });
    // The bar reads its colour while painting, so a repaint is enough and the table content need
    // not be rebuilt.
    connect(&AppTheme::I(), &AppTheme::changed, this, [this] {
        barRow_->update();
        table_->viewport()->update();
    });
    refresh();
}

RadarCenter::~RadarCenter() = default;

void RadarCenter::buildScannerBar(QHBoxLayout* row)
{
    onBox_ = barCheck(QStringLiteral("启用"), barRow_);
    connect(onBox_, &QCheckBox::toggled, this, &RadarCenter::setOn);
    row->addWidget(onBox_);
    row->addSpacing(12);
    soundBox_ = barCheck(QStringLiteral("声音"), barRow_);
    connect(soundBox_, &QCheckBox::toggled, this, &RadarCenter::setSound);
    row->addWidget(soundBox_);
    row->addSpacing(16);
    settingsButton_ = barButton(QStringLiteral("设置"), barRow_);
    connect(settingsButton_, &QPushButton::clicked, this, &RadarCenter::openSettings);
    row->addWidget(settingsButton_);
    row->addSpacing(8);
    leaguesButton_ = barButton(QStringLiteral("提示联赛（全部）"), barRow_);
    connect(leaguesButton_, &QPushButton::clicked, this, &RadarCenter::openLeagues);
    row->addWidget(leaguesButton_);
    row->addSpacing(8);
    historyButton_ = barButton(QStringLiteral("24 小时历史"), barRow_);
    // The button works both ways: it flips showHistory_, and the refresh that follows changes its
    // text to match.
    connect(historyButton_, &QPushButton::clicked, this, [this] { setShowHistory(!showHistory_); });
    row->addWidget(historyButton_);
    row->addSpacing(8);
    clearButton_ = barButton(QStringLiteral("清空历史"), barRow_);
    connect(clearButton_, &QPushButton::clicked, this, [this] { confirmClear(type_); });
    row->addWidget(clearButton_);
    if (type_ == u"dash") {
        row->addSpacing(8);
        mixedBox_ = barCheck(QStringLiteral("所有网混合不打对头单"), barRow_);
        connect(mixedBox_, &QCheckBox::toggled, this, &RadarCenter::setMixedNoHead);
        row->addWidget(mixedBox_);
    }
    row->addSpacing(8);
    errorLabel_ = new PlainLabel(
        {}, uiFont(12), [] { return Pal::warnFg(); }, barRow_);
    errorLabel_->setFixedWidth(260);
    errorLabel_->hide();
    row->addWidget(errorLabel_);
}

void RadarCenter::buildHistBar(QHBoxLayout* row)
{
    scopeBox_ = new QComboBox(barRow_);
    scopeBox_->setFont(uiFont(13));
    for (const auto& [key, label] : scopes())
        scopeBox_->addItem(label, key);
    // activated fires for a choice by the user and not for setCurrentIndex(), so selecting the
    // stored scope in refresh() does not save it again.
    connect(scopeBox_, &QComboBox::activated, this,
            [this](int index) { setHistScope(scopeBox_->itemData(index).toString()); });
    row->addWidget(scopeBox_);
    row->addSpacing(12);
    searchBox_ = new QLineEdit(barRow_);
    searchBox_->setProperty(kCompactField, true);
    searchBox_->setFont(uiFont(13));
    searchBox_->setFixedSize(220, 30);
    searchBox_->setPlaceholderText(QStringLiteral("搜索球队/联赛/公司"));
    searchBox_->setClearButtonEnabled(false);
    // textEdited likewise reports typing only, not text set from code.
    connect(searchBox_, &QLineEdit::textEdited, this, &RadarCenter::setHistQuery);
    row->addWidget(searchBox_);
    row->addSpacing(12);
    clearButton_ = barButton(QStringLiteral("清空"), barRow_);
    connect(clearButton_, &QPushButton::clicked, this, [this] { confirmClear(QStringLiteral("hist")); });
    row->addWidget(clearButton_);
    row->addSpacing(12);
    row->addWidget(new PlainLabel(
        QStringLiteral("记录本次运行中收到的全部赔率和盘口变化"), uiFont(12), [] { return Pal::text3(); }, barRow_));
}

// Picks the table builder by type. Types without a branch of their own end at mis, which is
// therefore the one builder that is also given the type.
RadarTableDef RadarCenter::tableDef() const
{
    // The copy callback is handed on with the table definition and may be called later, so it
    // holds a guarded pointer to this widget.
    QPointer<const RadarCenter> self(this);
    RadarTableInput in{src_, showHistory_, [self](const QString& text) {
                           if (self && self->hooks.copyText)
                               self->hooks.copyText(const_cast<RadarCenter*>(self.data()), text);
                       }};
    if (type_ == u"water")
        return RadarTables::water(in);
    if (type_ == u"line")
        return RadarTables::line(in);
    if (type_ == u"hist")
        return RadarTables::hist(in, histQuery_);
    if (type_ == u"eu")
        return RadarTables::eu(in);
    if (type_ == u"dash")
        return RadarTables::dash(in);
    return RadarTables::mis(in, type_);
}

// Brings the whole window in line with the source. Button texts are set only when they differ,
// while the table content is replaced on each call.
void RadarCenter::refresh()
{
    const RadarTypeSettings& s = src_.typedSettings(type_);
    if (onBox_) {
        // The check boxes are connected to toggled, which setChecked() also emits. Unblocked, a
        // refresh would call setOn() and setSound(), which write and save the setting, and
        // setOn(false) would also clear the live hits.
        const QSignalBlocker b1(onBox_), b2(soundBox_);
        onBox_->setChecked(s.on);
        soundBox_->setChecked(s.sound);
    }
    if (mixedBox_) {
        const QSignalBlocker b(mixedBox_);
        mixedBox_->setChecked(s.mixedNoHead);
    }
    if (leaguesButton_) {
        // With leagueOnly set and 5 in leaguesListed the button reads "提示联赛（5）"; otherwise it says
        // all leagues.
        QString label = QStringLiteral("提示联赛（全部）");
        if (s.leagueOnly)
            label = QStringLiteral("提示联赛（%1）").arg(s.leaguesListed);
        if (leaguesButton_->text() != label)
            leaguesButton_->setText(label);
    }
    if (historyButton_) {
        const QString label = showHistory_ ? QStringLiteral("返回实时") : QStringLiteral("24 小时历史");
        if (historyButton_->text() != label)
            historyButton_->setText(label);
    }
    if (errorLabel_) {
        const std::optional<QString> e = src_.error();
        errorLabel_->setText(e.value_or(QString()));
        errorLabel_->setVisible(e.has_value() && !e->isEmpty());
    }
    if (scopeBox_) {
        // findData() gives -1 for a scope not in the list, and the combo box then shows index 0,
        // "full".
        const int at = scopeBox_->findData(s.scope);
        const QSignalBlocker b(scopeBox_);
        scopeBox_->setCurrentIndex(at < 0 ? 0 : at);
    }
    RadarTableDef t = tableDef();
    offNotice_->parentWidget()->setVisible(t.offNotice);
    rulesNotice_->parentWidget()->setVisible(t.rulesNotice);
    // Moves the parts out of t, so the notice flags have to be read before this call.
    table_->setContent(std::move(t.headers), std::move(t.widths), t.rowCount, std::move(t.build), std::move(t.onTap));
    ++builds_;
    emit rebuilt();
}

void RadarCenter::setShowHistory(bool on)
{
    showHistory_ = on;
    refresh();
}

// Stores the settings of one type. The failure handler is attached after saveCfg(), so that
// pendingSave() refers to the save just started.
void RadarCenter::save(const QString& type)
{
    src_.saveCfg(type);
    if (!src_.relayBase())
        return;
    // A save the main window refused or never answered is shown with its text.
    QPointer<RadarCenter> self(this);
    src_.pendingSave().onFailed(this, [self](const std::exception& e) {
        if (self && self->isVisible())
            showSnack(self, QString::fromUtf8(e.what()), 4000);
    });
}

void RadarCenter::setOn(bool on)
{
    // The setting changes before the hits are cleared, so a refresh caused by the clearing already
    // sees the radar as off.
    src_.setSetting(type_, RadarKeys::kOn, on);
    if (!on)
        src_.clearAll(type_); // the live hits go at once
    save(type_);
}

void RadarCenter::setSound(bool on)
{
    src_.setSetting(type_, RadarKeys::kSnd, on);
    save(type_);
}

void RadarCenter::setMixedNoHead(bool on)
{
    src_.setSetting(QStringLiteral("dash"), RadarKeys::kMixedNoHead, on);
    save(QStringLiteral("dash"));
}

void RadarCenter::setHistScope(const QString& scope)
{
    src_.setSetting(QStringLiteral("hist"), RadarKeys::kScope, JsonUtil::toStd(scope));
    save(QStringLiteral("hist"));
}

void RadarCenter::setHistQuery(const QString& text)
{
    // The search text stays in this widget and is not saved; the refresh passes it to the hist
    // table.
    histQuery_ = text;
    refresh();
}

void RadarCenter::openLeagues()
{
    if (hooks.leagues)
        hooks.leagues(this, src_, type_);
}

// ---------------------------------------------------------------- clear

void RadarCenter::confirmClear(const QString& type)
{
    // Asks before clearing. The dialog stays open while other events run, so the clearing itself
    // happens in the handler of the yes button.
    const QString name = RadarMessage::radarName(type);
    const QString object =
        type == u"hist" ? QStringLiteral("赔率历史的显示记录") : name + QStringLiteral("的本地历史记录");
    auto* card = new DialogCard;
    card->setObjectName(QStringLiteral("radar-clear-dialog"));
    card->setFixedWidth(380);
    auto* v = new QVBoxLayout(card);
    v->setContentsMargins(20, 18, 20, 14);
    v->setSpacing(10);
    auto* title = new PlainLabel(
        QStringLiteral("清空") + name + QStringLiteral("？"), uiFont(16, 700), [] { return Pal::text(); }, card);
    title->setObjectName(QStringLiteral("title"));
    v->addWidget(title);
    QLabel* content = plainTextLabel(
        QStringLiteral("将清空") + object + QStringLiteral("。\n只影响这个雷达，其他雷达和行情数据不受影响。"),
        uiFont(13), [] { return Pal::text2(); }, card);
    content->setObjectName(QStringLiteral("content"));
    v->addWidget(content);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* no = barButton(QStringLiteral("取消"), card);
    auto* yes = barButton(QStringLiteral("确定清空"), card);
    yes->setObjectName(QStringLiteral("yes"));
    no->setObjectName(QStringLiteral("no"));
    buttons->addWidget(no);
    buttons->addSpacing(8);
    buttons->addWidget(yes);
    v->addLayout(buttons);
    ModalOverlay* overlay = ModalOverlay::open(this, card);
    // Without an overlay there are no buttons to connect, and nothing is cleared.
    if (!overlay)
        return;
    connect(no, &QPushButton::clicked, overlay, &ModalOverlay::close);
    QPointer<RadarCenter> self(this);
    // The type is captured by value because the caller's string may be gone by the time of the
    // click. The overlay closes first, then the window is checked for still existing.
    connect(yes, &QPushButton::clicked, overlay, [self, overlay, type] {
        overlay->close();
        if (!self)
            return;
        // hist goes through clearAll(), the call setOn() uses to drop live hits. The other radars
        // use clearHistory() instead, as the dialog promises to clear only their history.
        if (type == u"hist")
            self->src_.clearAll(QStringLiteral("hist"));
        else
            self->src_.clearHistory(type);
    });
}

// ---------------------------------------------------------------- settings

void RadarCenter::openSettings()
{
    // A second press while settings are open starts nothing new. It brings the settings process
    // forward if there is one; with the dialog in this window there is no process id and the press
    // is ignored.
    if (settingsOpen_) {
        if (settingsPid_ && hooks.focusProcess)
            hooks.focusProcess(*settingsPid_);
        return;
    }
    // Set before either route starts, because the fallback can reach settingsDone() within the
    // same call. Setting it afterwards would leave it on with nothing open.
    settingsOpen_ = true;
    if (src_.relayBase())
        startSettingsProcess();
    else
        settingsDialogFallback(false);
}

void RadarCenter::startSettingsProcess()
{
    // A base with port 8123 gives "--relay=8123". One that names no port gives 0.
    const int port = QUrl(*src_.relayBase()).port(0);
    const QStringList args = {QStringLiteral("--settings=") + type_,
                              QStringLiteral("--relay=") + QString::number(port)};
    // A missing hook and a failed start both leave this empty, and the dialog in this window takes
    // over.
    settingsPid_ = hooks.startSettings ? hooks.startSettings(args) : std::nullopt;
    if (!settingsPid_) {
        settingsDialogFallback(true);
        return;
    }
    // Started detached so that it outlives this window; its end is noticed by polling its id.
    settingsWatch_ = new QTimer(this);
    settingsWatch_->setInterval(kSettingsPollMs);
    connect(settingsWatch_, &QTimer::timeout, this, [this] {
        // Only a result of false counts as the end of the process. Anything else waits for the
        // next tick.
        if (!settingsPid_ || !hooks.processAlive || hooks.processAlive(*settingsPid_) != false)
            return;
        // The timer is stopped at once but deleted later, since this code runs inside its own
        // timeout signal.
        settingsWatch_->stop();
        settingsWatch_->deleteLater();
        settingsWatch_ = nullptr;
        settingsProcessEnded();
    });
    settingsWatch_->start();
}

// The other process has edited the settings, so they are fetched over the relay before the session
// is closed. settingsOpen_ stays set until the answer arrives, which keeps a press in between from
// starting a second process.
void RadarCenter::settingsProcessEnded()
{
    if (!relay_) {
        settingsDialogFallback(true);
        return;
    }
    const Session::QueryItems q{{QStringLiteral("tool"), type_}};
    relay_->get(
        QStringLiteral("/cfg"), q, kCfgTimeoutMs,
        [this](const RelayAnswer& a) {
            // Status 0 opens the local dialog, so the user can still edit the settings.
            if (a.status == 0) { // no answer at all
                settingsDialogFallback(true);
                return;
            }
            // Another status or an unusable body changes nothing.
            if (a.ok()) {
                if (auto j = JsonUtil::strictObject(a.body))
                    src_.applyRemoteSettings(type_, *j);
            }
            settingsDone();
        },
        this);
}

// Opens the settings dialog in this window. Each path out of here has to end in settingsDone(),
// directly or through the dialog's closed callback, or the button stays blocked.
void RadarCenter::settingsDialogFallback(bool snack)
{
    // Forgets the process first, so a press while the dialog is open does not try to focus it.
    settingsPid_.reset();
    // A hidden window gets neither message nor dialog, and the session simply ends.
    if (!isVisible()) {
        settingsDone();
        return;
    }
    if (snack)
        showSnack(this, QString::fromUtf8(kSettingsFallback), 4000);
    if (!hooks.settingsDialog) {
        settingsDone();
        return;
    }
    // The dialog may report its closing after this widget is gone, so the callback tests the
    // pointer first.
    QPointer<RadarCenter> self(this);
    hooks.settingsDialog(this, src_, type_, [self] {
        if (self)
            self->settingsDone();
    });
}

// Common end of both routes. Clearing the flag lets openSettings() start again.
void RadarCenter::settingsDone()
{
    settingsOpen_ = false;
    settingsPid_.reset();
}
