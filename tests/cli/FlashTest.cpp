#include "CliFixture.h"

#include "cli/DeviceWait.h"
#include "support/ForwardingBackend.h"

#include <filesystem>

namespace {

class CliFlashTest : public CliFixture {
protected:
    // Collects the numbers from the plain progress lines in the order printed. Searching backwards
    // from position 0 matches at the line's start alone, 9 is the length of the prefix, and stoi
    // stops at the percent sign: "progress 50%" gives 50.
    std::vector<int> ProgressLines() const
    {
        std::vector<int> values;
        std::istringstream lines(out);
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("progress ", 0) == 0) values.push_back(std::stoi(line.substr(9)));
        }
        return values;
    }
};

TEST_F(CliFlashTest, WritesTheImagesAndTheSecondRunRewritesNothing)
{
    sim::SimController& controller = bus->AddController(kPath0, 0x710C);
    ASSERT_EQ(Run({"flash", "--yes", sample}), 0) << out;
    EXPECT_TRUE(OutHas("Controller 0x710C at /dev/hidraw-sim0, firmware v1.00\n"));
    EXPECT_TRUE(OutHas("firmware V216.3\n"));
    EXPECT_TRUE(OutHas("Updated successful!\n"));
    const std::vector<uint8_t> flash = controller.Flash();
    EXPECT_TRUE(FlashHolds(flash, 0, sections[0].image));
    EXPECT_TRUE(FlashHolds(flash, sections[1].header.load_addr, sections[1].image));
    EXPECT_EQ(controller.RestartCount(), 1);
    // The restart is the last the controller hears: the command ends with it, and
    // does not wait to identify the controller back from it.
    const auto frames = DecodeFrames(controller.Frames());
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames.back().code, 0x07);
    // The log goes beside the executable the environment names.
    EXPECT_TRUE(std::filesystem::exists(dir.Path() / "1.txt"));

    // Plain lines off a terminal: each value once, rising to the top.
    const std::vector<int> progress = ProgressLines();
    ASSERT_FALSE(progress.empty());
    EXPECT_TRUE(std::adjacent_find(progress.begin(), progress.end(), std::greater_equal<>()) == progress.end());
    EXPECT_GT(progress.front(), 0);
    EXPECT_EQ(progress.back(), 100);

    controller.ClearFrames();
    ASSERT_EQ(Run({"flash", "--yes", sample}), 0) << out;
    EXPECT_TRUE(OutHas("Updated successful!"));
    EXPECT_EQ(WritingFrames(controller), 0u);
}

// Another program's update holds the controller: nothing is opened or sent, and the holder is named.
TEST_F(CliFlashTest, ControllerHeldByAnotherUpdateIsLeftAlone)
{
    sim::SimController& controller = bus->AddController(kPath0, 0x710C);
    std::string unused;
    const auto held = bus->LockExclusive(kPath0, unused);
    // The lock has to last through both runs, so held stays in scope until the test ends. Even
    // compare, which writes nothing, is turned away while another update holds the controller.
    ASSERT_NE(held, nullptr);
    for (const char* command : {"flash", "compare"}) {
        SCOPED_TRACE(command);
        EXPECT_EQ(Run({command, "--yes", sample}), 9) << out;
        EXPECT_TRUE(OutHas("The controller is being updated by another program (another update on the simulated "
                           "bus); try again when it has finished."))
            << out;
        EXPECT_TRUE(controller.Frames().empty());
    }
}

TEST_F(CliFlashTest, DrawsABarOnATerminal)
{
    bus->AddController(kPath0, 0x710E);
    terminal = true;
    ASSERT_EQ(Run({"flash", "--yes", sample}), 0);
    EXPECT_TRUE(OutHas("\r[" + std::string(40, '#') + "] 100%\n"));
    // The bar replaces the plain lines, so the two forms must not appear together.
    EXPECT_FALSE(OutHas("progress "));
    EXPECT_TRUE(OutHas("\nUpdated successful!\n"));
}

