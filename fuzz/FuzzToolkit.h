#pragma once

#include "update/DialogToolkit.h"
#include "update/Inhibitor.h"

#include <atomic>
#include <mutex>
#include <string>

// The window, as small as a fuzz run needs: every box is answered OK, and only
// what the invariants look at is kept. The caption thread may call SetCaption.
class FuzzToolkit final : public DialogToolkit {
public:
    void EnableButton(bool enable) override { m_button = enable; }
    void SetProgress(uint32_t position) override { m_progress = position; }
    void ShowSuccess(bool show) override { m_success = show; }
    void SetCaption(const std::string& text) override
    {
        std::lock_guard lock(m_mutex);
        m_caption = text;
    }
    BoxAnswer MessageBox(const std::string& text, const std::string&, BoxButtons) override
    {
        ++m_boxes;
        m_lastBox = text;
        return BoxAnswer::kOk;
    }
    std::optional<std::string> ChooseFile(const std::string&, const std::string&, const std::string&) override
    {
        return std::nullopt;
    }
    void BeginWaitCursor() override { ++m_waitCursor; }
    void EndWaitCursor() override { --m_waitCursor; }
    void BlockShutdown(bool) override {}

    std::string Caption()
    {
        std::lock_guard lock(m_mutex);
        return m_caption;
    }

    std::atomic<bool> m_button{true};
    std::atomic<uint32_t> m_progress{0};
    std::atomic<bool> m_success{false};
    int m_boxes = 0;
    std::string m_lastBox;
    int m_waitCursor = 0;

private:
    std::mutex m_mutex;
    std::string m_caption;
};

// Each run would ask the system bus for an inhibitor otherwise: a hold of nothing.
class FuzzInhibitor final : public Inhibitor {
public:
    Taken Take(const std::string&, const std::string&) override { return {std::make_unique<Hold>(), {}}; }
};
