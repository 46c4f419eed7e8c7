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

    QPushButton* btnUpdate() const { return m_button; }
    QProgressBar* progressBar() const { return m_progress; }
    QLabel* lblSuccess() const { return m_success; }
    QLabel* lblHelp() const { return m_help; }

    // Called when the device-event descriptor turns readable.
    std::function<void()> m_onDeviceEvents;

signals:
    void updateClicked();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    QPushButton* m_button = nullptr;
    QProgressBar* m_progress = nullptr;
    QLabel* m_success = nullptr;
    QLabel* m_help = nullptr;
};
