#pragma once

#include <QWidget>

class QPushButton;
namespace sim {
class SimBackend;
}

// With --simulate: a small window that plugs and unplugs the simulated
// controller, so the dialog's device events can be tried by hand.
class SimPanel : public QWidget {
    Q_OBJECT

public:
    SimPanel(sim::SimBackend& bus, std::string path, QWidget* parent = nullptr);

private:
    void Toggle();

    sim::SimBackend& m_bus;
    std::string m_path;
    bool m_plugged = true;
    QPushButton* m_button = nullptr;
};
