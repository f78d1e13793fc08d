// The odds-history, team-history and match-statistics dialogs against the stand-in server, run
// as its own process in script mode: the requests as they leave the dialogs, the answers the
// server gives for them as the dialogs draw them, and the error texts when the server fails.
#include "board/board_fetch.h"
#include "board/ui/history_dialog.h"
#include "board/ui/team_history_dialog.h"
#include "core/session.h"
#include "core/store.h"

#include "support/standin_process.h"
#include "support/test_support.h"

#include <QComboBox>
#include <QDateTime>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>

using testsupport::waitFor;

namespace {

// Team names with "&", "+", "/" and blanks: any of them sent unencoded names another match.
const QString kOddsMatch = QStringLiteral("03-07 R&D+1 联 v 南港/B 队");
// The expected encoding is spelled out by hand, so it does not depend on the encoder under test: a
// blank becomes "+", "&" becomes %26, "+" becomes %2B, "/" becomes %2F, and the Chinese characters
// become their percent-encoded UTF-8 bytes. "R&D+1" thus gives "R%26D%2B1".
const QString kOddsMatchQ = QStringLiteral("03-07+R%26D%2B1+%E8%81%94+v+%E5%8D%97%E6%B8%AF%2FB+%E9%98%9F");
// Clubs of the stand-in's archive.
const QString kClubMatch = QStringLiteral("03-07 北城联 v 南港");
const QString kClubMatchQ = QStringLiteral("03-07+%E5%8C%97%E5%9F%8E%E8%81%94+v+%E5%8D%97%E6%B8%AF");
const QString kPassword = QStringLiteral("dialogs-test-pw");
constexpr qint64 kMin = 60'000;
// Upper limit for a single wait, in milliseconds. Waits end as soon as their condition holds, so a
// large value only slows down failing runs.
constexpr int kWaitMs = 20'000;

// The session as the dialogs' fetcher, noting every request as the dialog made it.
class RecordingFetch : public BoardFetch {
public:
    struct Req {
        QString path;
        int seconds;
    };
    explicit RecordingFetch(Session& s) : inner_(s) {}
    void getJson(const QString& path, int seconds, Done done, QObject* guard) override
    {
        // The request is noted before it is passed on, so it counts even when no answer ever
        // comes.
        reqs.push_back({path, seconds});
        inner_.getJson(
            path, seconds,
            [this, done](std::optional<Json> a) {
                // Failed requests count too, since they arrive here as an empty optional. The
                // count rises before done runs, so a follow-up request made inside done comes
                // after it. The callback holds a bare this: the recorder must outlive every answer
                // still to be delivered, which the fixture's shared pointer ensures for dialogs
                // local to a test.
                ++answered;
                done(std::move(a));
            },
            guard);
    }
    std::vector<Req> reqs;
    int answered = 0;

private:
    SessionFetch inner_;
};

std::vector<QString> pathsOf(const RecordingFetch& f)
{
    std::vector<QString> out;
    for (const auto& r : f.reqs)
        out.push_back(r.path);
    return out;
}

Json point(const QString& book, const char* mk, double line, std::vector<double> p, qint64 t)
{
    // Prices go in with the stake included and the dialog draws them without it: 1.88 here is
    // "0.88" in the table. The time is in milliseconds since the epoch.
    return Json{
        {"m", kOddsMatch.toStdString()}, {"mk", mk}, {"b", book.toStdString()}, {"l", line}, {"p", p}, {"t", t}};
}

// One stand-in and one logged-in session for the whole suite; each test turns off the switches it set.
class DialogsStandin : public ::testing::Test {
protected:
    // A step that fails stores its reason in startError and returns, possibly with session still
    // null. SetUp asserts that the text is empty, so each test then stops with the reason before
    // it touches the session.
    static void SetUpTestSuite()
    {
        // Taken once, before the server starts. The points are set back from it and the expected
        // time stamps are computed from it, so both agree. All points lie within the six hours the
        // dialog first asks for (the oldest is 300 minutes old), while only those 30 and 10
        // minutes old fall within the last hour.
        t0 = QDateTime::currentMSecsSinceEpoch();
        const Json snapshot = Json::array({
            point(QStringLiteral("皇冠"), "ah", -0.25, {1.90, 1.98}, t0 - 300 * kMin),
            point(QStringLiteral("皇冠"), "ah", -0.25, {1.95, 1.93}, t0 - 120 * kMin),
            point(QStringLiteral("皇冠"), "ah", -0.5, {1.88, 2.02}, t0 - 30 * kMin),
            point(QStringLiteral("马会"), "ah", -0.25, {1.92, 1.96}, t0 - 180 * kMin),
            point(QStringLiteral("马会"), "ah", -0.25, {1.92, 1.99}, t0 - 10 * kMin),
            point(QStringLiteral("皇冠"), "ou", 2.5, {1.90, 1.90}, t0 - 60 * kMin),
            // The score log: kick-off, then 1-0 with an away red card.
            Json{{"m", kOddsMatch.toStdString()},
                 {"mk", "score"},
                 {"b", "titan"},
                 {"p", {0, 0, 1, 0, 0}},
                 {"t", t0 - 240 * kMin}},
            Json{{"m", kOddsMatch.toStdString()},
                 {"mk", "score"},
                 {"b", "titan"},
                 {"p", {1, 0, 1, 0, 1}},
                 {"t", t0 - 60 * kMin}},
        });
        const Json scenario{{"start", "listen"}, {"fresh", false}, {"snapshot", snapshot}, {"steps", Json::array()}};
        server = new testsupport::StandinProcess;
        // The child gets a copy of this process's environment with the password added, so it still
        // finds whatever it needs to run. The login below must use the same password.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("STANDIN_DEMO_PASSWORD"), kPassword);
        if (!server->startScript(scenario, {}, env)) {
            startError = server->error();
            return;
        }
        session = new Session(server->address());
        bool done = false;
        std::optional<QString> loginError;
        session->login(QStringLiteral("demo"), kPassword, [&](std::optional<QString> e) {
            loginError = e;
            done = true;
        });
        // On a time-out loginError is still empty, so value_or supplies the word "time-out";
        // otherwise the text is the one the login gave.
        if (!waitFor([&] { return done; }, kWaitMs) || loginError) {
            startError = QStringLiteral("login failed: ") + loginError.value_or(QStringLiteral("time-out"));
            return;
        }
        // The server fills a club's statistics over a while from its first request: make that
        // short and start it for both clubs, so that the dialogs get them whole, without polling.
        if (!server->setSwitch(QStringLiteral("techs.fillSeconds"), 0.05)) {
            startError = QStringLiteral("cannot set techs.fillSeconds");
            return;
        }
        // Both clubs' fills done: the dialogs never see a partial statistics answer.
        for (const char* side : {"h", "a"}) {
            const QString path =
                QStringLiteral("/api/team/techs?m=%1&side=%2&n=30").arg(kClubMatchQ, QLatin1String(side));
            // Each round asks the server directly. The first request starts the fill and the later
            // ones watch it; an answer without a "filling" field counts as unfinished, so an odd
            // answer ends in the time-out and not in a false success.
            const bool filled = waitFor(
                [&] {
                    const auto j = server->request("GET", path, {}, session->token).json();
                    return j && j->is_object() && !j->value("filling", true);
                },
                kWaitMs);
            if (!filled) {
                startError = QStringLiteral("the statistics of side %1 were still filling").arg(QLatin1String(side));
                return;
            }
        }
    }

