/*
 * Draws the local research tab from one JSON state document and turns clicks into command objects
 * for a link, which leads either to the engine in this process or to a relay. The build functions
 * create the widgets; load fetches the state on a timer and redraw pushes it into them, so
 * handlers change a choice or send a command and leave the drawing to redraw. command counts open
 * requests in busy_, which greys out buttons, and loads the state again after the answer. Choices
 * for custom research live in the tab and reach the engine when startCustom sends them.
 */
#include "ai/ui/ai_tab.h"

#include "ai/rule.h"
#include "core/numfmt.h"
#include "core/store.h"
#include "core/ui/controls.h"
#include "core/ui/dialog_parts.h"
#include "core/ui/icons.h"
#include "core/ui/theme.h"
#include "core/ui/widgets.h"
#include "sim/engine.h"
#include "sim/indicators.h"
#include "sim/research_hooks.h"
#include "sim/sim_fmt.h"

#include <QCheckBox>
#include <QDateTime>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QTimer>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <map>

namespace {

// ---------------------------------------------------------------- colours (read at paint time)

QColor green() { return Pal::dark() ? QColor(0x66, 0xBB, 0x6A) : QColor(0x2E, 0x7D, 0x32); }
QColor orange() { return Pal::dark() ? QColor(0xFF, 0xB7, 0x4D) : QColor(0xEF, 0x6C, 0x00); }
QColor deepOrange() { return Pal::dark() ? QColor(0xFF, 0x8A, 0x65) : QColor(0xD8, 0x43, 0x15); }
QColor red() { return Pal::dark() ? QColor(0xEF, 0x6B, 0x6B) : QColor(0xD2, 0x3B, 0x3B); }

QColor tint(const QColor& c, double alpha)
{
    QColor t = c;
    t.setAlphaF(alpha);
    return t;
}

// ---------------------------------------------------------------- lenient reads of the state map

const Json& member(const Json& m, const char* key)
{
    // A missing key, or a state that is not an object, yields this shared null, so readers need no
    // checks of their own. It is static because the function returns a reference; a found value
    // lies inside m and is valid while m is unchanged.
    static const Json none;
    if (!m.is_object())
        return none;
    const auto it = m.find(key);
    return it == m.end() ? none : *it;
}

using JsonField::isTrue;

std::optional<double> numAt(const Json& m, const char* key)
{
    const Json& v = member(m, key);
    if (!v.is_number())
        return std::nullopt;
    return v.get<double>();
}

// A count as the user reads it: whole numbers without decimals.
QString numText(double d)
{
    // Below 1e15 a double holds whole numbers exactly and fits qint64, so 1200.0 reads "1200"
    // while 2.5 goes to fnum with two decimals. NaN and infinity take that path too, as casting
    // them is undefined.
    if (std::isfinite(d) && std::abs(d) < 1e15 && d == std::floor(d))
        return QString::number(qint64(d));
    return fnum(d, 2);
}

QString numTextAt(const Json& m, const char* key) { return numText(numAt(m, key).value_or(0)); }

QString textAt(const Json& m, const char* key)
{
    // Strings are taken as they are and numbers go through numText; other types, null included,
    // give an empty text, which the draw functions treat as nothing to show.
    const Json& v = member(m, key);
    if (v.is_string())
        return JsonUtil::toQ(v.get<std::string>());
    if (v.is_number())
        return numText(v.get<double>());
    return {};
}

QStringList textsAt(const Json& m, const char* key)
{
    QStringList out;
    const Json& v = member(m, key);
    if (v.is_array())
        for (const Json& e : v)
            out << JsonUtil::textOfQ(e);
    return out;
}

// The clamp runs on doubles before the cast, because converting a double outside the int range is
// undefined: 1e12 with limits 5 and 90 gives 90.
int clampInt(double v, int lo, int hi) { return int(std::clamp(v, double(lo), double(hi))); }

// One of the offered values, else the first (the "all" or "forever" entry).
QString offered(std::optional<double> v, std::initializer_list<int> values)
{
    // The comparison is exact, so the selector gets an entry it really has: with 0, 7, 30, 90 and
    // 180 on offer, 30 gives "30" and 45 gives "0". The list must not be empty, since the fallback
    // reads its first value.
    if (v)
        for (int x : values)
            if (*v == x)
                return QString::number(x);
    return QString::number(*values.begin());
}

Json listJson(const QStringList& l)
{
    Json a = Json::array();
    for (const QString& s : l)
        a.push_back(JsonUtil::toStd(s));
    return a;
}

Json cmdOf(const char* name)
{
    Json c = Json::object();
    c["cmd"] = name;
    return c;
}

// ---------------------------------------------------------------- small views

QLabel* wrapText(const QString& text, double px, const std::function<QColor()>& color, QWidget* parent)
{
    QLabel* l = plainTextLabel(text, uiFont(px), color, parent);
    l->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    return l;
}

PlainLabel* lineText(const QString& text, double px, std::function<QColor()> color, QWidget* parent,
                     int weight = QFont::Normal)
{
    return new PlainLabel(text, uiFont(px, weight), std::move(color), parent);
}

// The look is either Qt's own flat property or the name of a dynamic property such as outlined,
// which style sheet selectors match with ="true". Without a look the button keeps the default
// style.
QPushButton* pushButton(const QString& text, const char* name, QWidget* parent, const char* look = nullptr)
{
    auto* b = new QPushButton(text, parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setFont(uiFont(12.5));
    b->setCursor(Qt::PointingHandCursor);
    if (look && QByteArray(look) == "flat")
        b->setFlat(true);
    else if (look)
        b->setProperty(look, true);
    return b;
}

void setShown(QWidget* w, bool on)
{
    // isHidden is the widget's own flag, whereas isVisible also depends on its parents. Under a
    // hidden tab, isVisible would be false for a widget that is meant to be shown, and setVisible
    // would be called again on each redraw.
    if (w->isHidden() == on)
        w->setVisible(on);
}

void setLabel(QLabel* l, const QString& text)
{
    if (l->text() != text)
        l->setText(text);
}

// A titled card: 1 px border, 6 px corners, the title on a strip of the secondary surface.
class Card : public QWidget {
public:
    // Builds the title strip and an empty body; callers add their content to body and use the card
    // as parent. The one-pixel margin leaves room for the border that paintEvent draws.
    Card(const QString& title, const char* name, QWidget* parent) : QWidget(parent)
    {
        setObjectName(QString::fromLatin1(name));
        auto* v = new QVBoxLayout(this);
        v->setContentsMargins(1, 1, 1, 1);
        v->setSpacing(0);
        strip_ = new QWidget(this);
        auto* h = new QHBoxLayout(strip_);
        h->setContentsMargins(11, 6, 11, 6);
        titleLabel = lineText(
            title, 13, [] { return Pal::text(); }, strip_, QFont::Bold);
        titleLabel->setObjectName(QStringLiteral("cardTitle"));
        h->addWidget(titleLabel, 1);
        v->addWidget(strip_);
        auto* inner = new QWidget(this);
        body = new QVBoxLayout(inner);
        body->setContentsMargins(12, 10, 12, 12);
        body->setSpacing(7);
        v->addWidget(inner);
    }
    PlainLabel* titleLabel;
    QVBoxLayout* body;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // A one-pixel pen is centred on its path, so the half-pixel inset puts the outline on
        // whole pixels instead of smearing it over two.
        const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        QPainterPath box;
        box.addRoundedRect(r, 6, 6);
        p.fillPath(box, Pal::surface());
        p.save();
        // The square strip is clipped to the rounded box, otherwise its top corners would stick
        // out. The border is drawn after the clip is lifted, so that it lies over both fills.
        p.setClipPath(box);
        // QRect::bottom() is the last row inside the rectangle, so one is added to get the height
        // that covers the strip.
        p.fillRect(QRectF(0, 0, width(), strip_->geometry().bottom() + 1), Pal::surface2());
        p.restore();
        p.setPen(QPen(Pal::lineStrong(), 1));
        p.drawPath(box);
    }

private:
    QWidget* strip_;
};

// A filled box with rounded corners and an optional border, in colours read at paint time.
class Box : public QWidget {
public:
    // The border function may be empty, which paintEvent turns into no outline; the fill function
    // is called on each paint and must be set.
    Box(std::function<QColor()> fill, std::function<QColor()> border, int radius, QWidget* parent)
        : QWidget(parent), fill_(std::move(fill)), border_(std::move(border)), radius_(radius)
    {}

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(border_ ? QPen(border_(), 1) : QPen(Qt::NoPen));
        p.setBrush(fill_());
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius_, radius_);
    }

private:
    std::function<QColor()> fill_, border_;
    int radius_;
};

