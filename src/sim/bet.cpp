/*
 * Decodes bets and their snapshots from JSON, writes them back, and joins whole bet lists into one
 * JSON array text. The decoding templates work on a Json tree or a simdjson node alike, so both
 * sources follow the same rules. A bet's text and a snapshot's tree and facts are made on first
 * request and published through atomic pointers, so threads may ask at once and all get the copy
 * that was stored first. jsonText returns a kept text without comparing it with the fields, so the
 * fields must be final before it is first called. Plan reports have their own pair of JSON
 * conversions at the end.
 */
#include "sim/bet.h"
#include "sim/bet_dom.h"
#include "sim/indicators.h"

#include "core/in_parts.h"
#include "core/json_dom.h"
#include "core/store.h"
#include "sim/ind_values.h"
#include "sim/plan.h"

#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <string_view>
#include <climits>
#include <cmath>
#include <limits>

namespace {

// Does not return, so callers need no code after it. It is also handed to the JsonField readers as
// their error callback, which gives their failures the same exception type.
[[noreturn]] void formatError(const char* what) { throw SimFormatError(std::string("格式错误：") + what); }

using JsonUtil::DomNode;
using JsonUtil::TreeNode;

using JsonField::NullIs;

// Reals beyond this magnitude read as it.
constexpr double kIntLimit = 9.2e18;

// kIntLimit lies below the qint64 maximum of about 9.22e18, so a real cut to it still fits when
// converted.
template <class N> qint64 requiredInt(const N& j, const char* key)
{
    return JsonField::requiredInt(j, key, formatError, kIntLimit);
}

// A value outside int is pinned to the nearest end instead of wrapping: 3000000000 becomes
// 2147483647.
template <class N> int requiredIntClamped(const N& j, const char* key)
{
    return int(std::clamp<qint64>(requiredInt(j, key), INT_MIN, INT_MAX));
}

// A missing key yields the word "null" as text, not an empty string, so code testing these fields
// for emptiness will not notice the gap.
template <class N> QString textOrNull(const N& j, const char* key)
{
    return JsonField::textOr(j, key, QStringLiteral("null"), NullIs::Missing);
}

// Bet::fromJson's rules over either kind of node; takeSnap(node) makes the snapshot of an object.
template <class N, class TakeSnap> Bet decodeBet(const N& j, TakeSnap&& takeSnap)
{
    if (!j.isObject())
        formatError("bet");
    Bet b;
    // The numbers up to stake are required, and a bet lacking one is rejected as a whole through
    // formatError. The texts after them have a fallback.
    b.id = requiredInt(j, "id");
    b.ts = requiredInt(j, "ts");
    b.kick = requiredInt(j, "kick");
    b.minute = requiredIntClamped(j, "minute");
    b.h = requiredIntClamped(j, "h");
    b.a = requiredIntClamped(j, "a");
    b.line = JsonField::requiredReal(j, "line", formatError);
    b.price = JsonField::requiredReal(j, "price", formatError);
    b.stake = JsonField::requiredReal(j, "stake", formatError);
    b.plan = textOrNull(j, "plan");
    b.m = textOrNull(j, "m");
    b.league = textOrNull(j, "league");
    b.mk = textOrNull(j, "mk");
    b.book = textOrNull(j, "book");
    b.sk = textOrNull(j, "sk");
    b.sl = textOrNull(j, "sl");
    // A missing or null snapshot leaves b.snap without a value, which later reads as an empty
    // object. Any other value that is not an object is an error.
    if (const std::optional<N> s = JsonField::nonNull(j, "snap")) {
        if (!s->isObject())
            formatError("snap");
        b.snap = takeSnap(*s);
    }
    // From here on a missing or null key leaves the value that a new Bet starts with.
    if (const std::optional<N> v = JsonField::nonNull(j, "status"))
        b.status = Coded<BetStatus>::fromText(JsonField::nodeText(*v));
    b.result = JsonField::textOr(j, "result", b.result, NullIs::Missing);
    if (const std::optional<N> v = JsonField::nonNull(j, "profit"))
        b.profit = JsonField::realOf(*v, "profit", formatError);
    if (const std::optional<N> v = JsonField::nonNull(j, "fh"))
        b.fh = JsonField::intOf(*v, "fh", formatError);
    if (const std::optional<N> v = JsonField::nonNull(j, "fa"))
        b.fa = JsonField::intOf(*v, "fa", formatError);
    return b;
}

// What the views read of a snapshot (see SnapFacts), over either kind of node.
template <class N> SnapFacts factsOf(const N& snap)
{
    // indIndex gives positions in this array, so an indicator added without resizing it stops the
    // build.
    static_assert(std::tuple_size_v<decltype(SnapFacts::ind)> == kIndCount);
    constexpr double none = std::numeric_limits<double>::quiet_NaN();
    SnapFacts f;
    // NaN marks an indicator as absent; JSON has no NaN number, so it cannot clash with a real
    // value.
    f.ind.fill(none);
    std::optional<N> ind, cfg, reverse, weekday;
    // One pass picks up the four members. Assigning each time makes the last of several equal keys
    // win.
    snap.forEach([&](std::string_view key, const N& v) {
        if (key == "ind")
            ind = v;
        else if (key == "planCfg")
            cfg = v;
        else if (key == "reverse")
            reverse = v;
        else if (key == "weekday")
            weekday = v;
    });
    // A key written twice: the later value counts, a number or not.
    if (ind)
        ind->forEach([&f](std::string_view key, const N& v) {
            // Names without a fixed position are skipped here; Bet::ind looks those up in the
            // snapshot itself.
            const int at = indIndex(key);
            if (at >= 0)
                f.ind[size_t(at)] = v.isNumber() ? v.real() : none;
        });
    if (cfg && cfg->isObject()) {
        if (const std::optional<N> m = cfg->find("mode"); m && m->isString()) {
            const std::string_view t = m->string();
            f.mode = t == "live" ? SnapFacts::Mode::Live : t == "pre" ? SnapFacts::Mode::Pre : SnapFacts::Mode::Other;
        }
        if (const std::optional<N> side = cfg->find("side")) {
            // Recorded apart from the text so that cfgSide can tell an empty side from a missing
            // one.
            f.hasSide = true;
            f.side = JsonField::nodeText(*side);
        }
    }
    // The type is tested before the value is read, so a number or text under this key counts as
    // not reversed.
    f.reverse = reverse && reverse->isBool() && reverse->boolean();
    if (weekday && weekday->isNumber())
        f.weekday = weekday->real();
    return f;
}

void appendEscaped(std::string& out, const QString& s)
{
    // The same escaping as nlohmann's writer, so both texts are one format.
    JsonUtil::appendDump(out, Json(JsonUtil::toStd(s)));
}

void appendReal(std::string& out, double v) { JsonUtil::appendDump(out, Json(v)); }

} // namespace

