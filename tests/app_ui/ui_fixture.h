#pragma once
// Shared pieces of the main-window view tests: the stand-in server as a child process, a
// recording simulator; the pointer helpers come from support/ui_support.h.
#include "app/home_sim.h"
#include "core/session.h"
#include "core/ui/theme.h"
#include "platform/win_ctl.h"
#include "support/standin_process.h"
#include "support/test_support.h"
#include "support/ui_support.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QMouseEvent>
#include <QTest>
#include <QWidget>
#include <gtest/gtest.h>
#include <memory>

namespace uitest {

// The stand-in server of the view tests, started at once.
class Standin : public testsupport::StandinProcess {
public:
    // A small demo evening unless other switches are given.
    explicit Standin(const QStringList& args = {QStringLiteral("--demo"), QStringLiteral("--matches"),
                                                QStringLiteral("12"), QStringLiteral("--preroll"), QStringLiteral("1")})
    {
        start(args);
    }
    bool ok() const { return running(); }
    bool addNotice(const QString& text)
    {
        return control(QStringLiteral("/_ctl/event"), Json{{"kind", "notice"}, {"text", JsonUtil::toStd(text)}});
    }

    // A session logged in as the demo account.
    std::unique_ptr<Session> login(const QString& user = QStringLiteral("demo"),
                                   const QString& pass = QStringLiteral("demo1234"))
    {
        auto s = std::make_unique<Session>(address(), QStringLiteral("win-test0001"));
        bool done = false;
        std::optional<QString> err;
        s->login(user, pass, [&](std::optional<QString> e) {
            err = e;
            done = true;
        });
        testsupport::waitFor([&] { return done; }, 30000);
        if (!done || err)
            return nullptr;
        return s;
    }
};

// Records what the page asks of the simulator, in order.
class FakeSim : public HomeSim {
public:
    QStringList calls;
    std::function<void()> loadDone; // held until the test completes the load
    bool holdLoad = false;
    QString report;
    int ticks = 0;

    Json stateJson(qint64) const override { return Json::object(); }
    QString setPlansFromJson(const Json&) override { return {}; }
    Json check(const Json&) const override { return Json::object(); }
    void clearBets(const QString&) override {}
    int clearVoid(const QString&) override { return 0; }
    void flush() override { calls << QStringLiteral("flush"); }
    RelayResearch* researcher() override { return nullptr; }

    void load(std::function<void()> done) override
    {
        calls << QStringLiteral("load");
        if (holdLoad)
            loadDone = std::move(done);
        else
            done();
    }
    void catchUp(Session&, std::function<void(QString)> done) override
    {
        calls << QStringLiteral("catchUp");
        done(report);
    }
    void syncJc(Session&) override { calls << QStringLiteral("syncJc"); }
    void tick() override { ++ticks; }
    void reattachResearch(Session&) override { calls << QStringLiteral("reattach"); }
};

} // namespace uitest
