/*
 * A one-button window that switches the controller at one path between plugged and unplugged on
 * the simulated bus.
 */
#include "app/SimPanel.h"

#include "sim/SimBackend.h"

#include <QPushButton>
#include <QVBoxLayout>

SimPanel::SimPanel(sim::SimBackend& bus, std::string path, QWidget* parent)
    : QWidget(parent, Qt::Window), m_bus(bus), m_path(std::move(path))
{
    setWindowTitle(QStringLiteral("Simulated controller"));
    m_button = new QPushButton(QStringLiteral("Unplug"), this);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_button);
    connect(m_button, &QPushButton::clicked, this, &SimPanel::Toggle);
}

void SimPanel::Toggle()
{
    // The panel keeps its own state, initially plugged, and does not ask the bus. The label names
    // the next action, not the current state.
    m_plugged = !m_plugged;
    if (m_plugged) {
        m_bus.Plug(m_path);
    } else {
        m_bus.Unplug(m_path);
    }
    m_button->setText(m_plugged ? QStringLiteral("Unplug") : QStringLiteral("Plug in"));
}
