// The research folder's life: the data key, the boot, summaries, purge, wipe and folder change.
#include "ai/researcher.h"

#include "ai/keyring.h"
#include "ai/research_fs.h"
#include "ai/researcher_work.h"
#include "core/clock.h"
#include "core/session.h"
#include "platform/atomic_file.h"
#include "sim/engine.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <stdexcept>

using researchwork::offThread;

namespace {

// Opens the research folder, keeps it in order and moves or empties it. A session's server key is
// exchanged on a worker for the folder's own data key, useKey() builds the vault and loads the
// rules from it, and boot() tidies the files and brings back the summary and results. Folder work
// gets copies of the values it needs, and a second lambda applies the outcome to the members.
// dirGen and dataGen are noted before such work starts and compared when it returns, so an outcome
// for an abandoned folder or wiped data is not applied. The flags busy, wiping and moving mark
// work under way.
const QString kNoServerKey = QStringLiteral("暂时拿不到本机数据的密钥（要联网登录）。");

QString errText(const std::exception& e) { return QString::fromUtf8(e.what()); }

// Tests UTF-16 units below 0x20 and 0x7f itself. changeDir() trims the path first, so a newline at
// the end is gone by then, while a tab in the middle is still refused.
bool hasControl(const QString& s)
{
    for (QChar c : s)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return true;
    return false;
}

// Brings different spellings of one path to one text so that they can be compared: a relative path
// is resolved against the working directory and "." and ".." are folded out. "a/../b" and "b" give
// the same result. The comparison is of text alone; links are not followed.
QString absoluteOf(const QString& path)
{
    return QDir::cleanPath(QFileInfo(QDir::fromNativeSeparators(path)).absoluteFilePath());
}

} // namespace

// What boot()'s worker hands back. An empty err means that summary and results are filled;
// otherwise the other two are ignored.
struct Researcher::Boot {
    QString err;
    Json summary;
    ResearchResults results;
};

// ---------------------------------------------------------------- key

void Researcher::attachThen(Session& s, const std::function<void()>& done)
{
    // Each exit of the callbacks goes through this, because changeDir() sends its answer from
    // done. The one exception is a reply that finds the researcher destroyed.
    auto finish = [done] {
        if (done)
            done();
    };
    // Stored before the address check, so a refused address still leaves the session in place for
    // a later changeDir().
    session = &s;
    // The data key travels only over an encrypted line, or to this machine.
    if (!s.addressAllowed()) {
        status = kNoServerKey;
        finish();
        return;
    }
    // The key depends on the folder, so dirGen is noted and not dataGen. A wipe during the request
    // raises only dataGen and the reply is still used; a folder change raises dirGen and the reply
    // is dropped.
    const quint64 gen = dirGen;
    // The reply can arrive after the researcher is destroyed; the guarded pointer then reads null.
    QPointer<Researcher> self(this);
    s.getJson(
        QStringLiteral("/api/vault/key"),
        [self, gen, finish](std::optional<Json> answer) {
            if (!self)
                return;
            if (self->dirGen != gen || !self->session) {
                finish();
                return;
            }
            try {
                Session& ses = *self->session;
                // The session's user stands in as the login unless the answer carries one that is
                // not null.
                QString serverKey, login = ses.user;
                if (answer && answer->is_object()) {
                    if (auto k = answer->find("key"); k != answer->end())
                        serverKey = JsonUtil::textOfQ(*k);
                    if (auto l = answer->find("login"); l != answer->end() && !l->is_null())
                        login = JsonUtil::textOfQ(*l);
                }
                // Parsing serves only as a check here and the vault it gives is thrown away: the
                // folder is opened with the data key that KeyRing::unlock returns, not with this
                // one.
                if (!Vault::fromHex(serverKey)) {
                    self->status = kNoServerKey;
                    finish();
                    return;
                }
                // An empty password is passed on as absent. The session is read here, before the
                // worker starts, so that the worker holds plain copies.
                const std::optional<QString> pwd = ses.password.isEmpty() ? std::nullopt : std::optional(ses.password);
                const QString folder = self->dir;
                offThread(
                    self.data(),
                    [folder, serverKey, login, pwd] { return KeyRing::unlock(folder, serverKey, login, pwd); },
                    [self, gen, finish](KeyRing::Unlock u) {
                        // The folder may have changed again while the unlock ran. Without this
                        // second test the old folder's key would be installed beside the new
                        // folder's path.
                        if (self->dirGen != gen) {
                            finish();
                            return;
                        }
                        // With no data key the earlier vault goes too. lockErr keeps the reason
                        // for changeDir() to answer with, and falls back to a general text when
                        // none was given.
                        if (!u.dk) {
                            self->vault.reset();
                            self->keyHex.reset();
                            self->lockErr = u.err && !u.err->isEmpty() ? *u.err : QStringLiteral("本机数据打不开");
                            self->status = self->lockErr;
                            finish();
                            return;
                        }
                        self->lockErr.clear();
                        self->note = u.note;
                        // On true, useKey() has taken over finish and calls it itself or through
                        // boot(). On false it has not, so it is called here.
                        if (!self->useKey(*u.dk, finish))
                            finish();
                    });
            } catch (const std::exception& e) {
                self->status = QStringLiteral("取密钥失败：") + errText(e);
                finish();
            }
        },
        20, this);
}