// One reply typed at the prompt and the exit code it leads to. The name becomes part of the test's
// name, so it must be unique in the list and made of letters, digits or underscores.
struct Answer {
    const char* name;
    const char* input;
    int exitCode;
};

// The name alone, so the test's name is the same in every build.
void PrintTo(const Answer& c, std::ostream* os)
{
    *os << c.name;
}

class ConfirmationTest : public CliFlashTest, public ::testing::WithParamInterface<Answer> {};

TEST_P(ConfirmationTest, OnlyYesFlashes)
{
    sim::SimController& controller = bus->AddController(kPath0, 0x710C);
    // There is no --yes in this run, so the prompt is shown and reads its answer from here.
    input = GetParam().input;
    EXPECT_EQ(Run({"flash", sample}), GetParam().exitCode);
    EXPECT_TRUE(OutHas("firmware V216.3\nProceed? [y/N] "));
    // Exit code 5 stands for a refusal. The prompt comes after the controller has been identified,
    // so the check is for writing frames and not for an empty list of frames.
    if (GetParam().exitCode == 5) {
        EXPECT_TRUE(OutHas("Cancelled. Nothing was written."));
        EXPECT_EQ(WritingFrames(controller), 0u);
    } else {
        EXPECT_TRUE(OutHas("Updated successful!"));
    }
}

// Case and surrounding blanks do not matter, as " YES " shows. An empty line, another word and the
// end of the input all count as no, so a script without input cannot start an update by accident.
INSTANTIATE_TEST_SUITE_P(Cli, ConfirmationTest,
                         ::testing::Values(Answer{"Y", "y\n", 0}, Answer{"Yes", " YES \n", 0},
                                           Answer{"No", "n\n", 5}, Answer{"EmptyLine", "\n", 5},
                                           Answer{"Other", "sure\n", 5}, Answer{"EndOfInput", "", 5}),
                         [](const ::testing::TestParamInfo<Answer>& p) { return p.param.name; });

// One simulated run: the options added to the command line, the exit code and a piece of the text
// that must be printed.
struct Ending {
    const char* name;
    std::vector<std::string> options;
    int exitCode;
    const char* says;
};

// The name alone, so the test's name is the same in every build.
void PrintTo(const Ending& c, std::ostream* os)
{
    *os << c.name;
}

class SimulatedEndingTest : public CliFlashTest, public ::testing::WithParamInterface<Ending> {};

TEST_P(SimulatedEndingTest, MapsToItsExitCode)
{
    // The simulated controller comes from --simulate, so nothing is added to the fixture's bus.
    // The case's options land behind the file name, which the command line has to accept.
    std::vector<std::string> args = {"flash", "--simulate", "--yes", sample};
    args.insert(args.end(), GetParam().options.begin(), GetParam().options.end());
    EXPECT_EQ(Run(args), GetParam().exitCode) << out;
    EXPECT_TRUE(OutHas(GetParam().says)) << out;
}

// Exit code 1 marks an update that began and failed, while 6, 8 and 10 mark ends before the
// writing. The budget for queries lies between the delays 3000, which still succeeds, and 4500,
// which does not. The start offset 50000 is refused because image 0 has 40000 bytes.
INSTANTIATE_TEST_SUITE_P(
    Cli, SimulatedEndingTest,
    ::testing::Values(
        Ending{"Success", {}, 0, "Updated successful!"},
        Ending{"WritesDoNotStick", {"--sim-fault=no-stick"}, 1, "Updated failed!\nCause: the page at 0x"},
        Ending{"Stalls", {"--sim-fault=stall=80"}, 1, "Updated failed!\nCause: the controller stopped answering."},
        Ending{"UnpluggedMidway", {"--sim-fault=unplug=300"}, 1,
               "Updated failed!\nCause: the controller was unplugged (write: No such device)."},
        Ending{"SlowEraseWithinBudget", {"--sim-fault=slow-erase=3000"}, 0, "Updated successful!"},
        Ending{"LateQueriesWithinBudget", {"--sim-fault=late-queries=3000"}, 0, "Updated successful!"},
        Ending{"LateQueriesPastBudget", {"--sim-pid=710E", "--sim-fault=late-queries=4500"}, 6,
               "The controller did not answer the flash information query. Nothing was written."},
        Ending{"SilentFromTheStart", {"--sim-fault=drop=1000"}, 10, "did not report its firmware version"},
        Ending{"EraseUnit", {"--sim-erase-unit=512"}, 8, "(the controller's erase unit is 512 bytes, not 4096)"},
        Ending{"StartOffset", {"--sim-start-offset=50000"}, 8, "start offset 50000 lies past the end of image 0"}),
    [](const ::testing::TestParamInfo<Ending>& p) { return p.param.name; });

