// The resizable radar table with synthetic rows: grips, clamping, the layout file, lazy rows.
#include "radar/ui/radar_column_table.h"
#include "core/json.h"
#include "support/test_support.h"

#include <QApplication>
#include <QFile>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Works a RadarColumnTable with mouse events sent to its viewport and reads back widths, the
// layout file, rows built and taps. make() gives a 600 by 300 table and fill() three columns of
// default widths 92, 200 and 62, with a row builder that counts into builds and a tap callback
// that appends to taps. A stored layout is taken up by load() or when the table is shown, so a
// test writes its file before that. Calling fill() again on the same table acts as a refresh.
class ColumnTable : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        oldAppData = qgetenv("APPDATA");
        oldHome = qgetenv("HOME");
        // With APPDATA gone the layout folder falls under HOME, where file() looks for it.
        qunsetenv("APPDATA");
        qputenv("HOME", home.path().toLocal8Bit());
    }
    void TearDown() override
    {
        // An unset variable reads as empty, and it then stays unset instead of coming back as an
        // empty value.
        if (!oldAppData.isEmpty())
            qputenv("APPDATA", oldAppData);
        qputenv("HOME", oldHome);
    }
    // The table is neither shown nor loaded here, so it has its default widths until the test does
    // one of the two.
    std::unique_ptr<RadarColumnTable> make(const QString& id, int rows = 3, bool resizable = true)
    {
        auto t = std::make_unique<RadarColumnTable>(id, resizable);
        t->resize(600, 300);
        fill(*t, rows);
        return t;
    }
    void fill(RadarColumnTable& t, int rows)
    {
        t.setContent(
            {QStringLiteral("开赛时间"), QStringLiteral("球队"), QStringLiteral("赔率")}, {92, 200, 62}, rows,
            [this](int row, const std::vector<double>&) {
                // Counts calls of the builder, which the lazy-row test compares with the table's
                // own count.
                ++builds;
                return RadarRow{{QString::number(row)}, {QStringLiteral("队")}, {QStringLiteral("1.0")}};
            },
            [this](int row) { taps.push_back(row); });
    }
    QString file(const QString& id) const
    {
        return home.filePath(QStringLiteral("YunFanGuanLan/radar-layout/") + id + ".json");
    }
    void writeFile(const QString& id, const QByteArray& bytes) const
    {
        // Opening a file for writing does not create missing folders, so the path is made first.
        QDir().mkpath(home.filePath(QStringLiteral("YunFanGuanLan/radar-layout")));
        QFile f(file(id));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    // globalDx shifts the screen position alone and leaves the local one where it was. buttons is
    // the state after the event, so a release passes none.
    static void send(QWidget* w, QEvent::Type type, QPoint at, Qt::MouseButtons buttons, int globalDx = 0)
    {
        const QPointF g = w->mapToGlobal(QPointF(at)) + QPointF(globalDx, 0);
        QMouseEvent e(type, QPointF(at), g, type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons,
                      Qt::NoModifier);
        QApplication::sendEvent(w, &e);
    }
    // A drag on the grip of a column by dx screen pixels.
    static void drag(RadarColumnTable& t, int column, int dx)
    {
        // Taken once before the press, because the grip moves along with the column during the
        // drag.
        const QPoint at = t.gripRect(column).center();
        send(t.viewport(), QEvent::MouseButtonPress, at, Qt::LeftButton);
        // Two moves test that the width follows the distance from the press and not a sum of
        // steps: a drag of 40 sends 20 and then 40, and must widen by 40, not 60.
        send(t.viewport(), QEvent::MouseMove, at, Qt::LeftButton, dx / 2);
        send(t.viewport(), QEvent::MouseMove, at, Qt::LeftButton, dx);
        send(t.viewport(), QEvent::MouseButtonRelease, at, Qt::NoButton, dx);
    }
    // A missing or unreadable file gives a null value, so callers can tell it from an object.
    static Json readJson(const QString& path)
    {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly))
            return Json();
        return JsonUtil::parse(f.readAll()).value_or(Json());
    }

    QTemporaryDir home;
    QByteArray oldAppData, oldHome;
    int builds = 0;
    std::vector<int> taps;
};

