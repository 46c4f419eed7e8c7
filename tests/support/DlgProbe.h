#pragma once

#include "update/updateDlg.h"

// The dialog's own state, for the tests that set up or check what no front end
// may touch: flags forced mid-scenario, the transport below, the selection.
struct UpdateDlgProbe {
    explicit UpdateDlgProbe(CUpdateDlg& dlg)
        : m_engine(dlg.m_engine),
          m_hid(dlg.m_hid),
          m_log(dlg.m_log),
          g_updating(dlg.g_updating),
          cur_devVersion(dlg.cur_devVersion),
          cur_devBeta(dlg.cur_devBeta),
          m_newDevFormat(dlg.m_newDevFormat),
          m_captionText(dlg.m_captionText),
          m_firmwarePath(dlg.m_firmwarePath),
          m_sectionHeaders(dlg.m_sectionHeaders),
          g_firmwareFile(dlg.g_firmwareFile),
          boot_h_init(dlg.boot_h_init)
    {
    }

    UpdateEngine& m_engine;
    CHid& m_hid;
    UpdateLog& m_log;
    std::atomic<uint32_t>& g_updating;
    std::atomic<uint32_t>& cur_devVersion;
    std::atomic<uint32_t>& cur_devBeta;
    std::atomic<uint32_t>& m_newDevFormat;
    std::string& m_captionText;
    std::string& m_firmwarePath;
    SectionHeaders& m_sectionHeaders;
    FirmwareFile& g_firmwareFile;
    std::array<uint8_t, 16>& boot_h_init;
};

inline UpdateDlgProbe Inside(CUpdateDlg& dlg)
{
    return UpdateDlgProbe(dlg);
}