    static void TearDownTestSuite()
    {
        // The session goes first, while the server it talks to is still running.
        delete session;
        session = nullptr;
        delete server;
        server = nullptr;
    }

    void SetUp() override
    {
        // A fatal failure here makes GoogleTest skip the test body. The recorder is new for each
        // test, so its request list and answer count start from zero although the session is
        // shared.
        ASSERT_TRUE(startError.isEmpty()) << startError.toStdString();
        fetch = std::make_shared<RecordingFetch>(*session);
    }

    void TearDown() override
    {
        // Runs after a failed assertion in the body too, so no failure switch leaks into the next
        // test. After a failed SetUp the list is empty and the server pointer is not used. A
        // switch the test has already turned off is simply turned off again.
        for (const QString& s : switched)
            EXPECT_TRUE(server->setSwitch(s, false)) << s.toStdString();
    }

    void turnOn(const QString& name)
    {
        // A fatal assertion leaves only this helper, not the calling test. The name is added after
        // the switch has worked, so TearDown resets just what was really turned on.
        ASSERT_TRUE(server->setSwitch(name, true)) << name.toStdString();
        switched << name;
    }

    // The server's own answer to a request, fetched beside the dialog.
    Json raw(const QString& pathAndQuery)
    {
        // Goes past the recorder, so these requests do not show up in reqs or answered. A bad
        // status or an unreadable body gives an empty object, which callers can still query with
        // contains() and value().
        const auto a = server->request("GET", pathAndQuery, {}, session->token);
        EXPECT_EQ(a.status, 200) << pathAndQuery.toStdString();
        return a.status == 200 ? a.json().value_or(Json::object()) : Json::object();
    }

