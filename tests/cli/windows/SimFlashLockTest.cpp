// --sim-flash on Windows: the file checked on its own handle and held by a
// byte-range lock from loading to saving, against a second handle in this
// process and against a second program.
#include "cli/CliFixture.h"

#include "sim/SimFlashFile.h"
#include "support/windows/ProgramRun.h"

#include <filesystem>

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kFlashSize = 256 * 1024;

std::string Quoted(const std::string& text)
{
    return "\"" + text + "\"";
}

class SimFlashLockTest : public CliFixture {
protected:
    std::string Path(const std::string& name) const { return (dir.Path() / name).string(); }
};

TEST(SimFlashFileTest, HeldFromLoadingToSavingAgainstASecondHandle)
{
    TempDir dir;
    const std::string path = dir.Write("flash.bin", {1, 2, 3});
    std::vector<uint8_t> bytes;
    std::string error;
    {
        SimFlashFile file;
        ASSERT_EQ(file.Load(path, kFlashSize, "", bytes, error), SimFlashFile::Status::kLoaded) << error;
        EXPECT_EQ(bytes, (std::vector<uint8_t>{1, 2, 3}));

        // Neither a run that saves nor one that only reads gets in.
        for (const SimFlashFile::Access access : {SimFlashFile::Access::kLoadAndSave, SimFlashFile::Access::kLoadOnly}) {
            SimFlashFile second;
            std::vector<uint8_t> secondBytes;
            EXPECT_EQ(second.Load(path, kFlashSize, "", secondBytes, error, access), SimFlashFile::Status::kBusy);
            EXPECT_EQ(error, "Cannot use " + path + " as the simulated flash: another run is using it.");
        }

        std::vector<uint8_t> flash(kFlashSize, 0xA5);
        flash[0] = 0x11;
        ASSERT_TRUE(file.Save(flash, error)) << error;
        // A shorter flash leaves nothing of the longer one behind it.
        flash.resize(1000);
        ASSERT_TRUE(file.Save(flash, error)) << error;
    }
    // Closed, it is free again and holds what was saved last.
    SimFlashFile again;
    ASSERT_EQ(again.Load(path, kFlashSize, "", bytes, error), SimFlashFile::Status::kLoaded) << error;
    ASSERT_EQ(bytes.size(), 1000u);
    EXPECT_EQ(bytes[0], 0x11);
    EXPECT_EQ(bytes[999], 0xA5);
}

// Readers share the file with one another, and keep out a run that saves.
TEST(SimFlashFileTest, ReadersShare)
{
    TempDir dir;
    const std::string path = dir.Write("flash.bin", {7, 8});
    std::vector<uint8_t> bytes;
    std::string error;
    SimFlashFile reader;
    ASSERT_EQ(reader.Load(path, kFlashSize, "", bytes, error, SimFlashFile::Access::kLoadOnly),
              SimFlashFile::Status::kLoaded)
        << error;
    EXPECT_EQ(bytes, (std::vector<uint8_t>{7, 8}));
    // A reader keeps nothing open once loaded.
    SimFlashFile writer;
    EXPECT_EQ(writer.Load(path, kFlashSize, "", bytes, error), SimFlashFile::Status::kLoaded) << error;
    SimFlashFile lateReader;
    EXPECT_EQ(lateReader.Load(path, kFlashSize, "", bytes, error, SimFlashFile::Access::kLoadOnly),
              SimFlashFile::Status::kBusy);
}

TEST_F(SimFlashLockTest, AnythingButASmallFileOfItsOwnIsRefusedAndLeftAlone)
{
    fs::create_directory(Path("folder"));
    WriteFile("one-too-many", std::vector<uint8_t>(kFlashSize + 1, 0x5A));
    fs::create_hard_link(sample, Path("hard-link"));
    WriteFile("held", std::vector<uint8_t>(16, 0x5A));
    SimFlashFile holder;
    std::vector<uint8_t> held;
    std::string error;
    ASSERT_EQ(holder.Load(Path("held"), kFlashSize, "", held, error), SimFlashFile::Status::kLoaded) << error;

    const struct {
        const char* name;
        std::string file;
        int code;
        std::string says;
    } cases[] = {
        {"a folder", Path("folder"), 2, "it is not a regular file"},
        {"one byte past the flash", Path("one-too-many"), 2,
         "it holds 262145 bytes, more than the simulated flash's 262144"},
        {"the firmware file", sample, 2, "it is the firmware file"},
        {"a hard link to the firmware file", Path("hard-link"), 2, "it is the firmware file"},
        {"a file another run holds", Path("held"), 9, "another run is using it"},
    };
    const std::vector<uint8_t> firmware = dir.Read("sample.dat");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ignored;
        const uint64_t before = fs::is_regular_file(c.file) ? fs::file_size(c.file, ignored) : 0;
        EXPECT_EQ(Run({"flash", "--simulate", "--yes", "--sim-flash=" + c.file, sample}), c.code) << out << err;
        EXPECT_NE((out + err).find("Cannot use " + c.file + " as the simulated flash: " + c.says + "."),
                  std::string::npos)
            << out << err;
        if (fs::is_regular_file(c.file) && c.file != Path("held")) {
            EXPECT_EQ(fs::file_size(c.file, ignored), before);
        }
    }
    holder.Close();
    EXPECT_EQ(dir.Read("held"), std::vector<uint8_t>(16, 0x5A));
    EXPECT_EQ(dir.Read("sample.dat"), firmware);
}

// A second program meets the lock this one holds, and gets in once it is let go.
TEST_F(SimFlashLockTest, ASecondProgramIsKeptOutWhileHeld)
{
    const std::string flash = Path("flash.bin");
    const std::string line =
        Quoted(MORVANE_CLI_EXE) + " flash --simulate --yes " + Quoted("--sim-flash=" + flash) + " " + Quoted(sample);
    {
        SimFlashFile holder;
        std::vector<uint8_t> bytes;
        std::string error;
        ASSERT_EQ(holder.Load(flash, kFlashSize, "", bytes, error), SimFlashFile::Status::kLoaded) << error;
        const program_run::Outcome busy = program_run::RunCaptured(line, dir.Path() / "busy.txt");
        EXPECT_EQ(busy.code, 9) << busy.output;
        EXPECT_NE(busy.output.find("Cannot use " + flash + " as the simulated flash: another run is using it."),
                  std::string::npos)
            << busy.output;
    }
    EXPECT_EQ(fs::file_size(flash), 0u);
    const program_run::Outcome free = program_run::RunCaptured(line, dir.Path() / "free.txt");
    EXPECT_EQ(free.code, 0) << free.output;
    EXPECT_NE(free.output.find("Updated successful!"), std::string::npos) << free.output;
    EXPECT_EQ(fs::file_size(flash), kFlashSize);
}

} // namespace