// One way to spoil the sample file, with the exit code and the pieces of text that must appear.
// The damage function gets its own copy of the intact bytes and returns the spoiled ones.
struct BadFile {
    const char* name;
    std::function<std::vector<uint8_t>(std::vector<uint8_t>)> damage; // none: the file does not exist
    int exitCode;
    std::vector<const char*> says;
};

// The name alone, so the test's name is the same in every build.
void PrintTo(const BadFile& c, std::ostream* os)
{
    *os << c.name;
}

class FlashBrokenTest : public CliFlashTest, public ::testing::WithParamInterface<BadFile> {};

TEST_P(FlashBrokenTest, WritesNothing)
{
    // A working controller is plugged in, so that a missed refusal would show up as writing
    // frames.
    sim::SimController& controller = bus->AddController(kPath0, 0x710C);
    // An empty function selects a path where no file is made, and so the case of a missing file.
    const std::string file = GetParam().damage
                                 ? WriteFile("bad.dat", GetParam().damage(BuildFirmwareFile(sections)))
                                 : (dir.Path() / "none.dat").string();
    EXPECT_EQ(Run({"flash", "--yes", file}), GetParam().exitCode);
    for (const char* text : GetParam().says) EXPECT_TRUE(OutHas(text)) << "missing: " << text << "\n" << out;
    EXPECT_EQ(WritingFrames(controller), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cli, FlashBrokenTest,
    ::testing::Values(BadFile{"Missing", nullptr, 7, {"Cannot read the firmware file", "No such file"}},
                      BadFile{"HeaderCutShort",
                              [](auto b) {
                                  // 20 bytes are fewer than the 28 of one section header, so not
                                  // even the first header can be read.
                                  b.resize(20);
                                  return b;
                              },
                              7, {"文件不匹配\n", "shorter than one section header (20 of 28 bytes)"}},
                      BadFile{"ImagePastEnd",
                              [](auto b) {
                                  // The first header is whole here, but its image would need the
                                  // file to reach 28 + 40000 = 40028 bytes.
                                  b.resize(1000);
                                  return b;
                              },
                              7, {"damaged or incomplete", "runs past the end of the file"}},
                      BadFile{"WrongGamepad",
                              [](auto b) {
                                  // Byte 12 is the low byte of the gamepad type in the first
                                  // header, so 0x7110 becomes 0x7111.
                                  b[12] = 0x11;
                                  return b;
                              },
                              4, {"another gamepad type (0x7111, not 0x7110). Nothing was written."}}),
    [](const ::testing::TestParamInfo<BadFile>& p) { return p.param.name; });

// The simulated bus, with a monitor that tells whether its events must be answered
// and counts the wakers asked of it and the takes.
class AnsweredMonitorBackend final : public ForwardingBackend {
public:
    AnsweredMonitorBackend(std::shared_ptr<HidBackend> inner, bool mustBeAnswered)
        : ForwardingBackend(std::move(inner)), m_mustBeAnswered(mustBeAnswered)
    {
    }

    std::unique_ptr<DeviceMonitor> CreateMonitor() override
    {
        std::unique_ptr<DeviceMonitor> inner = Inner().CreateMonitor();
        if (!inner) return nullptr;
        ++monitors;
        return std::make_unique<Monitor>(std::move(inner), *this);
    }

    std::atomic<int> monitors{0};
    std::atomic<int> wakersSet{0};
    std::atomic<int> takes{0};

private:
    class Monitor final : public DeviceMonitor {
    public:
        Monitor(std::unique_ptr<DeviceMonitor> inner, AnsweredMonitorBackend& owner)
            : m_inner(std::move(inner)), m_owner(owner)
        {
        }
        int Fd() const override { return m_inner->Fd(); }
        std::vector<uint32_t> TakeEvents() override
        {
            ++m_owner.takes;
            return m_inner->TakeEvents();
        }
        bool Waitable() const override { return m_inner->Waitable(); }
        bool WaitForEvents(uint32_t timeoutMs) override { return m_inner->WaitForEvents(timeoutMs); }
        bool SetWaker(std::function<void()> waker) override
        {
            if (waker) ++m_owner.wakersSet;
            return m_inner->SetWaker(std::move(waker));
        }
        std::optional<uint32_t> ScheduledWithinMs() override { return m_inner->ScheduledWithinMs(); }
        bool MustBeAnswered() const override { return m_owner.m_mustBeAnswered; }

    private:
        std::unique_ptr<DeviceMonitor> m_inner;
        AnsweredMonitorBackend& m_owner;
    };

    bool m_mustBeAnswered;
};

// The events of the update's own time (the restart's removal and return among them)
// change nothing, and the command ends with its update. So a monitor is made only
// for --wait, and during the update it is watched only where the system waits for
// an answer (a window's notifications); a socket keeps them unread, and no watcher
// is started for them. Either way the update is the same.
TEST_F(CliFlashTest, TheBusIsWatchedOnlyForTheWaitAndWhereItsEventsMustBeAnswered)
{
    struct Case {
        bool wait;
        bool mustBeAnswered;
        int monitors;
        bool watchedDuringUpdate;
    };
    const Case cases[] = {
        {false, false, 0, false},
        {false, true, 0, false},
        {true, false, 1, false},
        {true, true, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.wait ? "--wait, " : "no wait, ") +
                     (c.mustBeAnswered ? "events to answer" : "events kept unread"));
        bus = std::make_shared<sim::SimBackend>(clock);
        sim::SimController& controller = bus->AddController(kPath0, 0x710C);
        auto watched = std::make_shared<AnsweredMonitorBackend>(bus, c.mustBeAnswered);
        backend = watched;
        std::vector<std::string> args{"flash", "--yes", sample};
        if (c.wait) args.push_back("--wait=5");
        ASSERT_EQ(Run(args), 0) << out;
        EXPECT_TRUE(OutHas("Updated successful!\n")) << out;
        EXPECT_EQ(watched->monitors, c.monitors);
        EXPECT_EQ(watched->wakersSet > 0, c.watchedDuringUpdate) << watched->wakersSet;
        if (!c.watchedDuringUpdate) {
            EXPECT_EQ(watched->takes, 0) << "events taken during the update";
        }
        EXPECT_EQ(controller.RestartCount(), 1);
        EXPECT_TRUE(FlashHolds(controller.Flash(), 0, sections[0].image));
    }
}

