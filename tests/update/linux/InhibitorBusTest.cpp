// logind's inhibitor for real: a private bus of the test's own stands for the
// system bus (DBUS_SYSTEM_BUS_ADDRESS), with python-dbusmock's logind template on
// it. The inhibitor is taken in process and by the program itself; then a bus
// that never answers, and no bus at all. Every wait is bounded, and the bus and
// the mock end with the test that started them.
#include "samplefw/FirmwareBuilder.h"
#include "support/TempDir.h"
#include "support/linux/ProgramRun.h"
#include "update/Inhibitor.h"

#include <gtest/gtest.h>

#include <systemd/sd-bus.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using program_run::ProgramRun;
using program_run::Stream;

constexpr const char* kDbusDaemon = "/usr/bin/dbus-daemon";
// The PATH's python may be another one, without the module.
constexpr const char* kPython = "/usr/bin/python3";
constexpr auto kBound = std::chrono::seconds(30);

const std::string kInhibitorWhy = "Updating a game controller's firmware";

struct Inhibition {
    std::string what, who, why, mode;
};

void Pause()
{
    const timespec tick{0, 50 * 1000 * 1000};
    ::nanosleep(&tick, nullptr);
}

// Until `condition` holds; false when the bound passes first.
template <typename Condition>
bool WaitUntil(Condition condition)
{
    const auto deadline = std::chrono::steady_clock::now() + kBound;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        Pause();
    }
    return true;
}

bool Runs(const std::vector<std::string>& args)
{
    if (::access(args[0].c_str(), X_OK) != 0) return false;
    ProgramRun run(args, {Stream::kNull, Stream::kCapture, Stream::kCapture});
    if (!run.Started()) return false;
    const ProgramRun::Ending ending = run.Wait();
    return ending.ended && !ending.signaled && ending.code == 0;
}

// The test's own connection to the private bus, to ask the mock what it holds.
class BusClient {
public:
    explicit BusClient(const std::string& address)
    {
        if (sd_bus_new(&m_bus) < 0) return;
        if (sd_bus_set_address(m_bus, address.c_str()) < 0 || sd_bus_set_bus_client(m_bus, 1) < 0 ||
            sd_bus_start(m_bus) < 0) {
            m_bus = sd_bus_close_unref(m_bus);
        }
    }
    ~BusClient() { sd_bus_close_unref(m_bus); }
    BusClient(const BusClient&) = delete;
    BusClient& operator=(const BusClient&) = delete;

    bool Connected() const { return m_bus != nullptr; }

    bool HasOwner(const char* name)
    {
        sd_bus_error error = SD_BUS_ERROR_NULL;
        sd_bus_message* reply = nullptr;
        int owned = 0;
        const int r = sd_bus_call_method(m_bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                         "org.freedesktop.DBus", "NameHasOwner", &error, &reply, "s", name);
        if (r >= 0) sd_bus_message_read(reply, "b", &owned);
        sd_bus_message_unref(reply);
        sd_bus_error_free(&error);
        return r >= 0 && owned != 0;
    }

    // What the mock logind holds; nothing when it cannot be asked.
    std::optional<std::vector<Inhibition>> Inhibitors()
    {
        sd_bus_error error = SD_BUS_ERROR_NULL;
        sd_bus_message* reply = nullptr;
        std::optional<std::vector<Inhibition>> list;
        if (sd_bus_call_method(m_bus, "org.freedesktop.login1", "/org/freedesktop/login1",
                               "org.freedesktop.login1.Manager", "ListInhibitors", &error, &reply, "") >= 0 &&
            sd_bus_message_enter_container(reply, 'a', "(ssssuu)") >= 0) {
            list.emplace();
            const char *what = nullptr, *who = nullptr, *why = nullptr, *mode = nullptr;
            uint32_t uid = 0, pid = 0;
            while (sd_bus_message_read(reply, "(ssssuu)", &what, &who, &why, &mode, &uid, &pid) > 0) {
                list->push_back({what, who, why, mode});
            }
        }
        sd_bus_message_unref(reply);
        sd_bus_error_free(&error);
        return list;
    }

    // Until the mock holds `count` inhibitors; it learns of a closed descriptor on its own time.
    bool WaitForInhibitors(size_t count)
    {
        return WaitUntil([&] {
            const auto list = Inhibitors();
            return list && list->size() == count;
        });
    }

private:
    sd_bus* m_bus = nullptr;
};

