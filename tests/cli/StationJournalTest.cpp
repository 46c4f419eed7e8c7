// The journal when its disk fails: room that is not there, a line that fails
// part-way, a flush that fails. Over the system's calls on a real file, with the
// one call the test makes fail.
#include "StationFixture.h"

#include "cli/StationJournal.h"
#include "protocol/BootFrame.h"
#include "support/FileText.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstring>
#include <fstream>

namespace {

enum class Fault {
    kNoRoomAtOpen,     // the disk is full before the session
    kNoRoomForAVisit,  // it fills once the first visit has begun
    kWritePartWay,     // the first line goes in part-way, then the disk is full
    kWritePartWayUncut, // and what went in cannot be cut back either
    kFlush,            // the first line goes in whole; its flush to the disk fails
};

class FailingDisk final : public JournalDisk {
public:
    // `partial`: the bytes of a line that go in before a write fails part-way.
    FailingDisk(Fault fault, size_t partial) : m_fault(fault), m_partial(partial) {}

    // Once, as the fault strikes.
    std::function<void()> onFault;

    FileRoom Reserve(int fd, uint64_t size, uint64_t bytes) override
    {
        // The first reservation is the open's, the second the first visit's.
        ++m_reserves;
        if ((m_fault == Fault::kNoRoomAtOpen && m_reserves == 1) ||
            (m_fault == Fault::kNoRoomForAVisit && m_reserves == 3)) {
            Strike();
            errno = ENOSPC;
            return FileRoom::kNone;
        }
        // A disk that sets room aside, whatever the test's own does (Wine's does not):
        // every reservation is counted, and the faults are the test's alone.
        const FileRoom room = JournalDisk::Reserve(fd, size, bytes);
        return room == FileRoom::kUnsupported ? FileRoom::kReserved : room;
    }

    bool Append(int fd, const char* data, size_t size, size_t& written) override
    {
        const bool partWay = m_fault == Fault::kWritePartWay || m_fault == Fault::kWritePartWayUncut;
        if (++m_appends != 1 || !partWay) return JournalDisk::Append(fd, data, size, written);
        // SIZE_MAX: all but the line end, the longest part a line can leave.
        m_torn.assign(data, m_partial == SIZE_MAX ? size - 1 : std::min(m_partial, size));
        JournalDisk::Append(fd, data, m_torn.size(), written);
        Strike();
        errno = ENOSPC;
        return false;
    }

    bool Sync(int fd) override
    {
        if (m_fault == Fault::kFlush && m_appends == 1 && !m_struck) {
            Strike();
            errno = EIO;
            return false;
        }
        return JournalDisk::Sync(fd);
    }

    bool CutTo(int fd, uint64_t size) override
    {
        if (m_fault == Fault::kWritePartWayUncut) {
            errno = EIO;
            return false;
        }
        return JournalDisk::CutTo(fd, size);
    }

    // What the failed write left in the file before it was cut back.
    const std::string& Torn() const { return m_torn; }

private:
    void Strike()
    {
        m_struck = true;
        if (onFault) std::exchange(onFault, {})();
    }

    Fault m_fault;
    size_t m_partial;
    int m_reserves = 0;
    int m_appends = 0;
    bool m_struck = false;
    std::string m_torn;
};

class StationJournalTest : public StationFixture {
protected:
    // A later session on a sound disk: its line comes whole after all that was there, on a line of its own.
    void ExpectTheNextSessionsLineWhole()
    {
        const std::string before = ReadFile(journal);
        journalDisk = nullptr;
        bus = std::make_shared<sim::SimBackend>(clock);
        Plug("/dev/hidraw-next", "p9");
        ASSERT_EQ(Run({"station", "--yes", "--count", "1", "--journal", journal, sample}), 0) << err;
        const std::string after = ReadFile(journal);
        ASSERT_EQ(after.substr(0, before.size()), before);
        const std::vector<std::string> lines = JournalLines();
        ASSERT_FALSE(lines.empty());
        const nlohmann::json last = nlohmann::json::parse(lines.back(), nullptr, false);
        ASSERT_FALSE(last.is_discarded()) << lines.back();
        EXPECT_EQ(last["port"], "p9");
        EXPECT_EQ(after.back(), '\n');
    }