TEST_F(CliFlashTest, NoControllerHasItsOwnExitCode)
{
    // Must run before a controller is added. A controller that is there but cannot be opened gives
    // the same exit code below, and the text alone tells the two apart.
    EXPECT_EQ(Run({"flash", "--yes", sample}), 3);
    EXPECT_TRUE(OutHas("No controller found."));

    bus->AddController(kPath0, 0x710C);
    bus->FailOpen(kPath0, true);
    EXPECT_EQ(Run({"flash", "--yes", sample}), 3);
    EXPECT_TRUE(OutHas("The controller at /dev/hidraw-sim0 is there but cannot be opened.")) << out;
}

TEST_F(CliFlashTest, DevicePicksTheSecondController)
{
    sim::SimController& first = bus->AddController(kPath0, 0x710C);
    sim::SimController& second = bus->AddController(kPath1, 0x710C);
    ASSERT_EQ(Run({"flash", "--yes", "--device", kPath1, sample}), 0);
    EXPECT_TRUE(OutHas("at /dev/hidraw-sim1"));
    // The controller that was not picked gets no frame at all, not even a query.
    EXPECT_TRUE(first.Frames().empty());
    EXPECT_TRUE(FlashHolds(second.Flash(), 0, sections[0].image));
}

// The file is read once, before the wait, and what was read is what is written:
// a file cut to nothing while the command waits changes nothing of it.
TEST_F(CliFlashTest, WaitsForAControllerPluggedInLater)
{
    for (const bool cutWhileWaiting : {false, true}) {
        SCOPED_TRACE(cutWhileWaiting ? "the file cut while waiting" : "the file left alone");
        bus = std::make_shared<sim::SimBackend>(clock);
        sim::SimController& controller = bus->AddController(kPath0, 0x710C);
        bus->Unplug(kPath0);
        const std::string file = WriteFile(cutWhileWaiting ? "cut.dat" : "kept.dat", BuildFirmwareFile(sections));
        clock.At(clock.NowMs() + 1500, [this, &file, cutWhileWaiting] {
            if (cutWhileWaiting) WriteFile(std::filesystem::path(file).filename().string(), {});
            bus->Plug(kPath0);
        });
        ASSERT_EQ(Run({"flash", "--yes", "--wait=10", file}), 0) << out;
        EXPECT_TRUE(OutHas("Switch the controller off, hold LB + RB and plug in the USB cable.\n"));
        EXPECT_TRUE(FlashHolds(controller.Flash(), 0, sections[0].image));
    }
}

