// Small builders shared by the workflow records: typed flag declarations
// and the prompt made of a command's positional arguments.
#pragma once

#include <string>
#include <utility>

#include "base/core/strings.h"
#include "shortcuts/common/runtime_context.h"
#include "shortcuts/common/shortcut.h"

namespace zarn::workflows {

inline common::Flag Str(std::string name, std::string desc, std::string def = "") {
  return common::Flag{std::move(name), std::move(desc), std::move(def), common::FlagType::kString};
}
inline common::Flag Bool(std::string name, std::string desc) { return common::BoolFlag(std::move(name), std::move(desc)); }
inline common::Flag Int(std::string name, std::string desc) { return common::IntFlag(std::move(name), std::move(desc)); }
inline common::Flag Strs(std::string name, std::string desc) {
  return common::StringSliceFlag(std::move(name), std::move(desc));
}

// The positional arguments from `first` on, joined with one space, trimmed.
inline std::string joinPrompt(const common::RuntimeContext& rc, size_t first = 0) {
  std::string prompt;
  for (size_t i = first; i < rc.Args().size(); ++i) prompt += (i > first ? " " : "") + rc.Args()[i];
  return std::string(TrimSpace(prompt));
}

}  // namespace zarn::workflows