    // A session that only its fault should end: run on the virtual clock with a
    // stop 10 minutes on, so a fault the station misses ends it as stopped, not never.
    int RunUntilItsFaultEndsIt(std::vector<std::string> args)
    {
        stop = StopRequest::kNone;
        clock.At(clock.NowMs() + 600000, [this] { stop = StopRequest::kInterrupt; });
        const int code = Run(std::move(args));
        clock.At(UINT64_MAX, {});
        return code;
    }

    const std::string earlier = "{\"earlier\":true}\n";
};

// A line that cannot be kept whole leaves no part of itself in the journal; the
// visit under way beside it goes on and is kept; no visit begins after the loss,
// and the next session's first line is a line of its own.
TEST_F(StationJournalTest, ALineThatCannotBeKeptLeavesNoPartOfItself)
{
    const struct {
        const char* name;
        Fault fault;
        size_t partial;
        int error;
    } cases[] = {
        {"one byte went in", Fault::kWritePartWay, 1, ENOSPC},
        {"all but the line end went in", Fault::kWritePartWay, SIZE_MAX, ENOSPC},
        {"a part that cannot be cut back", Fault::kWritePartWayUncut, 200, ENOSPC},
        {"the flush failed", Fault::kFlush, 0, EIO},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ::WriteFile(journal, earlier);
        bus = std::make_shared<sim::SimBackend>(clock);
        sim::SimController& a = Plug("/dev/hidraw-a", "p1");
        sim::SimController& b = Plug("/dev/hidraw-b", "p2");
        // Plugged in as the record is lost, while the other visit still runs.
        sim::SimController& later = Plug("/dev/hidraw-c", "p3");
        bus->Unplug("/dev/hidraw-c");
        FailingDisk disk(c.fault, c.partial);
        disk.onFault = [this] { bus->Plug("/dev/hidraw-c"); };
        journalDisk = &disk;

        EXPECT_EQ(RunUntilItsFaultEndsIt({"station", "--yes", "--journal", journal, sample}), 13) << err;
        EXPECT_NE(err.find("the journal " + journal + " could not be written: " + std::strerror(c.error) +
                           ". No other visit began"),
                  std::string::npos)
            << err;
        EXPECT_TRUE(later.Frames().empty()) << "a visit began after the record was lost";
        // Neither visit was cut short for it.
        EXPECT_EQ(a.RestartCount(), 1);
        EXPECT_EQ(b.RestartCount(), 1);

        const std::vector<std::string> lines = JournalLines();
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines[0] + "\n", earlier);
        std::vector<std::string> whole(lines.begin() + 1, lines.end());
        if (c.fault == Fault::kWritePartWayUncut) {
            // The part stays, alone on its line: the next line does not join it.
            ASSERT_GE(whole.size(), 1u);
            EXPECT_EQ(whole[0], disk.Torn());
            whole.erase(whole.begin());
        }
        // The flushed line is on the disk, whole; only its flush is in doubt.
        EXPECT_EQ(whole.size(), c.fault == Fault::kFlush ? 2u : 1u) << ReadFile(journal);
        for (const std::string& line : whole) {
            const nlohmann::json parsed = nlohmann::json::parse(line, nullptr, false);
            ASSERT_FALSE(parsed.is_discarded()) << line;
            EXPECT_EQ(parsed["verdict"], "confirmed") << line;
        }
        ExpectTheNextSessionsLineWhole();
    }
}

// The station ends by itself once a record is lost and the visits under way are
// done: it does not wait for another controller, nor for a stop, to find out.
TEST_F(StationJournalTest, ALostRecordEndsTheSessionByItself)
{
    ::WriteFile(journal, earlier);
    sim::SimController& a = Plug("/dev/hidraw-a", "p1");
    FailingDisk disk(Fault::kWritePartWay, 1);
    journalDisk = &disk;
    EXPECT_EQ(RunUntilItsFaultEndsIt({"station", "--yes", "--journal", journal, sample}), 13) << err;
    EXPECT_EQ(stop.load(), StopRequest::kNone) << "ended only by the stop";
    EXPECT_EQ(a.RestartCount(), 1);
    EXPECT_EQ(JournalLines(), std::vector<std::string>{"{\"earlier\":true}"});
}

