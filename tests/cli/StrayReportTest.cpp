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

// What one controller's faults at identification make of its update.
struct Expected {
    int code;         // alone; with --all, 0 when updated, else 11
    const char* cause; // empty: updated, with its own sections
};

struct StrayCase {
    std::string name;
    std::vector<std::string> faults; // each striking the controller, @I added for --all
    Expected expected;
};

std::vector<StrayCase> StrayCases()
{
    std::vector<StrayCase> cases = {
        {"a leftover reply to an unknown code", {"leftover=33"}, {0, ""}},
        {"a stray as many times as a run has requests, and more", {"strays=30"}, {0, ""}},
        {"version replies late", {"late-version=900"}, {0, ""}},
        {"a report streamed every 20 ms", {"stream=20"},
         {10, "it sent reports unasked, so no version reply could be told from them and the sections it takes are unknown"}},
        {"version replies that disagree at random", {"disagree=5"},
         {10, "its version replies did not agree, so the sections it takes are unknown"}},
        {"unplugged at the first request", {"unplug=0"}, {1, "the controller was unplugged (read: No such device)."}},
        {"unplugged at the second request", {"unplug=1"}, {1, "the controller was unplugged (read: No such device)."}},
    };
    // Two strays alike with the reply to the second request lost: they stand where
    // two replies would, and only the rest of the run tells them apart.
    for (const char* kind : {"report", "code", "ack", "version"}) {
        cases.push_back({std::string("two strays (") + kind + ") alike, a reply lost",
                         {std::string("stray-") + kind + "=0", std::string("stray-") + kind + "=1", "drop=1"},
                         {0, ""}});
    }
    return cases;
}

// The kind is the controller's own, or nothing is written, and the cause says why.
TEST_F(CliStrayTest, TheKindIsTheControllersOwnOrNone)
{
    for (const char* version : {"--sim-version=whole:7", "--sim-version=150"}) {
        const bool single = std::string(version).find("whole") != std::string::npos;
        for (const StrayCase& c : StrayCases()) {
            SCOPED_TRACE(c.name + ", " + version);
            const std::string flashFile = (dir.Path() / "a.bin").string();
            std::filesystem::remove(flashFile);
            std::vector<std::string> args = {"flash", sample, "--simulate", "--yes", version,
                                             "--sim-flash=" + flashFile, "--json"};
            for (const std::string& fault : c.faults) args.push_back("--sim-fault=" + fault);
            EXPECT_EQ(Run(args), c.expected.code) << err;
            const nlohmann::json document = nlohmann::json::parse(out);
            ASSERT_EQ(document["controllers"].size(), 1u) << out;
            const nlohmann::json& controller = document["controllers"][0];
            const std::vector<uint8_t> flash = dir.Read("a.bin");
            if (*c.expected.cause == '\0') {
                EXPECT_EQ(controller["succeeded"], true);
                EXPECT_EQ(controller["version"], single ? "v7" : "v1.50");
                EXPECT_EQ(controller["kind"], single ? "single-section" : "two-section");
                if (single) {
                    EXPECT_TRUE(SingleSectionHeld(flash));
                } else {
                    EXPECT_TRUE(FlashHolds(flash, sections[0].header.load_addr, sections[0].image));
                    EXPECT_TRUE(FlashHolds(flash, sections[1].header.load_addr, sections[1].image));
                }
            } else {
                EXPECT_EQ(controller["succeeded"], false);
                EXPECT_EQ(controller["kind"], "unknown");
                EXPECT_EQ(controller["cause"], c.expected.cause);
                EXPECT_TRUE(Erased(flash, 0, flash.size())) << "written without a version";
            }
        }
    }
}

// With --all the faults strike one controller's row; the other is updated as usual.
TEST_F(CliStrayTest, AllKeepsEachRowToItsOwnKind)
{
    for (const StrayCase& c : StrayCases()) {
        SCOPED_TRACE(c.name);
        const std::filesystem::path folder = dir.Path() / "flashes";
        std::filesystem::remove_all(folder);
        std::filesystem::create_directory(folder);
        std::vector<std::string> args = {"flash",          "--all", "--simulate", "--yes", "--sim-count=2",
                                         "--sim-version=whole:7", "--sim-flash=" + folder.string(), "--json", sample};
        for (const std::string& fault : c.faults) args.push_back("--sim-fault=" + fault + "@1");
        const bool updated = *c.expected.cause == '\0';
        EXPECT_EQ(Run(args), updated ? 0 : 11) << err;
        const nlohmann::json document = nlohmann::json::parse(out);
        ASSERT_EQ(document["controllers"].size(), 2u) << out;
        EXPECT_EQ(document["controllers"][0]["succeeded"], true);
        EXPECT_TRUE(SingleSectionHeld(dir.Read("flashes/controller-0.bin")));
        const nlohmann::json& struck = document["controllers"][1];
        EXPECT_EQ(struck["path"], kPath1);
        EXPECT_EQ(struck["succeeded"], updated);
        const std::vector<uint8_t> flash = dir.Read("flashes/controller-1.bin");
        if (updated) {
            EXPECT_EQ(struck["kind"], "single-section");
            EXPECT_TRUE(SingleSectionHeld(flash));
        } else {
            EXPECT_EQ(struck["kind"], "unknown");
            EXPECT_EQ(struck["cause"], c.expected.cause);
            EXPECT_TRUE(Erased(flash, 0, flash.size())) << "written without a version";
        }
    }
}

} // namespace