bool Researcher::useKey(const QString& hex, const std::function<void()>& done)
{
    // An unusable key returns false before any member is touched and without calling done.
    std::optional<Vault> v = Vault::fromHex(hex);
    if (!v)
        return false;
    vault = v;
    keyHex = hex;
    status.clear();
    lockErr.clear();
    const ResearchIO::Rules stored = ResearchIO::loadRules(*vault, dir);
    // The time stored in meta serves rules that carry no id; it is 0 when absent or not a number.
    const Json* ts = stored.meta.is_object() && stored.meta.contains("ts") ? &stored.meta["ts"] : nullptr;
    const qint64 t = ts && ts->is_number() ? qint64(ts->get<double>()) : 0;
    std::vector<Rule> loaded;
    bool ok = true;
    for (const Json& j : stored.rules) {
        auto r = Rule::fromJson(j);
        if (!r) {
            ok = false; // one bad record makes the whole file read as empty
            break;
        }
        loaded.push_back(r->id.isEmpty() ? r->stamped(t) : *r);
    }
    // The rules and their meta stand or fall together, so after a bad record no meta describes
    // rules that were not loaded.
    rules = ok ? std::move(loaded) : std::vector<Rule>{};
    meta = ok && stored.meta.is_object() ? stored.meta : Json::object();
    if (enabled())
        boot(done);
    else if (done)
        done();
    return true;
}

// ---------------------------------------------------------------- boot and summaries

void Researcher::boot(const std::function<void()>& done)
{
    auto finish = [done] {
        if (done)
            done();
    };
    // Without a key there is nothing to open, but the caller still gets its done.
    if (!vault || !keyHex) {
        finish();
        return;
    }
    // A boot asked for during a wipe or a move is remembered, and afterUnblock() starts it later.
    // The caller's done runs now and is not carried over to that later boot. In other blocked
    // states the request is simply dropped.
    if (blocked()) {
        if (wiping || moving)
            bootWanted = true;
        finish();
        return;
    }
    busy = true;
    const QString folder = dir;
    const int keep = days();
    const QString key = *keyHex;
    // Taken from the engine before the worker starts, so the worker does not reach into the
    // engine.
    const std::vector<Json> bets = eng.betSamples();
    const quint64 gen = dataGen;
    offThread(
        this,
        [folder, keep, key, bets] {
            Boot b;
            try {
                const std::optional<Vault> v = Vault::fromHex(key);
                if (!v)
                    throw std::runtime_error("密钥无效");
                std::vector<Sample> samples;
                // A bet that does not parse is skipped and the others are kept, unlike the rules,
                // where one bad record empties the list.
                for (const Json& j : bets)
                    if (auto s = Sample::fromJson(j))
                        samples.push_back(std::move(*s));
                if (!samples.empty()) {
                    // The import comes before the compaction and the summary, so the imported
                    // samples pass through both in the same boot.
                    QString err;
                    ResearchIO::importSamples(*v, folder, samples, &err);
                    if (!err.isEmpty())
                        throw std::runtime_error(err.toStdString());
                }
                const QString marker = ResearchFs::join(folder, kMarkerFile);
                // No marker means the results have not been reset in this folder yet. The empty
                // results are saved first and the marker after them: if the second write fails,
                // the next boot repeats the reset. In the other order a failed save would leave
                // old results behind a marker that says they were reset.
                if (!QFileInfo::exists(marker)) {
                    if (QString err = ResearchIO::saveResults(*v, folder, {}); !err.isEmpty())
                        throw std::runtime_error(err.toStdString());
                    const QByteArray text = Clock::localNow().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toUtf8();
                    if (QString err = AtomicFile::write(marker, text); !err.isEmpty())
                        throw std::runtime_error(err.toStdString());
                }
                if (QString err = ResearchIO::compact(*v, folder, keep); !err.isEmpty())
                    throw std::runtime_error(err.toStdString());
                // Read after the compaction, so the numbers describe what is left in the folder.
                b.summary = ResearchIO::summary(*v, folder, keep);
                b.results = ResearchIO::loadResults(*v, folder);
            } catch (const std::exception& e) {
                b.err = errText(e);
            }
            return b;
        },
        [this, gen, finish](Boot b) {
            // A wipe or a folder change came in between. The outcome is dropped and staleResult()
            // starts a new boot on the present data.
            if (gen != dataGen) {
                staleResult(true);
                finish();
                return;
            }
            if (b.err.isEmpty()) {
                // Results resolved while the boot ran and not yet written win over the file's.
                if (resultsDirty)
                    for (auto it = results.constBegin(); it != results.constEnd(); ++it)
                        b.results.insert(it.key(), it.value());
                // resultsDirty is left as it is, so the next flush writes the merged map back to
                // the folder.
                results = std::move(b.results);
                applySummary(b.summary);
                // Set on success alone. tick() wants it above 0 before it starts mining by itself,
                // so a failed first boot does not lead to an automatic run, although booted below
                // is set either way.
                bootedAt = Clock::nowMs();
            } else {
                status = QStringLiteral("整理本地数据失败：") + b.err;
            }
            busy = false;
            booted = true;
            finish();
        });
}

