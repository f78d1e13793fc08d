// The shared member readers: fallbacks of the lenient ones, the kinds the strict ones refuse, and
// integer edges.
#include "core/json.h"

#include <gtest/gtest.h>
#include <limits>
#include <stdexcept>

namespace {

using namespace JsonField;

constexpr qint64 kMax = std::numeric_limits<qint64>::max();
constexpr qint64 kMin = std::numeric_limits<qint64>::min();

struct KeyError : std::runtime_error {
    using std::runtime_error::runtime_error;
};
[[noreturn]] void fail(const char* key) { throw KeyError(key); }

const Json kRecord = *JsonUtil::parse(std::string(R"({
    "s": "文本", "n": null, "i": -7, "u": 18446744073709551615, "r": 2.9, "neg": -2.9,
    "big": 1e19, "huge": 1e300, "t": true, "f": false, "o": {"a": 1}, "l": [1, "x"]
})"));

TEST(JsonField, MemberAndNonNull)
{
    EXPECT_TRUE(member(kRecord, "n"));
    EXPECT_FALSE(nonNull(kRecord, "n"));
    EXPECT_FALSE(member(kRecord, "missing"));
    EXPECT_EQ(nonNull(kRecord, "i"), member(kRecord, "i"));
    for (const Json& notObject : {Json(nullptr), Json(3), Json("s"), Json::array({1})})
        EXPECT_FALSE(member(notObject, "s"));
}

TEST(JsonField, LenientText)
{
    struct Case {
        const char* key;
        NullIs null;
        QString want;
    } cases[] = {
        {"s", NullIs::Text, QStringLiteral("文本")},
        {"i", NullIs::Text, QStringLiteral("-7")},
        {"n", NullIs::Text, QString()},
        {"n", NullIs::Missing, QStringLiteral("无")},
        {"missing", NullIs::Text, QStringLiteral("无")},
        {"l", NullIs::Missing, QStringLiteral("[1,\"x\"]")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(textOr(kRecord, c.key, QStringLiteral("无"), c.null), c.want) << c.key;
    EXPECT_EQ(textOr(kRecord, "missing"), QString());
}

TEST(JsonField, LenientNumbers)
{
    struct Case {
        const char* key;
        qint64 intWant;
        double numberWant;
    } cases[] = {
        {"i", -7, -7.0},     {"r", 2, 2.9},   {"neg", -2, -2.9}, {"big", 99, 1e19},
        {"huge", 99, 1e300}, {"s", 99, 99.0}, {"n", 99, 99.0},   {"missing", 99, 99.0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(intOr(kRecord, c.key, 99), c.intWant) << c.key;
        EXPECT_EQ(numberOr(kRecord, c.key, 99.0), c.numberWant) << c.key;
    }
    const std::pair<Json, qint64> clamped[] = {
        {Json(2.9), 2},
        {Json(-2.9), -2},
        {Json(qint64(20'000'000'000'000'000)), 9'000'000'000'000'000},
        {Json(-1e300), -9'000'000'000'000'000},
        {Json(std::numeric_limits<double>::infinity()), 0},
        {Json(std::nan("")), 0},
        {Json("5"), 0},
        {Json(nullptr), 0},
    };
    for (const auto& [value, want] : clamped)
        EXPECT_EQ(clampedInt(value, 9.0e15), want) << value.dump();
}

TEST(JsonField, LenientBooleans)
{
    struct Case {
        const char* key;
        bool isTrue, notFalse;
    } cases[] = {
        {"t", true, true}, {"f", false, false}, {"n", false, true}, {"i", false, true}, {"missing", false, true}};
    for (const Case& c : cases) {
        EXPECT_EQ(isTrue(kRecord, c.key), c.isTrue) << c.key;
        EXPECT_EQ(notFalse(kRecord, c.key), c.notFalse) << c.key;
    }
}

TEST(JsonField, TruncatedIntEdges)
{
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        Json number;
        double limit;
        qint64 want;
    } cases[] = {
        {Json(18446744073709551615ULL), kInt64Edge, kMax},
        {Json(kMin), kInt64Edge, kMin},
        {Json(-2.9), kInt64Edge, -2},
        {Json(1e19), kInt64Edge, kMax},
        {Json(-inf), kInt64Edge, kMin},
        {Json(std::nan("")), kInt64Edge, 0},
        {Json(9.21e18), 9.2e18, 9'200'000'000'000'000'000},
        {Json(-inf), 9.2e18, -9'200'000'000'000'000'000},
        {Json(kMax), 9.2e18, kMax}, // integers are never clamped by the real limit
    };
    for (const Case& c : cases)
        EXPECT_EQ(truncatedInt(c.number, c.limit), c.want) << c.number.dump() << " " << c.limit;
}

TEST(JsonField, StrictReaders)
{
    EXPECT_EQ(requiredInt(kRecord, "u", fail), kMax);
    EXPECT_EQ(requiredReal(kRecord, "r", fail), 2.9);
    EXPECT_EQ(intOf(kRecord["big"], "big", fail), std::numeric_limits<int>::max());
    EXPECT_EQ(intOf(kRecord["neg"], "neg", fail), -2);
    EXPECT_EQ(optionalReal(kRecord, "n", fail), std::nullopt);
    EXPECT_EQ(optionalReal(kRecord, "missing", fail), std::nullopt);
    EXPECT_EQ(optionalReal(kRecord, "i", fail), -7.0);

    // Each wrong kind or missing required member names its key in the caller's error.
    const std::pair<std::function<void()>, const char*> refused[] = {
        {[] { requiredInt(kRecord, "missing", fail); }, "missing"},
        {[] { requiredInt(kRecord, "n", fail); }, "n"},
        {[] { requiredReal(kRecord, "s", fail); }, "s"},
        {[] { intOf(kRecord["t"], "t", fail); }, "t"},
        {[] { int64Of(kRecord["o"], "o", fail); }, "o"},
        {[] { optionalReal(kRecord, "l", fail); }, "l"},
    };
    for (const auto& [read, key] : refused) {
        try {
            read();
            ADD_FAILURE() << key << " was accepted";
        } catch (const KeyError& e) {
            EXPECT_STREQ(e.what(), key);
        }
    }
}

} // namespace
