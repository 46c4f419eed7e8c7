#include "update/updateDlg.h"

#include "base/SystemFiles.h"
#include "diag/Trace.h"
#include "update/LangText.h"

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
    const bool opened = g_firmwareFile.Open(m_firmwarePath);
    Trace("打开文件\n");
    m_log.OpenUpdateLog();
    m_log.LogLine("打开文件\r\n");
    if (!opened) {
        // A path that is no firmware file at all (a FIFO, a device, far too
        // large) is told as a mismatch; one that cannot be read stays quiet.
        if (g_firmwareFile.Refused()) {
            m_log.LogLine("文件不匹配");
            m_toolkit.MessageBox("文件不匹配\n(" + g_firmwareFile.Error() + ")", GetLangText(kTextTitle),
                                 BoxButtons::kOk);
        }
        return;
    }

    m_log.LogLine("打开文件成功\r\n");
    uint8_t header[kSectionHeaderSize] = {};
    const size_t got = g_firmwareFile.ReadAt(0, header, kSectionHeaderSize);
    m_sectionHeaders.bytesRead[0] = got;
    if (got == kSectionHeaderSize) m_sectionHeaders.headers[0] = zq_firmware_header::Parse(header);
    Trace("读取文件\n");
    if (got < kSectionHeaderSize) {
        m_log.LogLine("文件不匹配");
        m_toolkit.MessageBox("文件不匹配", GetLangText(kTextTitle), BoxButtons::kOk);
        return;
    }
    m_log.LogLine("读取crc\r\n");
    Trace("读取CRC\n");
    // A worker that cannot start leaves the claim to be given back.
    handedOver = m_engine.Start(g_firmwareFile, m_sectionHeaders, *this, &m_log);
}
