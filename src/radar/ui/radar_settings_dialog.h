#pragma once
#include "core/json.h"
#include "radar/radar_filters.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class ModalOverlay;
class PlainLabel;
class RadarSource;
class Store;

// The frame every radar settings dialog shares and the controls of their bodies. A control is
// bound to one key of a settings map and writes into it the moment the user changes it; a
// dialog refreshes its controls from the maps after each change instead of making them again.

// Set once by the settings window process: the frame then fills the window with its own title bar.
bool standaloneSettingsWindow();
void setStandaloneSettingsWindow();

// A settings map that cards and controls share; a card is keyed by the map's identity.
using MapRef = std::shared_ptr<Json>;

// Runs an edit of the maps, then refreshes the dialog from them.
using Rebuild = std::function<void(const std::function<void()>& edit)>;

// A control that shows a key of a map and follows the map at every refresh.
class BoundControl {
public:
    virtual ~BoundControl() = default;
    virtual void refresh() = 0;
};
// Refreshes every bound control under root.
void refreshBound(QWidget* root);

// The frame: a movable card over the window (dialog form), or the whole window with a 64-pixel
// title bar and the window buttons (window form). Emits closed() once, however it closes.
class RadarSettingsDialog : public QWidget {
    Q_OBJECT
public:
    RadarSettingsDialog(const QString& title, QWidget* content, const QList<QPushButton*>& actions);
    ~RadarSettingsDialog() override;

    // Shows the frame on context's window. False (and the frame gone) when there is no window.
    bool open(QWidget* context);
    void close();
    bool windowForm() const { return windowForm_; }

    PlainLabel* title() const { return title_; }
    QWidget* titleArea() const { return titleArea_; }
    QWidget* content() const { return content_; }
    const QList<QPushButton*>& actions() const { return actions_; }
    // The displacement from the centred place (dialog form only).
    QPoint offset() const { return offset_; }
    // One movement of a drag on the title by (dx, dy), clamped so the title stays reachable.
    void dragBy(QPoint delta);
    // Places the card again after its body changed size.
    void relayout();

    static constexpr int kTitleBar = 64;

signals:
    void closed();
    // "保存设置" went through: the engine has the settings and their delivery has started.
    void saved();

protected:
    void paintEvent(QPaintEvent*) override;
    bool eventFilter(QObject* o, QEvent* e) override;

private:
    void placeInStage();

    QString titleText_;
    PlainLabel* title_ = nullptr;
    QWidget* titleArea_ = nullptr;
    QWidget* content_;
    QList<QPushButton*> actions_;
    bool windowForm_ = false;
    bool closed_ = false;
    QPoint offset_;
    std::optional<QPoint> dragFrom_;
    QPointer<ModalOverlay> overlay_;
    QPointer<QWidget> host_;
};

