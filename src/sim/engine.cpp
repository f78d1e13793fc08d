/*
 * Keeps the simulator's plans, bets, marks and tracks: loads them from JSON files in a data
 * folder, advances them on each tick, saves them and builds the state document that hands them to
 * others. Loading takes one file after another, and saving is refused until it ends. An edit
 * raises the revision and sets the dirty flag that a later tick turns into a background save; in a
 * mirror it is sent through the mirror object instead. Bets are immutable, so their list is
 * replaced as a whole, and the column view and shared parts are derived from it on demand.
 */
#include "sim/engine.h"

#include "core/clock.h"
#include "core/future_then.h"
#include "core/session.h"
#include "platform/app_paths.h"
#include "platform/atomic_file.h"
#include "sim/bet_columns.h"
#include "sim/mirror.h"
#include "sim/scan_index.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QtConcurrent/QtConcurrentRun>
#include <cmath>

// A file name changed here must also be changed in the pattern in removeStaleTemps, which repeats
// them all.
const QString SimEngine::kPlansFile = QStringLiteral("plans.json");
const QString SimEngine::kBetsFile = QStringLiteral("bets.json");
const QString SimEngine::kTracksFile = QStringLiteral("tracks.json");
const QString SimEngine::kJcFile = QStringLiteral("jc_marks.json");
const QString SimEngine::kJcUptoFile = QStringLiteral("jc_upto.txt");
const QString SimEngine::kOnlineFile = QStringLiteral("online.txt");
const QString SimEngine::kAiPathFile = QStringLiteral("ai_path.txt");

namespace {

// Empty until setResearchFactory is called; makeResearcher then makes no researcher, and the rest
// of the engine works without one.
SimResearchFactory& researchFactory()
{
    static SimResearchFactory f;
    return f;
}

// The data files in load order; a failed read leaves it and every later one unread.
const QString* const kLoadOrder[] = {&SimEngine::kPlansFile, &SimEngine::kBetsFile, &SimEngine::kJcFile,
                                     &SimEngine::kTracksFile};

// A one-time repair of the loaded bets. The marker file shows that it has run, and the count that
// run returns goes into both the marker and the log.
struct Migration {
    const char* marker;
    int (SimEngine::*run)();
    const char* before; // log text around the count
    const char* after;
};
// Tried from top to bottom, each by its own marker, so one that could not be saved does not hold
// back the next.
const Migration kMigrations[] = {
    {"resettle-3.txt", &SimEngine::voidLatePreBets, "有 ", " 张“今日（赛前）”单是开赛以后才出的，已作废"},
    {"resettle-2.txt", &SimEngine::reopenHalfBets, "以前的半场单有 ",
     " 张结算比分不可靠，已改回未结算，登录后由服务器的完场数据重新结算"},
    {"resettle-1.txt", &SimEngine::resettleLiveHandicaps, "已按“滚球让球只算出单后进球”的规则重新结算 ",
     " 张以前的模拟单"},
};

const char* const kBuiltInBooks[] = {"皇冠", "澳门", "沙巴",   "马会",  "1XBET", "bet365", "易胜博",
                                     "韦德", "利记", "188BET", "10bet", "盈丰",  "立博"};

QString errorText(const std::exception& e)
{
    if (auto* l = dynamic_cast<const LocalFileError*>(&e))
        return l->message();
    return QString::fromUtf8(e.what());
}

// None stands for a missing file as well as for a failed read. Text past the first 65536 bytes is
// ignored.
std::optional<QString> readSmallText(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = f.read(1 << 16);
    if (f.error() != QFileDevice::NoError)
        return std::nullopt;
    return QString::fromUtf8(bytes);
}

// Takes the elements out of doc while converting, so the caller must not read doc afterwards. One
// malformed bet throws and the whole list is given up.
BetList betsFrom(Json& doc)
{
    if (!doc.is_array())
        throw SimFormatError("格式错误：bets.json 不是数组");
    BetList out;
    out.reserve(doc.size());
    for (Json& e : doc) {
        out.push_back(std::make_shared<const Bet>(Bet::fromJson(std::move(e))));
        (void)out.back()->jsonText(); // made here, often on a worker, not at the first save
    }
    return out;
}

PlanList plansFrom(const Json& doc)
{
    if (!doc.is_array())
        throw SimFormatError("格式错误：方案列表不是数组");
    PlanList out;
    out.reserve(doc.size());
    for (const Json& e : doc)
        out.push_back(std::make_shared<Plan>(Plan::fromJson(e)));
    return out;
}

OMap<QString, Track> tracksFrom(const Json& doc)
{
    if (!doc.is_object())
        throw SimFormatError("格式错误：tracks.json 不是对象");
    OMap<QString, Track> out;
    for (auto it = doc.begin(); it != doc.end(); ++it) {
        const Json& v = it.value();
        if (!v.is_object())
            throw SimFormatError("格式错误：tracks.json 的记录不是对象");
        Track t;
        auto pre = v.find("pre");
        // A "pre" that is missing or no object is passed over, but a value inside it that is not a
        // number fails the whole load.
        if (pre != v.end() && pre->is_object())
            for (auto p = pre->begin(); p != pre->end(); ++p) {
                if (!p.value().is_number())
                    throw SimFormatError("格式错误：tracks.json 的盘口不是数字");
                t.pre[JsonUtil::toQ(p.key())] = p.value().get<double>();
            }
        // A number under "pa" or "po" directly in the record becomes an ordinary "pre" entry.
        // Being read last, it wins over the same key in "pre", and tracksJson then writes it in
        // the "pre" form only.
        auto pa = v.find("pa");
        if (pa != v.end() && pa->is_number())
            t.pre[QStringLiteral("ah|皇冠")] = pa->get<double>();
        auto po = v.find("po");
        if (po != v.end() && po->is_number())
            t.pre[QStringLiteral("ou|皇冠")] = po->get<double>();
        out[JsonUtil::toQ(it.key())] = std::move(t);
    }
    return out;
}

} // namespace

