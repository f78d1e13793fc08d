#pragma once
#include <QByteArray>
#include <QFuture>
#include <QString>
#include <QStringList>

// The computer's physical memory, measured the platform's way.
namespace MachineInfo {

// Physical memory in whole GB (rounded), 0 when it cannot be found. Never fails.
// Linux reads /proc/meminfo; Windows asks PowerShell, waiting at most 8 s.
QFuture<int> memoryGb();

// Runs program with args and gives its standard output, trimmed, read as an integer; 0 when the
// program fails to start, exits with an error, prints no integer or runs past timeoutMs (it is
// then killed). Needs the calling thread's event loop.
QFuture<int> commandInt(const QString& program, const QStringList& args, int timeoutMs);

// The integer that a command printed ("15\r\n" gives 15); 0 when it is not one.
int parseIntOutput(const QByteArray& out);

// Whole GB from the MemTotal line of /proc/meminfo text; 0 when it is missing.
int parseMeminfoGb(const QByteArray& meminfo);

} // namespace MachineInfo
