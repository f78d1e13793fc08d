#pragma once
#include "core/json.h"
#include "core/store.h"
#include "radar/dash_authority.h"
#include "radar/dash_guard.h"
#include "radar/dash_rule.h"
#include "radar/radar_archive.h"
#include "radar/radar_config.h"
#include "radar/radar_records.h"

#include <QByteArray>
#include <QFuture>
#include <QObject>
#include <QString>
#include <QUrlQuery>
#include <functional>
#include <utility>
#include <memory>
#include <optional>
#include <vector>

class DashIndex;
struct DashScanRule;
class Prefs;
class QNetworkAccessManager;
class QNetworkReply;
class QNetworkRequest;

// A relay answer: status and plain UTF-8 body.
struct RelayReply {
    int status = 200;
    QByteArray body;
};

// One radar type's hits (what it shows now) and history (its hits of the last 24 hours, oldest
// first, as the archive file holds them).
template <class Hits, class Rec> struct RadarKind {
    Hits hits;
    std::vector<Rec> history;
};

// The radar engine of one process: settings of every radar type, active hits and 24-hour
// histories, the radar step and the push hand-off. The dash authority (guard, revision,
// generation) and the history files are parts of their own that it owns and delegates to.
class RadarHub : public QObject {
    Q_OBJECT
public:
    explicit RadarHub(Store* store, QObject* parent = nullptr);
    ~RadarHub() override;

    Store* store() const { return store_; }

    // What a type's last scan saw: the store's data and the settings, by revision.
    struct ScanKey {
        qint64 data = 0;
        size_t quotes = 0, altQuotes = 0;
        qint64 settings = 0;
        bool operator==(const ScanKey&) const = default;
    };

    // ---- what the radars show: one object per type, its active hits and last 24 hours ----
    const RadarKind<std::vector<WaterRec>, WaterRec>& water() const { return water_; }
    const RadarKind<std::vector<LineRec>, LineRec>& line() const { return line_; }
    const RadarKind<OMap<QString, DashHit>, DashHit>& dash() const { return dash_; }
    const RadarKind<OMap<QString, MisHit>, MisHit>& mis() const { return mis_; }
    const RadarKind<OMap<QString, EuRec>, EuRec>& eu() const { return eu_; }
    // Meta of the matches the loaded histories name, for rows whose match left the store.
    const OMap<QString, Meta>& archivedMeta() const { return archive_.archivedMeta(); }
    // The event sequence at the last clear of the odds history.
    qint64 histCleared() const { return histCleared_; }
    // The last archive or dash-authority failure, shown by the views; none when all is well.
    const std::optional<QString>& error() const { return error_; }

    // ---- the dash authority ----
    bool dashAuthorityOk() const { return authority_.ok(); }
    const DashGuard& dashGuard() const { return authority_.guard(); }
    qint64 generation() const { return authority_.generation(); }
    qint64 revision() const { return authority_.revision(); }

    // ---- the process ----
    bool ready() const { return ready_; }
    // The main window's relay a child window talks to, and the one type it shows (none: every
    // type, as in the settings window); no relay in the main window.
    const std::optional<QString>& relayBase() const { return relayBase_; }
    const std::optional<QString>& tool() const { return tool_; }
    void setRelay(const QString& base, std::optional<QString> type = std::nullopt)
    {
        relayBase_ = base;
        tool_ = std::move(type);
    }
    // The last save sent to the main window (already finished when none was sent).
    QFuture<void> pendingSave() const { return pendingSave_; }
    // The error of the last push sent through the relay, cleared as it is taken.
    QString takePushError() { return std::exchange(pushError_, QString()); }
    // Forgets a pushed key, so the hit is pushed again (its group's push was switched off).
    void forgetPushed(const QString& type, const QString& key);
    // Keeps only the pushed keys of a type that are still in keep.
    void keepPushed(const QString& type, const OSet<QString>& keep);

    // Adds the relay's per-run key (and anything else the relay needs) to every child request.
    void setPrepareRequest(std::function<void(QNetworkRequest&)> fn) { prepareRequest_ = std::move(fn); }

