#include "diag/LogPlace.h"

#include "base/SystemFiles.h"

namespace {

bool IsAbsolute(const char* path)
{
    return path != nullptr && path[0] == '/';
}

} // namespace

bool IsSystemFolder(std::string_view path)
{
    static constexpr std::string_view kSystem[] = {"/usr",  "/bin", "/sbin", "/lib", "/lib32", "/lib64",
                                                   "/libx32", "/opt", "/etc",  "/boot", "/snap"};
    for (const std::string_view root : kSystem) {
        if (path.substr(0, root.size()) != root) continue;
        if (path.size() == root.size() || path[root.size()] == '/') return true;
    }
    return false;
}

bool LogBelongsBeside(const FolderFacts& folder, uint32_t user)
{
    return folder.found && folder.owner == user && folder.writable && !IsSystemFolder(folder.path);
}

bool IsInsideAnyFolder(std::string_view path, const std::vector<std::string>& folders)
{
    const auto fold = [](char c) {
        if (c == '/') return '\\';
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    };
    for (std::string_view root : folders) {
        while (!root.empty() && (root.back() == '\\' || root.back() == '/')) root.remove_suffix(1);
        if (root.empty() || path.size() < root.size()) continue;
        bool same = true;
        for (size_t i = 0; i < root.size() && same; ++i) same = fold(path[i]) == fold(root[i]);
        if (same && (path.size() == root.size() || fold(path[root.size()]) == '\\')) return true;
    }
    return false;
}

bool LogBelongsBesideOnWindows(const FolderFacts& folder, const std::vector<std::string>& systemFolders)
{
    return folder.found && folder.writable && !IsInsideAnyFolder(folder.path, systemFolders);
}

std::string FolderOf(const std::string& path)
{
    const size_t end = DirectoryEnd(path);
    if (end == std::string::npos) return {};
    return end == 0 ? path.substr(0, 1) : path.substr(0, end);
}

std::string StateDirectoryFrom(const char* xdgStateHome, const char* home, const char* accountHome)
{
    if (IsAbsolute(xdgStateHome)) return xdgStateHome;
    if (IsAbsolute(home)) return std::string(home) + "/.local/state";
    if (IsAbsolute(accountHome)) return std::string(accountHome) + "/.local/state";
    return {};
}
