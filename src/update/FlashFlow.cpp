#include "update/updateDlg.h"

#include "base/Bytes.h"
#include "diag/Trace.h"
#include "protocol/Checksum.h"
#include "update/LangText.h"

#include <algorithm>
#include <cstdio>

// One run of the update, from the first header read to an ending.
class FlashFlow {
public:
    explicit FlashFlow(CUpdateDlg& dlg)
        : d(dlg), boot(dlg.m_boot), file(dlg.g_firmwareFile), tk(dlg.m_toolkit)
    {
    }

    void Run();

private:
    const zq_firmware_header& Header(int index) const { return d.m_sectionHeaders.headers[static_cast<size_t>(index)]; }

    bool QueryFlashInfo();
    std::string ConfirmationText() const;
    // False once the link to the controller is lost: the update cannot go on.
    bool WriteImage(const ImagePlan& image, uint64_t& done);
    bool VerifyPage(const ImagePlan& image, uint32_t page);
    // Verifies pages [from, to) of an image; false at the first that differs.
    bool VerifyPages(const ImagePlan& image, uint32_t from, uint32_t to);
    bool LinkLost() const { return boot.LinkState() != BootSession::Link::kOk; }
    void NoteCause(FailureCause::Kind kind, uint32_t address);
    void ShowProgress();

    // Endings. Each gives the button and the controller back.
    void Release();
    void End(FlowEnding ending);
    void EndQuietly(FlowEnding ending);
    void RefuseWithMessage(FlowEnding ending, std::string_view text, const std::string& detail);
    void Fail();

    CUpdateDlg& d;
    BootSession& boot;
    FirmwareFile& file;
    DialogToolkit& tk;

    // The kind is the identified controller's, taken once: an event during the
    // flow must not switch the sections half-way.
    UpdateKind m_kind = UpdateKind::kTwoSection;
    UpdatePlan m_plan;
    uint32_t m_eraseUnit = 0;
    uint64_t m_done[2] = {0, 0}; // bytes of each planned image whose pages are through
    FailureCause m_cause;
    uint8_t pageBuffer[kPageSize] = {};
};

bool FlashFlow::QueryFlashInfo()
{
    Trace("发送C1\n");
    return boot.BootQuery(kCmdGetFlashInfo, nullptr, 0, 0, 0, d.boot_h_init.data(),
                          static_cast<uint32_t>(d.boot_h_init.size()), 16);
}

std::string FlashFlow::ConfirmationText() const
{
    char text[96];
    if (m_kind == UpdateKind::kTwoSection) {
        const uint32_t beta = Header(0).version >> 16;
        const unsigned v0 = Header(0).version & 0xFFFF;
        const unsigned v1 = Header(1).version & 0xFFFF;
        if (beta != 0) {
            std::snprintf(text, sizeof text, "firmware V%d.%d beta%x", v0, v1, beta);
        } else {
            std::snprintf(text, sizeof text, "firmware V%d.%d", v0, v1);
        }
    } else {
        const uint32_t beta = Header(2).version >> 16;
        const unsigned v2 = Header(2).version & 0xFFFF;
        if (beta != 0) {
            std::snprintf(text, sizeof text, "firmware V%d beta%x", v2, beta);
        } else {
            std::snprintf(text, sizeof text, "firmware V%d", v2);
        }
    }
    return text;
}

void FlashFlow::ShowProgress()
{
    uint64_t done = 0;
    uint64_t total = 0;
    for (size_t i = 0; i < m_plan.images.size(); ++i) {
        done += m_done[i];
        total += m_plan.images[i].length;
    }
    if (total == 0) return;
    // The last page of an image can carry the sum past the top of the bar.
    tk.SetProgress(static_cast<uint32_t>(std::min<uint64_t>(done * 100 / total, 100)));
}

void FlashFlow::NoteCause(FailureCause::Kind kind, uint32_t address)
{
    // The first cause is the one worth telling; what follows is its consequence.
    if (m_cause.kind == FailureCause::Kind::kNone) m_cause = {kind, address, {}};
}

