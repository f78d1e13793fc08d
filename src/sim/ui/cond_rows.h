#pragma once
// The controls that edit one condition in place: a full row, a line-indicator row and a compact
// matrix cell. They find their condition through a resolver at every edit (a pulled plan list
// may have replaced the object), write straight into it and call their change callback once per
// user action; a refresh reads the condition again but never touches a bound box's text while
// it is being typed in. A reload (the owner bound the controls to another condition) reads the
// box texts too. A bound box that is left holding a text that does not read shows the bound the
// condition keeps.
#include "sim/indicators.h"
#include "sim/plan.h"
#include "sim/ui/sim_widgets.h"

#include <QCheckBox>
#include <QList>
#include <QPushButton>
#include <QWidget>
#include <functional>
#include <map>
#include <vector>

class QHBoxLayout;
class QGridLayout;
class PlainLabel;

namespace SimUi {

using RngFn = std::function<Rng*()>; // null when the condition is gone
using KeyRngFn = std::function<Rng*(const QString& key)>;

class CondControl : public QWidget {
public:
    CondControl(const Ind& ind, RngFn rng, std::function<void()> onChanged, QWidget* parent = nullptr);
    virtual void refresh() = 0;
    // Reads the condition again, the bound boxes' texts included.
    virtual void reload() { refresh(); }
    const Ind& ind() const { return ind_; }

protected:
    Rng* rng() const { return rng_(); }
    void changed()
    {
        if (onChanged_)
            onChanged_();
    }
    const Ind& ind_;
    RngFn rng_;
    std::function<void()> onChanged_;
};

// The switch and the two bound boxes of a full row and of a compact cell.
class BoundsControl : public CondControl {
public:
    void refresh() override;
    void reload() override;
    QCheckBox* sw;
    TextBox* lo;
    TextBox* hi;

protected:
    // Makes the switch and the boxes, wired; the subclass lays them out.
    BoundsControl(const Ind& ind, RngFn rng, std::function<void()> onChanged, int boxWidth, int boxHeight,
                  QWidget* parent);

private:
    void typed(bool lower, const QString& text);
};

// Switch, label, lower box, "至", upper box; the help text under it.
class RngRow : public BoundsControl {
public:
    RngRow(const Ind& ind, RngFn rng, std::function<void()> onChanged, int labelWidth, QWidget* parent = nullptr);
};

// A line indicator: mode chips, a direction, a range of listed values or picked values.
class LineRow : public CondControl {
public:
    LineRow(const Ind& ind, RngFn rng, std::function<void()> onChanged, QWidget* parent = nullptr);
    void refresh() override;
    QCheckBox* sw;
    QPushButton* rangeChip;
    QPushButton* listChip;
    Drop* dir = nullptr;
    Drop* lo;
    Drop* hi;
    QComboBox* add;
    QList<QPushButton*> pickChips;

    // The offered values of a bound drop-down (first "最小不限" / "最大不限"), with a held value
    // that is not among them at the end. The lists without such a value are made once and shared.
    static SharedChoices boundChoices(bool lower, bool hasDir, std::optional<double> held);
    static QString valueKey(double v);

private:
    void switchOn(Rng& r);
    void fillAdd(const Rng& r);
    QWidget* rangeBox;
    QWidget* listBox;
    QHBoxLayout* chipsLayout;
    std::vector<double> shownPicks;
    bool picksShown = false;
};

// The compact cell: switch, two small boxes joined by "-".
class RngCell : public BoundsControl {
public:
    RngCell(const Ind& ind, RngFn rng, std::function<void()> onChanged, QWidget* parent = nullptr);
};

// A full row: a line row for a line indicator, else the range row.
CondControl* makeRow(const Ind& ind, RngFn rng, std::function<void()> onChanged, int labelWidth, QWidget* parent);

// The condition sections shared by the plan editor and the statistics filter panel: the five
// left sections, "比赛进程" (two rows and a matrix) and "技术统计" (a matrix).
class CondBlocks {
public:
    CondBlocks(KeyRngFn rngOf, std::function<void()> onChanged, int labelWidth, bool techNote, QWidget* parent);
    std::vector<Section*> left;
    Section* progress;
    Section* tech;
    std::map<QString, CondControl*> controls;
    // Shows the controls of the keys that pass; a hidden matrix cell keeps its place.
    void refresh(const std::function<bool(const QString&)>& shown);
    // Reads every condition again, box texts included (the resolver now gives other conditions).
    void reload();

    static const std::vector<std::pair<const char*, std::vector<const char*>>>& sections();
    struct MatrixRow {
        const char* label;
        const char* keys[4];
    };
    static const std::vector<MatrixRow>& progressRows();
    static const std::vector<MatrixRow>& techRows();

private:
    QWidget* matrix(const std::vector<MatrixRow>& rows, QWidget* parent);
    KeyRngFn rngOf_;
    std::function<void()> onChanged_;
};

} // namespace SimUi