void Researcher::staleResult(bool clearsBusy)
{
    if (!clearsBusy)
        return;
    // Lowered before boot(), which raises it again for its own run. If a wipe is still going on,
    // that boot() only sets bootWanted, and the real one follows from afterUnblock().
    busy = false;
    if (vault && enabled())
        boot();
}

void Researcher::afterUnblock()
{
    // Called once wiping or moving has been lowered. The wish is cleared before boot() so that
    // boot() can record a new one; if research is switched off meanwhile, it lapses.
    if (bootWanted && !blocked()) {
        bootWanted = false;
        if (enabled())
            boot();
    }
}

void Researcher::refreshSummary()
{
    // Skipped while the folder is blocked. busy is not raised, so this read does not hold up other
    // work.
    if (!vault || !keyHex || blocked())
        return;
    const QString folder = dir, key = *keyHex;
    const int keep = days();
    const quint64 gen = dataGen;
    offThread(
        this,
        [folder, key, keep]() -> Json {
            try {
                if (auto v = Vault::fromHex(key))
                    return ResearchIO::summary(*v, folder, keep);
            } catch (...) {}
            return Json();
        },
        [this, gen](const Json& s) {
            // A failed read comes back as null, which is not an object, so the last good summary
            // stays.
            if (gen == dataGen && s.is_object())
                applySummary(s);
        });
}

// ---------------------------------------------------------------- purge and wipe

void Researcher::cmdPurge(const std::function<void(QString)>& done)
{
    // A run reads its samples from this same folder, so the purge has to wait for its end.
    if (mining) {
        done(QStringLiteral("正在研究中，请等研究结束（或先停止研究）再清理"));
        return;
    }
    if (!vault || !keyHex || blocked()) {
        done(QStringLiteral("本地数据还在读取中，请稍后再试"));
        return;
    }
    // With settle false even the newest samples are written, so the purge and the summary after it
    // see them as well. Should the write fail, they stay pending.
    flushAt(std::nullopt, false);
    busy = true;
    struct Out {
        ResearchIO::PurgeResult r;
        QString err;
        Json sum;
    };
    const QString folder = dir, key = *keyHex;
    const int keep = days();
    const quint64 gen = dataGen;
    offThread(
        this,
        [folder, key, keep] {
            Out o;
            try {
                const std::optional<Vault> v = Vault::fromHex(key);
                if (!v)
                    throw std::runtime_error("密钥无效");
                o.r = ResearchIO::purgeJunk(*v, folder, &o.err);
                // The summary is taken only after a purge without error, since the reply applies
                // it under the same condition.
                if (o.err.isEmpty())
                    o.sum = ResearchIO::summary(*v, folder, keep);
            } catch (const std::exception& e) {
                o.err = errText(e);
            }
            return o;
        },
        [this, gen, done](const Out& o) {
            const bool stale = gen != dataGen;
            QString answer;
            // Tested before the general error, because a refused lock means that nothing was
            // cleaned; err then holds the reason.
            if (o.r.lockRefused)
                answer = QStringLiteral("没有清理：") + o.err;
            else if (!o.err.isEmpty())
                answer = QStringLiteral("出错了：") + o.err;
            else if (o.r.removed != 0)
                answer = QStringLiteral("已清除 %1 条残缺样本（涉及 %2 场比赛），有效数据都保留着。旧文件先放在 backup "
                                        "文件夹，14 天内可以找回。")
                             .arg(o.r.removed)
                             .arg(o.r.matches);
            else
                answer = QStringLiteral("没有残缺数据需要清理");
            // The answer still reports what the purge did. Only its summary is out of date, and a
            // new boot supplies another.
            if (stale) {
                staleResult(true);
            } else {
                busy = false;
                if (o.err.isEmpty())
                    applySummary(o.sum);
            }
            done(answer);
        });
}

