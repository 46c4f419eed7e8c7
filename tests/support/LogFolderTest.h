#pragma once

#include "diag/UpdateLog.h"
#include "support/SystemProbe.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <system_error>

// A scratch folder standing for the program's own: the log goes beside m_exe, or
// under m_state when that is set. Both are read at each opening, so a test can
// move them between selections.
class LogFolderTest : public testing::Test {
protected:
    explicit LogFolderTest(const char* prefix) : m_prefix(prefix) {}

    void SetUp() override
    {
        m_dir = MakeTempDirectory(m_prefix);
        ASSERT_FALSE(m_dir.empty());
        m_exe = (m_dir / "flasher").string();
    }
    void TearDown() override
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_dir, ignored);
    }

    UpdateLog::ExePathProvider Provider()
    {
        return [this] { return m_exe; };
    }
    UpdateLog::StateDirProvider State()
    {
        return [this] { return m_state; };
    }
    std::filesystem::path LogFile() const { return m_dir / "1.txt"; }

    std::filesystem::path m_dir;
    std::string m_exe;
    std::string m_state; // none unless a test sets it: a log that cannot lie beside the program is not kept

private:
    const char* m_prefix;
};
