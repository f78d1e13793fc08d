#include "core/prefs.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

void exercise(Prefs& p)
{
    p.setBool("b", true);
    p.setInt("i", -42);
    p.setText("t", QStringLiteral("文本, with \"quotes\""));
    p.setTextList("empty", {});
    p.setTextList("blank", {""});
    p.setTextList("one", {"a"});
    p.setTextList("many", {"a,b", QStringLiteral("英超"), ""});
    p.setText("json", R"({"a":1})");
}

void check(const Prefs& p)
{
    EXPECT_EQ(p.getBool("b"), true);
    EXPECT_EQ(p.getInt("i"), -42);
    EXPECT_EQ(p.getText("t"), QStringLiteral("文本, with \"quotes\""));
    EXPECT_EQ(p.getTextList("empty"), QStringList());
    EXPECT_EQ(p.getTextList("blank"), QStringList({""}));
    EXPECT_EQ(p.getTextList("one"), QStringList({"a"}));
    EXPECT_EQ(p.getTextList("many"), QStringList({"a,b", QStringLiteral("英超"), ""}));
    EXPECT_EQ(p.getText("json"), R"({"a":1})");
    EXPECT_FALSE(p.getBool("missing"));
    EXPECT_EQ(p.getInt("missing", 7), 7);
    EXPECT_EQ(p.getText("missing", "d"), "d");
    // A value of another type reads as absent.
    EXPECT_FALSE(p.getInt("t"));
    EXPECT_FALSE(p.getBool("i"));
    EXPECT_FALSE(p.getTextList("t"));
    EXPECT_TRUE(p.contains("b"));
    EXPECT_FALSE(p.contains("missing"));
}

} // namespace

TEST(Prefs, MemoryBackendKeepsTypedValues)
{
    MemoryPrefs p;
    exercise(p);
    check(p);
    p.remove("b");
    EXPECT_FALSE(p.contains("b"));
    EXPECT_TRUE(p.sync());
}

TEST(Prefs, IniBackendSurvivesAReopen)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("sub/prefs.ini");
    {
        SettingsPrefs p(path);
        exercise(p);
        check(p);
        EXPECT_TRUE(p.sync());
        EXPECT_EQ(p.path(), path);
    }
    EXPECT_TRUE(QFile::exists(path));
    SettingsPrefs again(path);
    check(again);
    again.remove("i");
    again.sync();
    SettingsPrefs third(path);
    EXPECT_FALSE(third.contains("i"));
    EXPECT_TRUE(third.contains("t"));
}

TEST(Prefs, IniBackendReportsAnUnwritableFile)
{
    QTemporaryDir dir;
    const QString blocker = dir.filePath("file");
    QFile f(blocker);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    SettingsPrefs p(blocker + "/prefs.ini"); // its folder is a file
    p.setText("k", "v");
    EXPECT_FALSE(p.sync());
}
