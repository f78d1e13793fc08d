#include "core/league.h"

#include <QtConcurrent/QtConcurrentMap>
#include <gtest/gtest.h>

namespace {

TEST(ShortLeague, KnownNames)
{
    const std::pair<const char*, const char*> cases[] = {
        {"英格兰超级联赛", "英超"},
        {"  英格兰超级联赛\t", "英超"},
        {"西班牙甲级联赛", "西甲"},
        {"英格兰冠军联赛", "英冠"},
        {"苏格兰超级联赛", "苏格超"},
        {"北爱尔兰超级联赛", "北爱超"},
        {"爱尔兰超级联赛", "爱尔超"},
        {"印度尼西亚超级联赛", "印尼超"},
        {"印度超级联赛", "印度超"},
        {"澳大利亚甲级联赛", "澳超"},
        {"罗马尼亚甲级联赛", "罗马尼亚"},
        {"哥斯达黎加甲级联赛", "哥斯甲"},
        {"西班牙超级杯", "西超杯"},
        {"英格兰足总杯", "英足总杯"},
        {"英格兰联赛杯", "英杯"},
        {"意大利杯", "意杯"},
        {"日本天皇杯", "日天皇杯"},
        {"德国U19联赛", "德联U19"},
        {"英格兰U21联赛", "英联U21"},
        {"英格兰U 21联赛", "英联U21"},
        {"u23亚洲杯", "亚洲杯U23"},
        {"巴西女子甲级联赛", "巴西甲女"},
        {"西班牙女子超级联赛", "西超女"},
        {"中国女足", "中女"},
        {"英格兰女超", "英女超"},
        {"韩国K1联赛", "韩联"},
        {"友谊赛", "友谊赛"},
        {"世界杯预选赛欧洲区", "世界杯预"},
        {"欧洲冠军联赛", "欧冠"},
        {" 美职联 ", "美职联"},
        {"阿联酋职业联赛", "阿联酋超"},
        {"德国乙级联赛", "德乙"},
        {"荷兰丙级联赛", "荷丙"},
        {"意大利丙级联赛C组", "意丙"},
        {"法国锦标赛", "法"},
        {"巴西圣保罗锦标赛", "巴西圣保"},
        {"亚洲联赛", "亚洲"},
        {"联赛", "联赛"},
        {"阿根廷杯联赛", "阿根廷杯"},
        {"西班牙国王杯", "西国王杯"},
        {"西班牙超级联赛杯", "西超杯"},
        {"日本女子U20联赛", "日联U20女"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(shortLeague(QString::fromUtf8(in)), QString::fromUtf8(out)) << in;
}

TEST(ShortLeague, EmptyAndBlankNames)
{
    EXPECT_EQ(shortLeague(QString()), QString());
    EXPECT_EQ(shortLeague(QStringLiteral("  ")), QStringLiteral("  "));
}

TEST(ShortLeague, SameAnswerFromManyThreads)
{
    QStringList names;
    for (int i = 0; i < 2000; ++i)
        names << QStringLiteral("英格兰超级联赛%1").arg(i % 50);
    const QStringList shorts = QtConcurrent::blockingMapped(names, [](const QString& n) { return shortLeague(n); });
    for (const QString& s : shorts)
        EXPECT_EQ(s, "英超");
}

} // namespace