bool FlashFlow::WriteImage(const ImagePlan& image, uint64_t& done)
{
    uint8_t src_buffer[47];
    uint8_t src_buffer1[60];
    uint8_t src_buffer2[29];
    for (uint32_t i = 0; i < image.pages; ++i) {
        const uint32_t p = image.address + i * m_eraseUnit;
        const uint64_t f = uint64_t{image.fileOffset} + uint64_t{i} * m_eraseUnit;
        file.ReadPadded(f, pageBuffer, kPageSize);
        const uint16_t c = Crc16(pageBuffer, kPageSize);
        if (!boot.BootVerifyBlock(kCmdGetFlashCrc, image.length, p, c, 0)) {
            if (LinkLost()) return false;
            if (!boot.BootEraseFlash(p, m_eraseUnit)) {
                if (LinkLost()) return false;
                NoteCause(boot.EraseRefused() ? FailureCause::Kind::kEraseRefused
                                              : FailureCause::Kind::kEraseUnanswered,
                          p);
                return true; // this image stops; verification finds the page
            }
            file.ReadPadded(f, src_buffer, sizeof src_buffer);
            if (boot.BootWritePacket(src_buffer, p, sizeof src_buffer, image.length)) {
                int resends = 0;
                for (uint32_t q = 47; q + 47 < kPageSize;) {
                    file.ReadPadded(f + q, src_buffer1, sizeof src_buffer1);
                    if (boot.BootWriteStream(src_buffer1, (q - 47) / 60, Sum8(src_buffer1, sizeof src_buffer1))) {
                        q += 60;
                        resends = 0;
                    } else if (LinkLost()) {
                        return false;
                    } else if (++resends > CUpdateDlg::kStreamResendLimit) {
                        return true; // as a failed last packet: this image is given up
                    }
                }
                file.ReadPadded(f + 4067, src_buffer2, sizeof src_buffer2);
                if (!boot.BootWritePacket(src_buffer2, p + 4067, sizeof src_buffer2, image.length)) {
                    return !LinkLost();
                }
            } else if (LinkLost()) {
                return false;
            }
        }
        done += m_eraseUnit;
        ShowProgress();
    }
    return true;
}

bool FlashFlow::VerifyPage(const ImagePlan& image, uint32_t page)
{
    file.ReadPadded(uint64_t{image.fileOffset} + uint64_t{page} * kPageSize, pageBuffer, kPageSize);
    return boot.BootVerifyBlock(kCmdGetFlashCrc, image.length, image.address + page * kPageSize,
                                Crc16(pageBuffer, kPageSize), 0);
}

bool FlashFlow::VerifyPages(const ImagePlan& image, uint32_t from, uint32_t to)
{
    for (uint32_t k = from; k < to; ++k) {
        if (!VerifyPage(image, k)) {
            if (!LinkLost()) NoteCause(FailureCause::Kind::kNotVerified, image.address + k * kPageSize);
            return false;
        }
    }
    return true;
}

void FlashFlow::Release()
{
    d.m_hid.UnlockDevice();
    d.m_ownsDevice = false;
}

void FlashFlow::End(FlowEnding ending)
{
    d.m_lastEnding = ending;
}

// The endings that wrote nothing and show no box.
void FlashFlow::EndQuietly(FlowEnding ending)
{
    tk.EnableButton(true);
    d.g_updating = 0;
    Release();
    End(ending);
}

void FlashFlow::RefuseWithMessage(FlowEnding ending, std::string_view text, const std::string& detail)
{
    tk.MessageBox(std::string(text) + "\n(" + detail + ")", d.GetLangText(kTextTitle), BoxButtons::kOk);
    EndQuietly(ending);
}

void FlashFlow::Fail()
{
    if (LinkLost()) {
        const bool gone = boot.LinkState() == BootSession::Link::kGone;
        m_cause = {gone ? FailureCause::Kind::kUnplugged : FailureCause::Kind::kSilent, 0,
                   gone ? d.m_hid.LastError() : std::string()};
    }
    const std::string why = DescribeFailure(m_cause);
    Trace("Updated failed: %s\n", why.c_str());
    d.m_log.LogLine("Updated failed: " + why + "\r\n");
    {
        std::lock_guard lock(d.m_resultMutex);
        d.m_lastFailure = m_cause;
    }
    tk.MessageBox("Updated failed!", d.GetLangText(kTextTitle), BoxButtons::kOk);
    file.Close();
    tk.EnableButton(true);
    d.g_updating = 0;
    Release();
    End(FlowEnding::kFailed);
}