void Researcher::cmdWipe(const std::function<void(QString)>& done)
{
    // Only a move turns a wipe away. A boot or purge under way does not: raising dataGen below
    // makes its outcome stale.
    if (moving) {
        done(QStringLiteral("正在切换数据位置，请稍后再试"));
        return;
    }
    // This only asks the run to stop. mining stays raised until the run's last report, which
    // onReport() then uses for nothing but ending it.
    stopMining();
    // Emptied before the worker starts, because flushAt() writes whatever pending and results hold
    // and could put old data back. Clearing lastSampled also resets the sampling gate: with 120
    // keys noted in gateTable.mapSize, a size of 0 makes sample() rebuild its table.
    pending.clear();
    lastSampled.clear();
    unresolved.clear();
    results.clear();
    resultsDirty = false;
    rules.clear();
    meta = Json::object();
    resetSum();
    ++dataGen; // nothing a worker read before the wipe is applied after it
    wiping = true;
    const QString folder = dir;
    // The wipe waits for a running compaction of the folder: off the UI thread.
    offThread(
        this,
        [folder] {
            try {
                ResearchIO::wipe(folder);
            } catch (...) {}
            return true;
        },
        [this, done](bool) {
            // Lowered first, as afterUnblock() tests blocked() before it starts a waiting boot.
            wiping = false;
            afterUnblock();
            done(QString());
        });
}

// ---------------------------------------------------------------- folder change

