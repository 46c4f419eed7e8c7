#pragma once

#include "base/Clock.h"
#include "sim/SimOptions.h"
#include "sim/SimBackend.h"

#include <memory>
#include <string>

// The bus of --simulate: one simulated controller set up from the options, its
// flash optionally kept in a file from one run to the next.
class SimulatedBus {
public:
    static constexpr const char* kPath = "/dev/hidraw-sim0";

    SimulatedBus(const SimOptions& options, Clock& clock);

    std::shared_ptr<HidBackend> Backend() const { return m_backend; }
    sim::SimController& Controller() { return m_controller; }

    // Both do nothing without a flash file; false with `error` set when the file fails.
    bool LoadFlash(std::string& error);
    bool SaveFlash(std::string& error) const;

    // "Simulated controller: 1042 reports received, 15 pages erased."
    std::string Summary() const;

private:
    SimOptions m_options;
    std::shared_ptr<sim::SimBackend> m_backend;
    sim::SimController& m_controller;
};
