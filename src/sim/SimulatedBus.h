#pragma once

#include "base/Clock.h"
#include "sim/SimOptions.h"
#include "sim/SimBackend.h"
#include "sim/SimFlashFile.h"

#include <memory>
#include <string>
#include <vector>

// The bus of --simulate: simulated controllers set up from the options (one
// unless --sim-count says more), each one's flash optionally kept in a file from
// one run to the next.
class SimulatedBus {
public:
    static constexpr const char* kPath = sim::kDevicePath;

    SimulatedBus(const SimOptions& options, Clock& clock);

    // Where controller `index` sits: kPath for the first.
    static std::string PathOf(uint32_t index);

    std::shared_ptr<HidBackend> Backend() const { return m_backend; }
    sim::SimController& Controller(uint32_t index = 0) { return *m_controllers.at(index); }
    uint32_t Count() const { return static_cast<uint32_t>(m_controllers.size()); }

    // Both do nothing without a flash file. Loading refuses the firmware file
    // itself and holds the file until saved; anything but kLoaded, and a false
    // save, come with `error` set.
    SimFlashFile::Status LoadFlash(const std::string& firmwarePath, std::string& error,
                                   SimFlashFile::Access access = SimFlashFile::Access::kLoadAndSave);
    bool SaveFlash(std::string& error);

    // "Simulated controller: 1042 reports received, 15 pages erased.", a line per controller.
    std::string Summary() const;

private:
    // The file that keeps controller `index`'s flash: the one named, or with
    // several controllers a file of the folder named.
    std::string FlashFileOf(uint32_t index) const;

    SimOptions m_options;
    std::shared_ptr<sim::SimBackend> m_backend;
    std::vector<sim::SimController*> m_controllers;
    std::vector<std::unique_ptr<SimFlashFile>> m_flashFiles;
};
