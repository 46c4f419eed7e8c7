/*
 * Builds the fixed-size dialog and exposes its state through small getters and slots. Clicks and
 * progress changes leave as signals, while the owner supplies callbacks that decide whether keys
 * or the close box may end the dialog. Widget positions are in dialog units, so the whole layout
 * scales with the font.
 */
#include "app/UpdateWindow.h"

#include "app/DialogUnits.h"
#include "update/LangText.h"

#include <algorithm>

#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

namespace {

QString WindowText(std::string_view text)
{
    // Window texts carry CR LF line ends; widgets break lines on LF alone.
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}

} // namespace

QFont UpdateWindow::DialogFont()
{
    QFont font;
    // Families are tried in this order, so the later names serve where the earlier ones are not
    // installed.
    font.setFamilies({QStringLiteral("宋体"), QStringLiteral("SimSun"), QStringLiteral("AR PL SungtiL GB"),
                      QStringLiteral("AR PL UMing CN")});
    font.setPointSize(9);
    return font;
}

UpdateWindow::UpdateWindow(uint16_t language, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint)
{
    // Must come before the units are computed, because they are measured from the window's own
    // font.
    setFont(DialogFont());
    const DialogBaseUnits units = DialogBaseUnits::ForFont(font());
    setFixedSize(units.ToPixelsX(273), units.ToPixelsY(159));
    setWindowIcon(QIcon(QStringLiteral(":/morvane-update.svg")));

    m_progress = new QProgressBar(this);
    // With base units x = 8 and y = 16 this is the pixel rectangle 14, 14, 518 by 28.
    m_progress->setGeometry(units.ToPixels(7, 7, 259, 14));
    m_progress->setTextVisible(false);
    m_progress->setRange(0, 100);
    m_progress->setValue(0);

    // Connected after the first setValue(0), so listeners do not hear of the initial value.
    connect(m_progress, &QProgressBar::valueChanged, this, &UpdateWindow::progressChanged);

    m_button = new QPushButton(QStringLiteral("USB_Update"), this);
    m_button->setGeometry(units.ToPixels(7, 128, 259, 23));
    // An auto-default button would take Enter itself; switched off, the key is left to
    // keyPressEvent, which checks for a running update first.
    m_button->setAutoDefault(false);
    connect(m_button, &QPushButton::clicked, this, &UpdateWindow::updateClicked);

    m_success = new QLabel(WindowText(SuccessLabelText(language)), this);
    m_success->setGeometry(units.ToPixels(99, 113, 85, 12));
    m_success->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    m_success->hide();

    m_help = new QLabel(WindowText(InstructionText(language)), this);
    m_help->setGeometry(units.ToPixels(7, 23, 259, 82));
    m_help->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_help->setWordWrap(true);

    m_button->setFocus();
}

void UpdateWindow::keyPressEvent(QKeyEvent* event)
{
    // A key pressed out of habit must not leave a controller half written.
    const bool closingKey =
        event->key() == Qt::Key_Escape || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    // Tested before anything else, since Enter could accept the dialog below and Escape would
    // reject it in QDialog. Without the callback the keys act normally.
    if (closingKey && m_updating && m_updating()) return;
    // Enter closes the dialog unless the button has the focus, which it then presses.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        if (m_button->hasFocus()) {
            m_button->click();
        } else {
            accept();
        }
        return;
    }
    QDialog::keyPressEvent(event);
}

void UpdateWindow::closeEvent(QCloseEvent* event)
{
    // Without a callback the window simply closes. Ignoring the event keeps it open, also while a
    // confirmed stop is still in progress.
    if (m_mayClose && !m_mayClose()) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

bool UpdateWindow::isUpdateEnabled() const
{
    return m_button->isEnabled();
}

int UpdateWindow::progress() const
{
    return m_progress->value();
}

bool UpdateWindow::progressTextVisible() const
{
    return m_progress->isTextVisible();
}

bool UpdateWindow::isSuccessVisible() const
{
    // isVisible also needs the window itself to be shown, so this is false before then even after
    // setSuccessVisible(true).
    return m_success->isVisible();
}

QString UpdateWindow::successText() const
{
    return m_success->text();
}

QString UpdateWindow::helpText() const
{
    return m_help->text();
}

void UpdateWindow::setUpdateEnabled(bool enabled)
{
    m_button->setEnabled(enabled);
}

void UpdateWindow::setProgress(int position)
{
    // QProgressBar ignores values outside its range, so an unclamped 101 would leave the bar where
    // it was instead of filling it.
    m_progress->setValue(std::clamp(position, 0, 100));
}

void UpdateWindow::setSuccessVisible(bool visible)
{
    m_success->setVisible(visible);
}

void UpdateWindow::clickUpdate()
{
    m_button->click();
}