    static QString stamp(qint64 ms)
    {
        // Formats in local time, as the expected table cells need.
        return QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("MM-dd HH:mm:ss"));
    }

    // The static members last for the whole suite; the ones below them are made anew for each
    // test, because GoogleTest builds a fresh fixture object every time.
    static inline qint64 t0 = 0;
    static inline testsupport::StandinProcess* server = nullptr;
    static inline Session* session = nullptr;
    static inline QString startError;

    std::shared_ptr<RecordingFetch> fetch;
    QStringList switched;
    Store store;
};

QString historyPath(const QString& market, int hours)
{
    // Paths are compared as whole strings, so the order of the parameters is part of what is
    // checked.
    return QStringLiteral("/api/history?match=") + kOddsMatchQ + QStringLiteral("&market=") + market
        + QStringLiteral("&hours=") + QString::number(hours);
}

// ---------------------------------------------------------------- odds history

TEST_F(DialogsStandin, HistoryAsksForTheMarketThenTheScoreLogAndDrawsTheClickedBookmaker)
{
    HistoryDialog d(fetch, &store, kOddsMatch, QStringLiteral("ah"), QStringLiteral("皇冠"));
    d.show();
    // The wait relies on loading() being true by the time show() returns; otherwise it could end
    // before any request has left.
    ASSERT_TRUE(waitFor([&] { return !d.state()->loading(); }, kWaitMs));

    ASSERT_EQ(fetch->reqs.size(), 2u);
    EXPECT_EQ(fetch->reqs[0].path, historyPath(QStringLiteral("ah"), 6));
    EXPECT_EQ(fetch->reqs[1].path, historyPath(QStringLiteral("scorelog"), 6));
    EXPECT_EQ(fetch->reqs[0].seconds, 20);
    EXPECT_EQ(fetch->reqs[1].seconds, 20);

    // The clicked bookmaker's points of this market only, newest first, with the score and red
    // cards of their time; the price columns are named after the teams.
    EXPECT_TRUE(d.errorLabel()->isHidden());
    EXPECT_EQ(d.tableHeader(),
              (QStringList{QStringLiteral("盘口"), QStringLiteral("R&D+1 联"), QStringLiteral("南港/B 队"),
                           QStringLiteral("比分"), QStringLiteral("红牌"), QStringLiteral("更新时间")}));
    // The score comes from the latest log entry not newer than the point. The point 30 minutes old
    // gets the entry from 60 minutes ago, 1-0 with red cards 0-1; the one 120 minutes old gets the
    // kick-off entry, 0-0, and no red cards leave that cell empty. The point 300 minutes old is
    // older than the first entry, 240 minutes back, so both cells are empty. The arrow marks the
    // line's move from -0.25 to -0.5.
    const std::vector<QStringList> want{
        {QStringLiteral("-0.5 ▲"), QStringLiteral("0.88"), QStringLiteral("1.02"), QStringLiteral("1-0"),
         QStringLiteral("0-1"), stamp(t0 - 30 * kMin)},
        {QStringLiteral("-0/0.5"), QStringLiteral("0.95"), QStringLiteral("0.93"), QStringLiteral("0-0"), QString(),
         stamp(t0 - 120 * kMin)},
        {QStringLiteral("-0/0.5"), QStringLiteral("0.90"), QStringLiteral("0.98"), QString(), QString(),
         stamp(t0 - 300 * kMin)},
    };
    EXPECT_EQ(d.tableTexts(), want);
    EXPECT_EQ(d.footerText(), HistoryState::countText(3));
    // Both bookmakers of the answer are offered; the chart follows the clicked one.
    EXPECT_EQ(d.state()->bookCodes(), (QStringList{QStringLiteral("皇冠"), QStringLiteral("马会")}));
    EXPECT_EQ(d.bookBox()->currentText(), QStringLiteral("皇冠"));
    EXPECT_EQ(d.chart()->scene().n, 3);
}