TEST_F(ColumnTable, LayoutFileEntriesAreClampedOrSkipped)
{
    // A valid file padded with blanks to an exact size.
    auto sized = [](int size) {
        QByteArray body(R"({"version":1,"columns":{"1:球队":300}})");
        // Blanks after the closing brace are valid JSON, so the two sized cases differ in length
        // alone. The size counts UTF-8 bytes, not characters.
        return body + QByteArray(size - body.size(), ' ');
    };
    struct Case {
        const char* name;
        QByteArray body;
        std::vector<double> widths;
    };
    // Usable numbers are brought into 44 to 1200: 20 becomes 44, 5000 becomes 1200 and 70.5 keeps
    // its fraction. Zero, negative numbers and strings are skipped, which leaves the default
    // instead of the nearest limit. A file with a wrong version or shape is ignored as a whole, as
    // is one longer than 65536 bytes.
    const std::vector<Case> cases = {
        {"clamped", R"({"version":1,"columns":{"0:开赛时间":20,"1:球队":5000,"2:赔率":70.5}})", {44, 1200, 70.5}},
        {"unusable skipped", R"({"version":1,"columns":{"0:开赛时间":0,"1:球队":-3,"2:赔率":"80"}})", {92, 200, 62}},
        {"another version", R"({"version":2,"columns":{"1:球队":300}})", {92, 200, 62}},
        {"not json", R"({"version":1,"columns":{"1:球队":300)", {92, 200, 62}},
        {"columns not an object", R"({"version":1,"columns":[300]})", {92, 200, 62}},
        {"65536 bytes read", sized(65536), {92, 300, 62}},
        {"65537 bytes ignored", sized(65537), {92, 200, 62}},
    };
    for (const Case& k : cases) {
        writeFile(QStringLiteral("mis"), k.body);
        // A new table each round, so no width carries over from the case before.
        auto t = make(QStringLiteral("mis"));
        t->load();
        EXPECT_EQ(t->effectiveWidths(), k.widths) << k.name;
    }
}

TEST_F(ColumnTable, GripsSitAtTheRightEdgeOfResizableColumnsOnly)
{
    auto t = make(QStringLiteral("water"));
    const QRect h = t->headerRect(1);
    // Columns start after a margin of 8, so column 1 begins at 8 + 92 = 100.
    EXPECT_EQ(h.x(), 8 + 92);
    EXPECT_EQ(h.width(), 200);
    EXPECT_EQ(t->gripAt(QPoint(h.right(), 10)), 1);
    // With x 100 and width 200, right() is 299. The grip covers the last ten pixels, 290 to 299,
    // and the header rows 0 to 31; the next two checks step one pixel outside each limit.
    EXPECT_EQ(t->gripAt(QPoint(h.right() - 9, 31)), 1);
    EXPECT_EQ(t->gripAt(QPoint(h.right() - 10, 10)), -1);
    EXPECT_EQ(t->gripAt(QPoint(h.right(), 32)), -1); // below the header
    auto hist = make(QStringLiteral("hist"), 3, false);
    EXPECT_EQ(hist->gripAt(QPoint(hist->headerRect(1).right(), 10)), -1);
    // A fixed table has no grips at all, so gripRect() gives a null rectangle.
    EXPECT_TRUE(hist->gripRect(0).isNull());
}

TEST_F(ColumnTable, DragsAreClampedAndSavedAtTheirEnd)
{
    auto t = make(QStringLiteral("mis"));
    t->show();
    // 62 - 300 is -238, which the lower limit turns into 44.
    drag(*t, 2, -300); // 62 - 300
    EXPECT_EQ(t->effectiveWidths()[2], 44);
    Json saved = readJson(file(QStringLiteral("mis")));
    ASSERT_TRUE(saved.is_object());
    EXPECT_EQ(saved["version"], 1);
    EXPECT_EQ(saved["columns"]["2:赔率"].get<double>(), 44.0);
    QFile raw(file(QStringLiteral("mis")));
    ASSERT_TRUE(raw.open(QIODevice::ReadOnly));
    EXPECT_TRUE(raw.readAll().contains("44.0")) << "reals are written with a decimal part";
    // The new content goes through a ".next" file, which must be gone after a good save.
    EXPECT_FALSE(QFile::exists(file(QStringLiteral("mis")) + ".next"));

    // 200 + 5000 is over the upper limit, so 1200 is both shown and saved.
    drag(*t, 1, 5000);
    EXPECT_EQ(t->effectiveWidths()[1], 1200);
    EXPECT_EQ(readJson(file(QStringLiteral("mis")))["columns"]["1:球队"].get<double>(), 1200.0);

    // A double click on the grip restores the default and saves.
    send(t->viewport(), QEvent::MouseButtonDblClick, t->gripRect(1).center(), Qt::LeftButton);
    EXPECT_EQ(t->effectiveWidths()[1], 200);
    // A default width is stored by leaving its entry out, so later changes to the default would
    // take effect; the override of column 2 stays.
    EXPECT_FALSE(readJson(file(QStringLiteral("mis")))["columns"].contains("1:球队"));
    EXPECT_TRUE(readJson(file(QStringLiteral("mis")))["columns"].contains("2:赔率"));
}

