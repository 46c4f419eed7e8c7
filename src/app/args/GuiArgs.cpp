#include "app/args/GuiArgs.h"

#include "base/ProgramVersion.h"

#include <cstdio>
#include <string_view>

GuiArgs ParseGuiArgs(const std::vector<std::string>& args)
{
    GuiArgs parsed;
    for (const std::string& argument : args) {
        const std::string_view arg = argument;
        const size_t equals = arg.find('=');
        // For "--sim-a=5" the name is "sim-a"; without an equals sign the name runs to the end.
        const std::string_view name = arg.substr(0, equals).substr(arg.rfind("--", 0) == 0 ? 2 : 0);
        if (arg == "--simulate") {
            parsed.simulate = true;
        } else if (arg == "--trace") {
            parsed.trace = true;
        } else if (arg == "--help" || arg == "-h") {
            parsed.help = true;
            return parsed;
        } else if (arg == "--version") {
            parsed.version = true;
            return parsed;
        } else if (arg.rfind("--", 0) == 0 && IsSimOption(name) && equals != std::string_view::npos) {
            // The value is all that follows the first equals sign, so it may contain more of them.
            parsed.error = ParseSimOption(name, arg.substr(equals + 1), parsed.sim);
            if (!parsed.error.empty()) return parsed;
        } else {
            parsed.error = "unknown option " + argument;
            parsed.showUsage = true;
            return parsed;
        }
    }
    return parsed;
}

std::optional<int> AnswerWithoutWindow(const GuiArgs& args, const char* usage,
                                       const std::vector<std::string>& builtWith, std::FILE* out, std::FILE* err)
{
    if (args.help) {
        std::fputs(usage, out);
        return 0;
    }
    if (args.version) {
        std::fprintf(out, "morvane-update-gui %s\n", ProgramVersion());
        for (const std::string& library : builtWith) std::fprintf(out, "built with %s\n", library.c_str());
        return 0;
    }
    if (!args.error.empty()) {
        std::fprintf(err, "morvane-update-gui: %s\n%s", args.error.c_str(), args.showUsage ? usage : "");
        return 2;
    }
    return std::nullopt;
}
