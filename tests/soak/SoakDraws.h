#pragma once

// What a soak run draws, kept apart from where it runs: the firmware file, and for
// each controller its kind, layout, flash and faults. The same draws can then be
// set up on more than one bus (a controller among others, and the same one alone).

#include "sim/SimBackend.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace soak {

inline constexpr uint32_t kFlashSize = 128 * 1024;
inline constexpr uint32_t kPage = 4096;

// SplitMix64: the same draws on every platform and standard library.
class Draw {
public:
    explicit Draw(uint64_t seed) : m_state(seed) {}
    uint64_t Next()
    {
        uint64_t z = (m_state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Uniform in [lo, hi].
    uint32_t In(uint32_t lo, uint32_t hi) { return lo + static_cast<uint32_t>(Next() % (uint64_t{hi} - lo + 1)); }
    bool Chance(uint32_t percent) { return In(1, 100) <= percent; }

private:
    uint64_t m_state;
};

uint64_t EnvNumber(const char* name, uint64_t fallback);
std::string Hex(uint32_t value);

// What was drawn, for the failure message.
class Story {
public:
    void Note(const std::string& text) { m_text += (m_text.empty() ? "" : "; ") + text; }
    const std::string& Text() const { return m_text; }

private:
    std::string m_text;
};

// Where one image lands, computed here from the headers alone.
struct Planned {
    uint64_t fileOffset;
    uint32_t address;
    uint32_t length;
};

// The file's bytes as the controller must hold them: whole pages, padded past the end of the file.
std::vector<uint8_t> PaddedPage(const std::vector<uint8_t>& file, uint64_t offset);

struct DrawnFile {
    std::vector<uint8_t> bytes;
    uint64_t imageSize[3] = {};
    uint32_t loadAddress[3] = {};
    bool third = true; // false: the file ends with image 1
};

DrawnFile DrawFile(Draw& draw, Story& story);

// Where one controller's faults strike, and what the judge must learn of them.
struct Target {
    sim::SimBackend& backend;
    sim::SimController& controller;
    std::string path;
    std::string otherPath; // where a second controller of its faults is put
    std::function<void()> requestStop = {}; // set once the updater exists

    // Frames before `base` belong to identification on connect. A stop for every
    // controller at once comes from another controller's thread: what it reads and
    // writes here is atomic.
    std::atomic<bool> started = false;
    size_t base = 0;
    std::atomic<bool> stopAsked = false;
    std::atomic<size_t> stopAtFrame = 0; // the frame being taken in when the stop came
    std::atomic<bool> stopBeforeStart = false;
    sim::SimController* other = nullptr;
    // The controller's lock, taken by another process as the report numbered
    // `elsewhereFrom` came in: nothing may write to it from then on.
    std::unique_ptr<DeviceLock> elsewhere = nullptr;
    size_t elsewhereFrom = 0;

    // A stop reached this controller's update; the first one counts. Call it on the
    // update's own thread, or once the update can see the stop: a frame the update
    // sent before it saw the stop then never counts as sent after it.
    void NoteStop()
    {
        if (stopAsked.exchange(true)) return;
        if (started) stopAtFrame = controller.Frames().size();
        else stopBeforeStart = true;
    }
};

// One drawn fault: what is set before the session, and what strikes at a report
// counted from the session's first.
struct Fault {
    std::string name;
    std::function<void(Target&)> now;
    std::function<void(Target&)> later;
    uint32_t at = 0;
};

// One controller as drawn.
struct ControllerDraws {
    Story story;
    bool is710C = false;
    bool singleSection = false;
    sim::FlashLayout layout;
    sim::Report versionReply{};
    std::vector<Planned> plan;
    // A second controller's plan, should the session go to it: it answers as a
    // two-section controller with the whole flash from address 0.
    std::vector<Planned> otherPlan;
    std::vector<uint8_t> before;
    std::vector<Fault> faults;
    bool cancel = false; // the question is answered Cancel

    uint16_t ProductId() const { return is710C ? 0x710C : 0x710E; }
};

// The kind, the layout and the version reply: drawn before the file.
void DrawKind(Draw& draw, ControllerDraws& drawn);
// The plan for the file, the flash before the update, `minFaults`..`maxFaults`
// faults, and the answer to the question. Without `busWide` no fault reaches past
// the controller's own path (none that strikes every device, or one by its place).
void DrawRest(Draw& draw, const DrawnFile& file, ControllerDraws& drawn, uint32_t minFaults = 0,
              uint32_t maxFaults = 3, bool busWide = true);
// The controller as drawn, and its faults set up or scheduled.
void Prepare(const ControllerDraws& drawn, Target& target);

} // namespace soak
