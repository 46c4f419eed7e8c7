#include "tools/uhid/WireCheck.h"

#include "protocol/BootFrame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>

namespace {

using Reports = std::vector<std::vector<uint8_t>>;

// As the virtual controller records them: the report id, then the 64-byte frame.
std::vector<uint8_t> Report(uint16_t cmd, uint32_t address, uint16_t dataLen = 0, uint32_t totalLen = 0)
{
    BootFrame frame;
    frame.cmd = cmd;
    frame.address = address;
    frame.data_len = dataLen;
    frame.total_len = totalLen;
    std::vector<uint8_t> report(1 + kFrameSize, 0);
    frame.Encode(report.data() + 1);
    return report;
}
std::vector<uint8_t> Erase(uint32_t address) { return Report(kCmdEraseFlash, address, 0, 4096); }
std::vector<uint8_t> Write(uint32_t address, uint16_t length = 47) { return Report(kCmdWriteFlash, address, length); }
std::vector<uint8_t> Stream()
{
    const uint8_t data[kStreamPieceSize] = {};
    std::vector<uint8_t> report(1 + kFrameSize, 0);
    EncodeStreamFrame(data, 0, 0, report.data() + 1);
    return report;
}
std::vector<uint8_t> Query(uint32_t address) { return Report(kCmdGetFlashCrc, address); }
std::vector<uint8_t> Restart() { return Report(kCmdResetGamepad, 0); }
std::vector<uint8_t> Info() { return Report(kCmdGetFlashInfo, 0); }
// As identification sends them: 05 21, and the retry 05 00 1D 01 00 00.
std::vector<uint8_t> VersionRequest()
{
    std::vector<uint8_t> report(1 + kFrameSize, 0);
    report[1] = 0x05;
    report[2] = 0x21;
    return report;
}
std::vector<uint8_t> VersionRetry()
{
    std::vector<uint8_t> report(1 + kFrameSize, 0);
    const uint8_t retry[] = {0x05, 0x00, 0x1D, 0x01, 0x00, 0x00};
    std::copy(std::begin(retry), std::end(retry), report.begin() + 1);
    return report;
}

struct WireCase {
    const char* name;
    Reports reports;
    WireExpectation expected;
    std::vector<std::string> problems; // each a prefix of one reported line, in order
};

void PrintTo(const WireCase& c, std::ostream* os)
{
    *os << c.name;
}

class WireCheckTest : public ::testing::TestWithParam<WireCase> {};

TEST_P(WireCheckTest, FindsWhatIsWrong)
{
    const WireCase& c = GetParam();
    const std::vector<std::string> problems = CheckWire(c.reports, c.expected);
    ASSERT_EQ(problems.size(), c.problems.size()) << (problems.empty() ? "" : problems[0]);
    for (size_t i = 0; i < problems.size(); ++i) EXPECT_EQ(problems[i].rfind(c.problems[i], 0), 0u) << problems[i];
}

const Reports kGoodUpdate = {Query(0x1000), Erase(0x1000), Write(0x1000), Stream(), Write(0x1000 + 4067, 29),
                             Query(0x1000), Restart()};

const WireExpectation kConfirmed = {std::vector<uint32_t>{0x1000}, true, true};

INSTANTIATE_TEST_SUITE_P(
    Cases, WireCheckTest,
    ::testing::Values(
        WireCase{"ASoundUpdate", kGoodUpdate, {std::vector<uint32_t>{0x1000}, true}, {}},
        WireCase{"NothingCheckedWithoutExpectations", kGoodUpdate, {}, {}},
        WireCase{"ACompareWritesNothing", {Query(0x0), Query(0x1000)}, {std::vector<uint32_t>{}, false}, {}},
        WireCase{"OtherPagesErased",
                 kGoodUpdate,
                 {std::vector<uint32_t>{0x2000}, true},
                 {"pages erased: 0x1000, expected 0x2000"}},
        WireCase{"AnEraseWhereNoneWasDue", kGoodUpdate, {std::vector<uint32_t>{}, true}, {"pages erased: 0x1000, expected none"}},
        WireCase{"AWriteWithoutAnErase", {Write(0x1000)}, {}, {"report 1: write at 0x1000 outside"}},
        WireCase{"AWriteIntoAnotherPage", {Erase(0x1000), Write(0x2000)}, {}, {"report 2: write at 0x2000 outside"}},
        WireCase{"AWriteRunningPastItsPage", {Erase(0x1000), Write(0x1000 + 4090, 10)}, {}, {"report 2: write"}},
        WireCase{"AStreamPieceWithoutAnErase", {Stream()}, {}, {"report 1: stream piece"}},
        WireCase{"NoRestart", {Erase(0x1000), Write(0x1000)}, {std::nullopt, true}, {"no restart, expected one"}},
        WireCase{"AnUnwantedRestart", {Restart()}, {std::nullopt, false}, {"restarted, expected no restart"}},
        WireCase{"ACommandAfterTheRestart", {Restart(), Query(0)}, {}, {"report 2: command after the restart"}},
        // The restarted controller comes back and is identified: that is no command of the update.
        WireCase{"IdentificationAfterTheRestart", {Restart(), VersionRequest(), VersionRetry()}, {}, {}},
        WireCase{"ACommandAfterIdentification",
                 {Restart(), VersionRequest(), Erase(0x1000)},
                 {},
                 {"report 3: command after the restart"}},
        // The station compares the restarted controller once more; it never writes it twice.
        WireCase{"AConfirmationAfterTheRestart",
                 {Erase(0x1000), Write(0x1000), Restart(), VersionRequest(), Info(), Query(0x1000)},
                 kConfirmed,
                 {}},
        WireCase{"AnEraseInTheConfirmation",
                 {Erase(0x1000), Restart(), Query(0x1000), Erase(0x1000)},
                 kConfirmed,
                 {"report 4: command after the restart", "pages erased: 0x1000,0x1000, expected 0x1000"}},
        WireCase{"NoConfirmation", {Erase(0x1000), Write(0x1000), Restart()}, kConfirmed, {"not compared after the restart"}}),
    [](const ::testing::TestParamInfo<WireCase>& p) { return p.param.name; });

// The timeline's start of the update proper: the first report that is not one of these.
TEST(WireCheck, IdentificationIsTheVersionRequestAndItsRetryAlone)
{
    EXPECT_TRUE(IsIdentification(VersionRequest().data(), VersionRequest().size()));
    EXPECT_TRUE(IsIdentification(VersionRetry().data(), 4));
    struct Other {
        const char* name;
        std::vector<uint8_t> report;
    };
    std::vector<uint8_t> noFrame = VersionRequest();
    noFrame[1] = 0x04;
    std::vector<uint8_t> cutShort = VersionRetry();
    cutShort.resize(3);
    for (const Other& other : {Other{"info", Info()}, Other{"query", Query(0x1000)}, Other{"restart", Restart()},
                               Other{"stream", Stream()}, Other{"no frame id", noFrame},
                               Other{"cut short", cutShort}}) {
        EXPECT_FALSE(IsIdentification(other.report.data(), other.report.size())) << other.name;
    }
}

TEST(WireCheck, AddressLists)
{
    EXPECT_EQ(ParseAddressList("none"), std::vector<uint32_t>{});
    EXPECT_EQ(ParseAddressList("0x3000,135168"), (std::vector<uint32_t>{0x3000, 0x21000}));
    for (const char* bad : {"", "0x3000,", ",0x3000", "page", "0x3000;0x4000"}) {
        EXPECT_FALSE(ParseAddressList(bad)) << bad;
    }
}

} // namespace
