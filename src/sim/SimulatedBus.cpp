#include "sim/SimulatedBus.h"

#include "protocol/BootFrame.h"
#include "protocol/VersionRequest.h"

#include <algorithm>

namespace {

void ApplyFault(const SimFault& fault, sim::SimBackend& backend, sim::SimController& controller,
                const std::string& path)
{
    const auto count = static_cast<int>(fault.amount);
    switch (fault.kind) {
    case SimFaultKind::kDrop: controller.DropNextReplies(count); break;
    case SimFaultKind::kGarble: controller.GarbleNextReplies(count); break;
    case SimFaultKind::kMisdirect: controller.MisdirectNextReplies(count); break;
    case SimFaultKind::kMisaddress: controller.MisaddressNextReplies(count); break;
    case SimFaultKind::kLeftover: controller.QueueLeftoverReply(static_cast<uint8_t>(fault.amount)); break;
    case SimFaultKind::kSlowErase: controller.SetEraseDelayMs(fault.amount); break;
    case SimFaultKind::kStall: controller.StallAfterFrames(count); break;
    case SimFaultKind::kUnplug: backend.UnplugAfterFrames(path, count); break;
    case SimFaultKind::kNoStick: controller.SetWritesStick(false); break;
    case SimFaultKind::kNoSaveHead: controller.SetAckSaveHead(false); break;
    case SimFaultKind::kLateQueries: controller.SetQueryDelayMs(fault.amount); break;
    case SimFaultKind::kStrayReport: controller.SendStrayBefore(fault.amount, sim::SimController::Stray::kUnknown); break;
    case SimFaultKind::kStrayCode: controller.SendStrayBefore(fault.amount, sim::SimController::Stray::kUnknownCode); break;
    case SimFaultKind::kStrayAck: controller.SendStrayBefore(fault.amount, sim::SimController::Stray::kGarbledAck); break;
    case SimFaultKind::kStrayVersion: controller.SendStrayBefore(fault.amount, sim::SimController::Stray::kOtherLayout); break;
    case SimFaultKind::kStrays: controller.SendStraysBefore(0, count, sim::SimController::Stray::kOtherLayout); break;
    case SimFaultKind::kStream:
        controller.StreamReports(controller.MakeStray(sim::SimController::Stray::kOtherLayout), fault.amount);
        break;
    case SimFaultKind::kDisagree: controller.DisagreeAtRandom(fault.amount); break;
    case SimFaultKind::kLateVersion: controller.SetQueryDelayMs(fault.amount, kVersionRequestCode); break;
    case SimFaultKind::kReturnApplication: backend.SetRestartReturn(path, sim::RestartReturn::kApplication); break;
    case SimFaultKind::kReturnNothing: backend.SetRestartReturn(path, sim::RestartReturn::kNothing); break;
    }
}

} // namespace

SimulatedBus::SimulatedBus(const SimOptions& options, Clock& clock)
    : m_options(options), m_backend(std::make_shared<sim::SimBackend>(clock))
{
    const uint32_t count = options.plugs.empty() ? std::clamp<uint32_t>(options.count, 1, kMaxSimControllers)
                                                 : static_cast<uint32_t>(options.plugs.size());
    for (uint32_t index = 0; index < count; ++index) {
        const std::string path = PathOf(index);
        sim::SimController& controller = m_backend->AddController(path, options.productId, options.layout);
        if (options.versionReply) controller.SetVersionReply(*options.versionReply);
        m_controllers.push_back(&controller);
        m_flashFiles.push_back(std::make_unique<SimFlashFile>());
        if (index < options.plugs.size()) {
            // A bench: each plug is a controller of its own, on the bus only from its time on.
            const SimPlug& plug = options.plugs[index];
            m_backend->SetPort(path, plug.port);
            if (plug.atMs > 0) {
                m_backend->Unplug(path);
                m_backend->PlugAt(path, plug.atMs);
            }
            if (plug.unplugMs) m_backend->UnplugAt(path, *plug.unplugMs);
        }
    }
    // A fault for a controller the bus does not have strikes nothing.
    for (const SimFault& fault : options.faults) {
        if (fault.controller < count) {
            ApplyFault(fault, *m_backend, *m_controllers[fault.controller], PathOf(fault.controller));
        }
    }
}

std::string SimulatedBus::PathOf(uint32_t index)
{
    return index == 0 ? std::string(kPath) : "/dev/hidraw-sim" + std::to_string(index);
}

std::string SimulatedBus::FlashFileOf(uint32_t index) const
{
    if (m_controllers.size() == 1) return m_options.flashFile;
    return m_options.flashFile + "/controller-" + std::to_string(index) + ".bin";
}

SimFlashFile::Status SimulatedBus::LoadFlash(const std::string& firmwarePath, std::string& error,
                                             SimFlashFile::Access access)
{
    if (m_options.flashFile.empty()) return SimFlashFile::Status::kLoaded;
    for (uint32_t index = 0; index < Count(); ++index) {
        std::vector<uint8_t> bytes;
        const SimFlashFile::Status status = m_flashFiles[index]->Load(
            FlashFileOf(index), m_controllers[index]->Layout().flashSize, firmwarePath, bytes, error, access);
        if (status != SimFlashFile::Status::kLoaded) {
            for (auto& file : m_flashFiles) file->Close();
            return status;
        }
        m_controllers[index]->LoadFlash(0, bytes);
    }
    return SimFlashFile::Status::kLoaded;
}

bool SimulatedBus::SaveFlash(std::string& error)
{
    if (m_options.flashFile.empty()) return true;
    bool saved = true;
    for (uint32_t index = 0; index < Count(); ++index) {
        std::string failed;
        if (!m_flashFiles[index]->Save(m_controllers[index]->Flash(), failed)) {
            if (saved) error = failed;
            saved = false;
        }
        m_flashFiles[index]->Close();
    }
    return saved;
}

std::string SimulatedBus::Summary() const
{
    std::string summary;
    for (uint32_t index = 0; index < Count(); ++index) {
        const std::vector<std::vector<uint8_t>> frames = m_controllers[index]->Frames();
        size_t erased = 0;
        for (const std::vector<uint8_t>& frame : frames) {
            // Report id, frame id, then the command code; the erase takes no parameters.
            if (frame.size() > 3 && frame[1] == kFrameId && frame[2] == kCmdEraseFlash && frame[3] == 0) ++erased;
        }
        if (!summary.empty()) summary += "\n";
        summary += Count() == 1 ? std::string("Simulated controller: ")
                                : "Simulated controller " + PathOf(index) + ": ";
        summary += std::to_string(frames.size()) + " reports received, " + std::to_string(erased) + " pages erased.";
    }
    return summary;
}
