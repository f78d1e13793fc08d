#pragma once
#include "core/json.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <vector>

namespace standin {

class StandinServer;

// Replays a scenario file (format in README.md): an initial state, then steps at fixed
// millisecond offsets from the first feed connection (or from the start).
class ScenarioRunner : public QObject {
    Q_OBJECT
public:
    explicit ScenarioRunner(StandinServer& server);

    bool load(const QString& path, QString* error);
    bool loadJson(const Json& doc, QString* error);
    void applyInitial();
    void begin();

    bool startsOnConnect() const { return onConnect_; }
    bool autoFresh() const { return autoFresh_; }
    Json stateJson() const;

signals:
    void finished();

private:
    void runDue();
    void run(const Json& step);

    StandinServer& server_;
    Json doc_;
    std::vector<Json> steps_;
    size_t next_ = 0;
    bool onConnect_ = true;
    bool autoFresh_ = true;
    bool begun_ = false;
    QElapsedTimer clock_;
    QTimer timer_;
};

} // namespace standin
