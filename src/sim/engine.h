#pragma once
#include "core/cow_map.h"
#include "core/json.h"
#include "core/local_data.h"
#include "core/store.h"
#include "sim/bet.h"
#include "sim/map_shape.h"
#include "sim/plan.h"
#include "sim/research_hooks.h"
#include "sim/water.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class BetColumns;
class SimMirror;
struct IndMap;
struct ScanIndex;
struct ScanRun;
struct ScanAt;
struct ScanCall;

class RelayClient;
class Session;

// Pre-match lines of one match: "<market>|<book>" -> the last line seen before kick-off.
struct Track {
    OMap<QString, double> pre;
};

// The engine's own view of one live match.
struct MState {
    qint64 updatedMs = 0;
    int home = 0;
    int away = 0;
    int phase = 0;
    double minute = 0;
    std::optional<int> htHome;
    std::optional<int> htAway;
    int lastTotal = -1;
    bool htSeen = false;
    qint64 lastChangeMs = 0;
};

// What a research sampling scan hands on for each qualifying quote: match, pick key, line,
// decimal price, indicator values (IndMap::toJson(true) gives them with "_sh"), kick-off in s
// (0 when unknown), live.
using ScanSink = std::function<void(const QString& m, const QString& pick, double line, double price, const IndMap& ind,
                                    qint64 kick, bool live)>;
// The research sampling's gate over "match|market|book|side".
using ScanGate = std::function<bool(const QString&)>;
// The research sampling (SimEngine::scanSampling): the gate and the sink get the plan's index
// and the match's number (stable while SimEngine::matchSlotGeneration stands) besides its id; the
// sink also an order number (see scanSampling). The gate is asked before the plan's filters, for
// every quote of its market and book in its mode.
using SampleGate = std::function<bool(int plan, int matchSlot, const QString& m)>;
using SampleSink = std::function<void(int plan, quint64 order, int matchSlot, const QString& m, double line,
                                      double price, const IndMap& ind, qint64 kick)>;

// The state document of /sim/state, ready to be encoded off the UI thread: the head keys and
// the bets as shared records. encode() reads only what it holds.
struct SimStateDoc {
    Json head;                              // "rev" .. "ph" (the short form: the first five)
    std::shared_ptr<const SharedBets> bets; // null in the short form
    size_t betCount() const { return bets ? bets->size() : 0; }
    QByteArray encode() const;
    Json toJson() const;
};

// The betting simulator. In the main window the working engine: it owns the plans and bets,
// keeps them in the data folder and advances once a second. In the strategy window a mirror of
// it: fed by the relay, it loads, ticks and writes nothing.
class SimEngine : public QObject {
    Q_OBJECT
public:
    explicit SimEngine(Store& store, QObject* parent = nullptr);
    ~SimEngine() override;

    static constexpr int kMaxPlans = 26;
    static constexpr qint64 kSaveEveryMs = 10000;
    static constexpr int kPullMs = 2000;
    static constexpr int kPushDebounceMs = 500;
    static constexpr int kPullTimeoutMs = 3000;
    static constexpr int kPushTimeoutMs = 10000;
    static constexpr int kCheckTimeoutMs = 5000;
    static constexpr qsizetype kWorkerDecodeChars = 262144;
    static constexpr size_t kWorkerBets = kBetsOnWorker;
    static constexpr int kTracksMax = 6000;
    static constexpr int kTracksKeep = 5000;

    // File names of the data folder.
    static const QString kPlansFile, kBetsFile, kTracksFile, kJcFile, kJcUptoFile, kOnlineFile, kAiPathFile;

    // The research assistant's maker; set once by the application (none: no assistant).
    static void setResearchFactory(SimResearchFactory factory);

    // The process's store whose quotes are scanned (given; shared with the other subsystems).
    Store& store;

    // ---- state (every change goes through the operations below) ----
    const PlanList& plans() const { return plans_; }
    // All bets, in creation order.
    const BetList& bets() const { return bets_; }
    // The bets as columns: made again after every change of the list (in the strategy window on
    // the pull's worker), shared read-only by the views.
    std::shared_ptr<const BetColumns> betColumns() const;
    // The revision that every change the mirror must see raises (the mirror: the main window's).
    qint64 rev() const { return rev_; }
    // The last status message (load or save error, migration results, goal voids).
    const QString& log() const { return log_; }
    // The lottery marks: match id -> text.
    const OMap<QString, QString>& jc() const { return jc_; }
    // The research assistant (none in the mirror and before the load).
    SimResearch* researcher() const { return researcher_.get(); }

