#pragma once
#include "radar/radar_source.h"
#include "radar/ui/radar_tables.h"

#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

class QCheckBox;
class QComboBox;
class QHBoxLayout;
class QLineEdit;
class QPushButton;
class PlainLabel;
class RadarColumnTable;
class RelayClient;
class QTimer;

// The content of a radar window for dash, mis, eu, water, line and hist: the title bar, the bar
// of switches and actions of the type, the notices and the hit table. A change of the engine
// updates the widgets in place; none is made again.
class RadarCenter : public QWidget {
    Q_OBJECT
public:
    // What the view asks of the rest of the program. The program fills the defaults once at
    // start; a view copies them when it is made.
    struct Hooks {
        // The in-window settings dialog of a type; closed() once it has gone. None: nothing opens.
        std::function<void(QWidget* context, RadarSource src, const QString& type, std::function<void()> closed)>
            settingsDialog;
        // "提示联赛": the leagues dialog of a type. None: the button does nothing.
        std::function<void(QWidget* context, RadarSource src, const QString& type)> leagues;
        // Copies a cell's text with its confirmation. None: nothing is copied.
        std::function<void(QWidget* context, const QString& text)> copyText;
        // Starts the settings window process detached with these arguments; its id or none.
        std::function<std::optional<qint64>(const QStringList& args)> startSettings;
        // Whether a process still runs (none: cannot tell).
        std::function<std::optional<bool>(qint64 pid)> processAlive;
        // Brings a process's window to the front.
        std::function<void(qint64 pid)> focusProcess;
    };
    static Hooks& defaultHooks();

    // relay: the window's client of the main window's relay (re-reads the settings); may be null.
    RadarCenter(RadarSource src, const QString& type, RelayClient* relay, QWidget* parent = nullptr);
    ~RadarCenter() override;

    Hooks hooks;

    QString type() const { return type_; }
    bool showHistory() const { return showHistory_; }
    void setShowHistory(bool on);
    QString histQuery() const { return histQuery_; }
    bool settingsOpen() const { return settingsOpen_; }
    std::optional<qint64> settingsProcess() const { return settingsPid_; }

    // Rebuilds bar, notices and table from the engine now (a change notification does this).
    void refresh();
    // The bar's actions.
    void setOn(bool on);
    void setSound(bool on);
    void setMixedNoHead(bool on);
    void openSettings();
    void openLeagues();
    // Asks before clearing the history of a type (the odds-history view: its shown events).
    void confirmClear(const QString& type);
    void setHistScope(const QString& scope);
    void setHistQuery(const QString& text);

    RadarColumnTable* table() const { return table_; }
    QWidget* bar() const { return barRow_; }
    PlainLabel* offNotice() const { return offNotice_; }
    PlainLabel* rulesNotice() const { return rulesNotice_; }
    QPushButton* historyButton() const { return historyButton_; }
    QPushButton* leaguesButton() const { return leaguesButton_; }
    QPushButton* settingsButton() const { return settingsButton_; }
    QPushButton* clearButton() const { return clearButton_; }
    QCheckBox* onBox() const { return onBox_; }
    QCheckBox* soundBox() const { return soundBox_; }
    QCheckBox* mixedBox() const { return mixedBox_; }
    PlainLabel* errorLabel() const { return errorLabel_; }
    QComboBox* scopeBox() const { return scopeBox_; }
    QLineEdit* searchBox() const { return searchBox_; }
    int builds() const { return builds_; }

    static constexpr const char* kSettingsFallback = "独立设置窗口打开失败，改用当前窗口设置";
    static constexpr int kSettingsPollMs = 500;
    static constexpr int kCfgTimeoutMs = 5000;

signals:
    void rebuilt();

private:
    void buildScannerBar(QHBoxLayout* row);
    void buildHistBar(QHBoxLayout* row);
    void save(const QString& type);
    void startSettingsProcess();
    void settingsProcessEnded();
    void settingsDialogFallback(bool snack);
    void settingsDone();
    RadarTableDef tableDef() const;

    RadarSource src_;
    QString type_;
    QPointer<RelayClient> relay_;
    bool showHistory_ = false;
    QString histQuery_;
    bool settingsOpen_ = false;
    std::optional<qint64> settingsPid_;
    QTimer* settingsWatch_ = nullptr;
    int builds_ = 0;

    QWidget* barRow_ = nullptr;
    QCheckBox* onBox_ = nullptr;
    QCheckBox* soundBox_ = nullptr;
    QCheckBox* mixedBox_ = nullptr;
    QPushButton* settingsButton_ = nullptr;
    QPushButton* leaguesButton_ = nullptr;
    QPushButton* historyButton_ = nullptr;
    QPushButton* clearButton_ = nullptr;
    PlainLabel* errorLabel_ = nullptr;
    QComboBox* scopeBox_ = nullptr;
    QLineEdit* searchBox_ = nullptr;
    PlainLabel* offNotice_ = nullptr;
    PlainLabel* rulesNotice_ = nullptr;
    RadarColumnTable* table_ = nullptr;
};
