#include "app/ui/notice_bar.h"

#include "core/ui/widgets.h"
#include "app_ui/ui_fixture.h"
#include "core/prefs.h"

#include <ctime>

using testsupport::waitFor;

namespace {

// The result is dereferenced unchecked, so the text must be valid JSON.
Json parse(const char* text) { return *JsonUtil::parse(std::string(text)); }

TEST(Notices, ParseTakesItemsAndIgnoresBadAnswersWhole)
{
    struct Row {
        const char* name;
        const char* answer;
        std::optional<int> count; // none: the answer is ignored
    };
    // An object with a missing or non-numeric id discards the whole answer, even its good items,
    // while entries that are not objects are just passed over: of 3, id 2 and "x", one remains.
    const Row rows[] = {
        {"no items", R"({})", 0},
        {"null items", R"({"items":null})", 0},
        {"empty list", R"({"items":[]})", 0},
        {"items not a list", R"({"items":{"id":1}})", std::nullopt},
        {"an id missing", R"({"items":[{"id":1,"text":"a"},{"text":"b"}]})", std::nullopt},
        {"an id not a number", R"({"items":[{"id":"1","text":"a"}]})", std::nullopt},
        {"non-objects skipped", R"({"items":[3,{"id":2,"text":"b"},"x"]})", 1},
    };
    for (const Row& r : rows) {
        const auto got = Notices::parse(parse(r.answer));
        // Comparing presence first, fatally, makes it safe to dereference the expected count
        // below.
        ASSERT_EQ(got.has_value(), r.count.has_value()) << r.name;
        if (got)
            EXPECT_EQ(got->size(), *r.count) << r.name;
    }
}

TEST(Notices, FieldsAreTruncatedAndConverted)
{
    const auto got = Notices::parse(parse(R"({"items":[{"id":7.9,"text":12},{"id":2,"text":"x","at":1700000000.7}]})"));
    ASSERT_TRUE(got);
    EXPECT_EQ((*got)[0].id, 7);
    EXPECT_EQ((*got)[0].at, 0);
    EXPECT_EQ((*got)[0].text, QStringLiteral("12"));
    EXPECT_EQ((*got)[1].at, 1700000000);
}

TEST(Notices, LineJoinsTheFirstThreeWithCollapsedSpace)
{
    QList<Notice> items;
    for (const char* t : {"甲\n\n乙  丙", "二", "三", "四", "五"})
        items << Notice{1, QString::fromUtf8(t), 0};
    // The two line breaks and the double space each fold to one space, but the wide spaces around
    // the separator stay. The fourth and fifth notices are dropped.
    EXPECT_EQ(Notices::line(items), QStringLiteral("甲 乙 丙　　◆　　二　　◆　　三"));
}

TEST(Notices, StampIsLocalTimeWithPaddedParts)
{
    const QByteArray old = qgetenv("TZ");
    // The C library keeps its own copy of the zone, so each change of TZ needs a tzset() after it.
    // The checks between are non-fatal, so the old zone is restored even when one fails.
    qputenv("TZ", "Asia/Shanghai");
    tzset();
    EXPECT_EQ(Notices::stamp(0), QStringLiteral("1970-01-01 08:00"));
    // This is 00:53:20 UTC, so 08:53:20 at UTC+8; the seconds are cut and month and day get a
    // leading zero.
    EXPECT_EQ(Notices::stamp(1709600000), QStringLiteral("2024-03-05 08:53"));
    if (old.isEmpty())
        qunsetenv("TZ");
    else
        qputenv("TZ", old);
    tzset();
}

class NoticeBarTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure here keeps the test body from running, so tests can use the session
        // without a null check.
        ASSERT_TRUE(server.ok()) << server.error().toStdString();
        session = server.login();
        ASSERT_TRUE(session);
        host.resize(900, 600);
        host.setProperty(kOverlayHostProperty, true);
    }
    NoticeBar* makeBar()
    {
        auto* bar = new NoticeBar(session.get(), &prefs, &host);
        bar->setGeometry(100, 6, 640, 28);
        host.show();
        // These stay non-fatal because the ASSERT macros cannot be used in a function that returns
        // a value.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&host));
        EXPECT_TRUE(waitFor([bar] { return !bar->items().isEmpty(); }, 8000));
        return bar;
    }
    // Members are destroyed in reverse order: the host goes first, then the preferences and
    // session that the bars were given, and the server last.
    uitest::Standin server;
    std::unique_ptr<Session> session;
    MemoryPrefs prefs;
    QWidget host;
};

TEST_F(NoticeBarTest, FetchesAtFirstShowAndMarksUnread)
{
    NoticeBar* bar = makeBar();
    EXPECT_EQ(bar->items().size(), 5);
    EXPECT_TRUE(bar->unread());
    // The red dot over the megaphone.
    const QImage img = bar->grab().toImage();
    EXPECT_EQ(img.pixelColor(bar->dotRect().center().toPoint()), QColor::fromRgba(0xFFFF4D4F));
    // The newest notice carries the largest id and comes first.
    EXPECT_EQ(bar->items().first().id, 5);
    EXPECT_TRUE(bar->line().startsWith(QStringLiteral("数据源切换演练")));
}

