#include "core/ui/theme.h"

#include "core/prefs.h"
#include "platform/color_scheme.h"
#include "platform/process.h"

#include <QApplication>
#include <QDir>
#include <QFont>
#include <QFontDatabase>
#include <QHash>
#include <QImage>
#include <QPainter>
#include <QPalette>
#include <QTemporaryDir>
#include <QWidget>

namespace {
const QString kThemePref = QStringLiteral("theme");

QString css(quint32 argb) { return QColor::fromRgba(argb).name(QColor::HexArgb); }
enum class Glyph { Check, Arrow };

// This process's glyph folder; made at the first use, after the folders of dead processes went.
// It is removed with the other statics at the end of the process.
QTemporaryDir& glyphDir()
{
    static QTemporaryDir dir([] {
        const QString temp = QDir::tempPath();
        GlyphFolder::removeStale(temp);
        return temp + u'/' + QLatin1String(GlyphFolder::kPrefix) + QString::number(QCoreApplication::applicationPid())
            + QStringLiteral("-XXXXXX");
    }());
    return dir;
}

// A style sheet draws no shapes of its own: the check box's tick and the drop-down's arrow are
// drawn once per process and colour into files of a temporary folder that it can name. Empty when
// no such folder can be had (the box then shows its fill alone).
QString glyphFile(Glyph glyph, const QColor& color)
{
    QTemporaryDir& dir = glyphDir();
    static QHash<QString, QString> made;
    const QString stem = (glyph == Glyph::Check ? QStringLiteral("check-") : QStringLiteral("arrow-"))
        + color.name(QColor::HexArgb).mid(1);
    if (auto it = made.constFind(stem); it != made.constEnd())
        return *it;
    if (!dir.isValid())
        return QString();
    const int side = glyph == Glyph::Check ? 16 : 10;
    for (int scale : {1, 2}) {
        QImage img(side * scale, side * scale, QImage::Format_ARGB32_Premultiplied);
        img.fill(Qt::transparent);
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing);
        p.scale(scale, scale);
        p.setPen(QPen(color, glyph == Glyph::Check ? 2.0 : 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        if (glyph == Glyph::Check) {
            const QPointF tick[] = {{3.6, 8.4}, {6.6, 11.3}, {12.4, 5.0}};
            p.drawPolyline(tick, 3);
        } else {
            const QPointF chevron[] = {{2.0, 3.5}, {5.0, 6.5}, {8.0, 3.5}};
            p.drawPolyline(chevron, 3);
        }
        p.end();
        if (!img.save(dir.filePath(stem + (scale == 1 ? QStringLiteral(".png") : QStringLiteral("@2x.png"))), "PNG"))
            return QString();
    }
    return made[stem] = dir.filePath(stem + QStringLiteral(".png"));
}

// The process id in a folder name of ours, or 0 when it is none.
qint64 glyphFolderPid(const QString& name)
{
    const QString prefix = QLatin1String(GlyphFolder::kPrefix);
    if (!name.startsWith(prefix))
        return 0;
    const qsizetype dash = name.indexOf(u'-', prefix.size());
    bool ok = false;
    const qint64 pid = name.mid(prefix.size(), dash < 0 ? -1 : dash - prefix.size()).toLongLong(&ok);
    return ok && pid > 0 ? pid : 0;
}

QString cssAlpha(quint32 argb, double alpha)
{
    QColor c = QColor::fromRgba(argb);
    c.setAlphaF(alpha);
    return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alpha());
}
} // namespace

QString GlyphFolder::path()
{
    QTemporaryDir& dir = glyphDir();
    return dir.isValid() ? dir.path() : QString();
}

int GlyphFolder::removeStale(const QString& tempDir)
{
    int removed = 0;
    const QDir temp(tempDir);
    for (const QString& name : temp.entryList({QLatin1String(kPrefix) + u'*'}, QDir::Dirs | QDir::NoDotAndDotDot)) {
        const qint64 pid = glyphFolderPid(name);
        // Only a process that is known to be gone; a folder we cannot tell about stays.
        if (pid <= 0 || pid == QCoreApplication::applicationPid() || Process::alive(pid).value_or(true))
            continue;
        if (QDir(temp.filePath(name)).removeRecursively())
            ++removed;
    }
    return removed;
}

AppTheme& AppTheme::I()
{
    static AppTheme* theme = new AppTheme;
    return *theme;
}

