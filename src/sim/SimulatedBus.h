#pragma once

#include "base/Clock.h"
#include "sim/SimOptions.h"
#include "sim/SimBackend.h"
#include "sim/SimFlashFile.h"

#include <memory>
#include <string>

// The bus of --simulate: one simulated controller set up from the options, its
// flash optionally kept in a file from one run to the next.
class SimulatedBus {
public:
    static constexpr const char* kPath = sim::kDevicePath;

    SimulatedBus(const SimOptions& options, Clock& clock);

    std::shared_ptr<HidBackend> Backend() const { return m_backend; }
    sim::SimController& Controller() { return m_controller; }

    // Both do nothing without a flash file. Loading refuses the firmware file
    // itself and holds the file until saved; anything but kLoaded, and a false
    // save, come with `error` set.
    SimFlashFile::Status LoadFlash(const std::string& firmwarePath, std::string& error,
                                   SimFlashFile::Access access = SimFlashFile::Access::kLoadAndSave);
    bool SaveFlash(std::string& error);

    // "Simulated controller: 1042 reports received, 15 pages erased."
    std::string Summary() const;

private:
    SimOptions m_options;
    std::shared_ptr<sim::SimBackend> m_backend;
    sim::SimController& m_controller;
    SimFlashFile m_flashFile;
};