// ---------------------------------------------------------------- state document

QByteArray SimStateDoc::encode() const
{
    // Joins ready-made texts instead of building one large tree: a head {"rev":7} gives
    // {"rev":7,"bets":[...]}, and an empty head {} gives {"bets":[...]}. The head must be an
    // object without a "bets" key of its own.
    const std::string text = JsonUtil::dump(head);
    if (!bets)
        return QByteArray::fromStdString(text);
    QByteArray out;
    out.append(text.data(), qsizetype(text.size()) - 1); // without the closing brace: "bets" is the last key
    out.append(head.empty() ? "\"bets\":" : ",\"bets\":");
    appendBetsText(out, *bets);
    out.append('}');
    return out;
}

Json SimStateDoc::toJson() const
{
    // The same content as encode, but as a tree, with each bet's tree built anew.
    Json j = head;
    if (bets) {
        Json a = Json::array();
        for (const auto& part : bets->parts())
            for (const BetRef& b : *part)
                a.push_back(b->toJson());
        j["bets"] = std::move(a);
    }
    return j;
}

// ---------------------------------------------------------------- construction

SimEngine::SimEngine(Store& s, QObject* parent) : QObject(parent), store(s), mirror_(std::make_unique<SimMirror>(*this))
{}

// Both forms of the list are handed over, because the shared parts hold references to the same
// records and whoever lets go last pays for freeing them.
SimEngine::~SimEngine()
{
    stopRemote();
    dropBetsLater(std::move(bets_));
    dropBetsLater(std::exchange(betsShared_, SharedBets()));
}

std::shared_ptr<const BetColumns> SimEngine::betColumns() const
{
    // Built when first asked for after a change of the list. A caller may keep the view longer
    // than that: it holds its own references and goes on showing the old rows.
    if (!columns_)
        columns_ = BetColumns::make(bets_);
    return columns_;
}

// A given view must match the list row by row; without one, betColumns builds it at the next
// demand. It is stored after betsReplaced, so it is what remains whatever that call does to
// columns_.
void SimEngine::replaceBets(BetList list, std::shared_ptr<const BetColumns> columns)
{
    dropBetsLater(std::move(bets_));
    bets_ = std::move(list);
    betsReplaced();
    columns_ = std::move(columns); // the old view frees its list on a worker
}

int SimEngine::dropBets(const std::function<bool(const Bet&)>& drop)
{
    // Gathers the kept bets and their old positions side by side: of five bets with 1 and 3
    // dropped, rows is {0, 2, 4} and the result is 2. The list is replaced even when nothing was
    // dropped.
    BetList keep;
    std::vector<uint32_t> rows;
    for (uint32_t i = 0; i < uint32_t(bets_.size()); ++i)
        if (!drop(*bets_[i])) {
            keep.push_back(bets_[i]);
            rows.push_back(i);
        }
    const int n = int(bets_.size() - keep.size());
    // The view of the rest is cut from the current one: no bet is read again.
    replaceBets(std::move(keep), columns_ ? std::make_shared<const BetColumns>(*columns_, rows) : nullptr);
    return n;
}

