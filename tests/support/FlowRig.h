#pragma once

#include "samplefw/FirmwareBuilder.h"
#include "update/updateDlg.h"

#include "sim/SimBackend.h"
#include "support/FakeToolkit.h"
#include "support/RecordingInhibitor.h"
#include "support/TempDir.h"
#include "support/TraceCapture.h"
#include "support/WireFrame.h"

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>


inline constexpr const char* kPath = sim::kDevicePath;

// Command code of a frame the controller received; 0x21 for a version request.
inline int FrameCode(const std::vector<uint8_t>& wire)
{
    return DecodeFrame(wire).code;
}

inline sim::Report WholeNumberVersion(uint8_t version)
{
    sim::Report reply{};
    reply[6] = version;
    reply[7] = 0x80;
    return reply;
}

// A controller on the simulated bus, a dialog over it, and a firmware file.
struct FlowRig {
    explicit FlowRig(uint16_t productId = 0x710E, sim::FlashLayout layout = {})
        : controller(backend.AddController(kPath, productId, layout))
    {
    }

    void Start()
    {
        CUpdateDlg::Options options;
        options.clock = &clock;
        const std::string exe = (dir.Path() / "morvane-update").string();
        options.exePath = [exe] { return exe; };
        options.language = [] { return uint16_t{0x0409}; };
        options.inhibitor = &inhibitor;
        dlg = std::make_unique<CUpdateDlg>(backend, toolkit, options);
        dlg->OnInitDialog();
        dlg->WaitForThreads();
    }

    FlowEnding Flash(const std::vector<uint8_t>& file)
    {
        if (!dlg) Start();
        controller.ClearFrames();
        toolkit.ScriptFile(dir.Write("firmware.dat", file));
        dlg->OnUsbUpdate();
        dlg->WaitForThreads();
        return dlg->LastEnding();
    }

    // Starts an update of `file` and leaves it waiting at its question; returns the file's path.
    std::string FlashHeldAtQuestion(const std::vector<uint8_t>& file)
    {
        if (!dlg) Start();
        const std::string path = dir.Write("firmware.dat", file);
        toolkit.ScriptFile(path);
        toolkit.HoldBoxes();
        dlg->OnUsbUpdate();
        return toolkit.WaitForBoxes(1) ? path : std::string();
    }

    // Answers the question and waits for the ending.
    FlowEnding FinishHeld()
    {
        toolkit.ReleaseBoxes();
        dlg->WaitForThreads();
        return dlg->LastEnding();
    }

    std::map<int, int> FrameCounts() const
    {
        std::map<int, int> counts;
        for (const auto& wire : controller.Frames()) ++counts[FrameCode(wire)];
        return counts;
    }

    bool Wrote() const
    {
        const auto counts = FrameCounts();
        return counts.count(kCmdEraseFlash) || counts.count(kCmdWriteFlash) || counts.count(kCmdWriteStream);
    }

    std::vector<std::string> BoxTexts() const
    {
        std::vector<std::string> texts;
        for (const auto& box : toolkit.Boxes()) texts.push_back(box.text);
        return texts;
    }

    // Whether controller flash at `address` holds `bytes`.
    bool FlashHolds(uint32_t address, const std::vector<uint8_t>& bytes, size_t from = 0) const
    {
        const auto flash = controller.Flash();
        if (address + bytes.size() - from > flash.size()) return false;
        return std::equal(bytes.begin() + static_cast<std::ptrdiff_t>(from), bytes.end(), flash.begin() + address);
    }

    ManualClock clock;
    sim::SimBackend backend{clock};
    sim::SimController& controller;
    FakeToolkit toolkit;
    RecordingInhibitor inhibitor;
    TempDir dir;
    TraceCapture trace;
    std::unique_ptr<CUpdateDlg> dlg;
};

inline std::vector<uint8_t> Sample()
{
    return BuildFirmwareFile(SampleFirmwareSections());
}

