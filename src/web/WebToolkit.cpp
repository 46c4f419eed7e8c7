#include "web/WebToolkit.h"

#include <emscripten.h>

namespace {

EM_JS(void, web_tell_page, (const char* type, int number, const char* text), {
    MorvanePage.tell(UTF8ToString(type), number, UTF8ToString(text));
});

// 1 for OK, 0 for Cancel.
EM_ASYNC_JS(int, web_ask_box, (const char* text, const char* caption, int okCancel), {
    return await MorvanePage.box(UTF8ToString(text), UTF8ToString(caption), okCancel !== 0);
});

// The path the chosen file was put at, written into `path`; 0 when none was chosen.
EM_ASYNC_JS(int, web_choose_file, (const char* label, char* path, int capacity), {
    const chosen = await MorvanePage.chooseFile(UTF8ToString(label));
    if (chosen === null) return 0;
    stringToUTF8(chosen, path, capacity);
    return 1;
});

void Tell(const char* type, int number, const std::string& text = {})
{
    web_tell_page(type, number, text.c_str());
}

} // namespace

void WebToolkit::EnableButton(bool enable)
{
    Tell("button", enable ? 1 : 0);
}

void WebToolkit::SetProgress(uint32_t position)
{
    Tell("progress", static_cast<int>(position));
}

void WebToolkit::ShowSuccess(bool show)
{
    Tell("success", show ? 1 : 0);
}

void WebToolkit::SetCaption(const std::string& text)
{
    Tell("caption", 0, text);
}

BoxAnswer WebToolkit::MessageBox(const std::string& text, const std::string& caption, BoxButtons buttons)
{
    const int ok = web_ask_box(text.c_str(), caption.c_str(), buttons == BoxButtons::kOkCancel ? 1 : 0);
    return ok != 0 ? BoxAnswer::kOk : BoxAnswer::kCancel;
}

std::optional<std::string> WebToolkit::ChooseFile(const std::string& filterLabel, const std::string& pattern,
                                                  const std::string& initialDir)
{
    (void)pattern;    // the page's picker and its drop take .dat files
    (void)initialDir; // a page has no folders to start in
    char path[1024] = {};
    if (web_choose_file(filterLabel.c_str(), path, sizeof path) == 0) return std::nullopt;
    return std::string(path);
}

void WebToolkit::BeginWaitCursor()
{
    Tell("wait", 1);
}

void WebToolkit::EndWaitCursor()
{
    Tell("wait", 0);
}

void WebToolkit::BlockShutdown(bool block)
{
    Tell("keepUp", block ? 1 : 0);
}
