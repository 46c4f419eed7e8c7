#include "sim/SimulatedBus.h"

#include "protocol/BootFrame.h"


namespace {

void ApplyFault(const SimFault& fault, sim::SimBackend& backend, sim::SimController& controller)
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
    case SimFaultKind::kUnplug: backend.UnplugAfterFrames(SimulatedBus::kPath, count); break;
    case SimFaultKind::kNoStick: controller.SetWritesStick(false); break;
    case SimFaultKind::kNoSaveHead: controller.SetAckSaveHead(false); break;
    }
}

} // namespace

SimulatedBus::SimulatedBus(const SimOptions& options, Clock& clock)
    : m_options(options),
      m_backend(std::make_shared<sim::SimBackend>(clock)),
      m_controller(m_backend->AddController(kPath, options.productId, options.layout))
{
    if (options.versionReply) m_controller.SetVersionReply(*options.versionReply);
    for (const SimFault& fault : options.faults) ApplyFault(fault, *m_backend, m_controller);
}

SimFlashFile::Status SimulatedBus::LoadFlash(const std::string& firmwarePath, std::string& error,
                                             SimFlashFile::Access access)
{
    if (m_options.flashFile.empty()) return SimFlashFile::Status::kLoaded;
    std::vector<uint8_t> bytes;
    const SimFlashFile::Status status =
        m_flashFile.Load(m_options.flashFile, m_controller.Layout().flashSize, firmwarePath, bytes, error, access);
    if (status == SimFlashFile::Status::kLoaded) m_controller.LoadFlash(0, bytes);
    return status;
}

bool SimulatedBus::SaveFlash(std::string& error)
{
    if (m_options.flashFile.empty()) return true;
    const bool saved = m_flashFile.Save(m_controller.Flash(), error);
    m_flashFile.Close();
    return saved;
}

std::string SimulatedBus::Summary() const
{
    const std::vector<std::vector<uint8_t>> frames = m_controller.Frames();
    size_t erased = 0;
    for (const std::vector<uint8_t>& frame : frames) {
        // Report id, frame id, then the command code; the erase takes no parameters.
        if (frame.size() > 3 && frame[1] == kFrameId && frame[2] == kCmdEraseFlash && frame[3] == 0) ++erased;
    }
    return "Simulated controller: " + std::to_string(frames.size()) + " reports received, " +
           std::to_string(erased) + " pages erased.";
}
