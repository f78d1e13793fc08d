#pragma once
#include "core/display_settings.h"
#include "core/format.h"
#include "core/model.h"
#include "core/store_omap.h"
#include "core/store_slots.h"

#include <QObject>
#include <QStringList>
#include <QTimer>
#include <algorithm>
#include <array>
#include <deque>
#include <functional>
#include <memory>

class BoardRows;
class Prefs;
struct QuoteUpdate;

// The odds events, oldest first: a ring that reuses its slots, so the feed's steady stream of
// events allocates nothing. Reads like a deque (size, [], front, back, iterators).
class EventLog {
public:
    template <bool C> class Iter {
        using Log = std::conditional_t<C, const EventLog, EventLog>;

    public:
        using iterator_category = std::random_access_iterator_tag;
        using value_type = Ev;
        using difference_type = std::ptrdiff_t;
        using reference = std::conditional_t<C, const Ev&, Ev&>;
        using pointer = std::conditional_t<C, const Ev*, Ev*>;
        Iter() = default;
        Iter(Log* l, size_t i) : log_(l), index_(i) {}
        operator Iter<true>() const { return Iter<true>(log_, index_); }
        reference operator*() const { return (*log_)[index_]; }
        pointer operator->() const { return &(*log_)[index_]; }
        reference operator[](difference_type n) const { return (*log_)[size_t(difference_type(index_) + n)]; }
        Iter& operator++()
        {
            ++index_;
            return *this;
        }
        Iter operator++(int)
        {
            Iter t = *this;
            ++index_;
            return t;
        }
        Iter& operator--()
        {
            --index_;
            return *this;
        }
        Iter operator--(int)
        {
            Iter t = *this;
            --index_;
            return t;
        }
        Iter& operator+=(difference_type n)
        {
            index_ = size_t(difference_type(index_) + n);
            return *this;
        }
        Iter& operator-=(difference_type n) { return *this += -n; }
        friend Iter operator+(Iter a, difference_type n) { return a += n; }
        friend Iter operator+(difference_type n, Iter a) { return a += n; }
        friend Iter operator-(Iter a, difference_type n) { return a -= n; }
        friend difference_type operator-(const Iter& a, const Iter& b)
        {
            return difference_type(a.index_) - difference_type(b.index_);
        }
        friend bool operator==(const Iter& a, const Iter& b) { return a.index_ == b.index_; }
        friend auto operator<=>(const Iter& a, const Iter& b) { return a.index_ <=> b.index_; }

    private:
        Log* log_ = nullptr;
        size_t index_ = 0;
    };
    using iterator = Iter<false>;
    using const_iterator = Iter<true>;
    using reverse_iterator = std::reverse_iterator<iterator>;
    using const_reverse_iterator = std::reverse_iterator<const_iterator>;
    using value_type = Ev;

    size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    Ev& operator[](size_t i) noexcept { return buf_[(head_ + i) & (buf_.size() - 1)]; }
    const Ev& operator[](size_t i) const noexcept { return buf_[(head_ + i) & (buf_.size() - 1)]; }
    Ev& front() noexcept { return (*this)[0]; }
    const Ev& front() const noexcept { return (*this)[0]; }
    Ev& back() noexcept { return (*this)[size_ - 1]; }
    const Ev& back() const noexcept { return (*this)[size_ - 1]; }
    iterator begin() noexcept { return {this, 0}; }
    iterator end() noexcept { return {this, size_}; }
    const_iterator begin() const noexcept { return {this, 0}; }
    const_iterator end() const noexcept { return {this, size_}; }
    const_iterator cbegin() const noexcept { return begin(); }
    const_iterator cend() const noexcept { return end(); }
    reverse_iterator rbegin() noexcept { return reverse_iterator(end()); }
    reverse_iterator rend() noexcept { return reverse_iterator(begin()); }
    const_reverse_iterator rbegin() const noexcept { return const_reverse_iterator(end()); }
    const_reverse_iterator rend() const noexcept { return const_reverse_iterator(begin()); }