// The researcher's state mark: a green check when the key is in, else an orange warning sign.
class StatusMark : public QWidget {
public:
    explicit StatusMark(QWidget* parent) : QWidget(parent) { setFixedSize(18, 18); }
    // Starts false, so the warning sign is drawn until setOk(true) is called. Changes should go
    // through setOk, because writing the field directly does not repaint.
    bool ok = false;
    void setOk(bool on)
    {
        if (on != ok) {
            ok = on;
            update();
        }
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        if (ok) {
            p.setBrush(green());
            p.drawEllipse(QRectF(1, 1, 16, 16));
            p.setPen(QPen(Qt::white, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            const QPointF tick[] = {{5, 9.2}, {8, 12}, {13, 6.2}};
            p.drawPolyline(tick, 3);
            return;
        }
        p.setBrush(orange());
        const QPointF tri[] = {{9, 1.5}, {17, 16}, {1, 16}};
        p.drawPolygon(tri, 3);
        p.setPen(QPen(Qt::white, 1.8, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(9, 6.5), QPointF(9, 11));
        p.drawPoint(QPointF(9, 13.6));
    }
};

// A small word on a tinted pill: the rule's goal.
class Badge : public QWidget {
public:
    Badge(const QString& text, std::function<QColor()> color, QWidget* parent)
        : QWidget(parent), text_(text), color_(std::move(color))
    {
        setFont(uiFont(11.5, QFont::Bold));
        const QFontMetrics fm(font());
        setFixedSize(fm.horizontalAdvance(text_) + 12, fm.height() + 4);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QColor c = color_();
        p.setPen(Qt::NoPen);
        p.setBrush(tint(c, 0.15));
        p.drawRoundedRect(QRectF(rect()), 3, 3);
        p.setPen(c);
        p.drawText(rect(), Qt::AlignCenter, text_);
    }

private:
    QString text_;
    std::function<QColor()> color_;
};

// The wheel scrolls the tab: passing over a setting must not change it (each change is a command).
class WheelPassSlider : public QSlider {
public:
    using QSlider::QSlider;

protected:
    // An ignored wheel event goes on to the parent widgets and so reaches the scroll area.
    void wheelEvent(QWheelEvent* e) override { e->ignore(); }
};

class WheelPassChoice : public ChoiceBox {
public:
    using ChoiceBox::ChoiceBox;

protected:
    void wheelEvent(QWheelEvent* e) override { e->ignore(); }
};

// A widget whose children wrap into lines.
QWidget* flowBox(QWidget* parent, FlowLayout** layout, int h = 8, int v = 6)
{
    // The layout is handed back through the pointer because callers add the children; its
    // parentWidget() is the returned box, which they use as parent for chips and hints.
    auto* w = new QWidget(parent);
    *layout = new FlowLayout(h, v, w);
    return w;
}

void clearFlow(FlowLayout* f)
{
    // takeAt passes the item to the caller, hence the delete. The widget is hidden at once because
    // deleteLater waits for the event loop, and until then the old chip would still be painted in
    // the row. Deferred deletion also matters when a chip's own click handler is still on the
    // stack.
    while (QLayoutItem* it = f->takeAt(0)) {
        if (QWidget* w = it->widget()) {
            w->hide();
            w->deleteLater();
        }
        delete it;
    }
}

const QString kIntro = QStringLiteral("它会自动分析软件里所有的实时指标和设置项，在你电脑上长期积累数据、自动搜索可能赚"
                                      "钱的策略方案；用的是你自己电脑的算力，数据全部加密保存在本机。");

const QString kConsent =
    QStringLiteral("开启后，软件会：\n\n"
                   "① 使用你自己的电脑做运算。研究员在后台用你电脑的 CPU 和内存分析数据，默认最多只占一个核心的约 "
                   "30%（可以调小、可以随时停止），内存大约几百 MB；看盘不会因此变卡。\n\n"
                   "② 每隔几分钟，把你软件里看到的盘口、水位和全部指标，加密保存在你自己的电脑上（大约每天几 "
                   "MB），等比赛打完用比分算出盈亏。\n\n"
                   "③ 软件需要一直开着才能积累数据；数据越多，研究出的策略越可靠。建议长期开着。\n\n"
                   "④ "
                   "本地数据全部加密，密钥只有登录云帆后才会从服务器取到、只放在内存里，不登录或换账号都打不开，别人拿"
                   "走文件也没用。\n\n"
                   "⑤ "
                   "研究员做的是历史数据统计（自动在大量组合里找规律，并用没参与搜索的后期数据复核），不是预测。找到的"
                   "策略只能说明过去这样做是赚钱的，不保证以后也赚。请先生成方案、用模拟单验证一段时间。");

const QString kPickExplain = QStringLiteral(
    "研究目标、赛事类型、盘口类别、公司这几项决定研究哪些数据；指标可以不勾（= 全部指标都试），也可以像设置方案一样勾 "
    "2～4 "
    "个。上面的“立即研究”不看这里的设置：它研究全部数据，高胜率和高输率都找。软件只用你勾选的这些指标，在全部历史数据里"
    "找出“这些指标同时落在什么范围时胜率最高 / 输率最高”，并同样用没参与寻找的后期数据复核。找到后一键生成方案。");

const QString kNoRules = QStringLiteral(
    "还没有通过复核的策略。数据不够多，或者数据里确实没有稳定的规律，都会是这样——这是正常的，不要勉强。");

using Choices = std::vector<std::pair<QString, QString>>;

// First comes the key that goes into the choice lists and commands, then the label on the chip.
const Choices kGoals = {{QStringLiteral("win"), QStringLiteral("高胜率（买它赚钱）")},
                        {QStringLiteral("loss"), QStringLiteral("高输率（买它亏钱，生成方案后反投）")}};
const Choices kModes = {{QStringLiteral("live"), QStringLiteral("滚球")},
                        {QStringLiteral("pre"), QStringLiteral("赛前（未开赛，含早盘）")}};
const Choices kMarkets = {{QStringLiteral("ah"), QStringLiteral("让球")},
                          {QStringLiteral("ou"), QStringLiteral("大小球")},
                          {QStringLiteral("ah_ht"), QStringLiteral("半场让球")},
                          {QStringLiteral("ou_ht"), QStringLiteral("半场大小")}};

void toggleIn(QStringList& set, const QString& key, bool on)
{
    // Removing first means a key is held at most once, even when it is switched on twice; a key
    // switched on again moves to the end.
    set.removeAll(key);
    if (on)
        set << key;
}

} // namespace

// ---------------------------------------------------------------- the tab's views

namespace {
// Functions rather than colours, so that labels can ask the palette again after a theme change.
const auto text = [] { return Pal::text(); };
const auto text2 = [] { return Pal::text2(); };
const auto text3 = [] { return Pal::text3(); };
} // namespace

// Pointers to the widgets that the build functions create and the draw functions update. Qt's
// parent tree owns the widgets, so destroying this struct deletes none of them, and the pointers
// are null until build has run.
struct AiTab::Parts {
    PlainLabel* loading = nullptr;
    QScrollArea* scroll = nullptr;
    QWidget* column = nullptr;

    // researcher card
    QWidget* onRow = nullptr;
    StatusMark* mark = nullptr;
    PlainLabel* runText = nullptr;
    QPushButton* closeBtn = nullptr;
    QWidget* offRow = nullptr;
    QPushButton* enableBtn = nullptr;
    QWidget* lockBox = nullptr;
    QLabel* lockText = nullptr;
    QLabel* note = nullptr;
    QLabel* status = nullptr;
    QLabel* msg = nullptr;

    // data and progress
    Card* data = nullptr;
    QLabel* readingText = nullptr;
    QLabel* summary = nullptr;
    QLabel* span = nullptr;
    QLabel* unreadable = nullptr;
    QPushButton* mineBtn = nullptr;
    QPushButton* stopBtn = nullptr;
    ChoiceBox* range = nullptr;
    PlainLabel* progress = nullptr;
    QPushButton* purgeBtn = nullptr;
    QPushButton* wipeBtn = nullptr;

    // settings
    Card* settings = nullptr;
    QSlider* cpu = nullptr;
    PlainLabel* cpuValue = nullptr;
    PlainLabel* cpuText = nullptr;
    ChoiceBox* keep = nullptr;
    SwitchButton* autoSwitch = nullptr;
    FlowLayout* bookFlow = nullptr;
    // The bookmaker codes followed by their labels, as last drawn; drawSettings compares against
    // it to decide whether to rebuild the chips.
    QStringList bookChipKeys;
    std::vector<QPushButton*> bookChips;

    // folder
    Card* folder = nullptr;
    QLabel* path = nullptr;
    QLineEdit* dir = nullptr;
    QPushButton* copyBtn = nullptr;
    QPushButton* switchBtn = nullptr;

    // custom research
    Card* pick = nullptr;
    std::vector<QCheckBox*> ticks;
    std::vector<std::pair<QPushButton*, std::function<bool()>>> chips; // fixed rows: chip, shown state
    FlowLayout* pickBookFlow = nullptr;
    PlainLabel* pickBookHint = nullptr;
    // Same layout as bookChipKeys, for the row in the custom research card.
    QStringList pickBookKeys;
    std::vector<QPushButton*> pickBookChips;
    QPushButton* startBtn = nullptr;
    QPushButton* clearTicks = nullptr;
    PlainLabel* pickProgress = nullptr;

    // results
    Card* results = nullptr;
    QWidget* resultsHead = nullptr;
    QPushButton* clearRules = nullptr;
    QWidget* ruleList = nullptr;
    QVBoxLayout* ruleLayout = nullptr;
    // One card for each rule record that could be read, so there can be fewer cards than records
    // in the state.
    std::vector<QWidget*> ruleCards;
    QLabel* noRules = nullptr;
};

namespace {

// Shows the chip's state; its style sheet carries the colours, so it is set again after a theme change.
void showChip(QPushButton* b, bool on, int themeGen)
{
    // A click toggles the button before its handler runs, so the check alone does not tell what is painted.
    if (b->isChecked() == on && b->property("aiOn").toBool() == on && b->property("aiGen").toInt() == themeGen)
        return;
    // Signals are held back while the state is set from code, so drawing is not taken for a user's
    // action. The two properties then record what was painted and under which theme, for the
    // comparison above.
    const QSignalBlocker block(b);
    DialogParts::setChipState(b, on);
    b->setProperty("aiOn", on);
    b->setProperty("aiGen", themeGen);
}

// Counts theme changes. It starts at 1 because an unset property reads as 0, so a chip that was
// not drawn before fails the comparison in showChip and gets its style sheet.
int themeGen = 1;

} // namespace

// With a relay the commands go through it, without one to the local engine; the engine is needed
// in both cases for the bookmaker labels. The first redraw shows the loading text, load asks for
// the state at once, and the timer repeats the request.
AiTab::AiTab(SimEngine& engine, RelayClient* relay, QWidget* parent)
    : QWidget(parent), eng_(engine),
      link_(relay ? ResearchLink::relay(*relay, waits, this) : ResearchLink::local(engine, this)),
      ui_(std::make_unique<Parts>()), timer_(new QTimer(this))
{
    build();
    restyle();
    connect(&AppTheme::I(), &AppTheme::changed, this, [this] {
        // The counter goes up before redraw, or showChip would take chips with the right state as
        // current and leave them in the old colours.
        ++themeGen;
        restyle();
        redraw();
    });
    timer_->setInterval(kPollMs);
    connect(timer_, &QTimer::timeout, this, &AiTab::load);
    redraw();
    load();
    timer_->start();
}

AiTab::~AiTab() { timer_->stop(); }

QScrollArea* AiTab::scrollArea() const { return ui_->scroll; }

QString AiTab::tstrLocal(qint64 ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms).toLocalTime().toString(QStringLiteral("MM-dd HH:mm"));
}

QString AiTab::mb(double bytes)
{
    // From 1048576 bytes up the size has one decimal in MB, below that it is in whole KB: 2097152
    // reads "2.0 MB" and 512000 reads "500 KB".
    if (bytes >= 1048576)
        return NumFmt::fixed(bytes / 1048576, 1) + QStringLiteral(" MB");
    return NumFmt::fixed(bytes / 1024, 0) + QStringLiteral(" KB");
}

QString AiTab::condText(const Cond& c)
{
    // An indicator missing from the table is shown by its key. With both bounds the text is a
    // range, with one it is ≤ or ≥, and with none just the name.
    const Ind* ind = indOf(c.k);
    QString name = ind ? ind->labelQ() : c.k;
    if (c.lo && c.hi)
        return name + QLatin1Char(' ') + fnum(c.lo, 2) + QStringLiteral(" 至 ") + fnum(c.hi, 2);
    if (c.hi)
        return name + QStringLiteral(" ≤ ") + fnum(c.hi, 2);
    if (c.lo)
        return name + QStringLiteral(" ≥ ") + fnum(c.lo, 2);
    return name;
}

// ---------------------------------------------------------------- state and commands

void AiTab::load()
{
    // The answer replaces the whole state, including a cpu value that the slider handlers wrote
    // into it ahead of the engine.
    link_->state([this](Json doc) {
        state_ = std::move(doc);
        redraw();
    });
}

void AiTab::command(const Json& cmd)
{
    // busy_ is a count because several commands can be open at once; buttons come back when the
    // last one has been answered. It is raised before the redraw so that the buttons are disabled
    // before the command leaves.
    ++busy_;
    redraw();
    QPointer<AiTab> self(this);
    auto answered = std::make_shared<bool>(false);
    link_->command(cmd, [self, answered](const QString& text) {
        // The flag lets one answer through per command: a second call would take busy_ below the
        // number of open commands. The guarded pointer is null once the tab is destroyed, and a
        // late answer is then dropped.
        if (*answered || !self)
            return;
        *answered = true;
        self->msg_ = text;
        --self->busy_;
        self->redraw();
        // The answer carries just a message, so the state is fetched again to show what the
        // command changed without waiting for the next poll.
        self->load();
    });
}

// ---------------------------------------------------------------- building

void AiTab::build()
{
    Parts& u = *ui_;
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);
    u.loading = lineText(QStringLiteral("正在读取…"), 13, text2, this);
    u.loading->setObjectName(QStringLiteral("aiLoading"));
    u.loading->setAlignment(Qt::AlignCenter);
    u.loading->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    v->addWidget(u.loading, 1);
    u.scroll = new QScrollArea(this);
    u.scroll->setObjectName(QStringLiteral("aiScroll"));
    u.scroll->setWidgetResizable(true);
    u.scroll->setFrameShape(QFrame::NoFrame);
    u.scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    v->addWidget(u.scroll, 1);
    // Created without a parent because setWidget below gives it to the scroll area. It must exist
    // before the cards, which take it as their parent.
    u.column = new QWidget;
    u.column->setObjectName(QStringLiteral("aiColumn"));
    auto* col = new QVBoxLayout(u.column);
    col->setContentsMargins(14, 12, 14, 12);
    col->setSpacing(10);
    col->addWidget(buildResearcher());
    col->addWidget(buildData());
    col->addWidget(buildSettings());
    col->addWidget(buildFolder());
    col->addWidget(buildPick());
    col->addWidget(buildResults());
    // Takes up spare height, so the cards keep their natural size at the top when the window is
    // taller than the column.
    col->addStretch(1);
    u.scroll->setWidget(u.column);
}

