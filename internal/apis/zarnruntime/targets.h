// The data plane's targets as typed values. The operation table registers
// each target under its name from here, and the runtime road turns the name
// it is handed back into the value once and dispatches on it, so a name is
// spelled in one place and a target the road does not serve is a compile
// warning, not a silent fall-through.
#pragma once

#include <optional>
#include <string_view>

namespace zarn::apis::zarnruntime {

enum class Target {
  kCreateChatCompletions,
  kCreateChatCompletionsStream,
  kCreateEmbeddings,
  kCreateImageGeneration,
  kCreateImageGenerationStream,
  kCreateContentsGenerationsTasks,
  kGetContentsGenerationsTask,
  kListContentsGenerationsTasks,
  kDeleteContentsGenerationsTask,
  kCreateResponses,
  kCreateResponsesStream,
  kGetResponses,
  kDeleteResponse,
  kListResponseInputItems,
};

// The platform's name of the target.
std::string_view TargetName(Target target);
// The target of exactly that name, or nothing.
std::optional<Target> TargetOf(std::string_view name);

}  // namespace zarn::apis::zarnruntime
