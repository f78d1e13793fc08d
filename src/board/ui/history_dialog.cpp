#include "board/ui/history_dialog.h"

#include "board/board_fetch.h"
#include "board/board_text.h"
#include "board/ui/board_palette.h"
#include "core/ui/dialog_parts.h"
#include "core/store.h"

#include <QComboBox>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QPainter>
#include <QPaintEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace {

QColor toneColor(Tone t)
{
    switch (t) {
    case Tone::Up: return BoardPal::red();
    case Tone::Down: return BoardPal::green();
    case Tone::Plain: break;
    }
    return BoardPal::text();
}

TextMeasure measureWith()
{
    return [](const QString& text, double px) {
        const QFontMetricsF fm(boardFont(px));
        return QSizeF(fm.horizontalAdvance(text), fm.height());
    };
}

// The change table: header and rows painted in fixed-width cells.
class HistoryTable : public QWidget {
public:
    HistoryTable(HistoryState* state, QWidget* parent) : QWidget(parent), state_(state) {}

    struct Col {
        QString title;
        int width;
        Qt::Alignment align;
    };
    std::vector<Col> columns() const
    {
        std::vector<Col> out;
        const bool all = state_->book().isEmpty();
        if (all)
            out.push_back({QStringLiteral("公司"), 80, Qt::AlignLeft});
        if (!state_->noLine())
            out.push_back({QStringLiteral("盘口"), 80, Qt::AlignLeft});
        for (const QString& n : state_->names())
            out.push_back({n, state_->is1() ? 90 : 150, Qt::AlignRight});
        out.push_back({QString(), 16, Qt::AlignLeft});
        out.push_back({QStringLiteral("比分"), 70, Qt::AlignLeft});
        out.push_back({QStringLiteral("红牌"), 70, Qt::AlignLeft});
        out.push_back({QStringLiteral("更新时间"), 130, Qt::AlignLeft});
        return out;
    }

    void reload()
    {
        rows_ = state_->tableRows();
        setMinimumHeight(kHead + int(rows_.size()) * kRow + kFoot);
        updateGeometry();
        update();
    }
    const std::vector<HistoryRow>& rows() const { return rows_; }

    static constexpr int kHead = 30, kRow = 26, kFoot = 28;

protected:
    void paintEvent(QPaintEvent* e) override
    {
        QPainter p(this);
        p.fillRect(e->rect(), BoardPal::surface());
        const auto cols = columns();
        const QFont head = boardFont(13, 700), cell = boardFont(13), bold = boardFont(13, 700);
        int x = 8;
        p.setFont(head);
        p.setPen(BoardPal::text());
        const QFontMetrics fh(head);
        for (const Col& c : cols) {
            p.drawText(QRect(x, 0, c.width - 6, kHead), c.align | Qt::AlignVCenter,
                       fh.elidedText(c.title, Qt::ElideRight, c.width - 6));
            x += c.width;
        }
        p.fillRect(QRect(0, kHead - 1, width(), 1), BoardPal::line());
        const bool all = state_->book().isEmpty();
        const int first = std::max(0, (e->rect().top() - kHead) / kRow);
        const int last = std::min(int(rows_.size()), (e->rect().bottom() - kHead) / kRow + 1);
        for (int i = first; i < last; ++i) {
            const HistoryRow& r = rows_[size_t(i)];
            const int y = kHead + i * kRow;
            if (i % 2 == 1)
                p.fillRect(QRect(0, y, width(), kRow), BoardPal::zebra());
            int cx = 8;
            size_t ci = 0;
            auto put = [&](const QString& text, const QColor& color, const QFont& f) {
                const Col& c = cols[ci++];
                const QFontMetrics fm(f);
                p.setFont(f);
                p.setPen(color);
                p.drawText(QRect(cx, y, c.width - 6, kRow), c.align | Qt::AlignVCenter,
                           fm.elidedText(text, Qt::ElideRight, c.width - 6));
                cx += c.width;
            };
            if (all)
                put(r.book, BoardPal::text(), cell);
            if (!state_->noLine())
                put(r.line, r.lineTone == Tone::Plain ? BoardPal::text() : toneColor(r.lineTone), cell);
            for (qsizetype k = 0; k < r.prices.size(); ++k)
                put(r.prices[k], toneColor(r.priceTones[size_t(k)]), bold);
            put(QString(), BoardPal::text(), cell);
            put(r.score, BoardPal::text(), cell);
            put(r.reds, BoardPal::red(), cell);
            put(r.time, BoardPal::text2(), cell);
        }
        const int fy = kHead + int(rows_.size()) * kRow;
        if (fy < e->rect().bottom() + 1) {
            p.setFont(boardFont(12));
            p.setPen(BoardPal::text3());
            p.drawText(QRect(8, fy, width() - 16, kFoot), Qt::AlignLeft | Qt::AlignVCenter,
                       HistoryState::countText(int(rows_.size())));
        }
    }

private:
    HistoryState* state_;
    std::vector<HistoryRow> rows_;
};

} // namespace

