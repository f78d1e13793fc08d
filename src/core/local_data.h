#pragma once
#include "core/json.h"

#include <QByteArray>
#include <QException>
#include <QFuture>
#include <QString>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

// Reading and writing the local JSON files without blocking the UI. Errors reach callers as the
// future's exception, a LocalFileError (catch it with QFuture::onFailed or around result()).

class LocalFileError : public QException {
public:
    explicit LocalFileError(QString message) : message_(std::move(message)), what_(message_.toUtf8()) {}
    const QString& message() const { return message_; }
    const char* what() const noexcept override { return what_.constData(); }
    void raise() const override { throw *this; }
    LocalFileError* clone() const override { return new LocalFileError(*this); }

private:
    QString message_;
    QByteArray what_;
};

// Files of this size or more are read and decoded on a background worker.
inline constexpr qint64 kWorkerReadBytes = 262144;

// The decoded JSON value of a whole UTF-8 file. Fails (LocalFileError) on a missing or unreadable
// file, bad UTF-8 or bad JSON. A file below kWorkerReadBytes is decoded at once on the calling
// thread (the future is finished on return); a larger one on a worker.
QFuture<Json> readLocalJson(const QString& path);

// The lines of a JSON-lines file that are objects with an integer "t" at or after a cutoff.
struct RecentLines {
    struct Row {
        QString text; // the line as read, without its line end
        Json value;   // its decoded object
    };
    qint64 sourceCount = 0; // every line of the file, kept or not; 0 for a missing file
    std::vector<Row> rows;  // in file order
};

// Reads and filters the file on a worker. Line ends "\n", "\r\n" and "\r"; a last line without an
// end counts, an end at the very end of the file starts no further line. A line that is not valid
// UTF-8 or JSON, not an object, or whose "t" is not an integer is skipped but counted (a line cut
// short by a crash is just skipped). A missing file gives {0, []}; a file that exists but cannot be
// read fails the future (LocalFileError).
QFuture<RecentLines> readRecentLines(const QString& path, qint64 cutoffMs);

// Plain JSON text of a value (compact, UTF-8); a worker can be given it as its entry.
QByteArray encodeJsonText(const Json& value);

// The files of one save, written in this order; a later entry for the same path replaces an earlier one.
using JsonFileSet = std::vector<std::pair<QString, Json>>;
// The same with each file's text made by an encoder on the worker; an encoder owns copies of what
// it reads (it runs on another thread) and may throw.
using TextFileSet = std::vector<std::pair<QString, std::function<QByteArray()>>>;

// Writes a set of JSON files so that a crash never leaves a half-written file and the newest save
// wins. Each save raises the generation; a save that sees the generation move on (a newer save or
// invalidate()) writes and renames nothing more and removes its temporary files. Temporary files
// are named "<path>.tmp-<pid>-<generation>", flushed to the disk, then renamed over their targets
// back to back on the calling thread. Call it from the UI thread (continuations run on the
// application object's thread); a save finishes even if the writer is destroyed first.
class JsonSnapshotWriter {
public:
    JsonSnapshotWriter();

    // Finishes when the files are in place or the save was superseded; fails (LocalFileError)
    // when a write or rename fails. Targets renamed before a failed rename keep their new content.
    QFuture<void> save(JsonFileSet files);
    // As save, for documents too large to build on the calling thread.
    QFuture<void> save(TextFileSet files);
    // Stops every save under way from writing or renaming anything more.
    void invalidate();
    qint64 gen() const { return *gen_; }

    static QString tempPathFor(const QString& path, qint64 gen);

    // Test seam: called on the calling thread after each temporary file is written, before the
    // generation is checked (index in the set, temporary path).
    std::function<void(int, const QString&)> afterWrite;

private:
    std::shared_ptr<qint64> gen_;
};