// While nothing comes, waiting searches no more: each search lists every
// interface of the system, and looks up each one's ids.
TEST_F(CliFlashTest, WaitSearchesOnlyWhenSomethingArrives)
{
    bus->AddForeignDevice("/dev/hidraw-mouse", 0x046D, 0xC077);
    sim::SimController& controller = bus->AddController(kPath0, 0x710C);
    bus->Unplug(kPath0);
    int searchesBeforeArrival = -1;
    clock.At(5000, [&] {
        searchesBeforeArrival = bus->Enumerations();
        bus->Plug(kPath0);
    });
    ASSERT_EQ(Run({"flash", "--yes", "--wait=10", sample}), 0) << out;
    EXPECT_EQ(searchesBeforeArrival, 1); // the search at start-up
    EXPECT_TRUE(FlashHolds(controller.Flash(), 0, sections[0].image));
}

TEST_F(CliFlashTest, WaitGivesUpAtItsBound)
{
    EXPECT_EQ(Run({"flash", "--yes", "--wait=2", sample}), 3);
    EXPECT_TRUE(OutHas("Waiting up to 2 s"));
    EXPECT_TRUE(OutHas("No controller found."));
    // Giving up must come no earlier than the 2 s asked for and at most 100 ms later, by the
    // fixture's clock.
    EXPECT_GE(clock.NowMs(), 2000u);
    EXPECT_LE(clock.NowMs(), 2100u);
}

// The simulated flash kept in a file: a whole-number version reply takes section
// 2 alone, and a second run over the saved flash erases nothing.
TEST_F(CliFlashTest, SimulatedFlashPersistsBetweenRuns)
{
    const std::string flashFile = (dir.Path() / "flash.bin").string();
    const std::vector<std::string> args = {"flash",         "--simulate", "--yes", "--sim-version=whole:5",
                                           "--sim-flash", flashFile,    sample};
    ASSERT_EQ(Run(args), 0) << out;
    EXPECT_TRUE(OutHas("firmware v5\n"));
    EXPECT_TRUE(OutHas("firmware V42\n"));
    // The 30000 bytes of section 2 cover 8 pages of 4096 bytes, as 7 pages hold 28672.
    EXPECT_TRUE(OutHas("8 pages erased."));
    const std::vector<uint8_t> saved = dir.Read("flash.bin");
    EXPECT_TRUE(FlashHolds(saved, sections[2].header.load_addr, sections[2].image));

    ASSERT_EQ(Run(args), 0) << out;
    // The leading blank matters: without it, a count such as 10 would match too.
    EXPECT_TRUE(OutHas(" 0 pages erased."));
    EXPECT_EQ(dir.Read("flash.bin"), saved);
}