    // ---- working engine ----
    // Reads the data folder; done runs once at the end (a read error only reaches the log).
    void load(std::function<void()> done = {});
    void tick();
    // The synchronous save, then the research assistant's flush.
    void flush();
    // Voids, revives and settles with the server; done gets the report ("" for nothing to say).
    void catchUp(Session& session, std::function<void(QString)> done);
    // Fetches the lottery marks page by page; nothing in the mirror.
    void syncJc(Session& session);

    // ---- plans and bets ----
    // After an edit of a plan object in place, or any change of the lists.
    void markDirty();
    QString nextId() const;
    // Gives the plan the next free id and appends it; false (nothing changed) when all 26 are taken.
    bool addPlan(PlanRef plan);
    // Removes the plan of that id (its bets stay); false when there is none.
    bool removePlan(const QString& id);
    PlanRef planById(const QString& id) const;
    void clearBets(const QString& planId);
    int clearVoid(const QString& planId);
    QStringList allBooks() const;
    QString dataPath() const;
    // The settled bets as research samples (objects in the sample record's JSON form).
    std::vector<Json> betSamples() const;

    // ---- lottery marks ----
    QSet<QString> jcKeys() const;
    bool isJc(const QString& m) const;

    // ---- the state exchange ----
    SimStateDoc stateDoc(qint64 askedRev) const;
    Json stateJson(qint64 askedRev) const { return stateDoc(askedRev).toJson(); }
    // Replaces the plans (the relay's /sim/plans). SimFormatError, plans unchanged, for an element
    // that does not parse, more than 26 plans, or ids that are not distinct letters A-Z.
    void setPlansFromJson(const Json& list);
    static QString plansHash(const PlanList& list);
    static QString plansHash(const Json& planArray);

    // ---- mirror (mirror.cpp) ----
    bool isMirror() const;
    // client: the relay of the main window (kept, not owned; it must outlive the mirror).
    void startRemote(RelayClient* client);
    void stopRemote();
    void pull();
    // A full state document has been applied (before it a new plan is never sent).
    bool fullSeen() const;

    // A pulled state document decoded into records (the worker's half of a pull).
    struct Pulled {
        bool ok = false;
        Json head;                                // the document without "bets" and "plans"
        std::optional<OMap<QString, QString>> jc; // head's "jc" when it is an object, read on the worker
        bool full = false;                        // it carried "bets"
        BetList bets;
        std::shared_ptr<const BetColumns> columns; // of bets
        QString betsError;                         // a bet record did not parse
        bool hasPlans = false;
        PlanList plans;
        QString plansError;
    };
    static Pulled decodeState(const QByteArray& utf8);
    // The UI thread's half of a pull.
    void applyPulled(Pulled&& doc);

    // ---- test runs (the working engine's check runs at once) ----
    PlanReport check(const Plan& plan);
    void checkAsync(const Plan& plan, std::function<void(PlanReport)> done);

    // ---- scan (scan.cpp, values.cpp) ----
    // One plan over the store's main-line quotes: places bets (no rep, no sink), counts into rep
    // (a test run) or hands each qualifying quote to sink. True when a bet was placed.
    bool scan(const Plan& plan, qint64 nowMs, PlanReport* rep = nullptr, const ScanGate& gate = {},
              const ScanSink& sink = {});
    // The research sampling over many plans: as if each were scanned in turn with a gate and a
    // sink, but in one walk of the store's matches. Plans next to each other that differ only in
    // side share their values but for the side's own. The sinks come match by match; sorted by
    // their order numbers they come as the scans in turn would call them. The closing-line
    // requests go out in that order.
    void scanSampling(const std::vector<const Plan*>& plans, qint64 nowMs, const SampleGate& gate,
                      const SampleSink& sink);
    // Raised when the match numbers of the sampling's gates and sinks are given anew.
    quint64 matchSlotGeneration() const;
    // Keeps one view of the store for every scan while it lives (the tick holds one; a caller
    // that scans many plans outside a tick, such as a research sampling pass, may hold one too).
    // The store must not change meanwhile. The view's grouping of the quotes outlives it.
    class ScanScope {
    public:
        explicit ScanScope(SimEngine& e);
        ~ScanScope();
        ScanScope(const ScanScope&) = delete;
        ScanScope& operator=(const ScanScope&) = delete;

