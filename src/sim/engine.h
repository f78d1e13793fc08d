#pragma once
#include "core/cow_map.h"
#include "core/json.h"
#include "core/local_data.h"
#include "core/store.h"
#include "sim/bet.h"
#include "sim/plan.h"
#include "sim/research_hooks.h"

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

struct IndMap;
struct ScanIndex;
struct ScanRun;
struct ScanAt;

class RelayClient;
class Session;

// Pre-match lines of one match: "<market>|<book>" -> the last line seen before kick-off.
struct Track {
    OMap<QString, double> pre;
};

// One point of a scanned quote's price history.
struct WP {
    qint64 t = 0;
    double p0 = 0;
    double p1 = 0;
    double l = 0;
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
using ScanSink = std::function<void(const QString& m, const QString& pick, double line, double price,
                                    const IndMap& ind, qint64 kick, bool live)>;
// The research sampling's gate over "match|market|book|side".
using ScanGate = std::function<bool(const QString&)>;

// Frees a list of bets; a large one on a worker, so the UI thread never waits for it (the
// records are immutable and their counts atomic).
void dropBetsLater(BetList&& list);
void dropBetsLater(SharedBets&& list);

// The state document of /sim/state, ready to be encoded off the UI thread: the head keys and
// the bets as shared records. encode() reads only what it holds.
struct SimStateDoc {
    Json head;                               // "rev" .. "ph" (the short form: the first five)
    std::shared_ptr<const SharedBets> bets;  // null in the short form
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
    static constexpr size_t kWorkerBets = 200;
    static constexpr int kTracksMax = 6000;
    static constexpr int kTracksKeep = 5000;

    // File names of the data folder.
    static const QString kPlansFile, kBetsFile, kTracksFile, kJcFile, kJcUptoFile, kOnlineFile, kAiPathFile;

    // The research assistant's maker; set once by the application (none: no assistant).
    static void setResearchFactory(SimResearchFactory factory);

    // ---- state ----
    Store& store;
    PlanList plans;
    BetList bets;
    CowMap<QString, Track> tracks; // shared with a save's worker, copied when changed meanwhile
    OMap<QString, MState> matchStates;
    OMap<QString, std::vector<WP>> waterHistory;
    QString dataDir;        // "" until load sets it; never set in the mirror
    QString folderOverride; // the data folder to use instead of the product folder (tests)
    bool dirty = false;
    qint64 lastSaveMs = 0;
    QString log;
    qint64 rev = 0;
    OMap<QString, QString> jc;
    bool jcDirty = false;
    qint64 lastJcCheckMs = 0;
    std::optional<qint64> lastOnlineMs;
    qint64 lastOnlineWriteMs = 0;
    bool loading = false;
    bool saving = false;
    JsonSnapshotWriter writer;
    std::unique_ptr<SimResearch> researcher;

    // Settlement and history (after the login's catch-up).
    Session* session = nullptr;
    Session* historySession = nullptr;
    QHash<QString, qint64> historyAskedMs;
    int historyInFlight = 0;
    qint64 lastSettleAskMs = 0;
    bool settling = false;
    int settleCursor = 0;

    // Set by the home page: a bet, or a goal void, of a plan that asks for a push. Run as a
    // queued task after the step that made it.
    std::function<void(const BetRef&, const PlanRef&)> onBet;
    std::function<void(const BetRef&, const PlanRef&)> onVoid;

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
    void markDirty();
    QString nextId() const;
    bool addPlan(PlanRef plan);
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

    // ---- mirror ----
    bool isMirror() const { return remote != nullptr; }
    // client: the relay of the main window (kept, not owned; it must outlive the mirror).
    void startRemote(RelayClient* client);
    void stopRemote();
    void pull();
    QString remoteBase;
    QString remotePath;
    bool pulling = false;
    bool pushing = false;
    bool fullSeen = false; // a full document has been applied
    QString lastPlansHash;
    QTimer* pullTimer = nullptr;
    QTimer* pushTimer = nullptr;

    // A pulled state document decoded into records (the worker's half of a pull).
    struct Pulled {
        bool ok = false;
        Json head;         // the document without "bets" and "plans"
        bool full = false; // it carried "bets"
        BetList bets;
        QString betsError; // a bet record did not parse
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
    // Bets of any status per match and market of one plan: match -> (market, count).
    using MatchBetCounts = OMap<QString, std::vector<std::pair<QString, int>>>;
    // One plan over the store's main-line quotes: places bets (no rep, no sink), counts into rep
    // (a test run) or hands each qualifying quote to sink. True when a bet was placed.
    bool scan(const Plan& plan, qint64 nowMs, PlanReport* rep = nullptr, const ScanGate& gate = {},
              const ScanSink& sink = {});
    // Keeps one view of the store for every scan while it lives (the tick holds one; a caller
    // that scans many plans outside a tick, such as a research sampling pass, may hold one too).
    // The store must not change meanwhile.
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

    // Queues a callback to run after the current step.
    void queueBetCallback(const std::function<void(const BetRef&, const PlanRef&)>& cb, BetRef bet, PlanRef plan);

signals:
    void changed();

private:
    void loadStep(int step, std::function<void()> done);
    void loadFailed(int step, const QString& error, std::function<void()> done);
    void finishLoad(std::function<void()> done);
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
    void schedulePush();
    void pushPlans();
    void mirrorClear(const QString& path, const QString& planId);
    // Asks the main window for a clear; a failed one is logged and asked again after the next
    // successful pull, so a later plan with the same letter never inherits the deleted bets.
    void sendClear(const QString& path, const QString& planId);
    std::vector<std::pair<QString, QString>> failedClears;

    // The scan's store view and the per-match bet counts.
    friend struct ScanRun;
    void computeInds(const ScanRun& run, const ScanAt& at, IndMap& out);
    void sideInds(const ScanRun& run, const ScanAt& at, int idx, IndMap& out);
    std::optional<bool> strongSide(const ScanRun& run, const ScanAt& at, const std::vector<double>* openList, bool openKnown);
    // Asks the server for the closing lines the values would need, as computing them does.
    void touchPre(const ScanRun& run, const ScanAt& at);
    void catchUpChain(Session& s, std::function<void(QString)> done);
    const MatchBetCounts* betCountsOf(const QString& plan);
    static int countIn(const MatchBetCounts* counts, const QString& m, const QString& mk);
    void countBet(const Bet& b);
    void betsReplaced() { betCountsFor = size_t(-1); }
    std::unique_ptr<ScanIndex> scanIndex;
    int scanDepth = 0;
    OMap<QString, MatchBetCounts> betCounts;
    size_t betCountsFor = size_t(-1); // bets.size() the counts were made for

    RelayClient* remote = nullptr;
    QStringList unreadFiles; // data files the load did not read whole
    bool bookListsMirrored = false;
};
