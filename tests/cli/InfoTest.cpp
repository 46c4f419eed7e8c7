/*
 * Runs the info command, which judges a firmware file by itself, and checks the exit code and the
 * report. The sample holds three sections: 0 and 1 serve the two-section update, 2 serves the
 * single-section one. Tests alter the sections before building the file or damage the finished
 * bytes, write the result to a file and run info on it. A file that can still serve one of the two
 * kinds ends with 0, and the report says why the other is not served.
 */
#include "CliFixture.h"

namespace {

class CliInfoTest : public CliFixture {};

TEST_F(CliInfoTest, SampleIsSoundForBothKinds)
{
    ASSERT_EQ(Run({"info", sample}), 0);
    EXPECT_TRUE(OutHas("Section 0: version 216, load address 0x00000000, image 40000 bytes, gamepad type 0x7110"));
    EXPECT_TRUE(OutHas("Section 1: version 3, load address 0x00020000, image 20000 bytes, gamepad type 0x7110"));
    EXPECT_TRUE(OutHas("Section 2: version 42, load address 0x00008000, image 30000 bytes, gamepad type 0x7110"));
    EXPECT_TRUE(OutHas("Two-section update (sections 0 and 1): yes, firmware V216.3\n"));
    EXPECT_TRUE(OutHas("Single-section update (section 2): yes, firmware V42\n"));
}

TEST_F(CliInfoTest, BetaIsShownInHex)
{
    std::vector<FirmwareSection> beta = sections;
    // The upper 16 bits of the version word hold the beta number and the lower 16 the version:
    // 0x1A above 216 prints as "216 beta 0x1a" and as V216.3 beta1a. The 3 comes from section 1,
    // whose version is left alone.
    beta[0].header.version = 216 | (0x1Au << 16);
    beta[2].header.version = 42 | (0x3u << 16);
    ASSERT_EQ(Run({"info", WriteFile("beta.dat", BuildFirmwareFile(beta))}), 0);
    EXPECT_TRUE(OutHas("Section 0: version 216 beta 0x1a, "));
    EXPECT_TRUE(OutHas("yes, firmware V216.3 beta1a\n"));
    EXPECT_TRUE(OutHas("yes, firmware V42 beta3\n"));
}

// One damaged file, the exit code and the pieces of text expected in the report. The damage
// function must be set, since the test calls it without a check and an empty one throws.
struct BrokenFile {
    const char* name;
    std::function<std::vector<uint8_t>(std::vector<uint8_t>)> damage;
    int exitCode;
    std::vector<const char*> says;
};

// The name alone, so the test's name is the same in every build.
void PrintTo(const BrokenFile& c, std::ostream* os)
{
    *os << c.name;
}

class InfoBrokenTest : public CliFixture, public ::testing::WithParamInterface<BrokenFile> {};

TEST_P(InfoBrokenTest, ReportsTheProblem)
{
    const std::string file = WriteFile("broken.dat", GetParam().damage(BuildFirmwareFile(sections)));
    EXPECT_EQ(Run({"info", file}), GetParam().exitCode);
    for (const char* text : GetParam().says) EXPECT_TRUE(OutHas(text)) << "missing: " << text << "\n" << out;
}

std::vector<uint8_t> Cut(std::vector<uint8_t> bytes, size_t size)
{
    // Meant for sizes below the current one, as a larger size would append zero bytes.
    bytes.resize(size);
    return bytes;
}

// With 1000 bytes left, image 0 would have to reach 28 + 40000 = 40028, and section 1 has no place
// to start. Cutting 100 bytes off the end touches section 2 alone, so the code stays 0.
INSTANTIATE_TEST_SUITE_P(
    Cli, InfoBrokenTest,
    ::testing::Values(
        BrokenFile{"HeaderCutShort", [](auto b) { return Cut(b, 20); }, 7,
                   {"Section 0: header cut short (20 of 28 bytes)", "shorter than one section header"}},
        BrokenFile{"ImagePastEnd", [](auto b) { return Cut(b, 1000); }, 7,
                   {"the image of section 0 runs past the end of the file (40028 > 1000 bytes)",
                    "Section 1: missing", "serves neither kind"}},
        // Only section 2 is cut: the two-section update is still served.
        BrokenFile{"LastImageShort", [](auto b) { return Cut(b, b.size() - 100); }, 0,
                   {"Two-section update (sections 0 and 1): yes", "Single-section update (section 2): no",
                    "the image of section 2 runs past the end"}},
        BrokenFile{"WrongGamepad",
                   [](auto b) {
                       b[12] = 0x11;
                       return b;
                   },
                   4, {"gamepad type 0x7111", "another gamepad type (0x7111, not 0x7110)"}},
        // What flash refuses before it asks the controller anything, info refuses too.
        BrokenFile{"EmptyImage0",
                   [](auto b) {
                       // Takes out the image but leaves the 28-byte header. Bytes 8 to 11 hold the
                       // image size and must become 0 as well, or the header of section 1 would be
                       // read as part of image 0.
                       b.erase(b.begin() + 28, b.begin() + 28 + 40000);
                       b[8] = b[9] = b[10] = b[11] = 0;
                       return b;
                   },
                   7, {"Two-section update (sections 0 and 1): no", "Single-section update (section 2): no",
                       "image 0 is empty, and every update refuses that", "serves neither kind"}},
        BrokenFile{"Image1OnTopOfImage0",
                   [](auto b) {
                       // 28 + 40000 is where the header of section 1 starts, and its load address
                       // follows 4 bytes in, lowest byte first. The offset 23616 in the expected
                       // text is 40000 - 0x4000, which leaves 16384 bytes of image 0, exactly up
                       // to section 1.
                       b[28 + 40000 + 4 + 1] = 0x40; // section 1 loads at 0x4000, inside image 0
                       // Clears the 0x02 of the old address 0x00020000, as the result would be
                       // 0x00024000 otherwise.
                       b[28 + 40000 + 4 + 2] = 0x00;
                       return b;
                   },
                   0, {"Two-section update (sections 0 and 1): yes",
                       "  - but the image of section 1 at 0x00004000 shares flash pages with image 0 "
                       "(0x00000000-0x00009FFF); flash refuses it unless the controller reports a start offset of "
                       "at least 23616 bytes"}}),
    [](const ::testing::TestParamInfo<BrokenFile>& p) { return p.param.name; });

TEST_F(CliInfoTest, UnreadableFile)
{
    EXPECT_EQ(Run({"info", (dir.Path() / "none.dat").string()}), 7);
    EXPECT_TRUE(OutHas("Cannot read the firmware file")) << out;
    EXPECT_TRUE(OutHas("No such file or directory"));
    // A folder exists and yet is no firmware file, so it gets the same exit code with a different
    // reason.
    EXPECT_EQ(Run({"info", dir.Path().string()}), 7);
    EXPECT_TRUE(OutHas("not a regular file"));
}

} // namespace
