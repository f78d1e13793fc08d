#include "core/pc_info.h"

#include "platform/machine_info.h"

#include <QMutex>
#include <QThread>
#include <optional>

namespace {
QMutex keptLock;
std::optional<PcInfo> kept;
} // namespace

QString PcInfo::text() const
{
    QString s = QStringLiteral("本机 %1 核").arg(cores);
    if (memGb >= 1)
        s += QStringLiteral(" / %1 GB 内存").arg(memGb);
    return s;
}

bool PcInfo::slowAdvised() const { return cores <= 2 || (memGb >= 1 && memGb <= 3); }

QFuture<PcInfo> PcInfo::read()
{
    {
        QMutexLocker lock(&keptLock);
        if (kept)
            return QtFuture::makeReadyFuture(*kept);
    }
    return MachineInfo::memoryGb().then([](int gb) {
        PcInfo info;
        info.cores = QThread::idealThreadCount();
        info.memGb = gb;
        QMutexLocker lock(&keptLock);
        kept = info;
        return info;
    });
}
