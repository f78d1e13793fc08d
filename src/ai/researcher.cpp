/*
 * Keeps the research settings, summary and rules in memory and answers JSON commands. A command
 * goes through one dispatcher, which changes cfg or rules, saves them and replies through a
 * callback, at once or when slower folder work has ended. The getters check the kind and range of
 * what cfg holds, since its file may contain anything, and the state document is built largely
 * from them. Defaults must be in cfg before the file is read, and rules are written only while a
 * vault is present.
 */
#include "ai/researcher.h"

#include "ai/mining_worker.h"
#include "ai/research_fs.h"
#include "core/clock.h"
#include "core/store.h"
#include "sim/engine.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <QThread>
#include <algorithm>
#include <cmath>
#include <stdexcept>

const QString Researcher::kConfigFile = QStringLiteral("config.json");
const QString Researcher::kMarkerFile = QStringLiteral(".res-ht-1");

namespace {

// The fields applySummary takes over from a worker's summary; anything else in it, apart from
// "unresolved", is ignored.
const char* const kSumKeys[] = {"n",     "settled", "matches",  "settledMatches", "junk",  "junkMatches",
                                "bytes", "files",   "readable", "unreadable",     "first", "last"};

using JsonField::member;

// A number's integer part, saturated; 0 for anything else.
qint64 truncNum(const Json& v) { return JsonField::clampedInt(v, 9.0e15); }

// The text forms of an array field; absent gives none, another kind is the caller's error.
std::optional<QStringList> textList(const Json& cmd, const char* key)
{
    // Absent and null both give nullopt, so the caller can put in its default, while an empty
    // array gives an empty list. cmdMineCustom relies on that difference for its goals.
    const Json* v = member(cmd, key);
    if (!v || v->is_null())
        return std::nullopt;
    // command() catches this and turns it into the answer text.
    if (!v->is_array())
        throw std::runtime_error(std::string("“") + key + "”应该是一个列表");
    QStringList out;
    for (const Json& x : *v)
        out << JsonUtil::textOfQ(x);
    return out;
}

Json arrayOf(const QStringList& list)
{
    Json a = Json::array();
    for (const QString& s : list)
        a.push_back(s.toStdString());
    return a;
}

} // namespace

Researcher::Researcher(SimEngine& engine, QString folder, QObject* parent)
    : QObject(parent), eng(engine), dir(std::move(folder))
{
    // These defaults stand for every key that the configuration file lacks, so they must be set
    // before readConfig runs.
    cfg = Json::object();
    cfg["enabled"] = false;
    cfg["consent"] = 0;
    cfg["cpu"] = 30;
    cfg["keep"] = 0;
    cfg["books"] = Json::array({"皇冠"});
    cfg["auto"] = true;
    resetSum();
    (void)ResearchFs::ensureDir(dir);
    readConfig();
}

// Defined here because the header only forward-declares MiningRun, and the unique_ptr needs the
// complete type to delete it.
Researcher::~Researcher() = default;

// ---------------------------------------------------------------- configuration

void Researcher::readConfig()
{
    QFile f(ResearchFs::join(dir, kConfigFile));
    if (!f.open(QIODevice::ReadOnly))
        return;
    // Reads at most 1 MiB. Text that does not parse to an object leaves the defaults in place.
    const auto j = JsonUtil::parse(f.read(1 << 20));
    if (!j || !j->is_object())
        return;
    // The keys the configuration knows, and "range" once a setting put it in.
    for (const char* key : {"enabled", "consent", "cpu", "keep", "books", "auto", "range"}) {
        // Values are taken over whatever their kind; the getters sort out wrong kinds and ranges
        // when they read them. A null counts as absent and keeps the default.
        auto it = j->find(key);
        if (it != j->end() && !it->is_null())
            cfg[key] = *it;
    }
}

void Researcher::saveCfg()
{
    QFile f(ResearchFs::join(dir, kConfigFile));
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(JsonUtil::dumpBytes(cfg));
}

bool Researcher::enabled() const
{
    const Json* e = member(cfg, "enabled");
    const Json* c = member(cfg, "consent");
    // The switch alone is not enough: consent must also be a positive number, which the "enable"
    // command sets to the current time. A value of the wrong kind reads as off.
    return e && e->is_boolean() && e->get<bool>() && c && c->is_number() && c->get<double>() > 0;
}