void SimEngine::setResearchFactory(SimResearchFactory factory) { researchFactory() = std::move(factory); }

QString SimEngine::filePath(const QString& name) const { return AppPaths::join(dataDir, name); }

QString SimEngine::dataPath() const { return isMirror() ? mirror_->remotePath : dataDir; }

// ---------------------------------------------------------------- load

void SimEngine::load(std::function<void()> done)
{
    // done is called here too, so a caller waiting for it is not left hanging; when another load
    // is running, that happens before its data is there.
    if (isMirror() || loading) {
        if (done)
            done();
        return;
    }
    loading = true;
    try {
        dataDir = folderOverride.isEmpty() ? AppPaths::productFolder() : folderOverride;
        if (!QDir().mkpath(dataDir))
            throw LocalFileError(QStringLiteral("无法创建数据目录 %1").arg(QDir::toNativeSeparators(dataDir)));
        removeStaleTemps();
        // A file whose text is no number clears lastOnlineMs, while a missing or unreadable file
        // leaves it as it was.
        if (auto text = readSmallText(filePath(kOnlineFile))) {
            bool ok = false;
            const qint64 v = text->trimmed().toLongLong(&ok);
            lastOnlineMs = ok ? std::optional<qint64>(v) : std::nullopt;
        }
        if (!researcher_)
            makeResearcher();
    } catch (const std::exception& e) {
        // Nothing has been read at this point, so step 0 lists every data file that exists as
        // unread.
        loadFailed(0, errorText(e), done);
        return;
    }
    loadStep(0, std::move(done));
}

void SimEngine::makeResearcher()
{
    // The stored folder is used only when it is an absolute path without a null character.
    // Otherwise the default "ai" folder inside the data folder is taken, and the log says so
    // unless the stored text was missing or blank.
    const QString fallback = filePath(QStringLiteral("ai"));
    QString dir = fallback;
    if (auto text = readSmallText(filePath(kAiPathFile))) {
        const QString t = text->trimmed();
        if (!t.isEmpty()) {
            const QString clean = QDir::cleanPath(QDir::fromNativeSeparators(t));
            if (QDir::isAbsolutePath(clean) && !clean.contains(QChar(0)))
                dir = QDir::toNativeSeparators(clean);
            else
                log_ = QStringLiteral("研究目录无效，已改用默认目录：") + QDir::toNativeSeparators(fallback);
        }
    }
    if (!researchFactory())
        return;
    researcher_ = researchFactory()(*this, dir);
    if (researcher_) {
        QPointer<SimEngine> self(this);
        // Remembers a newly chosen folder in the file read above at the next start. A failed write
        // is ignored: the next start then uses the former folder.
        researcher_->onDirChanged = [self](const QString& newDir) {
            if (self && !self->dataDir.isEmpty())
                (void)AtomicFile::write(self->filePath(kAiPathFile), newDir.toUtf8());
        };
    }
}

// Temporary siblings of our files left by a process that died while writing them.
void SimEngine::removeStaleTemps()
{
    // The second group is the writing process's number: "bets.json.tmp-4120-x" gives 4120. Files
    // with our own number are kept, as this process may still be writing them.
    static const QRegularExpression re(QStringLiteral(
        "^(plans\\.json|bets\\.json|tracks\\.json|jc_marks\\.json|jc_upto\\.txt|online\\.txt|ai_path\\.txt|"
        "resettle-[123]\\.txt)\\.tmp-(\\d+)-"));
    const QString own = QString::number(QCoreApplication::applicationPid());
    const QStringList names = QDir(dataDir).entryList(QDir::Files | QDir::Hidden);
    for (const QString& n : names) {
        const auto m = re.match(n);
        if (m.hasMatch() && m.captured(2) != own)
            AtomicFile::removeQuietly(filePath(n));
    }
}

