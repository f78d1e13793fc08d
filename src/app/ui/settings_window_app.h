#pragma once
#include "app/process_mode.h"

#include <QWidget>

class QApplication;
class QStackedLayout;
class PlainLabel;
class QPushButton;
class SettingsWindowState;

// The home of a settings window: a progress indicator until the dialog covers the window, or,
// once an attempt failed, the title bar with the failure text and "重试".
class SettingsWindowView : public QWidget {
    Q_OBJECT
public:
    explicit SettingsWindowView(SettingsWindowState& state, QWidget* parent = nullptr);
    // Follows the state's busy flag and error text.
    void refresh();
    bool showingError() const;
    PlainLabel* errorLabel() const { return error_; }
    QPushButton* retryButton() const { return retry_; }

signals:
    // Once, after the first paint.
    void firstFrame();

protected:
    void paintEvent(QPaintEvent*) override;

private:
    SettingsWindowState& state_;
    QStackedLayout* stack_;
    PlainLabel* error_;
    QPushButton* retry_;
    bool painted_ = false;
};

// Runs a settings-window process until it ends; gives the exit code.
int runSettingsWindow(QApplication& app, const ProcessMode& mode);
