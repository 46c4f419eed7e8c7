// Identification against fuzzed read outcomes and reply bytes, at start-up and
// on a second arrival, controllers of either product. The transport is scripted here, read
// by read: a reply of 64 bytes, a short report, a time-out, or a failed read.
//
// Input: one byte (bits 0 and 1, one per identification: a 0x710C, else a 0x710E;
// bit 4: the second arrival happens), then per read one byte: low two bits 0 a
// reply (the next 64 bytes), 1 a time-out, 2 a failure, 3 a short report (the
// next byte % 64 bytes). Past the end every read is a reply of zeros: a
// controller that never falls quiet.
//
// Invariants, from the rules of identification, checked on the wire alone: the
// kind is taken only from the last run of requests, each answered by exactly one
// report that may be a version reply (neither a boot-loader reply nor too short
// to carry byte 7) and the next request sent at once, every one of them alike in
// bytes 4, 6 and 7; with no such report for 60 ms before the run's first request
// and, after its last reply, for at least 60 ms and twice the slowest reply;
// never after a failed read. The version, the kind and the beta number are the
// run's bytes 4, 6 and 7; the caption text; the button; the bounds on requests;
// a failed read ends it as unplugged; the wait cursor taken down.
#include "FuzzCheck.h"
#include "FuzzToolkit.h"

#include "diag/Trace.h"
#include "hid/DeviceTable.h"
#include "protocol/BootFrame.h"
#include "update/LangText.h"
#include "support/WireFrame.h"
#include "update/VersionExchange.h"
#include "update/updateDlg.h"
#include "support/DlgProbe.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr const char* kPath = "/dev/hidraw-fuzz";

// What went over the link during one identification, in order.
struct Event {
    enum class Type { kRequest, kRetry, kRead } type;
    uint64_t at = 0;            // the clock when it was done
    bool failed = false;        // a read that brought nothing
    bool error = false;         // a read that failed
    bool versionShaped = false; // a report that may be a version reply
    uint8_t bytes[8] = {};
};

struct Script {
    FuzzInput* in = nullptr;
    ManualClock* clock = nullptr;
    uint16_t productId = kProduct710E;
    std::vector<Event> events;
};

class ScriptedConnection final : public HidConnection {
public:
    explicit ScriptedConnection(Script& script) : m_script(script) {}

    int Write(const uint8_t* report, size_t length) override
    {
        const WireFrame frame = DecodeFrame(std::vector<uint8_t>(report, report + length));
        const uint64_t now = m_script.clock->NowMs();
        if (frame.kind == WireFrame::Kind::kVersionRequest) m_script.events.push_back({Event::Type::kRequest, now});
        if (frame.kind == WireFrame::Kind::kVersionRetry) m_script.events.push_back({Event::Type::kRetry, now});
        return static_cast<int>(length);
    }

    int Read(uint8_t* data, size_t length, uint32_t timeoutMs) override
    {
        Event event{Event::Type::kRead};
        const uint8_t control = m_script.in->Byte();
        uint8_t bytes[kReportDataSize] = {};
        size_t count = kReportDataSize;
        event.failed = (control & 3) == 1 || (control & 3) == 2;
        switch (control & 3) {
        case 1:
            m_script.clock->SleepMs(timeoutMs);
            event.at = m_script.clock->NowMs();
            m_script.events.push_back(event);
            return 0;
        case 2:
            event.error = true;
            event.at = m_script.clock->NowMs();
            m_script.events.push_back(event);
            return -1;
        case 3:
            count = 1 + m_script.in->Byte() % (kReportDataSize - 1);
            break;
        default:
            break;
        }
        m_script.in->Bytes(bytes, count);
        count = std::min(count, length);
        std::memcpy(data, bytes, count);
        // What was not sent reads as zero.
        event.versionShaped = count >= 8 && !IsBootLoaderReply(bytes);
        event.at = m_script.clock->NowMs();
        std::memcpy(event.bytes, bytes, sizeof event.bytes);
        m_script.events.push_back(event);
        return static_cast<int>(count);
    }

    bool GetIds(uint16_t& vendorId, uint16_t& productId) override
    {
        vendorId = kVendorId;
        productId = m_script.productId;
        return true;
    }

private:
    Script& m_script;
};

