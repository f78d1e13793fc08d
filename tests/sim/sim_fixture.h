/*
 * Gives the simulator suites file helpers, ready-made bet records and a test base that runs a
 * SimEngine over a temporary folder with the clock held at kT0. betJson makes a record, a test
 * changes the fields it cares about, and betOf turns the result into an immutable Bet. In
 * EngineTest the folder override is set right after an engine is built and before loadNow, so
 * loading works on dir. To check what was stored, a test calls waitSaved, then restart, then
 * loadNow.
 */
#pragma once
// Shared pieces of the simulator suites: an engine over a temporary data folder and a fixed clock.
#include "core/clock.h"
#include "core/store.h"
#include "sim/engine.h"
#include "support/store_fixture.h"

#include "support/sim_engine_probe.h"
#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace simtest {

inline constexpr qint64 kT0 = 1767000000000; // 2025-12-29, a fixed "now"

// A file that cannot be opened reads as empty bytes, the same as an empty file.
inline QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// ASSERT_TRUE returns from this function only, so the caller carries on after a failed open.
inline void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// A bet record as a JSON object; fields may be overridden by the caller.
inline Json betJson(qint64 id, const char* plan = "A", const char* status = "pending")
{
    Json j = Json::object();
    j["id"] = id;
    j["plan"] = plan;
    j["m"] = "12-28 甲队 v 乙队";
    j["league"] = "英超";
    j["mk"] = "ah";
    j["book"] = "皇冠";
    j["sk"] = "home";
    j["sl"] = "主队";
    j["line"] = -0.5;
    j["price"] = 1.9;
    j["stake"] = 1000.0;
    j["ts"] = kT0 - 3600000;
    // kT0 counts milliseconds, while kick is in seconds.
    j["kick"] = (kT0 - 7200000) / 1000;
    j["minute"] = 30;
    j["h"] = 0;
    j["a"] = 0;
    j["snap"] = Json::parse(
        R"({"ind":{"price":0.9},"books":{},"strongHome":true,"plan":"A","planCfg":{"mode":"live"},"reverse":false,"weekday":1,"kickHour":20})");
    j["status"] = status;
    j["result"] = "";
    j["profit"] = 0.0;
    j["fh"] = -1;
    j["fa"] = -1;
    return j;
}

inline BetRef betOf(const Json& j) { return std::make_shared<const Bet>(Bet::fromJson(j)); }

class EngineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        Clock::setFixed(kT0);
        engine = std::make_unique<SimEngine>(store);
        SimEngineProbe(*engine).folderOverride() = dir.path();
    }
    void TearDown() override
    {
        // The engine goes first because it was built on the store whose lists are emptied next.
        engine.reset();
        StoreFixture(store).serverBooks.clear();
        StoreFixture(store).bookNames.clear();
        Clock::reset();
    }
    QString path(const QString& name) const { return dir.filePath(name); }
    void loadNow()
    {
        bool done = false;
        engine->load([&] { done = true; });
        ASSERT_TRUE(testsupport::waitFor([&] { return done; }));
    }
    // A fresh engine over the same folder.
    void restart()
    {
        // The new engine is built before the old one is destroyed. It needs its own folder
        // override, and holds no loaded data until loadNow.
        engine = std::make_unique<SimEngine>(store);
        SimEngineProbe(*engine).folderOverride() = dir.path();
    }
    // Passes at once when no save is under way.
    void waitSaved()
    {
        ASSERT_TRUE(testsupport::waitFor([&] { return !SimEngineProbe(*engine).saving(); }, 10000));
    }

    QTemporaryDir dir;
    Store store;
    std::unique_ptr<SimEngine> engine;
};

} // namespace simtest
