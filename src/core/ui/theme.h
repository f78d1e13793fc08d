#pragma once
#include <QColor>
#include <QLinearGradient>
#include <QObject>
#include <QString>
#include <array>

class Prefs;
class ColorSchemeProvider;

// One palette: key, menu label, dark flag and the 42 named colours (ARGB).
struct ThemeLook {
    const char* key;
    const char* label;
    bool dark;
    quint32 bg;
    quint32 surface;
    quint32 surface2;
    quint32 surface3;
    quint32 zebra;
    quint32 line;
    quint32 lineStrong;
    quint32 text;
    quint32 text2;
    quint32 text3;
    quint32 accent;
    quint32 accentSoft;
    quint32 titleTop;
    quint32 titleBottom;
    quint32 onTitle;
    quint32 up;
    quint32 down;
    quint32 hi;
    quint32 bestBg;
    quint32 bestHd;
    quint32 flashUp;
    quint32 flashDown;
    quint32 blueP;
    quint32 upAlt;
    quint32 altLine;
    quint32 lineTxt;
    quint32 cardHead;
    quint32 warnBg;
    quint32 warnFg;
    quint32 sel;
    quint32 purple;
    quint32 evBg;
    quint32 techHd;
    quint32 winBorder;
    quint32 ahBg;
    quint32 ahFg;
    quint32 ouBg;
    quint32 ouFg;
    quint32 hhBg;
    quint32 hhFg;
    quint32 x2Bg;
    quint32 x2Fg;
};

// The six palettes in menu order; the first is the fallback.
extern const std::array<ThemeLook, 6> kThemes;

// The theme holder of one process: "light" at creation, then the saved choice, "auto" or a palette key.
class AppTheme : public QObject {
    Q_OBJECT
public:
    static AppTheme& I();

    QString key() const { return key_; }
    // The current palette; "auto" is resolved against the system at every read.
    const ThemeLook& look() const;

    void apply(const QString& key); // without saving
    void set(const QString& key);   // apply, then save under "theme"
    void load();                    // read "theme"; always notifies
    void toggleDayNight();

    // Where "theme" is read and written; none means nothing is saved.
    void setPrefs(Prefs* prefs) { prefs_ = prefs; }
    // The system light/dark source (a fake in tests); the default follows the platform.
    void setColorScheme(ColorSchemeProvider* provider);

    static bool isKnownKey(const QString& key);
    static const ThemeLook* find(const QString& key);

signals:
    void changed();

private:
    AppTheme();
    QString key_ = QStringLiteral("light");
    Prefs* prefs_ = nullptr;
    ColorSchemeProvider* scheme_ = nullptr;
    QMetaObject::Connection schemeConn_;
};

// Colour getters read the current palette at the moment of the call, so views take them at paint time.
struct Pal {
    static const ThemeLook& s() { return AppTheme::I().look(); }
    static bool dark() { return s().dark; }
    static QColor bg() { return QColor::fromRgba(s().bg); }
    static QColor surface() { return QColor::fromRgba(s().surface); }
    static QColor surface2() { return QColor::fromRgba(s().surface2); }
    static QColor surface3() { return QColor::fromRgba(s().surface3); }
    static QColor zebra() { return QColor::fromRgba(s().zebra); }
    static QColor line() { return QColor::fromRgba(s().line); }
    static QColor lineStrong() { return QColor::fromRgba(s().lineStrong); }
    static QColor text() { return QColor::fromRgba(s().text); }
    static QColor text2() { return QColor::fromRgba(s().text2); }
    static QColor text3() { return QColor::fromRgba(s().text3); }
    static QColor accent() { return QColor::fromRgba(s().accent); }
    static QColor accentSoft() { return QColor::fromRgba(s().accentSoft); }
    static QColor onTitle() { return QColor::fromRgba(s().onTitle); }
    static QColor up() { return QColor::fromRgba(s().up); }
    static QColor down() { return QColor::fromRgba(s().down); }
    static QColor hi() { return QColor::fromRgba(s().hi); }
    static QColor bestBg() { return QColor::fromRgba(s().bestBg); }
    static QColor bestHd() { return QColor::fromRgba(s().bestHd); }
    static QColor flashUp() { return QColor::fromRgba(s().flashUp); }
    static QColor flashDown() { return QColor::fromRgba(s().flashDown); }
    static QColor blueP() { return QColor::fromRgba(s().blueP); }
    static QColor altLine() { return QColor::fromRgba(s().altLine); }
    static QColor lineTxt() { return QColor::fromRgba(s().lineTxt); }
    static QColor cardHead() { return QColor::fromRgba(s().cardHead); }
    static QColor warnBg() { return QColor::fromRgba(s().warnBg); }
    static QColor warnFg() { return QColor::fromRgba(s().warnFg); }
    static QColor sel() { return QColor::fromRgba(s().sel); }
    static QColor purple() { return QColor::fromRgba(s().purple); }
    static QColor evBg() { return QColor::fromRgba(s().evBg); }
    static QColor techHd() { return QColor::fromRgba(s().techHd); }
    static QColor winBorder() { return QColor::fromRgba(s().winBorder); }
    static QColor ahBg() { return QColor::fromRgba(s().ahBg); }
    static QColor ahFg() { return QColor::fromRgba(s().ahFg); }
    static QColor ouBg() { return QColor::fromRgba(s().ouBg); }
    static QColor ouFg() { return QColor::fromRgba(s().ouFg); }
    static QColor hhBg() { return QColor::fromRgba(s().hhBg); }
    static QColor hhFg() { return QColor::fromRgba(s().hhFg); }
    static QColor x2Bg() { return QColor::fromRgba(s().x2Bg); }
    static QColor x2Fg() { return QColor::fromRgba(s().x2Fg); }
    static QLinearGradient titleGradient(const QRectF& r);
    static QColor shadow();
    // "#rrggbb" for style sheets.
    static QString css(const QColor& c) { return c.name(QColor::HexRgb); }
};

class QApplication;
class QPalette;
class QWidget;

// The app-wide widget theme for a palette: a QPalette plus the style sheet of the shared controls.
QPalette buildPalette(const ThemeLook& look);
QString buildStyleSheet(const ThemeLook& look);
// A line edit or drop-down with this property set to true is a compact field: the style sheet
// pads it little, so that its text fits a box of 28-30 px (the forms of the radar settings).
inline constexpr const char* kCompactField = "compactField";
// Applies the current palette to the application (palette, style sheet) and repaints every window.
void applyTheme(QApplication& app);

// The style sheet's check and arrow images live in a folder of this process under the system's
// temporary folder, named by the process id. It goes with the normal end of the process (also
// an end by signal, see TermSignals); the folders of processes that were killed outright are
// removed by the next process that makes its own.
namespace GlyphFolder {
inline constexpr const char* kPrefix = "YunFanGuanLan-glyphs-";
// This process's folder, made at the first call ("" when none could be made).
QString path();
// Removes the folders under tempDir of processes that no longer run; gives how many went.
int removeStale(const QString& tempDir);
} // namespace GlyphFolder

// Marks every widget below w for repainting, depth first.
void rebuildAll(QWidget* w);

// Interface font; "Microsoft YaHei" is substituted by Noto Sans CJK SC where it is missing.
inline constexpr const char* kUiFont = "Microsoft YaHei";
void installFontFallback();