bool Agree(const Event& a, const Event& b)
{
    return a.bytes[4] == b.bytes[4] && a.bytes[6] == b.bytes[6] && a.bytes[7] == b.bytes[7];
}

// The wire of one identification of a 0x710C that began at `startMs`, checked
// against its rules. Returns the report whose bytes were taken, or null when none was.
const Event* CheckWire(const std::vector<Event>& events, uint64_t startMs, VersionAnswer answer)
{
    using Type = Event::Type;
    constexpr size_t kRun = VersionExchange::kRequestsPerRun;
    std::vector<size_t> asks;
    for (size_t i = 0; i < events.size(); ++i) {
        const Event& e = events[i];
        if (e.type != Type::kRead) {
            asks.push_back(i);
            // A retry answers a read that got nothing, at the start of a run.
            if (e.type == Type::kRetry) {
                bool timedOut = false;
                for (size_t j = i; j-- > 0 && events[j].type == Type::kRead;) timedOut = timedOut || events[j].failed;
                FUZZ_REQUIRE(timedOut);
            }
        }
        // A failed read ends it: nothing after, and it is told as unplugged.
        if (e.error) {
            FUZZ_REQUIRE(i + 1 == events.size());
            FUZZ_REQUIRE(answer == VersionAnswer::kGone);
        }
    }
    FUZZ_REQUIRE(asks.size() <= kRun * VersionExchange::kRuns);
    if (answer != VersionAnswer::kTaken) return nullptr;

    FUZZ_REQUIRE(asks.size() >= kRun);
    const size_t first = asks.size() - kRun;
    const Event* taken = nullptr;
    uint64_t slowest = 0;
    for (size_t k = first; k < asks.size(); ++k) {
        const size_t end = k + 1 < asks.size() ? asks[k + 1] : events.size();
        const Event* reply = nullptr;
        size_t replyAt = 0;
        for (size_t i = asks[k] + 1; i < end; ++i) {
            if (!events[i].versionShaped) continue;
            FUZZ_REQUIRE(reply == nullptr); // exactly one report for each request
            reply = &events[i];
            replyAt = i;
        }
        FUZZ_REQUIRE(reply != nullptr);
        // The next request follows its reply at once: only a look at what was
        // already waiting, which found no version-shaped report, lies between.
        if (k + 1 < asks.size()) {
            for (size_t i = replyAt + 1; i < end; ++i) FUZZ_REQUIRE(events[i].at == reply->at);
        }
        FUZZ_REQUIRE(reply->at - events[asks[k]].at <= VersionExchange::kReplyBoundMs);
        slowest = std::max(slowest, reply->at - events[asks[k]].at);
        if (taken != nullptr) FUZZ_REQUIRE(Agree(*taken, *reply));
        taken = reply;
    }
    // Quiet after the run's last reply, as long as the run showed it must be.
    const uint64_t spell = std::clamp<uint64_t>(2 * slowest, VersionExchange::kQuietMs, VersionExchange::kReplyBoundMs);
    FUZZ_REQUIRE(!events.empty() && events.back().at - taken->at >= spell);
    // Quiet before its first request: nothing that may be a version reply for 60 ms.
    uint64_t lastHeard = startMs;
    for (size_t i = 0; i < asks[first]; ++i) {
        if (events[i].versionShaped) lastHeard = events[i].at;
    }
    FUZZ_REQUIRE(events[asks[first]].at - lastHeard >= VersionExchange::kQuietMs);
    return taken;
}

class OnePath final : public HidInterfaceSet {
public:
    size_t PathSize(uint32_t index) override { return index == 0 ? std::strlen(kPath) + 1 : 0; }
    PathRead ReadPath(uint32_t index, size_t, std::string& path) override
    {
        if (index > 0) return PathRead::kNoMoreItems;
        path = kPath;
        return PathRead::kOk;
    }
};

class ScriptedBackend final : public HidBackend {
public:
    explicit ScriptedBackend(Script& script) : m_script(script) {}
    std::unique_ptr<HidInterfaceSet> EnumerateInterfaces() override { return std::make_unique<OnePath>(); }
    std::unique_ptr<HidConnection> Open(const std::string&) override
    {
        return std::make_unique<ScriptedConnection>(m_script);
    }
    std::unique_ptr<DeviceMonitor> CreateMonitor() override { return nullptr; }

private:
    Script& m_script;
};

