/*
 * Shows two modal cards: a team's past games as chart, summary and table, and the statistics of
 * one game from that table. In both dialogs a state object holds the data, and its changed signal
 * makes rebuild() discard the content and build it again from that state. Hovering takes a lighter
 * path: plot and table share one hovered game index in the team state, and a new index just
 * repaints the two. Constructors connect the signals and build once before they call load().
 * Clicking a table row opens the statistics card, which shares the same fetch object.
 */
#include "board/ui/team_history_dialog.h"

#include "board/board_fetch.h"
#include "board/board_text.h"
#include "board/ui/board_palette.h"
#include "core/ui/dialog_parts.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace {

// Painting, the table's minimum height and the mapping from click to row all divide or multiply by
// this one height, so rows and clicks stay in step.
constexpr int kRowH = 30;
constexpr int kHeadH = 30;

// Result inks share their colours with resultColor: 1 gives the red ink, 0 the blue and -1 the
// green.
QColor inkColor(Ink ink)
{
    switch (ink) {
    case Ink::Text: return BoardPal::text();
    case Ink::Text2: return BoardPal::text2();
    case Ink::Text3: return BoardPal::text3();
    case Ink::Red: return QColor::fromRgba(resultColor(1));
    case Ink::Blue: return QColor::fromRgba(resultColor(0));
    case Ink::Green: return QColor::fromRgba(resultColor(-1));
    case Ink::Accent: return BoardPal::accent();
    }
    // Reached just for a value outside the enumerators; the switch has no default, so compilers
    // can still warn about an unhandled ink.
    return BoardPal::text();
}

// Gives techScene its text sizes, in the same board font family of calls that drawText uses, so
// the positions it computes fit the painted labels.
TextMeasure measureWith()
{
    return [](const QString& text, double px) {
        const QFontMetricsF fm(boardFont(px));
        return QSizeF(fm.horizontalAdvance(text), fm.height());
    };
}

// Paints one line with its top left corner at the given point. The painter's font and pen stay
// changed afterwards, so callers set their own pen again before drawing lines or shapes.
void drawText(QPainter& p, const QString& text, const QPointF& at, double px, const QColor& color, int weight = 400)
{
    const QFont f = boardFont(px, weight);
    p.setFont(f);
    p.setPen(color);
    const QFontMetricsF fm(f);
    // The rectangle clips the text, so it gets 2 px more than the measured advance to keep the
    // last glyph whole.
    p.drawText(QRectF(at, QSizeF(fm.horizontalAdvance(text) + 2, fm.height())), Qt::AlignLeft | Qt::AlignTop, text);
}

