#pragma once
#include "app/process_mode.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>

class RadarHub;
class RelayClient;
class Store;

// The state of one settings-window process. One attempt, each step started when the one before
// answered: the type checked against the five scanners (no request otherwise), the settings of
// every type ("/cfgall" with its per-type fallback), the type's current settings ("/cfg"), the
// bookmakers and the match snapshot ("/settings/state"), the dialog, and the save through
// "/cfgset", which the process waits for before it ends with 0. Every request carries this run's
// relay key. Any failure shows the one text with "重试", which starts a fresh attempt.
class SettingsWindowState : public QObject {
    Q_OBJECT
public:
    static constexpr int kStepTimeoutMs = 5000;
    static constexpr const char* kFailure = "设置未能保存。请检查主窗口连接后重试。";

    SettingsWindowState(const ProcessMode& mode, QByteArray key, QObject* parent = nullptr);
    ~SettingsWindowState() override;

    // ---- set by the creator before start() ----
    std::function<void(int code)> onExit; // default: leaves the event loop
    // Shows the type's dialog over the attempt's engine; closed() once it has gone.
    std::function<void(RadarHub& hub, const QString& type, std::function<void()> closed)> showDialog;
    std::function<void(const QString& soundId)> playSound; // the dialogs' sound preview
    std::function<bool()> shown;                           // the window is on screen
    std::function<void()> onChanged;                       // busy or error changed

    static bool editable(const QString& type);
    static QString titleFor(const QString& type);

    // The answer of "/settings/state" into a store: the bookmakers, then every snapshot record,
    // without tracking. False (nothing applied) when the answer is not of that shape.
    static bool applyState(Store& store, const QByteArray& body);

    // Starts the first attempt (the window runs it once its first frame is drawn).
    void start();
    // One attempt from the beginning: a fresh store and engine.
    void open();
    // The window is gone: nothing of a running attempt shows any more.
    void close();

    const ProcessMode mode;
    bool busy = true;
    QString error;
    bool dialogOpen = false;
    bool delivering = false; // the dialog has closed; its save is on the way to the main window
    bool closed = false;
    int attempts = 0;
    Store* store() const { return storePtr.get(); }
    RadarHub* hub() const { return hubPtr.get(); }
    RelayClient& relay() { return *client; }

private:
    void fetchCfg(int attempt);
    void fetchState(int attempt);
    void dialogClosed(int attempt);
    void fail(int attempt);
    bool current(int attempt) const { return attempt == attempts && !closed; }
    void changed();

    RelayClient* client;
    std::unique_ptr<Store> storePtr;
    std::unique_ptr<RadarHub> hubPtr;
    bool exited = false;
};
