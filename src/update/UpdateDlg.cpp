#include "update/updateDlg.h"

#include "diag/Trace.h"
#include "hid/DeviceTable.h"
#include "update/LangText.h"

#include <chrono>
#include <exception>
#include <thread>

CUpdateDlg::CUpdateDlg(HidBackend& backend, DialogToolkit& toolkit, Options options)
    : m_hid(backend, g_updating),
      m_log(std::move(options.exePath), std::move(options.stateDir)),
      m_boot(m_hid, options.clock != nullptr ? *options.clock : SystemClock::Instance()),
      m_toolkit(toolkit),
      m_clock(options.clock != nullptr ? *options.clock : SystemClock::Instance()),
      m_language(options.language ? std::move(options.language) : LanguageProvider(GetUserDefaultUILanguage)),
      m_startThread(std::move(options.startThread))
{
    m_boot.SetStopSource(std::move(options.stopAsked));
}

CUpdateDlg::CUpdateDlg(HidBackend& backend, DialogToolkit& toolkit) : CUpdateDlg(backend, toolkit, Options{}) {}

CUpdateDlg::~CUpdateDlg()
{
    // The threads reach this object; it must outlive them.
    WaitForThreads();
    m_hid.m_hNotifyWnd = nullptr;
}

uint16_t CUpdateDlg::Language() const
{
    return m_language();
}

std::string CUpdateDlg::GetLangText(int index) const
{
    return ::GetLangText(index, Language());
}

bool CUpdateDlg::OnInitDialog()
{
    m_toolkit.ShowSuccess(false);
    m_toolkit.SetProgress(0);
    m_hid.m_hNotifyWnd = [this](uint32_t eventType) { OnDeviceChange(eventType); };
    cur_devVersion = kVersionNotRead;
    if (m_hid.FindDevice()) {
        IdentifyDevice();
        if (g_updating == 0 && cur_devVersion != kVersionNotRead) m_toolkit.EnableButton(true);
    } else {
        m_toolkit.EnableButton(false);
    }
    m_toolkit.SetCaption(GetLangText(kTextTitle));
    return true;
}

bool CUpdateDlg::StartThread(std::function<void()> body)
{
    std::function<void()> counted = [this, body = std::move(body)] {
        body();
        std::lock_guard lock(m_threads.mutex);
        --m_threads.running;
        m_threads.done.notify_all();
    };
    // Held while the thread starts, so a waiter that sees none running finds it kept.
    std::lock_guard lock(m_threads.mutex);
    try {
        m_threads.started.reserve(m_threads.started.size() + 1);
        m_threads.started.push_back(m_startThread ? m_startThread(std::move(counted))
                                                  : std::thread(std::move(counted)));
    } catch (const std::exception& error) {
        Trace("no thread started: %s\n", error.what());
        return false;
    }
    ++m_threads.running;
    return true;
}

void CUpdateDlg::JoinThreads(std::unique_lock<std::mutex>& lock)
{
    std::vector<std::thread> finished = std::move(m_threads.started);
    m_threads.started.clear();
    // Each has left its body; the join waits only for its last instructions.
    lock.unlock();
    for (std::thread& thread : finished) thread.join();
}

void CUpdateDlg::WaitForThreads()
{
    std::unique_lock lock(m_threads.mutex);
    m_threads.done.wait(lock, [this] { return m_threads.running == 0; });
    JoinThreads(lock);
}

bool CUpdateDlg::WaitForThreadsFor(uint32_t ms)
{
    std::unique_lock lock(m_threads.mutex);
    if (!m_threads.done.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_threads.running == 0; })) {
        return false;
    }
    JoinThreads(lock);
    return true;
}

void CUpdateDlg::FlashWorker()
{
    // A device arrival may clear g_updating while a flow still runs; this flag
    // is what keeps a second flow off the same controller.
    bool expected = false;
    if (!m_flowRunning.compare_exchange_strong(expected, true)) {
        m_lastEnding = FlowEnding::kBusy;
        return;
    }
    RunClaimedFlow();
}

void CUpdateDlg::RunClaimedFlow()
{
    if (g_updating == 0) FlashFirmware();
    m_flowRunning = false;
}

void CUpdateDlg::CaptionThread()
{
    std::string caption;
    {
        std::lock_guard lock(m_captionMutex);
        caption = m_captionText;
    }
    m_toolkit.SetCaption(caption);
}

uint16_t CUpdateDlg::ControllerProductId() const
{
    return m_hid.g_found710E != 0 ? kProduct710E : kProduct710C;
}

CompareResult CUpdateDlg::CompareWithController(const FirmwareFile& file, const SectionHeaders& sections,
                                                UpdateKind kind, const CompareProgress& progress)
{
    return ComparePages(m_boot, file, sections, kind, progress);
}
