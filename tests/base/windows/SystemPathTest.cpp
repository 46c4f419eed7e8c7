// The Windows build's file calls on paths past MAX_PATH, and what their failures say.
#include "base/LongPath.h"
#include "base/SystemFiles.h"
#include "base/windows/SystemError.h"
#include "base/windows/SystemPath.h"
#include "base/windows/WideText.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

std::wstring CurrentFolder()
{
    std::wstring folder(::GetCurrentDirectoryW(0, nullptr), L'\0');
    folder.resize(::GetCurrentDirectoryW(static_cast<DWORD>(folder.size()), folder.data()));
    return folder;
}

// Folders nested under `root` until the path is well past MAX_PATH; made through
// the \\?\ form, which a PC without the long-path policy needs for them.
std::wstring DeepFolder(const std::filesystem::path& root)
{
    std::wstring folder = root.wstring();
    for (int i = 0; i < 8; ++i) {
        folder += L"\\level" + std::to_wstring(i) + std::wstring(40, L'x');
        if (!::CreateDirectoryW(LongPathForm(folder).c_str(), nullptr)) return {};
    }
    return folder;
}

// Puts the current folder back, as every test of this process shares it.
struct FolderRestorer {
    std::wstring folder = CurrentFolder();
    ~FolderRestorer() { ::SetCurrentDirectoryW(folder.c_str()); }
};

TEST(SystemPath, ShortPathsGoAsGivenLongOnesInTheirLongForm)
{
    const std::string longName(300, 'n');
    const struct {
        std::string path;
        std::wstring wanted;
    } cases[] = {
        {"C:\\dir\\file.dat", L"C:\\dir\\file.dat"},
        {"C:/dir/../file.dat", L"C:/dir/../file.dat"},
        {"file.dat", L"file.dat"},
        {"\\\\?\\C:\\dir\\file.dat", L"\\\\?\\C:\\dir\\file.dat"},
        {"", L""},
        {"C:/dir/./" + longName + ".dat", L"\\\\?\\C:\\dir\\" + Widen(longName) + L".dat"},
        {"\\\\server\\share\\" + longName, L"\\\\?\\UNC\\server\\share\\" + Widen(longName)},
        // Relative: made absolute against the current folder first.
        {"sub\\" + longName, LongPathForm(CurrentFolder() + L"\\sub\\" + Widen(longName))},
        {"\\\\?\\C:\\" + longName + "\\..", L"\\\\?\\C:\\" + Widen(longName) + L"\\.."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.substr(0, 40));
        EXPECT_EQ(SystemPath(c.path), c.wanted);
    }
}

TEST(SystemPath, ShortNameInALongCurrentFolder)
{
    TempDir dir;
    const std::wstring deep = DeepFolder(dir.Path());
    ASSERT_FALSE(deep.empty());
    const FolderRestorer restorer;
    ASSERT_TRUE(::SetCurrentDirectoryW(LongPathForm(deep + L"\\").c_str()) ||
                ::SetCurrentDirectoryW(deep.c_str()));
    const std::wstring wanted = LongPathForm(deep + L"\\sample.dat");
    EXPECT_EQ(SystemPath("sample.dat"), wanted);
    EXPECT_EQ(SystemPath(".\\sample.dat"), wanted);
}

TEST(WindowsFiles, LongPathsOpenForEveryUse)
{
    TempDir dir;
    const std::wstring deep = DeepFolder(dir.Path());
    ASSERT_FALSE(deep.empty());
    // Forward slashes and a step up and back, which the \\?\ form leaves to us.
    std::string file = Narrow(deep) + "/../" + Narrow(deep.substr(deep.find_last_of(L'\\') + 1)) + "/./held.bin";
    ASSERT_GT(file.size(), 260u);
    int fd = CreateHeldFile(file);
    ASSERT_GE(fd, 0) << FileErrorText(errno);
    EXPECT_TRUE(WriteAllToFile(fd, "abc", 3));
    CloseFile(fd);
    fd = OpenFileForAppend(file);
    ASSERT_GE(fd, 0) << FileErrorText(errno);
    EXPECT_TRUE(WriteAllToFile(fd, "def", 3));
    EXPECT_TRUE(SyncFile(fd));
    CloseFile(fd);
    fd = OpenFileForRead(file);
    ASSERT_GE(fd, 0) << FileErrorText(errno);
    uint64_t size = 0;
    EXPECT_TRUE(FileSizeOf(fd, size));
    EXPECT_EQ(size, 6u);
    uint8_t bytes[8] = {};
    EXPECT_EQ(ReadFileAt(fd, bytes, sizeof bytes, 0), 6);
    EXPECT_EQ(std::memcmp(bytes, "abcdef", 6), 0);
    CloseFile(fd);
    // The same file under its plain long name, which Wine takes as it is.
    EXPECT_NE(::GetFileAttributesW(LongPathForm(deep + L"\\held.bin").c_str()), INVALID_FILE_ATTRIBUTES);
    // A folder is still told as no regular file.
    errno = 0;
    EXPECT_LT(OpenFileForRead(Narrow(deep)), 0);
    EXPECT_EQ(errno, kNotRegularFile);
}

