/*
 * Drives the choice of a firmware file in the update dialog and checks what it leaves behind: the
 * log on disk, the trace lines, message boxes and whether a worker ran. SelectionRig scripts the
 * file dialog's answer, calls OnUsbUpdate and waits for the threads, after which a test can read
 * the results without racing a worker. Its trace sink copies the log at each report, which fixes
 * the order of log writes and trace lines. The sink is set through a free function and refers to
 * the rig, so rigs are used one after another.
 */
#include "update/updateDlg.h"

#include "diag/Trace.h"
#include "sim/SimBackend.h"
#include "samplefw/FirmwareBuilder.h"

#include "support/FakeToolkit.h"
#include "support/LogBytes.h"
#include "support/SystemProbe.h"
#include "support/TempDir.h"
#include "support/DlgProbe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTag = " : atlTraceGeneral - ";
constexpr uint16_t kEnglish = 0x0409;
constexpr uint16_t kChinese = 0x0804;

// A missing file gives nullopt and an empty one an empty string, so the tests can tell a log not
// yet created from one without contents. Binary mode hands over the bytes unchanged. The dialog
// may still have the log open, so only what has already reached the file is seen.
std::optional<std::string> ReadIfPresent(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Builds a proper one-section file, then cuts it or pads it with 0x5A to the size asked for. Size
// 10 leaves the start of a header, size 28 exactly one whole header whose version and pid can
// still be read.
std::vector<uint8_t> FirmwareOfSize(size_t size)
{
    FirmwareSection section;
    section.header.version = 0x0003002A;
    section.header.pid = kGamepadType;
    std::vector<uint8_t> bytes = BuildFirmwareFile({section});
    bytes.resize(size, 0x5A);
    return bytes;
}

// One trace report, with the log as it stood when the report was made.
struct Traced {
    // The whole report, with whatever precedes the tag; TraceTexts cuts that off.
    std::string report;
    // nullopt when the log file did not exist at that moment.
    std::optional<std::string> log;
};

// No controller anywhere: a worker that starts ends at once with kNoneSeen,
// which tells whether the selection started one.
struct SelectionRig {
    SelectionRig()
    {
        // Runs inside the trace call, so the log is read before the dialog takes its next step. It
        // is installed once the members exist: a line traced while the dialog is being constructed
        // would not be collected.
        SetTraceSink([this](std::string_view report) {
            traces.push_back({std::string(report), ReadIfPresent(LogPath())});
        });
    }
    // Runs before the members are destroyed, so nothing traced during the dialog's own destruction
    // reaches a vector or folder that is going away.
    ~SelectionRig() { SetTraceSink({}); }
    // The sink and the dialog's callbacks hold this rig's address; a copy would leave them
    // pointing at the original.
    SelectionRig(const SelectionRig&) = delete;
    SelectionRig& operator=(const SelectionRig&) = delete;

    fs::path LogPath() const { return dir.Path() / "1.txt"; }
    std::optional<std::string> Log() const { return ReadIfPresent(LogPath()); }

    // The firmware file is chosen in the file dialog; returns its path.
    std::string Select(const std::vector<uint8_t>& firmware, const std::string& name = "fw.dat")
    {
        const std::string path = dir.Write(name, firmware);
        SelectPath(path);
        return path;
    }
    // nullopt stands for a dialog closed without a choice. The answer must be scripted before
    // OnUsbUpdate asks for it, and the wait lets a started worker finish, so LastEnding is settled
    // on return.
    void SelectPath(std::optional<std::string> path)
    {
        toolkit.ScriptFile(std::move(path));
        dlg.OnUsbUpdate();
        dlg.WaitForThreads();
    }

    std::vector<std::string> TraceTexts() const
    {
        std::vector<std::string> texts;
        for (const Traced& t : traces) {
            const size_t at = t.report.find(kTag);
            // A report without the tag is kept whole. Without that case npos plus the tag's 21
            // characters would wrap round to 20 and cut the text at a meaningless place.
            texts.push_back(at == std::string::npos ? t.report : t.report.substr(at + kTag.size()));
        }
        return texts;
    }

    // The order of the members matters. The paths are initialised from dir, so dir comes first;
    // the dialog uses everything above it, so it comes last and is destroyed first.
    ManualClock clock;
    sim::SimBackend backend{clock};
    FakeToolkit toolkit;
    TempDir dir; // the executable's directory
    uint16_t language = kEnglish;
    // The rig writes no such file: the path serves to tell the dialog which folder the log belongs
    // in.
    std::string exePath = (dir.Path() / "updater").string();
    std::string stateDir = (dir.Path() / "state").string();
    std::vector<Traced> traces; // written on the window thread only: the worker traces nothing here
    int refusedStarts = 0;      // thread starts still to fail, as std::thread's do when the system has none
    // The options are filled by position, and the empty braces leave one at its default. The
    // callbacks read the rig's members when called, so a test may change language, exePath or
    // stateDir after the rig is built.
    CUpdateDlg dlg{backend, toolkit,
                   CUpdateDlg::Options{&clock, [this] { return exePath; }, [this] { return language; },
                                       [this] { return stateDir; }, {}, [this](std::function<void()> body) {
                                           // Each refusal uses up one count and drops the body
                                           // without running it. With refusedStarts at 1 the first
                                           // start throws and the second gets a real thread.
                                           if (refusedStarts > 0) {
                                               --refusedStarts;
                                               throw std::system_error(std::make_error_code(
                                                   std::errc::resource_unavailable_try_again));
                                           }
                                           return std::thread(std::move(body));
                                       }}};
};

TEST(Selection, LogContentsInStepWithTheTraceLines)
{
    struct Step {
        const char* text;
        std::optional<std::string> logThen; // nullopt: no log yet
    };
    struct Case {
        const char* name;
        std::optional<size_t> fileSize; // nullopt: the chosen file does not exist
        // The log at the end of the selection, which may hold more than the last step saw.
        std::string log;
        std::vector<Step> steps;
        bool boxShown;
        FlowEnding ending;
    };
    // The first trace line comes before the log exists; by the second the log holds both the
    // opening and the opened entry. With 10 bytes the mismatch entry follows the last trace line,
    // so it appears in the final log and in no step. With 28 bytes the CRC entry is already
    // written when its trace line comes.
    const Case cases[] = {
        {"file does not open", std::nullopt, kMark + kOpening, {{"打开文件\n", std::nullopt}}, false,
         FlowEnding::kNotRun},
        {"shorter than a header", 10, kMark + kOpening + kOpened + kMismatch,
         {{"打开文件\n", std::nullopt}, {"读取文件\n", kMark + kOpening + kOpened}}, true, FlowEnding::kNotRun},
        {"one whole header", 28, kMark + kOpening + kOpened + kReadCrc,
         {{"打开文件\n", std::nullopt},
          {"读取文件\n", kMark + kOpening + kOpened},
          {"读取CRC\n", kMark + kOpening + kOpened + kReadCrc}},
         false, FlowEnding::kNoneSeen},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SelectionRig rig;
        if (c.fileSize) {
            rig.Select(FirmwareOfSize(*c.fileSize));
        } else {
            rig.SelectPath((rig.dir.Path() / "missing.dat").string());
        }

        EXPECT_EQ(rig.Log(), c.log);
        // Has to stop the test on a mismatch, because the loop indexes the traces by the number of
        // steps.
        ASSERT_EQ(rig.traces.size(), c.steps.size());
        for (size_t i = 0; i < c.steps.size(); ++i) {
            SCOPED_TRACE(c.steps[i].text);
            EXPECT_EQ(rig.TraceTexts()[i], c.steps[i].text);
            // TraceTexts passes an untagged report through unchanged, so the text comparison alone
            // would accept a line that lacks the tag.
            EXPECT_NE(rig.traces[i].report.find(kTag), std::string::npos) << "not a Trace line";
            EXPECT_EQ(rig.traces[i].log, c.steps[i].logThen);
        }
        EXPECT_EQ(rig.toolkit.Boxes().size(), c.boxShown ? 1u : 0u);
        EXPECT_EQ(rig.dlg.LastEnding(), c.ending);
    }
}

TEST(Selection, UnopenableFileLeavesTheBytesOfTheFirstLogLine)
{
    SelectionRig rig;
    rig.SelectPath((rig.dir.Path() / "missing.dat").string());
    // Written out as bytes and not built from kMark and kOpening, so a change to those shared
    // constants cannot carry this expectation along with it. This holds the log's encoding on disk
    // in place.
    EXPECT_EQ(rig.Log(), Bytes({0xFF, 0xFE, 0x53, 0x62, 0x00, 0x5F, 0x87, 0x65, 0xF6, 0x4E, 0x0D, 0x00, 0x0A, 0x00}));
    EXPECT_TRUE(rig.toolkit.Boxes().empty());
    EXPECT_FALSE(rig.dlg.FirmwareOpen());
}

TEST(Selection, FilesShorterThanAHeaderGetABoxAndNoWorker)
{
    // Covers the lengths from 0 to 27, each one short of a whole header; 28 is the first that
    // passes.
    for (size_t size = 0; size < 28; ++size) {
        SCOPED_TRACE(size);
        SelectionRig rig;
        // The box and the log say the same in both languages.
        rig.language = size % 2 == 0 ? kChinese : kEnglish;
        rig.Select(FirmwareOfSize(size));

        const auto boxes = rig.toolkit.Boxes();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text, "文件不匹配");
        EXPECT_EQ(boxes[0].caption, "Morvane Update v2.16");
        EXPECT_EQ(boxes[0].buttons, BoxButtons::kOk);
        EXPECT_EQ(rig.Log(), kMark + kOpening + kOpened + kMismatch);
        // A worker would have ended with kNoneSeen, since the rig has no controller; kNotRun shows
        // that none was started.
        EXPECT_EQ(rig.dlg.LastEnding(), FlowEnding::kNotRun);
        EXPECT_TRUE(rig.dlg.FirmwareOpen()); // kept until the next selection
    }
}

