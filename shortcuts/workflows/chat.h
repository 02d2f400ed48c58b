// `+chat`, the `chat` group (`chat get`, `chat delete`,
// `chat list-input-items`) and `+understand`: chat and understanding over
// the Responses API through the experience service. Streamed answers are
// printed delta by delta as they arrive, each flushed at once, so an agent
// reading through a pipe sees them without delay; whole answers are printed
// as the service's result record.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/core/error.h"
#include "base/core/json_library.h"
#include "internal/evtra/evtra.h"
#include "internal/service/experience/experience.h"
#include "shortcuts/common/shortcut.h"

namespace zarn::workflows {

struct ChatDeps {
  // Records a telemetry event. Empty: evtra::Track.
  std::function<void(const Env&, const core::CliConfig*, std::string_view, const evtra::EventProps*)> track;
};

// The five records, in the order +chat, chat get, chat delete,
// chat list-input-items, +understand.
std::vector<common::Shortcut> ChatShortcuts();
std::vector<common::Shortcut> ChatShortcutsWith(ChatDeps seams);

// What `+chat` works from; its binding fills it from the flags and the
// positional arguments. Numbers given as text come parsed: a bad one is the
// error the run reports in its turn. Optional values are set only when the
// user gave the flag.
struct ChatOptions {
  std::string prompt;  // the positional arguments joined, trimmed
  std::string model;   // --model as given; empty: the profile's default
  std::vector<std::string> inputs;
  std::string previous_response_id, instructions, reasoning_effort, tool_choice, caching, thinking;
  Result<std::optional<double>> temperature, top_p;
  std::optional<int64_t> max_output_tokens, max_tool_calls, expire_at;
  std::optional<bool> store, cache_prefix, text_strict;
  std::vector<std::string> tools;  // --tools entries
  std::string tools_file;
  std::string text_format, text_schema, text_schema_name;
  bool stream = false;
  bool include_events = false;
  bool no_progress = false;
  bool dry_run = false;
};
ChatOptions bindChatOptions(const common::RuntimeContext& rc);
Error runChat(const Ctx& ctx, const ChatOptions& opts, const common::Deps& deps, const ChatDeps& seams = {});

// `chat get`, `chat delete` and `chat list-input-items`.
struct ChatGetOptions {
  std::string id;
  std::vector<std::string> include;
};
ChatGetOptions bindChatGetOptions(const common::RuntimeContext& rc);
Error runChatGet(const Ctx& ctx, const ChatGetOptions& opts, const common::Deps& deps);

struct ChatDeleteOptions {
  std::string id;
  bool dry_run = false;
};
ChatDeleteOptions bindChatDeleteOptions(const common::RuntimeContext& rc);
Error runChatDelete(const Ctx& ctx, const ChatDeleteOptions& opts, const common::Deps& deps);

using ChatListInputItemsOptions = experience::ListInputItemsInput;
ChatListInputItemsOptions bindChatListInputItemsOptions(const common::RuntimeContext& rc);
Error runChatListInputItems(const Ctx& ctx, const ChatListInputItemsOptions& opts, const common::Deps& deps);

// What `+understand` works from: the request without its two sampling
// numbers, which come parsed as in ChatOptions.
struct UnderstandOptions {
  experience::UnderstandInput request;
  Result<std::optional<double>> temperature, top_p;
  bool stream = false;
  bool no_progress = false;
};
UnderstandOptions bindUnderstandOptions(const common::RuntimeContext& rc);
Error runUnderstand(const Ctx& ctx, const UnderstandOptions& opts, const common::Deps& deps,
                    const ChatDeps& seams = {});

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
