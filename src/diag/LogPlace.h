#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Where the update log goes. On Linux it lies beside the executable only for a
// portable copy: a folder the user owns and can write. Writability alone cannot
// decide it, since under sudo root owns and can write /usr/bin; so a system
// folder never counts, whoever runs the program, and neither does a folder of
// another user (a portable copy of theirs run under sudo). Everywhere else the
// log goes to the user's state folder. Windows follows the same rule with its
// own folders: beside the program unless that lies under Program Files, the
// Windows folder or ProgramData, or the user cannot create a file there; else
// in %LOCALAPPDATA%. Owners are not compared there: what an elevated
// administrator creates belongs to the Administrators group, not to the user.

// What the choice needs to know of the executable's folder.
struct FolderFacts {
    std::string path;
    bool found = false;    // an existing directory
    uint32_t owner = 0;
    bool writable = false; // for the effective user
};

// Where packages and installs put programs: /usr, /opt, /bin and their kin.
bool IsSystemFolder(std::string_view path);

bool LogBelongsBeside(const FolderFacts& folder, uint32_t user);

// Whether the Windows `path` is one of `folders` or inside one: without regard
// to case, either separator, trailing separators ignored.
bool IsInsideAnyFolder(std::string_view path, const std::vector<std::string>& folders);
// The Windows rule; the owner is not asked, `writable` says a file could be created.
bool LogBelongsBesideOnWindows(const FolderFacts& folder, const std::vector<std::string>& systemFolders);

// "/opt/x" for "/opt/x/flasher", "/" for "/flasher"; empty without a separator.
std::string FolderOf(const std::string& path);

// $XDG_STATE_HOME when absolute, else HOME's .local/state, else the account's
// home's; empty when none is known. Relative values count as unset.
std::string StateDirectoryFrom(const char* xdgStateHome, const char* home, const char* accountHome);

inline constexpr const char* kLogFolderName = "morvane-update";
inline constexpr const char* kLogName = "1.txt";

// --- Per platform ---

// The user's state folder from this process's environment and account; empty
// where the platform keeps none.
std::string UserStateDirectory();

// Creates the log where it belongs, empty and held against other openers, and
// names it in `path` (empty when no folder was found). -1, with a trace line
// saying why, when there is no log to keep.
int CreateLogFile(const std::string& exePath, const std::string& stateDir, std::string& path);