// The games table: header and rows painted in fixed-width centred cells.
class GameTable : public QWidget {
public:
    // The state is borrowed and must outlive the table; onTap receives the row index and may be
    // empty.
    GameTable(TeamHistoryState* state, std::function<void(int)> onTap, QWidget* parent = nullptr)
        : QWidget(parent), state_(state), onTap_(std::move(onTap))
    {
        setCursor(Qt::PointingHandCursor);
    }
    void setGames(std::vector<HGame> games)
    {
        games_ = std::move(games);
        // The scroll area stretches the table to its viewport but never below this minimum, which
        // is what makes long lists scroll: 20 games need 600 px.
        setMinimumHeight(int(games_.size()) * kRowH);
        update();
    }

protected:
    void paintEvent(QPaintEvent* e) override
    {
        QPainter p(this);
        const auto widths = TeamHistoryState::tableWidths();
        const auto hover = state_->hover();
        // Limits painting to the rows the exposed area touches. For an area from y 65 to 124,
        // first is 65 / 30 = 2 and last is 124 / 30 + 1 = 5, so rows 2, 3 and 4 are painted.
        const int first = std::max(0, e->rect().top() / kRowH);
        const int last = std::min(int(games_.size()), e->rect().bottom() / kRowH + 1);
        for (int i = first; i < last; ++i) {
            const int y = i * kRowH;
            // Hover wins over the zebra stripe. The index may come from the plot, so pointing at a
            // game in the chart lights its row here.
            if (hover && *hover == i)
                p.fillRect(QRect(0, y, width(), kRowH), BoardPal::accentSoft());
            else if (i % 2 == 1)
                p.fillRect(QRect(0, y, width(), kRowH), BoardPal::zebra());
            int x = 0;
            // Cells are matched to widths by position, so tableRow must not return more cells than
            // tableWidths has entries.
            const auto cells = state_->tableRow(games_[size_t(i)]);
            for (size_t c = 0; c < cells.size(); ++c) {
                const QFont f = boardFont(13, cells[c].bold ? 700 : 400);
                const QFontMetrics fm(f);
                p.setFont(f);
                p.setPen(inkColor(cells[c].ink));
                // Text keeps 2 px free on both sides of its column and is elided to that same
                // inner width, so neighbouring cells can't run together.
                p.drawText(QRect(x + 2, y, widths[c] - 4, kRowH), Qt::AlignCenter,
                           fm.elidedText(cells[c].text, Qt::ElideRight, widths[c] - 4));
                x += widths[c];
            }
        }
    }
    void mousePressEvent(QMouseEvent* e) override
    {
        // With 30 px rows, a click at y 95 is row 3. The size check matters because the table can
        // be taller than its rows, and a click in the blank part below must do nothing.
        const int i = int(e->position().y()) / kRowH;
        if (e->button() == Qt::LeftButton && i >= 0 && size_t(i) < games_.size() && onTap_)
            onTap_(i);
    }

private:
    TeamHistoryState* state_;
    std::function<void(int)> onTap_;
    // Same order as the dialog's shown_, so a row index means the same game in both.
    std::vector<HGame> games_;
};

// Sits above the scroll area, so it stays put while rows scroll. It takes its columns from
// tableWidths and uses the same 2 px insets as GameTable; changing one without the other would
// shift titles off their cells.
class TableHeader : public QWidget {
public:
    TableHeader(QWidget* parent = nullptr) : QWidget(parent) { setFixedHeight(kHeadH); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.fillRect(rect(), BoardPal::surface3());
        const auto widths = TeamHistoryState::tableWidths();
        const QStringList heads = TeamHistoryState::tableHeaders();
        const QFont f = boardFont(13, 700);
        const QFontMetrics fm(f);
        p.setFont(f);
        p.setPen(BoardPal::text());
        int x = 0;
        for (qsizetype c = 0; c < heads.size(); ++c) {
            p.drawText(QRect(x + 2, 0, widths[size_t(c)] - 4, kHeadH), Qt::AlignCenter,
                       fm.elidedText(heads[c], Qt::ElideRight, widths[size_t(c)] - 4));
            x += widths[size_t(c)];
        }
    }
};

// Builds one card without a parent; the layout that receives it must adopt it.
QWidget* summaryCard(const SummaryCard& c)
{
    auto* w = new QWidget;
    // The style sheet selects by this name, which keeps the border off the labels inside the card.
    w->setObjectName(QStringLiteral("summaryCard"));
    w->setAttribute(Qt::WA_StyledBackground);
    w->setStyleSheet(
        QStringLiteral("#summaryCard{border:1px solid %1;border-radius:6px;}").arg(BoardPal::css(BoardPal::line())));
    auto* v = new QVBoxLayout(w);
    // Six cards share the dialog's width: room enough for a record like 3胜4平13负 and its note.
    v->setContentsMargins(8, 6, 8, 6);
    v->setSpacing(2);
    v->addWidget(DialogParts::label(c.title, 12, BoardPal::text3()));
    auto* row = new QHBoxLayout;
    row->setSpacing(4);
    row->addWidget(DialogParts::label(c.value, 17, BoardPal::text(), 700));
    auto* note = new DialogParts::ElidedLabel(c.note);
    note->setFont(boardFont(11.5));
    QPalette np = note->palette();
    np.setColor(QPalette::WindowText, BoardPal::text3());
    note->setPalette(np);
    // The note takes the width left over by the value, so a long note is shortened before the
    // value is squeezed.
    row->addWidget(note, 1, Qt::AlignBottom);
    v->addLayout(row);
    return w;
}

} // namespace

