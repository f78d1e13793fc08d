// The fast parser of large documents gives exactly what the ordinary parser gives.
#include "core/json.h"

#include <gtest/gtest.h>

namespace {

TEST(JsonLarge, SameValuesAsParse)
{
    const char* cases[] = {
        R"({"a":1,"b":-2,"c":1.0,"d":2.5e-3,"e":"中文\n\"x\"","f":[true,false,null],"g":{}})",
        R"([18446744073709551615,-9223372036854775808,9223372036854775807,0,-0.0,1e300])",
        R"({"k":1,"j":2,"k":3})", // a repeated key: the last value in the first place
        R"("just a text")",
        R"([[],[{}],[[1]]])",
    };
    for (const char* c : cases) {
        const auto slow = JsonUtil::parse(std::string(c));
        const auto fast = JsonUtil::parseLarge(QByteArray(c));
        ASSERT_TRUE(slow && fast) << c;
        EXPECT_EQ(JsonUtil::dump(*fast), JsonUtil::dump(*slow)) << c;
        EXPECT_EQ(*fast, *slow) << c;
    }
    const auto n = JsonUtil::parseLarge("[5,-5]");
    EXPECT_TRUE((*n)[0].is_number_unsigned());
    EXPECT_TRUE((*n)[1].is_number_integer());
}

TEST(JsonLarge, LongListsAndBadInput)
{
    std::string text = "[";
    for (int i = 0; i < 10000; ++i)
        text += (i ? "," : "") + std::string(R"({"i":)") + std::to_string(i) + R"(,"v":[1.5,"x"]})";
    text += "]";
    const auto fast = JsonUtil::parseLarge(QByteArray::fromStdString(text));
    ASSERT_TRUE(fast);
    EXPECT_EQ(JsonUtil::dump(*fast), JsonUtil::dump(*JsonUtil::parse(text)));
    for (const QByteArray bad : {QByteArray("{"), QByteArray("[1,]"), QByteArray("\"\xff\""), QByteArray("")})
        EXPECT_FALSE(JsonUtil::parseLarge(bad)) << bad.toStdString();
}

} // namespace
