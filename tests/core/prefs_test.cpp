#include "core/prefs.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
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

namespace {

QByteArray randomBytes(qsizetype n)
{
    QByteArray out(n, '\0');
    quint32 x = 2463534242u;
    for (char& c : out) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = char(x & 0xff);
    }
    return out;
}

QByteArray oversized()
{
    QByteArray text = "[General]\n";
    while (text.size() <= SettingsPrefs::kMaxFileBytes)
        text += "k" + QByteArray::number(text.size()) + "=" + QByteArray(200, 'x') + "\n";
    return text;
}

} // namespace

// A file that is not preferences, or is far larger than any written here, is moved aside whole
// and the program starts from the defaults.
TEST(Prefs, ADamagedFileIsSetAsideAndTheDefaultsUsed)
{
    const std::vector<std::pair<const char*, QByteArray>> cases = {
        {"random bytes", randomBytes(64 * 1024)},
        {"text that is no ini", "just a line\nof plain words\n"},
        {"oversized", oversized()},
    };
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        QTemporaryDir dir;
        const QString path = dir.filePath("guanlan.ini");
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        f.close();

        SettingsPrefs p(path);
        const QString aside = p.setAsidePath();
        ASSERT_TRUE(aside.startsWith(path + ".damaged-")) << aside.toStdString();
        QFile kept(aside);
        ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
        EXPECT_EQ(kept.readAll(), bytes);
        EXPECT_FALSE(p.contains("k10"));
        EXPECT_EQ(p.getText("device", "none"), "none");
        p.setText("device", "win-0123abcd");
        EXPECT_TRUE(p.sync());
        EXPECT_LT(QFileInfo(path).size(), 1024);
        SettingsPrefs again(path);
        EXPECT_TRUE(again.setAsidePath().isEmpty());
        EXPECT_EQ(again.getText("device"), "win-0123abcd");
    }
}

TEST(Prefs, AFileWrittenHereIsNotTakenForDamage)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("guanlan.ini");
    {
        SettingsPrefs p(path);
        exercise(p);
        p.setText("multi", QStringLiteral("第一行\n第二行\r\n= ; # [x]"));
        p.setText("group/key", "v");
        ASSERT_TRUE(p.sync());
    }
    SettingsPrefs again(path);
    EXPECT_TRUE(again.setAsidePath().isEmpty());
    check(again);
    EXPECT_EQ(again.getText("multi"), QStringLiteral("第一行\n第二行\r\n= ; # [x]"));

    // Edited by hand: a byte-order mark, line ends of another system, a comment.
    const QString edited = dir.filePath("edited.ini");
    QFile f(edited);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("\xEF\xBB\xBF; mine\r\n[General]\r\nuser=demo\r\n\r\n");
    f.close();
    SettingsPrefs byHand(edited);
    EXPECT_TRUE(byHand.setAsidePath().isEmpty());
    EXPECT_EQ(byHand.getText("user"), "demo");
}

// A folder in the file's place: every save fails, and the user is told once.
TEST(Prefs, AnUnwritableFileIsSaidOnce)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("guanlan.ini");
    ASSERT_TRUE(QDir().mkpath(path));
    SettingsPrefs p(path);
    QStringList said;
    p.onWriteFailed = [&](const QString& text) { said << text; };
    for (int i = 0; i < 3; ++i) {
        p.setText("device", QString::number(i));
        EXPECT_FALSE(p.sync());
    }
    ASSERT_EQ(said.size(), 1);
    EXPECT_TRUE(said[0].contains(path));
    EXPECT_TRUE(QFileInfo(path).isDir());
}