// A private bus standing for the system bus, and logind's mock on it once Start has run.
class PrivateSystemBus : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (::access(kDbusDaemon, X_OK) != 0) GTEST_SKIP() << kDbusDaemon << " is not installed";
        if (!Runs({kPython, "-c", "import dbusmock"})) GTEST_SKIP() << "python3-dbusmock is not installed";
        const std::string socket = (dir.Path() / "bus").string();
        bus = std::make_unique<ProgramRun>(
            std::vector<std::string>{kDbusDaemon, "--session", "--nofork", "--nopidfile", "--print-address=1",
                                     "--address=unix:path=" + socket},
            std::array<Stream, 3>{Stream::kNull, Stream::kCapture, Stream::kCapture});
        ASSERT_TRUE(bus->Started());
        ASSERT_TRUE(bus->WaitForText("\n")) << bus->output;
        address = bus->output.substr(0, bus->output.find('\n'));
        ASSERT_EQ(address.rfind("unix:path=" + socket, 0), 0u) << bus->output;
        // The program and the mock inherit it.
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", address.c_str(), 1);
        client = std::make_unique<BusClient>(address);
        ASSERT_TRUE(client->Connected());
    }

    void StartLogind()
    {
        logind = std::make_unique<ProgramRun>(
            std::vector<std::string>{kPython, "-m", "dbusmock", "--template", "logind", "-l", callLog},
            std::array<Stream, 3>{Stream::kNull, Stream::kCapture, Stream::kCapture});
        ASSERT_TRUE(logind->Started());
        ASSERT_TRUE(WaitUntil([&] { return client->HasOwner("org.freedesktop.login1"); })) << logind->output;
    }

    // The Inhibit calls the mock was asked, as its call log has them.
    std::vector<std::string> InhibitCalls() const
    {
        std::vector<std::string> calls;
        std::ifstream in(callLog);
        for (std::string line; std::getline(in, line);) {
            const size_t at = line.find(" Inhibit ");
            if (at != std::string::npos) calls.push_back(line.substr(at + 1));
        }
        return calls;
    }

    void TearDown() override { ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS"); }

    TempDir dir;
    const std::string callLog = (dir.Path() / "calls.log").string();
    std::string address;
    // Ended in the reverse order: the client, the mock, then the bus.
    std::unique_ptr<ProgramRun> bus;
    std::unique_ptr<BusClient> client;
    std::unique_ptr<ProgramRun> logind;
};

bool IsOurs(const Inhibition& inhibition)
{
    return inhibition.what == "sleep:shutdown" && inhibition.who == "Morvane Update" &&
           inhibition.why == kInhibitorWhy && inhibition.mode == "block";
}

TEST_F(PrivateSystemBus, TheInhibitorIsLogindsBlockForSleepAndShutdownHeldUntilLetGo)
{
    // A bus without logind: no hold, and why.
    {
        const Inhibitor::Taken taken = SystemInhibitor().Take(kInhibitorWho, kInhibitorWhy);
        EXPECT_EQ(taken.hold, nullptr);
        EXPECT_EQ(taken.whyNot.rfind("logind refused: org.freedesktop.DBus.Error.ServiceUnknown", 0), 0u)
            << taken.whyNot;
    }
    StartLogind();
    Inhibitor::Taken taken = SystemInhibitor().Take(kInhibitorWho, kInhibitorWhy);
    ASSERT_NE(taken.hold, nullptr) << taken.whyNot;
    const auto held = client->Inhibitors();
    ASSERT_TRUE(held.has_value());
    ASSERT_EQ(held->size(), 1u);
    EXPECT_TRUE(IsOurs(held->front())) << held->front().what << " " << held->front().who << " "
                                       << held->front().why << " " << held->front().mode;
    taken.hold.reset();
    EXPECT_TRUE(client->WaitForInhibitors(0));
}

