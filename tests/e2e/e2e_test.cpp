// The whole chain on loopback: the stand-in server as its own process, the main window's root
// state with its relay, and a real radar-window process of the executable, fed through the relay.
#include "app/relay.h"
#include "app/root_state.h"
#include "core/json.h"
#include "core/prefs.h"
#include "core/store.h"
#include "platform/process.h"
#include "platform/win_ctl.h"
#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <csignal>
#include <gtest/gtest.h>

using testsupport::waitFor;

namespace {

const QString kProgram = QStringLiteral(GL_BINARY_DIR "/guanlan");
const QString kStandin = QStringLiteral(GL_BINARY_DIR "/tools/standin-server/standin-server");
const QString kPassword = QStringLiteral("e2e-pass-1");
const QString kMatch = QStringLiteral("03-07 北城联 v 南港");

// A scenario whose state holds markets of both radar cuts; the deltas come later, on demand.
Json scenario()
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

// The stand-in server as its own process, in script mode with its default accounts.
class Standin {
public:
    bool start(const QString& dir)
    {
        QFile f(dir + QStringLiteral("/scenario.json"));
        if (!f.open(QIODevice::WriteOnly) || f.write(JsonUtil::dumpBytes(scenario())) < 0)
            return false;
        f.close();
        // Its stdout is block-buffered into a pipe, so the port is chosen here and polled.
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        port = probe.serverPort();
        probe.close();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("STANDIN_DEMO_PASSWORD"), kPassword);
        proc.setProcessEnvironment(env);
        proc.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        proc.start(kStandin, {"--script", f.fileName(), "--port", QString::number(port), "--state", dir});
        if (!proc.waitForStarted())
            return false;
        // A sanitizer build takes a while to derive the accounts' keys.
        return waitFor([&] {
            if (proc.state() == QProcess::NotRunning)
                return true;
            QTcpSocket s;
            s.connectToHost(QHostAddress::LocalHost, quint16(port));
            return s.waitForConnected(200);
        }, 90000) && proc.state() == QProcess::Running;
    }
    ~Standin()
    {
        if (proc.state() != QProcess::NotRunning) {
            proc.kill();
            proc.waitForFinished();
        }
    }
    QString address() const { return QStringLiteral("127.0.0.1:%1").arg(port); }
    bool control(const QString& path, const Json& body)
    {
        QNetworkAccessManager nam;
        QNetworkRequest req(QUrl(QStringLiteral("http://") + address() + path));
        req.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
        QNetworkReply* r = nam.post(req, JsonUtil::dumpBytes(body));
        waitFor([&] { return r->isFinished(); }, 20000);
        const bool ok = r->isFinished() && r->error() == QNetworkReply::NoError;
        r->deleteLater();
        return ok;
    }
    QProcess proc;
    int port = 0;
};

// The lines of the radar window's feed trace.
std::vector<Json> traceLines(const QString& path)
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

bool hasRecord(const Json& line, const QString& key)
{
    for (const Json& r : line.value("records", Json::array()))
        if (r.is_string() && JsonUtil::toQ(r.get<std::string>()) == key)
            return true;
    return false;
}

// Gone, or left as a zombie that nobody has reaped yet.
bool ended(qint64 pid)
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

class EndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        if (!QFile::exists(kProgram) || !QFile::exists(kStandin))
            GTEST_SKIP() << "guanlan and standin-server must be built first";
        WinCtl::reset();
        WinCtl::setChannel(&channel);
        tracePath = dir.filePath(QStringLiteral("trace.jsonl"));
        // What the radar window inherits through the relay's child environment.
        qputenv("GUANLAN_FEED_TRACE", tracePath.toLocal8Bit());
        qputenv("QT_QPA_PLATFORM", "offscreen");
        qputenv("TMPDIR", dir.path().toLocal8Bit());
    }
    void TearDown() override
    {
        root.reset();
        // A window left behind by a failed run is ended here, by its own id.
        for (qint64 pid : children)
            if (!ended(pid))
                ::kill(pid_t(pid), SIGKILL);
        WinCtl::reset();
        qunsetenv("GUANLAN_FEED_TRACE");
        qunsetenv("TMPDIR");
    }

    QTemporaryDir dir;
    RecordingWinChannel channel;
    MemoryPrefs prefs;
    std::unique_ptr<RootState> root;
    std::vector<qint64> children;
    QString tracePath;
};

