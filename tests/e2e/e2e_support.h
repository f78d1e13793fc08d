#pragma once
// Shared pieces of the end-to-end suites: the stand-in server's scenario, the radar window's feed
// trace, and what /proc tells about processes that are not our children.
#include "core/json.h"
#include "platform/process.h"
#include "support/standin_process.h"
#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <optional>
#include <vector>

namespace e2e {

inline const QString kProgram = QStringLiteral(GL_BINARY_DIR "/guanlan");
inline const QString kMatch = QStringLiteral("03-07 北城联 v 南港");

// A scenario whose state holds markets of both radar cuts; the deltas come later, on demand.
inline Json scenario()
{
    const std::string m = JsonUtil::toStd(kMatch);
    Json s = Json::object();
    s["start"] = "listen";
    s["seq"] = 100;
    s["books"] = Json::parse(R"([{"b":"皇冠","n":"皇冠"},{"b":"马会","n":"香港马会"}])");
    s["snapshot"] = Json::array({
        Json{{"m", m}, {"mk", "meta"}, {"b", "main"}, {"l", 1709816400}, {"p", {1}}, {"i", "英格兰超级联赛"}},
        Json{{"m", m}, {"mk", "ah"}, {"b", "皇冠"}, {"l", -0.25}, {"p", {1.92, 1.98}}},
        Json{{"m", m}, {"mk", "ou"}, {"b", "马会"}, {"l", 2.5}, {"p", {1.90, 1.96}}},
        Json{{"m", m}, {"mk", "1x2"}, {"b", "皇冠"}, {"l", 0}, {"p", {2.10, 3.30, 3.40}}},
    });
    s["steps"] = Json::array();
    return s;
}

// The stand-in server as its own process, replaying the scenario with its default accounts,
// whose demo password is `password`.
inline bool startScenario(testsupport::StandinProcess& server, const QString& password)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("STANDIN_DEMO_PASSWORD"), password);
    return server.startScript(scenario(), {}, env);
}

// New prices for the scenario's match, one of each radar cut.
inline Json newPrices()
{
    const std::string m = JsonUtil::toStd(kMatch);
    Json publish = Json::object();
    publish["records"] = Json::array({
        Json{{"m", m}, {"mk", "ah"}, {"b", "皇冠"}, {"l", -0.5}, {"p", {2.02, 1.88}}},
        Json{{"m", m}, {"mk", "1x2"}, {"b", "皇冠"}, {"l", 0}, {"p", {2.20, 3.25, 3.20}}},
    });
    return publish;
}

// The lines of the radar window's feed trace.
inline std::vector<Json> traceLines(const QString& path)
{
    std::vector<Json> out;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return out;
    for (const QByteArray& l : f.readAll().split('\n'))
        if (auto j = JsonUtil::parse(l))
            out.push_back(*j);
    return out;
}

inline bool hasRecord(const Json& line, const QString& key)
{
    for (const Json& r : line.value("records", Json::array()))
        if (r.is_string() && JsonUtil::toQ(r.get<std::string>()) == key)
            return true;
    return false;
}

// The first trace line of that message type that holds a record (key empty: any record).
inline std::optional<Json> traceLine(const QString& path, const char* type, const QString& key = {})
{
    for (const Json& l : traceLines(path)) {
        if (l.value("type", "") != type)
            continue;
        if (key.isEmpty() ? !l.value("records", Json::array()).empty() : hasRecord(l, key))
            return l;
    }
    return std::nullopt;
}

// Gone, or left as a zombie that nobody has reaped yet.
inline bool ended(qint64 pid)
{
    if (Process::alive(pid) == false)
        return true;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray s = stat.readAll();
    const qsizetype close = s.lastIndexOf(')');
    return close > 0 && (s.mid(close + 2, 1) == "Z" || s.mid(close + 2, 1) == "X");
}

// A /proc file of a process: its NUL-separated command line or environment.
inline QByteArray procFile(qint64 pid, const char* name)
{
    QFile f(QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1String(name)));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The processes whose command line holds every one of these arguments.
inline std::vector<qint64> processesWith(const QList<QByteArray>& args)
{
    std::vector<qint64> out;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool ok = false;
        const qint64 pid = entry.toLongLong(&ok);
        if (!ok || ended(pid))
            continue;
        const QList<QByteArray> have = procFile(pid, "cmdline").split('\0');
        bool all = true;
        for (const QByteArray& a : args)
            all = all && have.contains(a);
        if (all)
            out.push_back(pid);
    }
    return out;
}

} // namespace e2e
