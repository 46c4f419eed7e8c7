#pragma once

#include "hid/Hid.h"
#include "update/FirmwareFile.h"

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

// The parts of the --json document, each built from what the command already
// holds, so that every command (and any other writer of JSON) says a thing the
// same way. Object keys come out sorted, whatever order they are set in.

struct Member;
class UpdateLog;

// A text, or null when there is none.
nlohmann::json TextOrNull(const std::string& text);

// A present controller, as list gives it, with the port it is plugged into (empty: unknown).
nlohmann::json ListEntryJson(const CHid::PresentDevice& device, const std::string& port);

// A controller of flash or compare: what the words say, and the pages.
nlohmann::json MemberJson(const Member& member);
nlohmann::json MembersJson(const std::vector<Member>& members);

// The firmware file as info reads it: its path and size, one header, and what
// a kind of update would make of it.
nlohmann::json FileJson(const std::string& path, uint64_t size);
nlohmann::json SectionJson(const SectionHeaders& sections, size_t index);
nlohmann::json KindJson(const std::vector<std::string>& problems);

// The update log's path, or null when none was kept.
nlohmann::json LogJson(const UpdateLog& log);

// The outcome every document ends with: the command and its exit code, and an
// empty "controllers" for a command that looks for one but met none, so a
// script reads the same fields either way.
void AddOutcome(nlohmann::json& report, const std::string& command, int exitCode, bool needsController);

// The document as printed: texts that are no valid UTF-8 get replacement
// characters, never a refusal.
std::string DocumentText(const nlohmann::json& report);
