#pragma once

#include "base/Clock.h"
#include "hid/Hid.h"
#include "protocol/BootSession.h"
#include "sim/SimBackend.h"
#include "support/TraceCapture.h"

#include <atomic>
#include <string>
#include <vector>

// A simulated controller found and opened through CHid, on virtual time.
struct SimRig {
    static constexpr const char* kPath = sim::kDevicePath;

    explicit SimRig(uint16_t productId = 0x710E, sim::FlashLayout layout = {})
        : controller(backend.AddController(kPath, productId, layout))
    {
        hid.FindDevice();
        hid.OpenDevice();
        controller.ClearFrames();
        trace.Clear();
    }

    // Wire bytes (report id first) of the reports the controller has received.
    std::vector<std::vector<uint8_t>> Frames() const { return controller.Frames(); }

    ManualClock clock;
    sim::SimBackend backend{clock};
    sim::SimController& controller;
    std::atomic<uint32_t> updating{0};
    TraceCapture trace;
    CHid hid{backend, updating};
    BootSession boot{hid, clock};
};