TEST_F(EndToEnd, RadarWindowGetsItsSnapshotAndDeltasThroughTheRelayAndQuitsWhenTold)
{
    Standin server;
    ASSERT_TRUE(server.start(dir.path())) << "the stand-in server did not start";

    RootState::Options o;
    o.prefs = &prefs;
    o.serverAddresses = {server.address()};
    o.themeKey = [] { return QStringLiteral("dark"); };
    root = std::make_unique<RootState>(o);
    root->init();
    Relay& relay = root->relay();
    ASSERT_GT(relay.port(), 0);
    relay.program = kProgram;
    relay.starter = [this](const QString& program, const QStringList& args, const QProcessEnvironment& env) {
        auto pid = Process::startDetached(program, args, env);
        if (pid)
            children.push_back(*pid);
        return pid;
    };

    bool loginDone = false;
    root->login(QStringLiteral("demo"), kPassword, false, [&] { loginDone = true; });
    ASSERT_TRUE(waitFor([&] { return loginDone; }, 30000));
    ASSERT_TRUE(root->loggedIn()) << root->error().toStdString();
    const QString ahKey = kMatch + QStringLiteral("|ah|皇冠");
    ASSERT_TRUE(waitFor([&] { return root->store().quotes.contains(ahKey); }, 30000));

    // The home page's radar button.
    std::optional<bool> opened;
    relay.openTool(QStringLiteral("mis"), [&](bool ok) { opened = ok; });
    ASSERT_TRUE(waitFor([&] { return opened.has_value(); }, 10000));
    ASSERT_TRUE(*opened);
    ASSERT_EQ(children.size(), 1u);
    const qint64 pid = children[0];

    // The key travels in the environment only.
    QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
    if (cmdline.open(QIODevice::ReadOnly))
        EXPECT_FALSE(cmdline.readAll().contains(relay.token()));

    // Its pings carry the key: the relay knows the window by its own process id.
    ASSERT_TRUE(waitFor([&] { return relay.pids.contains(QStringLiteral("mis")); }, 60000))
        << "the radar window never pinged the relay";
    EXPECT_EQ(relay.pids.at(QStringLiteral("mis")), pid);

    // Its snapshot: the main store cut to the mis markets.
    auto snapshotLine = [&]() -> std::optional<Json> {
        for (const Json& l : traceLines(tracePath))
            if (l.value("type", "") == "snapshot" && !l.value("records", Json::array()).empty())
                return l;
        return std::nullopt;
    };
    ASSERT_TRUE(waitFor([&] { return snapshotLine().has_value(); }, 60000)) << "no snapshot reached the radar window";
    const Json snap = *snapshotLine();
    EXPECT_TRUE(hasRecord(snap, ahKey));
    EXPECT_TRUE(hasRecord(snap, kMatch + QStringLiteral("|ou|马会")));
    EXPECT_TRUE(hasRecord(snap, kMatch + QStringLiteral("|meta|main")));
    EXPECT_FALSE(hasRecord(snap, kMatch + QStringLiteral("|1x2|皇冠")));
    EXPECT_EQ(snap.value("seq", 0), root->store().seq);

    // New prices at the server reach the window through the main feed and the relay.
    const std::string m = JsonUtil::toStd(kMatch);
    Json publish = Json::object();
    publish["records"] = Json::array({
        Json{{"m", m}, {"mk", "ah"}, {"b", "皇冠"}, {"l", -0.5}, {"p", {2.02, 1.88}}},
        Json{{"m", m}, {"mk", "1x2"}, {"b", "皇冠"}, {"l", 0}, {"p", {2.20, 3.25, 3.20}}},
    });
    ASSERT_TRUE(server.control(QStringLiteral("/_ctl/publish"), publish));
    auto deltasLine = [&]() -> std::optional<Json> {
        for (const Json& l : traceLines(tracePath))
            if (l.value("type", "") == "deltas" && hasRecord(l, ahKey))
                return l;
        return std::nullopt;
    };
    ASSERT_TRUE(waitFor([&] { return deltasLine().has_value(); }, 30000)) << "no deltas reached the radar window";
    const Json d = *deltasLine();
    EXPECT_FALSE(hasRecord(d, kMatch + QStringLiteral("|1x2|皇冠")));
    EXPECT_GT(d.value("seq", 0), snap.value("seq", 0));
    EXPECT_TRUE(ended(pid) == false);

    // The server ends the login: the main window logs out and tells its windows to quit.
    ASSERT_TRUE(server.control(QStringLiteral("/_ctl/event"), Json{{"kind", "kick"}, {"login", "demo"}}));
    ASSERT_TRUE(waitFor([&] { return !root->loggedIn(); }, 30000)) << "the kick did not end the login";
    ASSERT_TRUE(waitFor([&] { return ended(pid); }, 30000)) << "the radar window did not quit";
    EXPECT_FALSE(relay.isOpen(QStringLiteral("mis")));
}

} // namespace
