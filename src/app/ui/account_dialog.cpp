#include "app/ui/account_dialog.h"

#include "core/ui/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
const QColor kRed = QColor::fromRgba(0xFFD23B3B);
} // namespace

AccountDialog::AccountDialog(Session& session, const Me& me, std::function<void()> onChanged, QWidget* parent)
    : DialogCard(parent), session_(&session), onChanged_(std::move(onChanged))
{
    setObjectName(QStringLiteral("accountDialog"));
    setFixedWidth(380 + 48);
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(24, 20, 24, 16);
    v->setSpacing(12);
    v->addWidget(plainTextLabel(QStringLiteral("我的账号"), uiFont(18, QFont::DemiBold), [] { return Pal::text(); }));

    auto* row = new QHBoxLayout;
    auto* label = new PlainLabel(QStringLiteral("账号"), uiFont(13), [] { return Pal::text3(); });
    label->setFixedWidth(56);
    row->addWidget(label);
    login_ = new PlainLabel(me.login, uiFont(14, QFont::DemiBold), [] { return Pal::text(); });
    login_->setObjectName(QStringLiteral("login"));
    row->addWidget(login_, 1);
    v->addLayout(row);
    v->addSpacing(4);
    v->addWidget(plainTextLabel(QStringLiteral("修改密码"), uiFont(14, QFont::Bold), [] { return Pal::text(); }));

    auto field = [&](const QString& hint, const char* name) {
        auto* e = new QLineEdit;
        e->setObjectName(QString::fromLatin1(name));
        e->setPlaceholderText(hint);
        e->setEchoMode(QLineEdit::Password);
        e->setStyleSheet(QStringLiteral("QLineEdit { lineedit-password-character: 8226; }"));
        connect(e, &QLineEdit::returnPressed, this, &AccountDialog::save);
        v->addWidget(e);
        return e;
    };
    old_ = field(QStringLiteral("原密码"), "old");
    new_ = field(QStringLiteral("新密码（至少 8 位）"), "new");
    again_ = field(QStringLiteral("再输一次新密码"), "again");

    msgLabel_ = plainTextLabel({}, uiFont(13), [this] { return ok_ ? Pal::accent() : kRed; });
    msgLabel_->setObjectName(QStringLiteral("message"));
    msgLabel_->hide();
    v->addWidget(msgLabel_);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    closeBtn_ = new QPushButton(QStringLiteral("关闭"));
    closeBtn_->setProperty("flat", true);
    saveBtn_ = new QPushButton(QStringLiteral("修改密码"));
    buttons->addWidget(closeBtn_);
    buttons->addWidget(saveBtn_);
    v->addLayout(buttons);
    connect(closeBtn_, &QPushButton::clicked, this, &AccountDialog::closeRequested);
    connect(saveBtn_, &QPushButton::clicked, this, &AccountDialog::save);
}

QString AccountDialog::check(const QString& oldPw, const QString& newPw, const QString& again)
{
    if (oldPw.isEmpty())
        return QStringLiteral("请输入原密码");
    if (newPw.size() < 8)
        return QStringLiteral("新密码至少要 8 位");
    if (newPw != again)
        return QStringLiteral("两次输入的新密码不一样");
    if (newPw == oldPw)
        return QStringLiteral("新密码和原密码一样");
    return {};
}

void AccountDialog::setMessage(const QString& text, bool ok)
{
    msg_ = text;
    ok_ = ok;
    msgLabel_->setText(text);
    QPalette pal = msgLabel_->palette();
    pal.setColor(QPalette::WindowText, ok ? Pal::accent() : kRed);
    msgLabel_->setPalette(pal);
    msgLabel_->setVisible(!text.isEmpty());
}

void AccountDialog::setBusy(bool on)
{
    busy_ = on;
    for (QLineEdit* e : {old_, new_, again_})
        e->setEnabled(!on);
    saveBtn_->setEnabled(!on);
    saveBtn_->setText(on ? QStringLiteral("正在修改…") : QStringLiteral("修改密码"));
}

void AccountDialog::save()
{
    if (busy_)
        return;
    const QString oldPw = old_->text(), newPw = new_->text(), again = again_->text();
    const QString bad = check(oldPw, newPw, again);
    if (!bad.isEmpty()) {
        setMessage(bad, false);
        return;
    }
    setBusy(true);
    // The dialog is the guard: once it has closed the answer is dropped.
    session_->changePassword(
        oldPw, newPw,
        [this](std::optional<QString> error) {
            if (auto* overlay = qobject_cast<ModalOverlay*>(parentWidget()); overlay && overlay->closing())
                return;
            setBusy(false);
            if (error) {
                setMessage(*error, false);
                return;
            }
            setMessage(QString::fromUtf8(kDone), true);
            for (QLineEdit* e : {old_, new_, again_})
                e->clear();
            if (onChanged_)
                onChanged_();
        },
        this);
}

ModalOverlay* showAccountDialog(QWidget* context, Session& session, const Me& me, std::function<void()> onChanged,
                                const std::function<void()>& done)
{
    auto* dialog = new AccountDialog(session, me, std::move(onChanged));
    ModalOverlay* overlay = ModalOverlay::open(context, dialog);
    if (!overlay) {
        if (done)
            done();
        return nullptr;
    }
    QObject::connect(dialog, &AccountDialog::closeRequested, overlay, &ModalOverlay::close);
    QObject::connect(overlay, &ModalOverlay::closed, overlay, [done] {
        if (done)
            done();
    });
    return overlay;
}
