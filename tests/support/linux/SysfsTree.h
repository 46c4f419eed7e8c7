#pragma once

#include "support/TempDir.h"

#include <filesystem>
#include <fstream>
#include <string>

// A fake sysfs laid out as the kernel's: class/hidraw/hidrawN a link into
// devices/, and its device link up to the hid device, whose uevent has the phys.
class SysfsTree {
public:
    explicit SysfsTree(const std::string& under = {}) : m_root(m_dir.Path() / under)
    {
        std::filesystem::create_directories(m_root / "class" / "hidraw");
    }
    void Add(const std::string& node, const std::string& hidDevice, const std::string& uevent)
    {
        const std::filesystem::path device = m_root / hidDevice;
        std::filesystem::create_directories(device / "hidraw" / node);
        std::ofstream(device / "uevent") << uevent;
        std::filesystem::create_directory_symlink("../..", device / "hidraw" / node / "device");
        std::filesystem::create_directory_symlink(device / "hidraw" / node, m_root / "class" / "hidraw" / node);
    }
    // Its uevent a folder, which opens but fails every read.
    void AddUnreadable(const std::string& node, const std::string& hidDevice)
    {
        const std::filesystem::path device = m_root / hidDevice;
        std::filesystem::create_directories(device / "hidraw" / node);
        std::filesystem::create_directories(device / "uevent");
        std::filesystem::create_directory_symlink("../..", device / "hidraw" / node / "device");
        std::filesystem::create_directory_symlink(device / "hidraw" / node, m_root / "class" / "hidraw" / node);
    }
    std::string Root() const { return m_root.string(); }

private:
    TempDir m_dir;
    std::filesystem::path m_root;
};
