#include "hid/linux/DeviceLock.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

TEST(DeviceLock, HolderPidFromProcLocks)
{
    struct Case {
        const char* name;
        const char* text;
        int pid;
    };
    // The file: device 00:1a (hex), inode 4242.
    const Case cases[] = {
        {"the holder", "1: FLOCK  ADVISORY  WRITE 1234 00:1a:4242 0 EOF\n", 1234},
        {"among others",
         "1: POSIX  ADVISORY  WRITE 99 00:1a:4242 0 EOF\n2: FLOCK  ADVISORY  WRITE 77 00:1a:1 0 EOF\n"
         "3: FLOCK  ADVISORY  WRITE 555 00:1a:4242 0 EOF",
         555},
        {"a waiter is not the holder", "1: -> FLOCK  ADVISORY  WRITE 8 00:1a:4242 0 EOF\n", 0},
        {"another device", "1: FLOCK  ADVISORY  WRITE 1234 00:1b:4242 0 EOF\n", 0},
        {"decimal is not hex", "1: FLOCK  ADVISORY  WRITE 1234 00:26:4242 0 EOF\n", 0},
        {"garbled", "1: FLOCK  ADVISORY  WRITE x 00:1a:4242 0 EOF\n1: FLOCK\n\n", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FlockHolderPid(c.text, 0x00, 0x1a, 4242), c.pid);
    }
}

TEST(DeviceLock, ProcessNamedFromItsComm)
{
    TempDir dir;
    std::filesystem::create_directories(dir.Path() / "42");
    dir.Write("42/comm", std::vector<uint8_t>{'m', 'o', 'r', 'v', '\n'});
    EXPECT_EQ(DescribeProcess(42, dir.Path().string()), "morv, process 42");
    EXPECT_EQ(DescribeProcess(43, dir.Path().string()), "process 43");
}

// flock locks belong to open file descriptions, so two opens in one process
// meet each other as two processes would.
TEST(DeviceLock, ExclusiveLockKeepsOthersOutAndNamesItsHolder)
{
    TempDir dir;
    const std::string node = dir.Write("hidraw-stand-in", std::vector<uint8_t>{});
    std::string holder;
    EXPECT_FALSE(FileLockedElsewhere(node, holder));
    {
        auto lock = LockFileExclusive(node, holder);
        ASSERT_NE(lock, nullptr);
        EXPECT_TRUE(holder.empty());

        const std::string me = "process " + std::to_string(::getpid());
        std::string other;
        EXPECT_EQ(LockFileExclusive(node, other), nullptr);
        EXPECT_NE(other.find(me), std::string::npos) << other;
        std::string checker;
        EXPECT_TRUE(FileLockedElsewhere(node, checker));
        EXPECT_EQ(checker, other);
    }
    // Released with the lock object; a check leaves no lock behind either.
    EXPECT_FALSE(FileLockedElsewhere(node, holder));
    EXPECT_NE(LockFileExclusive(node, holder), nullptr);
}

} // namespace
