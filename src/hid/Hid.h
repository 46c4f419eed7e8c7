#pragma once

#include "hid/HidBackend.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// Read results of ReadHid.
inline constexpr uint32_t kReadOk = 0;
inline constexpr uint32_t kReadTimeout = 0x102;
inline constexpr uint32_t kReadNotOpen = 0x80;
inline constexpr uint32_t kReadFailed = 0xFFFFFFFF;

inline constexpr uint32_t kOpenReadTimeoutMs = 200;
inline constexpr size_t kReportDataSize = 64;  // bytes after the report id
inline constexpr size_t kReportWireSize = 65;  // report id + data

// The transport: finds one supported controller and exchanges 65-byte reports with it.
class CHid {
public:
    using DeviceEventReceiver = std::function<void(uint32_t eventType)>;

    // `updating` is the dialog's update-running flag, read by the search latch.
    CHid(HidBackend& backend, const std::atomic<uint32_t>& updating);
    virtual ~CHid();
    CHid(const CHid&) = delete;
    CHid& operator=(const CHid&) = delete;

    // Device discovery
    int FindDevice();
    int SearchDevices(std::unique_ptr<HidConnection>& devHandle);
    int RegisterDeviceNotify();

    // Report I/O. Takes the handle the last search found the controller with,
    // where it is the same path; opens it anew otherwise.
    int OpenDevice();
    uint32_t ReadHid(uint8_t* destination, uint8_t length);
    // The same without waiting: a report already received, or kReadTimeout at once.
    uint32_t PollHid(uint8_t* destination, uint8_t length);
    // The same with a time-out of the caller's, for listening shorter than a read.
    uint32_t ReadHidWithin(uint8_t* destination, uint8_t length, uint32_t timeoutMs);
    // Bytes the last report read carried; fewer than 64 for a short report, whose
    // missing bytes read as zero.
    size_t LastReadLength() const;
    int WriteHid(const uint8_t* frame, uint8_t length);
    int WriteHidReport(const uint8_t* data, uint8_t reportId, uint8_t length);

    // Takes the open controller for one update, so that no other process opens
    // it meanwhile; false, with the holder named, when another update has it.
    bool LockDevice(std::string& holder);
    void UnlockDevice();
    // Who held the controller when OpenDevice last refused it; empty otherwise.
    std::string HeldBy() const;
    // The system's reason for the last failed open, read or write ("read: No such
    // device"), kept for the message that tells the user; empty when it gave none.
    std::string LastError() const;

    // Device events: the receiver stands where the notification window would.
    DeviceEventReceiver m_hNotifyWnd;
    // Descriptor to watch for waiting events; -1 without a registration.
    int DeviceEventFd() const;
    // Hands every waiting event to m_hNotifyWnd; returns how many there were.
    size_t DispatchDeviceEvents();
    // Whether there is a monitor at all, and whether it can be waited on.
    bool DeviceMonitored() const { return m_hDevNotify != nullptr; }
    bool DeviceEventsWaitable() const { return m_hDevNotify && m_hDevNotify->Waitable(); }
    // Whether the monitor's events must be taken as they come (DeviceMonitor::MustBeAnswered).
    bool DeviceEventsMustBeAnswered() const { return m_hDevNotify && m_hDevNotify->MustBeAnswered(); }
    // Has `waker` called, from whatever thread learns of it, as soon as events wait
    // (DeviceMonitor::SetWaker); false where the monitor cannot tell. Null stops it.
    bool SetDeviceEventWaker(std::function<void()> waker)
    {
        return m_hDevNotify && m_hDevNotify->SetWaker(std::move(waker));
    }
    // Blocks at most `ms` on a waitable monitor; true when events wait.
    bool WaitForDeviceEvents(uint32_t ms) { return m_hDevNotify && m_hDevNotify->WaitForEvents(ms); }

    // Restricts the search to one interface path; empty accepts any.
    void SetDeviceFilter(std::string path) { m_deviceFilter = std::move(path); }
    // For an owner that will never take the events (a command that neither waits
    // for a controller nor outlives its update): the search registers no monitor.
    void SkipDeviceNotify() { m_notifyWanted = false; }

    std::string DevicePath() const;
    uint32_t ReadTimeout() const;
    bool IsOpen() const;
    bool NotifyRegistered() const { return m_notifyRegistered != 0; }

    // Presence flags and latch, written only by the search (window thread).
    std::atomic<uint32_t> g_found710E{0};
    std::atomic<uint32_t> g_seen710C{0};
    std::atomic<uint32_t> g_lastPid{0};

    // Report buffers shared by every caller. hidOutBuffer is never cleared: the
    // bytes past a short frame are what a longer one left, and they are sent.
    uint8_t readbuffer[kReportDataSize] = {};
    uint8_t hidOutBuffer[128] = {};

    // Supported controllers present, in the system's order; only interfaces whose
    // ids are ours (or cannot be told without) are opened.
    struct PresentDevice {
        std::string path;
        uint16_t productId = 0;
        bool openable = false;
        bool denied = false; // not openable for want of permission
        std::string openError; // the system's reason, when not openable
    };
    static std::vector<PresentDevice> ListSupportedDevices(HidBackend& backend);

    // Every interface present with its ids where they can be had, opening only
    // those the system will not tell without.
    struct Interface {
        std::string path;
        uint16_t vendorId = 0;
        uint16_t productId = 0;
        bool idsKnown = false;
    };
    static std::vector<Interface> ListInterfaces(HidBackend& backend);

    // How often one interface's path read is retried with a re-sized buffer.
    static constexpr int kPathReadRetries = 3;

private:
    uint32_t ReadWithin(uint8_t* destination, uint8_t length, uint32_t timeoutMs);
    void NoteFailure(const char* what);

    HidBackend& m_backend;
    const std::atomic<uint32_t>& g_updating;

    // Serialises transfers with each other and with OpenDevice's handle swap,
    // so the window thread never pulls a handle from under the worker.
    mutable std::mutex m_ioMutex;
    // One hidraw handle serves both directions.
    std::unique_ptr<HidConnection> m_hDev;
    std::string m_DevicePath;
    std::string m_openPath; // the path m_hDev was opened on
    // The last search's handle on the controller it found, kept (never used for
    // reports) until OpenDevice takes it or the next search replaces it: a USB HID
    // device's first opener waits 50 ms in the kernel, and so would each of the
    // held-elsewhere check, the open and the lock if they came one after another
    // with nothing open between.
    std::unique_ptr<HidConnection> m_searchHandle;
    std::string m_searchPath;
    std::string m_heldBy;
    std::string m_lastError;
    std::unique_ptr<DeviceLock> m_lock;
    uint32_t m_readTimeout = 10;
    size_t m_lastReadLength = 0;

    std::string m_deviceFilter;
    uint32_t m_notifyRegistered = 0;
    bool m_notifyWanted = true;
    std::unique_ptr<DeviceMonitor> m_hDevNotify;
};