// The researcher card.
QWidget* AiTab::buildResearcher()
{
    Parts& u = *ui_;
    auto* c = new Card(QStringLiteral("本地智能研究员"), "aiResearcherCard", u.column);
    c->body->addWidget(wrapText(kIntro, 12.5, text2, c));
    // onRow and offRow fill the same place: drawResearcher shows the first while research is
    // enabled and the second, with the enable button, while it is not.
    u.onRow = new QWidget(c);
    auto* h = new QHBoxLayout(u.onRow);
    h->setContentsMargins(0, 2, 0, 2);
    h->setSpacing(8);
    u.mark = new StatusMark(u.onRow);
    u.mark->setObjectName(QStringLiteral("aiMark"));
    u.runText = lineText({}, 13, text, u.onRow);
    u.runText->setObjectName(QStringLiteral("aiRunText"));
    u.closeBtn = pushButton(QStringLiteral("关闭"), "aiClose", u.onRow, "outlined");
    connect(u.closeBtn, &QPushButton::clicked, this, [this] { command(cmdOf("disable")); });
    h->addWidget(u.mark);
    h->addWidget(u.runText, 1);
    h->addWidget(u.closeBtn);
    c->body->addWidget(u.onRow);
    u.offRow = new QWidget(c);
    auto* o = new QHBoxLayout(u.offRow);
    o->setContentsMargins(0, 2, 0, 2);
    o->setSpacing(10);
    u.enableBtn = pushButton(QStringLiteral("开启智能研究"), "aiEnable", u.offRow);
    connect(u.enableBtn, &QPushButton::clicked, this, &AiTab::askConsent);
    o->addWidget(u.enableBtn);
    o->addWidget(lineText(QStringLiteral("开启前会先说明用到哪些资源"), 12, text3, u.offRow));
    o->addStretch(1);
    c->body->addWidget(u.offRow);
    u.lockBox = new Box([] { return tint(red(), 0.08); }, [] { return red(); }, 4, c);
    u.lockBox->setObjectName(QStringLiteral("aiLockBox"));
    auto* lb = new QHBoxLayout(u.lockBox);
    lb->setContentsMargins(10, 7, 10, 7);
    lb->setSpacing(8);
    lb->addWidget(new IconView(
                      int(Icon::Lock), 16, [] { return red(); }, u.lockBox),
                  0, Qt::AlignTop);
    u.lockText = wrapText(
        {}, 12.5, [] { return red(); }, u.lockBox);
    u.lockText->setObjectName(QStringLiteral("aiLockText"));
    lb->addWidget(u.lockText, 1);
    c->body->addWidget(u.lockBox);
    u.note = wrapText({}, 12, text2, c);
    u.note->setObjectName(QStringLiteral("aiNote"));
    u.status = wrapText(
        {}, 12, [] { return deepOrange(); }, c);
    u.status->setObjectName(QStringLiteral("aiStatus"));
    u.msg = wrapText({}, 12, text2, c);
    u.msg->setObjectName(QStringLiteral("aiMessage"));
    c->body->addWidget(u.note);
    c->body->addWidget(u.status);
    c->body->addWidget(u.msg);
    return c;
}

