#pragma once

#include "hid/HidBackend.h"

#include <string>
#include <utility>
#include <vector>

// Interfaces given as a list of paths, read whole when the set is made.
class PathListSet final : public HidInterfaceSet {
public:
    explicit PathListSet(std::vector<std::string> paths) : m_paths(std::move(paths)) {}

    size_t PathSize(uint32_t index) override { return index < m_paths.size() ? m_paths[index].size() + 1 : 0; }

    PathRead ReadPath(uint32_t index, size_t capacity, std::string& path) override
    {
        if (index >= m_paths.size()) return PathRead::kNoMoreItems;
        if (capacity < m_paths[index].size() + 1) return PathRead::kFailed;
        path = m_paths[index];
        return PathRead::kOk;
    }

private:
    std::vector<std::string> m_paths;
};