TEST_F(DialogsStandin, HistorySpanChoiceAsksAgainWithItsHours)
{
    HistoryDialog d(fetch, &store, kOddsMatch, QStringLiteral("ah"), QString());
    d.show();
    ASSERT_TRUE(waitFor([&] { return !d.state()->loading(); }, kWaitMs));
    // Without a chosen bookmaker the table holds the points of both, three and two; the "ou" point
    // belongs to another market and is left out.
    ASSERT_EQ(d.tableTexts().size(), 5u);

    const int oneHour = d.hoursBox()->findData(1);
    ASSERT_GE(oneHour, 0);
    d.hoursBox()->setCurrentIndex(oneHour);
    // In Qt, setCurrentIndex does not emit activated(), which is kept for a choice by the user, so
    // the test emits it itself.
    emit d.hoursBox()->activated(oneHour);
    // Both conditions are needed: loading() alone could still be false from the first load, and
    // the request count alone would not wait for the answers.
    ASSERT_TRUE(waitFor([&] { return fetch->reqs.size() == 4 && !d.state()->loading(); }, kWaitMs));
    EXPECT_EQ(pathsOf(*fetch),
              (std::vector<QString>{historyPath(QStringLiteral("ah"), 6), historyPath(QStringLiteral("scorelog"), 6),
                                    historyPath(QStringLiteral("ah"), 1), historyPath(QStringLiteral("scorelog"), 1)}));
    // The server kept to the last hour: two changes, and no score point in that hour.
    const std::vector<QStringList> want{
        {QStringLiteral("马会"), QStringLiteral("-0/0.5"), QStringLiteral("0.92"), QStringLiteral("0.99"), QString(),
         QString(), stamp(t0 - 10 * kMin)},
        {QStringLiteral("皇冠"), QStringLiteral("-0.5"), QStringLiteral("0.88"), QStringLiteral("1.02"), QString(),
         QString(), stamp(t0 - 30 * kMin)},
    };
    EXPECT_EQ(d.tableTexts(), want);
    EXPECT_EQ(d.hintLabel()->text(), QStringLiteral("下面的走势图显示：皇冠（选一家公司可换）"));
}

TEST_F(DialogsStandin, HistoryFailureShowsTheErrorAndKeepsTheLastTable)
{
    HistoryDialog d(fetch, &store, kOddsMatch, QStringLiteral("ah"), QStringLiteral("皇冠"));
    d.show();
    ASSERT_TRUE(waitFor([&] { return !d.state()->loading(); }, kWaitMs));
    const auto shown = d.tableTexts();
    ASSERT_EQ(shown.size(), 3u);

    turnOn(QStringLiteral("history.fail"));
    d.refreshButton()->click();
    // Each load makes two requests, and a failed one is answered as well, so the second load is
    // complete at four and the third at six.
    ASSERT_TRUE(waitFor([&] { return fetch->answered == 4 && !d.state()->loading(); }, kWaitMs));
    EXPECT_FALSE(d.errorLabel()->isHidden());
    EXPECT_EQ(d.errorLabel()->text(), QStringLiteral("加载失败"));
    EXPECT_EQ(d.tableTexts(), shown);
    EXPECT_FALSE(d.spinnerShown());

    // A good load with a failing score log clears the error and leaves the score cells empty.
    ASSERT_TRUE(server->setSwitch(QStringLiteral("history.fail"), false));
    turnOn(QStringLiteral("history.scoreFail"));
    d.refreshButton()->click();
    ASSERT_TRUE(waitFor([&] { return fetch->answered == 6 && !d.state()->loading(); }, kWaitMs));
    EXPECT_TRUE(d.errorLabel()->isHidden());
    const auto rows = d.tableTexts();
    // Stops the test before the cells are indexed; columns 3 and 4 are the score and the red
    // cards.
    ASSERT_EQ(rows.size(), 3u);
    for (const QStringList& r : rows) {
        EXPECT_TRUE(r[3].isEmpty()) << r.join(u'|').toStdString();
        EXPECT_TRUE(r[4].isEmpty()) << r.join(u'|').toStdString();
    }
}