    void push_back(Ev&& ev)
    {
        if (size_ == buf_.size())
            grow();
        (*this)[size_] = std::move(ev);
        ++size_;
    }
    void push_back(const Ev& ev) { push_back(Ev(ev)); }
    // The next slot, for the caller to fill: it may still hold the fields of a dropped event
    // (all but its quote), so every field must be set.
    Ev& emplace_back()
    {
        if (size_ == buf_.size())
            grow();
        return (*this)[size_++];
    }
    // Drops the n oldest events. Their quotes are let go at once (a quote nobody holds is updated
    // in place); the other fields stay until the slot is reused, which saves clearing them.
    void pop_front(size_t n = 1)
    {
        n = std::min(n, size_);
        constexpr size_t kAhead = 8; // the quotes' reference counts are rarely still in cache
        for (size_t i = 0; i < n; ++i) {
            if (i + kAhead < n)
                if (const Q* q = (*this)[i + kAhead].q.get())
                    __builtin_prefetch(reinterpret_cast<const char*>(q) - 16, 1);
            (*this)[i].q.reset();
        }
        head_ = (head_ + n) & (buf_.size() - 1);
        size_ -= n;
    }
    // Drops every event and the slots too.
    void clear()
    {
        buf_ = {};
        head_ = 0;
        size_ = 0;
    }

private:
    void grow()
    {
        std::vector<Ev> next(buf_.empty() ? 64 : buf_.size() * 2);
        for (size_t i = 0; i < size_; ++i)
            next[i] = std::move((*this)[i]);
        buf_ = std::move(next);
        head_ = 0;
    }

    std::vector<Ev> buf_; // size is a power of two
    size_t head_ = 0;
    size_t size_ = 0;
};

struct Fresh {
    qint64 age = 0;
    qint64 avg = 0;
    qint64 at = 0;
};

struct OpenLine {
    double line = 0;
    std::array<double, 2> prices{};
};

class Store;

// A quote's place in the store: its map (quotes or altQuotes) and its slot in that map's table
// (OMap iterators give it as index()). A slot holds its quote until the quote is erased; slots are
// renumbered only by clearAll and by the squeezing of a map's holes, which both mark the touched
// set full (and move structureRev).
struct QuoteSlot {
    enum Map : quint8 { Main = 0, Alt = 1 };
    Map map = Main;
    quint32 index = 0;
    friend bool operator==(const QuoteSlot&, const QuoteSlot&) = default;
};

// What changed in a store since a consumer last looked (TouchCursor::take).
struct StoreChanges {
    // Anything may have changed: a snapshot or clearAll, a display change (editDisplay, touch,
    // setServerBooks), renumbered slots, or more changes than the store keeps track of. Read everything again;
    // quotes and matches are then empty.
    bool full = true;
    // For a cursor that takes display changes apart: the display settings changed (editDisplay,
    // touch) while quotes and matches still list what the data did. Such a change is full for
    // every other cursor.
    bool display = false;
    std::vector<QuoteSlot> quotes; // quotes set, inserted or erased, each once, in the order first touched
    std::vector<quint32> matches;  // match slots (Store::matchSlot) of every applied record, each once
};

// A consumer's place in its store's change journal. Each cursor reads the changes since its own
// last take, at whatever pace it runs; the store keeps the journal back to its oldest cursor
// (bounded: a cursor left far behind gets a full change). Store thread only; a cursor may
// outlive its store (it then reads full changes of nothing).
class TouchCursor {
public:
    // displayApart: display changes come as StoreChanges::display beside the data's changes, for
    // a consumer whose data does not follow the display settings.
    explicit TouchCursor(const Store& store, bool displayApart = false);
    ~TouchCursor();
    TouchCursor(const TouchCursor&) = delete;
    TouchCursor& operator=(const TouchCursor&) = delete;