TEST(Selection, WholeHeaderStartsTheWorker)
{
    SelectionRig rig;
    const std::string path = rig.Select(FirmwareOfSize(28));

    EXPECT_TRUE(rig.toolkit.Boxes().empty());
    // The ending a worker reaches without a controller, and so the proof that one ran.
    EXPECT_EQ(rig.dlg.LastEnding(), FlowEnding::kNoneSeen);
    EXPECT_EQ(Inside(rig.dlg).m_firmwarePath, path);
    // The version and pid that FirmwareOfSize put in: the header was read from the chosen file,
    // though nothing follows it there.
    EXPECT_EQ(rig.dlg.Sections().headers[0].version, 0x0003002Au);
    EXPECT_EQ(rig.dlg.Sections().headers[0].pid, kGamepadType);
    // The selection leaves the button to the flow.
    EXPECT_TRUE(rig.toolkit.ButtonChanges().empty());
}

TEST(Selection, WorkerThatCannotStartGivesItsClaimBack)
{
    SelectionRig rig;
    rig.refusedStarts = 1;
    rig.toolkit.ScriptFile(rig.dir.Write("fw.dat", FirmwareOfSize(28)));
    // Called directly instead of through Select, whose wait has no time limit: a thread count that
    // stayed taken could hang the test there, where the check below simply fails.
    rig.dlg.OnUsbUpdate();

    // Neither the one-flow guard nor the thread count stays taken.
    EXPECT_FALSE(rig.dlg.FlowRunning());
    // Fatal on purpose, as the Select further down waits for the threads without a limit.
    ASSERT_TRUE(rig.dlg.WaitForThreadsFor(0));
    EXPECT_EQ(rig.dlg.LastEnding(), FlowEnding::kNotRun);
    const std::vector<std::string> texts = rig.TraceTexts();
    // Compares just the start of the line and leaves the reason after it open.
    EXPECT_TRUE(std::any_of(texts.begin(), texts.end(),
                            [](const std::string& text) { return text.starts_with("no thread started"); }));

    // So the next selection is not turned away as busy: its worker runs.
    rig.Select(FirmwareOfSize(28));
    // The one refusal is used up, so this start succeeds, and kNoneSeen replaces the kNotRun of
    // the failed attempt.
    EXPECT_EQ(rig.dlg.LastEnding(), FlowEnding::kNoneSeen);
}