TEST_F(ColumnTable, OverridesOfOtherColumnsAreWrittenBackAndResetOfAnUntouchedColumnSavesUnchanged)
{
    // The entry for column 9 belongs to no column of this three-column table, yet it must survive
    // a save, or the width set for that column elsewhere would be lost.
    writeFile(QStringLiteral("line"), R"({"version":1,"columns":{"9:记录时间":150,"0:开赛时间":100}})");
    auto t = make(QStringLiteral("line"));
    t->show();
    EXPECT_EQ(t->effectiveWidths()[0], 100);
    // Column 2 has no override, so its reset removes nothing and the two entries keep their
    // values.
    send(t->viewport(), QEvent::MouseButtonDblClick, t->gripRect(2).center(), Qt::LeftButton);
    const Json saved = readJson(file(QStringLiteral("line")));
    EXPECT_EQ(saved["columns"], Json::parse(R"({"0:开赛时间":100.0,"9:记录时间":150.0})"));
}

TEST_F(ColumnTable, TablesWithoutALayoutFileNeverTouchTheDisk)
{
    // One id has fixed columns and the other can be resized, yet neither has a layout file.
    for (auto [id, resizable] : {std::pair{"hist", false}, std::pair{"sim", true}}) {
        auto t = make(QString::fromLatin1(id), 3, resizable);
        t->show();
        EXPECT_TRUE(t->layoutFile().isEmpty()) << id;
        if (resizable)
            drag(*t, 0, 50);
        // Having no file to write counts as success, not as a failed save.
        EXPECT_TRUE(t->save()) << id;
    }
    EXPECT_FALSE(QDir(home.filePath(QStringLiteral("YunFanGuanLan"))).exists());
}

TEST_F(ColumnTable, AFailedSaveKeepsTheWidthsAndTheOldFile)
{
    writeFile(QStringLiteral("eu"), R"({"version":1,"columns":{"1:球队":300}})");
    auto t = make(QStringLiteral("eu"));
    t->show();
    // A folder where the ".next" file would go makes the write fail.
    QDir().mkpath(file(QStringLiteral("eu")) + ".next/x");
    int failures = 0;
    QObject::connect(t.get(), &RadarColumnTable::saveFailed, [&] { ++failures; });
    // The drag sends two moves but saves once, at the release, hence one failure. On screen 300 +
    // 40 = 340 stays, while the file still says 300.
    drag(*t, 1, 40);
    EXPECT_EQ(failures, 1);
    EXPECT_EQ(t->effectiveWidths()[1], 340);
    EXPECT_EQ(readJson(file(QStringLiteral("eu")))["columns"]["1:球队"].get<double>(), 300.0);
}

TEST_F(ColumnTable, OnlyRowsInViewAreBuiltAndRefreshesKeepScrollSelectionAndWidths)
{
    auto t = make(QStringLiteral("water"), 20000);
    t->resize(400, 300);
    t->show();
    drag(*t, 1, 30);
    // The bar counts pixels, so 28 * 5000 puts row 5000 at the top.
    t->verticalScrollBar()->setValue(28 * 5000);
    // Showing and dragging may have built rows already; the reset leaves just those that the grab
    // below paints.
    builds = 0;
    (void)t->viewport()->grab();
    EXPECT_GT(t->builtRows(), 0);
    // 300 / 28 is 10 in whole numbers, and two more allow for rows cut off at the top and bottom:
    // at most 12 of 20000.
    EXPECT_LE(t->builtRows(), 300 / 28 + 2);
    EXPECT_EQ(builds, t->builtRows());

    // A tap selects the row under the pointer and reports it once the double-click interval is over.
    const QPoint at = t->cellRect(5002, 0).center();
    send(t->viewport(), QEvent::MouseButtonPress, at, Qt::LeftButton);
    send(t->viewport(), QEvent::MouseButtonRelease, at, Qt::NoButton);
    EXPECT_TRUE(testsupport::waitFor([&] { return !taps.empty(); }, 10000));
    EXPECT_EQ(taps, std::vector<int>{5002});

    // The same columns with one more row: the scroll position, the selection and the dragged width
    // of 200 + 30 must outlast the new content.
    fill(*t, 20001);
    EXPECT_EQ(t->verticalScrollBar()->value(), 28 * 5000);
    EXPECT_EQ(t->selectedRow(), 5002);
    EXPECT_EQ(t->effectiveWidths()[1], 230);
}