// Room for a visit's line is set aside before the visit: a disk full before the
// session touches nothing, and one that fills during a visit keeps that visit's
// line while the next visit never begins.
TEST_F(StationJournalTest, AVisitBeginsOnlyWithRoomForItsLine)
{
    {
        SCOPED_TRACE("full before the session");
        ::WriteFile(journal, earlier);
        sim::SimController& a = Plug("/dev/hidraw-a", "p1");
        FailingDisk disk(Fault::kNoRoomAtOpen, 0);
        journalDisk = &disk;
        EXPECT_EQ(RunUntilItsFaultEndsIt({"station", "--yes", "--journal", journal, sample}), 13) << err;
        EXPECT_NE(err.find("cannot open the journal " + journal + ": no room for a line (" +
                           std::strerror(ENOSPC) + "). Nothing was written."),
                  std::string::npos)
            << err;
        EXPECT_TRUE(a.Frames().empty());
        EXPECT_EQ(bus->OpenCount("/dev/hidraw-a"), 0);
        EXPECT_EQ(ReadFile(journal), earlier);
    }
    {
        SCOPED_TRACE("full once the first visit has begun");
        ::WriteFile(journal, earlier);
        bus = std::make_shared<sim::SimBackend>(clock);
        sim::SimController& a = Plug("/dev/hidraw-a", "p1");
        sim::SimController& b = Plug("/dev/hidraw-b", "p2");
        bus->Unplug("/dev/hidraw-b");
        a.BeforeFrameOf(kCmdEraseFlash, [this] { bus->Plug("/dev/hidraw-b"); });
        FailingDisk disk(Fault::kNoRoomForAVisit, 0);
        journalDisk = &disk;
        EXPECT_EQ(RunUntilItsFaultEndsIt({"station", "--yes", "--journal", journal, sample}), 13) << err;
        EXPECT_NE(err.find("the journal " + journal + " has no room for another line: " + std::strerror(ENOSPC) +
                           ". No other visit began"),
                  std::string::npos)
            << err;
        EXPECT_TRUE(b.Frames().empty()) << "a visit began without room for its line";
        EXPECT_EQ(a.RestartCount(), 1);
        const std::vector<std::string> lines = JournalLines();
        ASSERT_EQ(lines.size(), 2u) << ReadFile(journal);
        const nlohmann::json kept = nlohmann::json::parse(lines[1], nullptr, false);
        ASSERT_FALSE(kept.is_discarded()) << lines[1];
        EXPECT_EQ(kept["port"], "p1");
        EXPECT_EQ(kept["verdict"], "confirmed");
    }
}

// A journal whose last line an earlier session left torn (a crash, a power cut):
// the first line of this one starts on a line of its own.
TEST_F(StationJournalTest, ALineAfterATornOneStartsOnALineOfItsOwn)
{
    ::WriteFile(journal, earlier + "{\"time\":\"2026-12-");
    Plug("/dev/hidraw-a", "p1");
    EXPECT_EQ(Run({"station", "--yes", "--count", "1", "--journal", journal, sample}), 0) << err;
    const std::vector<std::string> lines = JournalLines();
    ASSERT_EQ(lines.size(), 3u) << ReadFile(journal);
    EXPECT_EQ(lines[1], "{\"time\":\"2026-12-");
    EXPECT_FALSE(nlohmann::json::parse(lines[2], nullptr, false).is_discarded()) << lines[2];
}

// The most a line can take covers a line of a visit with every field at its longest.
TEST_F(StationJournalTest, TheRoomOfALineHoldsItsLongestLine)
{
    const JournalFile file{"C:\\firmware\\pad.dat", std::string(64, 'f')};
    const std::string node = "\\\\?\\hid#vid_3a73&pid_710c#7&2d1f&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}";
    Visit visit;
    visit.port = "USBROOT(0)#PCI(1400)#USB(3)#USB(2)";
    visit.node = node;
    visit.returnNode = node + "-after-its-restart";
    visit.productId = 0x710C;
    visit.returnedProductId = 0x710C;
    visit.versionBefore = "v12 beta15";
    visit.versionAfter = "v12 beta15";
    visit.kind = "single-section";
    visit.verdict = VisitVerdict::kUnplugged;
    visit.cause = "the controller was unplugged (" + std::string(300, '"') + ").";
    visit.pagesCompared = visit.pagesWritten = visit.pagesVerified = 4000000000u;
    visit.elapsedMs = 18000000000000000000u;
    const std::string line = JournalLine(visit, file, std::chrono::system_clock::now()).dump();
    EXPECT_LE(line.size() + 2, JournalLineRoom(visit.port, visit.node, file));
}

} // namespace
