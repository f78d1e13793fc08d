#pragma once
#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <optional>

// What one start of the executable is: the main window, a radar window or a radar settings window,
// as the command line selects it. Pure: reads nothing but the arguments.
struct ProcessMode {
    enum class Kind { Main, Radar, Settings };

    Kind kind = Kind::Main;
    QString type;                    // radar type (radar window) or edited type (settings window)
    int relayPort = 0;               // 0 when the value does not parse
    std::optional<qint64> parentPid; // radar window only
    bool trustRoots = true;          // every process except a child window talks to the server

    // Parses the arguments without the program name. (The timing log's label and start-delay
    // marks come from the same arguments through Perf.)
    static ProcessMode parse(const QStringList& args);
};

// Switch prefixes of the child-window command lines.
namespace Switch {
inline constexpr const char* kRadar = "--radar=";
inline constexpr const char* kSettings = "--settings=";
inline constexpr const char* kRelay = "--relay=";
inline constexpr const char* kParentPid = "--parent-pid=";
inline constexpr const char* kT0 = "--t0=";
} // namespace Switch