// ---------------------------------------------------------------- plot

TechPlot::TechPlot(TeamHistoryState* state, QWidget* parent) : QWidget(parent), state_(state)
{
    // Without tracking, Qt reports moves just while a button is held, and the hover would not
    // follow the pointer.
    setMouseTracking(true);
    setMinimumHeight(120);
}

// Computed afresh on each call from the current state and widget size, so there is no cached
// layout to invalidate after a resize, a filter change or a new hover.
TechScene TechPlot::scene() const { return techScene(*state_, state_->shown(), width(), height(), measureWith()); }

void TechPlot::mouseMoveEvent(QMouseEvent* e)
{
    const auto n = int(state_->shown().size());
    // Turns the pointer's x into a game index among the n shown games. Setting it on the state,
    // not here, lets the table highlight the same game.
    state_->setHover(TeamHistory::hoverIndex(e->position().x(), width(), n));
}

// Clears the shared hover, which removes the cursor line and tip and the table highlight together.
void TechPlot::leaveEvent(QEvent*) { state_->setHover(std::nullopt); }

// Paints in layers: grid, badges and dates first, then the series, and last the hover cursor with
// its tip so that nothing covers them.
void TechPlot::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const TechScene sc = scene();
    if (!sc.drawn)
        return;
    p.setRenderHint(QPainter::Antialiasing);
    QColor grid = BoardPal::lineStrong();
    grid.setAlphaF(0.5);
    for (double y : sc.gridY) {
        p.setPen(QPen(grid, 1));
        p.drawLine(QPointF(50, y), QPointF(50 + sc.plotW, y));
    }
    for (const auto& b : sc.badges) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor::fromRgba(b.color));
        p.drawRoundedRect(b.box, 3, 3);
        drawText(p, b.word.text, b.word.pos, b.word.px, Qt::white);
    }
    for (const auto& d : sc.dates)
        drawText(p, d.text, d.pos, d.px, BoardPal::text3());
    for (const auto& l : sc.lines) {
        const QColor c = QColor::fromRgba(l.color);
        p.setPen(QPen(c, 2));
        p.setBrush(Qt::NoBrush);
        // A series is a list of separate runs, so no line is drawn across the gap between two of
        // them. A run of one point has no segment to draw.
        for (const auto& piece : l.pieces)
            if (piece.size() >= 2)
                p.drawPolyline(piece.data(), int(piece.size()));
        QColor dash = c;
        dash.setAlphaF(0.55);
        p.setPen(QPen(dash, 1));
        // The dashes of the average line come ready from the scene as start and end x pairs, so
        // the pen itself is solid.
        for (const auto& [a, b] : l.dashes)
            p.drawLine(QPointF(a, l.avgY), QPointF(b, l.avgY));
        drawText(p, l.avgLabel.text, l.avgLabel.pos, l.avgLabel.px, c);
        for (const auto& d : l.dots) {
            p.setBrush(d.filled ? c : QColor(Qt::white));
            // Set again for the dots, since drawText above left its own pen on the painter. An
            // unfilled dot becomes a white disc with a ring in the series colour.
            p.setPen(QPen(c, 1.6));
            p.drawEllipse(d.at, 4.2, 4.2);
        }
        if (l.hiLabel)
            drawText(p, l.hiLabel->text, l.hiLabel->pos, l.hiLabel->px, BoardPal::text3());
        if (l.loLabel)
            drawText(p, l.loLabel->text, l.loLabel->pos, l.loLabel->px, BoardPal::text3());
    }
    // Present just when the scene has a hovered game to mark; the tip fields are read under the
    // same condition.
    if (sc.cursorX) {
        QColor cur = BoardPal::text();
        cur.setAlphaF(0.35);
        p.setPen(QPen(cur, 1));
        p.drawLine(QPointF(*sc.cursorX, 8), QPointF(*sc.cursorX, sc.base));
        p.setPen(Qt::NoPen);
        p.setBrush(QColor::fromRgba(0xE6222B3A));
        p.drawRoundedRect(sc.tipBox, 5, 5);
        const QFont f = boardFont(11);
        p.setFont(f);
        p.setPen(Qt::white);
        double y = sc.tipText.y();
        for (const QString& line : sc.tipLines) {
            p.drawText(QRectF(sc.tipText.x(), y, sc.tipBox.width(), 11 * 1.35), Qt::AlignLeft | Qt::AlignVCenter, line);
            // One line takes 11 * 1.35 = 14.85 px, so three lines need 44.55 px. The box comes
            // from the scene, so a change of this step must be matched there.
            y += 11 * 1.35;
        }
    }
}

