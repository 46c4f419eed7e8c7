#include "update/ThreadGroup.h"
#include "update/updateDlg.h"

#include "sim/SimBackend.h"

#include "support/FakeToolkit.h"
#include "support/TraceCapture.h"

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <thread>
#include <vector>

namespace {

TEST(DeferredThreads, RunOnlyWhenTheirOwnerRunsThemInTheOrderStarted)
{
    ThreadGroup::Deferred bodies;
    ThreadGroup group(ThreadGroup::DeferredTo(bodies));
    std::vector<std::string> ran;
    EXPECT_TRUE(group.Start([&] {
        ran.push_back("first");
        // Started by a body: after those already kept, in the same run.
        group.Start([&] { ran.push_back("started by the first"); });
    }));
    EXPECT_TRUE(group.Start([&] { ran.push_back("second"); }));
    EXPECT_TRUE(ran.empty());
    EXPECT_FALSE(bodies.Empty());
    // A wait does not wait for them: their owner's one thread is the waiter's.
    EXPECT_TRUE(group.WaitFor(0));
    group.Wait();
    EXPECT_TRUE(ran.empty());

    bodies.RunAll();
    EXPECT_EQ(ran, (std::vector<std::string>{"first", "second", "started by the first"}));
    EXPECT_TRUE(bodies.Empty());
}

// The caption thread names the version after start-up has set the plain title,
// as the window's thread shows it: a body run before Start returned would put
// the plain title last.
TEST(DeferredThreads, StartUpCaptionEndsWithTheVersion)
{
    ManualClock clock;
    sim::SimBackend backend{clock};
    sim::Report reply{};
    reply[6] = 0x12;
    reply[7] = 0x81;
    backend.AddController(sim::kDevicePath, 0x710C).SetVersionReply(reply);
    FakeToolkit toolkit;
    TraceCapture trace;
    ThreadGroup::Deferred bodies;
    CUpdateDlg::Options options{&clock, [] { return std::string(); }, [] { return uint16_t{0x0409}; }};
    options.startThread = ThreadGroup::DeferredTo(bodies);
    CUpdateDlg dlg{backend, toolkit, std::move(options)};

    dlg.OnInitDialog();
    bodies.RunAll();
    const auto captions = toolkit.Captions();
    ASSERT_EQ(captions.size(), 2u);
    EXPECT_EQ(captions[0].text, "Morvane Update v2.16");
    EXPECT_EQ(captions[1].text, "Morvane Update v2.16 (Device: v12 beta1)\n");
}

// A waiter woken while its thread still runs goes back to waiting; the thread's
// end is what ends the wait for good, with every thread joined.
TEST(ThreadGroup, AWakeEndsOneWaitAndTheEndEndsThemAll)
{
    ThreadGroup threads;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    ASSERT_TRUE(threads.Start([released] { released.wait(); }));

    // Woken before it waits: the wait ends at once, unbounded as it is.
    threads.Wake();
    EXPECT_FALSE(threads.WaitOrWake());
    EXPECT_FALSE(threads.Idle());
    // That wake is spent: a bounded wait runs out.
    EXPECT_FALSE(threads.WaitOrWake(1));

    // Woken from another thread while it waits.
    std::thread waker([&threads] { threads.Wake(); });
    EXPECT_FALSE(threads.WaitOrWake());
    waker.join();

    release.set_value();
    EXPECT_TRUE(threads.WaitOrWake());
    EXPECT_TRUE(threads.Idle());
    // Nothing runs: a wake left over changes nothing.
    threads.Wake();
    EXPECT_TRUE(threads.WaitOrWake());
}
} // namespace
