#pragma once
#include <QFuture>
#include <QString>

// The computer's processor count and memory, measured once per process.
struct PcInfo {
    int cores = 0; // logical processors
    int memGb = 0; // physical memory in whole GB, 0 when unknown

    // "本机 8 核 / 16 GB 内存"; the memory part only when it is known.
    QString text() const;
    // Slow computers get the lighter search: at most 2 processors, or 1 to 3 GB of memory.
    bool slowAdvised() const;

    // The kept measurement, or measures once and keeps it; never fails (memory 0 when unknown).
    // Calls made before the first answer each measure; the last answer is kept.
    static QFuture<PcInfo> read();
};
