/*
 * Checks the texts the updater shows and how their language is chosen. A locale name becomes a
 * 16-bit language identifier, and that identifier picks Chinese or English wording; the functions
 * are called directly with fixed identifiers, so the machine's own locale plays no part. The last
 * test goes through the dialog instead, which gets the identifier from a callback. Expected texts
 * are spelled out character by character, so a changed space, quote or line break in a text fails
 * here.
 */
#include "update/LangText.h"

#include "sim/SimBackend.h"
#include "support/FakeToolkit.h"
#include "update/updateDlg.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace {

// Windows language identifiers: the low ten bits are the primary language, the bits above them the
// sublanguage. 0x0804 is primary language 0x04 with sublanguage 2, 0x0409 is primary language 0x09
// with sublanguage 1.
constexpr uint16_t kEnglishUs = 0x0409;
constexpr uint16_t kChineseSimplified = 0x0804;

TEST(LanguageFromLocale, ParsesTheLocaleName)
{
    struct Case {
        const char* locale;
        uint16_t language;
    };
    // An encoding after the dot or a modifier after the at sign changes nothing, but language and
    // territory must match whole: zh_CNX starts like zh_CN and still gets 0x0409. Names without an
    // identifier of their own, zh_SG and bare zh among them, fall back to English.
    const Case cases[] = {
        {"zh_CN", 0x0804},
        {"zh_CN.UTF-8", 0x0804},
        {"zh_CN.GB18030", 0x0804},
        {"zh_CN@variant", 0x0804},
        {"zh_TW.UTF-8", 0x0404},
        {"zh_HK.UTF-8", 0x0C04},
        {"zh_SG.UTF-8", 0x0409},
        {"zh", 0x0409},
        {"zh_CNX", 0x0409},
        {"en_US.UTF-8", 0x0409},
        {"de_DE", 0x0409},
        {"C", 0x0409},
        {"POSIX", 0x0409},
        {"", 0x0409},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.locale);
        EXPECT_EQ(LanguageFromLocale(c.locale), c.language);
    }
}

TEST(GetLangText, WholeTableInBothLanguages)
{
    struct Row {
        int index;
        const char* chinese;
        const char* english;
    };
    // Index 16 is the last one with a text; the out-of-range test below starts at 17. A gap in the
    // English column is not filled from the Chinese one: row 13 has a Chinese text and expects
    // nothing in English.
    const Row rows[] = {
        {0, "搜索", "Search"},
        {1, "更新", "Update"},
        {2, "正在更新固件,是否立即停止？", "The new firmware is updating,and it is turned off"},
        {3, "文件类型中显示的内容", "File type"},
        {4, "升级成功。", "Updated successful!"},
        {5, "升级新固件", "New firmware"},
        {6, "Morvane Update v2.16", "Morvane Update v2.16"},
        {7, "固件更新失败", "Firmware update failure"},
        {8, "正在搜索蓝牙设备", "Searching for Bluetooth devices"},
        {9, "警告", "warning"},
        {10, "打开蓝牙设备错误", "Open bluetooth error"},
        {11, "固件更新失败,请将手柄工作在 BOOT 模式", "Firmware update failure, please handle work in BOOT mode"},
        {12, "升级", "Update"},
        {13, "请升级到最新版本", ""}, // English text 251 does not exist
        {14,
         "1.  手柄关机状态下按住 LB + RB 并接入USB线，顶部电源灯\r\n   闪烁（USB端口旁）。\r\n\r\n2. 插入 USB 线。 \r\n\r\n3. "
         "点击 USB 升级按钮，选择固件文件(.dat)升级。",
         "1. While the controller is off, press and hold LB + RB and\r\n   connect the controller to the PC via a USB "
         "cable. The\r\n   power light will blink.\r\n\r\n2. Click \"USB Update\" button and select firmware "
         "file(.dat)."},
        {15, "当前版本为:", "current version is:"},
        {16, "1.",
         "* If anything wrong. Hold START 8 seconds can reset controller. You can try to update firmware again"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.index);
        EXPECT_EQ(GetLangText(row.index, kChineseSimplified), row.chinese);
        EXPECT_EQ(GetLangText(row.index, kEnglishUs), row.english);
    }
}

TEST(GetLangText, OnlySimplifiedChineseGetsChinese)
{
    // Every other language, the other Chinese variants included, reads English.
    for (uint16_t language : {uint16_t{0x0404}, uint16_t{0x0C04}, uint16_t{0x1004}, uint16_t{0x0004},
                              uint16_t{0x0409}, uint16_t{0x0000}, uint16_t{0xFFFF}}) {
        SCOPED_TRACE(language);
        // 0x0404, 0x0C04, 0x1004 and 0x0004 share their low ten bits with 0x0804, so the whole
        // identifier has to be compared: a test of the primary language alone would give them
        // Chinese.
        EXPECT_EQ(GetLangText(kTextFileType, language), "File type");
        EXPECT_EQ(GetLangText(kTextTitle, language), "Morvane Update v2.16");
    }
    // The counterpart to the loop: this index does have a different Chinese text, so the English
    // answers above come from the language and not from the table.
    EXPECT_EQ(GetLangText(kTextFileType, kChineseSimplified), "文件类型中显示的内容");
}