// The data and progress card.
QWidget* AiTab::buildData()
{
    Parts& u = *ui_;
    auto* c = u.data = new Card(QStringLiteral("数据与进度"), "aiDataCard", u.column);
    u.readingText =
        wrapText(QStringLiteral("正在读取本机的历史数据…（数据都在，读完后这里显示条数；读取期间新的样本照常采集）"),
                 12.5, text, c);
    u.readingText->setObjectName(QStringLiteral("aiReading"));
    u.summary = wrapText({}, 12.5, text, c);
    u.summary->setObjectName(QStringLiteral("aiSummary"));
    u.span = wrapText({}, 12, text3, c);
    u.span->setObjectName(QStringLiteral("aiSpan"));
    u.unreadable = wrapText(
        {}, 12, [] { return deepOrange(); }, c);
    u.unreadable->setObjectName(QStringLiteral("aiUnreadable"));
    for (QLabel* w : {u.readingText, u.summary, u.span, u.unreadable})
        c->body->addWidget(w);
    c->body->addWidget(wrapText(
        QStringLiteral("样本需要等比赛打完才能结算盈亏，赛果满 100 场以上才会开始研究，越多越可靠（建议几千场以上）。"),
        12, text3, c));
    c->body->addWidget(
        wrapText(QStringLiteral("数据只属于你登录的这个软件账号；别的账号读取会被拒绝。"), 11.5, text3, c));
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    // Start and stop occupy one place in the row; drawData shows one of them depending on whether
    // a study is running.
    u.mineBtn = pushButton(QStringLiteral("立即研究"), "aiMine", c);
    connect(u.mineBtn, &QPushButton::clicked, this, [this] { command(cmdOf("mine")); });
    u.stopBtn = pushButton(QStringLiteral("停止研究"), "aiStop", c, "outlined");
    connect(u.stopBtn, &QPushButton::clicked, this, [this] { command(cmdOf("stop")); });
    // The keys are days as text, with 0 for no limit, and go out as integers. drawData passes the
    // same numbers to offered(), so both lists must be changed together.
    u.range = new WheelPassChoice({{QStringLiteral("0"), QStringLiteral("全部历史数据")},
                                   {QStringLiteral("7"), QStringLiteral("最近 7 天")},
                                   {QStringLiteral("30"), QStringLiteral("最近 30 天")},
                                   {QStringLiteral("90"), QStringLiteral("最近 90 天")},
                                   {QStringLiteral("180"), QStringLiteral("最近 180 天")}},
                                  c);
    u.range->setObjectName(QStringLiteral("aiRange"));
    connect(u.range, &ChoiceBox::chosen, this, [this](const QString& key) {
        Json cmd = cmdOf("cfg");
        cmd["range"] = key.toInt();
        command(cmd);
    });
    u.progress = lineText({}, 12, text2, c);
    u.progress->setObjectName(QStringLiteral("aiProgress"));
    u.progress->setCollapsible(true);
    u.purgeBtn = pushButton(QStringLiteral("清除残缺数据"), "aiPurge", c, "flat");
    connect(u.purgeBtn, &QPushButton::clicked, this, &AiTab::askPurge);
    u.wipeBtn = pushButton(QStringLiteral("清除本地数据"), "aiWipe", c, "flat");
    connect(u.wipeBtn, &QPushButton::clicked, this, &AiTab::askWipe);
    row->addWidget(u.mineBtn);
    row->addWidget(u.stopBtn);
    row->addSpacing(6);
    row->addWidget(lineText(QStringLiteral("研究范围 "), 12.5, text, c));
    row->addWidget(u.range);
    row->addSpacing(6);
    row->addWidget(u.progress, 1);
    row->addWidget(u.purgeBtn);
    row->addWidget(u.wipeBtn);
    c->body->addLayout(row);
    return c;
}

// The settings card.
QWidget* AiTab::buildSettings()
{
    Parts& u = *ui_;
    auto* c = u.settings = new Card(QStringLiteral("设置"), "aiSettingsCard", u.column);
    auto* r1 = new QHBoxLayout;
    r1->setSpacing(10);
    PlainLabel* l1 = lineText(QStringLiteral("研究时最多占用算力"), 12.5, text, c);
    l1->setFixedWidth(130);
    u.cpu = new WheelPassSlider(Qt::Horizontal, c);
    u.cpu->setObjectName(QStringLiteral("aiCpu"));
    // These bounds match the clamps in drawSettings, sliderMoved and sliderSettled. The step of 5
    // applies to keys, while a drag can land between steps, which is why both slider handlers
    // round.
    u.cpu->setRange(5, 90);
    u.cpu->setSingleStep(5);
    u.cpu->setPageStep(5);
    u.cpu->setTickInterval(5);
    u.cpu->setFixedWidth(260);
    u.cpu->setCursor(Qt::PointingHandCursor);
    // A drag updates the tab locally through sliderMoved and sends a command on release, so
    // passing over twenty positions does not send twenty commands.
    connect(u.cpu, &QSlider::sliderMoved, this, &AiTab::sliderMoved);
    connect(u.cpu, &QSlider::sliderReleased, this, &AiTab::sliderSettled);
    // Keys and clicks on the groove change the value without a drag: each is a finished choice.
    connect(u.cpu, &QSlider::valueChanged, this, [this](int) {
        // drawSettings and sliderMoved block the slider's signals when they move it, so a change
        // that arrives here without a drag came from the user.
        if (!ui_->cpu->isSliderDown())
            sliderSettled();
    });
    u.cpuValue = lineText({}, 12.5, text, c, QFont::DemiBold);
    u.cpuValue->setObjectName(QStringLiteral("aiCpuValue"));
    u.cpuValue->setFixedWidth(40);
    u.cpuText = lineText({}, 12, text3, c);
    u.cpuText->setObjectName(QStringLiteral("aiCpuText"));
    u.cpuText->setFixedWidth(190);
    r1->addWidget(l1);
    r1->addWidget(u.cpu);
    r1->addWidget(u.cpuValue);
    r1->addWidget(u.cpuText);
    r1->addStretch(1);
    c->body->addLayout(r1);
    auto* r2 = new QHBoxLayout;
    r2->setSpacing(10);
    PlainLabel* l2 = lineText(QStringLiteral("数据保留时间"), 12.5, text, c);
    l2->setFixedWidth(130);
    // As with the range, the keys are days and 0 keeps everything. The same values are listed in
    // drawSettings, which maps other numbers to the first entry.
    u.keep = new WheelPassChoice({{QStringLiteral("0"), QStringLiteral("永久保留（推荐）")},
                                  {QStringLiteral("90"), QStringLiteral("90 天")},
                                  {QStringLiteral("180"), QStringLiteral("180 天")},
                                  {QStringLiteral("365"), QStringLiteral("365 天")}},
                                 c);
    u.keep->setObjectName(QStringLiteral("aiKeep"));
    connect(u.keep, &ChoiceBox::chosen, this, [this](const QString& key) {
        Json cmd = cmdOf("cfg");
        cmd["keep"] = key.toInt();
        command(cmd);
    });
    u.autoSwitch = new SwitchButton(false, c);
    u.autoSwitch->setObjectName(QStringLiteral("aiAuto"));
    connect(u.autoSwitch, &SwitchButton::toggled, this, [this](bool on) {
        Json cmd = cmdOf("cfg");
        cmd["auto"] = on;
        command(cmd);
    });
    r2->addWidget(l2);
    r2->addWidget(u.keep);
    r2->addSpacing(24);
    r2->addWidget(lineText(QStringLiteral("每 6 小时自动研究一次"), 12.5, text, c));
    r2->addWidget(u.autoSwitch);
    r2->addStretch(1);
    c->body->addLayout(r2);
    c->body->addWidget(
        wrapText(QStringLiteral("采集哪几家公司的盘口（选得越多，数据越多、占用也越大）"), 12.5, text, c));
    // Left empty here: the bookmakers come with the state, and drawSettings fills the row.
    QWidget* flow = flowBox(c, &u.bookFlow, 8, 8);
    flow->setObjectName(QStringLiteral("aiBooks"));
    c->body->addWidget(flow);
    return c;
}

