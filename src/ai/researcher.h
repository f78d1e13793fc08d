#pragma once
#include "ai/rule.h"
#include "ai/sample.h"
#include "ai/store.h"
#include "ai/vault.h"
#include "core/json.h"
#include "core/store_omap.h"
#include "sim/plan.h"
#include "sim/research_hooks.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

class MiningRun;
class Session;
class SimEngine;

// The research assistant of the main window's working engine: samples the live prices through
// the engine's scan, keeps them sealed in its folder, settles them, mines rules and turns rules
// into plans. Everything here runs on the UI thread; slow folder work runs on one-shot workers
// that get copies (key text, path, plain values) and report back through queued calls.
class Researcher : public QObject, public SimResearch {
    Q_OBJECT
public:
    Researcher(SimEngine& engine, QString dir, QObject* parent = nullptr);
    ~Researcher() override;

    static constexpr qint64 kSampleEveryMs = 20000;
    static constexpr qint64 kFlushEveryMs = 90000;
    static constexpr qint64 kHoldMs = 60000;
    static constexpr qint64 kResolveEveryMs = 60000;
    static constexpr qint64 kSettleAskEveryMs = 120000;
    static constexpr int kSettleBatch = 400;
    static constexpr qint64 kLiveGapMs = 300000;
    static constexpr qint64 kPreGapMs = 1800000;
    static constexpr int kSampledMax = 50000;
    static constexpr qint64 kSampledKeepMs = 7200000;
    static constexpr int kMaxRules = 300;
    static const QString kConfigFile, kMarkerFile;

    // ---- the engine's side ----
    void tick(qint64 nowMs) override;
    // The process is ending: everything pending is written and a mining run is asked to stop.
    void flush() override;
    void attach(Session& session) override { attachThen(session, {}); }
    void dropNearGoal(const QString& m, qint64 goalMs) override { (void)dropNear(m, goalMs); }
    std::optional<qint64> summaryFirst() const override;
    Json stateJson() const override;
    void command(const Json& cmd, std::function<void(QString)> done) override;

    // ---- configuration getters ----
    bool enabled() const;
    QStringList books() const;
    int cpu() const;
    int days() const;
    int range() const;

    // ---- operations ----
    // Writes the pending samples (with settle only those older than the hold) and changed results.
    void flushAt(std::optional<qint64> nowMs, bool settle);
    // Drops the pending samples of m taken up to a minute before goalMs; how many.
    int dropNear(const QString& m, qint64 goalMs);
    // Fetches the data key and unlocks the folder; done runs when that has ended.
    void attachThen(Session& session, const std::function<void()>& done);
    // Installs a data key; false when the text makes no vault. done runs after the boot it starts.
    bool useKey(const QString& keyHex, const std::function<void()>& done = {});
    // Moves or switches the folder; done gets the answer text.
    void changeDir(const QString& path, bool copy, const std::function<void(QString)>& done);
    // "" when a run started, else why not.
    QString startMining(std::optional<Json> opts = std::nullopt);
    void stopMining();
    // One report of the mining run started for data generation gen (delivered by the run).
    void onReport(quint64 gen, const Json& report);
    // Takes the rules a finished run found into the list (newest first, at most 300) and writes them.
    void mergeRules(std::vector<Rule> found, bool defaultRun, qint64 now);
    // The plan a rule describes (switched off; n >= 1 numbers its name).
    static Plan planFromRule(const Rule& rule, const QString& planId, int n);

    // ---- state (read by tests and the state document) ----
    SimEngine& eng;
    QString dir;
    std::optional<Vault> vault;
    QString lockErr;
    QString note;
    Json cfg;
    QString status;
    QString progress;
    bool mining = false;
    qint64 lastMineAt = 0;
    std::vector<Rule> rules;
    Json meta = Json::object();
    Json sum;
    // Appended to by every sampling pass without moving what it holds (tens of thousands wait
    // for the hold).
    std::deque<Sample> pending;
    QHash<QString, qint64> lastSampled;
    OMap<QString, qint64> unresolved;
    ResearchResults results;
    bool resultsDirty = false;
    qint64 lastSampleAt = 0, lastFlushAt = 0, lastResolveAt = 0, lastSettleAskAt = 0;
    qint64 bootedAt = 0;
    bool busy = false;
    bool booted = false;
    Session* session = nullptr;
    std::optional<QString> keyHex;
    // Generations: the folder (raised by a folder change) and its data (also raised by a wipe).
    // A worker result of an older generation is not applied.
    quint64 dirGen = 0;
    quint64 dataGen = 0;
    bool wiping = false;    // a wipe's worker runs
    bool moving = false;    // a folder copy's worker runs
    bool customRun = false; // the current or last mining run had options

private:
    struct Boot;
    // Busy in any way that keeps the heartbeat and the folder workers off the folder.
    bool blocked() const { return busy || wiping || moving; }
    void readConfig();
    void saveCfg();
    void saveRules();
    void resetSum();
    void boot(const std::function<void()>& done = {});
    void refreshSummary();
    void applySummary(const Json& summary);
    // A worker result of an old data generation arrived: clears busy and boots the current folder.
    void staleResult(bool clearsBusy);
    void afterUnblock();
    void sample(qint64 now);
    void resolve(qint64 now);
    void askServer(qint64 now);
    std::vector<PlanRef> vplans() const;
    void endMining();
    void switchDir(const QString& path);
    void cmdPurge(const std::function<void(QString)>& done);
    void cmdWipe(const std::function<void(QString)>& done);
    QString cmdMake(const Json& cmd);
    QString cmdMineCustom(const Json& cmd);
    QString cmdCfg(const Json& cmd);

    std::unique_ptr<MiningRun> run;
    quint64 runGen = 0;
    bool bootWanted = false;
    // Layouts of sampled indicator values by the set of keys present (shared by the samples).
    mutable QHash<quint64, std::shared_ptr<const Sample::Layout>> layouts;
    // The sampling gate by numbers: per match number (SimEngine::matchSlotGeneration) and virtual
    // plan, the time of the last sample as lastSampled holds it, read from there when first asked.
    struct GateTable {
        static constexpr qint64 kUnknown = std::numeric_limits<qint64>::min();
        static constexpr qint64 kNever = kUnknown + 1;
        std::vector<qint64> at; // [match number * columns + plan]
        size_t columns = 0;
        QStringList books;
        quint64 slotGen = ~quint64(0);
        qsizetype mapSize = -1; // lastSampled.size() as this table last left it
        bool complete = false;  // lastSampled holds no key but those written since the table began
    } gateTable;
    // The virtual plans of the books they were made for, with the tails of their sampling keys.
    struct Virtual {
        QStringList books;
        std::vector<PlanRef> plans;
        std::vector<const Plan*> list;
        std::vector<QString> tails;
    } virtuals;
};
