#include "app/DialogUnits.h"
#include "app/UpdateApp.h"

#include "diag/Trace.h"
#include "sim/SimBackend.h"
#include "samplefw/FirmwareBuilder.h"
#include "update/LangText.h"

#include "support/TempDir.h"

#include <QSignalSpy>
#include <QtTest>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace {

constexpr const char* kPath = sim::kDevicePath;

// A window over a simulated bus, on virtual time, with its boxes answered here.
struct GuiRig {
    explicit GuiRig(uint16_t language = kLangEnglishUs, bool controller = true, uint16_t productId = 0x710E)
        : bus(clock)
    {
        if (controller) sim = &bus.AddController(kPath, productId);
        CUpdateDlg::Options options;
        options.clock = &clock;
        options.language = [language] { return language; };
        const std::string exe = (dir.Path() / "morvane-update-gui").string();
        options.exePath = [exe] { return exe; };
        app = std::make_unique<CUpdateApp>(bus, options);
        app->Toolkit().SetBoxHook([this](const std::string& text, const std::string& caption, BoxButtons buttons) {
            boxes.push_back({QString::fromStdString(text), QString::fromStdString(caption), buttons});
            return answers.isEmpty() ? BoxAnswer::kOk : answers.takeFirst();
        });
        app->Toolkit().SetFileHook([this](const std::string& label, const std::string& pattern, const std::string&) {
            filters.push_back(QString::fromStdString(label + "|" + pattern));
            return file;
        });
    }

    void Start()
    {
        app->InitInstance();
        app->Window().show();
    }

    bool Finished()
    {
        return !app->ThreadsRunning();
    }

    struct Box {
        QString text;
        QString caption;
        BoxButtons buttons;
    };

    ManualClock clock;
    sim::SimBackend bus;
    sim::SimController* sim = nullptr;
    TempDir dir;
    std::unique_ptr<CUpdateApp> app;
    QList<Box> boxes;
    QList<BoxAnswer> answers;
    QStringList filters;
    std::optional<std::string> file;
};

// Holds the worker where it calls Hold until let go. Shared with the worker, so
// a test that fails early lets it go (Opener) without taking the gate away.
class Gate {
public:
    struct Opener {
        Gate& gate;
        ~Opener() { gate.Release(); }
    };

    void Hold()
    {
        std::unique_lock lock(m_mutex);
        m_held = true;
        m_changed.wait_for(lock, std::chrono::seconds(60), [this] { return m_released; });
    }
    void Release()
    {
        std::lock_guard lock(m_mutex);
        m_released = true;
        m_changed.notify_all();
    }
    bool Held()
    {
        std::lock_guard lock(m_mutex);
        return m_held;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_held = false;
    bool m_released = false;
};

} // namespace

class AppTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { DiscardTrace(); }

    void dialogUnitsScaleFromTheFont()
    {
        // A font 7 px wide on average and 13 px high: the template's 273 x 159 units.
        const DialogBaseUnits units = DialogBaseUnits::FromMetrics(7 * 52, 13);
        QCOMPARE(units.x, 7);
        QCOMPARE(units.ToPixels(7, 128, 259, 23), QRect(12, 208, 453, 37));
        QCOMPARE(units.ToPixelsX(273), 478);
        QCOMPARE(units.ToPixelsY(159), 258);
    }

    void startUpWithAndWithoutController()
    {
        GuiRig none(kLangEnglishUs, false);
        none.Start();
        QVERIFY(!none.app->Window().isUpdateEnabled());
        QCOMPARE(none.app->Window().windowTitle(), QStringLiteral("Morvane Update v2.16"));

        // A 0x710E controller is not asked for its version: the button keeps the
        // enabled state the window starts with.
        GuiRig present;
        present.Start();
        QVERIFY(present.app->Window().isUpdateEnabled());
        QCOMPARE(present.app->Window().windowTitle(), QStringLiteral("Morvane Update v2.16"));
        QVERIFY(!present.app->Window().isSuccessVisible());
        QCOMPARE(present.app->Window().progress(), 0);
        QVERIFY(!present.app->Window().progressTextVisible());
    }

    void languages_data()
    {
        QTest::addColumn<int>("language");
        QTest::addColumn<QString>("success");
        QTest::addColumn<QString>("helpStart");
        QTest::addColumn<QString>("filter");
        QTest::newRow("zh_CN") << int(kLangChineseSimplified) << QStringLiteral("更新成功！")
                               << QStringLiteral("1.  手柄关机状态下按住") << QStringLiteral("文件类型中显示的内容(*.dat)|*.dat");
        QTest::newRow("zh_TW") << int(kLangChineseTaiwan) << QStringLiteral("Updated successful!")
                               << QStringLiteral("1. While the controller is off") << QStringLiteral("File type(*.dat)|*.dat");
        QTest::newRow("en") << int(kLangEnglishUs) << QStringLiteral("Updated successful!")
                            << QStringLiteral("1. While the controller is off") << QStringLiteral("File type(*.dat)|*.dat");
    }

    void languages()
    {
        QFETCH(int, language);
        QFETCH(QString, success);
        QFETCH(QString, helpStart);
        QFETCH(QString, filter);
        GuiRig rig(static_cast<uint16_t>(language));
        rig.Start();
        QCOMPARE(rig.app->Window().successText(), success);
        QVERIFY(rig.app->Window().helpText().startsWith(helpStart));
        QCOMPARE(rig.app->Window().windowTitle(), QStringLiteral("Morvane Update v2.16"));
        rig.app->Window().clickUpdate(); // cancelled file dialog
        QCOMPARE(rig.filters, QStringList{filter});
    }

    void wholeUpdateClickedThrough()
    {
        GuiRig rig;
        rig.Start();
        rig.file = rig.dir.Write("sample.dat", BuildFirmwareFile(SampleFirmwareSections()));
        int highest = 0;
        QObject::connect(&rig.app->Window(), &UpdateWindow::progressChanged,
                         [&](int value) { highest = std::max(highest, value); });

        rig.app->Window().clickUpdate();
        QTRY_VERIFY_WITH_TIMEOUT(rig.Finished(), 60000);
        QCoreApplication::processEvents();

        QCOMPARE(rig.boxes.size(), 2);
        QCOMPARE(rig.boxes[0].text, QStringLiteral("firmware V216.3"));
        QCOMPARE(rig.boxes[0].buttons, BoxButtons::kOkCancel);
        QCOMPARE(rig.boxes[0].caption, QStringLiteral("Morvane Update v2.16"));
        QCOMPARE(rig.boxes[1].text, QStringLiteral("Updated successful!"));
        QCOMPARE(highest, 100);
        QCOMPARE(rig.app->Window().progress(), 0);
        QVERIFY(rig.app->Window().isSuccessVisible());
        QVERIFY(rig.app->Window().isUpdateEnabled());
        QCOMPARE(rig.app->Dlg().LastEnding(), FlowEnding::kSuccess);
    }

    void cancelAtTheQuestion()
    {
        GuiRig rig;
        rig.Start();
        rig.file = rig.dir.Write("sample.dat", BuildFirmwareFile(SampleFirmwareSections()));
        rig.answers = {BoxAnswer::kCancel};
        rig.sim->ClearFrames();
        rig.app->Window().clickUpdate();
        QTRY_VERIFY_WITH_TIMEOUT(rig.Finished(), 60000);
        QCoreApplication::processEvents();
        QCOMPARE(rig.boxes.size(), 1);
        QCOMPARE(rig.app->Dlg().LastEnding(), FlowEnding::kCancelled);
        QVERIFY(rig.sim->Frames().empty());
        QVERIFY(rig.app->Window().isUpdateEnabled());
        QVERIFY(!rig.app->Window().isSuccessVisible());
    }

    void fileShorterThanAHeader()
    {
        GuiRig rig;
        rig.Start();
        rig.file = rig.dir.Write("short.dat", std::vector<uint8_t>(10, 0x11));
        rig.app->Window().clickUpdate();
        QCOMPARE(rig.boxes.size(), 1);
        QCOMPARE(rig.boxes[0].text, QStringLiteral("文件不匹配"));
        QCOMPARE(rig.boxes[0].caption, QStringLiteral("Morvane Update v2.16"));
        QVERIFY(rig.Finished());
    }

    void unplugAndReplug()
    {
        GuiRig rig(kLangEnglishUs, true, 0x710C);
        rig.Start();
        QTRY_COMPARE(rig.app->Window().windowTitle(), QStringLiteral("Morvane Update v2.16 (Device: v1.00)"));
        QVERIFY(rig.app->Window().isUpdateEnabled());

        rig.bus.Unplug(kPath);
        QTRY_VERIFY(!rig.app->Window().isUpdateEnabled());
        QCOMPARE(rig.app->Window().windowTitle(), QStringLiteral("Morvane Update v2.16"));

        sim::Report reply{};
        reply[6] = 0x12;
        reply[7] = 0x81;
        rig.sim->SetVersionReply(reply);
        rig.bus.Plug(kPath);
        QTRY_VERIFY(rig.app->Window().isUpdateEnabled());
        QTRY_COMPARE(rig.app->Window().windowTitle(), QStringLiteral("Morvane Update v2.16 (Device: v12 beta1)"));
    }

    // Mid-update, Esc and Enter leave the window open and the close box asks; a
    // close the user confirms stops the update at the next command boundary, and
    // the window goes once the update has ended, as failed and interrupted.
    void closingMidUpdateAsksAndStopsTheUpdate_data()
    {
        QTest::addColumn<int>("language");
        QTest::addColumn<QString>("question");
        QTest::newRow("zh_CN") << int(kLangChineseSimplified)
                               << QStringLiteral("正在更新固件。现在关闭将中止更新，手柄会停留在 BOOT 模式，直到再次更新为止。");
        QTest::newRow("en") << int(kLangEnglishUs)
                            << QStringLiteral("The firmware is being updated. Closing now stops the update, and the "
                                              "controller stays in its boot loader until it is updated again.");
    }

    void closingMidUpdateAsksAndStopsTheUpdate()
    {
        QFETCH(int, language);
        QFETCH(QString, question);
        GuiRig rig(static_cast<uint16_t>(language));
        rig.Start();
        rig.file = rig.dir.Write("sample.dat", BuildFirmwareFile(SampleFirmwareSections()));
        rig.sim->ClearFrames();
        // The worker is held inside a stream piece of the first page until let go.
        const auto gate = std::make_shared<Gate>();
        const Gate::Opener opener{*gate};
        constexpr uint64_t kHeldReport = 10;
        rig.sim->AtReport(kHeldReport, [gate] { gate->Hold(); });
        QSignalSpy finished(&rig.app->Window(), &QDialog::finished);

        rig.app->Window().clickUpdate();
        QTRY_VERIFY_WITH_TIMEOUT(gate->Held(), 60000);
        UpdateWindow& window = rig.app->Window();
        for (const Qt::Key key : {Qt::Key_Escape, Qt::Key_Return, Qt::Key_Enter}) {
            QTest::keyClick(&window, key);
            QVERIFY(window.isVisible());
        }
        QCOMPARE(finished.count(), 0);

        rig.answers = {BoxAnswer::kCancel};
        QVERIFY(!window.close());
        QVERIFY(window.isVisible());
        QCOMPARE(rig.boxes.size(), 2);
        QVERIFY2(rig.boxes[1].text.startsWith(question), qPrintable(rig.boxes[1].text));
        QCOMPARE(rig.boxes[1].buttons, BoxButtons::kOkCancel);
        QCOMPARE(rig.boxes[1].caption, QStringLiteral("Morvane Update v2.16"));

        QVERIFY(!window.close()); // answered OK: it goes once the update has ended
        QVERIFY(!window.isVisible());
        QCOMPARE(finished.count(), 0);
        gate->Release();
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 60000);
        QVERIFY(rig.Finished());

        QCOMPARE(rig.app->Dlg().LastEnding(), FlowEnding::kFailed);
        QCOMPARE(rig.app->Dlg().LastFailure().kind, FailureCause::Kind::kInterrupted);
        // The command under way was the last; no box is put up over a closed window.
        QCOMPARE(rig.sim->Frames().size(), size_t{kHeldReport + 1});
        QCOMPARE(rig.boxes.size(), 3);
        const std::vector<uint8_t> log = rig.dir.Read("1.txt");
        std::string tail;
        for (const char ch : std::string("Updated failed: the update was interrupted before it finished.\r\n")) {
            tail.push_back(ch);
            tail.push_back('\0');
        }
        QVERIFY(log.size() >= tail.size());
        QCOMPARE(std::string(log.end() - static_cast<std::ptrdiff_t>(tail.size()), log.end()), tail);
    }

    void waitCursorIsTakenDown()
    {
        GuiRig rig(kLangEnglishUs, true, 0x710C);
        rig.sim->StallAfterFrames(0); // never answers the version request
        rig.Start();
        QTRY_VERIFY(rig.Finished());
        QCoreApplication::processEvents();
        QVERIFY(QApplication::overrideCursor() == nullptr);
        QTRY_COMPARE(rig.app->Window().windowTitle(), QStringLiteral("Morvane Update v2.16 (Device: no version reply)"));
    }
};

QTEST_MAIN(AppTest)
#include "AppTest.moc"