// The folder card.
QWidget* AiTab::buildFolder()
{
    Parts& u = *ui_;
    auto* c = u.folder = new Card(QStringLiteral("数据位置（可更换，换电脑时搬迁）"), "aiFolderCard", u.column);
    u.path = wrapText({}, 12.5, text, c);
    u.path->setObjectName(QStringLiteral("aiPath"));
    u.path->setTextInteractionFlags(Qt::TextSelectableByMouse);
    c->body->addWidget(u.path);
    c->body->addWidget(wrapText(
        QStringLiteral("里面的数据全部加密，并且绑定你的软件账号：只有登录同一个账号才能读取，别的账号一律拒绝。"), 12,
        text3, c));
    c->body->addWidget(lineText(QStringLiteral("新的数据位置（文件夹路径，例如 D:\\YunFanData）"), 12, text2, c));
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    u.dir = new QLineEdit(c);
    u.dir->setObjectName(QStringLiteral("aiDir"));
    u.dir->setFont(uiFont(12.5));
    u.dir->setMinimumWidth(360);
    u.copyBtn = pushButton(QStringLiteral("复制并切换"), "aiCopyDir", c);
    connect(u.copyBtn, &QPushButton::clicked, this, &AiTab::askCopyDir);
    u.switchBtn = pushButton(QStringLiteral("只切换"), "aiSwitchDir", c, "outlined");
    // The path is read from the edit field at the time of the click. copy is false here;
    // askCopyDir sends the same command with true, after a confirmation.
    connect(u.switchBtn, &QPushButton::clicked, this, [this] {
        Json cmd = cmdOf("setDir");
        cmd["path"] = JsonUtil::toStd(ui_->dir->text());
        cmd["copy"] = false;
        command(cmd);
    });
    row->addWidget(u.dir, 1);
    row->addWidget(u.copyBtn);
    row->addWidget(u.switchBtn);
    c->body->addLayout(row);
    c->body->addWidget(wrapText(QStringLiteral("换电脑：把上面这个文件夹整个拷到新电脑，新电脑上用同一个账号登录，在这"
                                               "里填新文件夹的路径，点“只切换”即可。"),
                                11.5, text3, c));
    return c;
}

// The custom research card.
QWidget* AiTab::buildPick()
{
    Parts& u = *ui_;
    auto* c = u.pick =
        new Card(QStringLiteral("自选指标研究：你勾选指标，软件找出最合适的参数范围"), "aiPickCard", u.column);
    c->body->addWidget(wrapText(kPickExplain, 12, text3, c));
    // Groups appear in the order in which the indicator table first mentions them, and the loop
    // below gathers the members of each, so the table need not be sorted by group.
    QStringList groups;
    for (const Ind& ind : indTable())
        if (!groups.contains(ind.groupQ()))
            groups << ind.groupQ();
    for (const QString& g : groups) {
        c->body->addWidget(lineText(g, 12.5, text, c, QFont::Bold));
        FlowLayout* f = nullptr;
        QWidget* box = flowBox(c, &f, 14, 4);
        for (const Ind& ind : indTable()) {
            if (ind.groupQ() != g)
                continue;
            auto* t = new QCheckBox(ind.labelQ(), box);
            t->setObjectName(QStringLiteral("aiTick"));
            // drawPick reads the key back from this property to match the tick with only_.
            t->setProperty("key", ind.keyQ());
            t->setFont(uiFont(12.5));
            t->setCursor(Qt::PointingHandCursor);
            // Escaped inside markup, so the help shows exactly as written.
            if (*ind.help)
                t->setToolTip(QStringLiteral("<p style='white-space:pre-wrap'>") + ind.helpQ().toHtmlEscaped()
                              + QStringLiteral("</p>"));
            connect(t, &QCheckBox::toggled, this, [this, key = ind.keyQ()](bool on) {
                // only_ holds the choice and the tick follows it. drawPick sets ticks with signals
                // blocked, so redrawing from this handler does not call it again.
                toggleIn(only_, key, on);
                redraw();
            });
            f->addWidget(t);
            u.ticks.push_back(t);
        }
        c->body->addWidget(box);
    }
    // A titled row of chips that wrap; the hint goes after the chips.
    const auto chipRow = [&](const QString& title, const char* name) {
        auto* row = new QWidget(c);
        row->setObjectName(QString::fromLatin1(name));
        auto* h = new QHBoxLayout(row);
        h->setContentsMargins(0, 0, 0, 0);
        h->setSpacing(6);
        PlainLabel* t = lineText(title, 12.5, text, row);
        t->setFixedSize(90, 26); // the height of a chip: the title sits beside the first line
        h->addWidget(t, 0, Qt::AlignTop);
        FlowLayout* f = nullptr;
        h->addWidget(flowBox(row, &f, 8, 6), 1);
        c->body->addWidget(row);
        return f;
    };
    const auto hint = [&](FlowLayout* f, const QString& text, double px) {
        PlainLabel* l = lineText(text, px, text3, f->parentWidget());
        l->setObjectName(QStringLiteral("aiHint"));
        l->setElide(false);
        f->addWidget(l);
        return l;
    };
    // toggle changes a choice on a click and shown reports it. drawPick asks shown for each stored
    // chip, so a chip whose choice was changed by other code is drawn correctly as well.
    const auto addChip = [&](FlowLayout* f, const QString& key, const QString& label, std::function<void()> toggle,
                             std::function<bool()> shown) {
        QPushButton* b = DialogParts::chip(label, f->parentWidget());
        b->setObjectName(QStringLiteral("aiChip"));
        b->setFont(uiFont(12));
        b->setProperty("key", key);
        connect(b, &QPushButton::clicked, this, [this, toggle = std::move(toggle)] {
            toggle();
            redraw();
        });
        f->addWidget(b);
        ui_->chips.emplace_back(b, std::move(shown));
    };
    const auto setChips = [&](FlowLayout* f, const Choices& items, QStringList* set) {
        // The lambdas keep a pointer to one of the tab's own lists, which must outlive the chips.
        // key is copied by an init-capture because C++17 does not let a lambda capture a
        // structured binding by name.
        for (const auto& [key, label] : items)
            addChip(
                f, key, label, [set, key = key] { toggleIn(*set, key, !set->contains(key)); },
                [set, key = key] { return set->contains(key); });
    };
    FlowLayout* f = chipRow(QStringLiteral("研究目标"), "aiGoals");
    setChips(f, kGoals, &goals_);
    f = chipRow(QStringLiteral("赛事类型"), "aiModes");
    setChips(f, kModes, &modes_);
    hint(f, QStringLiteral("不选 = 全部"), 11.5);
    f = chipRow(QStringLiteral("足彩"), "aiJc");
    addChip(
        f, QStringLiteral("jc"), QStringLiteral("只研究足彩比赛"), [this] { jcOnly_ = !jcOnly_; },
        [this] { return jcOnly_; });
    hint(f, QStringLiteral("不选 = 全部比赛（足彩也在里面）；竞彩的历史已从球探补上，北单 / 14场从现在起记录"), 12);
    f = chipRow(QStringLiteral("盘口类别"), "aiMarkets");
    setChips(f, kMarkets, &mks_);
    hint(f, QStringLiteral("不选 = 全部"), 11.5);
    // This row starts with just the hint; drawPick puts the bookmaker chips in front of it once
    // the state names them.
    u.pickBookFlow = chipRow(QStringLiteral("公司"), "aiPickBooks");
    u.pickBookHint = hint(u.pickBookFlow, QStringLiteral("不选 = 全部已采集的公司"), 11.5);
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    u.startBtn = pushButton({}, "aiStart", c);
    connect(u.startBtn, &QPushButton::clicked, this, &AiTab::startCustom);
    u.clearTicks = pushButton(QStringLiteral("清除勾选"), "aiClearTicks", c, "flat");
    connect(u.clearTicks, &QPushButton::clicked, this, [this] {
        only_.clear();
        redraw();
    });
    u.pickProgress = lineText({}, 12, text2, c);
    u.pickProgress->setObjectName(QStringLiteral("aiPickProgress"));
    u.pickProgress->setCollapsible(true);
    row->addWidget(u.startBtn);
    row->addWidget(u.clearTicks);
    row->addWidget(u.pickProgress, 1);
    c->body->addLayout(row);
    return c;
}