void SimEngine::loadStep(int step, std::function<void()> done)
{
    // Each step reads one file and calls the next step when it is done; a missing file is skipped
    // at once. With no files present the load therefore ends, and done runs, before load()
    // returns.
    if (step >= int(std::size(kLoadOrder))) {
        finishLoad(done);
        return;
    }
    const QString path = filePath(*kLoadOrder[step]);
    if (!QFileInfo::exists(path)) {
        loadStep(step + 1, std::move(done));
        return;
    }
    QPointer<SimEngine> self(this);
    auto handle = [self, step, done](const QFuture<Json>& f) mutable {
        // The engine may have been destroyed while the file was being read.
        if (!self)
            return;
        Json doc;
        try {
            // Rethrows here what the reader threw on its own thread, so both kinds of failure end
            // in loadFailed.
            doc = f.result();
        } catch (const std::exception& e) {
            self->loadFailed(step, errorText(e), done);
            return;
        } catch (...) {
            self->loadFailed(step, QStringLiteral("未知错误"), done);
            return;
        }
        // Step 1 is bets.json. This branch returns without going on, and the load resumes at step
        // 2 once the records are made.
        if (step == 1 && doc.is_array() && doc.size() > kWorkerBets) {
            // Many bets: made into records on a worker.
            auto conv = QtConcurrent::run([d = std::move(doc)]() mutable { return betsFrom(d); });
            onFinished(conv, self.data(), [self, done](const QFuture<BetList>& r) mutable {
                if (!self)
                    return;
                try {
                    self->applyBetsLoaded(r.result());
                } catch (const std::exception& e) {
                    self->loadFailed(1, errorText(e), done);
                    return;
                }
                self->loadStep(2, std::move(done));
            });
            return;
        }
        try {
            // The case numbers are positions in kLoadOrder and must change with it. Each case
            // converts the whole document before it assigns, so a bad value leaves the member as
            // it was.
            switch (step) {
            case 0: self->plans_ = plansFrom(doc); break;
            case 1: self->applyBetsLoaded(betsFrom(doc)); break;
            case 2: {
                if (!doc.is_object())
                    throw SimFormatError("格式错误：jc_marks.json 不是对象");
                OMap<QString, QString> marks;
                for (auto it = doc.begin(); it != doc.end(); ++it)
                    marks[JsonUtil::toQ(it.key())] = JsonUtil::textOfQ(it.value());
                self->jc_ = std::move(marks);
                break;
            }
            case 3:
                self->tracks = tracksFrom(doc);
                self->tracksEdited = true;
                break;
            }
        } catch (const std::exception& e) {
            self->loadFailed(step, errorText(e), done);
            return;
        }
        self->loadStep(step + 1, std::move(done));
    };
    QFuture<Json> f = readLocalJson(path);
    // A finished read is handled directly, without a trip through the event loop.
    if (f.isFinished())
        handle(f);
    else
        onFinished(f, this, [handle](const QFuture<Json>& r) mutable { handle(r); });
}

void SimEngine::applyBetsLoaded(BetList list)
{
    // The list has to be in place first, since the migrations work on bets_. They run before the
    // marks and tracks are read, so they can build on the plans and bets alone.
    replaceBets(std::move(list));
    runMigrations();
}

void SimEngine::runMigrations()
{
    for (const Migration& mg : kMigrations) {
        const QString marker = filePath(QString::fromLatin1(mg.marker));
        if (QFileInfo::exists(marker))
            continue;
        // Both files are written even when n is 0, so the next start skips this migration. The
        // bets go first: with the marker first, a stop between the two writes would leave
        // unrepaired bets marked as done.
        const int n = (this->*mg.run)();
        QString err = writeFile(kBetsFile, betsText(bets_));
        if (err.isEmpty())
            err = writeFile(QString::fromLatin1(mg.marker), QByteArray::number(n));
        if (!err.isEmpty()) {
            // No marker: the migration runs again on the next start, over the old file.
            log_ = QStringLiteral("保存失败：") + err;
            continue;
        }
        if (n > 0)
            log_ = QString::fromUtf8(mg.before) + QString::number(n) + QString::fromUtf8(mg.after);
    }
}

void SimEngine::loadFailed(int step, const QString& error, const std::function<void()>& done)
{
    // A failure at step 1 lists bets.json, jc_marks.json and tracks.json, as far as they exist,
    // but not plans.json. The engine then goes on with what it has, and writeFile copies the
    // listed files aside before anything overwrites them.
    log_ = QStringLiteral("读取本地数据失败：") + error;
    if (!dataDir.isEmpty())
        for (int i = step; i < int(std::size(kLoadOrder)); ++i)
            if (QFileInfo::exists(filePath(*kLoadOrder[i])) && !unreadFiles.contains(*kLoadOrder[i]))
                unreadFiles << *kLoadOrder[i];
    finishLoad(done);
}