Bet Bet::fromJson(const Json& j)
{
    // The source is const, so the snapshot gets its own tree and j stays usable.
    return decodeBet(TreeNode(j), [](const TreeNode& s) { return BetSnap(s.tree()); });
}

Bet Bet::fromJson(Json&& j)
{
    // The callback runs only after "snap" was found to be an object, so j["snap"] adds no key.
    // Moving it out spares a deep copy, and the fields decoded afterwards do not touch it; the
    // caller's j is left without its snapshot content.
    return decodeBet(TreeNode(j), [&j](const TreeNode&) { return BetSnap(std::move(j["snap"])); });
}

Bet betFromDom(simdjson::dom::element e, std::string_view snapText)
{
    // Given the text, the snapshot keeps a copy of it and takes its facts from the node already
    // parsed, so no tree is built. An empty snapText means the tree is built at once.
    return decodeBet(DomNode(e), [snapText](const DomNode& s) {
        return snapText.empty() ? BetSnap(s.tree()) : BetSnap::fromText(std::string(snapText), factsOf(s));
    });
}

Json Bet::toJson() const
{
    // jsonText spells out the same keys by hand, so a field added here has to be added there too.
    Json j = Json::object();
    j["id"] = id;
    j["plan"] = JsonUtil::toStd(plan);
    j["m"] = JsonUtil::toStd(m);
    j["league"] = JsonUtil::toStd(league);
    j["mk"] = JsonUtil::toStd(mk);
    j["book"] = JsonUtil::toStd(book);
    j["sk"] = JsonUtil::toStd(sk);
    j["sl"] = JsonUtil::toStd(sl);
    j["line"] = double(line);
    j["price"] = double(price);
    j["stake"] = double(stake);
    j["ts"] = ts;
    j["kick"] = kick;
    j["minute"] = qint64(minute);
    j["h"] = qint64(h);
    j["a"] = qint64(a);
    j["snap"] = snap.json();
    j["status"] = JsonUtil::toStd(status.text());
    j["result"] = JsonUtil::toStd(result);
    j["profit"] = double(profit);
    j["fh"] = qint64(fh);
    j["fa"] = qint64(fa);
    return j;
}

