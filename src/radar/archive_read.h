#pragma once
// Reading a radar history file: the lines of one day decoded into records, on a worker. Apart from
// the archive's file handling so that the decoding can be exercised on bytes alone.
#include "radar/radar_archive.h"
#include "radar/radar_records.h"
#include "radar/record_decode.h"

#include <QByteArray>
#include <optional>
#include <vector>

namespace RadarArchive {

// The history copy of an archive item: the decoded record, ended at its own time.
template <class R, class V> std::optional<R> historyCopy(const V& item)
{
    auto rec = RadarRecords::DecodeFrom<R>::from(item);
    if (rec) {
        rec->end = rec->t;
        rec->why = QStringLiteral("命中");
    }
    return rec;
}

// The league and kick-off an archive item carries for its match.
template <class V> std::optional<Meta> archiveMeta(const V& item)
{
    Meta meta;
    if (const V k = item.member("kick"); k && !k.isNull()) {
        double d = 0;
        if (!k.getInt(meta.kickoff) && k.getNum(d))
            meta.kickoff = qint64(d);
    }
    const V l = item.member("league");
    if (!l || l.isNull())
        meta.league = QStringLiteral("其他");
    else if (!l.textForm(meta.league))
        return std::nullopt;
    return meta;
}

// What the worker hands to the UI thread: everything is built and allocated off the event loop,
// so the hand-over only moves and swaps.
template <class R> struct ArchiveRead {
    bool failed = false;    // the file could not be read
    qint64 sourceCount = 0; // every line of the file
    std::vector<R> records; // history copies, in file order
    std::vector<R> room;    // empty, with room for every record: the history takes it over
    std::vector<ArchiveLine> lines;
    OMap<QString, Meta> metas; // per match, the last line's
    bool rewritten = false;    // expired or broken lines left the file
    QString rewriteError;
};

// Decodes the bytes of a whole history file into out: every line dated at or after cutoff that
// reads as a record of R, with its text; sourceCount counts every line. Line ends "\n", "\r\n"
// and "\r"; a last line without an end counts.
template <class R> void decodeArchive(QByteArray bytes, qint64 cutoff, ArchiveRead<R>& out);

extern template void decodeArchive<DashHit>(QByteArray, qint64, ArchiveRead<DashHit>&);
extern template void decodeArchive<MisHit>(QByteArray, qint64, ArchiveRead<MisHit>&);
extern template void decodeArchive<EuRec>(QByteArray, qint64, ArchiveRead<EuRec>&);
extern template void decodeArchive<WaterRec>(QByteArray, qint64, ArchiveRead<WaterRec>&);
extern template void decodeArchive<LineRec>(QByteArray, qint64, ArchiveRead<LineRec>&);

} // namespace RadarArchive
