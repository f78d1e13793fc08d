#include "alerts/ui/push_settings_dialog.h"

#include "core/ui/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

struct MailPreset {
    const char* domain;
    const char* host;
    const char* port;
};

// Public mail providers: twelve domains on eight SMTP hosts.
constexpr MailPreset kMailPresets[] = {
    {"qq.com", "smtp.qq.com", "465"},
    {"foxmail.com", "smtp.qq.com", "465"},
    {"163.com", "smtp.163.com", "465"},
    {"126.com", "smtp.126.com", "465"},
    {"yeah.net", "smtp.yeah.net", "465"},
    {"sina.com", "smtp.sina.com", "465"},
    {"sina.cn", "smtp.sina.com", "465"},
    {"gmail.com", "smtp.gmail.com", "465"},
    {"aliyun.com", "smtp.aliyun.com", "465"},
    {"outlook.com", "smtp.office365.com", "587"},
    {"hotmail.com", "smtp.office365.com", "587"},
    {"live.com", "smtp.office365.com", "587"},
};

const QColor kGreen = QColor::fromRgba(0xFF4CAF50);
const QColor kRed = QColor::fromRgba(0xFFF44336);

QColor faint() { return Pal::text3(); }

} // namespace

std::optional<std::pair<QString, QString>> guessMailHost(const QString& address)
{
    const qsizetype at = address.indexOf(QLatin1Char('@'));
    if (at < 0)
        return std::nullopt;
    const QString domain = address.mid(at + 1).trimmed().toLower();
    for (const MailPreset& p : kMailPresets)
        if (domain == QLatin1String(p.domain))
            return std::make_pair(QString::fromLatin1(p.host), QString::fromLatin1(p.port));
    return std::nullopt;
}

NotifyDialog::NotifyDialog(Notifier& notify, QWidget* parent) : DialogCard(parent), notify_(&notify)
{
    setObjectName(QStringLiteral("notifyDialog"));
    const NotifyCfg& c = notify.cfg;
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(24, 20, 24, 16);
    root->setSpacing(12);
    root->addWidget(plainTextLabel(QStringLiteral("推送设置（方案出单时发消息）"), uiFont(18, QFont::DemiBold),
                                   [] { return Pal::text(); }));

    auto* scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    auto* column = new QWidget;
    column->setAutoFillBackground(false);
    column->setFixedWidth(520);
    auto* v = new QVBoxLayout(column);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(10);

    auto note = [&](const QString& text) { v->addWidget(plainTextLabel(text, uiFont(12), faint)); };
    auto field = [&](const QString& label, const QString& value, const QString& hint, bool secret) {
        auto* box = new QWidget;
        auto* bv = new QVBoxLayout(box);
        bv->setContentsMargins(0, 0, 0, 0);
        bv->setSpacing(4);
        bv->addWidget(plainTextLabel(label, uiFont(12), [] { return Pal::text2(); }));
        auto* edit = new QLineEdit(value);
        edit->setPlaceholderText(hint);
        if (secret) {
            edit->setEchoMode(QLineEdit::Password);
            edit->setStyleSheet(QStringLiteral("QLineEdit { lineedit-password-character: 8226; padding: 6px 10px; }"));
        } else {
            edit->setStyleSheet(QStringLiteral("QLineEdit { padding: 6px 10px; }"));
        }
        bv->addWidget(edit);
        return std::make_pair(box, edit);
    };
    auto switchRow = [&](const QString& label, bool on) {
        auto* row = new QHBoxLayout;
        auto* sw = new SwitchButton(on);
        row->addWidget(sw);
        row->addSpacing(8);
        row->addWidget(plainTextLabel(label, uiFont(14, QFont::Bold), [] { return Pal::text(); }), 1);
        v->addLayout(row);
        return sw;
    };

    note(QStringLiteral("在“策略雷达 → "
                        "方案”里，给想推送的方案勾上“推送”列，它出单时就会发到下面的地址。内容只有：方案、联赛、比赛、"
                        "所投球队、盘口、赔率、出单时间。"));
    tgOn_ = switchRow(QStringLiteral("Telegram（个人或群）"), c.tgOn);
    auto [tokBox, tok] =
        field(QStringLiteral("机器人令牌（在 Telegram 里找 @BotFather 创建机器人得到）"), c.tgToken, {}, true);
    tgToken_ = tok;
    v->addWidget(tokBox);
    auto [chatBox, chats] = field(QStringLiteral("聊天编号（个人是一串数字，群是 -100 开头的数字；多个用逗号隔开）"),
                                  c.tgChats, QStringLiteral("例如 123456789,-1001234567890"), false);
    tgChats_ = chats;
    v->addWidget(chatBox);
    note(QStringLiteral("群推送：先把机器人拉进群，在群里随便发一句话，再打开 "
                        "https://api.telegram.org/bot你的令牌/getUpdates 找到 \"chat\":{\"id\":… 就是群编号。"));
    mailOn_ = switchRow(QStringLiteral("邮箱（自己发给自己）"), c.mailOn);
    auto [userBox, user] = field(QStringLiteral("邮箱地址"), c.mailUser, {}, false);
    mUser_ = user;
    v->addWidget(userBox);
    auto [passBox, pass] =
        field(QStringLiteral("授权码（不是登录密码；在邮箱设置里开启 SMTP 后获得）"), c.mailPass, {}, true);
    mPass_ = pass;
    v->addWidget(passBox);
    auto* hostRow = new QHBoxLayout;
    hostRow->setSpacing(10);
    auto [hostBox, host] = field(QStringLiteral("SMTP 服务器（常用邮箱会自动填）"), c.mailHost, {}, false);
    auto [portBox, port] = field(QStringLiteral("端口"), c.mailPort, {}, false);
    mHost_ = host;
    mPort_ = port;
    hostRow->addWidget(hostBox, 3);
    hostRow->addWidget(portBox, 1);
    v->addLayout(hostRow);
    auto [toBox, to] = field(QStringLiteral("收件地址（留空 = 发给上面的邮箱本人）"), c.mailTo, {}, false);
    mTo_ = to;
    v->addWidget(toBox);
    v->addStretch(1);
    scroll->setWidget(column);
    root->addWidget(scroll, 1);

    // The outcome of a test stands beside the buttons, in view whatever the column's scroll.
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    statusLabel_ = plainTextLabel({}, uiFont(13),
                                  [this] { return status_.startsWith(QStringLiteral("发送成功")) ? kGreen : kRed; });
    statusLabel_->setObjectName(QStringLiteral("status"));
    statusLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    statusLabel_->hide();
    buttons->addWidget(statusLabel_, 1);
    buttons->addStretch(); // pushes the buttons right while there is no status

    test_ = new QPushButton(QStringLiteral("发送测试"));
    cancel_ = new QPushButton(QStringLiteral("取消"));
    save_ = new QPushButton(QStringLiteral("保存"));
    test_->setProperty("flat", true);
    cancel_->setProperty("flat", true);
    for (QPushButton* b : {test_, cancel_, save_}) {
        b->setCursor(Qt::PointingHandCursor);
        buttons->addWidget(b);
    }
    root->addLayout(buttons);

    connect(tgOn_, &SwitchButton::toggled, this, [this](bool on) {
        if (notify_)
            notify_->cfg.tgOn = on;
    });
    connect(mailOn_, &SwitchButton::toggled, this, [this](bool on) {
        if (notify_)
            notify_->cfg.mailOn = on;
    });
    connect(mUser_, &QLineEdit::textChanged, this, &NotifyDialog::onMailUser);
    connect(test_, &QPushButton::clicked, this, &NotifyDialog::test);
    connect(cancel_, &QPushButton::clicked, this, &NotifyDialog::done);
    connect(save_, &QPushButton::clicked, this, &NotifyDialog::save);

    setFixedWidth(520 + 48 + 12);
}