QStringList Researcher::books() const
{
    QStringList out;
    const Json* b = member(cfg, "books");
    if (b && b->is_array()) {
        for (const Json& x : *b)
            out << JsonUtil::textOfQ(x);
    } else {
        out << QStringLiteral("皇冠"); // a hand-edited value of another kind reads as the default
    }
    const QStringList& server = eng.store.serverBooks();
    // An empty server list means no filtering. Otherwise unknown books are dropped from the result
    // but stay in cfg, so the result can be empty.
    if (!server.isEmpty())
        out.erase(std::remove_if(out.begin(), out.end(), [&](const QString& s) { return !server.contains(s); }),
                  out.end());
    return out;
}

int Researcher::cpu() const
{
    const Json* v = member(cfg, "cpu");
    // A missing or non-numeric value gives 30; 2 becomes 5 and 200 becomes 90.
    return int(std::clamp<qint64>(v && v->is_number() ? truncNum(*v) : 30, 5, 90));
}

int Researcher::days() const
{
    const Json* v = member(cfg, "keep");
    const qint64 k = v ? truncNum(*v) : 0;
    // Zero, negative and non-numeric values give 0, and other values are held to 30 … 3650: 7
    // gives 30, 45 stays 45, 5000 gives 3650.
    if (k < 1)
        return 0;
    if (k < 30)
        return 30;
    return int(std::min<qint64>(k, 3650));
}

int Researcher::range() const
{
    const Json* v = member(cfg, "range");
    return int(std::clamp<qint64>(v ? truncNum(*v) : 0, 0, 3650));
}

void Researcher::resetSum()
{
    sum = Json::object();
    for (const char* k :
         {"n", "settled", "matches", "settledMatches", "bytes", "files", "readable", "unreadable", "first", "last"})
        sum[k] = 0;
}

// Replaces both sum and unresolved instead of merging, so matches that only wait in memory have to
// be added again at the end.
void Researcher::applySummary(const Json& s)
{
    sum = Json::object();
    for (const char* k : kSumKeys) {
        const Json* v = member(s, k);
        sum[k] = v && v->is_number() ? *v : Json(0);
    }
    unresolved.clear();
    if (const Json* u = member(s, "unresolved"); u && u->is_object())
        for (auto it = u->begin(); it != u->end(); ++it)
            unresolved[JsonUtil::toQ(it.key())] = truncNum(*it);
    // Matches whose samples are still in memory wait for their results as well.
    for (const Sample& p : pending)
        if (!results.contains(p.m) && unresolved.find(p.m) == unresolved.end())
            unresolved[p.m] = p.k;
}

// resetSum and applySummary store 0 when there is no value, so a caller can get 0 as well as
// nullopt.
std::optional<qint64> Researcher::summaryFirst() const
{
    const Json* v = member(sum, "first");
    if (!v || !v->is_number())
        return std::nullopt;
    return truncNum(*v);
}

void Researcher::saveRules()
{
    // Without a vault nothing is written and the rules stay in memory only. A failed write is
    // reported through status, not to the caller.
    if (!vault)
        return;
    Json list = Json::array();
    for (const Rule& r : rules)
        list.push_back(r.toJson());
    if (QString err = ResearchIO::saveRules(*vault, dir, list, meta); !err.isEmpty())
        status = QStringLiteral("保存研究结果失败：") + err;
}

// ---------------------------------------------------------------- state document

Json Researcher::stateJson() const
{
    const bool on = enabled();
    Json s = Json::object();
    s["enabled"] = on;
    s["keyOk"] = vault.has_value();
    // Also true when the key is there and research is on but the boot has not finished.
    s["loading"] = blocked() || (vault && on && !booted);
    const Json* consent = member(cfg, "consent");
    s["consent"] = consent ? *consent : Json(0);
    s["cpu"] = cpu();
    s["keep"] = days();
    s["range"] = range();
    s["locked"] = !lockErr.isEmpty();
    s["lockErr"] = lockErr.toStdString();
    s["note"] = note.toStdString();
    s["vaultOk"] = vault.has_value();
    s["books"] = arrayOf(books());
    const Json* au = member(cfg, "auto");
    s["auto"] = au && au->is_boolean() && au->get<bool>();
    s["status"] = status.toStdString();
    s["mining"] = mining;
    s["progress"] = progress.toStdString();
    s["cores"] = std::max(1, QThread::idealThreadCount());
    // Works on a copy so that the pending samples are added for display only: 1200 in the summary
    // and 35 pending show as 1235, while sum keeps 1200.
    Json sm = sum;
    if (sm.is_object()) {
        const Json* n = member(sm, "n");
        sm["n"] = (n ? truncNum(*n) : 0) + qint64(pending.size());
    }
    s["sum"] = std::move(sm);
    s["unresolved"] = qint64(unresolved.size());
    s["path"] = dir.toStdString();
    s["meta"] = meta;
    Json list = Json::array();
    for (const Rule& r : rules)
        list.push_back(r.toJson());
    s["rules"] = std::move(list);
    const Json* ts = member(meta, "ts");
    s["rulesTs"] = ts && ts->is_number() ? *ts : Json(nullptr);
    s["allBooks"] = arrayOf(eng.allBooks());
    return s;
}

