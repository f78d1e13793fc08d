#pragma once
#include "ai/sample.h"
#include "ai/vault.h"
#include "core/json.h"

#include <QHash>
#include <QList>
#include <QString>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

// Match id -> [final home, final away, half-time home, half-time away], -1 while unknown.
using ResearchResults = QHash<QString, QList<int>>;

// A failure of a research folder operation, with the text the caller shows.
struct ResearchError {
    QString text;
};

// The research folder: sealed segments ("s-…"), day files ("d-…"), results, rules, the import
// index and the backup folder. Static, synchronous operations; reads never fail on bad data,
// writes return an error text (empty on success) and never leave a partial file.
class ResearchIO {
public:
    ResearchIO() = delete;

    static constexpr int kMaxLoaded = 400000;
    static constexpr qint64 kBatchBytes = 4194304;
    static constexpr qint64 kBackupKeepSecs = 1209600;
    static constexpr qint64 kJunkAgeSecs = 345600;

    struct Loaded {
        ResearchResults results;
        std::vector<Sample> samples; // oldest first
    };
    struct PurgeResult {
        qint64 kept = 0;
        qint64 matches = 0;
        qint64 removed = 0;
        bool lockRefused = false; // the folder's compaction lock was held or could not be taken
    };
    struct Rules {
        Json meta = Json::object();
        Json rules = Json::array(); // the rule records in their JSON form
    };

    [[nodiscard]] static QString writeSegment(const Vault& vault, const QString& dir,
                                              const std::vector<Sample>& samples);
    // Writes the samples not yet in "imported.idx"; the count written, or the write's error.
    static qint64 importSamples(const Vault& vault, const QString& dir, const std::vector<Sample>& samples,
                                QString* err = nullptr);
    // The newest maxLoaded samples that keep takes, within keepDays (0: all).
    static Loaded loadAll(const Vault& vault, const QString& dir, const std::function<bool(const Sample&)>& keep,
                          int keepDays, int maxLoaded = kMaxLoaded);
    static void settle(Sample& s, const ResearchResults& results);
    static bool isJunk(const Sample& s, const ResearchResults& results, qint64 nowMs);

    static ResearchResults loadResults(const Vault& vault, const QString& dir);
    [[nodiscard]] static QString saveResults(const Vault& vault, const QString& dir, const ResearchResults& results);
    static Rules loadRules(const Vault& vault, const QString& dir);
    [[nodiscard]] static QString saveRules(const Vault& vault, const QString& dir, const Json& rules, const Json& meta);

    // The 13 keys: files, readable, unreadable, first, last, n, settled, matches, settledMatches,
    // junk, junkMatches, unresolved, bytes.
    static Json summary(const Vault& vault, const QString& dir, int keepDays);
    static std::pair<int, int> scan(const Vault& vault, const QString& dir);
    static qint64 bytes(const QString& dir);
    // Removes what this store wrote (samples, results, rules, index, retired files); settings,
    // key ring and the user's own files stay. Waits for a running compaction of the folder.
    static void wipe(const QString& dir);

    // Compaction and purge (serialised per folder; see compact.cpp). compact returns at once when
    // the folder is being compacted elsewhere; its work's errors come back as text.
    [[nodiscard]] static QString compact(const Vault& vault, const QString& dir, int keepDays);
    static PurgeResult purgeJunk(const Vault& vault, const QString& dir, QString* err);

    // The sample files of dir sorted by path (day files before segments).
    static QStringList sampleFiles(const QString& dir);
    // The samples of one file; empty when missing, unopenable or malformed.
    static std::vector<Sample> readFile(const Vault& vault, const QString& path, bool* opened = nullptr);
    // The local calendar day of a time as yyyyMMdd.
    static QString day(qint64 ms);

    // Fault points for tests: called with a step name and a path before that step; a non-empty
    // answer fails the step with that text; an exception thrown from it stops the run as a kill would.
    using FaultHook = std::function<QString(const char* step, const QString& path)>;
    static void setFaultHookForTest(FaultHook hook);

    // The process-wide mutex that keeps compaction, purge and wipe of one folder apart.
    static std::mutex& folderMutex(const QString& dir);

    // Internal, shared by the two source files.
    using Visitor = std::function<void(Sample&)>;
    struct Visit {
        int files = 0;
        int readable = 0;
    };
    // onFirst, when given, learns the sample count and size of the first readable file and the
    // size of all sample files, before any sample is visited.
    static Visit each(const Vault& vault, const QString& dir, const ResearchResults& results, qint64 cutSecs,
                      const Visitor& visit,
                      const std::function<void(size_t samples, qint64 fileBytes, qint64 allBytes)>& onFirst = {});
    static QString fault(const char* step, const QString& path);
};
