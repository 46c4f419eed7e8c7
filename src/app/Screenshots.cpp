// Saves pictures of what a user sees, against the simulated controller: idle in
// English and in Chinese, the confirmation box, an update in progress, success.

#include "app/UpdateApp.h"
#include "diag/Trace.h"
#include "sim/SimBackend.h"
#include "update/FirmwareBuilder.h"
#include "update/LangText.h"

#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include <cstdio>
#include <fstream>

namespace {

bool Save(QWidget& widget, const QString& path)
{
    QApplication::processEvents();
    const bool saved = widget.grab().save(path);
    std::printf("%s %s\n", saved ? "saved" : "FAILED", path.toUtf8().constData());
    return saved;
}

// One window over its own simulated controller, in one language.
struct Scene {
    explicit Scene(uint16_t language) : bus(clock)
    {
        bus.AddController("/dev/hidraw-sim0", 0x710E);
        CUpdateDlg::Options options;
        options.clock = &clock;
        options.language = [language] { return language; };
        const std::string exe = QDir::tempPath().toStdString() + "/morvane-shots/morvane-update";
        options.exePath = [exe] { return exe; };
        app = std::make_unique<CUpdateApp>(bus, options);
        app->InitInstance();
        app->Window().show();
    }

    ManualClock clock;
    sim::SimBackend bus;
    std::unique_ptr<CUpdateApp> app;
};

} // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    DiscardTrace();
    const QString dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("screenshots");
    QDir().mkpath(dir);
    QDir().mkpath(QDir::tempPath() + "/morvane-shots");
    const std::string firmware = (QDir::tempPath() + "/morvane-shots/sample.dat").toStdString();
    {
        const std::vector<uint8_t> bytes = BuildFirmwareFile(SampleFirmwareSections());
        std::ofstream(firmware, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                        static_cast<std::streamsize>(bytes.size()));
    }
    bool ok = true;

    Scene chinese(kLangChineseSimplified);
    ok &= Save(chinese.app->Window(), dir + "/idle-zh.png");

    Scene english(kLangEnglishUs);
    ok &= Save(english.app->Window(), dir + "/idle-en.png");

    // The confirmation box as a user sees it, then the update running behind it.
    QtToolkit& toolkit = english.app->Toolkit();
    toolkit.SetFileHook([&](const std::string&, const std::string&, const std::string&) { return firmware; });
    bool progressShot = false;
    toolkit.SetBoxHook([&](const std::string& text, const std::string& caption, BoxButtons buttons) {
        QMessageBox box(QMessageBox::NoIcon, QString::fromStdString(caption), QString::fromStdString(text),
                        buttons == BoxButtons::kOk ? QMessageBox::Ok : (QMessageBox::Ok | QMessageBox::Cancel),
                        &english.app->Window());
        box.setFont(UpdateWindow::DialogFont());
        box.show();
        ok &= Save(box, dir + (buttons == BoxButtons::kOkCancel ? "/confirm.png" : "/success-box.png"));
        return BoxAnswer::kOk;
    });
    // Catch the bar half way.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        const int value = english.app->Window().progressBar()->value();
        if (!progressShot && value >= 40 && value < 100) {
            progressShot = true;
            ok &= Save(english.app->Window(), dir + "/updating.png");
        }
    });
    poll.start(1);
    english.app->Window().btnUpdate()->click();
    while (english.app->ThreadsRunning()) QApplication::processEvents(QEventLoop::AllEvents, 5);
    QApplication::processEvents();
    poll.stop();
    ok &= progressShot;
    ok &= Save(english.app->Window(), dir + "/success.png");
    return ok ? 0 : 1;
}
