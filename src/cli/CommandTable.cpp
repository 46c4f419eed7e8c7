/*
 * Keeps the commands in one constant table and answers questions about it: lookup by name, the
 * help text and the names that accept --all. The order of the rows is the order in which help
 * lines and names come out.
 */
#include "cli/CommandTable.h"

#include <algorithm>

namespace {

constexpr CommandSpec kCommands[] = {
    {"list", "", "the supported controllers present: path, product id and port", RunList, true, false, false, false},
    {"info", "FILE", "the sections of a firmware file, and whether it is sound", RunInfo, false, false, false, false},
    {"flash", "FILE", "install FILE on the controller", RunFlash, true, true, true, false},
    {"compare", "FILE", "which pages of the controller differ from FILE; writes nothing", RunCompare, true, true, true, false},
    {"station", "FILE", "install FILE on every controller plugged in, as they come, until stopped", RunStation, true,
     true, false, true},
};

constexpr size_t kHelpColumn = 16;

} // namespace

std::span<const CommandSpec> CommandTable()
{
    return kCommands;
}

const CommandSpec* FindCommand(std::string_view name)
{
    const auto found = std::find_if(std::begin(kCommands), std::end(kCommands),
                                    [name](const CommandSpec& command) { return command.name == name; });
    // Points into the constant table, so the result stays valid for the whole run and is not the
    // caller's to free.
    return found == std::end(kCommands) ? nullptr : &*found;
}

std::string CommandHelp()
{
    std::string text = "Commands:\n";
    for (const CommandSpec& command : kCommands) {
        std::string usage = "  ";
        usage.append(command.name);
        if (!command.argument.empty()) usage.append(" ").append(command.argument);
        // "  station FILE" has 14 characters, so max(15, 16) pads it to 16; a longer usage still
        // keeps one space before its help.
        usage.resize(std::max(usage.size() + 1, kHelpColumn), ' ');
        text.append(usage).append(command.help).append("\n");
    }
    return text;
}

std::string AllCommands()
{
    std::string names;
    for (const CommandSpec& command : kCommands) {
        if (!command.takesAll) continue;
        if (!names.empty()) names.append(" and ");
        names.append(command.name);
    }
    return names;
}