// ---------------------------------------------------------------- team history

TeamHistoryDialog::TeamHistoryDialog(std::shared_ptr<BoardFetch> fetch, const QString& match, const QString& side,
                                     const QString& teamName, QWidget* parent)
    : DialogCard(parent), fetch_(std::move(fetch)), state_(new TeamHistoryState(fetch_.get(), match, side, this))
{
    setObjectName(QStringLiteral("teamHistoryDialog"));
    setMinimumSize(640, 480);
    DialogParts::dress(this);
    setAutoFillBackground(false); // the card paints its rounded surface
    // openRow goes through this function. The statistics card receives its own share of the fetch
    // object and so doesn't depend on this dialog to keep it alive.
    openDetail_ = [this](const HGame& g) { showTechDetail(this, fetch_, g); };
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(1, 1, 1, 10);
    root->setSpacing(6);
    auto tb = DialogParts::titleBar(this, teamName + QStringLiteral("    历史赛程"), BoardPal::surface2());
    titleBar_ = tb.bar;
    refresh_ = new DialogParts::IconButton(DialogParts::IconButton::Glyph::Refresh, QStringLiteral("重新加载"));
    refresh_->setObjectName(QStringLiteral("refresh"));
    tb.buttons->addWidget(refresh_);
    root->addWidget(tb.bar);
    // A lasting slot under the title bar: rebuild() swaps the content inside it while bar and
    // refresh button stay.
    body_ = new QVBoxLayout;
    body_->setContentsMargins(14, 0, 14, 0);
    root->addLayout(body_, 1);
    // Created once and before the first rebuild(), which starts by hiding and reparenting it.
    plot_ = new TechPlot(state_);
    plot_->setObjectName(QStringLiteral("techPlot"));
    connect(refresh_, &QPushButton::clicked, state_, &TeamHistoryState::load);
    connect(state_, &TeamHistoryState::changed, this, &TeamHistoryDialog::rebuild);
    // Hover repaints without a rebuild, so moving the pointer doesn't recreate widgets. table_ is
    // set late in a rebuild that has games, so it can still be null here.
    connect(state_, &TeamHistoryState::hoverChanged, this, [this] {
        plot_->update();
        if (table_)
            table_->update();
    });
    // Fills the card before loading starts. The connections are already made, so a change
    // signalled from within load() is not lost.
    rebuild();
    state_->load();
}

void TeamHistoryDialog::paintEvent(QPaintEvent* e)
{
    // The base paints the card first; the title band goes on top of it and would be covered in the
    // other order.
    DialogCard::paintEvent(e);
    DialogParts::paintTitleBand(this, titleBar_, BoardPal::surface2());
}