// The results card.
QWidget* AiTab::buildResults()
{
    Parts& u = *ui_;
    // The title is empty because it holds the number of results and the time of the last study,
    // both set by drawResults.
    auto* c = u.results = new Card({}, "aiResultsCard", u.column);
    u.resultsHead = new QWidget(c);
    auto* h = new QHBoxLayout(u.resultsHead);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(10);
    h->addWidget(wrapText(QStringLiteral("每条策略都分两段验证：前 60% 的比赛用来找规律，后 40% "
                                         "的比赛完全没参与寻找，只用来复核。结果会一直保留，不满意可以逐条删除。"),
                          12, text3, u.resultsHead),
                 1);
    u.clearRules = pushButton(QStringLiteral("清空结果"), "aiClearRules", u.resultsHead, "flat");
    connect(u.clearRules, &QPushButton::clicked, this, &AiTab::askClearRules);
    h->addWidget(u.clearRules, 0, Qt::AlignTop);
    c->body->addWidget(u.resultsHead);
    u.ruleList = new QWidget(c);
    u.ruleLayout = new QVBoxLayout(u.ruleList);
    u.ruleLayout->setContentsMargins(0, 0, 0, 0);
    u.ruleLayout->setSpacing(8);
    c->body->addWidget(u.ruleList);
    u.noRules = wrapText({}, 12.5, text2, c);
    u.noRules->setObjectName(QStringLiteral("aiNoRules"));
    c->body->addWidget(u.noRules);
    return c;
}

void AiTab::restyle()
{
    // Style sheets hold fixed colour values, so the whole sheet is composed again after a theme
    // change. %3 and %5 each appear twice, for disabled text and for the filled part and handle of
    // the slider.
    const QString accent = Pal::css(Pal::accent());
    setStyleSheet(
        QStringLiteral(
            "#aiColumn{background:%1;}"
            "QPushButton:disabled{background:%2;color:%3;}"
            "QPushButton[flat=\"true\"]:disabled,QPushButton[outlined=\"true\"]:disabled{background:transparent;color:%"
            "3;}"
            "QPushButton[flat=\"true\"]{padding:4px 8px;}"
            "QSlider::groove:horizontal{height:4px;background:%4;border-radius:2px;}"
            "QSlider::sub-page:horizontal{background:%5;border-radius:2px;}"
            "QSlider::handle:horizontal{background:%5;width:16px;height:16px;margin:-6px 0;border-radius:8px;}")
            .arg(Pal::css(Pal::bg()), Pal::css(Pal::surface3()), Pal::css(Pal::text3()), Pal::css(Pal::lineStrong()),
                 accent));
}

// ---------------------------------------------------------------- drawing

void AiTab::redraw()
{
    Parts& u = *ui_;
    // Before the first answer there is no state to draw, so the loading text stands alone and the
    // rest is skipped.
    const bool empty = !state_.is_object() || state_.empty();
    setShown(u.loading, empty);
    setShown(u.scroll, !empty);
    if (empty)
        return;
    const bool busy = busy_ > 0;
    const bool enabled = isTrue(state_, "enabled");
    // Drawn before the enabled check, since this card holds the button that turns research on. The
    // other cards are hidden while it is off and are not updated.
    drawResearcher(busy);
    for (Card* c : {u.data, u.settings, u.folder, u.pick, u.results})
        setShown(c, enabled);
    if (!enabled)
        return;
    drawData(busy);
    drawSettings();
    drawFolder(busy);
    drawPick(busy);
    drawResults(busy);
}

void AiTab::drawResearcher(bool busy)
{
    Parts& u = *ui_;
    const bool enabled = isTrue(state_, "enabled");
    const bool keyOk = isTrue(state_, "keyOk");
    setShown(u.onRow, enabled);
    setShown(u.offRow, !enabled);
    u.mark->setOk(keyOk);
    // The missing key is reported first and hides the other two conditions; then comes loading,
    // and running when neither applies.
    u.runText->setText(!keyOk ? QStringLiteral("等待登录取得密钥…")
                           : isTrue(state_, "loading")
                           ? QStringLiteral("正在读取本机的历史数据（数据多时要一两分钟），读完就显示…")
                           : QStringLiteral("运行中：正在本机采集样本"));
    u.closeBtn->setEnabled(!busy);
    u.enableBtn->setEnabled(!busy);
    const bool locked = isTrue(state_, "locked");
    const QString lockErr = textAt(state_, "lockErr");
    setShown(u.lockBox, locked);
    setLabel(u.lockText, QStringLiteral("本地数据已锁定：") + lockErr);
    const QString note = textAt(state_, "note");
    // While locked, the lock box replaces the note. A status that repeats the lock error is hidden
    // so the same sentence does not appear twice.
    setShown(u.note, !note.isEmpty() && !locked);
    setLabel(u.note, note);
    const QString status = textAt(state_, "status");
    setShown(u.status, !status.isEmpty() && status != lockErr);
    setLabel(u.status, status);
    setShown(u.msg, !msg_.isEmpty());
    setLabel(u.msg, msg_);
}

void AiTab::drawData(bool busy)
{
    Parts& u = *ui_;
    const bool loading = isTrue(state_, "loading");
    const bool mining = isTrue(state_, "mining");
    // While the state has no sum, this is the shared null and the reads below give 0, so the lines
    // still draw.
    const Json& sum = member(state_, "sum");
    setShown(u.readingText, loading);
    setShown(u.summary, !loading);
    const double junk = numAt(sum, "junk").value_or(0);
    QString s = QStringLiteral("已采集样本 ") + numTextAt(sum, "n") + QStringLiteral(" 条　涉及比赛 ")
        + numTextAt(sum, "matches") + QStringLiteral(" 场　已出赛果 ") + numTextAt(sum, "settledMatches")
        + QStringLiteral(" 场　占用空间 ") + mb(numAt(sum, "bytes").value_or(0));
    if (junk > 0)
        s += QStringLiteral("　残缺数据 ") + numText(junk) + QStringLiteral(" 条（") + numTextAt(sum, "junkMatches")
            + QStringLiteral(" 场比赛）");
    setLabel(u.summary, s);
    const double first = numAt(sum, "first").value_or(0);
    setShown(u.span, first > 0);
    // Times are in milliseconds. They are bounded at 1e16 because converting a double that does
    // not fit qint64 is undefined; a first of 0 means no samples, and the line stays hidden.
    if (first > 0)
        setLabel(u.span,
                 QStringLiteral("数据时间范围：") + tstrLocal(qint64(std::min(first, 1e16))) + QStringLiteral(" 至 ")
                     + tstrLocal(qint64(std::clamp(numAt(sum, "last").value_or(0), 0.0, 1e16)))
                     + QStringLiteral("（运行期间的全部数据都记录；历史模拟单也已并入）"));
    const double unreadable = numAt(sum, "unreadable").value_or(0);
    setShown(u.unreadable, unreadable > 0);
    setLabel(u.unreadable,
             QStringLiteral("另有 ") + numText(unreadable)
                 + QStringLiteral(" 个数据文件用当前钥匙打不开（可能是旧服务器钥匙加密的），已原样保留、没有删除；用原"
                                  "来的服务器登录后会自动读取。"));
    setShown(u.mineBtn, !mining);
    setShown(u.stopBtn, mining);
    u.mineBtn->setEnabled(!busy);
    u.range->setValue(offered(numAt(state_, "range"), {0, 7, 30, 90, 180}));
    u.range->setEnabled(!mining);
    u.progress->setText(textAt(state_, "progress"));
    u.purgeBtn->setEnabled(!busy && !mining && junk > 0);
    u.wipeBtn->setEnabled(!busy);
}

QStringList AiTab::booksLabels(const QStringList& keys) const
{
    QStringList out;
    for (const QString& k : keys)
        out << eng_.store.bookLabel(k);
    return out;
}

void AiTab::drawSettings()
{
    Parts& u = *ui_;
    const int cpu = clampInt(numAt(state_, "cpu").value_or(30), 5, 90);
    if (u.cpu->value() != cpu) {
        // Without the blocker, setValue would emit valueChanged, and sliderSettled would take it
        // for a choice by the user and send a cfg command for a value that came from the state.
        const QSignalBlocker block(u.cpu);
        u.cpu->setValue(cpu);
    }
    u.cpuValue->setText(QString::number(cpu) + QLatin1Char('%'));
    u.cpuText->setText(QStringLiteral("一个核心的 ") + QString::number(cpu) + QStringLiteral("%（本机共 ")
                       + numText(numAt(state_, "cores").value_or(1)) + QStringLiteral(" 核）"));
    u.keep->setValue(offered(numAt(state_, "keep"), {0, 90, 180, 365}));
    u.autoSwitch->setOn(isTrue(state_, "auto"));
    const QStringList all = textsAt(state_, "allBooks");
    const QStringList chosen = textsAt(state_, "books");
    // The names may arrive after the codes: a renamed bookmaker rebuilds the row too.
    if (all + booksLabels(all) != u.bookChipKeys) {
        // Codes a and b with labels A and B give the list a, b, A, B, so a new bookmaker and a
        // changed label both differ from the stored one. Otherwise the chips are kept, and a poll
        // does not replace one while it is being clicked.
        clearFlow(u.bookFlow);
        u.bookChips.clear();
        u.bookChipKeys = all + booksLabels(all);
        for (const QString& key : all) {
            QPushButton* b = DialogParts::chip(eng_.store.bookLabel(key), u.bookFlow->parentWidget());
            b->setObjectName(QStringLiteral("aiBook"));
            b->setProperty("key", key);
            b->setFont(uiFont(12));
            connect(b, &QPushButton::clicked, this, [this, key] { toggleBook(key); });
            u.bookFlow->addWidget(b);
            // A child added to a parent that is already on screen stays hidden until it is shown
            // explicitly.
            b->show();
            u.bookChips.push_back(b);
        }
    }
    for (QPushButton* b : u.bookChips)
        showChip(b, chosen.contains(b->property("key").toString()), themeGen);
}

