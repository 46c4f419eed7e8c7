#include "web/WebClock.h"

#include <emscripten.h>

namespace {

EM_ASYNC_JS(void, web_sleep_ms, (int ms), { await new Promise(resolve => setTimeout(resolve, ms)); });

} // namespace

uint64_t WebClock::NowMs()
{
    return static_cast<uint64_t>(emscripten_get_now());
}

void WebClock::SleepMs(uint32_t ms)
{
    web_sleep_ms(static_cast<int>(ms));
}