// ---------------------------------------------------------------- commands

void Researcher::command(const Json& cmd, std::function<void(QString)> done)
{
    // Captures done by value, because boot, wipe, purge and a folder change may call it after
    // command() has returned.
    auto answer = [done](const QString& text) {
        if (done)
            done(text);
    };
    try {
        const Json* c = member(cmd, "cmd");
        const QString name = c ? JsonUtil::textOfQ(*c) : QString();
        if (name == QLatin1String("enable")) {
            cfg["enabled"] = true;
            cfg["consent"] = Clock::nowMs();
            saveCfg();
            // The answer waits for the boot to end, unlike the branches that reply directly.
            boot([answer] { answer(QString()); });
        } else if (name == QLatin1String("disable")) {
            cfg["enabled"] = false;
            saveCfg();
            stopMining();
            // With settle false, samples still inside the hold are written as well, so that none
            // are left waiting once research is off.
            flushAt(std::nullopt, false);
            answer(QString());
        } else if (name == QLatin1String("cfg")) {
            answer(cmdCfg(cmd));
        } else if (name == QLatin1String("mine")) {
            answer(startMining());
        } else if (name == QLatin1String("stop")) {
            stopMining();
            answer(QString());
        } else if (name == QLatin1String("wipe")) {
            cmdWipe(answer);
        } else if (name == QLatin1String("purge")) {
            cmdPurge(answer);
        } else if (name == QLatin1String("make")) {
            answer(cmdMake(cmd));
        } else if (name == QLatin1String("delRule")) {
            const Json* id = member(cmd, "id");
            const QString want = id ? JsonUtil::textOfQ(*id) : QString();
            // An id that is not in the list removes nothing; the list is still saved and the
            // answer is empty.
            rules.erase(std::remove_if(rules.begin(), rules.end(), [&](const Rule& r) { return r.id == want; }),
                        rules.end());
            saveRules();
            answer(QString());
        } else if (name == QLatin1String("clearRules")) {
            rules.clear();
            saveRules();
            answer(QString());
        } else if (name == QLatin1String("mineCustom")) {
            answer(cmdMineCustom(cmd));
        } else if (name == QLatin1String("setDir")) {
            const Json* p = member(cmd, "path");
            const Json* copy = member(cmd, "copy");
            // Copying is the default; only an explicit false switches folders without it.
            changeDir(p ? JsonUtil::textOfQ(*p) : QString(), !(copy && copy->is_boolean() && !copy->get<bool>()),
                      answer);
        } else {
            answer(QString());
        }
    } catch (const std::exception& e) {
        // Covers only what is thrown before command() returns, not errors in callbacks that run
        // later.
        answer(QStringLiteral("出错了：") + QString::fromUtf8(e.what()));
    }
}

// Applies only the fields that are present and of the right kind; the others keep their values,
// and the answer is empty either way.
QString Researcher::cmdCfg(const Json& cmd)
{
    if (const Json* v = member(cmd, "cpu"); v && v->is_number())
        cfg["cpu"] = std::clamp<qint64>(truncNum(*v), 5, 90);
    if (const Json* v = member(cmd, "keep"); v && v->is_number()) {
        const qint64 k = truncNum(*v);
        // The same bounds as days(), applied before saving: -1 is stored as 0 and 10 as 30.
        cfg["keep"] = k <= 0 ? 0 : std::clamp<qint64>(k, 30, 3650);
    }
    // An empty list is ignored, so this command cannot clear the chosen books.
    if (const Json* v = member(cmd, "books"); v && v->is_array() && !v->empty()) {
        Json list = Json::array();
        for (const Json& x : *v)
            list.push_back(JsonUtil::textOf(x));
        cfg["books"] = std::move(list);
    }
    if (const Json* v = member(cmd, "auto"); v && v->is_boolean())
        cfg["auto"] = v->get<bool>();
    if (const Json* v = member(cmd, "range"); v && v->is_number())
        cfg["range"] = std::clamp<qint64>(truncNum(*v), 0, 3650);
    saveCfg();
    return {};
}