// Two controllers under one program: the one that ends first lets go of its own
// at its ending, while the other still holds; the program asked logind once for each.
TEST_F(PrivateSystemBus, TheProgramHoldsOneForEachUpdateUntilItsEnding)
{
    StartLogind();
    const fs::path program = dir.Path() / "morvane-update";
    fs::copy_file(MORVANE_CLI_EXE, program);
    const std::string firmware = dir.Write("sample.dat", BuildFirmwareFile(SampleFirmwareSections()));
    // The second controller's erases are slow enough that it is still writing when looked at.
    ProgramRun child({program.string(), "flash", "--all", firmware, "--simulate", "--yes", "--sim-count=2",
                      "--sim-fault=slow-erase=2000@1"},
                     {Stream::kNull, Stream::kCapture, Stream::kCapture});
    ASSERT_TRUE(child.Started());
    ASSERT_TRUE(child.WaitForText("hidraw-sim0: success\n")) << child.output;
    ASSERT_TRUE(client->WaitForInhibitors(1)) << child.output;
    const auto held = client->Inhibitors();
    ASSERT_TRUE(held.has_value());
    ASSERT_EQ(held->size(), 1u);
    EXPECT_TRUE(IsOurs(held->front()));
    EXPECT_EQ(child.output.find("hidraw-sim1: "), std::string::npos) << "the slow one ended already";

    child.Signal(SIGINT);
    const ProgramRun::Ending ending = child.Wait();
    ASSERT_TRUE(ending.ended) << child.output;
    EXPECT_NE(child.output.find("hidraw-sim1: failed: the update was interrupted"), std::string::npos)
        << child.output;
    const std::string call =
        "Inhibit \"sleep:shutdown\" \"Morvane Update\" \"Updating a game controller's firmware\" \"block\"";
    EXPECT_EQ(InhibitCalls(), (std::vector<std::string>{call, call}));
    EXPECT_TRUE(client->WaitForInhibitors(0));
}

// A bus that takes the connection and never says a word: the update's wait for
// it is bounded, and the reason says so.
TEST(SystemInhibitor, ABusThatNeverAnswersIsGivenUpOnWithinTheBound)
{
    TempDir dir;
    const std::string path = (dir.Path() / "silent-bus").string();
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un name{};
    name.sun_family = AF_UNIX;
    ASSERT_LT(path.size(), sizeof name.sun_path);
    path.copy(name.sun_path, path.size());
    ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&name), sizeof name), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + path).c_str(), 1);
    const Inhibitor::Taken taken = SystemInhibitor().Take(kInhibitorWho, kInhibitorWhy);
    ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    ::close(listener);
    EXPECT_EQ(taken.hold, nullptr);
    EXPECT_EQ(taken.whyNot, "logind did not answer within 2 s");
}

// No system bus at all, as in a container: the update succeeds, and the trace says why nothing held the machine.
// The dynamic loader's own account (LD_DEBUG=files) shows that neither libsystemd nor nettle was loaded for it:
// a bus plainly missing needs no library to say so, and only the station digests.
TEST(SystemInhibitor, WithoutASystemBusTheProgramUpdatesAndTracesWhy)
{
    TempDir dir;
    const fs::path program = dir.Path() / "morvane-update";
    fs::copy_file(MORVANE_CLI_EXE, program);
    const std::string firmware = dir.Write("sample.dat", BuildFirmwareFile(SampleFirmwareSections()));
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + (dir.Path() / "no-bus").string()).c_str(), 1);
    ::setenv("LD_DEBUG", "files", 1);
    ProgramRun child({program.string(), "flash", firmware, "--simulate", "--yes", "--trace"},
                     {Stream::kNull, Stream::kCapture, Stream::kCapture});
    ::unsetenv("LD_DEBUG");
    ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    ASSERT_TRUE(child.Started());
    const ProgramRun::Ending ending = child.Wait();
    ASSERT_TRUE(ending.ended) << child.output;
    EXPECT_FALSE(ending.signaled);
    EXPECT_EQ(ending.code, 0) << child.output;
    EXPECT_NE(child.output.find("Updated successful!"), std::string::npos) << child.output;
    const std::string why =
        "nothing keeps the machine from sleeping or shutting down: no system bus (No such file or directory)\n";
    const size_t at = child.output.find(why);
    EXPECT_NE(at, std::string::npos) << child.output;
    EXPECT_EQ(child.output.find(why, at + 1), std::string::npos) << "traced more than once";
    ASSERT_NE(child.output.find("file=libhidapi-hidraw"), std::string::npos) << "no account of the loading";
    EXPECT_EQ(child.output.find("file=libsystemd"), std::string::npos) << child.output;
    EXPECT_EQ(child.output.find("file=libnettle"), std::string::npos) << child.output;
}

} // namespace
