// `+chat`, the `chat` group (`chat get`, `chat delete`,
// `chat list-input-items`) and `+understand`: chat and understanding over
// the Responses API through the experience service. Streamed answers are
// printed delta by delta as they arrive, each flushed at once, so an agent
// reading through a pipe sees them without delay; whole answers are printed
// as the service's result record.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/core/error.h"
#include "internal/evtra/evtra.h"
#include "shortcuts/common/shortcut.h"

namespace zarn::workflows {

struct ChatDeps {
  // Records a telemetry event. Empty: evtra::Track.
  std::function<void(const Env&, const core::CliConfig*, std::string_view, const evtra::EventProps*)> track;
};

// The five records, in the order +chat, chat get, chat delete,
// chat list-input-items, +understand.
std::vector<common::Shortcut> ChatShortcuts();
std::vector<common::Shortcut> ChatShortcutsWith(ChatDeps deps);

// `--tools` entries as {"type": entry}, then the objects of the JSON array in
// the `--tools-file` file.
Result<std::vector<nlohmann::json>> loadChatTools(const std::vector<std::string>& types, std::string_view path);
// Whether a tool is a function tool: "type" "function" (any case), or both
// "name" and "parameters".
bool hasFunctionTool(const std::vector<nlohmann::json>& tools);
// The schema file's bytes when the format is json_schema, else none.
Result<std::optional<std::string>> loadTextSchema(std::string_view format, std::string_view path);
// "image", "video", "audio", "doc" or empty, from the first input's extension.
std::string understandModality(const std::vector<std::string>& inputs);

}  // namespace zarn::workflows
