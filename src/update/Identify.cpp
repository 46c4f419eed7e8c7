#include "update/updateDlg.h"

#include "diag/Trace.h"
#include "protocol/VersionRequest.h"
#include "update/LangText.h"

#include <cstdio>

std::string CUpdateDlg::DeviceVersionText() const
{
    const uint32_t version = cur_devVersion;
    const uint32_t beta = cur_devBeta;
    char text[64];
    if (m_wholeNumberReply) {
        std::snprintf(text, sizeof text, "v%x", version);
    } else {
        std::snprintf(text, sizeof text, "v%.2f", version / 100.0);
    }
    std::string result = text;
    if (beta != 0) {
        std::snprintf(text, sizeof text, " beta%x", beta);
        result += text;
    }
    return result;
}

void CUpdateDlg::IdentifyDevice()
{
    if (g_updating == 1) return;
    // A running update owns its controller: nothing may re-open it or talk to it.
    if (m_ownsDevice) return;
    cur_devVersion = kVersionNotRead;
    // The kind is the identified controller's: unknown until it answers.
    m_newDevFormat = 0;
    if (!m_hid.OpenDevice()) return;
    if (m_hid.g_seen710C == 0) return;

    m_toolkit.BeginWaitCursor();
    // A reply still on its way from an earlier session (an update killed during a
    // long erase) must not be read as the version.
    m_boot.DropStaleReplies();
    uint8_t WrtBuf[65] = {};
    WrtBuf[0] = kFrameId;
    WrtBuf[1] = kVersionRequestCode;
    m_hid.WriteHidReport(WrtBuf, 0, 64);

    // Bounded, so a controller that never answers cannot hold the window for good.
    for (int attempt = 0; attempt < kVersionReadAttempts && cur_devVersion == kVersionNotRead; ++attempt) {
        Trace("读取版本\n");
        const uint32_t result = m_hid.ReadHid(m_hid.readbuffer, 64);
        if (result != 0) {
            DebugLineF("recv() failed with error code 0x%x\n", result);
            // A retry whose answer will not be read would only be left over for the next command.
            if (attempt + 1 < kVersionReadAttempts) m_hid.WriteHid(kVersionRetryFrame, sizeof kVersionRetryFrame);
            continue;
        }
        // The version reply has no mark of its own, but it is never laid out as a
        // boot-loader reply, and without byte 7 its layout, and so the kind, is unknown.
        if (IsBootLoaderReply(m_hid.readbuffer)) {
            Trace("skipped a boot-loader reply: ");
            DumpHex(m_hid.readbuffer, kReportDataSize);
            continue;
        }
        if (const size_t carried = m_hid.LastReadLength(); carried < kVersionReplyMinLength) {
            Trace("skipped a report of %u bytes: ", static_cast<unsigned>(carried));
            DumpHex(m_hid.readbuffer, static_cast<uint32_t>(carried));
            continue;
        }
        const uint8_t b7 = m_hid.readbuffer[7];
        const bool wholeNumber = (b7 & 0xF0) == 0x80;
        m_wholeNumberReply = wholeNumber;
        if (wholeNumber) {
            m_newDevFormat = 1;
            cur_devVersion = m_hid.readbuffer[6];
        } else {
            cur_devVersion = m_hid.readbuffer[4];
        }
        if ((b7 & 0x01) != 0) cur_devBeta = b7 & 0x0F;
        {
            std::lock_guard lock(m_captionMutex);
            m_captionText = GetLangText(kTextTitle) + " (Device: " + DeviceVersionText() + ")\n";
        }
        m_toolkit.EnableButton(true);
        StartThread([this] { CaptionThread(); });
    }
    // Without a version the update would have to guess the sections: the button
    // stays off for this controller until it comes back and answers.
    if (cur_devVersion == kVersionNotRead) m_toolkit.EnableButton(false);
    m_toolkit.EndWaitCursor();
}
