#include "hid/DeviceTable.h"

#include "support/FileText.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <utility>

namespace {

// The rule the package installs is written by hand: it must open exactly the
// controllers the search accepts, no fewer (a controller the user cannot open)
// and no more (a device handed to the desktop user for nothing); each to the
// seat's user and to the group of the station's service user, never to all.
TEST(UdevRuleTest, GrantsExactlyTheDeviceTable)
{
    const std::string rules = ReadFile(MORVANE_SOURCE_DIR "/packaging/70-morvane-update.rules");
    ASSERT_FALSE(rules.empty());
    std::set<std::pair<std::string, std::string>> granted;
    const std::regex rule(R"re(KERNEL=="hidraw\*", ATTRS\{idVendor\}=="([0-9a-f]{4})", )re"
                          R"re(ATTRS\{idProduct\}=="([0-9a-f]{4})", GROUP="morvane", MODE="0660", TAG\+="uaccess")re");
    std::istringstream lines(rules);
    for (std::string line; std::getline(lines, line);) {
        if (line.empty() || line[0] == '#') continue;
        // A line of another shape would grant something unchecked.
        std::smatch match;
        ASSERT_TRUE(std::regex_match(line, match, rule)) << line;
        granted.emplace(match[1].str(), match[2].str());
    }
    std::set<std::pair<std::string, std::string>> table;
    for (const DeviceTableEntry& entry : kDeviceTable) {
        char vendor[8];
        char product[8];
        std::snprintf(vendor, sizeof vendor, "%04x", entry.vendorId);
        std::snprintf(product, sizeof product, "%04x", entry.productId);
        table.emplace(vendor, product);
    }
    EXPECT_EQ(granted, table);
}

} // namespace