void Researcher::changeDir(const QString& path, bool copy, const std::function<void(QString)>& done)
{
    const QString trimmed = path.trimmed();
    if (trimmed.isEmpty()) {
        done(QStringLiteral("请先填写新的数据位置"));
        return;
    }
    if (hasControl(trimmed)) {
        done(QStringLiteral("切换失败：路径里有控制字符（原数据没有动）"));
        return;
    }
    const QString target = absoluteOf(trimmed);
    // Both sides go through absoluteOf(), so the present folder is recognised in another spelling
    // and is not copied onto itself.
    if (target == absoluteOf(dir)) {
        done(QStringLiteral("这已经是当前的数据位置"));
        return;
    }
    if (moving) {
        done(QStringLiteral("正在切换数据位置，请稍后再试"));
        return;
    }
    // The run works on the old folder. The flush after it puts pending samples and results where
    // the copy finds them; switchDir() later clears them from memory.
    stopMining();
    flushAt(std::nullopt, false);
    moving = true;
    struct Out {
        QString answer; // a refusal or failure: nothing switched
        int copied = 0;
    };
    const QString from = dir;
    offThread(
        this,
        [from, target, copy] {
            Out o;
            try {
                if (QString err = ResearchFs::ensureDir(target); !err.isEmpty())
                    throw std::runtime_error(err.toStdString());
                // Switching without a copy needs only that the target exists. The empty answer
                // counts as success.
                if (!copy)
                    return o;
                // Hidden and system files are listed too, so a hidden data file also causes the
                // refusal.
                const QFileInfoList there =
                    QDir(target).entryInfoList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
                // The test is on the end of the name, so "old-keyring.json" refuses the copy as
                // well, while the copy below takes only the exact name "keyring.json".
                for (const QFileInfo& fi : there)
                    if (fi.fileName().endsWith(QLatin1String(".yfv"))
                        || fi.fileName().endsWith(QLatin1String("keyring.json"))) {
                        o.answer = QStringLiteral(
                            "新位置里已经有数据文件，为避免覆盖没有复制。如果那就是你要用的数据，请选“只切换”。");
                        return o;
                    }
                // Through a temporary beside the destination; false when the copy's size differs.
                auto copyIn = [&target](const QString& src, const QString& name) {
                    const QString dest = target + QDir::separator() + name;
                    const QString tmp = dest + QStringLiteral(".copy.tmp");
                    // QFile::copy does not overwrite, so a temporary left by an interrupted copy
                    // would make it fail.
                    AtomicFile::removeQuietly(tmp);
                    if (!QFile::copy(src, tmp))
                        throw std::runtime_error(QStringLiteral("无法复制 %1").arg(name).toStdString());
                    // A file of that name already there gives way to the copy.
                    if (QString err = AtomicFile::replace(tmp, dest); !err.isEmpty()) {
                        AtomicFile::removeQuietly(tmp);
                        throw std::runtime_error(err.toStdString());
                    }
                    return QFileInfo(dest).size() == QFileInfo(src).size();
                };
                auto mismatch = [](const QString& name) {
                    return QStringLiteral("复制 ") + name
                        + QStringLiteral(" 时出错（大小不一致），没有切换，原数据没有动。");
                };
                // Takes the data files, the keyring and the settings; other names stay behind. The
                // source is only read, so a failure halfway leaves the old folder in use as it
                // was.
                for (const QFileInfo& fi : ResearchFs::plainFiles(from)) {
                    const QString name = fi.fileName();
                    if (name.endsWith(QLatin1String(".tmp")))
                        continue;
                    if (!name.endsWith(QLatin1String(".yfv")) && name != QLatin1String("keyring.json")
                        && name != kConfigFile)
                        continue;
                    if (!copyIn(fi.filePath(), name)) {
                        o.answer = mismatch(name);
                        return o;
                    }
                    ++o.copied;
                }
                // The results file goes with its reset marker: without it the first boot there
                // would empty the copied results.
                const QString marker = ResearchFs::join(from, kMarkerFile);
                if (ResearchFs::isPlainFile(marker)) {
                    if (!copyIn(marker, kMarkerFile)) {
                        o.answer = mismatch(kMarkerFile);
                        return o;
                    }
                } else {
                    // The old folder was never reset, so a marker already lying in the target must
                    // go. It would make the first boot there skip the reset and keep the copied
                    // results.
                    AtomicFile::removeQuietly(ResearchFs::join(target, kMarkerFile));
                }
            } catch (const std::exception& e) {
                o.answer = QStringLiteral("切换失败：") + errText(e) + QStringLiteral("（原数据没有动）");
            }
            return o;
        },
        [this, copy, target, done](const Out& o) {
            moving = false;
            // A text here means nothing was switched, so a boot put off during the move is started
            // for the old folder. On success that is not needed: switchDir() drops the wish and
            // attachThen() leads to a new boot.
            if (!o.answer.isEmpty()) {
                afterUnblock();
                done(o.answer);
                return;
            }
            if (copy)
                status = QStringLiteral("已复制 %1 个文件到新位置。").arg(o.copied);
            switchDir(QDir::toNativeSeparators(target));
            // lockErr is read when this runs, after the unlock, so a folder that does not open is
            // reported with its reason.
            auto answer = [this, done] { done(lockErr.isEmpty() ? QStringLiteral("已切换到新的数据位置") : lockErr); };
            if (session)
                attachThen(*session, answer);
            else
                answer();
        });
}

void Researcher::switchDir(const QString& path)
{
    // dirGen turns away key replies for the old folder; dataGen turns away worker outcomes, mining
    // reports and settlement answers.
    ++dirGen;
    ++dataGen;
    dir = path;
    if (onDirChanged)
        onDirChanged(path);
    // The old key must not meet the new path. Until the new folder is unlocked, flushAt() and
    // tick() return early for want of a vault.
    vault.reset();
    keyHex.reset();
    lockErr.clear();
    note.clear();
    rules.clear();
    meta = Json::object();
    progress.clear();
    pending.clear();
    unresolved.clear();
    lastSampled.clear();
    results.clear();
    resultsDirty = false;
    resetSum();
    booted = false;
    // Zero holds back automatic mining until the new folder has been booted.
    bootedAt = 0;
    bootWanted = false;
    // Comes last, when dir already names the new folder.
    readConfig();
}
