#include "app/ui/login_page.h"

#include "core/ui/widgets.h"
#include "core/ui/chrome.h"
#include "core/ui/icons.h"
#include "core/ui/theme.h"

#include <QAction>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QShowEvent>
#include <QVBoxLayout>

namespace {

// The page's background: the page colour fading into the secondary surface.
class GradientBody : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        QLinearGradient g(0, 0, 0, height());
        g.setColorAt(0, Pal::bg());
        g.setColorAt(1, Pal::surface2());
        p.fillRect(rect(), g);
    }
};

// The product's badge: a chart on the title gradient.
class Badge : public QWidget {
public:
    Badge() { setFixedSize(44, 44); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), 12, 12);
        p.fillPath(path, Pal::titleGradient(QRectF(rect())));
        paintIcon(p, Icon::Chart, QRectF(10, 10, 24, 24), Pal::onTitle());
    }
};

QString firstLine(const QString& s)
{
    const qsizetype nl = s.indexOf(QLatin1Char('\n'));
    return nl < 0 ? s : s.left(nl);
}

} // namespace

LoginPage::LoginPage(LoginFn onLogin, const QString& error, QWidget* parent)
    : QWidget(parent), onLogin_(std::move(onLogin))
{
    setObjectName(QStringLiteral("loginPage"));
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);
    titleBar_ = new WinTitleBar(WinTitleBar::textTitle(QStringLiteral("云帆观澜")), {});
    v->addWidget(titleBar_);

    auto* body = new GradientBody;
    v->addWidget(body, 1);
    auto* outer = new QHBoxLayout(body);
    outer->addStretch(1);
    auto* column = new QWidget;
    column->setFixedWidth(kColumn);
    outer->addWidget(column, 0, Qt::AlignVCenter);
    outer->addStretch(1);

    auto* c = new QVBoxLayout(column);
    c->setContentsMargins(0, 0, 0, 0);
    c->setSpacing(14);
    auto* head = new QHBoxLayout;
    head->setSpacing(12);
    head->addWidget(new Badge);
    auto* title = new PlainLabel(QStringLiteral("云帆观澜"), uiFont(26, QFont::Bold), [] { return Pal::text(); });
    title->setElide(false);
    head->addWidget(title);
    head->addStretch(1);
    c->addLayout(head);
    c->addSpacing(10);

    const QString fieldStyle = QStringLiteral("QLineEdit { padding: 10px 10px; font-size: 14px; }");
    user_ = new QLineEdit;
    user_->setObjectName(QStringLiteral("user"));
    user_->setPlaceholderText(QStringLiteral("账户"));
    user_->setStyleSheet(fieldStyle);
    pass_ = new QLineEdit;
    pass_->setObjectName(QStringLiteral("pass"));
    pass_->setPlaceholderText(QStringLiteral("密码"));
    pass_->setEchoMode(QLineEdit::Password);
    pass_->setStyleSheet(fieldStyle + QStringLiteral(" QLineEdit { lineedit-password-character: 8226; }"));
    userIcon_ = user_->addAction(QIcon(), QLineEdit::LeadingPosition);
    passIcon_ = pass_->addAction(QIcon(), QLineEdit::LeadingPosition);
    tintIcons();
    connect(&AppTheme::I(), &AppTheme::changed, this, &LoginPage::tintIcons);
    c->addWidget(user_);
    c->addWidget(pass_);
    connect(pass_, &QLineEdit::returnPressed, this, &LoginPage::go);
    // Enter in the account goes on to the password while it is empty, else logs in.
    connect(user_, &QLineEdit::returnPressed, this, [this] {
        if (pass_->text().isEmpty())
            pass_->setFocus(Qt::TabFocusReason);
        else
            go();
    });

    auto* row = new QHBoxLayout;
    row->setSpacing(12);
    remember_ = new QCheckBox(QStringLiteral("记住密码"));
    remember_->setObjectName(QStringLiteral("remember"));
    remember_->setChecked(true);
    row->addWidget(remember_);
    errorLine_ = new PlainLabel({}, uiFont(12.5), [] { return Pal::up(); });
    errorLine_->setObjectName(QStringLiteral("errorLine"));
    errorLine_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    errorLine_->setCursor(Qt::PointingHandCursor);
    errorLine_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    // A kick's reason takes two lines in the narrow column before it is cut.
    errorLine_->setMaxLines(2);
    row->addWidget(errorLine_, 1);
    connect(errorLine_, &PlainLabel::clicked, this, [this] { showErrorDetails(); });
    c->addLayout(row);

    button_ = new QPushButton(QStringLiteral("登录"));
    button_->setObjectName(QStringLiteral("login"));
    button_->setCursor(Qt::PointingHandCursor);
    button_->setMinimumHeight(44);
    button_->setStyleSheet(QStringLiteral("QPushButton { font-size: 15px; }"));
    connect(button_, &QPushButton::clicked, this, &LoginPage::go);
    c->addWidget(button_);

    setError(error);
}