// Takes ownership of the text. If another thread stored one first, the exchange fails and puts
// that pointer into expected; the new string is deleted and the stored one returned. A stored text
// is not replaced here, so references to it stay good.
const std::string& BetTextCache::put(std::string&& s) const
{
    auto* mine = new std::string(std::move(s));
    const std::string* expected = nullptr;
    if (text.compare_exchange_strong(expected, mine, std::memory_order_acq_rel))
        return *mine;
    delete mine;
    return *expected;
}

const std::string& Bet::jsonText() const
{
    if (const std::string* t = text.get())
        return *t;
    std::string out;
    // Reserved up front so that the many small appends seldom have to move the buffer.
    out.reserve(3072);
    auto key = [&out](const char* k) {
        out += '"';
        out += k;
        out += "\":";
    };
    out += '{';
    key("id");
    out += std::to_string(id);
    out += ',';
    key("plan");
    appendEscaped(out, plan);
    out += ',';
    key("m");
    appendEscaped(out, m);
    out += ',';
    key("league");
    appendEscaped(out, league);
    out += ',';
    key("mk");
    appendEscaped(out, mk);
    out += ',';
    key("book");
    appendEscaped(out, book);
    out += ',';
    key("sk");
    appendEscaped(out, sk);
    out += ',';
    key("sl");
    appendEscaped(out, sl);
    out += ',';
    key("line");
    appendReal(out, line);
    out += ',';
    key("price");
    appendReal(out, price);
    out += ',';
    key("stake");
    appendReal(out, stake);
    out += ',';
    key("ts");
    out += std::to_string(ts);
    out += ',';
    key("kick");
    out += std::to_string(kick);
    out += ',';
    key("minute");
    out += std::to_string(minute);
    out += ',';
    key("h");
    out += std::to_string(h);
    out += ',';
    key("a");
    out += std::to_string(a);
    out += ',';
    key("snap");
    // Goes through appendText, not json(), so that writing a bet does not leave a parsed tree in
    // memory for a snapshot held as text.
    snap.appendText(out);
    out += ',';
    key("status");
    appendEscaped(out, status.text());
    out += ',';
    key("result");
    appendEscaped(out, result);
    out += ',';
    key("profit");
    appendReal(out, profit);
    out += ',';
    key("fh");
    out += std::to_string(fh);
    out += ',';
    key("fa");
    out += std::to_string(fa);
    out += '}';
    return text.put(std::move(out));
}

// Cuts the list into parts of kPart bets and takes over each earlier part that holds the same bets
// at the same position. Adding a bet at the end rebuilds just the last part or starts a new one;
// inserting one at the front shifts the rest, so the parts no longer match.
SharedBets::SharedBets(const BetList& bets, const SharedBets& before) : size_(bets.size())
{
    for (size_t from = 0, p = 0; from < bets.size(); from += kPart, ++p) {
        const size_t to = std::min(bets.size(), from + kPart);
        if (p < before.parts_.size()) {
            const BetList& old = *before.parts_[p];
            // Bets are compared by address, not content, which is quick and enough because a part
            // holds references to them. The length is tested first, so std::equal cannot run past
            // the end of bets.
            if (old.size() == to - from
                && std::equal(old.begin(), old.end(), bets.begin() + qsizetype(from),
                              [](const BetRef& a, const BetRef& b) { return a.get() == b.get(); })) {
                parts_.push_back(before.parts_[p]);
                continue;
            }
        }
        parts_.push_back(std::make_shared<const BetList>(bets.begin() + qsizetype(from), bets.begin() + qsizetype(to)));
    }
}

