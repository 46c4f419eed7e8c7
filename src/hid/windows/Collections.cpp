// One interface for each controller, of the collections Windows shows apart.

#include "hid/windows/WindowsHidBackend.h"

#include "hid/DeviceTable.h"

#include <map>

namespace {

std::string Lower(std::string_view text)
{
    std::string lower(text);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return lower;
}

bool AllDigits(std::string_view text)
{
    if (text.empty()) return false;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

} // namespace

std::string CollectionDeviceKey(std::string_view path)
{
    // "\\?\hid#<hardware id>&colNN#<parent's instance>&<collection number>#{class}"
    const std::string lower = Lower(path);
    const size_t idStart = lower.find('#');
    if (idStart == std::string::npos) return {};
    const size_t idEnd = lower.find('#', idStart + 1);
    if (idEnd == std::string::npos) return {};
    const size_t instanceEnd = lower.find('#', idEnd + 1);
    if (instanceEnd == std::string::npos) return {};
    const std::string_view id = std::string_view(lower).substr(idStart + 1, idEnd - idStart - 1);
    const size_t col = id.rfind("&col");
    if (col == std::string_view::npos || !AllDigits(id.substr(col + 4))) return {};
    const std::string_view instance = std::string_view(lower).substr(idEnd + 1, instanceEnd - idEnd - 1);
    const size_t number = instance.rfind('&');
    if (number == std::string_view::npos || !AllDigits(instance.substr(number + 1))) return {};
    std::string key = lower.substr(0, idStart + 1 + col);
    key += '#';
    key += instance.substr(0, number);
    key += lower.substr(instanceEnd);
    return key;
}

std::vector<std::string> OneInterfacePerController(const std::vector<std::string>& paths,
                                                   const InterfaceIdsQuery& idsOf,
                                                   const CollectionLengthsQuery& lengthsOf)
{
    // The collections of each controller, in the system's order of both.
    std::vector<std::vector<size_t>> controllers;
    std::map<std::string, size_t> controllerOf;
    for (size_t i = 0; i < paths.size(); ++i) {
        std::string key = CollectionDeviceKey(paths[i]);
        if (key.empty()) continue;
        uint16_t vendorId = 0;
        uint16_t productId = 0;
        if (!idsOf(paths[i], vendorId, productId) || !FindDeviceTableEntry(vendorId, productId)) continue;
        const auto [at, added] = controllerOf.emplace(std::move(key), controllers.size());
        if (added) controllers.emplace_back();
        controllers[at->second].push_back(i);
    }
    std::vector<bool> left(paths.size(), false);
    for (const std::vector<size_t>& members : controllers) {
        if (members.size() < 2) continue;
        size_t chosen = members.front();
        for (size_t member : members) {
            ReportLengths lengths;
            if (lengthsOf(paths[member], lengths) && lengths.input == kControllerReportLength &&
                lengths.output == kControllerReportLength) {
                chosen = member;
                break;
            }
        }
        for (size_t member : members) left[member] = member != chosen;
    }
    std::vector<std::string> kept;
    for (size_t i = 0; i < paths.size(); ++i) {
        if (!left[i]) kept.push_back(paths[i]);
    }
    return kept;
}