void SimEngine::finishLoad(const std::function<void()>& done)
{
    // Cleared before the signal and done, because saves and ticks are refused while it is set. A
    // failed load ends here as well.
    loading = false;
    ++rev_; // a mirror never sees revision 0 after the load, so its first pull cannot replace an edit
    emit changed();
    if (done)
        done();
}

// ---------------------------------------------------------------- saving

bool SimEngine::setAsideUnread(QString* error)
{
    // A name leaves the list only after its file was copied or found missing, so a failed copy
    // blocks this write and is tried again at the next one.
    while (!unreadFiles.isEmpty()) {
        const QString name = unreadFiles.first();
        const QString path = filePath(name);
        if (QFileInfo::exists(path)) {
            const QString stamp =
                QDateTime::fromMSecsSinceEpoch(Clock::nowMs()).toString(QStringLiteral("yyyyMMdd-HHmmss"));
            QString target = filePath(name + QStringLiteral(".unread-") + stamp);
            // Two copies within one second would share a name; the later one gets "-2", then "-3"
            // and so on.
            for (int i = 2; QFileInfo::exists(target); ++i)
                target = filePath(name + QStringLiteral(".unread-%1-%2").arg(stamp).arg(i));
            QFile f(path);
            if (!f.copy(target)) {
                *error = QStringLiteral("无法另存未读完的 %1：%2").arg(name, f.errorString());
                return false;
            }
        }
        unreadFiles.removeFirst();
    }
    return true;
}

QString SimEngine::writeFile(const QString& name, const QByteArray& bytes)
{
    // Every unread file is set aside first, not only the one about to be written. An empty result
    // means success.
    QString err;
    if (!setAsideUnread(&err))
        return err;
    return AtomicFile::write(filePath(name), bytes);
}

Json SimEngine::tracksJson(const OMap<QString, Track>& tracks)
{
    // Works on the map it is given, not on the member, so saveInBackground can run it on a worker
    // over a shared copy.
    Json j = Json::object();
    for (auto it = tracks.begin(); it != tracks.end(); ++it) {
        Json pre = Json::object();
        for (auto p = it->second.pre.begin(); p != it->second.pre.end(); ++p)
            JsonUtil::appendNew(pre, JsonUtil::toStd(p->first), double(p->second));
        Json t = Json::object();
        t["pre"] = std::move(pre);
        JsonUtil::appendNew(j, JsonUtil::toStd(it->first), std::move(t));
    }
    return j;
}

SharedBets SimEngine::sharedBets() const
{
    // The former result is taken out and used as the base for the new one, so parts with unchanged
    // records are reused from one save or state document to the next.
    SharedBets before = std::exchange(betsShared_, SharedBets());
    betsShared_ = SharedBets(bets_, before);
    // Parts no longer used may hold the last references to bets the engine has dropped.
    dropBetsLater(std::move(before));
    return betsShared_;
}

std::shared_ptr<const Json> SimEngine::plansDocument()
{
    // Comparing the lists notices plans added, removed or replaced, but not an edit inside a plan.
    // For that the code relies on markDirty, which must follow each edit, or an old document would
    // be saved.
    if (!plansDoc_ || plans_ != plansDocOf_) {
        // Plans are edited in place and then marked dirty, which drops the document.
        Json doc = Json::array();
        for (const PlanRef& p : plans_)
            doc.push_back(p->toJson());
        plansDoc_ = std::make_shared<const Json>(std::move(doc));
        plansDocOf_ = plans_;
    }
    return plansDoc_;
}

void SimEngine::saveNow()
{
    // Comes before the checks, so it takes effect even when nothing is saved below.
    writer.invalidate();
    if (dataDir.isEmpty() || loading || isMirror())
        return;
    // The first failed write stops the ones after it, and dirty is cleared only when all three
    // files are written.
    QString err = writeFile(kPlansFile, JsonUtil::dumpBytes(*plansDocument()));
    if (err.isEmpty())
        err = writeFile(kBetsFile, betsText(bets_));
    if (err.isEmpty())
        err = writeFile(kTracksFile, JsonUtil::dumpBytes(tracksJson(tracks)));
    if (!err.isEmpty()) {
        log_ = QStringLiteral("保存失败：") + err;
        return;
    }
    dirty = false;
}