// An index outside the shown games is ignored, as is a missing openDetail_.
void TeamHistoryDialog::openRow(int index)
{
    if (index >= 0 && size_t(index) < shown_.size() && openDetail_)
        openDetail_(shown_[size_t(index)]);
}

// Uses the same tableRow call as the painting, so it returns the table's full texts before any
// eliding.
std::vector<QStringList> TeamHistoryDialog::tableTexts() const
{
    std::vector<QStringList> out;
    for (const HGame& g : shown_) {
        QStringList row;
        for (const TeamCell& c : state_->tableRow(g))
            row << c.text;
        out.push_back(row);
    }
    return out;
}

// Builds the content top down and stops early while loading, on an error or without games. Filters
// and error label come before these exits, so they exist in each of those states.
void TeamHistoryDialog::rebuild()
{
    // Taken once at the start so that chart note, chips, summary, table and later row clicks refer
    // to one and the same list.
    shown_ = state_->shown();
    summary_ = state_->summary(shown_);
    // The plot is kept across rebuilds (it may hold the pointer); parked on the dialog meanwhile.
    plot_->hide();
    // Must come before freshContent replaces the old content: Qt deletes child widgets with their
    // parent. After an early return the plot stays here, hidden, until a later rebuild places it.
    plot_->setParent(this);
    QVBoxLayout* v = DialogParts::freshContent(content_, body_);
    v->setSpacing(8);

    // Filters.
    auto* filters = new QHBoxLayout;
    filters->setSpacing(6);
    // Chips show the state as it was when built; a tap changes the state, and its changed signal
    // brings new chips. The inner lambda drops the checked flag that clicked passes.
    auto addChip = [&](const QString& text, bool selected, std::function<void()> tap) {
        QPushButton* c = DialogParts::chip(text);
        DialogParts::setChipState(c, selected);
        connect(c, &QPushButton::clicked, this, [tap = std::move(tap)] { tap(); });
        filters->addWidget(c);
    };
    addChip(QStringLiteral("全部"), state_->venue() == 0, [this] { state_->setVenue(0); });
    addChip(QStringLiteral("主场"), state_->venue() == 1, [this] { state_->setVenue(1); });
    addChip(QStringLiteral("客场"), state_->venue() == 2, [this] { state_->setVenue(2); });
    addChip(QStringLiteral("同联赛"), state_->sameLeague(), [this] { state_->toggleSameLeague(); });
    filters->addSpacing(14);
    // The captured n is a copy per chip. If lastN is none of 10, 20 or 30, no chip of this group
    // is lit.
    for (int n : {10, 20, 30})
        addChip(QStringLiteral("近%1场").arg(n), state_->lastN() == n, [this, n] { state_->setLastN(n); });
    filters->addStretch(1);
    v->addLayout(filters);

    error_ = DialogParts::label(state_->error(), 13, BoardPal::red());
    error_->setObjectName(QStringLiteral("error"));
    // The label is created even without an error and merely hidden, so error_ is set after each
    // rebuild.
    error_->setVisible(!state_->error().isEmpty());
    v->addWidget(error_);

    if (state_->loading()) {
        v->addWidget(new DialogParts::Spinner, 1);
        return;
    }
    if (!state_->error().isEmpty()) {
        v->addStretch(1);
        return;
    }
    // Tests games() and not shown_: when just shown_ is empty, the chart box and the table are
    // still built.
    if (state_->games().empty()) {
        auto* empty = DialogParts::label(QStringLiteral("这支球队暂时没有历史比赛记录"), 14, BoardPal::text3());
        empty->setObjectName(QStringLiteral("empty"));
        empty->setAlignment(Qt::AlignCenter);
        v->addWidget(empty, 1);
        return;
    }

    // Chart box.
    auto* chart = new QWidget;
    chart->setObjectName(QStringLiteral("chartBox"));
    chart->setAttribute(Qt::WA_StyledBackground);
    chart->setStyleSheet(
        QStringLiteral("#chartBox{border:1px solid %1;border-radius:6px;}").arg(BoardPal::css(BoardPal::lineStrong())));
    chart->setFixedHeight(280);
    auto* cv = new QVBoxLayout(chart);
    cv->setContentsMargins(8, 6, 8, 4);
    cv->setSpacing(4);
    auto* head = new QHBoxLayout;
    head->addWidget(DialogParts::label(state_->chartTitle(), 13, BoardPal::text(), 700));
    auto* note = new DialogParts::ElidedLabel(state_->chartNote(shown_));
    note->setObjectName(QStringLiteral("chartNote"));
    note->setFont(boardFont(12));
    QPalette np = note->palette();
    np.setColor(QPalette::WindowText, BoardPal::text3());
    note->setPalette(np);
    head->addWidget(note, 1);
    auto* combined = new QPushButton(QStringLiteral("综合"));
    combined->setFlat(true);
    // A focus of -1 stands for the combined view, shown by the bold button.
    combined->setFont(boardFont(13, state_->focus() == -1 ? 700 : 400));
    connect(combined, &QPushButton::clicked, state_, &TeamHistoryState::toCombined);
    head->addWidget(combined);
    cv->addLayout(head);
    auto* chipsRow = new QHBoxLayout;
    chipsRow->setSpacing(4);
    const auto chips = state_->chips(shown_);
    for (const TechDef& d : chips) {
        QPushButton* c = DialogParts::chip(d.name());
        DialogParts::setChipState(c, state_->chipSelected(d.kind), QColor::fromRgba(d.color));
        // Copied because the click comes after the loop and its local chips list are gone.
        const int kind = d.kind;
        connect(c, &QPushButton::clicked, this, [this, kind] { state_->tapChip(kind); });
        chipsRow->addWidget(c);
    }
    if (!chips.empty()) {
        auto* mode =
            new QPushButton(state_->focus() == -1 ? QStringLiteral("单项＋场均线") : QStringLiteral("回到综合"));
        mode->setFlat(true);
        // Reads the focus at the time of the click: from the combined view it goes to a single
        // series chosen with the shown games, otherwise back.
        connect(mode, &QPushButton::clicked, this, [this] {
            if (state_->focus() == -1)
                state_->toSingle(shown_);
            else
                state_->toCombined();
        });
        chipsRow->addWidget(mode);
    }
    chipsRow->addStretch(1);
    cv->addLayout(chipsRow);
    cv->addWidget(plot_, 1);
    // Needed because the plot was hidden explicitly above; Qt would not show it with its new
    // parent otherwise.
    plot_->show();
    plot_->update();
    v->addWidget(chart);

    // Summary.
    if (summary_.empty()) {
        v->addSpacing(8);
    } else {
        auto* sum = new QHBoxLayout;
        sum->setSpacing(6);
        for (const SummaryCard& c : summary_)
            sum->addWidget(summaryCard(c), 1);
        v->addLayout(sum);
    }

    // Table.
    auto* tableBox = new QVBoxLayout;
    tableBox->setSpacing(0);
    auto* header = new TableHeader;
    tableBox->addWidget(header);
    auto* scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    // Lets the table fill the viewport's width, so hover and zebra bands reach the right edge
    // beyond the last column.
    scroll->setWidgetResizable(true);
    auto* table = new GameTable(state_, [this](int i) { openRow(i); });
    table->setObjectName(QStringLiteral("games"));
    table->setGames(shown_);
    table_ = table;
    scroll->setWidget(table);
    tableBox->addWidget(scroll, 1);
    v->addLayout(tableBox, 1);
}