// ---------------------------------------------------------------- team history

QString formPath(const QString& side)
{
    return QStringLiteral("/api/team/form?m=") + kClubMatchQ + QStringLiteral("&side=") + side;
}
QString techsPath(const QString& side)
{
    // The same count of 30 as in the suite's set-up, so the dialog asks for exactly the statistics
    // that were filled there.
    return QStringLiteral("/api/team/techs?m=") + kClubMatchQ + QStringLiteral("&side=") + side
        + QStringLiteral("&n=30");
}

TEST_F(DialogsStandin, TeamHistoryAsksForTheClubsGamesAndStatisticsAndDrawsThem)
{
    const Json form = raw(formPath(QStringLiteral("h")));
    const Json techs = raw(techsPath(QStringLiteral("h")));
    // More than 20 games are needed for the row check below to show that the table is cut at 20.
    ASSERT_TRUE(form.contains("games") && form["games"].size() > 20) << form.dump();
    ASSERT_FALSE(techs.value("filling", true));

    TeamHistoryDialog d(fetch, kClubMatch, QStringLiteral("h"), QStringLiteral("北城联"));
    d.show();
    // The games and the statistics are two answers. As the statistics are already complete, the
    // dialog has no reason to poll and the request count stays at two.
    ASSERT_TRUE(waitFor([&] { return fetch->answered == 2; }, kWaitMs));
    ASSERT_EQ(fetch->reqs.size(), 2u);
    EXPECT_EQ(fetch->reqs[0].path, formPath(QStringLiteral("h")));
    EXPECT_EQ(fetch->reqs[0].seconds, 65);
    EXPECT_EQ(fetch->reqs[1].path, techsPath(QStringLiteral("h")));
    EXPECT_EQ(fetch->reqs[1].seconds, 20);

    const TeamHistoryState& st = *d.state();
    EXPECT_TRUE(st.error().isEmpty());
    EXPECT_TRUE(d.errorLabel()->isHidden());
    EXPECT_EQ(st.team(), form["team"].get<int>());
    EXPECT_EQ(st.games().size(), form["games"].size());
    EXPECT_FALSE(st.polling());

    // The first 20 games, each row from the answer; shots are the club's side of the statistics.
    const auto rows = d.tableTexts();
    ASSERT_EQ(rows.size(), 20u);
    for (size_t i = 0; i < rows.size(); ++i) {
        const Json& g = form["games"][i];
        SCOPED_TRACE(g.dump());
        const QString date = QString::fromStdString(g["d"].get<std::string>());
        // A date of eight or more characters loses its first three, so "25-03-07" is drawn as
        // "03-07"; a shorter one is drawn whole.
        EXPECT_EQ(rows[i][0], date.size() >= 8 ? date.mid(3) : date);
        EXPECT_EQ(rows[i][1], QString::fromStdString(g["lg"].get<std::string>()));
        EXPECT_EQ(rows[i][2], QString::fromStdString(g["home"].get<std::string>()));
        // Only the start of the cell is compared, so the dialog may add text after the score.
        EXPECT_TRUE(rows[i][3].startsWith(QStringLiteral("%1-%2").arg(g["hg"].get<int>()).arg(g["ag"].get<int>())))
            << rows[i][3].toStdString();
        EXPECT_EQ(rows[i][4], QString::fromStdString(g["away"].get<std::string>()));
        const bool atHome = g["hid"].get<int>() == st.team();
        EXPECT_TRUE(atHome || g["aid"].get<int>() == st.team());
        // JSON object keys are strings, so the numeric id is turned into text for the lookup.
        // Games without statistics are not checked for shots.
        const std::string mid = std::to_string(g["mid"].get<qint64>());
        if (techs["techs"].contains(mid)) {
            const Json& t = techs["techs"][mid];
            // Each statistic is a home and away pair. With "4" as [12, 9] and "5" as [5, 3], a
            // club playing at home shows "12/5" and one playing away shows "9/3".
            const size_t side = atHome ? 0 : 1;
            EXPECT_EQ(rows[i][9], QStringLiteral("%1/%2").arg(t["4"][side].get<int>()).arg(t["5"][side].get<int>()));
        }
        if (g["ch"].get<int>() >= 0) {
            EXPECT_EQ(rows[i][10], QString::number((atHome ? g["ch"] : g["ca"]).get<int>()));
        }
    }
    EXPECT_FALSE(d.summaryShown().empty());
}