void AiTab::drawFolder(bool busy)
{
    Parts& u = *ui_;
    const QString path = textAt(state_, "path");
    setLabel(u.path, QStringLiteral("当前位置：") + path);
    // The edit field is filled from the state once. Doing it on each poll would overwrite a path
    // the user is typing.
    if (!dirFilled_ && !path.isEmpty()) {
        u.dir->setText(path);
        dirFilled_ = true;
    }
    u.copyBtn->setEnabled(!busy);
    u.switchBtn->setEnabled(!busy);
}

void AiTab::drawPick(bool busy)
{
    Parts& u = *ui_;
    for (QCheckBox* t : u.ticks) {
        const bool on = only_.contains(t->property("key").toString());
        if (t->isChecked() != on) {
            const QSignalBlocker block(t);
            t->setChecked(on);
        }
    }
    for (const auto& [b, on] : u.chips)
        showChip(b, on(), themeGen);
    // The collected bookmakers the engine still lists; a chosen one it no longer lists is dropped.
    const QStringList all = textsAt(state_, "allBooks");
    const QStringList collected = textsAt(state_, "books");
    QStringList offer;
    // Without a list from the engine, the collected bookmakers are offered as they are and the
    // selection is left alone; pruning against an empty list would clear it.
    if (all.isEmpty()) {
        offer = collected;
    } else {
        // Walks the engine's list rather than the collected one, so its order decides: with a, b,
        // c listed and c, a collected, the chips are a, c.
        for (const QString& b : all)
            if (collected.contains(b))
                offer << b;
        books_.erase(std::remove_if(books_.begin(), books_.end(), [&](const QString& b) { return !all.contains(b); }),
                     books_.end());
    }
    offer.removeDuplicates();
    if (offer + booksLabels(offer) != u.pickBookKeys) {
        // Removed one by one instead of with clearFlow, which would delete the hint in the same
        // row as well.
        for (QPushButton* b : u.pickBookChips) {
            u.pickBookFlow->removeWidget(b);
            b->hide();
            b->deleteLater();
        }
        u.pickBookChips.clear();
        // The hint is taken out and added again after the chips, because the layout appends; left
        // in place it would come first.
        u.pickBookFlow->removeWidget(u.pickBookHint);
        u.pickBookKeys = offer + booksLabels(offer);
        for (const QString& key : offer) {
            QPushButton* b = DialogParts::chip(eng_.store.bookLabel(key), u.pickBookFlow->parentWidget());
            b->setObjectName(QStringLiteral("aiPickBook"));
            b->setProperty("key", key);
            b->setFont(uiFont(12));
            connect(b, &QPushButton::clicked, this, [this, key] {
                toggleIn(books_, key, !books_.contains(key));
                redraw();
            });
            u.pickBookFlow->addWidget(b);
            b->show();
            u.pickBookChips.push_back(b);
        }
        u.pickBookFlow->addWidget(u.pickBookHint);
    }
    for (QPushButton* b : u.pickBookChips)
        showChip(b, books_.contains(b->property("key").toString()), themeGen);
    u.startBtn->setText(only_.isEmpty() ? QStringLiteral("按上面的条件研究（全部指标）")
                                        : QStringLiteral("按所选 ") + QString::number(only_.size())
                                + QStringLiteral(" 个指标研究"));
    // At least one goal is needed. The other lists may be empty, which the hints in the card
    // explain as no restriction.
    u.startBtn->setEnabled(!busy && !isTrue(state_, "mining") && !goals_.isEmpty());
    u.clearTicks->setEnabled(!only_.isEmpty());
    u.pickProgress->setText(textAt(state_, "progress"));
}

void AiTab::drawResults(bool busy)
{
    Parts& u = *ui_;
    const Json& rules = member(state_, "rules");
    // Cards are rebuilt when the rule data differs from what was last drawn. Rebuilding on each
    // poll would replace buttons under the user's pointer.
    if (rules != shownRules_) {
        shownRules_ = rules;
        rebuildRules();
    }
    // Counts the cards, not the records, so the title agrees with what is on screen when a record
    // could not be read.
    const int n = int(u.ruleCards.size());
    QString title = QStringLiteral("研究结果（共 ") + QString::number(n) + QStringLiteral(" 条");
    const Json& meta = member(state_, "meta");
    // The study details are added when meta has a numeric ts; the total is a separate, optional
    // part and is left out when missing or null.
    if (const std::optional<double> ts = numAt(meta, "ts")) {
        title += QStringLiteral("，最近一次研究 ") + tstrLocal(qint64(std::clamp(*ts, 0.0, 1e16)))
            + QStringLiteral("，用了 ") + numTextAt(meta, "matches") + QStringLiteral(" 场已结算的比赛、")
            + numTextAt(meta, "n") + QStringLiteral(" 条已结算样本");
        if (!member(meta, "total").is_null())
            title += QStringLiteral("（共读到 ") + numTextAt(meta, "total") + QStringLiteral(" 条）");
    }
    title += QStringLiteral("）");
    u.results->titleLabel->setText(title);
    setShown(u.resultsHead, n > 0);
    setShown(u.ruleList, n > 0);
    setShown(u.noRules, n == 0);
    u.clearRules->setEnabled(!busy);
    if (n == 0) {
        const QString why = textAt(meta, "why");
        setLabel(u.noRules, isTrue(state_, "mining") ? QStringLiteral("研究中…") : !why.isEmpty() ? why : kNoRules);
    }
    // Done on each redraw and after a rebuild, since new cards come with enabled buttons even
    // while a command is open.
    for (QWidget* card : u.ruleCards)
        for (QPushButton* b : card->findChildren<QPushButton*>())
            b->setEnabled(!busy);
}