void SimEngine::saveInBackground()
{
    if (dataDir.isEmpty() || loading || isMirror())
        return;
    // Only one background save runs at a time. A request made meanwhile is kept in the dirty flag,
    // and a later tick picks it up.
    if (saving) {
        dirty = true;
        return;
    }
    QString err;
    // Done before the worker is started, since the worker's writes do not go through writeFile and
    // would overwrite files that were not fully read.
    if (!setAsideUnread(&err)) {
        log_ = QStringLiteral("保存失败：") + err;
        dirty = true;
        return;
    }
    saving = true;
    // The worker gets immutable values it shares with the engine: the plans' document, the bet
    // list and the tracks.
    TextFileSet files;
    files.emplace_back(filePath(kPlansFile), [doc = plansDocument()] { return JsonUtil::dumpBytes(*doc); });
    files.emplace_back(filePath(kBetsFile), [list = sharedBets()] { return betsText(list); });
    files.emplace_back(filePath(kTracksFile), [t = tracks.share()] { return JsonUtil::dumpBytes(tracksJson(*t)); });
    QPointer<SimEngine> self(this);
    onFinished(writer.save(std::move(files)), this, [self](QFuture<void> f) {
        if (!self)
            return;
        try {
            // Waiting on the finished future costs nothing and rethrows the worker's exception. A
            // failure sets dirty again, so a later tick retries, and saving is cleared on each
            // path, or no further background save could start.
            f.waitForFinished();
        } catch (const std::exception& e) {
            self->log_ = QStringLiteral("保存失败：") + errorText(e);
            self->dirty = true;
        } catch (...) {
            self->log_ = QStringLiteral("保存失败");
            self->dirty = true;
        }
        self->saving = false;
    });
}

void SimEngine::flush()
{
    // saveNow covers plans, bets and tracks; the marks have their own save.
    saveNow();
    saveJc();
    if (researcher_)
        researcher_->flush();
}

// ---------------------------------------------------------------- tick

void SimEngine::tick()
{
    if (loading || isMirror())
        return;
    const qint64 now = Clock::nowMs();
    bool changedStep = false;
    {
        // One view of the store for the tracking, the research sampling and every scan.
        ScanScope scope(*this);
        updateStates(now);
        updateTracks();
        recordWater(now);
        if (researcher_)
            researcher_->tick(now);
        // The copy keeps the plans alive for the raw pointers in due, even if plans_ changes
        // during the scan.
        const PlanList list(plans_);
        std::vector<const Plan*> due;
        for (const PlanRef& p : list)
            if (p->enabled && !p->bookGone(store.serverBooks()))
                due.push_back(p.get());
        changedStep = scanPlans(due, now) || changedStep;
    }
    // The call stands left of the ||, so bets are settled even when the scan has already changed
    // something.
    changedStep = settle() || changedStep;
    periodicCatchUp(now);
    if (now - lastJcCheckMs > 30000)
        jcPass(now);
    // Written at most once a minute, and only with a session. The next load reads it back into
    // lastOnlineMs.
    if (!dataDir.isEmpty() && session && now - lastOnlineWriteMs > 60000) {
        lastOnlineWriteMs = now;
        (void)AtomicFile::write(filePath(kOnlineFile), QByteArray::number(now));
    }
    if (changedStep) {
        dirty = true;
        ++rev_;
    }
    if (dirty && now - lastSaveMs > kSaveEveryMs) {
        // Cleared before the save, because saveInBackground sets it again when another save is
        // running or a file cannot be set aside; clearing it afterwards would lose that request.
        dirty = false;
        lastSaveMs = now;
        saveInBackground();
        emit changed();
    }
}

void SimEngine::queueBetSignal(void (SimEngine::*signal)(const BetRef&, const PlanRef&), BetRef bet, PlanRef plan)
{
    // Emits from the event loop after the caller has returned, so a slot that edits plans or bets
    // cannot run in the middle of a scan. The queued call holds its own references to the bet and
    // the plan.
    QPointer<SimEngine> self(this);
    QMetaObject::invokeMethod(
        this,
        [self, signal, bet = std::move(bet), plan = std::move(plan)] {
            if (self)
                emit(self.data()->*signal)(bet, plan);
        },
        Qt::QueuedConnection);
}

// ---------------------------------------------------------------- plans and bets

void SimEngine::markDirty()
{
    plansDoc_.reset(); // a plan may have been edited
    // A mirror leaves its revision and dirty flag alone: the change goes out as a push, not into
    // local files.
    if (isMirror()) {
        mirror_->schedulePush();
        emit changed();
        return;
    }
    ++rev_;
    dirty = true;
    emit changed();
}