namespace {

// Visits every record of the parts in order.
template <class F> void eachBet(const std::vector<const BetList*>& parts, F&& f)
{
    for (const BetList* part : parts)
        for (const BetRef& b : *part)
            f(*b);
}

void appendText(QByteArray& out, const std::vector<const BetList*>& parts)
{
    // Texts not made yet (bets placed or settled since the last save) are made on a few threads.
    std::vector<const Bet*> fresh;
    // Collected first so that the workers get just the bets with work to do. A bet listed twice
    // may be built twice, and put then keeps one text.
    eachBet(parts, [&fresh](const Bet& b) {
        if (!b.text.get())
            fresh.push_back(&b);
    });
    inParts(fresh.size(), 1024, [&fresh](size_t from, size_t to, size_t) {
        for (size_t i = from; i < to; ++i)
            (void)fresh[i]->jsonText();
    });
    // Two bytes for the brackets and one per bet for a comma: texts of 10 and 20 bytes reserve 34
    // and use 33. The single reservation avoids copying a large buffer while it grows.
    qsizetype n = out.size() + 2;
    eachBet(parts, [&n](const Bet& b) { n += qsizetype(b.jsonText().size()) + 1; });
    out.reserve(n);
    out.append('[');
    bool first = true;
    eachBet(parts, [&](const Bet& b) {
        if (!first)
            out.append(',');
        first = false;
        const std::string& t = b.jsonText();
        out.append(t.data(), qsizetype(t.size()));
    });
    out.append(']');
}

} // namespace

void appendBetsText(QByteArray& out, const BetList& bets) { appendText(out, {&bets}); }

void appendBetsText(QByteArray& out, const SharedBets& bets)
{
    // Borrowed pointers: bets owns the parts and keeps them alive during the call.
    std::vector<const BetList*> parts;
    for (const auto& p : bets.parts())
        parts.push_back(p.get());
    appendText(out, parts);
}

QByteArray betsText(const BetList& bets)
{
    QByteArray out;
    appendBetsText(out, bets);
    return out;
}

QByteArray betsText(const SharedBets& bets)
{
    QByteArray out;
    appendBetsText(out, bets);
    return out;
}

// The line is stored from the home side's view, so an away pick on -0.5 has +0.5. Totals have no
// side to turn and keep the line as it is.
double Bet::myLine() const
{
    if (!isOu() && sk == QLatin1String("away"))
        return -line;
    return line;
}

QString Bet::pickText() const
{
    if (isOu())
        return sl + QLatin1Char(' ') + Store::fmtLine(line);
    // The sign becomes a word and the number is shown without it: an away pick on -0.5 gives x =
    // 0.5, so 受让 is followed by the formatted 0.5, while a home pick gets 让.
    const double x = myLine();
    if (x == 0)
        return sl + QStringLiteral(" 平手");
    return sl + QLatin1Char(' ') + (x > 0 ? QStringLiteral("受让") : QStringLiteral("让"))
        + Store::fmtLine(std::fabs(x));
}

// ---------------------------------------------------------------- BetSnap

struct BetSnap::Value {
    // A value starts with either a tree or a text. The other forms are filled in later, at most
    // once each, and copies of a BetSnap share them through v_.
    explicit Value(Json t) : tree(new Json(std::move(t))) {}
    explicit Value(std::string t) : text(std::move(t)) {}
    // Runs when the last snapshot sharing the value is gone, so no reader can still hold these
    // pointers. One never filled is null, which delete accepts.
    ~Value()
    {
        delete tree.load();
        delete facts.load();
    }
    std::string text; // held as text: the object's JSON text
    // Mutable because v_ points to a const Value, yet the first reader has to be able to fill the
    // slot.
    mutable std::atomic<const Json*> tree{nullptr};
    mutable std::atomic<const SnapFacts*> facts{nullptr};
};