void AiTab::rebuildRules()
{
    Parts& u = *ui_;
    for (QWidget* w : u.ruleCards) {
        u.ruleLayout->removeWidget(w);
        w->hide();
        w->deleteLater();
    }
    u.ruleCards.clear();
    // The old cards are already gone here, so a state without a rules array leaves an empty list.
    if (!shownRules_.is_array())
        return;
    const auto text2 = [] { return Pal::text2(); };
    const auto text3 = [] { return Pal::text3(); };
    int pos = 0;
    for (const Json& j : shownRules_) {
        // Raised before the record is read, so the number is its place in the state: if the second
        // of three cannot be read, the cards are #1 and #3.
        ++pos;
        const std::optional<Rule> r = Rule::fromJson(j);
        if (!r)
            continue;
        const bool loss = r->loss();
        auto* card = new Box([] { return Pal::surface2(); }, {}, 4, u.ruleList);
        card->setObjectName(QStringLiteral("aiRule"));
        card->setProperty("ruleId", r->id);
        auto* v = new QVBoxLayout(card);
        v->setContentsMargins(12, 9, 12, 10);
        v->setSpacing(5);
        auto* head = new QHBoxLayout;
        head->setSpacing(8);
        auto* badge = new Badge(loss ? QStringLiteral("高输率") : QStringLiteral("高胜率"),
                                loss ? std::function<QColor()>(red) : std::function<QColor()>(green), card);
        badge->setObjectName(QStringLiteral("aiRuleBadge"));
        head->addWidget(badge);
        if (r->pk) {
            PlainLabel* pk = lineText(QStringLiteral("自选指标"), 11.5, text3, card);
            pk->setObjectName(QStringLiteral("aiRulePicked"));
            head->addWidget(pk);
        }
        PlainLabel* title = lineText(
            QStringLiteral("#") + QString::number(pos) + QLatin1Char(' ') + segLabel(r->seg), 13,
            [] { return Pal::text(); }, card, QFont::Bold);
        title->setObjectName(QStringLiteral("aiRuleTitle"));
        head->addWidget(title, 1);
        // Verification return over its standard error; a NaN ratio counts as weak.
        const double ratio = r->va.se > 0 || std::isnan(r->va.se) ? r->va.roi / r->va.se : 0;
        // The mark is weak unless the ratio lifts it. A return of 0.09 with a standard error of
        // 0.03 gives 3 and the top mark, 0.045 gives 1.5 and the middle one. NaN fails both
        // comparisons and an error of 0 gives 0, so both stay weak.
        QString markText = QStringLiteral("偏弱，仅供参考");
        std::function<QColor()> markColor = text3;
        if (ratio >= 2) {
            markText = QStringLiteral("较可靠");
            markColor = green;
        } else if (ratio >= 1) {
            markText = QStringLiteral("一般");
            markColor = orange;
        }
        PlainLabel* mark = lineText(markText, 12, markColor, card, QFont::DemiBold);
        mark->setObjectName(QStringLiteral("aiRuleMark"));
        head->addWidget(mark);
        QPushButton* make =
            pushButton(loss ? QStringLiteral("生成方案(反投)") : QStringLiteral("生成方案"), "aiRuleMake", card);
        // The id is copied into the handler, because r belongs to this pass of the loop and the
        // button may be clicked long after.
        connect(make, &QPushButton::clicked, this, [this, id = r->id] {
            Json cmd = cmdOf("make");
            cmd["id"] = JsonUtil::toStd(id);
            command(cmd);
        });
        head->addWidget(make);
        auto* del =
            new DialogParts::IconButton(DialogParts::IconButton::Glyph::Close, QStringLiteral("删除这条结果"), card);
        del->setObjectName(QStringLiteral("aiRuleDelete"));
        connect(del, &QPushButton::clicked, this, [this, id = r->id] {
            Json cmd = cmdOf("delRule");
            cmd["id"] = JsonUtil::toStd(id);
            command(cmd);
        });
        head->addWidget(del);
        v->addLayout(head);
        QStringList conds;
        for (const Cond& c : r->c)
            conds << condText(c);
        PlainLabel* cond = lineText(
            QStringLiteral("条件：") + conds.join(QStringLiteral("；")), 12.5, [] { return Pal::text(); }, card);
        cond->setMaxLines(4);
        cond->setObjectName(QStringLiteral("aiRuleConds"));
        v->addWidget(cond);
        // For a loss rule the same figures are worded as loss and losing rate, so the wording is
        // chosen once here and used for both lines.
        const QString avg = loss ? QStringLiteral("平均每注亏损") : QStringLiteral("平均每注盈利");
        const QString rate = loss ? QStringLiteral("输") : QStringLiteral("赢");
        // roi and win are fractions: 0.053 and 0.55 read "5.3%" and "55.0%". Both lines come from
        // this one function, so the search part and the check part can be compared figure by
        // figure.
        const auto statLine = [&](const QString& lead, const Stat& s) {
            return lead + QString::number(s.n) + QStringLiteral(" 场，") + avg + QLatin1Char(' ')
                + NumFmt::fixed(s.roi * 100, 1) + QStringLiteral("%，") + rate + QLatin1Char(' ')
                + NumFmt::fixed(s.win * 100, 1) + QLatin1Char('%');
        };
        PlainLabel* tr = lineText(statLine(QStringLiteral("找规律的比赛："), r->tr), 12, text2, card);
        tr->setObjectName(QStringLiteral("aiRuleTrain"));
        PlainLabel* va = lineText(statLine(QStringLiteral("复核的比赛："), r->va), 12, text2, card);
        va->setObjectName(QStringLiteral("aiRuleCheck"));
        v->addWidget(tr);
        v->addWidget(va);
        if (loss) {
            PlainLabel* note =
                lineText(QStringLiteral("说明：这是“买它长期亏”的条件，生成方案时会自动勾选“反投”，改投相反的一边。反投"
                                        "的实际盈亏还受水位、走盘影响，请先用模拟单验证。"),
                         11.5, text3, card);
            note->setMaxLines(3);
            note->setObjectName(QStringLiteral("aiRuleNote"));
            v->addWidget(note);
        }
        PlainLabel* when = lineText(QStringLiteral("研究时间 ") + tstrLocal(r->ts), 11, text3, card);
        when->setObjectName(QStringLiteral("aiRuleTime"));
        v->addWidget(when);
        u.ruleLayout->addWidget(card);
        u.ruleCards.push_back(card);
    }
}

// ---------------------------------------------------------------- actions

void AiTab::askConsent()
{
    // The answer may come after the tab is destroyed, so the handler goes through a guarded
    // pointer; the other dialogs below do the same. A refusal sends nothing.
    QPointer<AiTab> self(this);
    DialogParts::confirm(
        this, QStringLiteral("开启「本地智能研究员」前，请先看清楚"), kConsent, QStringLiteral("我已了解，开启"), false,
        [self](bool yes) {
            if (yes && self)
                self->command(cmdOf("enable"));
        },
        520);
}

void AiTab::askPurge()
{
    // The numbers are those of the last state, read when the dialog opens. They inform the user;
    // the command itself carries no count or list.
    const Json& sum = member(state_, "sum");
    const QString body = QStringLiteral("清除 ") + numTextAt(sum, "junk") + QStringLiteral(" 条残缺样本（")
        + numTextAt(sum, "junkMatches")
        + QStringLiteral(" 场比赛）？\n\n残缺样本是永远结算不了、研究用不上的：开赛超过 4 "
                         "天还拿不到比分的比赛，以及比分有了但这条样本缺少结算所需数据的。\n"
                         "已结算的样本、还没开赛或刚打完在等比分的比赛都会保留。\n"
                         "旧文件先放进 backup 文件夹，14 天内可以找回。数据多时要几分钟。");
    QPointer<AiTab> self(this);
    DialogParts::confirm(this, {}, body, QStringLiteral("清除"), false, [self](bool yes) {
        if (yes && self)
            self->command(cmdOf("purge"));
    });
}

void AiTab::askWipe()
{
    QPointer<AiTab> self(this);
    DialogParts::confirm(this, {}, QStringLiteral("删除本机全部研究数据和研究结果？此操作不可恢复。"),
                         QStringLiteral("删除"), true, [self](bool yes) {
                             if (yes && self)
                                 self->command(cmdOf("wipe"));
                         });
}

void AiTab::askCopyDir()
{
    QPointer<AiTab> self(this);
    DialogParts::confirm(this, {}, QStringLiteral("把现有数据复制到新位置并切换过去？原位置的文件不会被删除。"),
                         QStringLiteral("复制并切换"), false, [self](bool yes) {
                             if (!yes || !self)
                                 return;
                             // The path is read when the user confirms, not when the dialog
                             // opened, so an edit made in between counts.
                             Json cmd = cmdOf("setDir");
                             cmd["path"] = JsonUtil::toStd(self->ui_->dir->text());
                             cmd["copy"] = true;
                             self->command(cmd);
                         });
}

void AiTab::askClearRules()
{
    QPointer<AiTab> self(this);
    DialogParts::confirm(this, {}, QStringLiteral("清空全部研究结果？（已采集的数据不会删除）"), QStringLiteral("清空"),
                         true, [self](bool yes) {
                             if (yes && self)
                                 self->command(cmdOf("clearRules"));
                         });
}

void AiTab::toggleBook(const QString& key)
{
    // Starts from the bookmakers in the last state and sends the complete new list, not a change.
    // state_ itself is not edited, so the chip follows once the state has been loaded again.
    QStringList next = textsAt(state_, "books");
    toggleIn(next, key, !next.contains(key));
    // A click has already toggled the button, so redraw is needed to put it back: showChip sees
    // that the check differs from the state.
    if (next.isEmpty()) {
        // The last collected bookmaker stays: the chip goes back to selected.
        redraw();
        return;
    }
    Json cmd = cmdOf("cfg");
    cmd["books"] = listJson(next);
    command(cmd);
}

void AiTab::startCustom()
{
    // Sends the choices made in the custom research card in full, empty lists included. They live
    // in the tab, so the engine learns of them here and not from the state polls.
    Json cmd = cmdOf("mineCustom");
    cmd["only"] = listJson(only_);
    cmd["goals"] = listJson(goals_);
    cmd["modes"] = listJson(modes_);
    cmd["mks"] = listJson(mks_);
    cmd["books"] = listJson(books_);
    cmd["jcOnly"] = jcOnly_;
    command(cmd);
}

void AiTab::sliderMoved(int value)
{
    // Rounds to the nearest step of 5: 37 / 5 is 7.4, so 35; 38 / 5 is 7.6, so 40. The clamp then
    // keeps the result between 5 and 90.
    const int v = std::clamp(int(std::lround(value / 5.0)) * 5, 5, 90);
    if (ui_->cpu->sliderPosition() != v) {
        // Snaps the handle to the step; signals are blocked, because moving it during a drag would
        // emit sliderMoved again.
        const QSignalBlocker block(ui_->cpu);
        ui_->cpu->setSliderPosition(v);
    }
    // The value goes into the local state because redraw draws from it; the old figure would
    // otherwise pull the handle back during the drag.
    if (state_.is_object())
        state_["cpu"] = v;
    redraw();
}

void AiTab::sliderSettled()
{
    const int v = std::clamp(int(std::lround(ui_->cpu->value() / 5.0)) * 5, 5, 90);
    // Written before the command, since command redraws at once and would otherwise show the old
    // figure until the new state arrives.
    if (state_.is_object())
        state_["cpu"] = v;
    Json cmd = cmdOf("cfg");
    cmd["cpu"] = v;
    command(cmd);
}