TEST_F(DialogsStandin, TeamHistoryOfTheAwaySideAsksForTheAwayClub)
{
    const Json form = raw(formPath(QStringLiteral("a")));
    const Json home = raw(formPath(QStringLiteral("h")));
    // If both sides gave the same club, a dialog asking for the wrong side would still pass the
    // checks below.
    ASSERT_NE(form.value("team", 0), home.value("team", 0));

    TeamHistoryDialog d(fetch, kClubMatch, QStringLiteral("a"), QStringLiteral("南港"));
    d.show();
    ASSERT_TRUE(waitFor([&] { return fetch->answered >= 2; }, kWaitMs));
    EXPECT_EQ(fetch->reqs[0].path, formPath(QStringLiteral("a")));
    EXPECT_EQ(fetch->reqs[1].path, techsPath(QStringLiteral("a")));
    EXPECT_EQ(d.state()->team(), form["team"].get<int>());
    const auto rows = d.tableTexts();
    ASSERT_FALSE(rows.empty());
    for (const QStringList& r : rows)
        EXPECT_TRUE(r[2] == QStringLiteral("南港") || r[4] == QStringLiteral("南港")) << r.join(u'|').toStdString();
}

TEST_F(DialogsStandin, TeamHistoryFailureShowsTheErrorUntilAReloadSucceeds)
{
    turnOn(QStringLiteral("form.fail"));
    TeamHistoryDialog d(fetch, kClubMatch, QStringLiteral("h"), QStringLiteral("北城联"));
    d.show();
    ASSERT_TRUE(waitFor([&] { return fetch->answered == 1 && !d.state()->loading(); }, kWaitMs));
    EXPECT_EQ(d.errorLabel()->text(), QStringLiteral("暂时无法加载，请稍后再试"));
    EXPECT_FALSE(d.errorLabel()->isHidden());
    EXPECT_EQ(d.findChild<QWidget*>(QStringLiteral("games")), nullptr);
    // Gives the event loop time to send a stray follow-up request, which the next line would then
    // catch.
    QTest::qWait(100);
    EXPECT_EQ(fetch->reqs.size(), 1u); // no statistics without games

    ASSERT_TRUE(server->setSwitch(QStringLiteral("form.fail"), false));
    d.refreshButton()->click();
    // Three answers in all: the failed games request, then the games and the statistics of the
    // reload.
    ASSERT_TRUE(waitFor([&] { return fetch->answered == 3; }, kWaitMs));
    EXPECT_TRUE(d.errorLabel()->isHidden());
    EXPECT_FALSE(d.tableTexts().empty());
}

TEST_F(DialogsStandin, TeamHistoryOfAClubWithoutGamesShowsTheEmptyText)
{
    const QString match = QStringLiteral("03-07 无名队 v 南港");
    TeamHistoryDialog d(fetch, match, QStringLiteral("h"), QStringLiteral("无名队"));
    d.show();
    // An empty list of games is a successful answer, so the statistics are still asked for, unlike
    // after a failure, where the dialog stops at one request.
    ASSERT_TRUE(waitFor([&] { return fetch->answered == 2; }, kWaitMs));
    EXPECT_EQ(fetch->reqs[0].path,
              QStringLiteral("/api/team/form?m=03-07+%E6%97%A0%E5%90%8D%E9%98%9F+v+%E5%8D%97%E6%B8%AF&side=h"));
    auto* empty = d.findChild<QLabel*>(QStringLiteral("empty"));
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->text(), QStringLiteral("这支球队暂时没有历史比赛记录"));
    EXPECT_TRUE(d.errorLabel()->isHidden());
}

// ---------------------------------------------------------------- match statistics