    private:
        SimEngine& engine;
    };
    static bool wordsHit(const QString& words, const QString& text);
    static QStringList splitWords(const QString& words);
    Json bookSnap(const QString& m, const QString& mk) const;
    // The missing-data reason of a condition's indicator in a test run.
    static QString missingReason(const QString& key);

    // ---- settlement (settle.cpp) ----
    bool settle();
    void periodicCatchUp(qint64 nowMs);
    int voidNearGoal(const QString& m, qint64 goalMs);
    int voidExpired(std::optional<qint64> nowMs = std::nullopt);
    int voidOfflineBets(std::optional<qint64> lastOnline, qint64 nowMs);
    int reviveVoided(qint64 nowMs);
    // One batch of server settlement; done gets the report text ("" for nothing).
    void askServer(Session& s, std::function<void(QString)> done);
    // The bet after a server result map, or none when the map does not change it.
    std::optional<Bet> applySettlement(const Bet& bet, const Json& r) const;
    // [home, away, half-time home, half-time away] of a finished match the engine followed.
    std::optional<std::array<int, 4>> finalOf(const QString& m) const;
    bool liveBet(const Bet& bet) const;
    // The bet settled from a score, or none when the score cannot settle it.
    std::optional<Bet> applyResult(const Bet& bet, int home, int away) const;
    int voidLatePreBets();
    int reopenHalfBets();
    int resettleLiveHandicaps();

    // ---- match tracking ----
    void updateStates(qint64 nowMs);
    void updateTracks();
    void recordWater(qint64 nowMs);
    const WP* baseWp(const QString& quoteKey, int minutes) const;
    std::optional<double> pre(const QString& m, const QString& mk, const QString& book);
    void queueFetch(const QString& m, const QString& mk, const QString& book);
    static Json tracksJson(const OMap<QString, Track>& tracks);

signals:
    void changed();
    // A bet, or a goal void, of a plan that asks for a push; emitted as a queued task after the
    // step that made it (the home page sends it on).
    void onBet(const BetRef& bet, const PlanRef& plan);
    void onVoid(const BetRef& bet, const PlanRef& plan);

private:
    friend class SimMirror;
    friend struct SimEngineProbe; // the suites' and benchmarks' white-box access

    // Queues the signal to be emitted after the current step.
    void queueBetSignal(void (SimEngine::*signal)(const BetRef&, const PlanRef&), BetRef bet, PlanRef plan);
    // After every change of bets_: the column view is made again when next asked for.
    void betsChanged() { columns_.reset(); }
    // Puts a new list in place (columns: of that list, or none to make them when asked for); the
    // old list is freed on a worker.
    void replaceBets(BetList list, std::shared_ptr<const BetColumns> columns = {});
    // Removes the bets drop tells; gives their number.
    int dropBets(const std::function<bool(const Bet&)>& drop);
    void loadStep(int step, std::function<void()> done);
    void loadFailed(int step, const QString& error, const std::function<void()>& done);
    void finishLoad(const std::function<void()>& done);
    void applyBetsLoaded(BetList list);
    void runMigrations();
    void removeStaleTemps();
    void makeResearcher();
    QString filePath(const QString& name) const;
    // Sets aside each data file the load left unread before the first write over any of them;
    // false (with the error) when one could not be copied, and then nothing may be written.
    bool setAsideUnread(QString* error);
    void saveNow();
    void saveInBackground();
    // The plans' document (the array of their toJson), made once after each change and shared
    // with the save's worker.
    std::shared_ptr<const Json> plansDocument();
    std::shared_ptr<const Json> plansDoc_;
    PlanList plansDocOf_; // the plans it was made of
    // The bets as the last worker got them, sharing its unchanged parts with the next one (and
    // keeping the bets it holds until then).
    SharedBets sharedBets() const;
    mutable SharedBets betsShared_;
    QString writeFile(const QString& name, const QByteArray& bytes);
    void jcPass(qint64 nowMs);
    void saveJc();
    void jcPage(Session* s, QString from, int page);