TEST(Selection, FilterLabelFollowsTheLanguage)
{
    struct Case {
        uint16_t language;
        const char* label;
    };
    // 0x0404 is a Chinese variant but gets the English label, as it does in the text table.
    const Case cases[] = {
        {kEnglish, "File type(*.dat)"},
        {kChinese, "文件类型中显示的内容(*.dat)"},
        {0x0404, "File type(*.dat)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        SelectionRig rig;
        rig.language = c.language;
        // Cancelling is enough here: the label is recorded when the dialog opens, whatever the
        // answer.
        rig.SelectPath(std::nullopt);
        // Label, pattern and the current directory as where the dialog starts.
        EXPECT_EQ(rig.toolkit.FileDialogs(),
                  std::vector<std::string>{std::string(c.label) + "|*.dat|" + fs::current_path().string()});
    }
}

TEST(Selection, CancelLeavesTheLogAloneAndHidesTheSuccessText)
{
    SelectionRig rig;
    // Gives the cancel something to spoil: a finished log and one box, both of which must be
    // unchanged afterwards.
    rig.Select(FirmwareOfSize(10));
    const std::optional<std::string> log = rig.Log();
    ASSERT_EQ(log, kMark + kOpening + kOpened + kMismatch);
    // Drops the first selection's lines, so whatever is found later was traced by the cancel.
    rig.traces.clear();
    rig.toolkit.ShowSuccess(true); // as an earlier update left it

    rig.SelectPath(std::nullopt);
    EXPECT_FALSE(rig.toolkit.SuccessShown());
    EXPECT_EQ(rig.Log(), log);
    EXPECT_TRUE(rig.traces.empty());
    // Still the one box from the 10-byte file, while the count of two file dialogs shows that the
    // second selection really got as far as asking.
    EXPECT_EQ(rig.toolkit.Boxes().size(), 1u);
    EXPECT_EQ(rig.toolkit.FileDialogs().size(), 2u);
    EXPECT_EQ(rig.dlg.LastEnding(), FlowEnding::kNotRun);
}

TEST(Selection, ChosenFileHidesTheSuccessTextToo)
{
    SelectionRig rig;
    rig.toolkit.ShowSuccess(true);
    // The worker ends with kNoneSeen, so no successful update can show the text again before the
    // check.
    rig.Select(FirmwareOfSize(28));
    EXPECT_FALSE(rig.toolkit.SuccessShown());
}

TEST(Selection, TwoInARowKeepOnlyTheSecondFileAndLog)
{
    struct Case {
        const char* name;
        size_t first;
        size_t second;
        std::string log;
        size_t boxes;
    };
    // Each log starts over at the mark and holds the second selection alone. The toolkit lives
    // through both, so its boxes add up: a file under 28 bytes gives one and a whole header none,
    // which makes 5 and then 20 bytes two boxes.
    const Case cases[] = {
        {"short, then whole", 10, 28, kMark + kOpening + kOpened + kReadCrc, 1},
        {"whole, then short", 28, 10, kMark + kOpening + kOpened + kMismatch, 1},
        {"short twice", 5, 20, kMark + kOpening + kOpened + kMismatch, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SelectionRig rig;
        const std::string first = rig.Select(FirmwareOfSize(c.first), "first.dat");
        const std::string second = rig.Select(FirmwareOfSize(c.second), "second.dat");

        EXPECT_EQ(rig.Log(), c.log);
        EXPECT_EQ(rig.toolkit.Boxes().size(), c.boxes);
        EXPECT_EQ(Inside(rig.dlg).m_firmwarePath, second);
        EXPECT_EQ(Inside(rig.dlg).g_firmwareFile.Size(), c.second);
        // The firmware is taken into memory whole: no descriptor stays on either file.
        EXPECT_EQ(DescriptorsOpenOn(first), 0);
        EXPECT_EQ(DescriptorsOpenOn(second), 0);
        // The log stays open after a selection. Exactly one descriptor means the second selection
        // did not leave the first one's handle behind.
        EXPECT_EQ(DescriptorsOpenOn(rig.LogPath()), 1);
    }
}

#ifndef _WIN32 // a state folder is where Linux keeps the log of an installed program
// Without the executable's folder the log goes to the state folder; with
// neither the selection goes on without one.
TEST(Selection, LogOutsideTheProgramsFolderOrNoneButTheStepGoesOn)
{
    // Two state folders times two executable names make four runs. The name updater has no folder
    // part, so it cannot say where the log belongs.
    for (const bool stateKnown : {true, false}) {
        for (const char* exe : {"", "updater"}) {
            SCOPED_TRACE(std::string(exe) + (stateKnown ? ", state folder known" : ", no state folder"));
            // The working directory may hold a 1.txt from elsewhere, so the check further down
            // compares before with after and does not demand that there be none.
            const bool strayBefore = fs::exists(fs::current_path() / "1.txt");
            SelectionRig rig;
            rig.exePath = exe;
            // Takes effect although the dialog already exists, because its callback reads stateDir
            // at the time of the call.
            if (!stateKnown) rig.stateDir.clear();
            rig.Select(FirmwareOfSize(28));

            EXPECT_FALSE(rig.Log().has_value());
            const std::optional<std::string> elsewhere =
                ReadIfPresent(fs::path(rig.stateDir) / "morvane-update" / "1.txt");
            EXPECT_EQ(elsewhere.has_value(), stateKnown);
            EXPECT_EQ(fs::exists(fs::current_path() / "1.txt"), strayBefore);
            std::vector<std::string> texts = rig.TraceTexts();
            // With no place for the log there is one line more, second in order, between opening
            // and reading the file. Its start is checked and the line removed, so the three usual
            // lines can be compared the same way in both cases.
            if (!stateKnown) {
                ASSERT_EQ(texts.size(), 4u);
                EXPECT_EQ(texts[1].rfind("update log not kept: ", 0), 0u) << texts[1];
                texts.erase(texts.begin() + 1);
            }
            EXPECT_EQ(texts, (std::vector<std::string>{"打开文件\n", "读取文件\n", "读取CRC\n"}));
            // The worker ran whether or not a log could be kept.
            EXPECT_EQ(rig.dlg.LastEnding(), FlowEnding::kNoneSeen);
        }
    }
}
#endif

} // namespace
