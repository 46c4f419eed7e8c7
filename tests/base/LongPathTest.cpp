// The \\?\ form of Windows paths, as plain text.
#include "base/LongPath.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(LongPathForm, Table)
{
    const struct {
        const wchar_t* path;
        const wchar_t* longForm; // empty: not absolute, so no form of its own
    } cases[] = {
        // Drive paths: separators made \ and one, . and .. resolved.
        {L"C:\\dir\\file.dat", L"\\\\?\\C:\\dir\\file.dat"},
        {L"c:/dir/sub/file.dat", L"\\\\?\\c:\\dir\\sub\\file.dat"},
        {L"D:\\a\\\\b//c\\/d", L"\\\\?\\D:\\a\\b\\c\\d"},
        {L"C:\\a\\.\\b\\..\\c", L"\\\\?\\C:\\a\\c"},
        {L"C:\\a\\b\\..", L"\\\\?\\C:\\a"},
        {L"C:\\a\\b\\.", L"\\\\?\\C:\\a\\b"},
        {L"C:\\..\\..\\a", L"\\\\?\\C:\\a"},
        {L"C:\\", L"\\\\?\\C:\\"},
        {L"C:/..", L"\\\\?\\C:\\"},
        {L"C:\\dir\\", L"\\\\?\\C:\\dir\\"},
        // What the system drops from names, the \\?\ form would keep and name another file.
        {L"C:\\dir.\\file.dat. .", L"\\\\?\\C:\\dir\\file.dat"},
        {L"C:\\dir\\...\\x", L"\\\\?\\C:\\dir\\..\\x"},
        {L"C:\\dir\\name \\", L"\\\\?\\C:\\dir\\name \\"},
        // UNC: the server and share are the root.
        {L"\\\\server\\share\\dir\\file.dat", L"\\\\?\\UNC\\server\\share\\dir\\file.dat"},
        {L"//server/share/../x", L"\\\\?\\UNC\\server\\share\\x"},
        {L"\\\\server\\share", L"\\\\?\\UNC\\server\\share\\"},
        {L"\\\\server\\\\share\\a", L"\\\\?\\UNC\\server\\share\\a"},
        // Already the system's own form: untouched, .. and all.
        {L"\\\\?\\C:\\a\\..\\b", L"\\\\?\\C:\\a\\..\\b"},
        {L"\\\\?\\UNC\\server\\share\\f", L"\\\\?\\UNC\\server\\share\\f"},
        {L"\\\\.\\COM1", L"\\\\.\\COM1"},
        // Not absolute.
        {L"file.dat", L""},
        {L"dir\\..\\file.dat", L""},
        {L"C:file.dat", L""},
        {L"\\dir\\file.dat", L""},
        {L"/dir/file.dat", L""},
        {L"\\\\server", L""},
        {L"\\\\server\\", L""},
        {L"", L""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "path of " << std::wstring(c.path).size() << " characters, case "
                                        << (&c - cases));
        EXPECT_EQ(LongPathForm(c.path), std::wstring(c.longForm));
    }
}

// A path well past MAX_PATH, as the tests under Wine make it: every name kept, in order.
TEST(LongPathForm, DeepPathKeepsEveryName)
{
    std::wstring path = L"Z:/tmp";
    std::wstring expected = L"\\\\?\\Z:\\tmp";
    for (int i = 0; i < 8; ++i) {
        const std::wstring name = L"level" + std::to_wstring(i) + std::wstring(40, L'x');
        path += L"/" + name + L"/./";
        expected += L"\\" + name;
    }
    path += L"sample.dat";
    expected += L"\\sample.dat";
    ASSERT_GT(path.size(), 260u);
    EXPECT_EQ(LongPathForm(path), expected);
}

} // namespace