AppTheme::AppTheme() { setColorScheme(nullptr); }

void AppTheme::setColorScheme(ColorSchemeProvider* provider)
{
    if (schemeConn_)
        disconnect(schemeConn_);
    scheme_ = provider;
    if (!scheme_ && QCoreApplication::instance())
        scheme_ = ColorSchemeProvider::system();
    if (scheme_) {
        schemeConn_ = connect(scheme_, &ColorSchemeProvider::changed, this, [this] {
            if (key_ == QLatin1String("auto"))
                emit changed();
        });
    }
}

const ThemeLook* AppTheme::find(const QString& key)
{
    for (const auto& t : kThemes)
        if (key == QLatin1String(t.key))
            return &t;
    return nullptr;
}

bool AppTheme::isKnownKey(const QString& key) { return key == QLatin1String("auto") || find(key); }

const ThemeLook& AppTheme::look() const
{
    QString k = key_;
    if (k == QLatin1String("auto"))
        k = scheme_ && scheme_->isDark() ? QStringLiteral("dark") : QStringLiteral("light");
    const ThemeLook* t = find(k);
    return t ? *t : kThemes[0];
}

void AppTheme::apply(const QString& key)
{
    if (key == key_ || !isKnownKey(key))
        return;
    key_ = key;
    emit changed();
}

void AppTheme::set(const QString& key)
{
    apply(key);
    if (prefs_)
        prefs_->setText(kThemePref, key_);
}

void AppTheme::load()
{
    if (prefs_) {
        const QString stored = prefs_->getText(kThemePref, QString());
        if (isKnownKey(stored))
            key_ = stored;
    }
    emit changed();
}

void AppTheme::toggleDayNight() { set(look().dark ? QStringLiteral("light") : QStringLiteral("dark")); }

QLinearGradient Pal::titleGradient(const QRectF& r)
{
    QLinearGradient g(QPointF(r.center().x(), r.top()), QPointF(r.center().x(), r.bottom()));
    g.setColorAt(0, QColor::fromRgba(s().titleTop));
    g.setColorAt(1, QColor::fromRgba(s().titleBottom));
    return g;
}

QColor Pal::shadow() { return dark() ? QColor(0, 0, 0, 0x99) : QColor(0x20, 0x30, 0x40, 0x33); }

QPalette buildPalette(const ThemeLook& t)
{
    auto c = [](quint32 v) { return QColor::fromRgba(v); };
    QPalette p;
    p.setColor(QPalette::Window, c(t.bg));
    p.setColor(QPalette::WindowText, c(t.text));
    p.setColor(QPalette::Base, c(t.dark ? t.surface2 : t.surface));
    p.setColor(QPalette::AlternateBase, c(t.zebra));
    p.setColor(QPalette::Text, c(t.text));
    p.setColor(QPalette::PlaceholderText, c(t.text3));
    p.setColor(QPalette::Button, c(t.surface));
    p.setColor(QPalette::ButtonText, c(t.text));
    p.setColor(QPalette::Highlight, c(t.accent));
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::ToolTipBase, t.dark ? QColor(0x3A, 0x43, 0x50) : QColor(0x2B, 0x32, 0x3C));
    p.setColor(QPalette::ToolTipText, Qt::white);
    p.setColor(QPalette::Link, c(t.accent));
    p.setColor(QPalette::Mid, c(t.line));
    p.setColor(QPalette::Dark, c(t.lineStrong));
    p.setColor(QPalette::Disabled, QPalette::Text, c(t.text3));
    p.setColor(QPalette::Disabled, QPalette::WindowText, c(t.text3));
    p.setColor(QPalette::Disabled, QPalette::ButtonText, c(t.text3));
    return p;
}

