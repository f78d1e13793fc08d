#pragma once
// The 24-hour radar history on disk: one JSON-lines file per radar type, owned by one process.
#include "core/json.h"
#include "core/store.h"
#include "radar/radar_records.h"

#include <QByteArray>
#include <QFuture>
#include <QString>
#include <optional>
#include <vector>

class QObject;

// One line of a radar history file with its time kept beside it, so prunes never re-parse.
struct ArchiveLine {
    qint64 t = 0;
    QByteArray text; // UTF-8, without the line end
};

// The files of the radar histories and the lines they hold. The in-memory histories stay with the
// hub (the views read them there); the archive fills, prunes and empties them as its files change.
class HistoryArchive {
public:
    // The hub's history list of every type that keeps one.
    struct Histories {
        std::vector<DashHit>& dash;
        std::vector<MisHit>& mis;
        std::vector<EuRec>& eu;
        std::vector<WaterRec>& water;
        std::vector<LineRec>& line;
    };

    // error is the hub's failure text, which the views show; context runs the load's turns.
    HistoryArchive(const Store& store, std::optional<QString>& error, QObject* context, Histories histories);

    static QString file(const QString& type);
    // Whether this process owns (loaded) the type's file: only the owner writes it.
    bool owns(const QString& type) const { return archiveLines_.contains(type); }
    // Meta of the matches the loaded histories name, for rows whose match left the store.
    const OMap<QString, Meta>& archivedMeta() const { return archivedMeta_; }

    // Reads a type's file into its history, a slice per turn of the event loop; takes ownership.
    QFuture<void> load(const QString& type);
    // Adds an item to the type's history; false when it does not read as one of its records.
    bool add(const QString& type, const Json& item);
    // A new hit: into the history and, where this process owns the file, into the lines to write.
    void record(const QString& type, const QString& matchId, Json encoded);
    // Appends the lines not yet written, at once.
    void appendPendingNow();
    // Appends pending lines and, once a minute, prunes what is older than a day.
    struct Flushed {
        bool changed = false;    // a history lost records or the error changed
        bool dashPruned = false; // the dash history lost records
    };
    Flushed flush(qint64 now);
    // Rewrites a type's file through a ".next" sibling; an error text, empty on success.
    QString replace(const QString& type, const std::vector<ArchiveLine>& lines) const;
    // Empties a type's file and history (not dash: its clear goes with the guard's).
    void clear(const QString& type);
    // Forgets a type's lines after its file was emptied; a load under way drops what it read.
    void forget(const QString& type);

private:
    friend struct RadarHubProbe;

    // Calls f with the history list of a radar type; false for a type without one.
    template <class F> bool withHistory(const QString& type, F&& f);
    Json archiveItem(Json encoded, const QString& matchId) const;
    void appendPending(const QString& type, const Json& item);
    QString appendLines(const QString& type, const std::vector<ArchiveLine>& lines);
    bool pruneHistory(const QString& type, qint64 cutoff);
    void emptyHistory(const QString& type);

    const Store& store_;
    std::optional<QString>& error_;
    QObject* context_;
    Histories histories_;

    OMap<QString, Meta> archivedMeta_;
    OMap<QString, std::vector<ArchiveLine>> archiveLines_;
    OMap<QString, std::vector<ArchiveLine>> pendingLines_;
    qint64 lastPrune_ = 0;
    // Types whose load failed: the file may hold lines not in memory, so it is never rewritten
    // from memory except by an explicit clear.
    OSet<QString> incompleteArchive_;
    // Successful clears per type: a load that sees the count move drops what it read.
    OMap<QString, qint64> archiveClears_;
};
