/*
 * Holds the hand-written packaging files to what the program itself reports. Both tests read a
 * file from the source tree, cut the relevant part out with a regular expression and compare it as
 * a set with the names from CommandTable() or HelpText(). Sets make order and repeats irrelevant,
 * while a missing or surplus name fails. The patterns depend on the layout of the script and the
 * manual page, so a change of layout has to be followed here.
 */
#include "cli/CliOptions.h"
#include "cli/CommandTable.h"

#include "support/FileText.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

namespace {

// The commands the table names, with " FILE" where one takes a file.
std::set<std::string> TableCommands(bool withArgument)
{
    std::set<std::string> names;
    for (const CommandSpec& command : CommandTable()) {
        std::string name(command.name);
        if (withArgument && !command.argument.empty()) name += " " + std::string(command.argument);
        names.insert(name);
    }
    return names;
}

std::set<std::string> Words(const std::string& text, const std::regex& separator)
{
    std::set<std::string> words;
    // Index -1 yields the text between separators. Text that starts with a separator gives an
    // empty first piece, which the check below drops.
    for (std::sregex_token_iterator it(text.begin(), text.end(), separator, -1), end; it != end; ++it) {
        if (!it->str().empty()) words.insert(it->str());
    }
    return words;
}

// What the shell completes and what the manual page lists are written by hand:
// both must name exactly the table's commands.
TEST(CommandTableTest, CompletionAndManualPageNameEveryCommand)
{
    const std::string completion = ReadFile(MORVANE_SOURCE_DIR "/packaging/bash-completion/morvane-update");
    std::smatch match;
    ASSERT_TRUE(std::regex_search(completion, match, std::regex(R"re(\"\"\) COMPREPLY=\(\$\(compgen -W '([^']*)')re")))
        << "no completion of the command word";
    EXPECT_EQ(Words(match[1].str(), std::regex(R"re(\s+)re")), TableCommands(false));
    // This search overwrites match, so the words found by the first one must be compared before
    // it.
    ASSERT_TRUE(std::regex_search(completion, match, std::regex(R"re(\n\s*([a-z| ]+)\)\n\s*command=)re")))
        << "no pattern that finds the command word";
    EXPECT_EQ(Words(match[1].str(), std::regex(R"re(\s*\|\s*|\s+)re")), TableCommands(false));

    const std::string manual = ReadFile(MORVANE_SOURCE_DIR "/packaging/man/morvane-update.1");
    const size_t from = manual.find(".SH COMMANDS\n");
    // Without the heading, from + 1 wraps to 0, which find accepts, and the assertion stops the
    // test before substr could throw. Without a later heading, substr runs to the end of the page.
    const size_t to = manual.find(".SH", from + 1);
    ASSERT_NE(from, std::string::npos);
    const std::string section = manual.substr(from, to - from);
    std::set<std::string> listed;
    // The raw string needs its re delimiter because the pattern itself contains a closing
    // parenthesis followed by a quote.
    const std::regex entry(R"re(\.TP\n\.BI? ([a-z]+)(?: " ([A-Z]+)")?\n)re");
    for (std::sregex_iterator it(section.begin(), section.end(), entry), end; it != end; ++it) {
        listed.insert((*it)[2].matched ? (*it)[1].str() + " " + (*it)[2].str() : (*it)[1].str());
    }
    EXPECT_EQ(listed, TableCommands(true));
}

// The options the completion offers are the ones --help names.
TEST(CommandTableTest, CompletionOffersEveryOptionOfTheHelp)
{
    const std::string completion = ReadFile(MORVANE_SOURCE_DIR "/packaging/bash-completion/morvane-update");
    std::smatch match;
    ASSERT_TRUE(std::regex_search(completion, match, std::regex(R"re(\[\[ \$cur == -\* \]\]; then\s+COMPREPLY=\(\$\(compgen -W '([^']*)')re")));
    const std::set<std::string> offered = Words(match[1].str(), std::regex(R"re(\s+)re"));
    std::set<std::string> helped;
    const std::string help = HelpText();
    // The name ends before an equals sign, so --wait=10 would count as --wait.
    const std::regex option(R"re((?:^|[\s,\[])(--[a-z][a-z-]*))re");
    for (std::sregex_iterator it(help.begin(), help.end(), option), end; it != end; ++it) helped.insert((*it)[1]);
    EXPECT_EQ(offered, helped);
}

} // namespace