QString SimEngine::nextId() const
{
    // Gives the first free letter: with A and C in use, B. With all 26 taken the result is empty,
    // and addPlan refuses the plan.
    for (char c = 'A'; c <= 'Z'; ++c) {
        QString id(QLatin1Char{c});
        if (!planById(id))
            return id;
    }
    return {};
}

PlanRef SimEngine::planById(const QString& id) const
{
    for (const PlanRef& p : plans_)
        if (p->id == id)
            return p;
    return nullptr;
}

bool SimEngine::addPlan(PlanRef plan)
{
    const QString id = nextId();
    if (id.isEmpty() || !plan)
        return false;
    // Whatever id the plan came with is replaced.
    plan->id = id;
    plans_.push_back(std::move(plan));
    markDirty();
    return true;
}

bool SimEngine::removePlan(const QString& id)
{
    auto it = std::find_if(plans_.begin(), plans_.end(), [&id](const PlanRef& p) { return p->id == id; });
    if (it == plans_.end())
        return false;
    // The plan's bets stay in the list; clearBets with the same id removes them.
    plans_.erase(it);
    markDirty();
    return true;
}

void SimEngine::clearBets(const QString& planId)
{
    // An empty id clears the bets of every plan. In a mirror they vanish from the local list at
    // once and the same clearing is requested through the mirror.
    dropBets([&planId](const Bet& b) { return planId.isEmpty() || b.plan == planId; });
    if (isMirror())
        mirror_->clear(QStringLiteral("/sim/clear"), planId);
    else
        markDirty();
}

int SimEngine::clearVoid(const QString& planId)
{
    auto gone = [&planId](const Bet& b) {
        return b.status == BetStatus::Void && (planId.isEmpty() || b.plan == planId);
    };
    // dropBets would replace the list even for no match, and a save or a mirror request would
    // follow, so the case with nothing to clear ends here.
    if (std::none_of(bets_.begin(), bets_.end(), [&gone](const BetRef& b) { return gone(*b); }))
        return 0;
    const int n = dropBets(gone);
    if (isMirror())
        mirror_->clear(QStringLiteral("/sim/clearvoid"), planId);
    else
        markDirty();
    return n;
}

QStringList SimEngine::allBooks() const
{
    // A list from the server is used alone. Without one, the built-in names come first, followed
    // by those the store knows in addition.
    if (!store.serverBooks().isEmpty())
        return store.serverBooks();
    QStringList out;
    for (const char* b : kBuiltInBooks)
        out << QString::fromUtf8(b);
    for (const QString& b : store.books())
        if (!out.contains(b))
            out << b;
    return out;
}

std::vector<Json> SimEngine::betSamples() const
{
    std::vector<Json> out;
    for (const BetRef& ref : bets_) {
        const Bet& b = *ref;
        try {
            // The stake divides the profit below, so it must be above zero; written as a negation,
            // the test rejects NaN too.
            if (b.status != BetStatus::Settled || !(b.stake > 0) || b.reversed())
                continue;
            auto ind = b.snap.find("ind");
            if (ind == b.snap.end() || !ind->is_object())
                continue;
            // A bet without a stored mode is judged by its minute: 0 counts as "pre", 1 and above
            // as "live".
            QString mo = b.cfgMode();
            if (mo.isEmpty())
                mo = b.minute < 1 ? QStringLiteral("pre") : QStringLiteral("live");
            auto sh = b.snap.find("strongHome");
            const bool hasSh = sh != b.snap.end() && sh->is_boolean();
            QString sd;
            if (b.isOu()) {
                sd = b.sk;
            } else {
                // Outside "ou" the side is told relative to the stronger team, so a bet without
                // "strongHome" cannot be used. With strongHome false, a "home" pick gives "weak"
                // and any other pick "strong", because false equals false.
                if (!hasSh)
                    continue;
                sd = sh->get<bool>() == (b.sk == QLatin1String("home")) ? QStringLiteral("strong")
                                                                        : QStringLiteral("weak");
            }
            Json i = Json::object();
            // Drops texts, nulls and non-finite values, so the sample holds plain numbers only;
            // the strong side joins them below as 1 or 0.
            for (auto it = ind->begin(); it != ind->end(); ++it)
                if (it.value().is_number() && std::isfinite(it.value().get<double>()))
                    i[it.key()] = it.value().get<double>();
            if (hasSh)
                i["_sh"] = sh->get<bool>() ? 1.0 : 0.0;
            Json s = Json::object();
            s["m"] = JsonUtil::toStd(b.m);
            s["mk"] = JsonUtil::toStd(b.mk);
            s["b"] = JsonUtil::toStd(b.book);
            s["mo"] = JsonUtil::toStd(mo);
            s["sd"] = JsonUtil::toStd(sd);
            s["ts"] = b.ts;
            s["k"] = b.kick;
            s["l"] = double(b.line);
            s["p"] = double(b.price);
            s["i"] = std::move(i);
            s["fh"] = qint64(b.fh);
            s["fa"] = qint64(b.fa);
            s["hh"] = -1;
            s["ha"] = -1;
            // Profit per unit staked: 180 won on a stake of 200 gives 0.9, and a fully lost stake
            // gives -1.
            s["u"] = b.profit / b.stake;
            out.push_back(std::move(s));
        } catch (...) {
            // An unusable bet is skipped; the others still count.
        }
    }
    return out;
}