    // The changes since the last take; the first take is full.
    StoreChanges take();

private:
    friend class Store;
    const Store* store_;
    quint64 at_ = 0; // journal position up to which this cursor has read
    bool displayApart_ = false;
};

// The central model of one process. Views connect to changed(); the tick coalesces data changes.
class Store : public QObject {
    Q_OBJECT
public:
    explicit Store(QObject* parent = nullptr);
    ~Store() override;

    // ---- market data: read here, written only by the ingest and the operations below ----
    const OMap<QString, QRef>& quotes() const { return quotes_; }
    const OMap<QString, QRef>& altQuotes() const { return altQuotes_; }
    const EventLog& events() const { return events_; }
    qint64 evSeq() const { return evSeq_; }
    const OMap<QString, Meta>& metas() const { return metas_; }
    const OMap<QString, QList<TLine>>& timelines() const { return timelines_; }
    const OSet<QString>& fallbackMetas() const { return fallbackMetas_; }
    const OMap<QString, Live>& live() const { return live_; }
    const OSet<QString>& ended() const { return ended_; }
    const OMap<QString, OMap<QString, Live>>& liveBySource() const { return liveBySource_; }
    const OMap<QString, std::vector<double>>& tech() const { return tech_; }
    const OMap<QString, OMap<QString, QString>>& susp() const { return susp_; }
    const OSet<QString>& jcSet() const { return jcSet_; }
    const OMap<QString, std::vector<double>>& stat() const { return stat_; }
    const OMap<QString, std::vector<double>>& openOdds() const { return openOdds_; }
    const OMap<QString, std::array<int, 2>>& goalMax() const { return goalMax_; }
    const OMap<QString, Fresh>& fresh() const { return fresh_; }
    const std::deque<Alert>& alerts() const { return alerts_; }
    qint64 seq() const { return seq_; }
    void setSeq(qint64 seq) { seq_ = seq; }                   // the feed's last applied sequence number
    void setFresh(const QString& book, const Fresh& figures); // the feed's "fresh" figures of a bookmaker

    // The server's bookmaker list and names, replaced as a whole by setServerBooks. Each store
    // has its own: a child process's mirror fills its store's.
    const QStringList& serverBooks() const { return serverBooks_; }
    const OMap<QString, QString>& bookNames() const { return bookNames_; }
    // The simulator mirror's copies of another store's list and names, taken as they are
    // (without the pruning of setServerBooks).
    void mirrorServerBooks(QStringList books);
    void mirrorBookNames(OMap<QString, QString> names);

    // ---- display settings ----
    bool lowPower() const { return lowPower_; }
    void setLowPower(bool on) { lowPower_ = on; } // saved and notified by the next touch()
    // Saved by save(). Views change it through the mutators below, or through editDisplay and
    // then touch() to save and notify.
    const DisplaySettings& display() const { return display_; }
    // Runs edit on the display settings. A display change may change every row, so the touched
    // set is marked full; saving and notifying wait for touch(), as before.
    template <class Edit> void editDisplay(Edit&& edit)
    {
        std::forward<Edit>(edit)(display_);
        markDisplay();
    }
    // The current tab's focused leagues (none: all leagues); editDisplay changes them.
    const OSet<QString>& focus() const;

    // ---- connection, navigation, bookkeeping ----
    bool connected() const { return connected_; }
    const QString& status() const { return status_; }
    const std::optional<QString>& jumpMatch() const { return jumpMatch_; }
    const std::optional<QString>& jumpBook() const { return jumpBook_; }
    qint64 jumpSeq() const { return jumpSeq_; }
    qint64 dataRev() const { return dataRev_; }
    qint64 touchRev() const { return touchRev_; }
    bool dirty() const { return dirty_; }
    qint64 lastNotifyMs() const { return lastNotifyMs_; }
    Prefs* prefs() const { return prefs_; } // not owned
    // The board's bookmaker columns and the leagues of its tab, set by its rows.
    const QStringList& books() const { return books_; }
    const QStringList& leagues() const { return leagues_; }
    void setBooks(QStringList books) { books_ = std::move(books); }
    void setLeagues(QStringList leagues) { leagues_ = std::move(leagues); }