ModalOverlay* showTeamHistory(QWidget* context, Session& session, const QString& match, const QString& side,
                              const QString& teamName)
{
    // One fetch object serves this dialog and the statistics cards opened from it.
    return ModalOverlay::open(context,
                              new TeamHistoryDialog(std::make_shared<SessionFetch>(session), match, side, teamName));
}

// ---------------------------------------------------------------- match statistics

namespace {

// One statistics row: home value, home bar, name, away bar, away value.
class BarRow : public QWidget {
public:
    explicit BarRow(TechDetailState::Bar bar, QWidget* parent = nullptr) : QWidget(parent), bar_(std::move(bar))
    {
        setFixedHeight(26);
    }
    const TechDetailState::Bar& bar() const { return bar_; }

    // Width of each half and the boxes inside, for a given row width.
    static double half(double w) { return std::max(0.0, (w - 54 - 90 - 54) / 2); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const double w = width(), h = height();
        const double hw = half(w);
        const QColor homeC = QColor::fromRgba(0xFFE4572E), awayC = QColor::fromRgba(0xFF2C6FD6);
        p.setFont(boardFont(13, 700));
        p.setPen(homeC);
        p.drawText(QRectF(0, 0, 54, h), Qt::AlignRight | Qt::AlignVCenter, bar_.home);
        p.setPen(awayC);
        p.drawText(QRectF(w - 54, 0, 54, h), Qt::AlignLeft | Qt::AlignVCenter, bar_.away);
        p.setFont(boardFont(13));
        p.setPen(BoardPal::text());
        p.drawText(QRectF(54 + hw, 0, 90, h), Qt::AlignCenter, bar_.name);
        // Insets the bar by 8 px on both sides of its box: a 100 px box shows an 84 px bar. Boxes
        // under 16 px would give a negative width and are skipped.
        auto barIn = [&](double left, double boxW, quint32 argb) {
            if (boxW < 16)
                return;
            p.setPen(Qt::NoPen);
            p.setBrush(QColor::fromRgba(argb));
            p.drawRoundedRect(QRectF(left + 8, (h - 8) / 2, boxW - 16, 8), 4, 4);
        };
        // Both bars grow outwards from the name. At 600 px and a homeFrac of 0.5 the home box is
        // 100.5 px and starts at 154.5, ending at the name's edge, 255. A fraction above 1 would
        // run into the value column.
        const double homeBox = hw * bar_.homeFrac, awayBox = hw * bar_.awayFrac;
        barIn(54 + hw - homeBox, homeBox, 0xFFF07C3A);
        barIn(54 + hw + 90, awayBox, 0xFF4A90E2);
    }

private:
    TechDetailState::Bar bar_;
};

} // namespace