    // Limits of the requests to the relay, each for the whole exchange (tests shorten them).
    struct RelayLimits {
        int settingsMs = 3000;  // /cfgall and each /cfg
        int saveMs = 10000;     // /cfgset
        int pushMs = 100000;    // /radar/notify
        int dashStateMs = 3000; // /dash/state
    };
    const RelayLimits& limits() const { return limits_; }
    void setLimits(const RelayLimits& limits) { limits_ = limits; }

    // Caps.
    static constexpr int kMaxDashRules = 5;
    static constexpr int kMaxDashHits = 400;
    static constexpr int kMaxPushedKeys = 2000;

    // ---- start-up ----
    QFuture<void> init(Prefs* prefs);                      // main window
    QFuture<void> initRemote(std::optional<QString> type); // child windows

    // ---- settings ----
    void saveCfg(const QString& type);
    // Writes one key of a type's settings (nothing for a type without settings); not saved.
    void setSetting(const QString& type, const char* key, Json value);
    // Writes every entry into a type's settings and saves them; clearHits first drops the type's
    // hits, which the old settings found. Nothing happens for a type without settings.
    void updateSettings(const QString& type, const Json& entries, bool clearHits = false);
    void applyRemoteSettings(const QString& type, const Json& map);
    // The settings of a type (a null Json when the type has no entry).
    const Json& settingsOf(const QString& type) const;
    // Radar type -> settings map, in radar-type order.
    const Json& settings() const { return config_.all(); }
    // The whole map for a caller that writes it in place (tests, tools): every type counts as changed.
    Json& settingsForEdit() { return config_.allForEdit(); }
    // Moves on with every change of a type's settings.
    qint64 settingsRevision(const QString& type) const { return config_.revision(type); }
    // What the step and the views read of a type's settings, parsed once per change.
    const RadarTypeSettings& typedSettings(const QString& type) const { return config_.typed(type); }
    // The mis, 1X2 and line settings groups and the water settings, typed once per change.
    const std::vector<MisGroup>& misGroups() const { return config_.misGroups(); }
    const std::vector<EuGroup>& euGroups() const { return config_.euGroups(); }
    const std::vector<LineGroup>& lineGroups() const { return config_.lineGroups(); }
    const WaterSettings& waterSettings() const { return config_.waterSettings(); }

    // ---- hits ----
    void clearAll(const QString& type);
    void clearHistory(const QString& type);
    // Appends the history lines not yet written, at once (a window that is about to end).
    void appendPendingNow() { archive_.appendPendingNow(); }

    // ---- the step ----
    void tick();
    QString fmtFor(const QString& disp, const QString& book) const;
    bool leagueAllowed(const QString& type, const QString& matchId) const;
    // Pushes the text of a new hit once per key (at most 2000 keys remembered per type).
    void pushRadarText(const QString& type, const QString& key, const std::function<QString()>& makeText);

    // ---- dash authority ----
    void tickDashNotifications();
    Json dashState(qint64 generation, qint64 count, qint64 revision) const;
    QByteArray dashStateText(qint64 generation, qint64 count, qint64 revision) const
    {
        return authority_.stateText(generation, count, revision);
    }
    QFuture<void> syncDashState() { return authority_.sync(); }
    QFuture<void> loadDashGuard() { return authority_.load(); }
    bool saveDashGuard(const DashGuard& guard) { return authority_.save(guard); }
    void clearDashGuard() { authority_.clear(); }

    // ---- relay paths of the main window: the relay only forwards to these ----
    RelayReply relayCfg(const QUrlQuery& query) const;                      // GET /cfg?tool=
    RelayReply relayCfgAll() const;                                         // GET /cfgall
    RelayReply relayCfgSet(const QUrlQuery& query, const QByteArray& body); // POST /cfgset?tool=
    RelayReply relayDashState(const QUrlQuery& query);                      // any method /dash/state
    RelayReply relayDashClear(const QByteArray& method);                    // /dash/clear

    // Whether anyone takes dashHit() (the main window's push path): only then are hits handed off.
    bool dashListened() const;
    // Whether anyone takes sound().
    bool soundListened() const;

