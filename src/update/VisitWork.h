#pragma once

#include "update/FirmwareFile.h"
#include "update/UpdateEngine.h"
#include "update/Visit.h"
#include "update/VisitOutcome.h"

#include <cstdint>
#include <functional>
#include <optional>

// What a visit's worker does with its engine, on the worker's thread: each engine
// outcome becomes a row of the causes' table (VisitOutcome.h), and what it learns of
// the controller goes into the visit's record.
using StageTeller = std::function<void(VisitStage stage, uint32_t percent)>;

// Identifies the controller on `visit.node`, compares it with the file and writes
// the pages that differ, then restarts it. Nothing once it was restarted: the visit
// then waits for it to come back.
std::optional<VisitOutcome> UpdateOnVisit(UpdateEngine& engine, const FirmwareFile& file,
                                         const SectionHeaders& sections, Visit& visit, const StageTeller& tell);

// Identifies what came back on `visit.returnNode` and compares it once more; never writes.
VisitOutcome ConfirmOnVisit(UpdateEngine& engine, const FirmwareFile& file, const SectionHeaders& sections,
                           Visit& visit, const StageTeller& tell);