QString buildStyleSheet(const ThemeLook& t)
{
    const QString font = QString::fromLatin1(kUiFont);
    const QString field = css(t.dark ? t.surface2 : t.surface);
    const QString tip = t.dark ? QStringLiteral("#FF3A4350") : QStringLiteral("#FF2B323C");
    QString s;
    s += QStringLiteral("* { font-family: \"%1\"; }\n").arg(font);
    s += QStringLiteral("QDialog { background: %1; border: 1px solid %2; border-radius: 14px; }\n")
             .arg(css(t.surface), css(t.line));
    // A scroll area on a dialog card shows the card through it, not a panel of the page colour.
    s += QStringLiteral("DialogCard QScrollArea, DialogCard QScrollArea > #qt_scrollarea_viewport > *"
                        " { background: transparent; }\n");
    s += QStringLiteral("QMenu { background: %1; border: 1px solid %2; border-radius: 10px; color: %3; }\n"
                        "QMenu::item:selected { background: %4; }\n")
             .arg(css(t.surface), css(t.line), css(t.text), cssAlpha(t.accent, 0.08));
    s += QStringLiteral(
             "QLineEdit, QComboBox, QSpinBox, QDoubleSpinBox, QPlainTextEdit, QTextEdit {"
             " background: %1; color: %2; border: 1px solid %3; border-radius: 8px; padding: 9px 10px; }\n"
             "QLineEdit:focus, QComboBox:focus, QSpinBox:focus, QDoubleSpinBox:focus,"
             " QPlainTextEdit:focus, QTextEdit:focus { border: 1.6px solid %4; }\n"
             "QLineEdit:disabled, QComboBox:disabled, QSpinBox:disabled { border: 1px solid %5; color: %6; }\n"
             // The arrow sits inside the rounded border: no native button frame over it.
             "QComboBox::drop-down { subcontrol-origin: padding; subcontrol-position: center right;"
             " width: 22px; border: none; background: transparent; }\n"
             "QComboBox::down-arrow { image: url(%7); width: 10px; height: 10px; }\n"
             "QLineEdit[%8=\"true\"] { padding: 2px; }\n"
             "QComboBox[%8=\"true\"] { padding: 2px 4px; }\n")
             .arg(field, css(t.text), css(t.lineStrong), css(t.accent), css(t.line), css(t.text3),
                  glyphFile(Glyph::Arrow, QColor::fromRgba(t.text2)), QLatin1String(kCompactField));
    s +=
        QStringLiteral("QPushButton { background: %1; color: white; border: none; border-radius: 8px;"
                       " padding: 6px 14px; font-weight: 600; }\n"
                       "QPushButton:hover { background: %2; }\n"
                       "QPushButton[flat=\"true\"] { background: transparent; color: %1; font-weight: normal; }\n"
                       "QPushButton[outlined=\"true\"] { background: transparent; color: %3; border: 1px solid %4; }\n")
            .arg(css(t.accent), QColor::fromRgba(t.accent).lighter(110).name(), css(t.text), css(t.lineStrong));
    s += QStringLiteral(
             "QCheckBox { color: %1; }\n"
             "QCheckBox::indicator { width: 16px; height: 16px; border: 1.4px solid %2; border-radius: 4px; }\n"
             "QCheckBox::indicator:checked { background: %3; border-color: %3; image: url(%4); }\n")
             .arg(css(t.text), css(t.text3), css(t.accent), glyphFile(Glyph::Check, Qt::white));
    s +=
        QStringLiteral("QScrollBar:vertical { width: 9px; background: %1; border: none; }\n"
                       "QScrollBar:horizontal { height: 9px; background: %1; border: none; }\n"
                       "QScrollBar::handle { background: %2; border-radius: 4px; min-height: 24px; min-width: 24px; }\n"
                       "QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; }\n"
                       "QScrollBar::add-page, QScrollBar::sub-page { background: none; }\n")
            .arg(css(t.surface3), cssAlpha(t.lineStrong, 0.9));
    s += QStringLiteral("QToolTip { background: %1; color: white; border: none; border-radius: 6px;"
                        " font-size: 12px; padding: 4px 8px; }\n")
             .arg(tip);
    return s;
}

void applyTheme(QApplication& app)
{
    const ThemeLook& t = Pal::s();
    app.setPalette(buildPalette(t));
    app.setStyleSheet(buildStyleSheet(t));
    for (QWidget* w : QApplication::topLevelWidgets())
        rebuildAll(w);
}

void rebuildAll(QWidget* w)
{
    if (!w)
        return;
    w->update();
    for (QObject* o : w->children())
        if (auto* child = qobject_cast<QWidget*>(o))
            rebuildAll(child);
}

void installFontFallback()
{
    const QString yahei = QString::fromLatin1(kUiFont);
    if (!QFontDatabase::families().contains(yahei))
        QFont::insertSubstitutions(yahei,
                                   {QStringLiteral("Noto Sans CJK SC"), QStringLiteral("Noto Sans SC"),
                                    QStringLiteral("WenQuanYi Micro Hei")});
}
