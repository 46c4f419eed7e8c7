#pragma once

#include "update/VersionAnswer.h"

#include <cstdint>
#include <string>
#include <string_view>

inline constexpr uint16_t kLangChineseSimplified = 0x0804;
inline constexpr uint16_t kLangChineseTaiwan = 0x0404;
inline constexpr uint16_t kLangChineseHongKong = 0x0C04;
inline constexpr uint16_t kLangEnglishUs = 0x0409;

inline constexpr int kTextFileType = 3;
inline constexpr int kTextTitle = 6;
inline constexpr int kLangTextCount = 17;

// Language id of a POSIX locale name such as "zh_CN.UTF-8".
uint16_t LanguageFromLocale(std::string_view locale);

// The user's UI language, asked anew on each call: from LC_ALL, LC_MESSAGES or LANG
// on Linux, the system's setting on Windows.
uint16_t GetUserDefaultUILanguage();

// Text `index` in Chinese for 0x0804 and in English for every other language.
// Out-of-range indexes, and English index 13, give an empty text.
std::string GetLangText(int index, uint16_t language);
std::string GetLangText(int index);

// Texts beyond the string table, by name; each has a Chinese and an English form.
enum class TextId {
    kInstructions,       // the window's instructions
    kSuccessLabel,       // the label shown after a success
    kBrokenFile,
    kUnusableLayout,
    kNoVersion,
    kVersionsDisagree,   // a controller that answered every request, but not alike
    kReportsUnasked,     // a controller whose own reports hide any reply
    kCloseWhileUpdating, // the question before the window closes while an update runs
    kInUse,              // "{}" stands for the program and process holding the controller
    kShutdownBlocked,    // why the window holds a shutdown off while an update writes
    kTitleSilent,        // in the title, where the version of a controller that answered would stand
    kTitleDisagreed,
    kTitleUnasked,
    kCount
};
// In Chinese for 0x0804 and in English for every other language.
std::string_view Text(TextId id, uint16_t language);

// Texts of the window that are not in the string table.
std::string_view InstructionText(uint16_t language);
std::string_view SuccessLabelText(uint16_t language);

// Messages for endings the string table has no text for.
std::string_view BrokenFileText(uint16_t language);
std::string_view UnusableLayoutText(uint16_t language);
// Why no version was taken: silence unless `answer` says otherwise.
std::string_view NoVersionText(uint16_t language, VersionAnswer answer = VersionAnswer::kSilent);
// Why the window's button stays off, for its title: empty when `answer` took a
// version or the controller went away.
std::string_view NoVersionTitleText(uint16_t language, VersionAnswer answer);
// The question before the window closes while an update runs.
std::string_view CloseWhileUpdatingText(uint16_t language);
// Why the window holds a shutdown off while an update writes, as the system shows it.
std::string_view ShutdownBlockedText(uint16_t language);
// `holder` names the program and process that hold the controller.
std::string InUseText(uint16_t language, const std::string& holder);
