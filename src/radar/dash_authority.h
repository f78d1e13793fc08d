#pragma once
// The main window's authority over dash hits: the guard and its file, the revision and generation
// of the dash state, the state answer for the dash window, and the dash window's mirror of it.
#include "core/json.h"
#include "radar/dash_guard.h"

#include <QByteArray>
#include <QFuture>
#include <QString>

class RadarHub;

class DashAuthority {
public:
    // The hub whose dash hits, history, archive and relay the authority works on.
    explicit DashAuthority(RadarHub& hub) : hub_(hub) {}

    static QString file();

    // False after the guard could not be read or kept: no new dash hits until a clear.
    bool ok() const { return ok_; }
    const DashGuard& guard() const { return dashGuard_; }
    // The scan counts its hits into the guard and takes them back when the save fails.
    DashGuard& guard() { return dashGuard_; }
    // The count of dash histories: moves on when the history restarts or loses records.
    qint64 generation() const { return generation_; }
    // Moves on with every change of the dash state a mirror must fetch.
    qint64 revision() const { return revision_; }
    void touch() { ++revision_; }
    // The dash history lost its oldest records: the mirrors read it anew.
    void historyPruned()
    {
        ++generation_;
        ++revision_;
    }

    // ---- the main window ----
    QFuture<void> load();
    bool save(const DashGuard& guard);
    // Empties the dash history, then restarts the generation and the guard.
    void clear();
    // The state answer for a mirror that holds generation gen, count history records and rev.
    QByteArray stateText(qint64 gen, qint64 count, qint64 rev) const;

    // ---- the dash window ----
    QFuture<void> sync();
    // Validates a whole dash state answer, then applies it; false (nothing applied) when malformed.
    bool apply(const QByteArray& body);

private:
    friend struct RadarHubProbe;

    RadarHub& hub_;
    bool ok_ = true;
    DashGuard dashGuard_;
    // The guard file's text kept between saves, and the file as this process last wrote it.
    DashGuardText text_;
    struct {
        QByteArray bytes;
        qint64 size = -1;
        qint64 modified = 0; // ms since the epoch
    } saved_;
    bool syncing_ = false;
    qint64 generation_ = 0;
    qint64 revision_ = 0;
    qint64 remoteRevision_ = -1;
    qint64 remoteGeneration_ = -1;
};