// The state is built from fetch_.get(), so fetch_ has to be initialised first. The title is read
// once here and is not renewed by rebuild().
TechDetailDialog::TechDetailDialog(std::shared_ptr<BoardFetch> fetch, const HGame& game, QWidget* parent)
    : DialogCard(parent), fetch_(std::move(fetch)), state_(new TechDetailState(fetch_.get(), game, this))
{
    setObjectName(QStringLiteral("techDetailDialog"));
    setMinimumSize(520, 420);
    DialogParts::dress(this);
    setAutoFillBackground(false); // the card paints its rounded surface
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(1, 1, 1, 10);
    auto tb = DialogParts::titleBar(this, state_->title(), BoardPal::surface2());
    titleBar_ = tb.bar;
    root->addWidget(tb.bar);
    body_ = new QVBoxLayout;
    body_->setContentsMargins(14, 0, 14, 0);
    root->addLayout(body_, 1);
    connect(state_, &TechDetailState::changed, this, &TechDetailDialog::rebuild);
    rebuild();
    state_->load();
}

void TechDetailDialog::paintEvent(QPaintEvent* e)
{
    DialogCard::paintEvent(e);
    DialogParts::paintTitleBand(this, titleBar_, BoardPal::surface2());
}

void TechDetailDialog::rebuild()
{
    // The old chips go away with the content replaced below, so their pointers must not be kept.
    chips_.clear();
    QVBoxLayout* v = DialogParts::freshContent(content_, body_);
    if (state_->loading()) {
        v->addWidget(new DialogParts::Spinner, 1);
        return;
    }
    if (!state_->error().isEmpty()) {
        auto* err = DialogParts::label(state_->error(), 13, BoardPal::red());
        err->setObjectName(QStringLiteral("error"));
        v->addWidget(err);
        v->addStretch(1);
        return;
    }
    auto* scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    auto* list = new QWidget;
    auto* lv = new QVBoxLayout(list);
    lv->setSpacing(4);
    auto* chips = new QHBoxLayout;
    chips->addStretch(1);
    const std::pair<int, const char16_t*> periods[] = {{0, u"全场"}, {1, u"上半场"}, {2, u"下半场"}};
    for (const auto& [period, label] : periods) {
        QPushButton* c = DialogParts::chip(QString::fromUtf16(label));
        DialogParts::setChipState(c, state_->period() == period);
        // A period without data keeps its chip but can't be chosen.
        c->setEnabled(state_->hasPeriod(period));
        // A plain copy, since capturing a structured binding in a lambda is not allowed before
        // C++20.
        const int pr = period;
        connect(c, &QPushButton::clicked, this, [this, pr] { state_->setPeriod(pr); });
        chips->addWidget(c);
        // Added in period order, so after a full rebuild the position in chips_ equals the period
        // number; while loading or on an error the list is empty.
        chips_ << c;
    }
    chips->addStretch(1);
    lv->addLayout(chips);
    lv->addSpacing(8);
    auto* names = new QHBoxLayout;
    names->setContentsMargins(60, 0, 60, 0);
    // The same two colours as the values in BarRow, which ties each team name to its side of the
    // rows.
    names->addWidget(DialogParts::label(state_->game().home, 15, QColor::fromRgba(0xFFE4572E), 700));
    names->addStretch(1);
    names->addWidget(DialogParts::label(state_->game().away, 15, QColor::fromRgba(0xFF2C6FD6), 700));
    lv->addLayout(names);
    const auto bars = state_->bars();
    // No return here: events may exist without statistics and are still listed below.
    if (bars.empty()) {
        auto* none = DialogParts::label(QStringLiteral("没有这场比赛的技术统计"), 13, BoardPal::text3());
        none->setObjectName(QStringLiteral("noStats"));
        none->setAlignment(Qt::AlignCenter);
        lv->addWidget(none);
    }
    for (const auto& b : bars) {
        auto* row = new BarRow(b);
        row->setObjectName(QStringLiteral("bar"));
        lv->addWidget(row);
    }
    const auto events = state_->events();
    if (!events.empty()) {
        lv->addSpacing(14);
        lv->addWidget(DialogParts::label(QStringLiteral("事件"), 13, BoardPal::text(), 700));
        lv->addSpacing(4);
        for (const auto& e : events) {
            auto* row = new QHBoxLayout;
            auto* m = DialogParts::label(e.minute, 13, BoardPal::text3());
            // A fixed width lines up the club names whatever the length of the minute text.
            m->setFixedWidth(44);
            row->addWidget(m);
            row->addWidget(DialogParts::label(e.club, 13, BoardPal::text(), 600));
            row->addSpacing(10);
            row->addWidget(DialogParts::label(e.words, 13, BoardPal::text()), 1);
            lv->addLayout(row);
        }
    }
    lv->addStretch(1);
    // Set after the layout is in place, as QScrollArea requires; the scroll area then owns the
    // list.
    scroll->setWidget(list);
    v->addWidget(scroll, 1);
}

// Takes the fetch object by value and moves it into the dialog, so the caller's own share is
// untouched when it passes a copy.
ModalOverlay* showTechDetail(QWidget* context, std::shared_ptr<BoardFetch> fetch, const HGame& game)
{
    return ModalOverlay::open(context, new TechDetailDialog(std::move(fetch), game));
}
