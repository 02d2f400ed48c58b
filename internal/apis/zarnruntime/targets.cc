/*
 * Maps each Target to its name and back through one constexpr table. The name lookup takes a row
 * by the enum's value, the reverse lookup scans the rows for equal text, and a compile-time check
 * keeps each row's position equal to its value.
 */
#include "internal/apis/zarnruntime/targets.h"

#include <array>
#include <utility>

namespace zarn::apis::zarnruntime {
namespace {

// A new enumerator needs its row at the matching position and the size raised; a raised size with
// no row leaves a zero-valued entry, which InOrder rejects.
constexpr std::array<std::pair<Target, std::string_view>, 14> kNames{{
    {Target::kCreateChatCompletions, "CreateChatCompletions"},
    {Target::kCreateChatCompletionsStream, "CreateChatCompletionsStream"},
    {Target::kCreateEmbeddings, "CreateEmbeddings"},
    {Target::kCreateImageGeneration, "CreateImageGeneration"},
    {Target::kCreateImageGenerationStream, "CreateImageGenerationStream"},
    {Target::kCreateContentsGenerationsTasks, "CreateContentsGenerationsTasks"},
    {Target::kGetContentsGenerationsTask, "GetContentsGenerationsTask"},
    {Target::kListContentsGenerationsTasks, "ListContentsGenerationsTasks"},
    {Target::kDeleteContentsGenerationsTask, "DeleteContentsGenerationsTask"},
    {Target::kCreateResponses, "CreateResponses"},
    {Target::kCreateResponsesStream, "CreateResponsesStream"},
    {Target::kGetResponses, "GetResponses"},
    {Target::kDeleteResponse, "DeleteResponse"},
    {Target::kListResponseInputItems, "ListResponseInputItems"},
}};

// The table is indexed by the value: a reordered entry fails the build.
constexpr bool InOrder() {
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    if (static_cast<std::size_t>(kNames[i].first) != i) return false;
  }
  return true;
}
static_assert(InOrder());

}  // namespace

// The index is not range-checked, so target must be a declared enumerator. The view points at a
// string literal and stays valid for the whole run.
std::string_view TargetName(Target target) { return kNames[static_cast<std::size_t>(target)].second; }

std::optional<Target> TargetOf(std::string_view name) {
  for (const auto& [target, target_name] : kNames) {
    if (target_name == name) return target;
  }
  return std::nullopt;
}

}  // namespace zarn::apis::zarnruntime
