// The relay's research paths over the main window's working engine, with and without its
// research assistant.
#include "relay_fixture.h"

#include "ai/researcher.h"
#include "app/sim_home.h"
#include "sim/engine.h"
#include "support/sim_engine_probe.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace relaytest;

namespace {

const QByteArray kNone = R"({"enabled":false,"keyOk":false,"sum":{},"rules":[],"status":"研究员没有运行"})";

class RelayResearchPaths : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(tmp.isValid());
        relay = std::make_unique<Relay>(store, &radar);
        relay->start();
        ASSERT_GT(relay->port(), 0);
        port = quint16(relay->port());
    }
    void TearDown() override
    {
        relay.reset();
        home.reset();
        SimEngine::setResearchFactory({});
        Clock::reset();
    }
    void makeHome()
    {
        home = std::make_unique<SimHome>(store);
        SimEngineProbe(home->engine()).folderOverride() = tmp.path();
        bool loaded = false;
        home->load([&] { loaded = true; });
        ASSERT_TRUE(testsupport::waitFor([&] { return loaded; }));
        relay->setSim(home.get());
    }
    Answer send(const QByteArray& method, const QByteArray& target, const QByteArray& body = {})
    {
        Http h;
        h.method = method;
        h.target = target;
        h.body = body;
        h.key = relay->token();
        return sendRaw(port, build(h, port));
    }

    QTemporaryDir tmp;
    Store store;
    FakeRadar radar;
    std::unique_ptr<Relay> relay;
    std::unique_ptr<SimHome> home;
    quint16 port = 0;
};

TEST_F(RelayResearchPaths, WithoutAnAssistant)
{
    makeHome();
    EXPECT_EQ(send("GET", "/ai/state").body, kNone);
    EXPECT_EQ(send("POST", "/ai/cmd", R"({"cmd":"enable"})").body, "ok");
}

TEST_F(RelayResearchPaths, StateAndCommandsReachTheAssistant)
{
    SimEngine::setResearchFactory([](SimEngine& e, const QString& dir) -> std::unique_ptr<SimResearch> {
        return std::make_unique<Researcher>(e, dir);
    });
    makeHome();
    ASSERT_TRUE(home->engine().researcher());
    const Json s = *JsonUtil::parse(send("GET", "/ai/state").body);
    ASSERT_EQ(s.size(), 24u);
    EXPECT_EQ(s.begin().key(), "enabled");
    EXPECT_EQ(s["path"], QDir(tmp.path()).filePath("ai").toStdString());
    EXPECT_EQ(s["cpu"], 30);

    EXPECT_EQ(send("POST", "/ai/cmd", R"({"cmd":"cfg","cpu":3})").body, "");
    EXPECT_EQ((*JsonUtil::parse(send("GET", "/ai/state").body))["cpu"], 5);
    // Any method carries a command; a body that is not an object does nothing.
    EXPECT_EQ(send("GET", "/ai/cmd", R"({"cmd":"make","id":"x"})").body, "这条策略已经不在了，请刷新");
    EXPECT_EQ(send("POST", "/ai/cmd", "[1]").body, "ok");
}

} // namespace
