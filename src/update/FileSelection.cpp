#include "update/updateDlg.h"

#include "base/SystemFiles.h"
#include "diag/Trace.h"
#include "update/LangText.h"
#include "update/Selection.h"

void CUpdateDlg::OnUsbUpdate()
{
    // The file, the headers and the log belong to a running flow: a selection
    // now is refused before it touches any of them.
    if (!m_engine.Claim()) {
        Trace("update running: selection refused\n");
        return;
    }
    bool handedOver = false;
    struct Claim {
        UpdateEngine& engine;
        const bool& handedOver;
        ~Claim()
        {
            if (!handedOver) engine.GiveBackClaim();
        }
    } claim{m_engine, handedOver};

    const std::string filterLabel = GetLangText(kTextFileType) + "(*.dat)";
    m_toolkit.ShowSuccess(false);
    const std::string directory = CurrentDirectory();
    const std::optional<std::string> chosen = m_toolkit.ChooseFile(filterLabel, "*.dat", directory);
    if (!chosen) return;

    m_firmwarePath = *chosen;
    switch (SelectFirmware(m_firmwarePath, g_firmwareFile, m_sectionHeaders, m_log)) {
    case SelectionStatus::kUnreadable:
        return;
    case SelectionStatus::kNotFirmware:
        m_toolkit.MessageBox("文件不匹配\n(" + g_firmwareFile.Error() + ")", GetLangText(kTextTitle), BoxButtons::kOk);
        return;
    case SelectionStatus::kShortHeader:
        m_toolkit.MessageBox("文件不匹配", GetLangText(kTextTitle), BoxButtons::kOk);
        return;
    case SelectionStatus::kReady:
        break;
    }
    // A worker that cannot start leaves the claim to be given back.
    handedOver = m_engine.Start(g_firmwareFile, m_sectionHeaders, *this, &m_log);
}