TEST(WindowsFiles, FailuresKeepTheSystemsReasonWhereErrnoHasNoTwin)
{
    TempDir dir;
    const std::string folder = Narrow(dir.Path().wstring());
    const std::string held = folder + "\\held.txt";
    const HANDLE holder = ::CreateFileW(Widen(held).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    const int appendOnly = OpenFileForAppend(folder + "\\log.txt");
    ASSERT_GE(appendOnly, 0);
    uint8_t byte = 0;
    const struct {
        const char* name;
        std::function<bool()> fails;
        int error;
        DWORD systemError; // 0: errno's own text is the right one
    } cases[] = {
        {"missing", [&] { return OpenFileForRead(folder + "\\missing.dat") < 0; }, ENOENT, 0},
        {"missing folder", [&] { return OpenFileForRead(folder + "\\none\\missing.dat") < 0; }, ENOENT, 0},
        {"a name the system refuses", [&] { return OpenFileForRead(folder + "\\a<b.dat") < 0; }, ENOENT,
         ERROR_INVALID_NAME},
        {"held by another program", [&] { return CreateHeldFile(held) < 0; }, EACCES, ERROR_SHARING_VIOLATION},
        {"read where only appending is allowed", [&] { return ReadFileAt(appendOnly, &byte, 1, 0) < 0; }, EACCES, 0},
        {"no file at all", [&] { return !SyncFile(-1); }, EIO, ERROR_INVALID_HANDLE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        errno = 0;
        EXPECT_TRUE(c.fails());
        const int error = errno;
        EXPECT_EQ(error, c.error) << std::strerror(error);
        const std::string text = FileErrorText(error);
        if (c.systemError == 0) {
            EXPECT_EQ(text, std::strerror(c.error));
        } else {
            EXPECT_EQ(text, SystemErrorReason(c.systemError));
            EXPECT_NE(text, std::strerror(error));
        }
    }
    CloseFile(appendOnly);
    ::CloseHandle(holder);
}

// Errors Wine does not give for files (a name or path too long for the system
// itself, a full disk), through the same mapping.
TEST(WindowsFiles, EachSystemErrorHasItsErrnoAndItsReason)
{
    const struct {
        DWORD code;
        int error;
        bool errnoSaysIt;
    } cases[] = {
        {ERROR_FILE_NOT_FOUND, ENOENT, true},
        {ERROR_PATH_NOT_FOUND, ENOENT, true},
        {ERROR_INVALID_NAME, ENOENT, false},
        {ERROR_FILENAME_EXCED_RANGE, ENAMETOOLONG, false},
        {ERROR_ACCESS_DENIED, EACCES, true},
        {ERROR_SHARING_VIOLATION, EACCES, false},
        {ERROR_LOCK_VIOLATION, EACCES, false},
        {ERROR_DISK_FULL, ENOSPC, true},
        {ERROR_HANDLE_DISK_FULL, ENOSPC, true},
        {ERROR_BAD_NETPATH, EIO, false},
        {ERROR_NOT_READY, EIO, false},
        {ERROR_CRC, EIO, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        errno = 0;
        SetErrnoFromSystemError(c.code);
        EXPECT_EQ(errno, c.error);
        EXPECT_EQ(FileErrorText(errno), c.errnoSaysIt ? std::string(std::strerror(c.error)) : SystemErrorReason(c.code));
        // A later failure of our own choosing says its own errno's text.
        SetPlainErrno(c.error);
        EXPECT_EQ(FileErrorText(c.error), std::strerror(c.error));
    }
}

TEST(WindowsFiles, SystemReasonReadsInsideASentence)
{
    const std::string text = SystemErrorText(ERROR_SHARING_VIOLATION);
    const std::string reason = SystemErrorReason(ERROR_SHARING_VIOLATION);
    ASSERT_FALSE(reason.empty());
    EXPECT_EQ(text.substr(0, reason.size()), reason);
    EXPECT_NE(reason.back(), '.');
    EXPECT_EQ(SystemErrorText(0xFFFFFFF0ul), "error 4294967280");
}

} // namespace
