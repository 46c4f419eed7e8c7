#include "hid/Hid.h"

#include "sim/SimBackend.h"
#include "support/TraceCapture.h"

#include <gtest/gtest.h>
#include <poll.h>

namespace {

// The window and the terminal wait on the monitor's descriptor: it must turn
// readable exactly while events wait.
TEST(SimMonitorFd, ReadableWhileEventsWait)
{
    ManualClock clock;
    sim::SimBackend backend{clock};
    std::atomic<uint32_t> updating{0};
    TraceCapture trace;
    CHid hid{backend, updating};
    backend.AddController("/dev/hidraw0", 0x710E);
    hid.FindDevice();

    pollfd pfd{hid.DeviceEventFd(), POLLIN, 0};
    EXPECT_EQ(::poll(&pfd, 1, 0), 0);
    backend.Unplug("/dev/hidraw0");
    EXPECT_EQ(::poll(&pfd, 1, 0), 1);
    EXPECT_EQ(hid.DispatchDeviceEvents(), 2u);
    EXPECT_EQ(::poll(&pfd, 1, 0), 0);
}

} // namespace
