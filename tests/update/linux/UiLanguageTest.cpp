/*
 * Checks the language id GetUserDefaultUILanguage derives from three locale variables: each table
 * row sets or clears them through ScopedEnv objects, makes the call, and has their destructors
 * restore the environment before the next row.
 */
#include "update/LangText.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace {

constexpr uint16_t kEnglishUs = 0x0409;
constexpr uint16_t kChineseSimplified = 0x0804;

// Sets or clears one environment variable for the life of the object.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : m_name(name)
    {
        // Copied before the change below, since setenv or unsetenv may invalidate the pointer
        // getenv returned.
        if (const char* old = std::getenv(name)) m_old = old;
        // Null removes the variable, while "" leaves it set but empty, the state the empty LC_ALL
        // row needs.
        if (value != nullptr) {
            ::setenv(name, value, 1);
        } else {
            ::unsetenv(name);
        }
    }
    ~ScopedEnv()
    {
        if (m_old) {
            ::setenv(m_name, m_old->c_str(), 1);
        } else {
            ::unsetenv(m_name);
        }
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    // Not copied, so the name must outlive the object; the test passes literals.
    const char* m_name;
    std::optional<std::string> m_old;
};

TEST(UserDefaultUILanguage, FirstNonEmptyOfLcAllLcMessagesLang)
{
    struct Case {
        const char* name;
        const char* lcAll;
        const char* lcMessages;
        const char* lang;
        uint16_t language;
    };
    // British English expects the US id as well.
    const Case cases[] = {
        {"nothing set", nullptr, nullptr, nullptr, kEnglishUs},
        {"LANG only", nullptr, nullptr, "zh_CN.UTF-8", kChineseSimplified},
        {"LC_MESSAGES over LANG", nullptr, "en_GB.UTF-8", "zh_CN.UTF-8", kEnglishUs},
        {"LC_ALL over both", "zh_CN.UTF-8", "en_GB.UTF-8", "en_GB.UTF-8", kChineseSimplified},
        {"empty LC_ALL is skipped", "", nullptr, "zh_CN.UTF-8", kChineseSimplified},
        {"Taiwan", nullptr, nullptr, "zh_TW.UTF-8", 0x0404},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedEnv all("LC_ALL", c.lcAll);
        ScopedEnv messages("LC_MESSAGES", c.lcMessages);
        ScopedEnv lang("LANG", c.lang);
        EXPECT_EQ(GetUserDefaultUILanguage(), c.language);
    }
}

} // namespace
