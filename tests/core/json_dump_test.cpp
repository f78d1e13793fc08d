// Our compact writer gives byte for byte the text of nlohmann's own, which the files and the plans
// hash were always written with.
#include "core/json.h"

#include <gtest/gtest.h>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

namespace {

std::string theirs(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

TEST(JsonDump, SameTextAsNlohmann)
{
    const std::vector<std::string> texts = {"",
                                            "plain",
                                            "中文 皇冠",
                                            "\"quoted\" \\ back",
                                            "\b\f\n\r\t\x01\x1f",
                                            "\x7f",
                                            "😀 \xf4\x8f\xbf\xbf",
                                            "\xff",
                                            "a\xc3",
                                            "\xc0\xaf",
                                            "\xe0\x80\xaf",
                                            "\xed\xa0\x80",
                                            "\xf4\x90\x80\x80",
                                            "\xf5\x80\x80\x80",
                                            "\xe4\xb8",
                                            "x\xe4\xb8\xadz\x80",
                                            std::string("nul\0in", 6)};
    Json o = Json::object();
    Json a = Json::array();
    for (const std::string& t : texts) {
        EXPECT_EQ(JsonUtil::dump(Json(t)), theirs(Json(t))) << t;
        o[t] = t;
        a.push_back(t);
    }
    const double doubles[] = {0.0,
                              -0.0,
                              1.0,
                              -1.0,
                              0.1,
                              1e21,
                              1e-7,
                              123456789012345680000.0,
                              5e-324,
                              2.2250738585072014e-308,
                              std::numeric_limits<double>::max(),
                              1.0 / 3,
                              2.5,
                              100.0,
                              -1e300,
                              std::numeric_limits<double>::infinity(),
                              -std::numeric_limits<double>::infinity(),
                              std::nan("")};
    for (double d : doubles) {
        EXPECT_EQ(JsonUtil::dump(Json(d)), theirs(Json(d))) << d;
        a.push_back(d);
    }
    for (Json v : {Json(nullptr), Json(true), Json(false), Json(0), Json(-7),
                   Json(std::numeric_limits<std::int64_t>::min()), Json(std::numeric_limits<std::uint64_t>::max()),
                   Json::object(), Json::array(), Json::parse(R"({"k":[[],{},[1,[2,{"x":null}]]],"k2":{"a":1.5}})")})
        a.push_back(v);
    o["all"] = a;
    EXPECT_EQ(JsonUtil::dump(o), theirs(o));
    std::string appended = "prefix";
    JsonUtil::appendDump(appended, o);
    EXPECT_EQ(appended, "prefix" + theirs(o));

    std::mt19937_64 rnd(11);
    for (int i = 0; i < 20000; ++i) {
        const std::uint64_t bits = rnd();
        double d;
        std::memcpy(&d, &bits, sizeof d);
        const double near = double(std::int64_t(rnd() % 2000000) - 1000000) / double(1 + rnd() % 1000);
        for (double x : {d, near})
            ASSERT_EQ(JsonUtil::dump(Json(x)), theirs(Json(x))) << bits;
        std::string bytes(size_t(rnd() % 8), '\0');
        for (char& c : bytes)
            c = char(rnd() % 4 == 0 ? 0x80 + rnd() % 0x80 : rnd() % 0x100);
        ASSERT_EQ(JsonUtil::dump(Json(bytes)), theirs(Json(bytes))) << i;
    }
}

} // namespace
