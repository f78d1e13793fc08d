/*
 * Builds the JSON text a child window is fed with: a full snapshot made from the Store, and live
 * messages cut down to the record kinds that a tool type reads. A type maps to a Cut and the Cut
 * decides by a record's "mk", so snapshot, cut and Cuts apply the same choice. Cuts serves several
 * types from one message: it judges the kinds once, then shares the dumped entries and finished
 * texts between calls. FeedBatch::json supplies the message tree, parsing the raw text only when
 * no tree is at hand.
 */
#include "core/feed_codec.h"

#include "core/store.h"

#include <QSet>
#include <QStringList>

namespace FeedCodec {

// Source names written to "b". Records for which the store yields no source here (ended, stat,
// tech, ev) go out under "titan".
const QString kTitan = QStringLiteral("titan");
const QString kJc = QStringLiteral("jc");
const QString kPrimarySource = QStringLiteral("main");

namespace {

Json numbers(const std::vector<double>& v)
{
    Json a = Json::array();
    for (double x : v)
        a.push_back(x);
    return a;
}

// The record kind the cut judges: "mk" as text ("null" when absent).
QString kindOf(const Json& rec)
{
    // A "mk" that is not a string is judged by its JSON text, so the number 5 becomes "5", and an
    // explicit null gives the same "null" as a missing key.
    auto it = rec.find("mk");
    if (it == rec.end())
        return QStringLiteral("null");
    if (it->is_string())
        return JsonUtil::toQ(it->get<std::string>());
    return JsonUtil::toQ(JsonUtil::dump(*it));
}

// Names the list that a cut filters, or null for a message that passes uncut. Callers tell the two
// keys apart by the first letter, so a further key must not begin with 'i' unless its entries wrap
// the record in "q".
const char* listKeyOf(const Json& msg)
{
    if (!msg.is_object())
        return nullptr;
    const auto t = msg.find("type");
    if (t == msg.end() || !t->is_string())
        return nullptr;
    const std::string& kind = t->get_ref<const std::string&>();
    return kind == "snapshot" ? "quotes" : kind == "deltas" ? "items" : nullptr;
}

// The entry of a "quotes" or "items" list that a cut may keep, and the kind it is judged by.
bool cuttable(const Json& e, bool items, QString& kind)
{
    // Entries that fail here are dropped under every cut, Cut::All included. An item is judged by
    // the record in its "q", yet the whole item is kept. `kind` is set only when the result is
    // true.
    if (!e.is_object())
        return false;
    if (!items) {
        kind = kindOf(e);
        return true;
    }
    const auto q = e.find("q");
    if (q == e.end() || !q->is_object())
        return false;
    kind = kindOf(*q);
    return true;
}

} // namespace

Cut cutOf(QStringView type)
{
    if (type == u"sim")
        return Cut::MetaScore;
    if (type == u"dash" || type == u"mis" || type == u"water" || type == u"line")
        return Cut::AhOu;
    if (type == u"eu")
        return Cut::Eu;
    // An unlisted or empty type gets everything.
    return Cut::All;
}

// With Cut::Eu, "1x2" passes and "ou" does not. "meta" and "score" are in all three sets, which is
// why snapshot adds those records without asking; removing one from a set would make snapshot and
// cut disagree.
bool accepts(Cut cut, QStringView kind)
{
    static const QSet<QString> metaScore = {QStringLiteral("meta"), QStringLiteral("score")};
    static const QSet<QString> ahOu = {
        QStringLiteral("meta"),   QStringLiteral("score"),     QStringLiteral("susp"),     QStringLiteral("ah"),
        QStringLiteral("ou"),     QStringLiteral("ah_ht"),     QStringLiteral("ou_ht"),    QStringLiteral("ah_all"),
        QStringLiteral("ou_all"), QStringLiteral("ah_ht_all"), QStringLiteral("ou_ht_all")};
    static const QSet<QString> eu = {QStringLiteral("meta"),    QStringLiteral("score"),      QStringLiteral("susp"),
                                     QStringLiteral("1x2"),     QStringLiteral("1x2_ht"),     QStringLiteral("hh"),
                                     QStringLiteral("1x2_all"), QStringLiteral("1x2_ht_all"), QStringLiteral("hh_all")};
    switch (cut) {
    case Cut::MetaScore: return metaScore.contains(kind.toString());
    case Cut::AhOu: return ahOu.contains(kind.toString());
    case Cut::Eu: return eu.contains(kind.toString());
    case Cut::All: break;
    }
    return true;
}

Json snapshot(const Store& store, QStringView type, qint64 now)
{
    const Cut c = cutOf(type);
    Json list = Json::array();
    for (const auto& [k, q] : store.quotes())
        if (q && accepts(c, q->mk))
            list.push_back(q->toJson());
    for (const auto& [k, q] : store.altQuotes())
        if (q && accepts(c, q->mk))
            list.push_back(q->toJson());

    auto meta = [](const QString& m, const QString& source, const Meta& meta) {
        Json j = Json::object();
        j["m"] = JsonUtil::toStd(m);
        j["mk"] = "meta";
        j["b"] = JsonUtil::toStd(source);
        // For a meta record "l" carries the kickoff and "i" the league.
        j["l"] = qint64(meta.kickoff);
        j["p"] = Json::array({1});
        j["i"] = JsonUtil::toStd(meta.league);
        return j;
    };
    // Each record under its own source, so that the child's ingest makes the same choices as ours.
    for (const auto& [m, md] : store.metas())
        list.push_back(meta(m, store.fallbackMetas().contains(m) ? kTitan : kPrimarySource, md));
    // A match in the jc set gets a second meta record, after its first one. One without a known
    // meta is skipped, as there is nothing to send.
    for (const QString& m : store.jcSet()) {
        auto it = store.metas().find(m);
        if (it != store.metas().end())
            list.push_back(meta(m, kJc, it->second));
    }

    auto score = [now](const QString& m, const QString& source, const Live& lv) {
        Json j = Json::object();
        j["m"] = JsonUtil::toStd(m);
        j["mk"] = "score";
        j["b"] = JsonUtil::toStd(source);
        // Moves the minute on by the time since it was received: minute 60 received 90000 ms
        // before `now` is sent as 61.5.
        j["l"] = double(lv.minute) + double(now - lv.recvMs) / 60000.0;
        j["p"] = numbers(lv.p);
        return j;
    };
    for (const auto& [m, chosen] : store.live()) {
        auto bySource = store.liveBySource().find(m);
        // With no per-source states to send, the chosen state stands alone under "titan".
        if (bySource == store.liveBySource().end() || bySource->second.empty()) {
            list.push_back(score(m, kTitan, chosen));
            continue;
        }
        const auto& sources = bySource->second;
        if (sources.size() == 1 || sources.contains(kTitan)) {
            for (const auto& [src, lv] : sources)
                list.push_back(score(m, src, lv));
            continue;
        }
        // Without "titan" the newest source is the live state. The child receives all of them at
        // about the same instant, so the chosen one goes first (it wins a tie) and again last (it
        // is the newest should the clock move meanwhile).
        QString pick;
        qint64 best = 0;
        // The flag lets the first source win whatever its time, so `pick` is always set and the
        // find below succeeds. The strict comparison keeps the earlier source on a tie: a at 1000,
        // b and c at 2000, walked in that order, picks b and sends b, a, c, b.
        bool first = true;
        for (const auto& [src, lv] : sources) {
            if (first || lv.recvMs > best) {
                pick = src;
                best = lv.recvMs;
                first = false;
            }
        }
        const Live& top = sources.find(pick)->second;
        list.push_back(score(m, pick, top));
        for (const auto& [src, lv] : sources)
            if (src != pick)
                list.push_back(score(m, src, lv));
        list.push_back(score(m, pick, top));
    }

    // An ended match takes no live state any more (and no line switches). Without the mark a
    // late score that we ignore would bring the match back to life in the child.
    for (const QString& m : store.ended()) {
        // Added after the live scores, so for a match present in both the end mark is the later
        // record.
        Json j = Json::object();
        j["m"] = JsonUtil::toStd(m);
        j["mk"] = "score";
        j["b"] = JsonUtil::toStd(kTitan);
        j["l"] = 0;
        j["p"] = Json::array({0, 0, -1});
        list.push_back(std::move(j));
    }

    if (accepts(c, u"susp")) {
        for (const auto& [m, books] : store.susp()) {
            for (const auto& [b, scope] : books) {
                Json j = Json::object();
                j["m"] = JsonUtil::toStd(m);
                j["mk"] = "susp";
                j["b"] = JsonUtil::toStd(b);
                j["l"] = 0;
                j["p"] = Json::array({1});
                j["i"] = JsonUtil::toStd(scope);
                list.push_back(std::move(j));
            }
        }
    }
    // Shared by "stat" and "tech". No set in accepts lists these kinds or "ev", so only Cut::All
    // lets them through.
    auto numbered = [&list](const QString& m, const char* mk, const std::vector<double>& p) {
        Json j = Json::object();
        j["m"] = JsonUtil::toStd(m);
        j["mk"] = mk;
        j["b"] = JsonUtil::toStd(kTitan);
        j["l"] = 0;
        j["p"] = numbers(p);
        list.push_back(std::move(j));
    };
    if (accepts(c, u"stat"))
        for (const auto& [m, p] : store.stat())
            numbered(m, "stat", p);
    if (accepts(c, u"tech"))
        for (const auto& [m, p] : store.tech())
            numbered(m, "tech", p);
    if (accepts(c, u"ev")) {
        for (const auto& [m, lines] : store.timelines()) {
            QStringList parts;
            // Each line becomes five fields joined by '|', and the lines are joined by newlines
            // into "i", with their count in "p". The text is filled in last, so a "%1" inside it
            // is not taken for a placeholder.
            for (const TLine& t : lines)
                parts
                    << QStringLiteral("%1|%2|%3|%4|%5").arg(t.side).arg(t.kind).arg(t.minute).arg(t.extra).arg(t.text);
            Json j = Json::object();
            j["m"] = JsonUtil::toStd(m);
            j["mk"] = "ev";
            j["b"] = JsonUtil::toStd(kTitan);
            j["l"] = 0;
            j["p"] = Json::array({qint64(lines.size())});
            j["i"] = JsonUtil::toStd(parts.join(QLatin1Char('\n')));
            list.push_back(std::move(j));
        }
    }

    Json msg = Json::object();
    msg["type"] = "snapshot";
    msg["seq"] = qint64(store.seq());
    msg["quotes"] = std::move(list);
    return msg;
}

// Same shape as a real snapshot, with seq 0 and no records.
Json emptySnapshot()
{
    Json msg = Json::object();
    msg["type"] = "snapshot";
    msg["seq"] = 0;
    msg["quotes"] = Json::array();
    return msg;
}

// Returns a filtered copy; other members are carried over as they are. A list that is missing or
// not an array comes out as an empty array, so the reader finds the key either way.
Json cut(const Json& msg, QStringView type)
{
    const char* key = listKeyOf(msg);
    if (!key)
        return msg;
    const bool items = key[0] == 'i';
    const Cut c = cutOf(type);
    Json out = Json::object();
    Json kept = Json::array();
    for (auto it = msg.begin(); it != msg.end(); ++it) {
        if (it.key() != key) {
            out[it.key()] = it.value();
            continue;
        }
        if (it->is_array()) {
            QString kind;
            for (const Json& e : *it)
                if (cuttable(e, items, kind) && accepts(c, kind))
                    kept.push_back(e);
        }
        out[it.key()] = Json(); // keeps the list's place
    }
    out[key] = std::move(kept);
    return out;
}

Cuts::Cuts(const Json& msg) : msg_(msg), listKey_(listKeyOf(msg))
{
    if (!listKey_)
        return;
    const auto list = msg.find(listKey_);
    if (list == msg.end() || !list->is_array())
        return;
    const bool items = listKey_[0] == 'i';
    // One entry per list element at the same index, including elements that can't be kept. textFor
    // walks the list in the same order and relies on this match.
    entries_.resize(list->size());
    size_t i = 0;
    for (const Json& e : *list) {
        Entry& en = entries_[i++];
        en.object = cuttable(e, items, en.kind);
    }
}

// The text is cached per Cut, not per type, so "dash" and "line" share one result and the second
// call does no work.
const QByteArray& Cuts::textFor(QStringView type)
{
    const Cut c = cutOf(type);
    std::optional<QByteArray>& slot = byCut_[int(c)];
    if (slot)
        return *slot;
    // Without a list to filter, the text is the whole message, whatever the type.
    if (!listKey_) {
        slot = JsonUtil::dumpBytes(msg_);
        return *slot;
    }
    // The dump of an object is its members' dumps joined, so the message is put together from
    // the texts of its parts: "{" "key":value, ... "}".
    std::string out = "{";
    bool first = true;
    auto member = [&](const std::string& key) {
        if (!first)
            out += ',';
        first = false;
        // Dumping the key as a JSON string adds the quotes and any escaping.
        out += JsonUtil::dump(Json(key));
        out += ':';
    };
    auto list = [&](const Json* from) {
        out += '[';
        bool firstEntry = true;
        if (from && from->is_array()) {
            size_t i = 0;
            for (const Json& e : *from) {
                // The index advances before an entry can be skipped; otherwise later elements
                // would be paired with the wrong kind and text.
                Entry& en = entries_[i++];
                if (!en.object || !accepts(c, en.kind))
                    continue;
                // Dumped when a cut first keeps the entry, then reused by the other cuts: a
                // "score" record needed by both Cut::Eu and Cut::AhOu is serialised once.
                if (!en.text)
                    en.text = JsonUtil::dump(e);
                if (!firstEntry)
                    out += ',';
                firstEntry = false;
                out += *en.text;
            }
        }
        out += ']';
    };
    bool listSeen = false;
    for (auto it = msg_.begin(); it != msg_.end(); ++it) {
        member(it.key());
        if (it.key() == listKey_) {
            listSeen = true;
            list(&it.value());
        } else {
            out += JsonUtil::dump(it.value());
        }
    }
    // Adds an empty list at the end when the message had none, as cut does.
    if (!listSeen) {
        member(listKey_);
        list(nullptr);
    }
    out += '}';
    slot = QByteArray(out.data(), qsizetype(out.size()));
    return *slot;
}

} // namespace FeedCodec

// A ready tree in `body` wins; otherwise `utf8` is parsed on the first call and kept. Text that
// doesn't parse is kept as a null value, so it isn't parsed again and callers must expect a
// non-object. That first call writes the cache although the method is const, so it must not run on
// two threads at once.
const Json& FeedBatch::json() const
{
    if (body)
        return *body;
    if (!parsed) {
        auto j = JsonUtil::parse(utf8);
        parsed = j ? std::move(*j) : Json();
    }
    return *parsed;
}
