// Lottery marks: the matches that are or were on the sports-lottery list.
#include "sim/engine.h"

#include "core/clock.h"
#include "core/session.h"
#include "platform/atomic_file.h"

#include <QDateTime>
#include <QFile>
#include <QTimer>

namespace {

// Pages count from 0, so one sync asks for pages 0 to 29 at most.
constexpr int kJcPages = 30;
constexpr int kJcPauseMs = 3000;
constexpr int kJcTimeoutS = 40;
constexpr qint64 kDayMs = 86400000;
constexpr qint64 kSecondsBound = 100000000001LL; // below: a time in seconds

// A page's "upto" kept for jc_upto.txt only when short and free of control characters.
bool uptoUsable(const QString& t)
{
    // The size is in UTF-16 units, and exactly 64 still passes.
    if (t.isEmpty() || t.size() > 64)
        return false;
    for (QChar c : t)
        if (c.category() == QChar::Other_Control)
            return false;
    return true;
}

} // namespace

QSet<QString> SimEngine::jcKeys() const
{
    QSet<QString> out;
    for (auto it = jc_.begin(); it != jc_.end(); ++it)
        out.insert(it->first);
    return out;
}

bool SimEngine::isJc(const QString& m) const { return jc_.find(m) != jc_.end(); }

void SimEngine::saveJc()
{
    // A mirror gets its marks through its pulls, so it leaves the file alone.
    if (dataDir.isEmpty() || !jcDirty || isMirror())
        return;
    Json j = Json::object();
    for (auto it = jc_.begin(); it != jc_.end(); ++it)
        JsonUtil::appendNew(j, JsonUtil::toStd(it->first), JsonUtil::toStd(it->second));
    // A failed write keeps the flag, so the next pass tries again.
    if (writeFile(kJcFile, JsonUtil::dumpBytes(j)).isEmpty())
        jcDirty = false;
}

void SimEngine::jcPass(qint64 nowMs)
{
    lastJcCheckMs = nowMs;
    // Only missing matches are added, so a text that came from the server is not replaced by this
    // default. Nothing is removed: a match that has left the store's set stays marked.
    for (const QString& m : store.jcSet())
        if (jc_.find(m) == jc_.end()) {
            jc_[m] = QStringLiteral("足彩");
            jcDirty = true;
        }
    // The flag may also be left from a failed write, so this retries the save even when no mark is
    // new.
    if (jcDirty) {
        ++rev_;
        saveJc();
    }
}

// Picks the day to ask from: the earliest of 30 days ago, the oldest bet and the first summary,
// moved later by the saved position. With today as day 100 and a bet on day 40, it starts at day
// 40; a saved day 98 moves that to day 95.
void SimEngine::syncJc(Session& s)
{
    if (isMirror())
        return;
    const qint64 now = Clock::nowMs();
    qint64 start = now - 30 * kDayMs;
    for (const BetRef& b : bets_)
        start = std::min(start, b->ts);
    if (researcher_)
        if (std::optional<qint64> first = researcher_->summaryFirst(); first && *first > 0) {
            // 1700000000 lies below the bound and becomes 1700000000000; a value already in
            // milliseconds lies above it and is kept.
            const qint64 ms = *first < kSecondsBound ? *first * 1000 : *first;
            start = std::min(start, ms);
        }
    if (!dataDir.isEmpty()) {
        QFile f(filePath(kJcUptoFile));
        if (f.open(QIODevice::ReadOnly)) {
            const QString t = QString::fromUtf8(f.read(256)).trimmed();
            const QDateTime at = QDateTime::fromString(t, Qt::ISODate);
            if (at.isValid()) {
                const qint64 back = at.toMSecsSinceEpoch() - 3 * kDayMs;
                // The saved position can only shorten the range, never reach further back than the
                // data needs.
                if (back > start)
                    start = back;
            }
        }
    }
    const QString from = QDateTime::fromMSecsSinceEpoch(start).date().toString(QStringLiteral("yyyy-MM-dd"));
    jcPage(&s, from, 0);
}

// Fetches one page and, after a pause, the next from where it ended. The session is held as a
// plain pointer through replies and pauses, so it must outlive the chain.
void SimEngine::jcPage(Session* s, QString from, int page)
{
    if (!s || page >= kJcPages)
        return;
    const QString path = QStringLiteral("/api/jc/marks?") + Session::queryText({{QStringLiteral("from"), from}});
    QPointer<SimEngine> self(this);
    s->getJson(
        path,
        [self, s, page](std::optional<Json> ans) {
            if (!self || !ans || !ans->is_object())
                return;
            bool changedPage = false;
            auto marks = ans->find("marks");
            if (marks != ans->end() && marks->is_object())
                for (auto it = marks->begin(); it != marks->end(); ++it) {
                    const QString m = JsonUtil::toQ(it.key());
                    const QString v = JsonUtil::textOfQ(it.value());
                    auto cur = self->jc_.find(m);
                    // A page that repeats known marks with the same text changes nothing, so it
                    // causes no save and no signal.
                    if (cur == self->jc_.end() || cur->second != v) {
                        self->jc_[m] = v;
                        changedPage = true;
                    }
                }
            if (changedPage) {
                self->jcDirty = true;
                ++self->rev_;
                self->saveJc();
                emit self->changed();
            }
            auto up = ans->find("upto");
            const QString upto = up == ans->end() ? QString() : JsonUtil::textOfQ(*up);
            // Without a usable position there is nothing to start the next page from, so the chain
            // ends.
            if (upto.isEmpty() || !uptoUsable(upto))
                return;
            if (!self->dataDir.isEmpty())
                (void)AtomicFile::write(self->filePath(kJcUptoFile), upto.toUtf8());
            auto more = ans->find("more");
            // Only a real boolean true goes on; a number or a text counts as the end.
            if (more == ans->end() || !more->is_boolean() || !more->get<bool>())
                return;
            QTimer::singleShot(kJcPauseMs, self.data(), [self, s, upto, page] {
                if (self)
                    self->jcPage(s, upto, page + 1);
            });
        },
        kJcTimeoutS, this);
}
