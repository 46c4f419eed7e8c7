#include "update/updateDlg.h"

#include "diag/Trace.h"
#include "update/LangText.h"

void CUpdateDlg::IdentifyDevice()
{
    if (g_updating == 1) return;
    // A running update owns its controller: nothing may re-open it or talk to it.
    if (m_engine.OwnsDevice()) return;
    // Nor may it between the click's start of the update and the flow's taking
    // the controller: the update goes by the identification it started with.
    if (m_engine.Starting()) return;
    // The kind is the identified controller's: unknown until it answers.
    m_engine.ForgetIdentification();
    if (!m_hid.OpenDevice()) return;
    if (m_hid.g_seen710C == 0) return;

    m_toolkit.BeginWaitCursor();
    if (m_engine.ReadVersion()) {
        {
            std::lock_guard lock(m_captionMutex);
            m_captionText = GetLangText(kTextTitle) + " (Device: " + DeviceVersionText() + ")\n";
        }
        m_toolkit.EnableButton(true);
        StartThread([this] { CaptionThread(); });
    } else {
        // Without a version the update would have to guess the sections: the button
        // stays off for this controller until it comes back and answers, and the
        // title says why where the version would stand.
        m_toolkit.EnableButton(false);
        const std::string_view why = NoVersionTitleText(Language(), m_engine.LastVersionAnswer());
        if (!why.empty()) {
            {
                std::lock_guard lock(m_captionMutex);
                m_captionText = GetLangText(kTextTitle) + " (" + std::string(why) + ")\n";
            }
            StartThread([this] { CaptionThread(); });
        }
    }
    m_toolkit.EndWaitCursor();
}
