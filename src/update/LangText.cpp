#include "update/LangText.h"

#include "base/PrintableText.h"

#include <array>

namespace {

// Chinese texts 129-145.
constexpr std::array<std::string_view, kLangTextCount> kChinese = {
    "搜索",
    "更新",
    "正在更新固件,是否立即停止？",
    "文件类型中显示的内容",
    "升级成功。",
    "升级新固件",
    "Morvane Update v2.16",
    "固件更新失败",
    "正在搜索蓝牙设备",
    "警告",
    "打开蓝牙设备错误",
    "固件更新失败,请将手柄工作在 BOOT 模式",
    "升级",
    "请升级到最新版本",
    "1.  手柄关机状态下按住 LB + RB 并接入USB线，顶部电源灯\r\n   闪烁（USB端口旁）。\r\n\r\n2. 插入 USB 线。 \r\n\r\n3. "
    "点击 USB 升级按钮，选择固件文件(.dat)升级。",
    "当前版本为:",
    "1.",
};

// English texts 238-254; 251 does not exist.
constexpr std::array<std::string_view, kLangTextCount> kEnglish = {
    "Search",
    "Update",
    "The new firmware is updating,and it is turned off",
    "File type",
    "Updated successful!",
    "New firmware",
    "Morvane Update v2.16",
    "Firmware update failure",
    "Searching for Bluetooth devices",
    "warning",
    "Open bluetooth error",
    "Firmware update failure, please handle work in BOOT mode",
    "Update",
    "",
    "1. While the controller is off, press and hold LB + RB and\r\n   connect the controller to the PC via a USB "
    "cable. The\r\n   power light will blink.\r\n\r\n2. Click \"USB Update\" button and select firmware file(.dat).",
    "current version is:",
    "* If anything wrong. Hold START 8 seconds can reset controller. You can try to update firmware again",
};

// Every text beyond the string table, in both languages, keyed by name. The
// window's instructions differ from the table's: the Chinese one has four spaces
// before its second line, the English one no quotes around USB Update.
struct Message {
    // Lookup goes by position and never reads this; it is here so that EveryTextHasItsRow can
    // compare the position with the name.
    TextId id;
    std::string_view chinese;
    std::string_view english;
};

constexpr Message kMessages[] = {
    {TextId::kInstructions,
     "1.  手柄关机状态下按住 LB + RB 并接入USB线，顶部电源灯\r\n    闪烁（USB端口旁）。\r\n\r\n2. 插入 USB 线。 \r\n\r\n3. "
     "点击 USB 升级按钮，选择固件文件(.dat)升级。",
     "1. While the controller is off, press and hold LB + RB and\r\n   connect the controller to the PC via a USB "
     "cable. The\r\n   power light will blink.\r\n\r\n2. Click USB Update button and select firmware file(.dat)."},
    {TextId::kSuccessLabel, "更新成功！", "Updated successful!"},
    {TextId::kBrokenFile, "固件文件已损坏或不完整，未向手柄写入任何内容。",
     "The firmware file is damaged or incomplete. Nothing was written to the controller."},
    {TextId::kUnusableLayout, "手柄报告的闪存布局与固件文件不符，未向手柄写入任何内容。",
     "The controller reported a flash layout this firmware file does not fit. Nothing was written to the "
     "controller."},
    {TextId::kNoVersion,
     "手柄没有报告固件版本，无法确定应写入哪些部分，未向手柄写入任何内容。请拔下手柄后重新插入，再试一次。",
     "The controller did not report its firmware version, so it is not known which sections it takes. Nothing "
     "was written to the controller. Unplug it, plug it in again and try once more."},
    {TextId::kVersionsDisagree,
     "手柄回复了每次询问，但各次的固件版本回复不一致，无法确定应写入哪些部分，未向手柄写入任何内容。请拔下手柄后重新插入，再试一次。",
     "The controller answered, but its version replies did not agree, so it is not known which sections it takes. "
     "Nothing was written to the controller. Unplug it, plug it in again and try once more."},
    {TextId::kReportsUnasked,
     "手柄不断自行发送报告，无法从中辨认出它的固件版本回复，因此无法确定应写入哪些部分，未向手柄写入任何内容。请拔下手柄后重新插入，再试一次。",
     "The controller kept sending reports nobody asked for, so its version reply could not be told from them and it "
     "is not known which sections it takes. Nothing was written to the controller. Unplug it, plug it in again and "
     "try once more."},
    {TextId::kCloseWhileUpdating,
     "正在更新固件。现在关闭将中止更新，手柄会停留在 BOOT 模式，直到再次更新为止。\n\n确定要关闭吗？",
     "The firmware is being updated. Closing now stops the update, and the controller stays in its boot loader "
     "until it is updated again.\n\nClose anyway?"},
    {TextId::kInUse, "另一个更新程序（{}）正在使用此手柄，未向手柄写入任何内容。",
     "Another update ({}) is using the controller. Nothing was written to the controller."},
    {TextId::kShutdownBlocked, "正在更新手柄固件，请勿关机。", "Updating the controller's firmware; do not shut down."},
    {TextId::kTitleSilent, "设备：没有报告固件版本", "Device: no version reply"},
    {TextId::kTitleDisagreed, "设备：版本回复不一致", "Device: its version replies did not agree"},
    {TextId::kTitleUnasked, "设备：不断自行发送报告", "Device: sends reports unasked"},
};

// A row for every name, in the order of the names: a text added to one and not
// the other does not compile.
constexpr bool EveryTextHasItsRow()
{
    if (std::size(kMessages) != static_cast<size_t>(TextId::kCount)) return false;
    for (size_t i = 0; i < std::size(kMessages); ++i) {
        // With the first two rows swapped, row 0 would hold kSuccessLabel, whose value is 1, and
        // the build would stop.
        if (static_cast<size_t>(kMessages[i].id) != i) return false;
        if (kMessages[i].chinese.empty() || kMessages[i].english.empty()) return false;
    }
    return true;
}
static_assert(EveryTextHasItsRow());

} // namespace

