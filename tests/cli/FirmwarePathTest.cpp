#include "CliFixture.h"

#include "support/BoundedChild.h"

#include <filesystem>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

class FirmwarePathTest : public CliFixture {};

// Whatever the path is, every command answers at once: a FIFO without a writer,
// a device that never ends, a folder and a file far too large are no firmware files.
TEST_F(FirmwarePathTest, NoFirmwareFileIsRefusedAtOnceByEveryCommand)
{
    bus->AddController(kPath0, 0x710E); // there to be written to, should a refusal be missed
    const std::string fifo = (dir.Path() / "fifo.dat").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    const std::string huge = WriteFile("huge.dat", BuildFirmwareFile(sections));
    fs::resize_file(huge, 16 * 1024 * 1024 + 1); // sparse
    struct Case {
        const char* name;
        std::string path;
        const char* says;
    };
    const Case cases[] = {
        {"FIFO without a writer", fifo, "it is not a regular file"},
        {"endless device", "/dev/zero", "it is not a regular file"},
        {"folder", dir.Path().string(), "it is not a regular file"},
        {"over 16 MiB", huge, "it is larger than 16 MiB, so it is not a firmware file for this controller"},
    };
    for (const Case& c : cases) {
        for (const char* command : {"info", "flash", "compare"}) {
            SCOPED_TRACE(std::string(c.name) + ", " + command);
            const int result = RunInBoundedChild(20, [&] {
                const int code = Run({command, "--yes", c.path});
                if (code == 7 && OutHas("Cannot read the firmware file") && OutHas(c.says)) return 0;
                std::fprintf(stderr, "exit %d\n%s\n", code, out.c_str());
                return 1;
            });
            EXPECT_EQ(result, 0);
        }
    }
}

} // namespace