namespace {

// Keeps fresh unless another thread was first; gives the kept one.
template <class T> const T& keepFirst(std::atomic<const T*>& slot, T&& fresh)
{
    // Works like BetTextCache::put: the loser of a race deletes its own object and uses the
    // winner's. A filled slot is not changed again, so the reference holds as long as the value
    // does.
    auto* mine = new T(std::forward<T>(fresh));
    const T* expected = nullptr;
    if (slot.compare_exchange_strong(expected, mine, std::memory_order_acq_rel))
        return *mine;
    delete mine;
    return *expected;
}

// Reads a snapshot's text with f(DomNode of the root). The text was accepted by the parser of the
// document it came in, so it parses again; should it not, it reads as the empty object.
template <class F> auto withDom(const std::string& text, F&& f)
{
    // A parser reuses its buffers, and its nodes are valid only until its next parse. So f must
    // return plain data, not nodes, and must not call withDom itself.
    thread_local simdjson::dom::parser parser; // many small texts in a row on one worker
    simdjson::dom::element root;
    // The last argument lets simdjson copy the text when the string lacks the spare bytes the
    // parser needs after its end.
    if (parser.parse(text.data(), text.size(), true).get(root) != simdjson::SUCCESS) {
        const Json empty = Json::object();
        return f(TreeNode(empty));
    }
    return f(DomNode(root));
}

const Json& emptyObject()
{
    // One object serves all snapshots without a value, so json() can return a reference that stays
    // valid.
    static const Json empty = Json::object();
    return empty;
}

} // namespace

BetSnap::BetSnap(Json tree) : v_(std::make_shared<const Value>(std::move(tree))) {}

BetSnap BetSnap::fromText(std::string text)
{
    BetSnap s;
    s.v_ = std::make_shared<const Value>(std::move(text));
    return s;
}

BetSnap BetSnap::fromText(std::string text, SnapFacts facts)
{
    BetSnap s = fromText(std::move(text));
    // No other thread can see s yet, so a plain store is enough and there is no earlier pointer to
    // free. The facts must belong to this text, as facts() returns them without checking.
    s.v_->facts.store(new SnapFacts(std::move(facts)), std::memory_order_release);
    return s;
}

// Remains true after json() has made a tree, since the text is kept beside it.
bool BetSnap::heldAsText() const { return v_ && !v_->text.empty(); }

const Json& BetSnap::json() const
{
    if (!v_)
        return emptyObject();
    if (const Json* t = v_->tree.load(std::memory_order_acquire))
        return *t;
    // Threads arriving together may each parse the text; keepFirst settles on one tree for all.
    return keepFirst(v_->tree, withDom(v_->text, [](const auto& root) { return root.tree(); }));
}

void BetSnap::appendText(std::string& out) const
{
    // A tree that already exists is written directly, which saves a parse; a snapshot without a
    // value comes out as {}.
    if (!heldAsText() || v_->tree.load(std::memory_order_acquire)) {
        JsonUtil::appendDump(out, json());
        return;
    }
    // Written as the tree would be (the text may be spelt otherwise), without keeping the tree.
    JsonUtil::appendDump(out, withDom(v_->text, [](const auto& root) { return root.tree(); }));
}

const SnapFacts& BetSnap::facts() const
{
    if (!v_) {
        static const SnapFacts none = factsOf(TreeNode(emptyObject()));
        return none;
    }
    if (const SnapFacts* f = v_->facts.load(std::memory_order_acquire))
        return *f;
    // Uses the tree if there is one, otherwise parses the text just for the facts without leaving
    // a tree behind.
    if (const Json* t = v_->tree.load(std::memory_order_acquire))
        return keepFirst(v_->facts, factsOf(TreeNode(*t)));
    return keepFirst(v_->facts, withDom(v_->text, [](const auto& root) { return factsOf(root); }));
}

std::optional<double> Bet::indAt(int index) const
{
    if (index < 0 || index >= kIndCount)
        return std::nullopt;
    const double x = snap.facts().ind[size_t(index)];
    if (std::isnan(x))
        return std::nullopt;
    return x;
}

std::optional<double> Bet::ind(const QString& key) const
{
    // Known names are answered from the facts, where a value that is not a number is already
    // absent. The search below is for other names.
    const int at = indIndex(key);
    if (at >= 0)
        return indAt(at);
    auto i = snap.find("ind");
    if (i == snap.end() || !i->is_object())
        return std::nullopt;
    auto v = i->find(JsonUtil::toStd(key));
    if (v == i->end() || !v->is_number())
        return std::nullopt;
    return v->get<double>();
}

const Json* Bet::planCfg() const
{
    auto it = snap.find("planCfg");
    // The pointer leads into the snapshot's own data, so it must not be used after the snapshot is
    // gone.
    return it != snap.end() && it->is_object() ? &*it : nullptr;
}