    // Plays an alert sound through whoever listens to sound() (none: silent).
    void playSound(const QString& soundId) { emit sound(soundId); }

signals:
    void changed();
    // An alert sound to play, by id; the owner of the sound service listens.
    void sound(const QString& soundId);
    // A new hit of a dash rule that asks for a push, once per stay; the scan does not wait.
    void dashHit(const DashHit& hit);

private:
    friend struct RadarHubTestAccess;
    friend struct RadarHubProbe;   // the suites' and benchmarks' white-box access
    friend struct RadarScanAccess; // the scans, which keep the hits of their types
    friend class DashAuthority;    // works on the dash hits and history, the archive and the relay

    // ---- state; the views read it through the accessors above ----
    Store* store_; // not owned

    // One object per radar type: what it shows now and what it saw in the last 24 hours.
    RadarKind<std::vector<WaterRec>, WaterRec> water_;
    RadarKind<std::vector<LineRec>, LineRec> line_;
    RadarKind<OMap<QString, DashHit>, DashHit> dash_; // hits by key
    RadarKind<OMap<QString, MisHit>, MisHit> mis_;    // hits by key
    RadarKind<OMap<QString, EuRec>, EuRec> eu_;       // hits by key

    // The dash authority: guard and its file, revision, generation, the mirror's counters.
    DashAuthority authority_{*this};
    qint64 eventCursor_ = 0;
    bool ready_ = false;
    Prefs* prefs_ = nullptr; // not owned; main window only
    std::optional<QString> error_;
    // The history files; after the histories and error_ it fills.
    HistoryArchive archive_{
        *store_, error_, this, {dash_.history, mis_.history, eu_.history, water_.history, line_.history}};
    qint64 histCleared_ = 0;
    std::optional<QString> relayBase_;
    QString pushError_;
    QFuture<void> pendingSave_;
    OMap<QString, OSet<QString>> pushedKeys_;
    std::optional<QString> tool_;
    OMap<QString, std::pair<ScanKey, qint64>> scanCache_; // type -> (key, due)
    OSet<QString> dashNotified_;

    std::function<void(QNetworkRequest&)> prepareRequest_;
    RelayLimits limits_;


    RadarConfig config_;

    // ---- scan throttle and dash scan ----
    bool needsScan(const QString& type, qint64 now);
    bool scanDash(qint64 now, bool withSound = true);
    struct DashPass;
    // The dash scan's line groups and their rates, kept between scans (dash_index.h).
    struct DashIndexDelete {
        void operator()(DashIndex* s) const;
    };
    std::unique_ptr<DashIndex, DashIndexDelete> dashIndex_;
    bool mergeDashHits(const DashPass& pass, std::vector<DashHit>& accepted, bool withSound);
    std::vector<DashScanRule> dashScanRules() const;
    void followDash(bool order);

    // ---- archive ----
    QFuture<void> loadArchive(const QString& type) { return archive_.load(type); }
    template <class R> void recordAlert(const QString& type, const QString& matchId, const R& record)
    {
        archive_.record(type, matchId, RadarRecords::encodeAlert(record));
    }
    // Appends and prunes the history files; true when a history or the error changed.
    bool flushArchive(qint64 now);

    struct RemoteInit;
    void fetchCfgFrom(int index, const std::shared_ptr<RemoteInit>& state);
    void finishRemote(const std::shared_ptr<RemoteInit>& state);
    bool allows(const QString& type) const;
    bool isOn(const QString& type) const;
    // Checks and scans of the water, line, mis and 1X2 radars: each true when its hits changed.
    bool scanTool(qint64 now);
    bool scanEu(qint64 now);
    void notify() { emit changed(); }
    QNetworkAccessManager* net();
    QNetworkRequest request(const QString& path);
    // Requests to the relay, each ended at its limit (0: none).
    QNetworkReply* relayGet(const QString& path, int timeoutMs);
    QNetworkReply* relayPost(const QString& path, const QByteArray& body, int timeoutMs);

    QNetworkAccessManager* nam_ = nullptr;
};