// The match is exact and case-sensitive: "zh_TW.Big5" gives kLangChineseTaiwan, while "zh",
// "zh-CN", "C" and an empty locale give US English.
uint16_t LanguageFromLocale(std::string_view locale)
{
    // "zh_CN.UTF-8@variant" → "zh_CN"
    const size_t end = locale.find_first_of(".@");
    // With neither mark present, end is npos and substr keeps the whole string, so a plain "zh_CN"
    // matches too.
    const std::string_view name = locale.substr(0, end);
    if (name == "zh_CN") return kLangChineseSimplified;
    if (name == "zh_TW") return kLangChineseTaiwan;
    if (name == "zh_HK") return kLangChineseHongKong;
    return kLangEnglishUs;
}

// The index counts from 0 within the table, not by the text numbers noted above: index 15 is
// Chinese text 144, and English text 253 because of the gap at 251.
std::string GetLangText(int index, uint16_t language)
{
    // A negative index has to be turned away before the cast to size_t, which would make it a huge
    // position.
    if (index < 0 || index >= kLangTextCount) return {};
    const auto& table = language == kLangChineseSimplified ? kChinese : kEnglish;
    return std::string(table[static_cast<size_t>(index)]);
}

// Asks for the user's language at each call; a caller that must stay in one language passes it to
// the other overload.
std::string GetLangText(int index)
{
    return GetLangText(index, GetUserDefaultUILanguage());
}

std::string_view Text(TextId id, uint16_t language)
{
    // No bounds check here: the static_assert covers the named texts, but kCount itself would read
    // one past the last row.
    const Message& message = kMessages[static_cast<size_t>(id)];
    return language == kLangChineseSimplified ? message.chinese : message.english;
}

std::string_view InstructionText(uint16_t language)
{
    return Text(TextId::kInstructions, language);
}

std::string_view SuccessLabelText(uint16_t language)
{
    return Text(TextId::kSuccessLabel, language);
}

// FlashFlow::Tell appends the particular problem in parentheses on a second line. The promise that
// nothing was written holds because Run checks the file and the plan before its first WriteImage.
std::string_view BrokenFileText(uint16_t language)
{
    return Text(TextId::kBrokenFile, language);
}

std::string_view UnusableLayoutText(uint16_t language)
{
    return Text(TextId::kUnusableLayout, language);
}

std::string_view NoVersionText(uint16_t language, VersionAnswer answer)
{
    switch (answer) {
    case VersionAnswer::kDisagreed: return Text(TextId::kVersionsDisagree, language);
    case VersionAnswer::kUnasked: return Text(TextId::kReportsUnasked, language);
    case VersionAnswer::kNotAsked:
    case VersionAnswer::kTaken:
    case VersionAnswer::kSilent:
    case VersionAnswer::kGone:
        break;
    }
    return Text(TextId::kNoVersion, language);
}

std::string_view NoVersionTitleText(uint16_t language, VersionAnswer answer)
{
    switch (answer) {
    case VersionAnswer::kSilent: return Text(TextId::kTitleSilent, language);
    case VersionAnswer::kDisagreed: return Text(TextId::kTitleDisagreed, language);
    case VersionAnswer::kUnasked: return Text(TextId::kTitleUnasked, language);
    case VersionAnswer::kNotAsked:
    case VersionAnswer::kTaken:
    case VersionAnswer::kGone:
        break;
    }
    return {};
}

std::string_view CloseWhileUpdatingText(uint16_t language)
{
    return Text(TextId::kCloseWhileUpdating, language);
}

std::string_view ShutdownBlockedText(uint16_t language)
{
    return Text(TextId::kShutdownBlocked, language);
}

std::string InUseText(uint16_t language, const std::string& holder)
{
    // The holder's process names itself, and the box keeps our own line ends.
    std::string text(Text(TextId::kInUse, language));
    // Both translations must keep the "{}": without it find returns npos and replace throws
    // std::out_of_range. Only the first one is filled in.
    return text.replace(text.find("{}"), 2, Printable(holder));
}