// A stop asked from outside, as a signal or console event asks it, in the middle
// of the writing: the command under way is the last, the update ends as failed
// and interrupted, and the exit code names the request.
TEST_F(CliFlashTest, StopMidWriteEndsAsInterruptedWithTheRequestsExitCode)
{
    struct Case {
        StopRequest request;
        int code;
    };
    // The codes follow the shell's convention of 128 plus the signal number: 2 for interrupt, 15
    // for terminate and 1 for hang-up.
    const Case cases[] = {
        {StopRequest::kInterrupt, 130},
        {StopRequest::kTerminate, 143},
        {StopRequest::kHangUp, 129},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        // Clears the request of the previous case, which would otherwise already stand when the
        // next run starts. The new bus brings a controller with unwritten flash and no recorded
        // frames.
        stop = StopRequest::kNone;
        bus = std::make_shared<sim::SimBackend>(clock);
        sim::SimController& controller = bus->AddController(kPath0, 0x710E);
        // Report 20 is a stream piece of the first page.
        controller.AtReport(20, [this, &c] { stop = c.request; });
        EXPECT_EQ(Run({"flash", "--yes", sample}), c.code) << out;
        EXPECT_TRUE(OutHas("\nUpdated failed!\nCause: the update was interrupted before it finished.\n")) << out;
        // Reports count from 0, so report 20 is the 21st frame and nothing may follow it. The
        // controller is not restarted either, as the next check shows.
        EXPECT_EQ(controller.Frames().size(), 21u);
        EXPECT_EQ(controller.RestartCount(), 0);
    }
}

// Once the image information is written every page is verified, and only the
// restart is left: a stop in the wait before it still restarts the controller,
// and the update ends as updated.
TEST_F(CliFlashTest, AStopInTheWaitBeforeTheRestartStillRestarts)
{
    sim::SimController& controller = bus->AddController(kPath0, 0x710E);
    uint64_t stoppedAt = 0;
    controller.BeforeFrameOf(kCmdSetImageInfo, [this, &stoppedAt] {
        clock.At(clock.NowMs() + 1000, [this, &stoppedAt] {
            stoppedAt = clock.NowMs();
            stop = StopRequest::kTerminate;
        });
    });
    EXPECT_EQ(Run({"flash", "--yes", sample}), 0) << out << err;
    ASSERT_GT(stoppedAt, 0u);
    const auto frames = controller.Frames();
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(DecodeFrame(frames.back()).code, kCmdResetGamepad);
    EXPECT_LE(stoppedAt, controller.FrameTimesMs().back()) << "the stop came after the restart";
    EXPECT_EQ(controller.RestartCount(), 1);
    EXPECT_TRUE(OutHas("\nUpdated successful!\n")) << out;
    EXPECT_FALSE(OutHas("interrupted")) << out;
}

TEST_F(CliFlashTest, StopEndsTheWaitForAControllerAndACompare)
{
    // No controller is on the bus yet, so the request at 1500 ms meets the command while it waits.
    // It has to be noticed within two ticks of the wait, long before the 10 s are over.
    clock.At(1500, [this] { stop = StopRequest::kInterrupt; });
    EXPECT_EQ(Run({"flash", "--yes", "--wait=10", sample}), 130) << out;
    EXPECT_TRUE(OutHas("Interrupted while waiting for a controller.\n")) << out;
    EXPECT_LT(clock.NowMs(), 1500u + 2 * kWaitTickMs);

    stop = StopRequest::kNone;
    sim::SimController& controller = bus->AddController(kPath0, 0x710E);
    // Report 0 is the flash information query, so report 4 asks about the fourth page. That page
    // is still counted, and 5 frames are sent in total.
    controller.AtReport(4, [this] { stop = StopRequest::kTerminate; });
    EXPECT_EQ(Run({"compare", sample}), 143) << out;
    // The flash information query, then four pages asked about; none reported as differing.
    EXPECT_TRUE(OutHas("Interrupted after 4 pages; nothing was written.\n")) << out;
    EXPECT_FALSE(OutHas("differ")) << out;
    EXPECT_EQ(controller.Frames().size(), 5u);
}

} // namespace
