#include "update/updateDlg.h"

#include "diag/Trace.h"
#include "update/LangText.h"

bool CUpdateDlg::OnDeviceChange(uint32_t eventType)
{
    switch (eventType & 0xFFFF) {
    case kDevNodesChanged:
        if (m_hid.FindDevice()) {
            if (g_updating == 0 && !m_engine.OwnsDevice() && cur_devVersion != kVersionNotRead) m_toolkit.EnableButton(true);
        } else {
            m_toolkit.EnableButton(false);
            m_toolkit.SetCaption(GetLangText(kTextTitle));
        }
        break;
    case kDeviceArrival:
        if (m_hid.FindDevice()) {
            // The update keeps its controller until it ends; a newcomer waits.
            if (m_engine.OwnsDevice()) {
                Trace("update running: arrival not identified\n");
                break;
            }
            g_updating = 0;
            IdentifyDevice();
        }
        break;
    case kDeviceRemoveComplete:
        if (!m_hid.FindDevice()) {
            // The kind left with its controller (a running flow keeps its own copy).
            if (!m_engine.OwnsDevice()) m_newDevFormat = 0;
            m_toolkit.EnableButton(false);
            const std::string title = GetLangText(kTextTitle);
            DebugLine(title);
            m_toolkit.SetCaption(title);
        }
        break;
    default:
        break;
    }
    return true;
}