std::string Caption(const std::string& title, bool wholeNumber, uint32_t version, uint32_t beta)
{
    char text[64];
    if (wholeNumber) {
        std::snprintf(text, sizeof text, "v%x", version);
    } else {
        std::snprintf(text, sizeof text, "v%.2f", version / 100.0);
    }
    std::string caption = title + " (Device: " + text;
    if (beta != 0) {
        std::snprintf(text, sizeof text, " beta%x", beta);
        caption += text;
    }
    return caption + ")\n";
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    DiscardTrace();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzInput in(data, size);
    const uint8_t plan = in.Byte();
    // Two identifications show what one leaves to the next; each costs a thread.
    const int arrivals = 1 + ((plan >> 4) & 1);

    ManualClock clock;
    Script script;
    script.in = &in;
    script.clock = &clock;
    ScriptedBackend backend(script);
    FuzzToolkit toolkit;
    FuzzInhibitor inhibitor;
    CUpdateDlg::Options options;
    options.clock = &clock;
    options.inhibitor = &inhibitor;
    options.exePath = [] { return std::string(); };
    options.language = [] { return uint16_t{0x0409}; };
    CUpdateDlg dlg(backend, toolkit, options);
    const std::string title = dlg.GetLangText(kTextTitle);

    bool seen710C = false;
    uint32_t beta = 0; // kept across identifications
    for (int arrival = 0; arrival < arrivals; ++arrival) {
        script.productId = (plan >> arrival) & 1 ? kProduct710C : kProduct710E;
        seen710C = seen710C || script.productId == kProduct710C;
        script.events.clear();
        toolkit.m_button = arrival % 2 == 0; // whatever the window showed before
        const bool buttonBefore = toolkit.m_button;

        const uint64_t startMs = clock.NowMs();
        if (arrival == 0) {
            dlg.OnInitDialog();
        } else {
            dlg.OnDeviceChange(kDeviceArrival);
        }
        dlg.WaitForThreads();
        FUZZ_REQUIRE(toolkit.m_waitCursor == 0);

        if (!seen710C) {
            FUZZ_REQUIRE(script.events.empty());
            FUZZ_REQUIRE(Inside(dlg).cur_devVersion == kVersionNotRead);
            FUZZ_REQUIRE(Inside(dlg).m_newDevFormat == 0);
            // Start-up turns the button off without a version; an arrival leaves it.
            if (arrival > 0) FUZZ_REQUIRE(toolkit.m_button == buttonBefore);
            continue;
        }
        const Event* taken = CheckWire(script.events, startMs, Inside(dlg).m_engine.LastVersionAnswer());
        if (taken == nullptr) {
            FUZZ_REQUIRE(Inside(dlg).cur_devVersion == kVersionNotRead);
            FUZZ_REQUIRE(Inside(dlg).m_newDevFormat == 0);
            FUZZ_REQUIRE(!toolkit.m_button);
            continue;
        }
        const uint8_t b7 = taken->bytes[7];
        const bool wholeNumber = (b7 & 0xF0) == 0x80;
        if ((b7 & 0x01) != 0) beta = b7 & 0x0Fu;
        const uint32_t version = wholeNumber ? taken->bytes[6] : taken->bytes[4];
        FUZZ_REQUIRE(Inside(dlg).cur_devVersion == version);
        FUZZ_REQUIRE(Inside(dlg).m_newDevFormat == (wholeNumber ? 1u : 0u));
        FUZZ_REQUIRE(Inside(dlg).cur_devBeta == beta);
        FUZZ_REQUIRE(toolkit.m_button);
        const std::string caption = Caption(title, wholeNumber, version, beta);
        FUZZ_REQUIRE(Inside(dlg).m_captionText == caption);
        FUZZ_REQUIRE(dlg.DeviceVersionText() + ")\n" == caption.substr(title.size() + 10));
        // At start-up the plain title may land after the device caption, as in the window.
        if (arrival > 0) FUZZ_REQUIRE(toolkit.Caption() == caption);
    }
    return 0;
}
