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
    // A timer of 0 ms still waits for a task of its own, 4 ms once timers nest:
    // the engine's many zero waits would each cost that.
    if (ms == 0) return;
    web_sleep_ms(static_cast<int>(ms));
}