const char16_t* eventWord(int kind)
{
    // The expected words are listed apart from the dialog's own, so a change there shows up as a
    // mismatch. Kinds 12 and 15 share one word, and a kind not listed gets the general word for an
    // event.
    switch (kind) {
    case 4: return u"角球";
    case 5: return u"越位";
    case 6: return u"进球";
    case 7: return u"射失点球";
    case 8: return u"红牌";
    case 9: return u"黄牌";
    case 10: return u"换人";
    case 11: return u"入球无效";
    case 12:
    case 15: return u"点球";
    case 13: return u"乌龙";
    case 14: return u"两黄变红";
    default: return u"事件";
    }
}

// A rebuild hides the old contents and deletes them later, and the new ones show from the event
// loop: only shown widgets count.
QList<QWidget*> shownNamed(const QWidget& w, const QString& name)
{
    QList<QWidget*> out;
    for (QWidget* c : w.findChildren<QWidget*>(name))
        if (c->isVisible())
            out << c;
    return out;
}

QStringList labelTexts(const QWidget& w)
{
    QStringList out;
    // Hidden labels are included, so a match proves that the text exists in the dialog, not that
    // it is on screen.
    for (const QLabel* l : w.findChildren<QLabel*>())
        out << l->text();
    return out;
}

TEST_F(DialogsStandin, GameRowOpensItsStatisticsDrawnFromTheAnswer)
{
    TeamHistoryDialog team(fetch, kClubMatch, QStringLiteral("h"), QStringLiteral("北城联"));
    std::optional<HGame> opened;
    // The opener only keeps the game it is handed, so the test can build the statistics dialog
    // itself with the recording fetcher.
    team.setDetailOpener([&](const HGame& g) { opened = g; });
    team.show();
    ASSERT_TRUE(waitFor([&] { return !team.state()->loading() && !team.tableTexts().empty(); }, kWaitMs));
    team.openRow(0);
    // Checked without waiting, so openRow has to call the opener before it returns.
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ(opened->mid, team.state()->shown().front().mid);

    const QString path = QStringLiteral("/api/hist/tech?mid=") + QString::number(opened->mid);
    const Json answer = raw(path);
    ASSERT_TRUE(answer.contains("tech") && answer["tech"].contains("0")) << answer.dump();

    // The team dialog uses the same recorder, so the new dialog's request is counted from this
    // point.
    const size_t before = fetch->reqs.size();
    TechDetailDialog d(fetch, *opened);
    d.show();
    ASSERT_TRUE(waitFor([&] { return !d.state()->loading(); }, kWaitMs));
    ASSERT_EQ(fetch->reqs.size(), before + 1);
    EXPECT_EQ(fetch->reqs.back().path, path);
    EXPECT_EQ(fetch->reqs.back().seconds, 65);
    EXPECT_TRUE(d.state()->error().isEmpty());

    // Whole game: one bar per shown kind the answer has, named and valued from it.
    QHash<int, std::pair<double, double>> whole;
    for (const Json& e : answer["tech"]["0"])
        whole.insert(e["k"].get<int>(), {e["h"].get<double>(), e["a"].get<double>()});
    QStringList kinds;
    for (const Json& k : answer["kinds"])
        kinds << QString::fromStdString(k.get<std::string>());
    const auto bars = d.state()->bars();
    // Gives both the choice and the order of the bars. An answer holding kinds 3, 13 and 0 leads
    // to bars 0 and 3: 13 is not in the list, and the answer's own order does not matter.
    const int order[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 15, 16, 23};
    std::vector<int> want;
    for (int k : order)
        if (whole.contains(k))
            want.push_back(k);
    // Guards the loop below, which indexes both vectors by the same position.
    ASSERT_EQ(bars.size(), want.size());
    EXPECT_TRUE(
        waitFor([&] { return shownNamed(d, QStringLiteral("bar")).size() == qsizetype(want.size()); }, kWaitMs));
    for (size_t i = 0; i < bars.size(); ++i) {
        const int k = want[i];
        SCOPED_TRACE(k);
        EXPECT_EQ(bars[i].kind, k);
        // Names are looked up by kind number. If the answer names only 20 kinds, kind 23 falls
        // back to "指标23".
        EXPECT_EQ(bars[i].name, k < kinds.size() ? kinds[k] : QStringLiteral("指标%1").arg(k));
        // Kinds 11 and 12 are percentages, so a value of 55.0 is drawn as "55%"; other kinds show
        // the bare number.
        const QString pct = k == 11 || k == 12 ? QStringLiteral("%") : QString();
        EXPECT_EQ(bars[i].home, QString::number(whole[k].first) + pct);
        EXPECT_EQ(bars[i].away, QString::number(whole[k].second) + pct);
    }

    // Every event, in the answer's order, with its club and words.
    const auto events = d.state()->events();
    ASSERT_EQ(events.size(), answer["ev"].size());
    const QStringList labels = labelTexts(d);
    for (size_t i = 0; i < events.size(); ++i) {
        const Json& e = answer["ev"][i];
        const QString words = QString::fromUtf16(eventWord(e["k"].get<int>())) + QStringLiteral("  ")
            + QString::fromStdString(e["n"].get<std::string>());
        EXPECT_EQ(events[i].minute, QString::number(e["m"].get<int>()) + u'\'');
        // An event whose team id is not the home club's is credited to the away club.
        EXPECT_EQ(events[i].club, e["t"].get<int>() == opened->hid ? opened->home : opened->away);
        EXPECT_EQ(events[i].words, words);
        EXPECT_TRUE(labels.contains(words)) << words.toStdString();
    }
}