QString Researcher::cmdMake(const Json& cmd)
{
    const Json* id = member(cmd, "id");
    const QString want = id ? JsonUtil::textOfQ(*id) : QString();
    int pos = 0;
    const Rule* rule = nullptr;
    for (size_t i = 0; i < rules.size(); ++i)
        if (rules[i].id == want) {
            rule = &rules[i];
            // Positions count from 1 for the plan's name, so the first rule gives "#1".
            pos = int(i) + 1;
            break;
        }
    if (!rule)
        return QStringLiteral("这条策略已经不在了，请刷新");
    const Json* pid = member(cmd, "pid");
    const QString planId = pid && !pid->is_null() ? JsonUtil::textOfQ(*pid) : QStringLiteral("A");
    // rule points into rules, so the list must not change while it is in use.
    auto plan = std::make_shared<Plan>(planFromRule(*rule, planId, pos));
    const bool loss = rule->loss();
    if (!eng.addPlan(plan))
        return QStringLiteral("方案已经满 26 个了，请先删掉一些不用的方案");
    return QStringLiteral("已生成方案「") + plan->name + QStringLiteral("」")
        + (loss ? QStringLiteral("（高输率策略，已默认勾选“反投”，可在方案里取消）") : QString())
        + QStringLiteral("，在方案列表里，默认没有启用");
}

QString Researcher::cmdMineCustom(const Json& cmd)
{
    QStringList only;
    // Repeats are dropped before the limit is checked, so seven entries with one repeated still
    // pass as six.
    for (const QString& k : textList(cmd, "only").value_or(QStringList()))
        if (!only.contains(k))
            only << k;
    if (only.size() > 6)
        return QStringLiteral("一次最多勾选 6 个指标");
    // Absent goals default to "win", but a list sent empty is refused below.
    const QStringList goals = textList(cmd, "goals").value_or(QStringList{QStringLiteral("win")});
    if (goals.isEmpty())
        return QStringLiteral("请至少选一个研究目标（高胜率 / 高输率）");
    Json opts = Json::object();
    opts["only"] = arrayOf(only);
    opts["goals"] = arrayOf(goals);
    // Absent filters are stored as empty arrays, so these keys exist in each custom run's options.
    opts["modes"] = arrayOf(textList(cmd, "modes").value_or(QStringList()));
    opts["mks"] = arrayOf(textList(cmd, "mks").value_or(QStringList()));
    opts["books"] = arrayOf(textList(cmd, "books").value_or(QStringList()));
    if (const Json* jc = member(cmd, "jcOnly"); jc && jc->is_boolean() && jc->get<bool>()) {
        QStringList ids = eng.jcKeys().values();
        // Sorted so that the same ids give the same list whatever order values() returns.
        ids.sort();
        opts["jc"] = arrayOf(ids);
    }
    return startMining(std::move(opts));
}

Plan Researcher::planFromRule(const Rule& rule, const QString& planId, int n)
{
    // seg holds mode|market|book|side in that order. With fewer than four parts the plan keeps
    // what its constructor set, and parts after the fourth are ignored.
    const QStringList parts = rule.seg.split(QLatin1Char('|'));
    Plan p(planId);
    if (parts.size() >= 4) {
        p.mode = Coded<PlanMode>::fromText(parts[0]);
        p.market = parts[1];
        p.book = parts[2];
        p.side = Coded<PlanSide>::fromText(parts[3]);
    }
    p.enabled = false;
    // Clears every range first, so that only the rule's own conditions limit the plan.
    for (Rng& r : p.cond)
        r = Rng{};
    // A condition whose key the plan does not know is skipped, which leaves the plan wider than
    // the rule.
    for (const Cond& c : rule.c)
        if (Rng* r = p.condOf(c.k))
            *r = rngFor(c.k, c.lo, c.hi);
    // A rule that tends to lose is turned into a plan that bets the other way, and the name gets a
    // suffix saying so.
    p.reverse = rule.loss();
    // With n = 3 the name starts with "#3 "; with n = 0 it starts with the segment label.
    p.name = (n >= 1 ? QStringLiteral("#%1 ").arg(n) : QString()) + segLabel(rule.seg)
        + (rule.loss() ? QStringLiteral("（反投）") : QString());
    return p;
}