QString Bet::cfgMode() const
{
    switch (snap.facts().mode) {
    case SnapFacts::Mode::Live: return QStringLiteral("live");
    case SnapFacts::Mode::Pre: return QStringLiteral("pre");
    case SnapFacts::Mode::Other: break;
    }
    return {};
}

QString Bet::cfgSide() const
{
    const SnapFacts& f = snap.facts();
    // A bet whose plan settings name no side falls back to its own pick, while a side that is
    // present but empty is returned as it is.
    return f.hasSide ? f.side : sk;
}

bool Bet::reversed() const { return snap.facts().reverse; }

int Bet::weekday() const
{
    const double d = std::trunc(snap.facts().weekday); // NaN when none
    // Both comparisons fail for NaN, so it gives 0. Testing the range before the cast matters
    // because converting NaN or a huge real to int is undefined; 7.9 gives 7 and 0.5 gives 0.
    return d >= 1 && d <= 7 ? int(d) : 0;
}

void dropBetsLater(BetList&& list)
{
    // A short list is cleared right here, as handing it to a worker would gain little. A longer
    // one is moved into the task, so the calling thread does not wait while its bets are freed.
    if (list.size() <= kBetsOnWorker) {
        list.clear();
        return;
    }
    (void)QtConcurrent::run([old = std::move(list)]() mutable { old.clear(); });
}

void dropBetsLater(SharedBets&& list)
{
    // A small list is not moved from here: it stays with the caller and is freed when the caller's
    // object goes. A large one is freed together with the task that holds it.
    if (list.size() > kBetsOnWorker)
        (void)QtConcurrent::run([old = std::move(list)] {});
}

// ---------------------------------------------------------------- PlanReport

CondStat& PlanReport::stat(const QString& key, const QString& label)
{
    // The label counts only when the key is new; an existing entry keeps its first one. Adding an
    // entry may move the others, so a returned reference should not be held across a call with
    // another key.
    for (CondStat& c : conds)
        if (c.key == key)
            return c;
    conds.push_back(CondStat{key, label, 0, 0});
    return conds.back();
}

Json PlanReport::toJson() const
{
    auto texts = [](const QStringList& l) {
        Json a = Json::array();
        for (const QString& s : l)
            a.push_back(JsonUtil::toStd(s));
        return a;
    };
    Json j = Json::object();
    j["cand"] = qint64(cand);
    j["pass"] = qint64(pass);
    Json c = Json::array();
    for (const CondStat& s : conds)
        c.push_back(Json::array({JsonUtil::toStd(s.key), JsonUtil::toStd(s.label), qint64(s.has), qint64(s.ok)}));
    j["conds"] = std::move(c);
    j["errors"] = texts(errors);
    j["notes"] = texts(notes);
    j["samples"] = texts(samples);
    return j;
}

PlanReport PlanReport::fromJson(const Json& j)
{
    if (!j.is_object())
        formatError("report");
    PlanReport r;
    using JsonField::intOf;
    using JsonField::nonNull;
    // A missing or null member keeps its starting value, while one of the wrong type rejects the
    // whole report.
    if (const Json* v = nonNull(j, "cand"))
        r.cand = intOf(*v, "cand", formatError);
    if (const Json* v = nonNull(j, "pass"))
        r.pass = intOf(*v, "pass", formatError);
    if (const Json* v = nonNull(j, "conds")) {
        if (!v->is_array())
            formatError("conds");
        for (const Json& e : *v) {
            // Four elements are needed because they are read by index below; further ones are
            // ignored.
            if (!e.is_array() || e.size() < 4)
                formatError("conds");
            r.conds.push_back(CondStat{JsonUtil::textOfQ(e[0]), JsonUtil::textOfQ(e[1]),
                                       intOf(e[2], "conds", formatError), intOf(e[3], "conds", formatError)});
        }
    }
    // Appends to out, which starts empty in a new report. The key also serves as the error text,
    // so a failure names the list at fault.
    auto texts = [&j](const char* key, QStringList& out) {
        if (const Json* v = nonNull(j, key)) {
            if (!v->is_array())
                formatError(key);
            for (const Json& e : *v)
                out << JsonUtil::textOfQ(e);
        }
    };
    texts("errors", r.errors);
    texts("notes", r.notes);
    texts("samples", r.samples);
    return r;
}
