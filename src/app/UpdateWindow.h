#pragma once

#include <QDialog>

#include <cstdint>
#include <functional>

class QLabel;
class QProgressBar;
class QPushButton;

// The one window: template 102 realised in widgets, sized from the dialog font.
class UpdateWindow : public QDialog {
    Q_OBJECT

public:
    explicit UpdateWindow(uint16_t language, QWidget* parent = nullptr);

    // The dialog font: 9 point Song, with an installed Song-style CJK face behind it.
    static QFont DialogFont();

    // What the window shows, for the screenshot tool and the tests.
    bool isUpdateEnabled() const;
    int progress() const;
    bool progressTextVisible() const;
    bool isSuccessVisible() const;
    QString successText() const;
    QString helpText() const;

    // Called when the device-event descriptor turns readable.
    std::function<void()> m_onDeviceEvents;
    // True while an update runs: Esc and Enter then leave the window open.
    std::function<bool()> m_updating;
    // Asked before the close box or Alt+F4 closes the window: false keeps it open.
    std::function<bool()> m_mayClose;

public slots:
    void setUpdateEnabled(bool enabled);
    void setProgress(int position); // 0 to 100
    void setSuccessVisible(bool visible);
    // Presses the button as the user would: nothing happens while it is disabled.
    void clickUpdate();

signals:
    void updateClicked();
    void progressChanged(int position);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    QPushButton* m_button = nullptr;
    QProgressBar* m_progress = nullptr;
    QLabel* m_success = nullptr;
    QLabel* m_help = nullptr;
};