// ---------------------------------------------------------------- chart

TrendChart::TrendChart(QWidget* parent) : QWidget(parent) { setMinimumHeight(120); }

void TrendChart::setData(std::vector<HPoint> points, QStringList names, QString mk, Store* store)
{
    points_ = std::move(points);
    names_ = std::move(names);
    mk_ = std::move(mk);
    store_ = store;
    update();
}

TrendScene TrendChart::scene() const
{
    if (!store_)
        return {};
    return trendScene(points_, names_, mk_, *store_, &BoardText::stampText, width(), height(), measureWith());
}

void TrendChart::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), BoardPal::surface());
    if (!store_)
        return;
    const TrendScene sc = scene();
    auto text = [&](const TrendScene::Text& t, const QColor& color) {
        const QFont f = boardFont(t.px);
        p.setFont(f);
        p.setPen(color);
        const QFontMetricsF fm(f);
        p.drawText(QRectF(t.pos, QSizeF(fm.horizontalAdvance(t.text) + 2, fm.height())), Qt::AlignLeft | Qt::AlignTop,
                   t.text);
    };
    if (sc.noData) {
        text({QStringLiteral("这段时间内没有数据"), QPointF(20, 20), 12}, BoardPal::text2());
        return;
    }
    if (sc.n == 0)
        return;
    p.setRenderHint(QPainter::Antialiasing);
    for (const auto& g : sc.grid) {
        p.setPen(QPen(BoardPal::line(), 0));
        p.drawLine(QPointF(44, g.y), QPointF(width() - 14, g.y));
        text(g.label, BoardPal::text2());
    }
    for (const auto& l : sc.legend) {
        p.fillRect(l.square, QColor::fromRgba(trendColor(l.series)));
        text(l.name, BoardPal::text2());
    }
    for (const auto& t : sc.times)
        text(t, BoardPal::text3());
    for (const auto& s : sc.series) {
        const QColor color = QColor::fromRgba(trendColor(s.j));
        if (s.line.size() >= 2) {
            p.setPen(QPen(color, 1.6));
            p.setBrush(Qt::NoBrush);
            p.drawPolyline(s.line.data(), int(s.line.size()));
        }
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        for (const QPointF& d : s.dots)
            p.drawEllipse(d, 3, 3);
        for (const auto& lb : s.labels) {
            p.setPen(QPen(color, 0.8));
            p.setBrush(BoardPal::surface());
            p.drawRect(lb.box);
            text(lb.text, BoardPal::text());
        }
    }
}

// ---------------------------------------------------------------- dialog

