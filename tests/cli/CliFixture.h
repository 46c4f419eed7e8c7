#pragma once

#include "cli/CliEnvironment.h"
#include "cli/StationJournal.h"
#include "sim/SimBackend.h"
#include "support/PortedBackend.h"
#include "support/RecordingInhibitor.h"
#include "support/RecordingService.h"
#include "support/TempDir.h"
#include "support/WireFrame.h"
#include "samplefw/FirmwareBuilder.h"
#include "update/LangText.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

// Virtual time that runs one action when it first passes a moment: a cable
// plugged in while the tool waits for it.
class ScheduledClock final : public Clock {
public:
    void At(uint64_t ms, std::function<void()> action)
    {
        std::lock_guard lock(m_mutex);
        m_at = ms;
        m_action = std::move(action);
    }
    uint64_t NowMs() override { return m_time.NowMs(); }
    void SleepMs(uint32_t ms) override
    {
        m_time.SleepMs(ms);
        std::function<void()> due;
        {
            std::lock_guard lock(m_mutex);
            if (m_action && m_time.NowMs() >= m_at) due = std::exchange(m_action, {});
        }
        if (due) due();
    }

private:
    ManualClock m_time;
    std::mutex m_mutex;
    uint64_t m_at = 0;
    std::function<void()> m_action;
};

// The command line run in process against a simulated bus the test owns, on
// virtual time, with the update log kept in a temporary directory.
class CliFixture : public ::testing::Test {
protected:
    static constexpr const char* kPath0 = sim::kDevicePath;
    static constexpr const char* kPath1 = "/dev/hidraw-sim1";

    int Run(std::vector<std::string> args)
    {
        std::istringstream in(input);
        std::ostringstream outStream;
        std::ostringstream errStream;
        CliEnvironment env{
            .in = in,
            .out = outTo != nullptr ? *outTo : outStream,
            .err = errStream,
            .outIsTerminal = terminal,
            .errIsTerminal = errTerminal,
            .outMovesCursor = movesCursor,
            .clock = clock,
            .exePath = [this] { return exePath; },
            .stateDir = [this] { return stateDir; },
            .language = [] { return kLangEnglishUs; },
            .makeBackend =
                [this] {
                    if (backend) return backend;
                    if (ports.empty()) return std::static_pointer_cast<HidBackend>(bus);
                    return std::static_pointer_cast<HidBackend>(std::make_shared<PortedBackend>(bus, ports));
                },
            .fileExists =
                [this](const std::string& file) {
                    return std::find(installed.begin(), installed.end(), file) != installed.end();
                },
            .stop = &stop,
            .inhibitor = &inhibitor,
            .journalDisk = journalDisk,
            .service = stationService,
        };
        const int code = RunCli(args, env);
        out = outStream.str();
        err = errStream.str();
        return code;
    }

    bool OutHas(const std::string& text) const { return out.find(text) != std::string::npos; }

    std::string WriteFile(const std::string& name, const std::vector<uint8_t>& bytes) const
    {
        return dir.Write(name, bytes);
    }

    // Erase, write and stream frames: what may change the flash.
    static size_t WritingFrames(const sim::SimController& controller)
    {
        const auto frames = DecodeFrames(controller.Frames());
        return static_cast<size_t>(std::count_if(frames.begin(), frames.end(), [](const WireFrame& f) {
            return f.code == 0x0B || f.code == 0x03 || f.code == 0x04;
        }));
    }

    static bool FlashHolds(const std::vector<uint8_t>& flash, uint32_t address, const std::vector<uint8_t>& image)
    {
        return address + image.size() <= flash.size() &&
               std::equal(image.begin(), image.end(), flash.begin() + address);
    }

    const std::vector<FirmwareSection> sections = SampleFirmwareSections();
    ScheduledClock clock;
    std::shared_ptr<sim::SimBackend> bus = std::make_shared<sim::SimBackend>(clock);
    TempDir dir;
    const std::string sample = dir.Write("sample.dat", BuildFirmwareFile(sections));
    std::string exePath = (dir.Path() / "morvane-update").string();
    std::string stateDir = (dir.Path() / "state").string();
    std::string input;
    std::ostream* outTo = nullptr; // standard output elsewhere, when not kept in `out`
    std::vector<std::string> installed; // files the command line finds on the system
    std::map<std::string, std::string> ports; // the port of each path, as a real system would tell it
    std::shared_ptr<HidBackend> backend; // in place of the bus, when a test wraps it
    bool terminal = false;
    bool errTerminal = false;
    bool movesCursor = false; // standard output redraws lines in place
    std::atomic<StopRequest> stop{StopRequest::kNone}; // what a signal would set
    RecordingInhibitor inhibitor; // no update here asks the system bus
    JournalDisk* journalDisk = nullptr; // the system's calls on the journal's file when null
    RecordingService service; // no station here tells the system's service manager
    StationService* stationService = &service; // what the station tells: the recording unless a test says
    std::string out;
    std::string err;
};
