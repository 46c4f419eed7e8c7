#include "CliFixture.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstring>
#include <streambuf>

namespace {

class CliJsonTest : public CliFixture {
protected:
    // Standard output is the document and nothing else.
    nlohmann::json Document() const { return nlohmann::json::parse(out); }
};

TEST_F(CliJsonTest, EachCommandPrintsOneDocumentAndItsWordsGoToStandardError)
{
    const struct Case {
        const char* name;
        std::function<std::vector<std::string>()> setUp;
        int code;
        std::function<void(const nlohmann::json&)> check;
    } cases[] = {
        {"list, two controllers",
         [this] {
             bus->AddController(kPath0, 0x710C);
             bus->AddController(kPath1, 0x710E);
             bus->DenyOpen(kPath1, true);
             ports = {{kPath0, "1-2.3"}};
             return std::vector<std::string>{"list", "--json"};
         },
         0,
         [](const nlohmann::json& d) {
             ASSERT_EQ(d["controllers"].size(), 2u);
             EXPECT_EQ(d["controllers"][0]["productId"], "0x710C");
             EXPECT_EQ(d["controllers"][0]["openable"], true);
             EXPECT_EQ(d["controllers"][1]["permissionDenied"], true);
             // Present, and null where the system does not tell.
             ASSERT_TRUE(d["controllers"][0].contains("port") && d["controllers"][1].contains("port"));
             EXPECT_EQ(d["controllers"][0]["port"], "1-2.3");
             EXPECT_TRUE(d["controllers"][1]["port"].is_null());
         }},
        {"info, a file cut short",
         [this] {
             std::vector<uint8_t> bytes = BuildFirmwareFile(sections);
             bytes.resize(bytes.size() / 2);
             return std::vector<std::string>{"info", "--json", WriteFile("short.dat", bytes)};
         },
         7,
         [](const nlohmann::json& d) {
             EXPECT_EQ(d["sound"], false);
             EXPECT_EQ(d["sections"].size(), 3u);
             EXPECT_FALSE(d["kinds"]["twoSection"]["problems"].empty());
         }},
        {"flash, one controller",
         [this] {
             bus->AddController(kPath0, 0x710C);
             return std::vector<std::string>{"flash", "--json", "--yes", sample};
         },
         0,
         [](const nlohmann::json& d) {
             ASSERT_EQ(d["controllers"].size(), 1u);
             const nlohmann::json& c = d["controllers"][0];
             EXPECT_EQ(c["verdict"], "success");
             EXPECT_EQ(c["version"], "v1.00");
             EXPECT_EQ(c["kind"], "two-section");
             EXPECT_EQ(c["pagesWritten"], 15);
             EXPECT_EQ(c["pagesVerified"], 15);
             EXPECT_TRUE(d["updateLog"].is_string());
         }},
        {"flash --all, one unplugged",
         [this] {
             bus->AddController(kPath0, 0x710E);
             bus->AddController(kPath1, 0x710E);
             bus->UnplugAfterFrames(kPath1, 40);
             return std::vector<std::string>{"flash", "--json", "--all", "--yes", sample};
         },
         11,
         [](const nlohmann::json& d) {
             ASSERT_EQ(d["controllers"].size(), 2u);
             EXPECT_EQ(d["controllers"][0]["verdict"], "success");
             EXPECT_EQ(d["controllers"][1]["verdict"], "failed");
             EXPECT_NE(d["controllers"][1]["cause"].get<std::string>().find("unplugged"), std::string::npos);
         }},
        {"compare, one page differs",
         [this] {
             sim::SimController& c = bus->AddController(kPath0, 0x710E);
             c.LoadFlash(0, BuildFirmwareFile(sections)); // nothing where the images go
             return std::vector<std::string>{"compare", "--json", sample};
         },
         1,
         [](const nlohmann::json& d) {
             const nlohmann::json& c = d["controllers"][0];
             EXPECT_EQ(c["verdict"], "differs");
             EXPECT_EQ(c["pagesChecked"], 15);
             ASSERT_FALSE(c["differing"].empty());
             EXPECT_EQ(c["differing"][0]["address"], 0);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bus = std::make_shared<sim::SimBackend>(clock);
        ports.clear();
        const std::vector<std::string> args = c.setUp();
        EXPECT_EQ(Run(args), c.code) << err;
        nlohmann::json document;
        ASSERT_NO_THROW(document = Document()) << out;
        EXPECT_EQ(document["command"], args[0]);
        EXPECT_EQ(document["exitCode"], c.code);
        c.check(document);
        EXPECT_FALSE(err.empty()); // the words are still said, elsewhere
    }
}

// A second update finds every page in place and writes none: the document
// tells the pages compared apart from those written, and a success has no cause.
TEST_F(CliJsonTest, SecondFlashComparesEveryPageAndWritesNone)
{
    for (const std::vector<std::string>& args : {std::vector<std::string>{"flash", "--json", "--yes", sample},
                                                 std::vector<std::string>{"flash", "--json", "--all", "--yes", sample}}) {
        SCOPED_TRACE(args.size() == 4 ? "one controller" : "--all");
        bus = std::make_shared<sim::SimBackend>(clock);
        sim::SimController& controller = bus->AddController(kPath0, 0x710C);
        ASSERT_EQ(Run(args), 0) << err;
        EXPECT_TRUE(Document()["controllers"][0]["cause"].is_null()) << out;
        const size_t writtenBefore = WritingFrames(controller);

        ASSERT_EQ(Run(args), 0) << err;
        const nlohmann::json c = Document()["controllers"][0];
        EXPECT_EQ(c["verdict"], "success");
        EXPECT_EQ(c["succeeded"], true);
        EXPECT_TRUE(c["cause"].is_null()) << c;
        EXPECT_EQ(c["pagesCompared"], 15) << c;
        EXPECT_EQ(c["pagesWritten"], 0) << c;
        EXPECT_EQ(WritingFrames(controller), writtenBefore);
    }
}

// No controller met: the document has the same fields, the list empty.
TEST_F(CliJsonTest, NoControllerIsAnEmptyList)
{
    for (const std::vector<std::string>& args : {std::vector<std::string>{"flash", "--json", "--yes", sample},
                                                 std::vector<std::string>{"compare", "--json", "--all", sample}}) {
        SCOPED_TRACE(args[0]);
        EXPECT_EQ(Run(args), 3);
        const nlohmann::json document = Document();
        EXPECT_EQ(document["exitCode"], 3);
        EXPECT_TRUE(document["controllers"].is_array() && document["controllers"].empty()) << out;
    }
}

// Standard output on a full disk: every write fails, as the system's would.
class FullDisk final : public std::streambuf {
protected:
    int_type overflow(int_type) override
    {
        errno = ENOSPC;
        return traits_type::eof();
    }
    std::streamsize xsputn(const char*, std::streamsize) override
    {
        errno = ENOSPC;
        return 0;
    }
};

// A document that cannot be written is an error of its own, said on standard
// error; what the command did stands and is still told there.
TEST_F(CliJsonTest, DocumentThatCannotBeWrittenIsExitTwelve)
{
    FullDisk full;
    std::ostream fullOut(&full);
    outTo = &fullOut;
    for (const std::vector<std::string>& args : {std::vector<std::string>{"list", "--json"},
                                                 std::vector<std::string>{"flash", "--json", "--yes", sample}}) {
        SCOPED_TRACE(args[0]);
        fullOut.clear();
        bus = std::make_shared<sim::SimBackend>(clock);
        bus->AddController(kPath0, 0x710C);
        EXPECT_EQ(Run(args), 12) << err;
        EXPECT_NE(err.find("morvane-update: the JSON document could not be written to standard output: " +
                           std::string(std::strerror(ENOSPC)) + ".\n"),
                  std::string::npos)
            << err;
    }
    EXPECT_NE(err.find("Updated successful!"), std::string::npos) << err;
}

// Help, version and a usage error print no document: nothing ran to describe.
TEST_F(CliJsonTest, UsageErrorsPrintNoDocument)
{
    EXPECT_EQ(Run({"list", "--json", "extra"}), 2);
    EXPECT_TRUE(out.empty()) << out;
    EXPECT_NE(err.find("unexpected argument"), std::string::npos);
}

} // namespace
