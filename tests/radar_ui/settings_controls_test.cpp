// The settings dialogs' frame and field controls: what each control shows of its map, what it
// writes, that refreshes keep typed text, and how the frame drags and fills a window.
#include "core/store.h"
#include "core/ui/chrome.h"
#include "core/ui/widgets.h"
#include "radar/radar_source.h"
#include "radar/ui/radar_settings_dialog.h"
#include "support/store_fixture.h"
#include "support/test_support.h"

#include <QApplication>
#include <QTest>
#include <gtest/gtest.h>

using namespace SettingsUi;

namespace {

// Drives the settings controls as a user would, by keys, clicks and signals, and compares what
// they show with what they leave in a shared JSON map. Control and test hold the same map, so each
// write is visible at once, and the dumps also catch a changed number type or a key that should
// not be there. Edits that affect other controls go through the Rebuild function of Host, which
// refreshes the bound controls afterwards. The frame tests at the end leave the map aside and
// check where the dialog may be dragged and how it fills a window.
MapRef mapOf(Json j) { return std::make_shared<Json>(std::move(j)); }

// Stands in for the dialog around the controls. Widgets created with its window as parent are
// deleted with it. The rebuild function holds this, so a Host must not be copied or moved.
struct Host {
    Host()
    {
        window.resize(1000, 700);
        window.show();
    }
    int rebuilds = 0;
    std::vector<QWidget*> controls;
    QWidget window;
    // The edit comes first, so that the refreshed controls read the new values. The counter lets a
    // test tell one rebuild from several.
    Rebuild rebuild = [this](const std::function<void()>& edit) {
        edit();
        ++rebuilds;
        refreshBound(&window);
    };
};

// At most four decimals are shown, without trailing zeros, so 0.123456 reads 0.1235. A tiny
// negative number gives "0" and not "-0". A missing value and a JSON null both give an empty box,
// while a text is shown as it is.
TEST(SettingsFormat, NumberBoxStartingText)
{
    struct Case {
        Json value;
        bool present;
        const char* shown;
    };
    const std::vector<Case> cases = {
        {Json(1000.0), true, "1000"}, {Json(0.02), true, "0.02"},
        {Json(-2), true, "-2"},       {Json(0.123456), true, "0.1235"},
        {Json(0.00001), true, "0"},   {Json(-0.00001), true, "0"},
        {Json(1.5), true, "1.5"},     {Json("abc"), true, "abc"},
        {Json(), false, ""},          {Json(), true, ""},
        {Json(true), true, "true"},   {Json(2.00005), true, "2.0001"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(fmtNum(c.present ? &c.value : nullptr), QString::fromUtf8(c.shown)) << c.value.dump();
}

// The whole text has to be a plain decimal number once the blanks around it are removed, or the
// result is 0: neither "1,5" nor "1 000" is read in part. Infinity, nan and the overflowing 1e400
// give 0 too, so no value that JSON can't hold gets into the map.
TEST(SettingsFormat, NumberBoxReading)
{
    const std::vector<std::pair<const char*, double>> cases = {
        {"12", 12},  {" 7.5 ", 7.5}, {"1e2", 100}, {"1,5", 0}, {"", 0},      {"-", 0},  {"abc", 0},  {"-0.25", -0.25},
        {".5", 0.5}, {"5.", 5},      {"inf", 0},   {"nan", 0}, {"1e400", 0}, {"+3", 3}, {"0x10", 0}, {"1 000", 0},
    };
    for (const auto& [text, want] : cases)
        EXPECT_EQ(readNum(QString::fromUtf8(text)), want) << text;
}

// The box writes to the map after each key, so half-typed text is stored as well. The text itself
// belongs to the user: a refresh must not replace "1,5" by the 0 it was read as.
TEST(SettingsControls, NumberBoxKeepsTypedTextAcrossRefreshes)
{
    Host h;
    MapRef m = mapOf(Json{{"stake", 1000.0}});
    auto* box = new NumBox(m, "stake", 80, {}, &h.window);
    box->show();
    EXPECT_EQ(box->text(), QStringLiteral("1000"));
    box->clear();
    QTest::keyClicks(box, QStringLiteral("1,5"));
    EXPECT_EQ((*m)["stake"], 0.0);
    // The value must stay a floating-point number even when it is 0 or 12, or the dump further
    // down would read 12 instead of 12.0.
    EXPECT_TRUE((*m)["stake"].is_number_float());
    for (int i = 0; i < 3; ++i)
        h.rebuild([] {});
    EXPECT_EQ(box->text(), QStringLiteral("1,5"));
    box->clear();
    QTest::keyClick(box, Qt::Key_1);
    EXPECT_EQ((*m)["stake"], 1.0);
    QTest::keyClick(box, Qt::Key_2);
    EXPECT_EQ((*m)["stake"], 12.0);
    EXPECT_EQ(JsonUtil::dump(*m), R"({"stake":12.0})");
    QTest::keyClick(box, Qt::Key_Backspace);
    QTest::keyClick(box, Qt::Key_Backspace);
    // Emptying the box stores 0 but leaves the box empty; a "0" put back there would get in the
    // way of the next digit.
    EXPECT_EQ(box->text(), QString());
    EXPECT_EQ((*m)["stake"], 0.0);
}

// Showing a value must not change it. The stored 0.3 fits no choice and the first one is shown,
// 0.123456 is shown rounded, and the absent keys show their defaults; after a refresh the map is
// still what it was, with no key added.
TEST(SettingsControls, UntouchedControlsWriteNothing)
{
    Host h;
    MapRef m = mapOf(Json{{"gap", 0.3}, {"x", 0.123456}});
    auto* drop = new Drop(m, "gap", gapChoices(false), h.rebuild, std::nullopt, 125, {}, &h.window);
    auto* box = new NumBox(m, "x", 80, {}, &h.window);
    auto* check = new Check(m, "absent", h.rebuild, false, &h.window);
    auto* checkOn = new Check(m, "absent2", h.rebuild, true, &h.window);
    auto* num = new NumBox(m, "absent3", 80, {}, &h.window);
    h.rebuild([] {});
    EXPECT_EQ(drop->currentText(), QStringLiteral("0（同盘）"));
    EXPECT_EQ(box->text(), QStringLiteral("0.1235"));
    EXPECT_FALSE(check->isChecked());
    EXPECT_TRUE(checkOn->isChecked());
    EXPECT_EQ(num->text(), QString());
    EXPECT_EQ(JsonUtil::dump(*m), R"({"gap":0.3,"x":0.123456})");
}

// The stored value and the choices are compared as JSON: 10.0 equals 10, but the text "10" does
// not. When nothing fits, the control only shows the default or the first choice and leaves the
// map alone.
TEST(SettingsControls, DropDownsMatchNumbersByValueAndTextsExactly)
{
    Host h;
    struct Case {
        Json stored;
        Choices choices;
        std::optional<Json> def;
        const char* shown;
    };
    const Choices rounds = {{Json(1), "个位"}, {Json(10), "十位"}, {Json(0), "不四舍五入"}};
    const Choices texts = {{Json("2"), "两家公司"}, {Json("3"), "三家公司"}};
    const std::vector<Case> cases = {
        {Json(10.0), rounds, Json(1), "十位"},
        {Json(10), rounds, Json(1), "十位"},
        {Json(7), rounds, Json(1), "个位"},    // fits no choice: the default
        {Json("10"), rounds, Json(1), "个位"}, // a text is not the number
        {Json(0.0), rounds, Json(1), "不四舍五入"},
        {Json(3), texts, std::nullopt, "两家公司"}, // a number is not the text; no default: the first
        {Json("3"), texts, std::nullopt, "三家公司"},
    };
    for (const Case& c : cases) {
        MapRef m = mapOf(Json{{"k", c.stored}});
        Drop d(m, "k", c.choices, h.rebuild, c.def, 100);
        EXPECT_EQ(d.currentText(), QString::fromUtf8(c.shown)) << c.stored.dump();
        EXPECT_EQ((*m)["k"], c.stored);
    }
    MapRef m = mapOf(Json{{"k", 7}});
    std::vector<Json> also;
    Drop d(m, "k", rounds, h.rebuild, Json(1), 100, [&](const Json& v) { also.push_back(v); });
    // Emitted by hand because this signal stands for a choice by the user. It stores the value of
    // entry 1, passes it to the extra callback and rebuilds once.
    emit d.activated(1);
    EXPECT_EQ(JsonUtil::dump(*m), R"({"k":10})");
    EXPECT_EQ(also, std::vector<Json>{Json(10)});
    EXPECT_EQ(h.rebuilds, 1);
}

// One step is a quarter of a goal. With false the values are goals, so entry 4 is 1.0; with true
// they are steps, so it is 4.0. The labels agree, which means that only the stored value tells the
// two lists apart.
TEST(SettingsControls, GapLabelsAndValues)
{
    const Choices g = gapChoices(false), s = gapChoices(true);
    ASSERT_EQ(g.size(), 61u);
    EXPECT_EQ(g[0].second, QStringLiteral("0（同盘）"));
    EXPECT_EQ(g[1].second, QStringLiteral("1盘（0.25球）"));
    EXPECT_EQ(g[2].second, QStringLiteral("2盘（0.5球）"));
    EXPECT_EQ(g[4].second, QStringLiteral("4盘（1球）"));
    EXPECT_EQ(JsonUtil::dump(g[1].first), "0.25");
    EXPECT_EQ(JsonUtil::dump(g[4].first), "1.0");
    EXPECT_EQ(JsonUtil::dump(s[4].first), "4.0");
    EXPECT_EQ(s[4].second, g[4].second);
}

// The list starts with the empty prompt, then come the books of the board in their order, then the
// values still in use that are not yet listed. Here "old" is appended, so that a stored choice
// stays visible, while the empty text and the repeated "hg" add nothing.
TEST(SettingsControls, BookChoicesKeepShownValuesAndListEachOnce)
{
    Store store;
    StoreFixture(store).bookNames.insert({QStringLiteral("hg"), QStringLiteral("皇冠")});
    store.setBooks({QStringLiteral("hg"), QStringLiteral("sb")});
    RadarFilters::Labelled b = books(store, {QStringLiteral("old"), QString(), QStringLiteral("hg")});
    ASSERT_EQ(b.size(), 4u);
    EXPECT_EQ(b[0], (std::pair<QString, QString>{QString(), QStringLiteral("请选择")}));
    EXPECT_EQ(b[1], (std::pair<QString, QString>{QStringLiteral("hg"), QStringLiteral("皇冠")}));
    EXPECT_EQ(b[2].first, QStringLiteral("sb"));
    EXPECT_EQ(b[3], (std::pair<QString, QString>{QStringLiteral("old"), QStringLiteral("old")}));
    StoreFixture(store).serverBooks = {QStringLiteral("b365")};
    b = books(store, {});
    ASSERT_EQ(b.size(), 2u); // the server's list wins over the board's
    EXPECT_EQ(b[1].first, QStringLiteral("b365"));
}

// A null selection means the default set, which the controls show as ticked. The first click
// writes that set out as a list without the clicked entry. A list emptied by hand stays [] and
// means nothing selected; it must not turn back into null, which would select the defaults again.
TEST(SettingsControls, RangesAndTypesCellsMakeTheSelectionExplicit)
{
    Host h;
    MapRef m = mapOf(Json{{"preMode", "pre"}, {"ranges", nullptr}, {"types", nullptr}, {"scope", "half"}});
    auto* ranges = new RangesCell(m, h.rebuild, 330, &h.window);
    auto* types = new TypesCell(QStringLiteral("mis"), m, h.rebuild, 330, &h.window);
    EXPECT_TRUE(ranges->box(QStringLiteral("jc"))->isChecked());
    // With the scope "half" the default is the four half-time types, before the match and live.
    EXPECT_EQ(types->button()->text(), QStringLiteral("已选 4 类"));
    ranges->box(QStringLiteral("live"))->click();
    EXPECT_EQ(JsonUtil::dump((*m)["ranges"]), R"(["today","early","jc"])");
    for (const char* r : {"today", "early", "jc"})
        ranges->box(QString::fromLatin1(r))->click();
    EXPECT_EQ(JsonUtil::dump((*m)["ranges"]), "[]");
    ranges->box(QStringLiteral("jc"))->click();
    EXPECT_EQ(JsonUtil::dump((*m)["ranges"]), R"(["jc"])");

    // The picker: cancel changes nothing, confirm stores the kept ones then the new ones.
    auto picker = [&] {
        types->openPicker();
        const QList<ModalOverlay*> open = ModalOverlay::openOn(overlayHost(types));
        return open.isEmpty() ? nullptr : open.last()->card();
    };
    QWidget* card = picker();
    ASSERT_NE(card, nullptr);
    card->findChild<QCheckBox*>(QStringLiteral("live_ah"))->click();
    card->findChild<QPushButton*>(QStringLiteral("cancel"))->click();
    EXPECT_TRUE((*m)["types"].is_null());
    card = picker();
    card->findChild<QCheckBox*>(QStringLiteral("pre_ah_ht"))->click(); // off
    card->findChild<QCheckBox*>(QStringLiteral("live_ah"))->click();   // on
    card->findChild<QPushButton*>(QStringLiteral("ok"))->click();
    // Dropping pre_ah_ht leaves three of the four defaults in their old order, and live_ah is
    // added behind them, so the count is four again.
    EXPECT_EQ(JsonUtil::dump((*m)["types"]), R"(["pre_ou_ht","live_ah_ht","live_ou_ht","live_ah"])");
    EXPECT_EQ(types->button()->text(), QStringLiteral("已选 4 类"));
    card = picker();
    for (QCheckBox* b : card->findChildren<QCheckBox*>())
        if (b->isChecked())
            b->click();
    card->findChild<QPushButton*>(QStringLiteral("ok"))->click();
    EXPECT_EQ(JsonUtil::dump((*m)["types"]), "[]");
    EXPECT_EQ(types->button()->text(), QStringLiteral("已选 0 类"));
}

// An unknown sound id shows the first entry. Choosing one stores its id and plays it once through
// the hub, and the id heard must be the id stored.
TEST(SettingsControls, SoundChoicePlaysThroughTheEngine)
{
    Host h;
    Store store;
    RadarHub hub(&store);
    QStringList played;
    QObject::connect(&hub, &RadarHub::sound, [&](const QString& id) { played << id; });
    MapRef m = mapOf(Json{{"sndId", "nope"}});
    Drop* d = soundDrop(RadarSource(&hub), m, h.rebuild, 150, &h.window);
    EXPECT_EQ(d->currentIndex(), 0);
    emit d->activated(2);
    EXPECT_EQ(played.size(), 1);
    EXPECT_EQ((*m)["sndId"], JsonUtil::toStd(played.value(0)));
}

// The limits apply to the title and not to the whole dialog, so that a part of it always remains
// to drag by: 64 px in width at the left and right edges, 40 px in height at the bottom, and a gap
// of 8 px at the top.
TEST(SettingsFrame, DialogDragStaysWithinTheClampsAndTheLowerBoundWins)
{
    QWidget window;
    window.resize(900, 600);
    window.show();
    auto* content = new QWidget;
    content->setFixedSize(400, 300);
    auto* d = new RadarSettingsDialog(QStringLiteral("标题"), content, {new QPushButton(QStringLiteral("取消"))});
    ASSERT_TRUE(d->open(&window));
    // Lets the layout settle; a position read before that would not be the one the drag starts
    // from.
    QApplication::processEvents();
    const QPoint start = d->pos();
    d->dragBy({30, 20});
    EXPECT_EQ(d->offset(), QPoint(30, 20));
    EXPECT_EQ(d->pos(), start + QPoint(30, 20));
    d->dragBy({5000, 5000});
    const QPoint t = d->title()->mapTo(&window, QPoint(0, 0));
    EXPECT_EQ(t.x(), 900 - 64);
    EXPECT_EQ(t.y(), 600 - 40);
    d->dragBy({-9000, -9000});
    const QPoint t2 = d->title()->mapTo(&window, QPoint(0, 0));
    EXPECT_EQ(t2.x(), 64 - d->title()->width());
    EXPECT_EQ(t2.y(), 8);
    // A body refresh keeps the place.
    const QPoint kept = d->pos();
    d->relayout();
    EXPECT_EQ(d->pos(), kept);
    // A window so small that the bounds cross: the lower bound holds.
    window.resize(100, 30);
    QApplication::processEvents();
    // The upper limit is now 30 - 40 = -10, which is above the lower one of 8. Applying the lower
    // bound last keeps the title inside the window.
    d->dragBy({0, 50});
    EXPECT_EQ(d->title()->mapTo(&window, QPoint(0, 0)).y(), 8);
    bool closed = false;
    QObject::connect(d, &RadarSettingsDialog::closed, [&] { closed = true; });
    QTest::keyClick(ModalOverlay::openOn(&window).value(0), Qt::Key_Escape);
    EXPECT_TRUE(closed);
}

TEST(SettingsFrame, DragByTheTitleWithThePointer)
{
    QWidget window;
    window.resize(900, 600);
    window.show();
    auto* content = new QWidget;
    content->setFixedSize(300, 200);
    auto* d = new RadarSettingsDialog(QStringLiteral("标题"), content, {});
    ASSERT_TRUE(d->open(&window));
    QApplication::processEvents();
    QWidget* title = d->title();
    QTest::mousePress(title, Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
    EXPECT_EQ(d->offset(), QPoint()); // a press alone does nothing
    // Built by hand so that it carries the held left button, which marks the move as a drag. From
    // the press at (10, 10) to (25, 17) is the expected offset of (15, 7), and the release adds
    // nothing to it.
    QMouseEvent move(QEvent::MouseMove, QPointF(25, 17), title->mapToGlobal(QPointF(25, 17)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(title, &move);
    QTest::mouseRelease(title, Qt::LeftButton, Qt::NoModifier, QPoint(25, 17));
    EXPECT_EQ(d->offset(), QPoint(15, 7));
    d->close();
}

// In this form the dialog is the content of its own window: it takes the full size, follows each
// resize, draws its own title bar with window buttons, and ignores dragBy(), since dragging is the
// window's business.
TEST(SettingsFrame, WindowFormFillsTheWindowWithItsTitleBar)
{
    // Has to be set before the dialog is constructed. It takes no window and nothing here undoes
    // it, so tests that need the floating form belong before this one.
    setStandaloneSettingsWindow();
    auto* home = new QWidget;
    ThemedApp window(QStringLiteral("错盘雷达设置"), home);
    window.resize(1000, 700);
    window.show();
    auto* content = new QWidget;
    content->setFixedWidth(300);
    auto* d =
        new RadarSettingsDialog(QStringLiteral("错盘雷达设置"), content, {new QPushButton(QStringLiteral("保存设置"))});
    ASSERT_TRUE(d->windowForm());
    ASSERT_TRUE(d->open(home));
    QApplication::processEvents();
    EXPECT_EQ(d->size(), overlayHost(home)->size());
    EXPECT_EQ(d->titleArea()->height(), RadarSettingsDialog::kTitleBar);
    EXPECT_NE(d->titleArea()->findChild<WinButtons*>(), nullptr);
    EXPECT_NE(d->titleArea()->findChild<DragArea*>(), nullptr);
    EXPECT_GT(content->width(), 300); // the builder's width does not hold here
    d->dragBy({50, 50});
    EXPECT_EQ(d->offset(), QPoint());
    window.resize(1200, 800);
    QApplication::processEvents();
    EXPECT_EQ(d->size(), overlayHost(home)->size());
}

} // namespace
