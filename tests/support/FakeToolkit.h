#pragma once

#include "update/DialogToolkit.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// Records what the update logic asks of its window and answers message boxes
// and the file dialog from a script. Safe to call from any thread.
class FakeToolkit final : public DialogToolkit {
    template <typename F>
    auto Locked(F f) const -> decltype(f())
    {
        std::lock_guard lock(m_mutex);
        return f();
    }

public:
    struct Box {
        std::string text;
        std::string caption;
        BoxButtons buttons;
        bool shutdownBlocked = false; // when it was shown
    };

    FakeToolkit() : m_windowThread(std::this_thread::get_id()) {}

    // Answers for the next boxes, in order; boxes past the script get OK.
    void ScriptAnswers(std::vector<BoxAnswer> answers)
    {
        std::lock_guard lock(m_mutex);
        m_answers.assign(answers.begin(), answers.end());
    }
    void ScriptFile(std::optional<std::string> path)
    {
        std::lock_guard lock(m_mutex);
        m_file = std::move(path);
    }

    // Boxes shown from now on wait until ReleaseBoxes.
    void HoldBoxes()
    {
        std::lock_guard lock(m_mutex);
        m_hold = true;
    }
    void ReleaseBoxes()
    {
        std::lock_guard lock(m_mutex);
        m_hold = false;
        m_changed.notify_all();
    }
    // Waits for the count of boxes shown to reach `count`; false if it never does.
    bool WaitForBoxes(size_t count)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(30), [&] { return m_boxes.size() >= count; });
    }

    void EnableButton(bool enable) override
    {
        std::lock_guard lock(m_mutex);
        m_buttonEnabled = enable;
        m_buttonChanges.push_back(enable);
    }
    void SetProgress(uint32_t position) override
    {
        std::lock_guard lock(m_mutex);
        m_progress.push_back(position);
    }
    void ShowSuccess(bool show) override
    {
        std::lock_guard lock(m_mutex);
        m_successShown = show;
    }
    void SetCaption(const std::string& text) override
    {
        std::lock_guard lock(m_mutex);
        m_captions.push_back({text, std::this_thread::get_id() == m_windowThread});
    }
    BoxAnswer MessageBox(const std::string& text, const std::string& caption, BoxButtons buttons) override
    {
        std::unique_lock lock(m_mutex);
        m_boxes.push_back({text, caption, buttons, m_shutdownBlocked});
        m_changed.notify_all();
        // A held box keeps its caller waiting, as a real one does until answered.
        m_changed.wait(lock, [&] { return !m_hold; });
        if (m_answers.empty()) return BoxAnswer::kOk;
        const BoxAnswer answer = m_answers.front();
        m_answers.pop_front();
        return answer;
    }
    std::optional<std::string> ChooseFile(const std::string& filterLabel, const std::string& pattern,
                                          const std::string& initialDir) override
    {
        std::lock_guard lock(m_mutex);
        m_fileDialogs.push_back(filterLabel + "|" + pattern + "|" + initialDir);
        return m_file;
    }
    void BeginWaitCursor() override
    {
        std::lock_guard lock(m_mutex);
        ++m_waitCursor;
    }
    void EndWaitCursor() override
    {
        std::lock_guard lock(m_mutex);
        --m_waitCursor;
    }

    void BlockShutdown(bool block) override
    {
        std::lock_guard lock(m_mutex);
        m_shutdownBlocked = block;
        m_shutdownBlocks.push_back(block);
    }

    struct Caption {
        std::string text;
        bool fromWindowThread;
    };

    bool ButtonEnabled() const { return Locked([&] { return m_buttonEnabled; }); }
    std::vector<bool> ButtonChanges() const { return Locked([&] { return m_buttonChanges; }); }
    std::vector<uint32_t> Progress() const { return Locked([&] { return m_progress; }); }
    bool SuccessShown() const { return Locked([&] { return m_successShown; }); }
    std::vector<Caption> Captions() const { return Locked([&] { return m_captions; }); }
    std::vector<Box> Boxes() const { return Locked([&] { return m_boxes; }); }
    std::vector<std::string> FileDialogs() const { return Locked([&] { return m_fileDialogs; }); }
    int WaitCursorDepth() const { return Locked([&] { return m_waitCursor; }); }
    std::vector<bool> ShutdownBlocks() const { return Locked([&] { return m_shutdownBlocks; }); }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_hold = false;
    std::thread::id m_windowThread;
    std::deque<BoxAnswer> m_answers;
    std::optional<std::string> m_file;
    bool m_buttonEnabled = true; // the window starts with the button enabled
    std::vector<bool> m_buttonChanges;
    std::vector<uint32_t> m_progress;
    bool m_successShown = false;
    std::vector<Caption> m_captions;
    std::vector<Box> m_boxes;
    std::vector<std::string> m_fileDialogs;
    int m_waitCursor = 0;
    bool m_shutdownBlocked = false;
    std::vector<bool> m_shutdownBlocks;
};
