/*
 * Runs ProcessMode::parse over a table of argument lists and compares every field of the result.
 * Each row becomes a test of its own, named by its first member.
 */
#include "app/process_mode.h"

#include <gtest/gtest.h>

namespace {

using Kind = ProcessMode::Kind;

struct Case {
    // Becomes the test's name suffix, so it must be unique in the table and hold only letters,
    // digits or underscores.
    const char* name;
    QStringList args;
    Kind kind;
    QString type;
    int port;
    std::optional<qint64> parent;
    bool trustRoots;
};

class ProcessModeTable : public ::testing::TestWithParam<Case> {};

TEST_P(ProcessModeTable, Parses)
{
    const Case& c = GetParam();
    const ProcessMode m = ProcessMode::parse(c.args);
    EXPECT_EQ(m.kind, c.kind);
    EXPECT_EQ(m.type, c.type);
    EXPECT_EQ(m.relayPort, c.port);
    EXPECT_EQ(m.parentPid, c.parent);
    EXPECT_EQ(m.trustRoots, c.trustRoots);
}

// A radar window needs both --radar and --relay; either alone gives Main. The relay switch counts
// as present even when its number is unusable: "--relay=99999999999" still gives Radar, with port
// 0. Settings wins over Radar regardless of order, and a repeated switch keeps its first value. A
// bad parent pid becomes nullopt without changing the kind. In these rows trustRoots is true for
// Main alone.
INSTANTIATE_TEST_SUITE_P(
    Switches, ProcessModeTable,
    ::testing::Values(
        Case{"NoArguments", {}, Kind::Main, {}, 0, std::nullopt, true},
        Case{"RadarWithoutRelay", {"--radar=dash"}, Kind::Main, {}, 0, std::nullopt, true},
        Case{"RelayWithoutRadar", {"--relay=4000"}, Kind::Main, {}, 0, std::nullopt, true},
        Case{"RadarWindowBadParent",
             {"--radar=mis", "--relay=51234", "--parent-pid=abc", "--t0=1700000000000"},
             Kind::Radar,
             "mis",
             51234,
             std::nullopt,
             false},
        Case{"RadarWindowWithParent",
             {"--relay=7", "--radar=hist", "--parent-pid=4242"},
             Kind::Radar,
             "hist",
             7,
             4242,
             false},
        Case{"SettingsBadPort", {"--settings=eu", "--relay=x"}, Kind::Settings, "eu", 0, std::nullopt, false},
        Case{"SettingsWinsOverRadar",
             {"--radar=dash", "--settings=water", "--relay=9"},
             Kind::Settings,
             "water",
             9,
             std::nullopt,
             false},
        Case{"FirstOfEachKindCounts",
             {"--radar=line", "--radar=eu", "--relay=1", "--relay=2"},
             Kind::Radar,
             "line",
             1,
             std::nullopt,
             false},
        Case{"UnknownTypePassedOn", {"--radar=zzz", "--relay=5"}, Kind::Radar, "zzz", 5, std::nullopt, false},
        Case{"ClickTimeOnly", {"--t0=10"}, Kind::Main, {}, 0, std::nullopt, true},
        Case{"PortOutOfRange", {"--radar=dash", "--relay=99999999999"}, Kind::Radar, "dash", 0, std::nullopt, false},
        Case{"SwitchMustBeWholePrefix", {"-radar=dash", "--relay=3"}, Kind::Main, {}, 0, std::nullopt, true}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

} // namespace
