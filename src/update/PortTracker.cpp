#include "update/PortTracker.h"

#include "diag/Trace.h"
#include "hid/DeviceTable.h"
#include "hid/Hid.h"

#include <algorithm>

PortTracker::PortTracker(HidBackend& backend, Clock& clock, std::function<void(const std::string&)> portSeen)
    : m_backend(backend), m_clock(clock), m_portSeen(std::move(portSeen))
{
}

std::map<std::string, PortPresence> PortTracker::Look()
{
    std::map<std::string, PortPresence> present;
    for (const CHid::Interface& found : CHid::ListInterfaces(m_backend)) {
        if (!found.idsKnown || found.vendorId != kVendorId) continue;
        PortPresence presence{{found.path, m_backend.InstanceOf(found.path)},
                              found.productId,
                              FindDeviceTableEntry(found.vendorId, found.productId) != nullptr,
                              false};
        std::string port = m_backend.PortOf(found.path);
        if (port.empty()) {
            port = found.path;
            presence.fromPath = true;
        }
        // A node without a port is a port of its own only once it has stayed (see Newcomer).
        if (!presence.fromPath) SeePort(port);
        const auto [entry, inserted] = present.emplace(port, presence);
        if (!inserted && presence.supported && !entry->second.supported) entry->second = presence;
    }
    // A port found empty is free: whatever comes next is a newcomer.
    for (auto& [port, settled] : m_ports) {
        if (present.find(port) == present.end()) settled.reset();
    }
    m_lastSeen.clear();
    for (const auto& [port, presence] : present) m_lastSeen.insert(port);
    std::erase_if(m_portlessSince, [&present](const auto& entry) {
        return std::none_of(present.begin(), present.end(), [&entry](const auto& found) {
            return found.second.fromPath && found.second.arrival.node == entry.first;
        });
    });
    for (const auto& [port, presence] : present) {
        if (presence.fromPath && presence.supported) m_portlessSince.emplace(presence.arrival.node, m_clock.NowMs());
    }
    return present;
}

bool PortTracker::Newcomer(const std::string& port, const PortPresence& presence)
{
    if (!presence.supported) return false;
    if (presence.fromPath) {
        const auto since = m_portlessSince.find(presence.arrival.node);
        if (since == m_portlessSince.end() || m_clock.NowMs() - since->second < kPortlessSettleMs) return false;
        if (SeePort(port)) {
            Trace("station: no port known for %s; its path stands for its port, so a restart onto "
                  "another node is not followed\n",
                  presence.arrival.node.c_str());
        }
    }
    const auto found = m_ports.find(port);
    return found == m_ports.end() || !found->second || !StillThere(*found->second, presence);
}

std::optional<uint64_t> PortTracker::NextSettleMs() const
{
    std::optional<uint64_t> next;
    for (const auto& [node, since] : m_portlessSince) {
        if (m_clock.NowMs() - since >= kPortlessSettleMs) continue; // settled already: Newcomer has seen it
        next = std::min(next.value_or(UINT64_MAX), since + kPortlessSettleMs);
    }
    return next;
}

void PortTracker::Left(const std::string& port, const Arrival& left, bool unplugged, uint64_t removalsAtVisit)
{
    // Found empty at the last look, the port is free already.
    if (m_lastSeen.count(port) == 0) return;
    m_ports[port] = Settled{left, unplugged, removalsAtVisit};
}

bool PortTracker::SeePort(const std::string& port)
{
    if (!m_ports.emplace(port, std::nullopt).second) return false;
    m_portSeen(port);
    return true;
}

bool PortTracker::StillThere(const Settled& settled, const PortPresence& presence) const
{
    if (presence.arrival.node != settled.left.node) return false;
    // Where the system tells arrivals apart, one on the same node is a newcomer.
    if (!settled.left.instance.empty() && !presence.arrival.instance.empty()) {
        return presence.arrival.instance == settled.left.instance;
    }
    // Elsewhere an unplugged node still listed is the old one until a removal has been seen.
    return !settled.unplugged || m_removals == settled.removalsAtVisit;
}