HistoryDialog::HistoryDialog(std::shared_ptr<BoardFetch> fetch, Store* store, const QString& match, const QString& mk,
                             const QString& book, QWidget* parent)
    : DialogCard(parent), fetch_(std::move(fetch)), store_(store)
{
    setObjectName(QStringLiteral("historyDialog"));
    setMinimumSize(560, 420);
    DialogParts::dress(this);
    setAutoFillBackground(false); // the card paints its rounded surface
    state_ = new HistoryState(fetch_.get(), store, match, mk, book, this);

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(1, 1, 1, 10);
    root->setSpacing(6);
    auto tb = DialogParts::titleBar(this, match + QStringLiteral("    赔率历史"), BoardPal::surface2());
    titleBar_ = tb.bar;
    root->addWidget(tb.bar);

    auto* controls = new QHBoxLayout;
    controls->setContentsMargins(14, 0, 14, 0);
    books_ = new QComboBox;
    books_->setObjectName(QStringLiteral("books"));
    books_->setMinimumWidth(140);
    hours_ = new QComboBox;
    hours_->setObjectName(QStringLiteral("hours"));
    const std::pair<const char16_t*, int> spans[] = {{u"1小时", 1}, {u"6小时", 6}, {u"24小时", 24}, {u"3天", 72}};
    for (const auto& [label, h] : spans)
        hours_->addItem(QString::fromUtf16(label), h);
    hours_->setCurrentIndex(1);
    hint_ = DialogParts::label({}, 12, BoardPal::text3());
    hint_->setObjectName(QStringLiteral("hint"));
    refresh_ = new DialogParts::IconButton(DialogParts::IconButton::Glyph::Refresh, QStringLiteral("刷新"));
    refresh_->setObjectName(QStringLiteral("refresh"));
    controls->addWidget(books_);
    controls->addWidget(hours_);
    controls->addWidget(hint_);
    controls->addStretch(1);
    controls->addWidget(refresh_);
    root->addLayout(controls);

    error_ = DialogParts::label({}, 13, BoardPal::red());
    error_->setObjectName(QStringLiteral("error"));
    error_->setContentsMargins(14, 0, 14, 0);
    root->addWidget(error_);

    tableStack_ = new QStackedWidget;
    auto* spinner = new DialogParts::Spinner;
    tableScroll_ = new QScrollArea;
    tableScroll_->setWidgetResizable(true);
    tableScroll_->setFrameShape(QFrame::NoFrame);
    table_ = new HistoryTable(state_, tableScroll_);
    tableScroll_->setWidget(table_);
    auto* empty = DialogParts::label(QStringLiteral("这段时间内没有记录（刚启动时请稍等片刻）"), 13, BoardPal::text3());
    empty->setObjectName(QStringLiteral("empty"));
    empty->setAlignment(Qt::AlignCenter);
    tableStack_->addWidget(spinner);
    tableStack_->addWidget(tableScroll_);
    tableStack_->addWidget(empty);
    root->addWidget(tableStack_, 5);

    root->addWidget(DialogParts::strip(BoardPal::line(), Qt::Horizontal));

    chart_ = new TrendChart;
    chart_->setObjectName(QStringLiteral("trend"));
    root->addWidget(chart_, 4);

    connect(state_, &HistoryState::changed, this, &HistoryDialog::refreshView);
    connect(books_, &QComboBox::activated, this, [this](int i) { state_->setBook(books_->itemData(i).toString()); });
    connect(hours_, &QComboBox::activated, this, [this](int i) { state_->setHours(hours_->itemData(i).toInt()); });
    connect(refresh_, &QPushButton::clicked, state_, &HistoryState::load);
    refreshView();
    state_->load();
}

HistoryDialog::~HistoryDialog() = default;

void HistoryDialog::paintEvent(QPaintEvent* e)
{
    DialogCard::paintEvent(e);
    DialogParts::paintTitleBand(this, titleBar_, BoardPal::surface2());
}

void HistoryDialog::refreshView()
{
    // Bookmaker list from the loaded points, labelled with their names.
    const QStringList codes = state_->bookCodes();
    books_->clear();
    books_->addItem(QStringLiteral("全部公司"), QString());
    for (const QString& c : codes)
        books_->addItem(store_ ? store_->bookLabel(c) : c, c);
    const int at = codes.indexOf(state_->book());
    books_->setCurrentIndex(at >= 0 ? at + 1 : 0);
    hours_->setCurrentIndex(std::max(0, hours_->findData(state_->hours())));
    hint_->setText(state_->hintText());
    hint_->setVisible(!state_->hintText().isEmpty());
    error_->setText(state_->error());
    error_->setVisible(!state_->error().isEmpty());

    static_cast<HistoryTable*>(table_)->reload();
    if (state_->loading())
        tableStack_->setCurrentIndex(0);
    else
        tableStack_->setCurrentIndex(static_cast<HistoryTable*>(table_)->rows().empty() ? 2 : 1);
    chart_->setVisible(!state_->loading());
    chart_->setData(state_->chartPoints(), state_->names(), state_->mk(), store_);
}

QStringList HistoryDialog::tableHeader() const
{
    QStringList out;
    for (const auto& c : static_cast<HistoryTable*>(table_)->columns())
        if (!c.title.isEmpty())
            out << c.title;
    return out;
}

std::vector<QStringList> HistoryDialog::tableTexts() const
{
    std::vector<QStringList> out;
    const bool all = state_->book().isEmpty();
    for (const HistoryRow& r : static_cast<HistoryTable*>(table_)->rows()) {
        QStringList row;
        if (all)
            row << r.book;
        if (!state_->noLine())
            row << r.line;
        row << r.prices << r.score << r.reds << r.time;
        out.push_back(row);
    }
    return out;
}

QString HistoryDialog::footerText() const
{
    return HistoryState::countText(int(static_cast<HistoryTable*>(table_)->rows().size()));
}

bool HistoryDialog::spinnerShown() const { return tableStack_->currentIndex() == 0; }

ModalOverlay* showHistory(QWidget* context, Session& session, Store& store, const QString& match, const QString& mk,
                          const QString& book)
{
    auto* dialog = new HistoryDialog(std::make_shared<SessionFetch>(session), &store, match, mk, book);
    return ModalOverlay::open(context, dialog);
}