TEST_F(NoticeBarTest, OpeningMarksReadAndListsEveryNotice)
{
    NoticeBar* bar = makeBar();
    ModalOverlay* overlay = nullptr;
    QObject::connect(bar, &NoticeBar::dialogOpened, [&](ModalOverlay* o) { overlay = o; });
    uitest::click(bar);
    ASSERT_TRUE(overlay);
    EXPECT_FALSE(bar->unread());
    EXPECT_EQ(prefs.getInt(QStringLiteral("notice_seen"), 0), 5);
    auto* dialog = qobject_cast<NoticeDialog*>(overlay->card());
    ASSERT_TRUE(dialog);
    const QStringList texts = dialog->texts();
    ASSERT_EQ(texts.size(), 5);
    // The dialog keeps the line breaks that the ticker folds.
    EXPECT_TRUE(texts.contains(QStringLiteral("今晚 23:00-23:30 服务器维护\n维护期间行情会短暂中断，请稍后刷新。")));
    // The close button closes it, and so does a tap outside it.
    uitest::click(dialog->findChild<QWidget*>(QStringLiteral("close")));
    EXPECT_TRUE(overlay->closing());
    uitest::click(bar);
    // The second click emits the signal again, which replaces the closing overlay in this
    // variable.
    ASSERT_TRUE(overlay && !overlay->closing());
    uitest::click(overlay, QPoint(5, 5));
    EXPECT_TRUE(overlay->closing());

    // A newer notice brings the dot back; the marker was kept across bars.
    ASSERT_TRUE(server.addNotice(QStringLiteral("第六条")));
    bar->fetch();
    ASSERT_TRUE(waitFor([bar] { return bar->items().first().id == 6; }, 8000));
    EXPECT_TRUE(bar->unread());
    auto* again = new NoticeBar(session.get(), &prefs, &host);
    again->show();
    ASSERT_TRUE(waitFor([again] { return !again->items().isEmpty(); }, 8000));
    // This bar never had its dialog opened, so the 5 can only come from the shared preferences;
    // notice 6 is above it and counts as unread.
    EXPECT_EQ(again->seen(), 5);
    EXPECT_TRUE(again->unread());
}

TEST_F(NoticeBarTest, AFailedFetchKeepsTheList)
{
    NoticeBar* bar = makeBar();
    ASSERT_TRUE(server.setSwitch(QStringLiteral("http.notices"), "500"));
    int changes = 0;
    QObject::connect(bar, &NoticeBar::itemsChanged, [&] { ++changes; });
    bar->fetch();
    // The expected outcome is that nothing changes, so there is no condition to wait for, only a
    // fixed time for the answer to arrive.
    QTest::qWait(400);
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(bar->items().size(), 5);
    ASSERT_TRUE(server.setSwitch(QStringLiteral("http.notices"), "array"));
    bar->fetch();
    QTest::qWait(400);
    EXPECT_EQ(bar->items().size(), 5);
}

TEST_F(NoticeBarTest, LongLinesScrollShortOnesStandStill)
{
    NoticeBar* bar = makeBar();
    const double w = bar->textWidth();
    ASSERT_GT(w, 100);
    bar->measure(int(w) - 10);
    EXPECT_TRUE(bar->scrolling());
    // One cycle covers the text plus 80 at 45 per second: a width of 640 gives 720 / 45 = 16 s, or
    // 16000 ms.
    EXPECT_EQ(bar->cycleMs(), int(std::lround((w + 80) / 45.0 * 1000)));
    bar->measure(int(w) + 30);
    EXPECT_FALSE(bar->scrolling());
}

TEST_F(NoticeBarTest, TheDialogDoesNotOpenWhenTheMarkerCannotBeSaved)
{
    // The marker in memory still changes.
    class FailingPrefs : public Prefs {
    public:
        bool contains(const QString&) const override { return false; }
        void remove(const QString&) override {}
        // Since writeRaw() returns nothing, this false is what reports that the marker was not
        // saved.
        bool sync() override { return false; }

    protected:
        std::optional<QString> readRaw(const QString&) const override { return std::nullopt; }
        void writeRaw(const QString&, const QString&) override {}
    } failing;
    auto* bar = new NoticeBar(session.get(), &failing, &host);
    bar->setGeometry(100, 6, 640, 28);
    host.show();
    ASSERT_TRUE(waitFor([bar] { return !bar->items().isEmpty(); }, 8000));
    bool opened = false;
    QObject::connect(bar, &NoticeBar::dialogOpened, [&] { opened = true; });
    bar->open();
    EXPECT_FALSE(opened);
    EXPECT_EQ(bar->seen(), 5);
}

} // namespace