    // ---- settings and lifecycle ----
    void init(Prefs* prefs); // reads the saved settings, then startTick
    void startTick();
    bool ticking() const;
    // Moves the tick so that it falls midway between the timeouts of a periodic timer of
    // intervalMs started just now: the two jobs then never run in one turn of the event loop.
    void tickApartFrom(int intervalMs);
    void tick(); // one notify tick (the timer calls it; tests may too)
    void save();
    void touch();
    void repaint();
    void setStatus(const QString& text, bool connected);
    void clearAll();
    // Mutators of what the board's menus change; each saves and notifies (touch).
    void setFavourite(const QString& m, bool on);
    void hideLeague(const QString& league);
    void hideMatch(const QString& m);
    void unhideAll(); // every hidden league and match shown again
    void jump(const QString& m, const QString& mk, const QString& b);

    // ---- ingest ----
    void apply(Q q, bool delta);
    // Applies a delta batch in order (the records are moved from). `complete` false: the message
    // broke off at a bad record, so the batch-wide alternative-line switch check is not run.
    void applyDeltas(std::vector<Q>& records, bool detect, bool complete = true);
    // The same for a batch the decode worker resolved against this store's slots (no switch
    // detection): each update of a known quote is written into its slot when the slot still
    // holds the update's key, and takes the path of a whole record otherwise; the whole records
    // the batch names are moved from.
    void applyDeltas(const std::vector<QuoteUpdate>& updates, std::vector<Q>& whole, const std::vector<QString>& texts);
    // Both end with written(); a batch broken off by an exception is announced by changed() only.
    // What the store learnt about its slots since the last call, for a worker's SlotIndex.
    SlotLog takeSlotLog();
    // A non-list `items` (other than null) changes nothing.
    void setServerBooks(const Json& items);
    // False when an item failed to parse: the items before it are kept, the rest is dropped.
    bool pushAlerts(const Json& items);

    // ---- board rows (board/board_rows.h) ----
    // The board's rows of this store, made and kept by the board (BoardRows::of).
    BoardRows* boardRows() const { return boardRows_.get(); }
    void setBoardRows(std::shared_ptr<BoardRows> rows) { boardRows_ = std::move(rows); }

    // ---- formatting and classification (the pure helpers are core/format.h) ----
    static QString fmtLine(double x) { return Format::fmtLine(x); }
    static QString fmtGap(double x) { return Format::fmtGap(x); }
    double shown(const QString& mk, double price, const QString& book = {}) const
    {
        return display_.shown(mk, price, book);
    }
    QString fmtOf(const QString& book = {}) const { return display_.fmtOf(book); }
    static bool is3(const QString& mk) { return Format::is3(mk); }
    static bool is1x2(const QString& mk) { return Format::is1x2(mk); }
    static double lineSize(const QString& mk, double x) { return Format::lineSize(mk, x); }
    static double lineSteps(const QString& mk, double a, double b) { return Format::lineSteps(mk, a, b); }
    std::optional<OpenLine> openOf(const QString& m, const QString& mk, const QString& b) const;
    bool isSusp(const QString& m, const QString& b) const;
    bool goalShown(const QString& m) const;
    QStringList allLeagues() const;
    QString bookLabel(const QString& code) const;
    static std::pair<QString, QString> split(const QString& m) { return Format::split(m); }
    int dayOf(qint64 kickoffSec) const;
    bool inRange(const QString& tab, const QString& m) const;

    // ---- keys ----
    static QString quoteKey(const QString& m, const QString& mk, const QString& b);
    static QString altKey(const QString& m, const QString& mk, const QString& b, double line);
    static QString openKey(const QString& m, const QString& b);

