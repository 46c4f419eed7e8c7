// A report at identification that only looks like the version reply: the update
// goes by the controller's own kind, or by none, and never writes the sections
// of the other kind.
#include "CliFixture.h"

#include <nlohmann/json.hpp>

#include <filesystem>

namespace {

class CliStrayTest : public CliFixture {
protected:
    bool Erased(const std::vector<uint8_t>& flash, uint32_t address, size_t length) const
    {
        return address + length <= flash.size() &&
               std::all_of(flash.begin() + address, flash.begin() + address + length,
                           [](uint8_t byte) { return byte == 0xFF; });
    }
    // Section 2 alone, what a whole-number controller takes; images 0 and 1 nowhere
    // (image 0 runs from 0 past where section 2 begins).
    bool SingleSectionHeld(const std::vector<uint8_t>& flash) const
    {
        return FlashHolds(flash, sections[2].header.load_addr, sections[2].image) &&
               Erased(flash, 0, sections[2].header.load_addr) &&
               Erased(flash, sections[1].header.load_addr, sections[1].image.size());
    }
};

// A stray before the first reply (a boot-loader reply to a code it does not have,
// laid out as v0.33 in hundredths) is dropped once the request sent again is
// answered otherwise; strays before every reply leave no two alike: no version.
TEST_F(CliStrayTest, TheKindIsTheControllersOwnOrNone)
{
    const struct Case {
        const char* name;
        std::vector<std::string> faults;
        int code;
        bool updated;
    } cases[] = {
        {"a leftover reply to an unknown code", {"--sim-fault=leftover=33"}, 0, true},
        {"a version reply in the other layout", {"--sim-fault=stray-version"}, 0, true},
        {"one between the two replies", {"--sim-fault=stray-code=1"}, 0, true},
        {"one before every reply",
         {"--sim-fault=stray-version=0", "--sim-fault=stray-version=1", "--sim-fault=stray-version=2",
          "--sim-fault=stray-version=3"},
         10, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string flashFile = (dir.Path() / "a.bin").string();
        std::filesystem::remove(flashFile);
        std::vector<std::string> args = {"flash", sample, "--simulate", "--yes", "--sim-version=whole:7",
                                         "--sim-flash=" + flashFile, "--json"};
        args.insert(args.end(), c.faults.begin(), c.faults.end());
        EXPECT_EQ(Run(args), c.code) << err;
        const nlohmann::json document = nlohmann::json::parse(out);
        ASSERT_EQ(document["controllers"].size(), 1u) << out;
        const nlohmann::json& controller = document["controllers"][0];
        EXPECT_EQ(controller["succeeded"], c.updated);
        EXPECT_EQ(err.find("v0.33"), std::string::npos) << err;
        const std::vector<uint8_t> flash = dir.Read("a.bin");
        if (c.updated) {
            EXPECT_EQ(controller["version"], "v7");
            EXPECT_EQ(controller["kind"], "single-section");
            EXPECT_TRUE(SingleSectionHeld(flash));
        } else {
            EXPECT_EQ(controller["verdict"], "no version");
            EXPECT_EQ(controller["kind"], "unknown");
            EXPECT_TRUE(Erased(flash, 0, flash.size())) << "written without a version";
        }
    }
}

// With --all the stray strikes one controller's row; the others are updated as usual.
TEST_F(CliStrayTest, AllKeepsEachRowToItsOwnKind)
{
    const struct Case {
        const char* name;
        std::vector<std::string> faults;
        int code;
        bool updated;
    } cases[] = {
        {"a leftover reply to an unknown code", {"--sim-fault=leftover=33@1"}, 0, true},
        {"one before every reply",
         {"--sim-fault=stray-report=0@1", "--sim-fault=stray-report=1@1", "--sim-fault=stray-report=2@1",
          "--sim-fault=stray-report=3@1"},
         11, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::filesystem::path folder = dir.Path() / "flashes";
        std::filesystem::remove_all(folder);
        std::filesystem::create_directory(folder);
        std::vector<std::string> args = {"flash",          "--all", "--simulate", "--yes", "--sim-count=2",
                                         "--sim-version=whole:7", "--sim-flash=" + folder.string(), "--json", sample};
        args.insert(args.end(), c.faults.begin(), c.faults.end());
        EXPECT_EQ(Run(args), c.code) << err;
        const nlohmann::json document = nlohmann::json::parse(out);
        ASSERT_EQ(document["controllers"].size(), 2u) << out;
        EXPECT_EQ(document["controllers"][0]["succeeded"], true);
        EXPECT_TRUE(SingleSectionHeld(dir.Read("flashes/controller-0.bin")));
        const nlohmann::json& struck = document["controllers"][1];
        EXPECT_EQ(struck["path"], kPath1);
        EXPECT_EQ(struck["succeeded"], c.updated);
        const std::vector<uint8_t> flash = dir.Read("flashes/controller-1.bin");
        if (c.updated) {
            EXPECT_EQ(struck["kind"], "single-section");
            EXPECT_TRUE(SingleSectionHeld(flash));
        } else {
            EXPECT_EQ(struck["verdict"], "no version");
            EXPECT_EQ(struck["kind"], "unknown");
            EXPECT_TRUE(Erased(flash, 0, flash.size())) << "written without a version";
        }
    }
}

} // namespace