namespace SettingsUi {

// The text a number box starts with: 4 decimals at most, trailing zeros dropped; other values as text.
QString fmtNum(const Json* value);
// A number box's reading: a trimmed, finite decimal number in the C locale, else 0.
double readNum(const QString& text);
// The bookmaker choices: "" first as "请选择", then the server's list (or the board's), then extras.
RadarFilters::Labelled books(const Store& store, const QStringList& extras);

// A label at 12.5 pixels.
PlainLabel* text(const QString& s, QWidget* parent = nullptr, double px = 12.5);
// The bordered cell: w wide (0: as wide as its row needs), at least 40 high, its children in one row.
QWidget* cell(int w = 330, QWidget* parent = nullptr);
// An outlined button with a plus in front.
QPushButton* addButton(const QString& label, QWidget* parent = nullptr);
QPushButton* textButton(const QString& label, QWidget* parent = nullptr);

class Check : public QCheckBox, public BoundControl {
public:
    Check(MapRef map, std::string key, const Rebuild& rebuild, bool def = false, QWidget* parent = nullptr);
    void refresh() override;

private:
    MapRef map_;
    std::string key_;
    bool def_;
};

// A box of a pair that acts as radio buttons: ticked while ticked(map) holds; a click stores value.
class PairCheck : public QCheckBox, public BoundControl {
public:
    PairCheck(MapRef map, const std::string& key, const Json& value, std::function<bool(const Json&)> ticked,
              const Rebuild& rebuild, QWidget* parent = nullptr);
    void refresh() override;

private:
    MapRef map_;
    std::function<bool(const Json&)> ticked_;
};

// Keeps the user's text: the map follows it keystroke by keystroke, never the other way round.
class NumBox : public QLineEdit {
public:
    NumBox(MapRef map, std::string key, int width, std::function<void()> onChanged = {}, QWidget* parent = nullptr);

private:
    MapRef map_;
    std::string key_;
    std::function<void()> onChanged_;
};

// One box of an odds range [low, high] (the water rules): 2 decimals at first, the typed text after.
class RangeBox : public QLineEdit {
public:
    RangeBox(MapRef rule, std::string key, int index, QWidget* parent = nullptr);
    // Makes rule[key] exactly two numbers (a missing or short list reads as [0, 0]).
    static void normalize(Json& rule, const std::string& key);

private:
    MapRef rule_;
    std::string key_;
    int index_;
};

using Choices = std::vector<std::pair<Json, QString>>;
// Text choices from a labelled table.
Choices textChoices(const RadarFilters::Labelled& table);
// Numbers compare by value, texts exactly, other kinds never match.
bool sameChoice(const Json& a, const Json& b);

class Drop : public QComboBox, public BoundControl {
public:
    // w > 0: that wide; 0: takes the rest of its row.
    Drop(MapRef map, std::string key, Choices choices, const Rebuild& rebuild, std::optional<Json> def = std::nullopt,
         int w = 0, const std::function<void(const Json&)>& also = {}, QWidget* parent = nullptr);
    void refresh() override;
    // New choices (the bookmaker list grows by the values shown); items change only where they differ.
    void setChoices(Choices choices);
    const Choices& choices() const { return choices_; }

private:
    MapRef map_;
    std::string key_;
    Choices choices_;
    std::optional<Json> def_;
};

// The sound choice that plays the picked sound at once (through the engine's sound hook).
Drop* soundDrop(RadarSource src, MapRef map, const Rebuild& rebuild, int w, QWidget* parent = nullptr);
// "mix" "混合盘（按公司设置）", "hk" "香港盘", "my" "马来盘" on "disp".
Drop* dispDrop(MapRef map, const Rebuild& rebuild, int w = 0, QWidget* parent = nullptr);
// The gap choices: 61 steps, in goals ("gap") or in quarter steps ("gapSteps").
Choices gapChoices(bool steps);

// "类型" and "已选 N 类"; the button opens the market-type picker.
class TypesCell : public QWidget, public BoundControl {
public:
    TypesCell(QString type, MapRef map, Rebuild rebuild, int w = 330, QWidget* parent = nullptr);
    void refresh() override;
    QPushButton* button() const { return button_; }
    // The picker "选择类型" over the window; "确定" stores the ticked types.
    void openPicker();

private:
    QString type_;
    MapRef map_;
    Rebuild rebuild_;
    QPushButton* button_;
};

// "比赛范围" with the four range boxes.
class RangesCell : public QWidget, public BoundControl {
public:
    RangesCell(MapRef map, const Rebuild& rebuild, int w = 330, QWidget* parent = nullptr);
    void refresh() override;
    QCheckBox* box(const QString& range) const;

private:
    MapRef map_;
    std::vector<std::pair<QString, QCheckBox*>> boxes_;
};

// The cell of one field of the mis, 1X2 and line tables, drawn by its kind.
QWidget* fieldCell(RadarSource src, const RadarFilters::Fld& f, const QString& type, MapRef map, Rebuild rebuild,
                   QWidget* parent = nullptr);

// The frame with "取消" and "保存设置" opened on context's window; save() true closes it.
RadarSettingsDialog* openFrame(QWidget* context, const QString& title, QWidget* content,
                               const std::function<bool()>& save);
// The width of context's window (1000 when it has none yet).
int windowWidth(QWidget* context);

// The body's scroll area: as tall as its column needs, up to what the window leaves.
class BodyScroll;
QWidget* scrollBody(QWidget* column, int width, QWidget* parent = nullptr);

} // namespace SettingsUi