    // Whether anyone listens to goal() (no event is built for nobody).
    bool goalListened() const;

    // ---- what changed (store_touched.cpp) ----
    // +1 on every insert and erase of a quote (and on clearAll): while it stands still, every
    // quote keeps its slot. For both maps, or for one.
    qint64 structureRev() const { return structureRev_[0] + structureRev_[1]; }
    qint64 structureRev(QuoteSlot::Map map) const { return structureRev_[map]; }
    // The quote in a slot; null for a free slot or one past the table.
    const Q* quoteAt(QuoteSlot slot) const;
    // Matches by slot: a small number per match key, given at the first record of the match and
    // kept until clearAll (a full change). kNoMatch for a key the store has not seen.
    static constexpr quint32 kNoMatch = ~quint32(0);
    quint32 matchSlot(const QString& m) const;
    const QString& matchKey(quint32 slot) const; // empty for kNoMatch or a slot past the end
    size_t matchCount() const { return matchIds_.size(); }
    // The match slot of the quote in a slot; kNoMatch for a free slot.
    quint32 matchOf(QuoteSlot slot) const;

signals:
    void changed();
    // A goal the live scores show; any number of listeners, each may disconnect while it runs.
    void goal(const GoalEvent& ev);
    // A jump that another window's board takes: while anyone listens, jump() leaves this store's
    // display as it is.
    void jumpRequested(const QString& m, const QString& mk, const QString& b);
    // A delta batch was applied: at once, not coalesced like changed(), for what keeps up with
    // every batch.
    void written();

private:
    friend class TouchCursor;
    friend struct StoreFixture; // tests and benchmarks: tests/support/store_fixture.h

    OMap<QString, QRef> quotes_;
    OMap<QString, QRef> altQuotes_;
    EventLog events_;
    qint64 evSeq_ = 0;
    OMap<QString, Meta> metas_;
    OMap<QString, QList<TLine>> timelines_;
    OSet<QString> fallbackMetas_;
    OMap<QString, Live> live_;
    OSet<QString> ended_;
    OMap<QString, OMap<QString, Live>> liveBySource_;
    OMap<QString, std::vector<double>> tech_;
    OMap<QString, OMap<QString, QString>> susp_;
    OSet<QString> jcSet_;
    OMap<QString, std::vector<double>> stat_;
    OMap<QString, std::vector<double>> openOdds_;
    OMap<QString, std::array<int, 2>> goalMax_;
    OMap<QString, Fresh> fresh_;
    std::deque<Alert> alerts_;
    qint64 seq_ = 0;
    QStringList serverBooks_;
    OMap<QString, QString> bookNames_;
    bool lowPower_ = false;
    DisplaySettings display_;
    bool connected_ = false;
    QString status_ = QStringLiteral("未连接");
    std::optional<QString> jumpMatch_;
    std::optional<QString> jumpBook_;
    qint64 jumpSeq_ = 0;
    qint64 dataRev_ = 0;
    qint64 touchRev_ = 0;
    bool dirty_ = false;
    qint64 lastNotifyMs_ = 0;
    Prefs* prefs_ = nullptr;
    QStringList books_;
    QStringList leagues_;
    std::shared_ptr<BoardRows> boardRows_;

    struct DetectEntry;
    struct Ahead;    // a batch record's key, looked up ahead of time
    struct Incoming; // a price record as the write takes it
    void applyAt(Q&& q, bool delta, qint64 now, Ahead* pre = nullptr);
    void applyMeta(const Q& q);
    void applyScore(const Q& q, qint64 now);
    void applyPrice(Q&& q, bool delta, qint64 now, Ahead* pre);
    OMap<QString, QRef>::iterator findQuote(const Q& rec, bool alt, uint64_t texts, Ahead* pre);
    void noteSlot(uint64_t texts, bool alt, size_t slot); // hints it, and logs it
    void logSlot(uint64_t texts, bool alt, size_t slot);
    void resetSlotLog();
    // An event of kind at t for the quote ref, with src's texts, line and prices.
    void addEvent(const EvKind& kind, qint64 t, const QString& m, const QString& mk, const QString& b, double l,
                  const double* p, qsizetype n, double from, double to, int idx, const QRef& ref);
    QRef writeQuote(QRef* slot, bool alt, const Incoming& in, bool delta, qint64 now);
    void detectSwitches(std::vector<DetectEntry>& entries, qint64 now);

