#include "CliFixture.h"

#include "sim/SimFlashFile.h"
#include "support/BoundedChild.h"

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kFlashSize = 256 * 1024;

bool LockedElsewhere(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool locked = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
    ::close(fd);
    return locked;
}

// A regular file's bytes; nothing for anything else (or a file too big to compare).
std::string Contents(const std::string& path)
{
    std::error_code ignored;
    if (!fs::is_regular_file(path) || fs::file_size(path, ignored) > (1u << 20)) return {};
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class SimFlashTest : public CliFixture {
protected:
    std::string Path(const std::string& name) const { return (dir.Path() / name).string(); }

    // Runs the flash in a child bounded in time, so a file that would be waited
    // on for ever fails the case; 0 when the exit code and the message are as expected.
    int RunBounded(const std::vector<std::string>& args, int code, const std::string& says)
    {
        return RunInBoundedChild(20, [&] {
            const int got = Run(args);
            if (got == code && (out + err).find(says) != std::string::npos) return 0;
            std::fprintf(stderr, "exit %d\nout: %s\nerr: %s\n", got, out.c_str(), err.c_str());
            return 1;
        });
    }
};

TEST_F(SimFlashTest, AnythingButASmallRegularFileOfItsOwnIsRefusedAndLeftAlone)
{
    const std::vector<uint8_t> firmware = dir.Read("sample.dat");
    ASSERT_EQ(::mkfifo(Path("fifo").c_str(), 0644), 0);
    fs::create_directory(Path("folder"));
    {
        std::ofstream(Path("sparse")).flush();
        fs::resize_file(Path("sparse"), uint64_t{4} << 30);
    }
    WriteFile("one-too-many", std::vector<uint8_t>(kFlashSize + 1, 0x5A));
    fs::create_hard_link(sample, Path("hard-link"));
    fs::create_symlink(sample, Path("sym-link"));
    WriteFile("victim", std::vector<uint8_t>(16, 0x5A));
    fs::create_symlink(Path("victim"), Path("link-to-victim"));
    fs::create_symlink(Path("made-through-a-link"), Path("dangling-link"));
    WriteFile("locked", std::vector<uint8_t>(16, 0x5A));
    WriteFile("unreadable", std::vector<uint8_t>(16, 0x5A));
    fs::permissions(Path("unreadable"), fs::perms::none);

    const int holder = ::open(Path("locked").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);

    const struct {
        const char* name;
        std::string file;
        int code;
        std::string says;
        bool rootReadsIt = false; // root reads whatever the permissions say
    } cases[] = {
        {"a folder", Path("folder"), 2, "Is a directory"},
        {"an endless device", "/dev/zero", 2, "it is not a regular file"},
        {"a FIFO", Path("fifo"), 2, "it is not a regular file"},
        {"a sparse 4 GiB file", Path("sparse"), 2, "it holds 4294967296 bytes, more than the simulated flash's 262144"},
        {"one byte past the flash", Path("one-too-many"), 2,
         "it holds 262145 bytes, more than the simulated flash's 262144"},
        {"the firmware file", sample, 2, "it is the firmware file"},
        {"a hard link to the firmware file", Path("hard-link"), 2, "it is the firmware file"},
        {"a symbolic link to the firmware file", Path("sym-link"), 2, "it is a symbolic link"},
        {"a symbolic link to another file", Path("link-to-victim"), 2, "it is a symbolic link"},
        {"a symbolic link to nothing", Path("dangling-link"), 2, "it is a symbolic link"},
        {"an unreadable file", Path("unreadable"), 2, "Permission denied", true},
        {"a file another run holds", Path("locked"), 9, "another run is using it"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.rootReadsIt && ::geteuid() == 0) continue;
        const std::string before = Contents(c.file);
        EXPECT_EQ(RunBounded({"flash", "--simulate", "--yes", "--sim-flash=" + c.file, sample}, c.code,
                             "Cannot use " + c.file + " as the simulated flash: " + c.says + "."),
                  0);
        EXPECT_EQ(Contents(c.file), before);
    }
    ::close(holder);
    EXPECT_EQ(dir.Read("sample.dat"), firmware);
    EXPECT_EQ(fs::file_size(Path("sparse")), uint64_t{4} << 30);
    EXPECT_TRUE(fs::is_fifo(Path("fifo")));
    EXPECT_FALSE(fs::exists(Path("made-through-a-link")));
}

// A flash that could not be kept is a failure, even after a good update.
TEST_F(SimFlashTest, FailedSaveIsAnError)
{
    const std::string flash = Path("flash.bin");
    const int code = RunInBoundedChild(20, [&] {
        // The file may not grow past 1000 bytes: the save's write fails with EFBIG.
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{1000, 1000};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 2;
        const int got = Run({"flash", "--simulate", "--yes", "--sim-flash=" + flash, sample});
        const bool said = err.find("Cannot save the simulated flash to " + flash + ": File too large.") !=
                          std::string::npos;
        if (got == 1 && said && out.find("Updated successful!") != std::string::npos) return 0;
        std::fprintf(stderr, "exit %d\nout: %s\nerr: %s\n", got, out.c_str(), err.c_str());
        return 1;
    });
    EXPECT_EQ(code, 0);
}

TEST(SimFlashFileTest, HeldFromLoadingToSaving)
{
    TempDir dir;
    const std::string path = dir.Write("flash.bin", {1, 2, 3});
    SimFlashFile file;
    std::vector<uint8_t> bytes;
    std::string error;
    ASSERT_EQ(file.Load(path, kFlashSize, "", bytes, error), SimFlashFile::Status::kLoaded) << error;
    EXPECT_EQ(bytes, (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_TRUE(LockedElsewhere(path));

    SimFlashFile second;
    EXPECT_EQ(second.Load(path, kFlashSize, "", bytes, error), SimFlashFile::Status::kBusy);

    const std::vector<uint8_t> flash(kFlashSize, 0xA5);
    ASSERT_TRUE(file.Save(flash, error)) << error;
    EXPECT_EQ(dir.Read("flash.bin"), flash);
    file.Close();
    EXPECT_FALSE(LockedElsewhere(path));
}

TEST(SimFlashFileTest, MissingFileIsCreatedAndLoadsAsBlank)
{
    TempDir dir;
    const std::string path = (dir.Path() / "new.bin").string();
    SimFlashFile file;
    std::vector<uint8_t> bytes{9};
    std::string error;
    ASSERT_EQ(file.Load(path, kFlashSize, "", bytes, error), SimFlashFile::Status::kLoaded) << error;
    EXPECT_TRUE(bytes.empty());
    EXPECT_TRUE(fs::is_regular_file(path));
    EXPECT_TRUE(LockedElsewhere(path));
}

// The virtual controller only reads the flash: nothing is created, nothing held.
TEST(SimFlashFileTest, LoadOnlyNeitherCreatesNorHolds)
{
    TempDir dir;
    const std::string missing = (dir.Path() / "none.bin").string();
    const std::string present = dir.Write("flash.bin", {7, 8});
    fs::permissions(present, fs::perms::owner_read);
    SimFlashFile file;
    std::vector<uint8_t> bytes{9};
    std::string error;
    EXPECT_EQ(file.Load(missing, kFlashSize, "", bytes, error, SimFlashFile::Access::kLoadOnly),
              SimFlashFile::Status::kLoaded);
    EXPECT_TRUE(bytes.empty());
    EXPECT_FALSE(fs::exists(missing));
    ASSERT_EQ(file.Load(present, kFlashSize, "", bytes, error, SimFlashFile::Access::kLoadOnly),
              SimFlashFile::Status::kLoaded)
        << error;
    EXPECT_EQ(bytes, (std::vector<uint8_t>{7, 8}));
    EXPECT_FALSE(LockedElsewhere(present));
    EXPECT_FALSE(file.Save(bytes, error));
}

} // namespace