void NotifyDialog::onMailUser(const QString& text)
{
    if (!notify_)
        return;
    if (const auto preset = guessMailHost(text)) {
        // A host typed by hand for a domain outside the table is kept.
        const bool handTyped = !mHost_->text().trimmed().isEmpty() && !guessMailHost(notify_->cfg.mailUser);
        if (!handTyped) {
            mHost_->setText(preset->first);
            mPort_->setText(preset->second);
        }
    }
    notify_->cfg.mailUser = text;
}

void NotifyDialog::apply()
{
    if (!notify_)
        return;
    NotifyCfg& c = notify_->cfg;
    c.tgToken = tgToken_->text().trimmed();
    c.tgChats = tgChats_->text().trimmed();
    c.mailUser = mUser_->text().trimmed();
    c.mailPass = mPass_->text().trimmed();
    c.mailHost = mHost_->text().trimmed();
    const QString port = mPort_->text().trimmed();
    c.mailPort = port.isEmpty() ? QStringLiteral("465") : port;
    c.mailTo = mTo_->text().trimmed();
}

void NotifyDialog::setStatus(const QString& text)
{
    status_ = text;
    statusLabel_->setText(text);
    statusLabel_->setVisible(!text.isEmpty());
    QPalette pal = statusLabel_->palette();
    pal.setColor(QPalette::WindowText, text.startsWith(QStringLiteral("发送成功")) ? kGreen : kRed);
    statusLabel_->setPalette(pal);
}

void NotifyDialog::setSending(bool on)
{
    sending_ = on;
    test_->setEnabled(!on);
    save_->setEnabled(!on);
}

void NotifyDialog::test()
{
    if (!notify_ || sending_)
        return;
    apply();
    setSending(true);
    setStatus(QStringLiteral("正在发送测试消息…"));
    QPointer<NotifyDialog> self(this);
    whenDone(notify_->post(Notifier::testTitle(), Notifier::testText()), this, [self](const QString& result) {
        if (!self)
            return;
        self->setSending(false);
        self->setStatus(result.isEmpty() ? QStringLiteral("发送成功，请到 Telegram / 邮箱里查看。") : result);
    });
}

void NotifyDialog::save()
{
    if (!notify_ || sending_)
        return;
    apply();
    QPointer<NotifyDialog> self(this);
    whenDone(notify_->save(), this, [self](const QString& warn) {
        if (!self)
            return;
        if (!warn.isEmpty())
            emit self->warning(warn);
        emit self->done();
    });
}

ModalOverlay* showNotifySettings(QWidget* context, Notifier& notify, const std::function<void()>& done)
{
    auto* dialog = new NotifyDialog(notify);
    ModalOverlay* overlay = ModalOverlay::open(context, dialog);
    if (!overlay) {
        if (done)
            done();
        return nullptr;
    }
    QPointer<QWidget> ctx(context);
    QObject::connect(dialog, &NotifyDialog::done, overlay, &ModalOverlay::close);
    QObject::connect(dialog, &NotifyDialog::warning, overlay, [ctx](const QString& text) {
        if (ctx)
            showSnack(ctx, text, 6000);
    });
    QObject::connect(overlay, &ModalOverlay::closed, overlay, [done] {
        if (done)
            done();
    });
    return overlay;
}
