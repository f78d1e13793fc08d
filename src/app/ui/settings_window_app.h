#pragma once
#include "app/process_mode.h"
#include "radar/ui/radar_settings_dialog.h"

#include <QPointer>
#include <QWidget>
#include <functional>

class QApplication;
class RadarHub;
class QStackedLayout;
class PlainLabel;
class QPushButton;
class SettingsWindowState;

// The home of a settings window: a progress indicator until the dialog covers the window, or,
// once an attempt failed, the title bar with the failure text and "重试". Esc closes the dialog
// as "取消" does, and else the window, unless a save is on its way to the main window.
class SettingsWindowView : public QWidget {
    Q_OBJECT
public:
    explicit SettingsWindowView(SettingsWindowState& state, QWidget* parent = nullptr);
    // Follows the state's busy flag and error text.
    void refresh();
    bool showingError() const;
    PlainLabel* errorLabel() const { return error_; }
    QPushButton* retryButton() const { return retry_; }
    // Shows the type's dialog over the window; closed() once it has gone.
    void openDialog(RadarHub& hub, const QString& type, const std::function<void()>& closed);
    RadarSettingsDialog* dialog() const { return dialog_; }

signals:
    // Once, after the first paint.
    void firstFrame();

protected:
    void paintEvent(QPaintEvent*) override;
    void showEvent(QShowEvent*) override;
    bool eventFilter(QObject* o, QEvent* e) override;

private:
    SettingsWindowState& state_;
    QPointer<RadarSettingsDialog> dialog_;
    QPointer<QWidget> keyWindow_;
    QStackedLayout* stack_;
    PlainLabel* error_;
    QPushButton* retry_;
    bool painted_ = false;
};

// Runs a settings-window process until it ends; gives the exit code.
int runSettingsWindow(QApplication& app, const ProcessMode& mode);
