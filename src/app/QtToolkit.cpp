/*
 * Carries out the update logic's window calls by wrapping each in a lambda and handing it to
 * OnWindowThread, which runs it directly or posts it to the window's event loop. Plain display
 * changes do not wait, while the message box and the file choice wait because their caller needs
 * the answer. The hooks and the closing flag are read inside the lambdas, so that happens on the
 * window's thread.
 */
#include "app/QtToolkit.h"

#include "app/UpdateWindow.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QThread>

namespace {

QString ToQt(const std::string& text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace

QtToolkit::QtToolkit(UpdateWindow& window) : m_window(&window) {}

// With wait false the caller may return before the call runs, so such lambdas must capture by
// value. The waiting ones may capture locals by reference, since the caller's frame stays until
// they finish.
void QtToolkit::OnWindowThread(std::function<void()> call, bool wait)
{
    // The QPointer turns null once the window is destroyed, and the call is then dropped.
    UpdateWindow* window = m_window.data();
    if (window == nullptr) return; // the window has closed; nothing left to change
    if (QThread::currentThread() == window->thread()) {
        call();
        return;
    }
    QMetaObject::invokeMethod(window, std::move(call), wait ? Qt::BlockingQueuedConnection : Qt::QueuedConnection);
}

void QtToolkit::EnableButton(bool enable)
{
    OnWindowThread([this, enable] { m_window->setUpdateEnabled(enable); }, false);
}

void QtToolkit::SetProgress(uint32_t position)
{
    // Limited before the cast: 4294967295 becomes 100, where a plain cast would give a negative
    // int.
    OnWindowThread([this, position] { m_window->setProgress(static_cast<int>(std::min(position, 100u))); }, false);
}

void QtToolkit::ShowSuccess(bool show)
{
    OnWindowThread([this, show] { m_window->setSuccessVisible(show); }, false);
}

void QtToolkit::SetCaption(const std::string& text)
{
    // A title bar shows one line: the device caption's closing line feed is dropped.
    QString caption = ToQt(text);
    while (caption.endsWith(QLatin1Char('\n'))) caption.chop(1);
    OnWindowThread([this, caption] { m_window->setWindowTitle(caption); }, false);
}

BoxAnswer QtToolkit::MessageBox(const std::string& text, const std::string& caption, BoxButtons buttons)
{
    // Stays Cancel if the window is gone and the lambda never runs.
    BoxAnswer answer = BoxAnswer::kCancel;
    OnWindowThread(
        [&] {
            // Tested when the call runs, not when it is queued, so a box still waiting in the
            // queue when closing starts is not shown.
            if (m_closing) return;
            if (m_boxHook) {
                answer = m_boxHook(text, caption, buttons);
                return;
            }
            QMessageBox box(QMessageBox::NoIcon, ToQt(caption), ToQt(text),
                            buttons == BoxButtons::kOk ? QMessageBox::Ok : (QMessageBox::Ok | QMessageBox::Cancel),
                            m_window);
            box.setFont(UpdateWindow::DialogFont());
            answer = box.exec() == QMessageBox::Ok ? BoxAnswer::kOk : BoxAnswer::kCancel;
        },
        true);
    return answer;
}

std::optional<std::string> QtToolkit::ChooseFile(const std::string& filterLabel, const std::string& pattern,
                                                 const std::string& initialDir)
{
    // Stays empty when the user cancels or the window is gone.
    std::optional<std::string> chosen;
    OnWindowThread(
        [&] {
            if (m_fileHook) {
                chosen = m_fileHook(filterLabel, pattern, initialDir);
                return;
            }
            QFileDialog dialog(m_window, QString(), ToQt(initialDir));
            dialog.setFileMode(QFileDialog::ExistingFile);
            dialog.setAcceptMode(QFileDialog::AcceptOpen);
            dialog.setFont(UpdateWindow::DialogFont());
            // One entry; the file dialog takes its pattern from the label's closing parentheses.
            QString filter = ToQt(filterLabel);
            // A label "Data" with pattern "*.dat" becomes "Data (*.dat)"; a label already ending
            // in "(*.dat)" is left alone.
            if (!filter.endsWith(QStringLiteral("(") + ToQt(pattern) + QStringLiteral(")"))) {
                filter += QStringLiteral(" (") + ToQt(pattern) + QStringLiteral(")");
            }
            dialog.setNameFilter(filter);
            if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty()) {
                chosen = dialog.selectedFiles().first().toStdString();
            }
        },
        true);
    return chosen;
}

void QtToolkit::BeginWaitCursor()
{
    // Qt stacks override cursors, so each Begin needs its own End.
    OnWindowThread([] { QApplication::setOverrideCursor(Qt::WaitCursor); }, false);
}

void QtToolkit::EndWaitCursor()
{
    OnWindowThread([] { QApplication::restoreOverrideCursor(); }, false);
}
