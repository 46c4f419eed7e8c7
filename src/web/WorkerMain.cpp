// The page's core, in its dedicated worker: the window's logic (CUpdateDlg) over
// WebHID, told to the page through WebToolkit. Each entry below is called by the
// worker's glue (web/page/worker.js) one at a time, and may wait (Asyncify) for
// reports, timers and the page's answers before it returns.
#include "cli/PermissionHint.h"
#include "diag/Trace.h"
#include "hid/web/WebHidBackend.h"
#include "update/FlowResult.h"
#include "update/LangText.h"
#include "update/updateDlg.h"
#include "web/WebClock.h"
#include "web/WebToolkit.h"

#include <emscripten.h>

#include <memory>
#include <string>

namespace {

// The browser's first language, "zh-CN" as a locale name.
EM_JS(int, web_first_language, (char* text, int capacity), {
    const tag = (navigator.languages && navigator.languages[0]) || navigator.language || "en";
    stringToUTF8(tag.replace("-", "_"), text, capacity);
    return 0;
});

EM_JS(void, web_tell_texts, (const char* json), { MorvanePage.texts(JSON.parse(UTF8ToString(json))); });

EM_JS(void, web_tell_state, (const char* json), { MorvanePage.state(JSON.parse(UTF8ToString(json))); });

// The update log lies in the worker's in-memory file system.
constexpr const char* kStateFolder = "/state";

uint16_t PageLanguage()
{
    char tag[64] = {};
    web_first_language(tag, sizeof tag);
    return LanguageFromLocale(tag);
}

std::string Quoted(std::string_view text)
{
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (static_cast<unsigned char>(c) < 0x20) {
            out += ' ';
        } else {
            out += c;
        }
    }
    return out + "\"";
}

struct Front {
    WebClock clock;
    WebHidBackend backend;
    WebToolkit toolkit;
    uint16_t language = PageLanguage();
    // The window's threads (the flow, the caption): run once each entry's own call has returned.
    ThreadGroup::Deferred threads;
    std::unique_ptr<CUpdateDlg> dlg;

    Front()
    {
        CUpdateDlg::Options options;
        options.clock = &clock;
        options.language = [this] { return language; };
        options.exePath = [] { return std::string(); };
        options.stateDir = [] { return std::string(kStateFolder); };
        options.startThread = ThreadGroup::DeferredTo(threads);
        dlg = std::make_unique<CUpdateDlg>(backend, toolkit, std::move(options));
    }
};

Front* g_front = nullptr;

// What the page shows beside the window's own calls: whether a controller is
// open, why one that is there is not, and where the update log is.
void TellState(bool afterUpdate = false)
{
    CUpdateDlg& dlg = *g_front->dlg;
    std::string json = "{\"open\":" + std::string(dlg.ControllerOpen() ? "true" : "false");
    // The box says only "Updated failed!", as the window's does; the page says why
    // beside it, in the command line's words.
    if (afterUpdate && dlg.LastEnding() == FlowEnding::kFailed) {
        json += ",\"cause\":" + Quoted(DescribeFailure(dlg.LastFailure()));
    }
    json += ",\"updating\":" + std::string(dlg.FlowRunning() ? "true" : "false");
    json += ",\"log\":" + Quoted(dlg.UpdateLogPath());
    if (!dlg.ControllerOpen()) {
        const auto present = CHid::ListSupportedDevices(g_front->backend);
        if (!present.empty() && !present.front().openable) {
            const CHid::PresentDevice& device = present.front();
            // The command line's words, less its first line, which names a device node.
            const std::vector<std::string> lines = CannotOpenText(device.path, device.denied, {});
            std::string hint;
            for (size_t i = 1; i < lines.size(); ++i) hint += lines[i] + "\n";
            json += ",\"cannotOpen\":{\"denied\":" + std::string(device.denied ? "true" : "false") +
                    ",\"reason\":" + Quoted(device.openError) + ",\"hint\":" + Quoted(hint) + "}";
        }
    }
    json += "}";
    web_tell_state(json.c_str());
}

} // namespace

extern "C" {

// The window's texts, then start-up as the window's: a granted controller is found and identified.
EMSCRIPTEN_KEEPALIVE void morvane_open()
{
    if (g_front != nullptr) return;
    // As the window without --trace: every frame traced byte by byte into the
    // worker's console made one line of megabytes an update, and most of the
    // core's time in the browser.
    DiscardTrace();
    g_front = new Front;
    const uint16_t language = g_front->language;
    std::string texts = "{\"chinese\":" + std::string(language == kLangChineseSimplified ? "true" : "false");
    texts += ",\"title\":" + Quoted(GetLangText(kTextTitle, language));
    texts += ",\"instructions\":" + Quoted(InstructionText(language));
    texts += ",\"successLabel\":" + Quoted(SuccessLabelText(language));
    texts += ",\"closeWhileUpdating\":" + Quoted(CloseWhileUpdatingText(language)) + "}";
    web_tell_texts(texts.c_str());
    g_front->dlg->OnInitDialog();
    g_front->threads.RunAll();
    TellState();
}

// The device events the glue has queued, each as the window takes one.
EMSCRIPTEN_KEEPALIVE void morvane_device_events()
{
    if (g_front == nullptr) return;
    g_front->dlg->DispatchDeviceEvents();
    g_front->threads.RunAll();
    TellState();
}

// The "USB_Update" click: the file, the question, the update, its ending.
EMSCRIPTEN_KEEPALIVE void morvane_update()
{
    if (g_front == nullptr) return;
    g_front->dlg->OnUsbUpdate();
    g_front->threads.RunAll();
    TellState(true);
}

} // extern "C"
