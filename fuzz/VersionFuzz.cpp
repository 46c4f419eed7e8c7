// Identification against fuzzed read outcomes and reply bytes, at start-up and
// on a second arrival, controllers of either product. The transport is scripted here, read
// by read: a reply of 64 bytes, a short report, a time-out, or a failed read.
//
// Input: one byte (bits 0 and 1, one per identification: a 0x710C, else a 0x710E;
// bit 4: the second arrival happens), then per read one byte: low two bits 0 a
// reply (the next 64 bytes), 1 a time-out, 2 a failure, 3 a short report (the
// next byte % 64 bytes). Past the end every read is a reply of zeros.
//
// Reads before the version request are the drain of reports already waiting.
//
// Invariants, from the rules of identification: the reply is the first report
// after the request that is neither a boot-loader reply nor too short to carry
// byte 7; the version, the kind and the beta number its bytes 4, 6 and 7 give;
// the caption text; the button; the count of reads and retry frames; the wait
// cursor taken down.
#include "FuzzCheck.h"
#include "FuzzToolkit.h"

#include "diag/Trace.h"
#include "hid/DeviceTable.h"
#include "protocol/BootFrame.h"
#include "update/LangText.h"
#include "support/WireFrame.h"
#include "update/updateDlg.h"
#include "support/DlgProbe.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr const char* kPath = "/dev/hidraw-fuzz";

struct Script {
    FuzzInput* in = nullptr;
    ManualClock* clock = nullptr;
    uint16_t productId = kProduct710E;
    int drains = 0;   // reads before the version request
    int reads = 0;    // reads after it
    int failedReads = 0;
    bool lastReadFailed = false;
    int versionRequests = 0;
    int retries = 0;
    bool replied = false;         // a read of this identification delivered a version reply
    uint8_t reply[kReportDataSize] = {}; // the first one
};

class ScriptedConnection final : public HidConnection {
public:
    explicit ScriptedConnection(Script& script) : m_script(script) {}

    int Write(const uint8_t* report, size_t length) override
    {
        const WireFrame frame = DecodeFrame(std::vector<uint8_t>(report, report + length));
        if (frame.kind == WireFrame::Kind::kVersionRequest) ++m_script.versionRequests;
        if (frame.kind == WireFrame::Kind::kVersionRetry) ++m_script.retries;
        return static_cast<int>(length);
    }

    int Read(uint8_t* data, size_t length, uint32_t timeoutMs) override
    {
        const bool draining = m_script.versionRequests == 0;
        ++(draining ? m_script.drains : m_script.reads);
        const uint8_t control = m_script.in->Byte();
        uint8_t bytes[kReportDataSize] = {};
        size_t count = kReportDataSize;
        const bool fails = (control & 3) == 1 || (control & 3) == 2;
        if (!draining) {
            m_script.lastReadFailed = fails;
            if (fails) ++m_script.failedReads;
        }
        switch (control & 3) {
        case 1:
            m_script.clock->SleepMs(timeoutMs);
            return 0;
        case 2:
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
        if (!draining && !m_script.replied && count >= 8 && !IsBootLoaderReply(bytes)) {
            m_script.replied = true;
            std::memcpy(m_script.reply, bytes, kReportDataSize);
        }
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
    CUpdateDlg::Options options;
    options.clock = &clock;
    options.exePath = [] { return std::string(); };
    options.language = [] { return uint16_t{0x0409}; };
    CUpdateDlg dlg(backend, toolkit, options);
    const std::string title = dlg.GetLangText(kTextTitle);

    bool seen710C = false;
    uint32_t beta = 0; // kept across identifications
    for (int arrival = 0; arrival < arrivals; ++arrival) {
        script.productId = (plan >> arrival) & 1 ? kProduct710C : kProduct710E;
        seen710C = seen710C || script.productId == kProduct710C;
        script.drains = script.reads = script.failedReads = script.versionRequests = script.retries = 0;
        script.replied = script.lastReadFailed = false;
        toolkit.m_button = arrival % 2 == 0; // whatever the window showed before
        const bool buttonBefore = toolkit.m_button;

        if (arrival == 0) {
            dlg.OnInitDialog();
        } else {
            dlg.OnDeviceChange(kDeviceArrival);
        }
        dlg.WaitForThreads();
        FUZZ_REQUIRE(toolkit.m_waitCursor == 0);

        if (!seen710C) {
            FUZZ_REQUIRE(script.drains == 0 && script.reads == 0 && script.versionRequests == 0 &&
                         script.retries == 0);
            FUZZ_REQUIRE(Inside(dlg).cur_devVersion == kVersionNotRead);
            FUZZ_REQUIRE(Inside(dlg).m_newDevFormat == 0);
            // Start-up turns the button off without a version; an arrival leaves it.
            if (arrival > 0) FUZZ_REQUIRE(toolkit.m_button == buttonBefore);
            continue;
        }
        FUZZ_REQUIRE(script.versionRequests == 1);
        FUZZ_REQUIRE(script.drains >= 1 && script.drains <= 64);
        // Identification reads 10 times at most, with a retry after each failed read but
        // the last; a report skipped is no failed read.
        FUZZ_REQUIRE(script.reads >= 1 && script.reads <= 10);
        if (!script.replied) {
            FUZZ_REQUIRE(script.reads == 10);
            FUZZ_REQUIRE(script.retries == script.failedReads - (script.lastReadFailed ? 1 : 0));
            FUZZ_REQUIRE(Inside(dlg).cur_devVersion == kVersionNotRead);
            FUZZ_REQUIRE(Inside(dlg).m_newDevFormat == 0);
            FUZZ_REQUIRE(!toolkit.m_button);
            continue;
        }
        // Every failed read before the reply was followed by a retry frame.
        FUZZ_REQUIRE(script.retries == script.failedReads);
        const uint8_t b7 = script.reply[7];
        const bool wholeNumber = (b7 & 0xF0) == 0x80;
        if ((b7 & 0x01) != 0) beta = b7 & 0x0Fu;
        const uint32_t version = wholeNumber ? script.reply[6] : script.reply[4];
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
