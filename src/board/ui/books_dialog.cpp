#include "board/ui/books_dialog.h"

#include "board/board_text.h"
#include "board/ui/board_palette.h"
#include "core/ui/dialog_parts.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

// One row of the list; a tap anywhere selects it.
class BookRow : public QWidget {
public:
    BookRow(bool selected, std::function<void()> onTap, QWidget* parent = nullptr)
        : QWidget(parent), selected_(selected), onTap_(std::move(onTap))
    {}

protected:
    void paintEvent(QPaintEvent*) override
    {
        if (!selected_)
            return;
        QPainter p(this);
        p.fillRect(rect(), BoardPal::sel());
        p.setPen(BoardPal::accent());
        p.drawRect(rect().adjusted(0, 0, -1, -1));
    }

    void mousePressEvent(QMouseEvent* e) override
    {
        if (e->button() == Qt::LeftButton && onTap_)
            onTap_();
    }

private:
    bool selected_;
    std::function<void()> onTap_;
};

} // namespace

BooksDialog::BooksDialog(Store& store, QStringList names, QWidget* parent)
    : DialogCard(parent), state_(new BooksState(store, std::move(names), this))
{
    setObjectName(QStringLiteral("booksDialog"));
    setMinimumSize(420, 320);
    DialogParts::dress(this);
    setAutoFillBackground(false); // the card paints its rounded surface
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(16, 14, 16, 14);

    auto* top = new QHBoxLayout;
    top->addWidget(DialogParts::label(QStringLiteral("选择公司"), 15, BoardPal::text(), 700));
    count_ = DialogParts::label({}, 13, BoardPal::text3());
    count_->setObjectName(QStringLiteral("count"));
    top->addWidget(count_);
    top->addStretch(1);
    all_ = new QCheckBox(QStringLiteral("全选"));
    all_->setObjectName(QStringLiteral("all"));
    top->addWidget(all_);
    root->addLayout(top);

    auto* middle = new QHBoxLayout;
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    listHost_ = new QWidget;
    list_ = new QVBoxLayout(listHost_);
    list_->setContentsMargins(0, 0, 0, 0);
    list_->setSpacing(2);
    scroll->setWidget(listHost_);
    middle->addWidget(scroll, 1);

    side_ = new QWidget;
    side_->setFixedWidth(200);
    auto* sl = new QVBoxLayout(side_);
    sl->setContentsMargins(8, 0, 0, 0);
    sl->addWidget(DialogParts::label(QStringLiteral("当前公司"), 13, BoardPal::text3()));
    selCode_ = DialogParts::label({}, 18, BoardPal::text(), 700);
    selCode_->setObjectName(QStringLiteral("selCode"));
    sl->addWidget(selCode_);
    sl->addWidget(DialogParts::label(QStringLiteral("盘口显示"), 13, BoardPal::text3()));
    fmt_ = new QComboBox;
    fmt_->setObjectName(QStringLiteral("fmt"));
    fmt_->addItem(QStringLiteral("香港盘"), QStringLiteral("hk"));
    fmt_->addItem(QStringLiteral("马来盘"), QStringLiteral("my"));
    sl->addWidget(fmt_);
    up_ = new QPushButton(QStringLiteral("↑ 上移"));
    down_ = new QPushButton(QStringLiteral("↓ 下移"));
    sl->addWidget(up_);
    sl->addWidget(down_);
    pos_ = DialogParts::label({}, 13, BoardPal::text3());
    pos_->setWordWrap(true);
    sl->addWidget(pos_);
    // What shows only while a bookmaker is selected: the side's own rows, never what they hold
    // (the format box's list is a window of its own).
    for (int i = 0; i < sl->count(); ++i)
        if (QWidget* w = sl->itemAt(i)->widget())
            selectedOnly_ << w;
    sideEmpty_ = DialogParts::label(QStringLiteral("点左边的公司名进行设置"), 13, BoardPal::text3());
    sideEmpty_->setWordWrap(true);
    sl->addWidget(sideEmpty_);
    sl->addStretch(1);
    middle->addWidget(side_);
    root->addLayout(middle, 1);

    auto* note = DialogParts::label(QStringLiteral("不勾选的公司不在看盘里显示。“盘口显示”在顶部赔率选“混合盘”时生效；"
                                                   "选香港盘/马来盘时全部公司统一。"),
                                    12, BoardPal::text3());
    note->setWordWrap(true);
    root->addWidget(note);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    cancel_ = new QPushButton(QStringLiteral("取消"));
    ok_ = new QPushButton(QStringLiteral("确认选择"));
    buttons->addWidget(cancel_);
    buttons->addWidget(ok_);
    root->addLayout(buttons);

    connect(all_, &QCheckBox::clicked, state_, &BooksState::setAll);
    connect(fmt_, &QComboBox::activated, this, [this](int i) { state_->setFmt(fmt_->itemData(i).toString()); });
    connect(up_, &QPushButton::clicked, this, [this] { state_->move(-1); });
    connect(down_, &QPushButton::clicked, this, [this] { state_->move(+1); });
    connect(cancel_, &QPushButton::clicked, this, &BooksDialog::closeRequested);
    connect(ok_, &QPushButton::clicked, this, [this] {
        state_->confirm();
        emit closeRequested();
    });
    connect(state_, &BooksState::changed, this, &BooksDialog::rebuild);
    rebuild();
}

