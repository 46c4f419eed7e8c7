#pragma once

#include "base/Clock.h"
#include "hid/HidBackend.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>

// How long a controller whose port cannot be told must stay before its visit: a node
// being taken away is still listed for a moment after its port can no longer be read.
inline constexpr uint32_t kPortlessSettleMs = 500;

// A node, and which arrival of its device it stands for (empty where the system does not tell).
struct Arrival {
    std::string node;
    std::string instance;
};

// What one port holds at one look at the bus.
struct PortPresence {
    Arrival arrival;
    uint16_t productId = 0;
    bool supported = false;
    bool fromPath = false; // no port known: the node stands for it
};

// Which controller is on which port: the bus listed by port, the ports told the
// first time they are seen, nodes without a port taken only once they have stayed,
// and what each port's last visit left there, so that it is not visited again
// until it was taken away.
class PortTracker {
public:
    PortTracker(HidBackend& backend, Clock& clock, std::function<void(const std::string& port)> portSeen);

    // The removal events the monitor gave since the last look.
    void NoteRemovals(uint64_t count) { m_removals += count; }
    uint64_t Removals() const { return m_removals; }

    // The bus now, by port; a controller with several interfaces on one port is known by
    // the one its boot loader speaks on.
    std::map<std::string, PortPresence> Look();
    // Whether what a port holds is a controller to visit now: supported, settled if it
    // has no port, and not what the port's last visit left there.
    bool Newcomer(const std::string& port, const PortPresence& presence);
    // When the next node without a port will have settled; none while none waits.
    std::optional<uint64_t> NextSettleMs() const;
    // A visit ended and left `left` on its port: no new visit until it goes. An unplugged
    // one's node may stay listed a moment; where arrivals are not told apart, it is the
    // old one until a removal has been seen since `removalsAtVisit`.
    void Left(const std::string& port, const Arrival& left, bool unplugged, uint64_t removalsAtVisit);

private:
    struct Settled {
        Arrival left;
        bool unplugged = false;
        uint64_t removalsAtVisit = 0;
    };
    // Tells a port the first time it is seen; false when it was known already.
    bool SeePort(const std::string& port);
    bool StillThere(const Settled& settled, const PortPresence& presence) const;

    HidBackend& m_backend;
    Clock& m_clock;
    std::function<void(const std::string&)> m_portSeen;
    std::map<std::string, std::optional<Settled>> m_ports; // every port seen; what its last visit left
    std::set<std::string> m_lastSeen; // the ports the last look found something on
    std::map<std::string, uint64_t> m_portlessSince;       // node -> when it was first listed without a port
    uint64_t m_removals = 0;
};