// ---------------------------------------------------------------- state exchange

QString SimEngine::plansHash(const Json& planArray)
{
    // Hashes the UTF-16 units of the compact text and keeps 30 bits. The 32-bit product may wrap,
    // which leaves those low bits unchanged. An empty array has the text "[]": 91 * 31 + 93 =
    // 2914, so the result is "0-2914". The same plans must dump to the same text for two hashes to
    // be comparable.
    const QString text = JsonUtil::toQ(JsonUtil::dump(planArray));
    quint32 h = 0;
    for (QChar c : text)
        h = (h * 31u + c.unicode()) & 0x3fffffffu;
    return QStringLiteral("%1-%2").arg(planArray.size()).arg(h);
}

QString SimEngine::plansHash(const PlanList& list)
{
    Json a = Json::array();
    for (const PlanRef& p : list)
        a.push_back(p->toJson());
    return plansHash(a);
}

SimStateDoc SimEngine::stateDoc(qint64 asked) const
{
    SimStateDoc doc;
    Json& j = doc.head;
    j = Json::object();
    j["rev"] = rev_;
    j["log"] = JsonUtil::toStd(log_);
    j["path"] = JsonUtil::toStd(dataPath());
    Json sb = Json::array();
    for (const QString& b : store.serverBooks())
        sb.push_back(JsonUtil::toStd(b));
    j["sb"] = std::move(sb);
    Json bn = Json::object();
    for (auto it = store.bookNames().begin(); it != store.bookNames().end(); ++it)
        JsonUtil::appendNew(bn, JsonUtil::toStd(it->first), JsonUtil::toStd(it->second));
    j["bn"] = std::move(bn);
    // The log, path and book names go out each time; marks, plans and bets only when the asker's
    // revision differs from ours. Asking with 7 at revision 7 leaves doc.bets null, while 0 stands
    // for a first request and gets everything.
    if (asked != rev_ || asked == 0) {
        Json marks = Json::object();
        for (auto it = jc_.begin(); it != jc_.end(); ++it)
            JsonUtil::appendNew(marks, JsonUtil::toStd(it->first), JsonUtil::toStd(it->second));
        j["jc"] = std::move(marks);
        j["first"] = asked == 0;
        Json pl = Json::array();
        for (const PlanRef& p : plans_)
            pl.push_back(p->toJson());
        // Taken from the array before it is moved into the document.
        const QString ph = plansHash(pl);
        j["plans"] = std::move(pl);
        j["ph"] = JsonUtil::toStd(ph);
        doc.bets = std::make_shared<const SharedBets>(sharedBets());
    }
    return doc;
}

void SimEngine::setPlansFromJson(const Json& list)
{
    // Everything is checked on a separate list first, so a throw leaves the current plans
    // untouched.
    PlanList next = plansFrom(list);
    if (next.size() > size_t(kMaxPlans))
        throw SimFormatError("格式错误：方案超过 26 个");
    QSet<QString> ids;
    for (const PlanRef& p : next) {
        const QString& id = p->id;
        // The length is tested first, so id[0] is not read from an empty text. An id must be a
        // single letter because nextId hands out and looks up only those.
        if (id.size() != 1 || id[0] < QLatin1Char('A') || id[0] > QLatin1Char('Z') || ids.contains(id))
            throw SimFormatError("格式错误：方案编号必须是不重复的 A-Z 字母");
        ids.insert(id);
    }
    plans_ = std::move(next);
    markDirty();
}