void BooksDialog::rebuild()
{
    while (QLayoutItem* it = list_->takeAt(0)) {
        if (QWidget* w = it->widget()) {
            w->hide();
            w->setObjectName(QString());
            w->deleteLater();
        }
        delete it;
    }
    const QStringList& names = state_->names();
    if (names.isEmpty()) {
        auto* empty = DialogParts::label(QStringLiteral("暂时没有公司（等采集器有数据后再来）"), 13, BoardPal::text3());
        empty->setAlignment(Qt::AlignCenter);
        list_->addWidget(empty, 1);
    }
    for (qsizetype i = 0; i < names.size(); ++i) {
        const QString code = names[i];
        auto* row = new BookRow(code == state_->selected(), [this, code] { state_->select(code); });
        row->setObjectName(QStringLiteral("row:") + code);
        row->setFixedHeight(48);
        auto* rl = new QHBoxLayout(row);
        rl->setContentsMargins(8, 0, 8, 0);
        auto* box = new QCheckBox;
        box->setObjectName(QStringLiteral("tick"));
        box->setChecked(!state_->hidden().contains(code));
        connect(box, &QCheckBox::clicked, this, [this, code](bool on) { state_->setTicked(code, on); });
        rl->addWidget(box);
        auto* num = DialogParts::label(BoardText::two(int(i + 1)), 13, BoardPal::text3());
        num->setObjectName(QStringLiteral("pos"));
        rl->addWidget(num);
        auto* name = new DialogParts::ElidedLabel(state_->labelOf(code));
        name->setObjectName(QStringLiteral("name"));
        name->setFont(boardFont(15, 700));
        rl->addWidget(name, 1);
        auto* chip = DialogParts::label(BooksState::fmtName(state_->fmtOf(code)), 12, BoardPal::text2());
        chip->setObjectName(QStringLiteral("fmtChip"));
        chip->setStyleSheet(QStringLiteral("background:%1;border-radius:9px;padding:2px 8px;")
                                .arg(BoardPal::css(BoardPal::surface3())));
        rl->addWidget(chip, 0, Qt::AlignVCenter);
        list_->addWidget(row);
    }
    list_->addStretch(1);

    count_->setText(state_->countText());
    all_->setChecked(state_->allTicked());
    const bool sel = !state_->selected().isEmpty();
    for (QWidget* w : selectedOnly_)
        w->setVisible(sel);
    sideEmpty_->setVisible(!sel);
    selCode_->setText(state_->selected());
    fmt_->setCurrentIndex(state_->fmtOf(state_->selected()) == u"my" ? 1 : 0);
    up_->setEnabled(state_->canUp());
    down_->setEnabled(state_->canDown());
    pos_->setText(sel ? state_->positionText() : QString());
}

QWidget* BooksDialog::rowWidget(const QString& code) const
{
    for (QWidget* w : listHost_->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        if (w->objectName() == QStringLiteral("row:") + code)
            return w;
    return nullptr;
}

QCheckBox* BooksDialog::rowBox(const QString& code) const
{
    QWidget* row = rowWidget(code);
    return row ? row->findChild<QCheckBox*>(QStringLiteral("tick")) : nullptr;
}

QStringList BooksDialog::rowTexts(const QString& code) const
{
    QWidget* row = rowWidget(code);
    if (!row)
        return {};
    return {row->findChild<QLabel*>(QStringLiteral("pos"))->text(),
            static_cast<DialogParts::ElidedLabel*>(row->findChild<QLabel*>(QStringLiteral("name")))->fullText(),
            row->findChild<QLabel*>(QStringLiteral("fmtChip"))->text()};
}

ModalOverlay* showBooksDialog(QWidget* context, Store& store)
{
    // A tap outside the card or Esc drops the working copies, as "取消" does.
    auto* dialog = new BooksDialog(store, BooksState::listFor(store));
    ModalOverlay* overlay = ModalOverlay::open(context, dialog);
    if (overlay)
        QObject::connect(dialog, &BooksDialog::closeRequested, overlay, &ModalOverlay::close);
    return overlay;
}