    // Quotes dropped by clearAll, released a few at a time while the next snapshot comes in (and
    // in later event-loop turns), so that freeing tens of thousands of them is no single stall.
    using QuoteSlots = std::vector<OMap<QString, QRef>::TableT::Slot>;
    std::vector<QuoteSlots> dropped;
    bool releaseQueued = false;
    void releaseDropped(size_t n);
    void queueRelease();

    QTimer* ticker = nullptr;
    QString keyBuf; // scratch for quote keys, so lookups allocate nothing
    // Where the quote of a record's texts (by their data pointers) was last found, per map: the
    // feed's texts are shared, so most lookups need no key text (store_ingest.cpp).
    SlotHints hints_[2];
    SlotLog slotLog_;
    OSet<QString> bookTexts; // one shared text per bookmaker code

    // ---- the touched set (store_touched.cpp) ----
    // The journal: one entry per touch, the quote slot in the low word (the map in its top bit;
    // all ones for a record without a quote) and the match slot in the high word. Entry k has the
    // position journalBase_ + k; a cursor before journalBase_ has missed entries (or a full mark
    // moved the base past it) and reads a full change.
    static constexpr quint32 kNoQuote = ~quint32(0);
    static constexpr quint32 kDisplayMark = kNoMatch - 1; // in the match word of a quoteless entry
    static constexpr size_t kJournalMin = size_t(1) << 14;
    mutable std::vector<quint64> journal_;
    mutable quint64 journalBase_ = 1;
    mutable std::vector<TouchCursor*> cursors_;
    qint64 structureRev_[2] = {0, 0};
    size_t compactions_[2] = {0, 0}; // of each map's table, as last seen
    // The match slot of each quote slot, per map; kNoMatch where not known yet.
    mutable std::vector<quint32> quoteMatch_[2];
    mutable OSet<QString> matchIds_;
    // Scratch for take(): the take that last listed each quote and match slot.
    mutable std::vector<quint32> seenQuote_[2];
    mutable std::vector<quint32> seenMatch_;
    mutable quint32 seenGen_ = 0;

    bool journaling() const { return !cursors_.empty(); }
    quint32 matchOfKey(const QString& m) const; // given a slot when new
    quint32 matchOfSlot(QuoteSlot::Map map, size_t index) const;
    // Notes a quote slot written, just inserted (its match is found afresh: the slot may have
    // held another quote) or about to be erased, and its match m.
    void touchQuote(QuoteSlot::Map map, size_t index, const QString& m, bool inserted = false);
    void touchMatch(const QString& m);
    // A quote inserted into or erased from map: the structure moved (and, when the insert squeezed
    // the table's holes, every slot was renumbered).
    void structureMoved(QuoteSlot::Map map);
    // Everything may have changed: cursors read a full change next.
    void markFull();
    // The display settings changed: a full change, except for cursors that take it apart.
    void markDisplay();
    // A fixture wrote the data directly: a full change, the structure moved, slots are found again.
    void fixtureWrites();
    void journalPush(quint64 e);
    void ingestDeltas(std::vector<Q>& records, bool detect, bool complete);
    void ingestResolved(const std::vector<QuoteUpdate>& updates, std::vector<Q>& whole,
                        const std::vector<QString>& texts);
    StoreChanges takeChanges(TouchCursor& cursor) const;
    void trimJournal() const;
};
