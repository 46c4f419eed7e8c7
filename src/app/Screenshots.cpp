// Saves pictures of what a user sees, against the simulated controller: idle in
// English and in Chinese, the confirmation box, an update in progress, success.

#include "app/UpdateApp.h"
#include "diag/Trace.h"
#include "hid/DeviceTable.h"
#include "sim/SimBackend.h"
#include "samplefw/FirmwareBuilder.h"
#include "update/LangText.h"

#include <QApplication>
#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QElapsedTimer>
#include <QScreen>
#include <QWindow>
#include <QMessageBox>
#include <QPixmap>

#include <cstdio>
#include <fstream>

namespace {

// Lets the window manager frame and draw a window that was just shown.
void Settle(int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 10);
}

// What a picture shows in words: its size, the caption and every visible text,
// one line per picture in shots.txt beside it, so that a check can tell whether
// the pictures still show the program without comparing pixels.
void Describe(QWidget& widget, const QString& path, const QPixmap& shot)
{
    QStringList texts{widget.windowTitle()};
    for (QWidget* child : widget.findChildren<QWidget*>()) {
        if (!child->isVisible()) continue;
        if (auto* label = qobject_cast<QLabel*>(child); label != nullptr && !label->text().isEmpty()) {
            texts << label->text();
        } else if (auto* button = qobject_cast<QAbstractButton*>(child); button != nullptr) {
            texts << button->text();
        }
    }
    const QFileInfo picture(path);
    QFile list(picture.dir().filePath(QStringLiteral("shots.txt")));
    if (!list.open(QIODevice::Append | QIODevice::Text)) return;
    const QString line = QStringLiteral("%1 %2x%3: %4\n")
                             .arg(picture.fileName())
                             .arg(shot.width())
                             .arg(shot.height())
                             .arg(texts.join(QStringLiteral(" | ")).replace(QLatin1Char('\n'), QStringLiteral("\\n")));
    list.write(line.toUtf8());
}

// Under X the shot is taken off the screen, title bar and frame included; on
// platforms without a window manager the widget draws itself.
bool Save(QWidget& widget, const QString& path)
{
    const bool onX = QGuiApplication::platformName() == QStringLiteral("xcb");
    if (onX) {
        // A window can take a while to be mapped and framed (its frame reads 1x1
        // meanwhile), the first one above all while the window manager starts: wait
        // for the frame, 10 s at most, then let it be drawn.
        QElapsedTimer timer;
        timer.start();
        const auto framed = [&widget] {
            const QRect frame = widget.frameGeometry();
            return widget.windowHandle() != nullptr && widget.windowHandle()->isExposed() &&
                   frame.width() > widget.width() && frame.height() > widget.height();
        };
        while (timer.elapsed() < 10000 && !framed()) {
            QApplication::processEvents(QEventLoop::AllEvents, 10);
        }
    }
    Settle(onX ? 400 : 0);
    QPixmap shot;
    if (onX && widget.screen() != nullptr) {
        const QRect frame = widget.frameGeometry();
        shot = widget.screen()->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height());
    } else {
        shot = widget.grab();
    }
    const bool saved = shot.save(path);
    if (saved) Describe(widget, path, shot);
    std::printf("%s %s\n", saved ? "saved" : "FAILED", path.toUtf8().constData());
    return saved;
}

// One window over its own simulated controller, in one language.
struct Scene {
    Scene(uint16_t language, Clock& clock) : bus(clock)
    {
        // Erases that take a moment, so the bar can be caught half way in real time.
        bus.AddController(sim::kDevicePath, kProduct710E).SetEraseDelayMs(150);
        CUpdateDlg::Options options;
        options.clock = &clock;
        options.language = [language] { return language; };
        const std::string exe = QDir::tempPath().toStdString() + "/morvane-shots/morvane-update";
        options.exePath = [exe] { return exe; };
        app = std::make_unique<CUpdateApp>(bus, options);
        app->InitInstance();
        app->Window().show();
    }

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
    QFile::remove(QDir(dir).filePath(QStringLiteral("shots.txt")));
    QDir().mkpath(QDir::tempPath() + "/morvane-shots");
    const std::string firmware = (QDir::tempPath() + "/morvane-shots/sample.dat").toStdString();
    {
        const std::vector<uint8_t> bytes = BuildFirmwareFile(SampleFirmwareSections());
        std::ofstream(firmware, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                        static_cast<std::streamsize>(bytes.size()));
    }
    bool ok = true;

    ManualClock virtualTime;
    Scene chinese(kLangChineseSimplified, virtualTime);
    ok &= Save(chinese.app->Window(), dir + "/idle-zh.png");

    Scene english(kLangEnglishUs, SystemClock::Instance());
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
    // Catch the bar half way, as the window thread draws it.
    QObject::connect(&english.app->Window(), &UpdateWindow::progressChanged, [&](int value) {
        if (!progressShot && value >= 40 && value < 100) {
            progressShot = true;
            ok &= Save(english.app->Window(), dir + "/updating.png");
        }
    });
    english.app->Window().clickUpdate();
    while (english.app->ThreadsRunning()) QApplication::processEvents(QEventLoop::AllEvents, 5);
    QApplication::processEvents();
    ok &= progressShot;
    ok &= Save(english.app->Window(), dir + "/success.png");
    return ok ? 0 : 1;
}