HGame firstGame(const Json& form)
{
    // The checks come before the indexing, since reading a missing key of a const JSON object is
    // not allowed. When no game can be read, the test is marked as failed and goes on with a
    // default HGame.
    const auto g = form.contains("games") && !form["games"].empty() ? HGame::fromJson(form["games"][0]) : std::nullopt;
    EXPECT_TRUE(g.has_value()) << form.dump();
    return g.value_or(HGame{});
}

TEST_F(DialogsStandin, StatisticsFailureShowsTheErrorText)
{
    // The game is fetched before the switch is turned on and past the recorder, so the failure can
    // only hit the dialog's own request.
    const HGame game = firstGame(raw(formPath(QStringLiteral("h"))));
    turnOn(QStringLiteral("histTech.fail"));
    TechDetailDialog d(fetch, game);
    d.show();
    ASSERT_TRUE(waitFor([&] { return !d.state()->loading(); }, kWaitMs));
    auto* err = d.findChild<QLabel*>(QStringLiteral("error"));
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->text(), QStringLiteral("暂时无法加载，请稍后再试"));
    EXPECT_TRUE(d.findChildren<QWidget*>(QStringLiteral("bar")).isEmpty());
    EXPECT_TRUE(d.periodChips().isEmpty());
}

TEST_F(DialogsStandin, StatisticsWithHalvesOnlyStartOnTheDisabledWholeGame)
{
    const HGame game = firstGame(raw(formPath(QStringLiteral("h"))));
    turnOn(QStringLiteral("histTech.halvesOnly"));
    TechDetailDialog d(fetch, game);
    d.show();
    ASSERT_TRUE(waitFor([&] { return !d.state()->loading(); }, kWaitMs));
    // The chips stand for the whole game and its parts, with chip 1 selecting period 1. The
    // whole-game chip is disabled but the dialog still starts there, so the text about missing
    // statistics appears first.
    const auto chips = d.periodChips();
    ASSERT_EQ(chips.size(), 3);
    EXPECT_FALSE(chips[0]->isEnabled());
    EXPECT_TRUE(chips[1]->isEnabled());
    EXPECT_TRUE(chips[2]->isEnabled());
    auto* none = d.findChild<QLabel*>(QStringLiteral("noStats"));
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(none->text(), QStringLiteral("没有这场比赛的技术统计"));

    EXPECT_TRUE(shownNamed(d, QStringLiteral("bar")).isEmpty());

    chips[1]->click();
    EXPECT_EQ(d.state()->period(), 1);
    // The bars of the new period become visible only once the event loop has run. The old label
    // may still exist as a hidden child at this point, so the next check counts visible widgets
    // and does not use findChild.
    EXPECT_TRUE(waitFor([&] { return !shownNamed(d, QStringLiteral("bar")).isEmpty(); }, kWaitMs));
    EXPECT_TRUE(shownNamed(d, QStringLiteral("noStats")).isEmpty());
}

} // namespace