void FlashFlow::Run()
{
    {
        std::lock_guard lock(d.m_resultMutex);
        d.m_lastFailure = {};
        d.m_holder.clear();
    }
    boot.ResetLink();

    // A. Start
    ReadSectionHeaders(file, d.m_sectionHeaders, 1);
    if (d.m_hid.g_found710E == 0 && d.m_hid.g_seen710C == 0) return End(FlowEnding::kNoneSeen);
    // Once a 0x710C has been met the version reply names the kind; without one
    // the sections would be a guess, and the wrong guess writes the wrong flash.
    if (d.m_hid.g_seen710C != 0 && d.cur_devVersion == kVersionNotRead) {
        tk.MessageBox(std::string(NoVersionText(d.Language())), d.GetLangText(kTextTitle), BoxButtons::kOk);
        tk.EnableButton(false);
        return End(FlowEnding::kNoVersion);
    }
    m_kind = d.m_newDevFormat == 1 ? UpdateKind::kSingleSection : UpdateKind::kTwoSection;
    d.m_ownsDevice = true;
    std::string holder;
    if (!d.m_hid.LockDevice(holder) && !holder.empty()) {
        {
            std::lock_guard lock(d.m_resultMutex);
            d.m_holder = holder;
        }
        tk.MessageBox(InUseText(d.Language(), holder), d.GetLangText(kTextTitle), BoxButtons::kOk);
        d.m_ownsDevice = false;
        tk.EnableButton(true);
        return End(FlowEnding::kInUse);
    }
    d.g_updating = 1;
    tk.EnableButton(false);
    if (d.m_hid.g_seen710C != 0) QueryFlashInfo();
    if (Header(0).pid != kGamepadType) return EndQuietly(FlowEnding::kRefused);
    const uint64_t fileSize = file.Size();
    std::vector<std::string> problems = FindFileProblems(d.m_sectionHeaders, fileSize, m_kind);
    if (!problems.empty()) return RefuseWithMessage(FlowEnding::kBrokenFile, BrokenFileText(d.Language()), problems[0]);

    // B. Confirmation
    if (tk.MessageBox(ConfirmationText(), d.GetLangText(kTextTitle), BoxButtons::kOkCancel) != BoxAnswer::kOk) {
        file.Close();
        return EndQuietly(FlowEnding::kCancelled);
    }

    // C. Flash information
    const bool answered = QueryFlashInfo();
    if (Header(0).image_size == 0 || !answered) return EndQuietly(FlowEnding::kNoAnswer);
    const uint32_t startOffset = GetLe32(d.boot_h_init.data());
    m_eraseUnit = GetLe32(d.boot_h_init.data() + 12);
    m_plan = PlanUpdate(d.m_sectionHeaders, fileSize, m_kind, startOffset, m_eraseUnit);
    if (!m_plan.problem.empty()) {
        if (m_plan.brokenFile) return RefuseWithMessage(FlowEnding::kBrokenFile, BrokenFileText(d.Language()), m_plan.problem);
        return RefuseWithMessage(FlowEnding::kUnusableLayout, UnusableLayoutText(d.Language()), m_plan.problem);
    }
    Trace("开始升级\n");

    // D, E. Writing: a failure here only stops its image; verification finds the
    // damage. A controller that is gone or silent ends the update at once.
    for (size_t i = 0; i < m_plan.images.size(); ++i) {
        if (!WriteImage(m_plan.images[i], m_done[i])) return Fail();
    }

    // F. Verification, all but the head pages.
    for (size_t i = 0; i < m_plan.images.size(); ++i) {
        const ImagePlan& image = m_plan.images[i];
        if (!VerifyPages(image, i == 0 ? 2 : 0, image.pages)) return Fail();
    }

    // G. Head: committed first, then checked whether or not the commit was
    // acknowledged, since a lost acknowledgement says nothing about the pages.
    if (!boot.BootQuery(kCmdSaveHead, nullptr, 0, 0, 0, nullptr, 0, 0)) {
        Trace("save-head not acknowledged\n");
        if (LinkLost()) return Fail();
    }
    const ImagePlan& head = m_plan.images[0];
    if (!VerifyPages(head, 0, std::min<uint32_t>(2, head.pages))) return Fail();

    // H. Finish
    uint8_t infobuffer[16] = {};
    uint32_t infoLength = 8;
    if (m_kind == UpdateKind::kTwoSection) {
        PutLe32(infobuffer, Header(0).image_size);
        PutLe32(infobuffer + 4, Header(0).version);
        PutLe32(infobuffer + 8, Header(1).image_size);
        PutLe32(infobuffer + 12, Header(1).version);
        infoLength = 16;
    } else {
        PutLe32(infobuffer, Header(2).image_size);
        PutLe32(infobuffer + 4, Header(2).version);
    }
    boot.BootSetImageInfo(kCmdSetImageInfo, infobuffer, Crc16(infobuffer, static_cast<int>(infoLength)), infoLength);
    Trace("-ResetGamepad");
    d.g_updating = 0;
    boot.ResetGamepad();
    // The controller restarts and comes back as a new arrival, to be identified anew.
    Release();
    tk.SetProgress(0);
    tk.MessageBox("Updated successful!", d.GetLangText(kTextTitle), BoxButtons::kOk);
    tk.ShowSuccess(true);
    file.Close();
    if (m_kind == UpdateKind::kTwoSection) d.m_log.Close();
    Trace("-ResetGamepad");
    tk.EnableButton(true);
    d.g_updating = 0;
    End(FlowEnding::kSuccess);
}

int CUpdateDlg::FlashFirmware()
{
    FlashFlow(*this).Run();
    return 0;
}

FailureCause CUpdateDlg::LastFailure() const
{
    std::lock_guard lock(m_resultMutex);
    return m_lastFailure;
}

std::string CUpdateDlg::ControllerHolder() const
{
    std::lock_guard lock(m_resultMutex);
    return m_holder;
}
