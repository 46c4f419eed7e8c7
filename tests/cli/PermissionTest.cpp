#include "CliFixture.h"

namespace {

constexpr const char* kUsrRule = "/usr/lib/udev/rules.d/70-morvane-update.rules";
constexpr const char* kEtcRule = "/etc/udev/rules.d/70-morvane-update.rules";

struct UnopenableCase {
    const char* name;
    std::vector<std::string> args; // the firmware file is appended to flash and compare
    bool denied;                   // else the open fails for another reason
    std::vector<std::string> installed;
    int code;
    std::vector<std::string> present;
    std::vector<std::string> absent;
};

void PrintTo(const UnopenableCase& c, std::ostream* os)
{
    *os << c.name;
}

class CliPermissionTest : public CliFixture, public ::testing::WithParamInterface<UnopenableCase> {};

// A controller that is there but cannot be opened is explained, never "not found".
TEST_P(CliPermissionTest, SaysWhyAndWhatHelps)
{
    const UnopenableCase& c = GetParam();
    bus->AddController(kPath0, 0x710E);
    (c.denied ? bus->DenyOpen(kPath0, true) : bus->FailOpen(kPath0, true));
    installed = c.installed;
    std::vector<std::string> args = c.args;
    if (args[0] != "list") args.push_back(sample);
    EXPECT_EQ(Run(args), c.code);
    for (const std::string& text : c.present) EXPECT_TRUE(OutHas(text)) << "missing: " << text << "\n" << out;
    for (const std::string& text : c.absent) EXPECT_FALSE(OutHas(text)) << "unexpected: " << text << "\n" << out;
    EXPECT_TRUE(bus->Controller(kPath0)->Frames().empty());
}

const std::vector<std::string> kRemedy = {
    "The controller at /dev/hidraw-sim0 is there, but this user may not open it (permission denied).",
    "\n  sudo udevadm control --reload\n  sudo udevadm trigger\nthen unplug the controller and plug it in again.",
};

std::vector<std::string> With(std::vector<std::string> lines, const std::string& more)
{
    lines.push_back(more);
    return lines;
}

INSTANTIATE_TEST_SUITE_P(
    Unopenable, CliPermissionTest,
    ::testing::Values(
        UnopenableCase{"FlashNamesTheInstalledRule", {"flash", "--yes"}, true, {kUsrRule}, 3,
                       With(With(kRemedy, std::string("The udev rule ") + kUsrRule + " lets the desktop user open it"),
                            "again.\nCause: Permission denied\n"),
                       {"No controller found", "not installed"}},
        UnopenableCase{"TheRuleThatOverridesIsNamed", {"compare"}, true, {kUsrRule, kEtcRule}, 3,
                       With(kRemedy, std::string("The udev rule ") + kEtcRule), {kUsrRule}},
        UnopenableCase{"AMissingRuleIsSaidToBeMissing", {"flash", "--yes"}, true, {}, 3,
                       With(kRemedy, "70-morvane-update.rules, is not installed: the package puts it in "
                                     "/usr/lib/udev/rules.d (in the source tree it is "
                                     "packaging/70-morvane-update.rules)"),
                       {"No controller found"}},
        UnopenableCase{"ListShowsTheRemedyToo", {"list"}, true, {kUsrRule}, 0,
                       With(kRemedy, "/dev/hidraw-sim0  0x710E  -  permission denied\n"), {"No controller found"}},
        UnopenableCase{"AnotherFailureIsNotBlamedOnPermissions", {"flash", "--yes"}, false, {kUsrRule}, 3,
                       {"The controller at /dev/hidraw-sim0 is there but cannot be opened.\nCause: Input/output error\n"},
                       {"permission", "udevadm", "No controller found"}}),
    [](const ::testing::TestParamInfo<UnopenableCase>& p) { return p.param.name; });

} // namespace