TEST_F(ColumnTable, AWideWindowIsFilledAndANarrowOneScrollsSideways)
{
    auto t = make(QStringLiteral("dash"), 0);
    t->resize(1200, 300);
    t->show();
    // The columns need 92 + 200 + 62 = 354 pixels, which 1200 covers and 200 does not. The bar
    // itself stays in place either way.
    EXPECT_EQ(t->horizontalScrollBar()->maximum(), 0);
    EXPECT_EQ(t->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    t->resize(200, 300);
    EXPECT_GT(t->horizontalScrollBar()->maximum(), 0);
    t->horizontalScrollBar()->setValue(50);
    // The header moves with the content: the margin of 8 less the 50 scrolled gives -42.
    EXPECT_EQ(t->headerRect(0).x(), 8 - 50);
    EXPECT_EQ(t->rowCount(), 0);
    (void)t->viewport()->grab(); // the empty text, no rows built
    EXPECT_EQ(t->builtRows(), 0);
}

TEST_F(ColumnTable, ADoubleClickAnywhereInACellRunsItsAction)
{
    auto t = std::make_unique<RadarColumnTable>(QStringLiteral("mis"), true);
    t->resize(600, 300);
    std::vector<int> copied;
    t->setContent({QStringLiteral("a"), QStringLiteral("b")}, {100, 100}, 2,
                  [&](int row, const std::vector<double>&) {
                      // The last part of a cell is its double-click action. It copies row, since
                      // the builder's argument is gone by the time it runs, and refers to copied,
                      // which outlives the table's use.
                      return RadarRow{{QStringLiteral("x")},
                                      {QStringLiteral("y"), false, {}, [&copied, row] { copied.push_back(row); }}};
                  },
                  {});
    t->show();
    const QRect box = t->cellRect(1, 1);
    // Three pixels from the right edge is well away from the short text, so the hit area must be
    // the whole cell.
    send(t->viewport(), QEvent::MouseButtonDblClick, QPoint(box.right() - 3, box.center().y()), Qt::LeftButton);
    // Column 0 has no action, and with no tap callback either this double click adds nothing.
    send(t->viewport(), QEvent::MouseButtonDblClick, t->cellRect(1, 0).center(), Qt::LeftButton);
    EXPECT_EQ(copied, std::vector<int>{1});
}

TEST_F(ColumnTable, ADoubleClickRunsTheCellsActionAndNoTapWhileASingleClickTapsAfterTheInterval)
{
    auto t = std::make_unique<RadarColumnTable>(QStringLiteral("mis"), true);
    t->resize(600, 300);
    std::vector<int> copied;
    t->setContent(
        {QStringLiteral("a"), QStringLiteral("b")}, {100, 100}, 3,
        [&](int row, const std::vector<double>&) {
            return RadarRow{{QStringLiteral("x")},
                            {QStringLiteral("y"), false, {}, [&copied, row] { copied.push_back(row); }}};
        },
        [this](int row) { taps.push_back(row); });
    t->show();
    // The events of a double click, as the window system sends them.
    auto doubleClick = [&](QPoint at) {
        // The second press arrives as a double-click event, so the first press and release have
        // already made a tap pending when it comes.
        send(t->viewport(), QEvent::MouseButtonPress, at, Qt::LeftButton);
        send(t->viewport(), QEvent::MouseButtonRelease, at, Qt::NoButton);
        send(t->viewport(), QEvent::MouseButtonDblClick, at, Qt::LeftButton);
        send(t->viewport(), QEvent::MouseButtonRelease, at, Qt::NoButton);
    };

    // On a cell that copies: the copy, and the first click's tap never comes.
    doubleClick(t->cellRect(0, 1).center());
    EXPECT_EQ(copied, std::vector<int>{0});
    // The tap left by the first release has been dropped, not merely delayed.
    EXPECT_FALSE(t->tapPending());

    // A single click: no tap yet, then one after the interval. Had the double click left a tap
    // waiting, it would have come first.
    const QPoint at = t->cellRect(2, 0).center();
    send(t->viewport(), QEvent::MouseButtonPress, at, Qt::LeftButton);
    send(t->viewport(), QEvent::MouseButtonRelease, at, Qt::NoButton);
    EXPECT_TRUE(taps.empty());
    EXPECT_TRUE(t->tapPending());
    ASSERT_TRUE(testsupport::waitFor([&] { return !taps.empty(); }, 10000));
    EXPECT_EQ(taps, std::vector<int>{2});
    EXPECT_EQ(t->selectedRow(), 2);

    // On a cell without an action the double click taps at once.
    doubleClick(t->cellRect(1, 0).center());
    // No waiting here: the second click has settled that this is a double click, so the tap is
    // reported once and none stays pending.
    EXPECT_EQ(taps, (std::vector<int>{2, 1}));
    EXPECT_FALSE(t->tapPending());
    EXPECT_EQ(copied, std::vector<int>{0});
}

} // namespace
