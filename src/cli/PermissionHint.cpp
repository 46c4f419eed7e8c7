#include "cli/PermissionHint.h"

#include "cli/TerminalText.h"

std::vector<std::string> UdevRuleFolders()
{
    return {"/etc/udev/rules.d", "/run/udev/rules.d", "/usr/local/lib/udev/rules.d", "/usr/lib/udev/rules.d",
            "/lib/udev/rules.d"};
}

std::string FindUdevRule(const std::function<bool(const std::string&)>& exists)
{
    for (const std::string& folder : UdevRuleFolders()) {
        const std::string rule = folder + "/" + kUdevRuleName;
        if (exists(rule)) return rule;
    }
    return {};
}

std::vector<std::string> CannotOpenText(const std::string& devicePath, bool denied, const std::string& rule)
{
    const std::string path = ForTerminal(devicePath);
    if (!denied) return {"The controller at " + path + " is there but cannot be opened."};
    std::vector<std::string> lines{"The controller at " + path +
                                   " is there, but this user may not open it (permission denied)."};
    if (rule.empty()) {
        lines.push_back(std::string("The udev rule that lets the desktop user open it, ") + kUdevRuleName +
                        ", is not installed: the package puts it in /usr/lib/udev/rules.d (in the source tree "
                        "it is packaging/" + kUdevRuleName + "). Once it is in place, run");
    } else {
        lines.push_back("The udev rule " + rule + " lets the desktop user open it once udev has applied it. Run");
    }
    lines.push_back("  sudo udevadm control --reload");
    lines.push_back("  sudo udevadm trigger");
    lines.push_back("then unplug the controller and plug it in again.");
    return lines;
}
