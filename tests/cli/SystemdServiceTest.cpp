// A station under systemd, against sockets of the test's own: the service
// manager's notifications (READY, STATUS with the tally, WATCHDOG, STOPPING) and
// each visit a record of the system journal in its native protocol.
#include "CliFixture.h"

#include "base/Sha256.h"
#include "cli/linux/SystemdService.h"
#include "protocol/BootFrame.h"
#include "support/FileText.h"
#include "support/linux/DatagramSink.h"

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <fstream>
#include <map>
#include <unistd.h>

namespace {

using Fields = std::map<std::string, std::string>;

// A datagram of the journal's native protocol, both forms of a field read back;
// false when it is not well formed or names a field twice.
bool ParseRecord(const std::string& datagram, Fields& fields)
{
    size_t at = 0;
    while (at < datagram.size()) {
        const size_t end = datagram.find_first_of("=\n", at);
        if (end == std::string::npos || end == at) return false;
        const std::string name = datagram.substr(at, end - at);
        std::string value;
        if (datagram[end] == '=') {
            const size_t line = datagram.find('\n', end);
            if (line == std::string::npos) return false;
            value = datagram.substr(end + 1, line - end - 1);
            at = line + 1;
        } else {
            if (end + 9 > datagram.size()) return false;
            uint64_t size = 0;
            for (int i = 7; i >= 0; --i) size = size << 8 | static_cast<uint8_t>(datagram[end + 1 + i]);
            const size_t from = end + 9;
            if (from + size + 1 > datagram.size() || datagram[from + size] != '\n') return false;
            value = datagram.substr(from, size);
            at = from + size + 1;
        }
        if (!fields.emplace(name, value).second) return false;
    }
    return true;
}

TEST(JournalDatagram, EachFieldInTheFormItsValueNeeds)
{
    const struct {
        const char* name;
        RecordField field;
        std::string wire;
    } cases[] = {
        {"a plain value", {"PORT", "usb-1-2"}, "PORT=usb-1-2\n"},
        {"an empty value", {"CAUSE", ""}, "CAUSE=\n"},
        {"an equals sign in the value", {"FILE", "/a=b"}, "FILE=/a=b\n"},
        {"a line end in the value", {"CAUSE", "two\nlines"}, std::string("CAUSE\n\x09\0\0\0\0\0\0\0two\nlines\n", 24)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(JournalDatagram({c.field}), c.wire);
        Fields back;
        ASSERT_TRUE(ParseRecord(c.wire, back));
        EXPECT_EQ(back, (Fields{{c.field.first, c.field.second}}));
    }
}

class SystemdServiceTest : public CliFixture {
protected:
    SystemdServiceTest()
    {
        ::setenv("NOTIFY_SOCKET", notify.Path().c_str(), 1);
        ::setenv("WATCHDOG_USEC", "8000000", 1);
        ::setenv("WATCHDOG_PID", std::to_string(::getpid()).c_str(), 1);
    }
    ~SystemdServiceTest() override
    {
        for (const char* name : {"NOTIFY_SOCKET", "WATCHDOG_USEC", "WATCHDOG_PID"}) ::unsetenv(name);
    }

    sim::SimController& Plug(const std::string& path, const std::string& port)
    {
        sim::SimController& controller = bus->AddController(path, 0x710C);
        bus->SetPort(path, port);
        return controller;
    }

    DatagramSink notify{(dir.Path() / "notify").string()};
    DatagramSink records{(dir.Path() / "journal").string()};
    const std::string journal = (dir.Path() / "journal.jsonl").string();
};

// READY once the station looks for controllers, a STATUS each time the tally
// moves, the watchdog while it runs, STOPPING as it ends; and each visit a record
// with our MESSAGE_ID whose fields are its journal line's.
TEST_F(SystemdServiceTest, TheStationTellsTheServiceManagerAndTheSystemJournal)
{
    ASSERT_TRUE(notify.Bound());
    ASSERT_TRUE(records.Bound());
    SystemdService systemd(records.Path());
    // A quarter of the watchdog's 8 s: how often the station's loop must turn.
    EXPECT_EQ(systemd.AliveEveryMs(), 2000u);
    stationService = &systemd;
    Plug("/dev/hidraw-a", "p1");
    Plug("/dev/hidraw-b", "p2");
    bus->SetRestartReturn("/dev/hidraw-b", sim::RestartReturn::kApplication);

    ASSERT_EQ(Run({"station", "--yes", "--count", "2", "--journal", journal, sample}), 0) << out << err;

    std::vector<std::string> told;
    size_t watchdog = 0;
    for (const std::string& datagram : notify.Drain()) {
        if (datagram == "WATCHDOG=1") {
            ++watchdog;
        } else {
            told.push_back(datagram);
        }
    }
    // The loop turns far more often than a quarter of 8 s passes here: told at its first turn, and seldom after.
    EXPECT_GE(watchdog, 1u);
    ASSERT_GE(told.size(), 3u);
    EXPECT_EQ(told.front(), "READY=1\nSTATUS=confirmed 0, current 0, returned 0, failed 0, in progress 0");
    EXPECT_EQ(told[told.size() - 2], "STATUS=confirmed 1, current 0, returned 1, failed 0, in progress 0");
    EXPECT_EQ(told.back(), "STOPPING=1\nSTATUS=Stopped");
    EXPECT_NE(std::find(told.begin(), told.end(), "STATUS=confirmed 0, current 0, returned 0, failed 0, in progress 2"),
              told.end());
    for (size_t i = 1; i + 1 < told.size(); ++i) {
        EXPECT_EQ(told[i].rfind("STATUS=", 0), 0u) << told[i];
        EXPECT_NE(told[i], told[i - 1]) << "a status told again unchanged";
    }

    std::map<std::string, nlohmann::json> lines;
    std::ifstream in(journal, std::ios::binary);
    for (std::string line; std::getline(in, line);) {
        const nlohmann::json parsed = nlohmann::json::parse(line, nullptr, false);
        ASSERT_FALSE(parsed.is_discarded()) << line;
        lines[parsed["port"]] = parsed;
    }
    ASSERT_EQ(lines.size(), 2u);
    const std::vector<uint8_t> bytes = BuildFirmwareFile(sections);
    const struct {
        const char* port;
        const char* verdict;
        const char* priority;
    } visits[] = {{"p1", "confirmed", "6"}, {"p2", "returned", "6"}};
    std::map<std::string, Fields> byPort;
    for (const std::string& datagram : records.Drain()) {
        Fields fields;
        ASSERT_TRUE(ParseRecord(datagram, fields)) << datagram;
        byPort[fields["PORT"]] = fields;
    }
    ASSERT_EQ(byPort.size(), 2u);
    for (const auto& v : visits) {
        SCOPED_TRACE(v.port);
        Fields& fields = byPort[v.port];
        EXPECT_EQ(fields["MESSAGE_ID"], "7da1762a5639474dbfb58262fec2d5ea");
        EXPECT_EQ(fields["SYSLOG_IDENTIFIER"], "morvane-update");
        EXPECT_EQ(fields["PRIORITY"], v.priority);
        EXPECT_EQ(fields["VERDICT"], v.verdict);
        EXPECT_EQ(fields["SHA256"], Sha256Hex(bytes.data(), bytes.size()));
        EXPECT_EQ(fields["MESSAGE"].rfind(std::string(v.port) + " (", 0), 0u) << fields["MESSAGE"];
        // Every field of the journal's line, under its name in capitals; none else but the record's own.
        Fields expected{{"MESSAGE_ID", fields["MESSAGE_ID"]},
                        {"MESSAGE", fields["MESSAGE"]},
                        {"PRIORITY", fields["PRIORITY"]},
                        {"SYSLOG_IDENTIFIER", fields["SYSLOG_IDENTIFIER"]}};
        const std::map<std::string, std::string> names{
            {"time", "TIME"},
            {"port", "PORT"},
            {"portFromPath", "PORT_FROM_PATH"},
            {"node", "NODE"},
            {"returnNode", "RETURN_NODE"},
            {"productId", "PRODUCT_ID"},
            {"returnedProductId", "RETURNED_PRODUCT_ID"},
            {"versionBefore", "VERSION_BEFORE"},
            {"versionAfter", "VERSION_AFTER"},
            {"kind", "KIND"},
            {"verdict", "VERDICT"},
            {"cause", "CAUSE"},
            {"pagesCompared", "PAGES_COMPARED"},
            {"pagesWritten", "PAGES_WRITTEN"},
            {"pagesVerified", "PAGES_VERIFIED"},
            {"elapsedMs", "ELAPSED_MS"},
            {"file", "FILE"},
            {"sha256", "SHA256"},
        };
        for (const auto& [key, value] : lines[v.port].items()) {
            ASSERT_TRUE(names.count(key)) << "a journal field the record's names do not know: " << key;
            if (value.is_null()) continue;
            expected[names.at(key)] = value.is_string() ? value.get<std::string>() : value.dump();
        }
        EXPECT_EQ(fields, expected);
    }
}

// A stop: STOPPING as soon as it is seen, with why; a record of each visit cut short.
TEST_F(SystemdServiceTest, AStopIsToldAsItIsSeen)
{
    SystemdService systemd(records.Path());
    stationService = &systemd;
    sim::SimController& a = Plug("/dev/hidraw-a", "p1");
    a.BeforeFrameOf(kCmdEraseFlash, [this, &a] { a.AtReport(20, [this] { stop = StopRequest::kTerminate; }); });

    EXPECT_EQ(Run({"station", "--yes", sample}), 143) << out << err;
    std::vector<std::string> told;
    for (const std::string& datagram : notify.Drain()) {
        if (datagram != "WATCHDOG=1") told.push_back(datagram);
    }
    ASSERT_GE(told.size(), 2u);
    const auto stopping = std::find(told.begin(), told.end(),
                                    "STOPPING=1\nSTATUS=Stopping once the visits under way have ended");
    ASSERT_NE(stopping, told.end());
    // Told once: the ending adds no second STOPPING.
    EXPECT_EQ(std::count_if(told.begin(), told.end(), [](const std::string& t) { return t.rfind("STOPPING=1", 0) == 0; }),
              1);
    const std::vector<std::string> sent = records.Drain();
    ASSERT_EQ(sent.size(), 1u);
    Fields fields;
    ASSERT_TRUE(ParseRecord(sent[0], fields));
    EXPECT_EQ(fields["VERDICT"], "interrupted");
    EXPECT_EQ(fields["PRIORITY"], "5");
}

// A watchdog meant for another process (a parent that passed its environment on) is not ours to keep.
TEST_F(SystemdServiceTest, AWatchdogMeantForAnotherProcessIsNotKept)
{
    ::setenv("WATCHDOG_PID", std::to_string(::getppid()).c_str(), 1);
    SystemdService systemd(records.Path());
    EXPECT_EQ(systemd.AliveEveryMs(), 0u);
    stationService = &systemd;
    Plug("/dev/hidraw-a", "p1");
    EXPECT_EQ(Run({"station", "--yes", "--count", "1", sample}), 0) << out << err;
    const std::vector<std::string> told = notify.Drain();
    ASSERT_FALSE(told.empty());
    EXPECT_EQ(std::count(told.begin(), told.end(), "WATCHDOG=1"), 0);
}

// Simulated visits are no bench's record: the service manager hears of them, the
// system journal does not; real ones are recorded.
TEST_F(SystemdServiceTest, OnlyRealVisitsAreRecordsOfTheSystemJournal)
{
    const struct {
        const char* name;
        std::vector<std::string> args;
        size_t kept;
    } cases[] = {
        {"simulated", {"station", "--simulate", "--yes", "--count", "1", "--sim-plug=p1@0", sample}, 0},
        {"on the bus", {"station", "--yes", "--count", "1", sample}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingService recording;
        stationService = &recording;
        bus = std::make_shared<sim::SimBackend>(clock);
        Plug("/dev/hidraw-a", "p1");
        EXPECT_EQ(Run(c.args), 0) << out << err;
        const std::vector<std::string> told = recording.Told();
        ASSERT_FALSE(told.empty());
        EXPECT_EQ(told.front().rfind("READY ", 0), 0u) << told.front();
        const auto recorded = recording.Records();
        ASSERT_EQ(recorded.size(), c.kept);
        if (c.kept == 0) continue;
        const auto& fields = recorded[0].fields;
        EXPECT_NE(std::find(fields.begin(), fields.end(), RecordField{"PORT", "p1"}), fields.end());
        EXPECT_EQ(recorded[0].priority, 6);
    }
}

// Outside a service: no socket named, nothing sent, nothing fails.
TEST_F(SystemdServiceTest, OutsideAServiceNothingIsSent)
{
    ::unsetenv("NOTIFY_SOCKET");
    SystemdService systemd((dir.Path() / "no-journal-here").string());
    stationService = &systemd;
    Plug("/dev/hidraw-a", "p1");
    EXPECT_EQ(Run({"station", "--yes", "--count", "1", sample}), 0) << out << err;
    EXPECT_TRUE(notify.Drain().empty());
    EXPECT_TRUE(records.Drain().empty());
}

} // namespace