void LoginPage::tintIcons()
{
    userIcon_->setIcon(makeIcon(Icon::Person, Pal::text3(), 18));
    passIcon_->setIcon(makeIcon(Icon::Lock, Pal::text3(), 18));
}

void LoginPage::prefill(const QString& user, const QString& password)
{
    if (user_->text() != user)
        user_->setText(user);
    if (pass_->text() != password)
        pass_->setText(password);
    remember_->setChecked(true);
    takeFocus();
}

void LoginPage::takeFocus() { (user_->text().isEmpty() ? user_ : pass_)->setFocus(Qt::OtherFocusReason); }

void LoginPage::showEvent(QShowEvent* e)
{
    QWidget::showEvent(e);
    // A page shown after a logout finds the focus gone with the home page: it takes it.
    if (!e->spontaneous() && !isAncestorOf(window()->focusWidget()))
        takeFocus();
}

void LoginPage::setError(const QString& error)
{
    error_ = error;
    errorLine_->setText(firstLine(error));
    errorLine_->setVisible(!error.isEmpty());
}

void LoginPage::syncBusy()
{
    button_->setText(busy_ ? QStringLiteral("登录中…") : QStringLiteral("登录"));
    button_->setEnabled(!busy_);
}

void LoginPage::go()
{
    if (busy_ || !onLogin_)
        return;
    busy_ = true;
    syncBusy();
    QPointer<LoginPage> self(this);
    onLogin_(user_->text(), pass_->text(), remember_->isChecked(), [self] {
        // On success the root has already replaced this page.
        if (!self)
            return;
        self->busy_ = false;
        self->syncBusy();
    });
}

ModalOverlay* LoginPage::showErrorDetails()
{
    if (error_.isEmpty())
        return nullptr;
    auto* card = new DialogCard;
    card->setObjectName(QStringLiteral("errorDetails"));
    card->setFixedWidth(460);
    auto* v = new QVBoxLayout(card);
    v->setContentsMargins(24, 20, 24, 16);
    v->setSpacing(14);
    v->addWidget(plainTextLabel(QStringLiteral("出错详情"), uiFont(18, QFont::DemiBold), [] { return Pal::text(); }));
    auto* text = plainTextLabel(error_, uiFont(13), [] { return Pal::text(); });
    text->setObjectName(QStringLiteral("detailText"));
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto* scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setMaximumHeight(320);
    scroll->viewport()->setAutoFillBackground(false);
    text->setAutoFillBackground(false);
    scroll->setWidget(text);
    v->addWidget(scroll);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* close = new QPushButton(QStringLiteral("关闭"));
    close->setProperty("flat", true);
    buttons->addWidget(close);
    v->addLayout(buttons);
    ModalOverlay* overlay = ModalOverlay::open(this, card);
    if (overlay)
        connect(close, &QPushButton::clicked, overlay, &ModalOverlay::close);
    return overlay;
}