TEST(GetLangText, OutOfRangeIsEmptyInBothLanguages)
{
    // -1 and 17 are the nearest indexes outside 0 to 16 and catch a bound that is off by one; the
    // distant values catch a lookup that checks one side alone.
    for (int index : {-1, 17, 18, 1000, -1000}) {
        SCOPED_TRACE(index);
        EXPECT_EQ(GetLangText(index, kChineseSimplified), "");
        EXPECT_EQ(GetLangText(index, kEnglishUs), "");
    }
}

TEST(WindowTexts, DifferFromTheirStringTableTwins)
{
    // The window's Chinese instructions indent their second line by four spaces, text 143 by three;
    // the English ones drop the quotes that text 252 has around USB Update.
    EXPECT_EQ(InstructionText(kChineseSimplified),
              "1.  手柄关机状态下按住 LB + RB 并接入USB线，顶部电源灯\r\n    闪烁（USB端口旁）。\r\n\r\n2. 插入 USB 线。 "
              "\r\n\r\n3. 点击 USB 升级按钮，选择固件文件(.dat)升级。");
    EXPECT_EQ(InstructionText(kEnglishUs),
              "1. While the controller is off, press and hold LB + RB and\r\n   connect the controller to the PC via a "
              "USB cable. The\r\n   power light will blink.\r\n\r\n2. Click USB Update button and select firmware "
              "file(.dat).");
    EXPECT_EQ(InstructionText(0x0404), InstructionText(kEnglishUs));
    // Differs from text 4 of the table, which ends a successful update with other Chinese words.
    // Taking the label from GetLangText would break this line, though the English wording is the
    // same in both.
    EXPECT_EQ(SuccessLabelText(kChineseSimplified), "更新成功！");
    EXPECT_EQ(SuccessLabelText(kEnglishUs), "Updated successful!");
    EXPECT_EQ(SuccessLabelText(0x0C04), "Updated successful!");
}

// The holder names itself (a process may call itself anything): its name is
// escaped, while the box's own text is left as it is.
TEST(InUseText, HolderIsEscapedLikeEveryOtherName)
{
    // The holder goes in raw and shown is what must stand in the box. Control characters become
    // visible escapes, so a carriage return turns into a backslash and an r. Valid UTF-8 passes
    // unchanged, while the lone byte 0xE9, which no continuation byte follows, is written out as
    // \xE9.
    const struct {
        const char* name;
        std::string holder;
        std::string shown;
    } cases[] = {
        {"plain", "morv, process 42", "morv, process 42"},
        {"Chinese", "固件更新, process 7", "固件更新, process 7"},
        {"carriage return", "ok\rfake line, process 9", "ok\\rfake line, process 9"},
        {"line feed and escape", "a\nb\x1B[2J, process 9", "a\\nb\\x1B[2J, process 9"},
        {"not UTF-8", "caf\xE9, process 9", "caf\\xE9, process 9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(InUseText(kEnglishUs, c.holder),
                  "Another update (" + c.shown + ") is using the controller. Nothing was written to the controller.");
        EXPECT_EQ(InUseText(kChineseSimplified, c.holder),
                  "另一个更新程序（" + c.shown + "）正在使用此手柄，未向手柄写入任何内容。");
    }
}

TEST(GetLangText, DialogAsksForTheLanguageOnEveryCall)
{
    ManualClock clock;
    sim::SimBackend backend(clock);
    FakeToolkit toolkit;
    uint16_t language = kEnglishUs;
    int asked = 0;
    CUpdateDlg dlg(backend, toolkit,
                   CUpdateDlg::Options{&clock, [] { return std::string("/nonexistent/updater"); }, [&] {
                                           // Both variables are captured by reference, so a
                                           // language assigned later in the test is what the next
                                           // lookup gets.
                                           ++asked;
                                           return language;
                                       }});

    EXPECT_EQ(dlg.GetLangText(kTextFileType), "File type");
    language = kChineseSimplified;
    EXPECT_EQ(dlg.GetLangText(kTextFileType), "文件类型中显示的内容");
    EXPECT_EQ(dlg.GetLangText(kTextTitle), "Morvane Update v2.16");
    // Three lookups, three questions: the constructor asks none and no answer is kept. The title
    // reads the same in both languages, so this count alone shows that the third lookup asked too.
    EXPECT_EQ(asked, 3);
}

} // namespace