    // The scan's store view and the per-match bet counts.
    friend struct ScanRun;
    friend struct ScanCall;
    void openView();
    bool prepareRun(const Plan& plan, qint64 nowMs, ScanRun& run);
    // The tick's scans: as scan(plan, now) for each plan in turn, in one walk of the matches.
    bool scanPlans(const std::vector<const Plan*>& plans, qint64 nowMs);
    // Appends a bet found by a scan: its id, the per-match count and the bet signal.
    void addBet(Bet&& b, int match, int mk, const Plan& plan, PlanRef& planRef);
    void computeInds(const ScanRun& run, const ScanAt& at, IndMap& out);
    void sideInds(const ScanRun& run, const ScanAt& at, int idx, IndMap& out);
    std::optional<bool> strongSide(const ScanRun& run, const ScanAt& at, const std::vector<double>* openList,
                                   bool openKnown);
    // Asks the server for the closing lines the values would need, as computing them does.
    void touchPre(const ScanRun& run, const ScanAt& at);
    void fetchPre(const ScanRun& run, const QString& m, const QString& market);
    const MState* stateOf(const ScanAt& at);
    const Track* trackOf(const ScanAt& at);
    const WP* baseOf(const ScanAt& at, int minutes);
    void catchUpChain(Session& s, std::function<void(QString)> done);
    // The bets of a plan per match index for the market id mk (none: no bet).
    const std::vector<int>* betCountsOf(const QString& plan, int mk);
    void countBet(const Bet& b, int match, int mk);
    void betsReplaced() { betCountsFor = size_t(-1); }
    std::unique_ptr<ScanIndex> scanIndex;
    int scanDepth = 0;
    // settle(): the bets it last looked at by place in the list, whether each was due, and its
    // match's state as found in lookup round settleLookups.
    std::vector<std::weak_ptr<const Bet>> settleSeen;
    std::vector<char> settleDue;
    std::vector<std::pair<const MState*, quint32>> settleState;
    quint32 settleLookups = 1;
    MapShape settleShape;
    size_t betCountsFor = size_t(-1); // bets.size() the counts were made for

    PlanList plans_;
    BetList bets_;
    mutable std::shared_ptr<const BetColumns> columns_; // of bets_; none until asked for after a change
    CowMap<QString, Track> tracks;                      // shared with a save's worker, copied when changed meanwhile
    // Set when the tracks were changed elsewhere than in updateTracks' visits (loaded, a history
    // answer, pruned): the next pass walks every pre-match quote.
    bool tracksEdited = true;
    OMap<QString, MState> matchStates;
    WaterHistory waterHistory;
    // recordWater: the store's changes since its last step, the plans' (market, book) pairs it
    // recorded and the history's edits then.
    std::unique_ptr<TouchCursor> waterCursor;
    std::vector<std::pair<QString, QString>> waterScope;
    quint64 waterEdits = ~quint64(0);
    std::vector<char> waterSusp; // by store match slot: the match had suspensions at that step
    QString dataDir;             // "" until load sets it; never set in the mirror
    QString folderOverride;      // the data folder to use instead of the product folder (tests)
    bool dirty = false;
    qint64 lastSaveMs = 0;
    QString log_;
    qint64 rev_ = 0;
    OMap<QString, QString> jc_;
    bool jcDirty = false;
    qint64 lastJcCheckMs = 0;
    std::optional<qint64> lastOnlineMs;
    qint64 lastOnlineWriteMs = 0;
    bool loading = false;
    bool saving = false;
    JsonSnapshotWriter writer;
    std::unique_ptr<SimResearch> researcher_;

    // Settlement and history (after the login's catch-up).
    Session* session = nullptr;
    Session* historySession = nullptr;
    QHash<QString, qint64> historyAskedMs;
    int historyInFlight = 0;
    qint64 lastSettleAskMs = 0;
    bool settling = false;
    int settleCursor = 0;

    std::unique_ptr<SimMirror> mirror_;
    QStringList unreadFiles; // data files the load did not read whole
};
